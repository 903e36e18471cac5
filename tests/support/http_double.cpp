/*
 * Runs a small HTTP server for tests, with one thread accepting connections and one thread per
 * connection. Each connection thread reads a request, passes it through next_response to be
 * recorded and matched to an answer, then writes, delays, holds or withholds that answer according
 * to its kind. The script, the recorded requests and the flags are shared under m_mutex, which is
 * not held during network reads, writes or handler calls. One byte written to the wake pipe stops
 * the threads, because it is left unread and so keeps the pipe readable for all of them.
 */
#include "support/http_double.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace tarvo::testing {

namespace {

// Folds ASCII letters only, whatever the locale; other bytes pass through unchanged.
std::string lower(std::string_view text)
{
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Returns a view into the caller's text, so the result is valid only as long as that storage is.
// Spaces and tabs go from both ends, a carriage return only from the back.
std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

std::string standard_reason(int status)
{
    static std::map<int, std::string> const phrases {
        { 200, "OK" },
        { 201, "Created" },
        { 202, "Accepted" },
        { 204, "No Content" },
        { 400, "Bad Request" },
        { 401, "Unauthorized" },
        { 403, "Forbidden" },
        { 404, "Not Found" },
        { 409, "Conflict" },
        { 422, "Unprocessable Entity" },
        { 500, "Internal Server Error" },
        { 502, "Bad Gateway" },
        { 503, "Service Unavailable" },
    };
    // A status outside the table still needs some phrase: 418 gives the line "HTTP/1.1 418
    // Status".
    auto it = phrases.find(status);
    return it == phrases.end() ? "Status" : it->second;
}

// Loops because send may take only part of the data. An error ends the write silently, since a
// client that left early is a normal case in these tests.
void write_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE would end the whole test process.
        auto sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return;
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
}

// Waits for data on `fd` or a wake-up; false when the double is stopping.
bool wait_readable(int fd, int wake_fd)
{
    pollfd fds[2] = { { fd, POLLIN, 0 }, { wake_fd, POLLIN, 0 } };
    while (true) {
        int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        // The wake pipe wins when both descriptors are ready, so stopping is not put off by a busy
        // client. The state of `fd` is not examined: a hang-up or error also counts as readable,
        // and the caller's recv or accept then reports it.
        if (ready < 0 || (fds[1].revents & POLLIN))
            return false;
        return true;
    }
}

} // namespace

