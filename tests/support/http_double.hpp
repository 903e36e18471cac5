#pragma once

// A plain HTTP/1.1 peer on a free loopback port for tests of outgoing HTTP clients. It records
// every request it receives and answers each with the next scripted response, else with the
// handler's answer, else with 200 and an empty body. Every answer closes its connection.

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
    void set_handler(Handler handler);

    std::vector<RecordedRequest> requests() const;
    // Waits until at least `count` requests have arrived; false after `timeout`.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    void accept_loop();
    void serve(int fd);
    ScriptedResponse next_response(RecordedRequest const& request);

    int m_listen_fd = -1;
    int m_wake[2] = { -1, -1 };
    std::uint16_t m_port = 0;
    std::string m_address;
    std::thread m_acceptor;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_arrived;
    std::vector<RecordedRequest> m_requests;
    std::deque<ScriptedResponse> m_script;
    Handler m_handler;
    std::vector<std::thread> m_connections;
};

} // namespace tarvo::testing
