#pragma once

// A plain HTTP/1.1 peer on a free loopback port for tests of outgoing HTTP clients. It records
// every request it receives and answers each with the next response scripted for its method
// and path, else the next scripted for any request, else the handler's answer, else 200 with
// an empty body. Answers close their connection unless keep-alive is switched on.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tarvo::testing {

struct RecordedRequest {
    std::string method;
    std::string target; // path with query, as sent
    std::vector<std::pair<std::string, std::string>> headers; // names in lower case
    std::string body;

    std::optional<std::string> header(std::string_view name) const; // name in lower case
    std::string path() const; // target without its query
};

struct ScriptedResponse {
    enum class Kind {
        Reply, // status line, headers, body
        Raw, // `raw` written as it is, then the connection closes
        Hang, // never answers; the connection stays open until the client leaves or the double stops
        Hold, // answers as Reply once release_held() is called (or gives up when the client leaves)
    };
    Kind kind = Kind::Reply;
    int status = 200;
    std::string reason; // empty: the standard phrase of `status`
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string raw;
    // Waited before a Reply or Raw answer is written (a slow peer).
    std::chrono::milliseconds delay { 0 };

    static ScriptedResponse reply(int status, std::string body = {}, std::string content_type = "application/json");
    static ScriptedResponse raw_bytes(std::string bytes);
    static ScriptedResponse hang();
    static ScriptedResponse drop(); // closes the connection without a byte
    static ScriptedResponse hold(ScriptedResponse reply);
};

class HttpDouble {
public:
    using Handler = std::function<ScriptedResponse(RecordedRequest const&)>;

    struct Options {
        std::string address = "127.0.0.1"; // an IPv4 loopback address
        std::uint16_t port = 0; // 0: a free port
    };

    HttpDouble();
    // Throws std::runtime_error when the address and port cannot be bound.
    explicit HttpDouble(Options options);
    ~HttpDouble();
    HttpDouble(HttpDouble const&) = delete;
    HttpDouble& operator=(HttpDouble const&) = delete;

    std::uint16_t port() const { return m_port; }
    std::string url() const; // "http://<address>:<port>"

    void enqueue(ScriptedResponse response);
    // For the requests of one method and path (the target without its query) only.
    void enqueue_for(std::string method, std::string path, ScriptedResponse response);
    void set_handler(Handler handler);
    // Connections stay open for further requests (as HTTP/1.1 clients expect by default).
    void set_keep_alive(bool keep_alive);
    // Lets every held request (now and later) answer.
    void release_held();
    // Held requests waiting for release_held().
    std::size_t held_count() const;

    std::vector<RecordedRequest> requests() const;
    // Waits until at least `count` requests have arrived; false after `timeout`.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    void accept_loop();
    void serve(int fd);
    bool serve_one(int fd, std::string& buffer);
    bool wait_released(int fd);
    ScriptedResponse next_response(RecordedRequest const& request);
    void reap_finished();

    struct ConnectionThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    int m_listen_fd = -1;
    int m_wake[2] = { -1, -1 };
    std::uint16_t m_port = 0;
    std::string m_address;
    std::thread m_acceptor;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_arrived;
    std::vector<RecordedRequest> m_requests;
    std::deque<ScriptedResponse> m_script;
    std::vector<std::pair<std::pair<std::string, std::string>, std::deque<ScriptedResponse>>> m_route_scripts;
    Handler m_handler;
    bool m_keep_alive = false;
    bool m_released = false;
    std::size_t m_held = 0;
    mutable std::condition_variable m_release;
    std::vector<ConnectionThread> m_connections;
};

} // namespace tarvo::testing
