/*
 * Received bytes collect in one buffer: fill() appends what arrives before a deadline, and
 * read_answer() cuts one answer off the front, leaving the rest for the next call. closed_within()
 * drives the same fill() and reports the end-of-stream flag it sets. Answers come out in the order
 * they were sent, and the caller must say when one belongs to a HEAD request, since its bytes do
 * not show it. A failed connection is not thrown, so tests ask connected().
 */
#pragma once

// A plain socket client for exact request bytes: it sends what it is given and
// parses what comes back, one answer at a time.

#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace tarvo::portal::testing {

// The default status 0 is no HTTP status, so a test that puts an empty answer in place of a
// missing one fails its status check.
struct RawAnswer {
    int status = 0;
    std::multimap<std::string, std::string> headers; // names in lower case
    std::string body;

    // The lookup is exact, so the name must be given in lower case.
    std::optional<std::string> header(std::string const& name) const
    {
        auto it = headers.find(name);
        return it == headers.end() ? std::nullopt : std::optional(it->second);
    }
};

class RawClient {
public:
    // Connects to 127.0.0.1:port, from `source` when given (another loopback
    // address).
    explicit RawClient(std::uint16_t port, std::optional<std::string> source = std::nullopt)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Binding before connecting sets the address the server sees as its peer; the port stays
        // 0, so the system picks one.
        if (source) {
            sockaddr_in local {};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, source->c_str(), &local.sin_addr);
            ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        }
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { ::close(m_fd); }
    RawClient(RawClient const&) = delete;
    RawClient& operator=(RawClient const&) = delete;

    bool connected() const { return m_connected; }

    // MSG_NOSIGNAL keeps a write to a connection the server has closed from killing the test
    // process with SIGPIPE.
    void send(std::string const& bytes) { static_cast<void>(::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL)); }

    // The next answer; `head` answers carry no body whatever their Content-Length
    // says.
    std::optional<RawAnswer> read_answer(
        bool head = false, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        // One deadline covers head and body together, so bytes that trickle in do not extend the
        // wait.
        auto deadline = std::chrono::steady_clock::now() + timeout;
        std::size_t end_of_head;
        while ((end_of_head = m_buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!fill(deadline))
                return std::nullopt;
        }
        RawAnswer answer;
        std::string head_text = m_buffer.substr(0, end_of_head);
        m_buffer.erase(0, end_of_head + 4);
        auto line_end = head_text.find("\r\n");
        auto status_line = head_text.substr(0, line_end);
        // In "HTTP/1.1 200 OK" the version and its space take nine characters, so the code starts
        // at index 9.
        answer.status = std::stoi(status_line.substr(9, 3));
        std::size_t at = line_end == std::string::npos ? head_text.size() : line_end + 2;
        while (at < head_text.size()) {
            auto next = head_text.find("\r\n", at);
            if (next == std::string::npos)
                next = head_text.size();
            auto line = head_text.substr(at, next - at);
            auto colon = line.find(':');
            std::string name = line.substr(0, colon);
            for (auto& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            auto value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            answer.headers.emplace(name, value);
            at = next + 2;
        }
        // A HEAD answer announces the length of a body that is not sent; waiting for it would run
        // into the timeout. A missing length counts as 0.
        std::size_t length = head ? 0 : std::stoul(answer.header("content-length").value_or("0"));
        while (m_buffer.size() < length) {
            if (!fill(deadline))
                return std::nullopt;
        }
        answer.body = m_buffer.substr(0, length);
        m_buffer.erase(0, length);
        return answer;
    }

    // True when the server closed the connection within the timeout (nothing else
    // arriving).
    bool closed_within(std::chrono::milliseconds timeout)
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            auto before = m_buffer.size();
            // fill() fails both at the deadline and at the end of the stream; the flag tells the
            // two apart.
            if (!fill(deadline))
                return m_eof;
            if (m_buffer.size() == before)
                return m_eof;
        }
    }

private:
    bool fill(std::chrono::steady_clock::time_point deadline)
    {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A negative timeout would make poll() wait without limit.
        if (left.count() <= 0)
            return false;
        pollfd poll_fd { m_fd, POLLIN, 0 };
        if (::poll(&poll_fd, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char chunk[4096];
        auto got = ::recv(m_fd, chunk, sizeof chunk, 0);
        // Zero is an orderly close and a negative result an error such as a reset; both count as
        // closed.
        if (got <= 0) {
            m_eof = true;
            return false;
        }
        m_buffer.append(chunk, static_cast<std::size_t>(got));
        return true;
    }

    int m_fd = -1;
    bool m_connected = false;
    bool m_eof = false;
    std::string m_buffer;
};

} // namespace tarvo::portal::testing