// Compares exactly, which works because serve_one stores the names in lower case. When a header
// was sent twice, the first value is returned.
std::optional<std::string> RecordedRequest::header(std::string_view name) const
{
    for (auto const& [key, value] : headers) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

// For "/a?x=1" find gives 2 and the path is "/a". Without a query find gives npos, and substr
// keeps the whole target.
std::string RecordedRequest::path() const { return target.substr(0, target.find('?')); }

ScriptedResponse ScriptedResponse::reply(int status, std::string body, std::string content_type)
{
    ScriptedResponse response;
    response.status = status;
    response.body = std::move(body);
    // An empty content type leaves the header out altogether, which is how next_response builds
    // its default answer.
    if (!content_type.empty())
        response.headers.emplace_back("Content-Type", std::move(content_type));
    return response;
}

ScriptedResponse ScriptedResponse::raw_bytes(std::string bytes)
{
    ScriptedResponse response;
    response.kind = Kind::Raw;
    response.raw = std::move(bytes);
    return response;
}

ScriptedResponse ScriptedResponse::hang()
{
    ScriptedResponse response;
    response.kind = Kind::Hang;
    return response;
}

// A Raw answer with no bytes: write_all has nothing to send, and serve_one then ends the
// connection.
ScriptedResponse ScriptedResponse::drop() { return raw_bytes({}); }

ScriptedResponse ScriptedResponse::hold(ScriptedResponse reply)
{
    // Only the kind changes, so status, reason, headers, body and delay of the given reply are
    // what the client gets after the release.
    reply.kind = Kind::Hold;
    return reply;
}

HttpDouble::HttpDouble()
    : HttpDouble(Options {})
{
}

HttpDouble::HttpDouble(Options options)
    : m_address(options.address)
{
    // The pipe has to exist before the acceptor starts, since each wait in the threads polls its
    // read end.
    if (::pipe2(m_wake, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    m_listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen_fd < 0)
        throw std::runtime_error("socket failed");
    sockaddr_in address {};
    address.sin_family = AF_INET;
    if (::inet_pton(AF_INET, options.address.c_str(), &address.sin_addr) != 1
        || (ntohl(address.sin_addr.s_addr) >> 24) != 127)
        throw std::runtime_error("not an IPv4 loopback address: " + options.address);
    address.sin_port = htons(options.port);
    // Lets a fixed port be bound again while connections of an earlier listener are still in
    // TIME_WAIT.
    int reuse = 1;
    ::setsockopt(m_listen_fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
    if (::bind(m_listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
        || ::listen(m_listen_fd, 64) != 0) {
        // Copied before the close calls, which may overwrite errno. The descriptors are closed by
        // hand here because the destructor does not run for an object whose constructor throws.
        auto reason = std::string(std::strerror(errno));
        ::close(m_listen_fd);
        ::close(m_wake[0]);
        ::close(m_wake[1]);
        throw std::runtime_error(
            "cannot listen on " + options.address + ":" + std::to_string(options.port) + ": " + reason);
    }
    // With port 0 the kernel picks the port at bind, so the real number has to be read back from
    // the socket.
    socklen_t length = sizeof(address);
    ::getsockname(m_listen_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // Started last, since the new thread uses the listening socket and the wake pipe at once.
    m_acceptor = std::thread([this] { accept_loop(); });
}

HttpDouble::~HttpDouble()
{
    // The byte ends accept_loop and the waits inside serve_one. Connections held in wait_released
    // do not watch the pipe, so they are woken through m_released and the condition variable.
    char byte = 1;
    [[maybe_unused]] auto written = ::write(m_wake[1], &byte, 1);
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_release.notify_all();
    }
    // The acceptor is joined first: after that nothing adds to m_connections, and the swap below
    // catches every remaining thread.
    m_acceptor.join();
    std::vector<ConnectionThread> connections;
    {
        std::lock_guard lock(m_mutex);
        connections.swap(m_connections);
    }
    // Joined without the lock, because a connection thread may still need m_mutex to finish. The
    // descriptors are closed only after the last thread that could use them has ended.
    for (auto& connection : connections)
        connection.thread.join();
    ::close(m_listen_fd);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

std::string HttpDouble::url() const { return "http://" + m_address + ":" + std::to_string(m_port); }

void HttpDouble::enqueue(ScriptedResponse response)
{
    std::lock_guard lock(m_mutex);
    m_script.push_back(std::move(response));
}

void HttpDouble::enqueue_for(std::string method, std::string path, ScriptedResponse response)
{
    std::lock_guard lock(m_mutex);
    // A repeated method and path extends the existing queue, so answers come out in the order they
    // were added. A used-up queue stays in the list and is filled again here.
    for (auto& [route, script] : m_route_scripts) {
        if (route.first == method && route.second == path) {
            script.push_back(std::move(response));
            return;
        }
    }
    m_route_scripts.push_back({ { std::move(method), std::move(path) }, { std::move(response) } });
}

void HttpDouble::set_keep_alive(bool keep_alive)
{
    std::lock_guard lock(m_mutex);
    // serve_one reads the flag just before writing an answer, so a change also affects connections
    // that are already open.
    m_keep_alive = keep_alive;
}

void HttpDouble::release_held()
{
    std::lock_guard lock(m_mutex);
    m_released = true;
    m_release.notify_all();
}

std::size_t HttpDouble::held_count() const
{
    std::lock_guard lock(m_mutex);
    return m_held;
}

void HttpDouble::set_handler(Handler handler)
{
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

std::vector<RecordedRequest> HttpDouble::requests() const
{
    // Returns a copy, which later requests do not alter.
    std::lock_guard lock(m_mutex);
    return m_requests;
}

bool HttpDouble::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    // The count covers all requests since construction, not since this call, so it returns at once
    // if enough have already arrived. A request counts when its answer is chosen, even if that
    // answer is then delayed or held.
    return m_arrived.wait_for(lock, timeout, [&] { return m_requests.size() >= count; });
}

void HttpDouble::accept_loop()
{
    while (wait_readable(m_listen_fd, m_wake[0])) {
        int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept, for example for a client that has already gone, does not end the loop.
        if (fd < 0)
            continue;
        // Called before the lock below is taken, because it locks the same non-recursive mutex
        // itself.
        reap_finished();
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard lock(m_mutex);
        m_connections.push_back({ std::thread([this, fd, done] {
                                     serve(fd);
                                     ::close(fd);
                                     // Set as the thread's last step, so joining a thread marked
                                     // done hardly waits.
                                     done->store(true);
                                 }),
            done });
    }
}

// Threads of finished connections are joined as new ones arrive, so thousands of requests do
// not pile up threads.
void HttpDouble::reap_finished()
{
    std::vector<ConnectionThread> finished;
    {
        std::lock_guard lock(m_mutex);
        // Moves running connections to the front and finished ones to the back. The finished ones
        // are then taken out under the lock and joined after it is released.
        auto split = std::stable_partition(m_connections.begin(), m_connections.end(),
            [](ConnectionThread const& connection) { return !connection.done->load(); });
        std::move(split, m_connections.end(), std::back_inserter(finished));
        m_connections.erase(split, m_connections.end());
    }
    for (auto& connection : finished)
        connection.thread.join();
}

ScriptedResponse HttpDouble::next_response(RecordedRequest const& request)
{
    Handler handler;
    {
        std::lock_guard lock(m_mutex);
        // Recorded and announced before an answer is picked, so a test can wait for a request
        // whose answer is still to come.
        m_requests.push_back(request);
        m_arrived.notify_all();
        for (auto& [route, script] : m_route_scripts) {
            if (route.first == request.method && route.second == request.path() && !script.empty()) {
                auto response = std::move(script.front());
                script.pop_front();
                return response;
            }
        }
        if (!m_script.empty()) {
            auto response = std::move(m_script.front());
            m_script.pop_front();
            return response;
        }
        // The handler is copied and called outside the lock, so it may itself call methods such as
        // enqueue or requests without deadlock. Connections can run it at the same time.
        handler = m_handler;
    }
    if (handler)
        return handler(request);
    return ScriptedResponse::reply(200, {}, {});
}

void HttpDouble::serve(int fd)
{
    // Lives as long as the connection: bytes read beyond one request are the start of the next.
    std::string buffer;
    while (serve_one(fd, buffer)) { }
}

// Waits until held requests are released; false when the client left or the double stops.
bool HttpDouble::wait_released(int fd)
{
    std::unique_lock lock(m_mutex);
    ++m_held;
    while (!m_released) {
        // The short timeout is there for the check below: a departing client does not signal the
        // condition variable, so the socket is looked at about every 20 ms.
        m_release.wait_for(lock, std::chrono::milliseconds(20));
        pollfd one { fd, POLLIN, 0 };
        char byte;
        // Peeking leaves early bytes of a following request in the socket. A result of 0 means the
        // client closed its end, a negative one an error.
        if (::poll(&one, 1, 0) > 0 && ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) {
            --m_held;
            return false;
        }
    }
    --m_held;
    return true;
}

// Serves one request of the connection; true when the connection stays open for another.
bool HttpDouble::serve_one(int fd, std::string& buffer)
{
    char chunk[4096];
    auto read_more = [&]() -> bool {
        if (!wait_readable(fd, m_wake[0]))
            return false;
        auto got = ::recv(fd, chunk, sizeof(chunk), 0);
        if (got <= 0)
            return false;
        buffer.append(chunk, static_cast<std::size_t>(got));
        return true;
    };

    std::size_t header_end;
    // Searches the buffer before reading, so a request that arrived together with the previous one
    // is served without waiting for more data.
    while ((header_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (!read_more())
            return false;
    }

    RecordedRequest request;
    std::string_view head(buffer.data(), header_end);
    auto line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    auto first_space = request_line.find(' ');
    auto second_space = request_line.find(' ', first_space + 1);
    request.method = std::string(request_line.substr(0, first_space));
    // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, so the target starts at 4 and has 10 -
    // 3 - 1 = 6 characters.
    request.target = std::string(request_line.substr(first_space + 1, second_space - first_space - 1));
    std::size_t content_length = 0;
    // line_end is the break before the next header line; the last line has none after it, which
    // ends the loop. Lines without a colon are skipped.
    while (line_end != std::string_view::npos) {
        auto start = line_end + 2;
        line_end = head.find("\r\n", start);
        auto line = head.substr(start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
        auto colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        auto name = lower(trim(line.substr(0, colon)));
        auto value = std::string(trim(line.substr(colon + 1)));
        if (name == "content-length")
            content_length = std::stoul(value);
        request.headers.emplace_back(std::move(name), std::move(value));
    }
    // Skips the four bytes of the blank line. The views into the buffer are not used from here on,
    // as reading the body may reallocate it.
    auto body_start = header_end + 4;
    while (buffer.size() < body_start + content_length) {
        if (!read_more())
            return false;
    }
    request.body = buffer.substr(body_start, content_length);
    // Removes just this request, keeping whatever follows it for the next call.
    buffer.erase(0, body_start + content_length);

    auto response = next_response(request);
    if (response.delay.count() > 0 && response.kind != ScriptedResponse::Kind::Hang) {
        // Interrupted early only when the double stops.
        pollfd wake = { m_wake[0], POLLIN, 0 };
        // Zero means the full delay passed. Only the wake pipe is watched, so a client that leaves
        // does not shorten the delay.
        if (::poll(&wake, 1, static_cast<int>(response.delay.count())) != 0)
            return false;
    }
    // Reply and a released Hold go on to the common writer below; Raw and Hang end the connection
    // here, whatever the keep-alive setting.
    switch (response.kind) {
    case ScriptedResponse::Kind::Hang:
        // Wait until the client gives up (its read end closes) or the double stops.
        while (read_more())
            ;
        return false;
    case ScriptedResponse::Kind::Raw:
        write_all(fd, response.raw);
        return false;
    case ScriptedResponse::Kind::Hold:
        if (!wait_released(fd))
            return false;
        break;
    case ScriptedResponse::Kind::Reply:
        break;
    }
    bool keep_alive;
    {
        std::lock_guard lock(m_mutex);
        keep_alive = m_keep_alive;
    }
    std::string text = "HTTP/1.1 " + std::to_string(response.status) + " "
        + (response.reason.empty() ? standard_reason(response.status) : response.reason) + "\r\n";
    for (auto const& [name, value] : response.headers)
        text += name + ": " + value + "\r\n";
    // Sent for an empty body too, as 0, so that a client on a kept connection knows where the
    // answer ends.
    text += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    text += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    text += response.body;
    write_all(fd, text);
    // Without keep-alive the sending side is shut down first, so the client sees the end of the
    // stream after the answer; the connection's thread then closes the socket.
    if (keep_alive)
        return true;
    ::shutdown(fd, SHUT_WR);
    return false;
}

} // namespace tarvo::testing
