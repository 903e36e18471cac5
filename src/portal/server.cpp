// Asio needs <utility> before it under C++20 with Boost 1.74.
#include <utility>

#include "portal/server.hpp"

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "core/runtime.hpp"
#include "logging/log.hpp"
#include "portal/answer_cache.hpp"
#include "portal/dashboard.hpp"
#include "portal/http_rules.hpp"
#include "portal/readers.hpp"

namespace tarvo::portal {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

inline constexpr std::string_view SERVER_TARGET = "tarvo_tracking_lib::portal::http_server";

// Set on each request's parser. A request line and headers longer than these 8192 bytes make the
// read fail, and on_read() answers with a 400.
constexpr std::size_t HEADER_LIMIT = 8 * 1024;
constexpr std::chrono::milliseconds ACCEPT_RETRY_PAUSE { 100 };
// How often (in SQLite's virtual-machine steps) a running query looks whether it should stop:
// about every 10-50 microseconds.
constexpr int STOP_CHECK_STEPS = 1000;

using Response = http::response<http::string_body>;

// What every connection shares: the options, whether the page is served, the
// readers.
struct Shared {
    ServerOptions options;
    bool has_portal_dir = false;
    std::shared_ptr<ReaderPool> readers;
    std::shared_ptr<AnswerCache> cache;
    // Raised in accept() just before a Session is made and lowered by its destructor, so it counts
    // sessions that still exist, including one kept alive only by its running query.
    std::atomic<std::size_t> open_connections { 0 };
    // Set once, by the server's destructor. Running queries read it through QueryControl::check().
    std::atomic<bool> stopping { false };
};

// Why a query of the portal stops before its end: its client closed the connection, it ran
// past the time limit, or the portal itself is going.
enum class Stop { None, ClientGone, TimeLimit, Closing };

// Shared by a request's query, which checks it from SQLite's progress handler, and the session
// that watches the client's side of the connection.
struct QueryControl {
    // The session's strand and the reader's thread both write this one, hence the atomic.
    std::atomic<Stop> stop { Stop::None };
    // Kept apart from `stop`, because a client can leave after the last statement has finished.
    // Then `stop` is set, yet the answer is whole.
    std::atomic<bool> stopping_statement { false }; // the progress handler stopped a statement
    std::atomic<bool> const* server_stopping = nullptr;
    // Not atomic: query() sets it on the reader's thread before it installs the handler, and the
    // handler runs on that same thread.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();

    // The first reason wins. If the client leaves and the time limit passes afterwards, the
    // exchange finds ClientGone instead of None and changes nothing, so the outcome is logged and
    // answered by what happened first.
    void request(Stop reason)
    {
        auto none = Stop::None;
        stop.compare_exchange_strong(none, reason);
    }

    // SQLite calls this during a statement and interrupts it when the result is not zero. A reason
    // set earlier by the session is picked up here as well, so a departed client stops the query
    // within one interval of STOP_CHECK_STEPS.
    static int check(void* context)
    {
        auto& control = *static_cast<QueryControl*>(context);
        if (server_stopping_now(control))
            control.request(Stop::Closing);
        else if (std::chrono::steady_clock::now() >= control.deadline)
            control.request(Stop::TimeLimit);
        if (control.stop.load() == Stop::None)
            return 0;
        control.stopping_statement = true;
        return 1;
    }

private:
    static bool server_stopping_now(QueryControl const& control)
    {
        return control.server_stopping && control.server_stopping->load();
    }
};

// Nothing is returned for a missing path or a directory, which static_answer() turns into a 404.
// An empty file gives an empty string instead and is served with a 200.
std::optional<std::string> read_whole_file(fs::path const& path)
{
    std::error_code error;
    if (!fs::is_regular_file(path, error))
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    return std::move(content).str();
}

// The 11 is HTTP/1.1. Content-Length and the keep-alive state are not set here: send() adds them
// for every response.
Response answer(http::status status, std::string body = {}, std::string_view content_type = {})
{
    Response response { status, 11 };
    if (!content_type.empty())
        response.set(http::field::content_type, beast::string_view(content_type.data(), content_type.size()));
    response.body() = std::move(body);
    return response;
}

Response json_answer(http::status status, Json const& value)
{
    return answer(status, dump_json(value), "application/json");
}

Response error_answer(http::status status, std::string_view text)
{
    return json_answer(status, Json { { "error", text } });
}

// A query stopped half-way is not worth its encoding: its answer is thrown away.
template <typename Record> Result<std::string> encoded(Result<Record> const& result, QueryControl const& control)
{
    if (!result)
        return fail_text(result.error());
    // A query cut short may still return a list that looks complete, so the flag is checked
    // besides the result. query() looks at the same flag before it looks at this error, so a
    // stopped statement is answered by its stop reason.
    if (control.stopping_statement.load())
        return fail_text("interrupted");
    return dump_json(Json(*result));
}

// The database work of one API request: its answer's cache key (the route and its decoded,
// defaulted query, each text prefixed by its length) and the query that encodes the answer.
struct ApiWork {
    std::string key;
    std::function<Result<std::string>(db::Connection&, QueryControl const&)> encode;
};

// The length keeps a text from running into the fields after it. Cabinet "C-1" with the default
// limit gives "dashboard 3:C-1 15"; a blank or digits inside the id are covered by the count and
// cannot pass for the limit.
std::string keyed(std::string_view text) { return fmt::format("{}:{}", text.size(), text); }

// Decoding happens here, on the session's side, so a bad query gets its 400 without taking a
// reader. The lambdas hold the decoded values by copy, because they run later on another thread.
// As defaults are filled in first, a request without a limit and one that spells out the default
// share a key.
Result<ApiWork> api_query(Route route, std::string_view query)
{
    switch (route) {
    case Route::Dashboard: {
        auto decoded = TRY(decode_dashboard_query(query));
        return ApiWork { fmt::format("dashboard {} {}", keyed(decoded.cabinet_id), decoded.limit),
            [decoded](db::Connection& connection, QueryControl const& control) {
                return encoded(query_dashboard_summary(connection, decoded.cabinet_id, decoded.limit), control);
            } };
    }
    case Route::Inventory: {
        auto decoded = TRY(decode_inventory_query(query));
        return ApiWork { fmt::format("inventory {}", keyed(decoded.cabinet_id)),
            [decoded](db::Connection& connection, QueryControl const& control) {
                return encoded(query_cabinet_inventory(connection, decoded.cabinet_id), control);
            } };
    }
    case Route::Transactions: {
        auto decoded = TRY(decode_transactions_query(query));
        return ApiWork { fmt::format("transactions {} {} {}", keyed(decoded.cabinet_id), decoded.since, decoded.limit),
            [decoded](db::Connection& connection, QueryControl const& control) {
                return encoded(
                    query_cabinet_transactions(connection, decoded.cabinet_id, decoded.since, decoded.limit), control);
            } };
    }
    case Route::TopDispensed: {
        auto decoded = TRY(decode_top_dispensed_query(query));
        return ApiWork { fmt::format("top-dispensed {}", decoded.limit),
            [decoded](db::Connection& connection, QueryControl const& control) {
                return encoded(query_top_dispensed(connection, decoded.limit), control);
            } };
    }
    // Reached only if is_api_route() accepts a route that has no case above. handle() would then
    // answer 400 with this text.
    default:
        return fail_text("not an API route");
    }
}

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, std::shared_ptr<Shared> shared)
        : m_stream(std::move(socket))
        , m_shared(std::move(shared))
    {
        // The address is taken once, while the socket is fresh. If the peer has already gone, the
        // lookup yields the unspecified address, which is_loopback_address() does not count as
        // local.
        boost::system::error_code ignored;
        auto peer = m_stream.socket().remote_endpoint(ignored);
        m_peer = peer.address().to_string();
    }

    ~Session() { --m_shared->open_connections; }

    // Separate from the constructor, because read() calls shared_from_this(), which works only
    // once a shared_ptr owns the session.
    void start() { read(); }

private:
    void read()
    {
        // A Beast parser serves a single message, so each request gets a new one. m_buffer is kept
        // across requests, since it may already hold the start of the next one.
        m_parser.emplace();
        m_parser->header_limit(HEADER_LIMIT);
        m_parser->body_limit(0); // the portal takes no request bodies
        m_stream.expires_after(m_shared->options.idle_timeout);
        http::async_read(
            m_stream, m_buffer, *m_parser, beast::bind_front_handler(&Session::on_read, shared_from_this()));
    }

    void on_read(beast::error_code error, std::size_t)
    {
        if (error == http::error::end_of_stream)
            return close();
        if (error) {
            // A request the parser refused (broken line, oversized header, a body)
            // gets a 400 and the connection closes; a time-out or a reset just
            // closes.
            if (&error.category() == &http::make_error_code(http::error::bad_target).category())
                return send(answer(http::status::bad_request), false, false);
            return close();
        }
        // A handler that throws answers its own request with a 500; the server goes on.
        auto request = m_parser->release();
        // Both flags are read before the request is moved into handle(), because the 500 below
        // still needs them.
        bool keep_alive = request.keep_alive();
        bool head = request.method() == http::verb::head;
        if (auto thrown = logging::run_at_edge(SERVER_TARGET, "Portal request", [&] { handle(std::move(request)); }))
            send(error_answer(http::status::internal_server_error, *thrown), keep_alive, head);
    }

    bool api_allowed(http::request<http::string_body> const& request) const
    {
        std::optional<std::string_view> authorization;
        if (auto it = request.find(http::field::authorization); it != request.end())
            authorization = std::string_view(it->value().data(), it->value().size());
        // With a key set, the header alone decides and a local client needs it too.
        auto const& key = m_shared->options.api_key;
        if (key && !key->empty())
            return authorization_matches(authorization, *key);
        // Without a key (or with an empty one) the data stays on this machine.
        bool local
            = m_shared->options.is_local_peer ? m_shared->options.is_local_peer(m_peer) : is_loopback_address(m_peer);
        return local && (!key || authorization_matches(authorization, *key));
    }

    void handle(http::request<http::string_body> request)
    {
        bool keep_alive = request.keep_alive();
        bool head = request.method() == http::verb::head;
        if (request.method() != http::verb::get && !head) {
            // The answer to a refused method keeps its body rules simple by passing false for
            // `head`: the method is known not to be HEAD here.
            auto response = answer(http::status::method_not_allowed);
            response.set(http::field::allow, "GET, HEAD");
            return send(std::move(response), keep_alive, false);
        }

        // These views point into `request`, which lives until handle() returns. run_query() gets
        // its own copy of the target because the query outlasts this call. For
        // "/api/inventory?cabinet_id=C1" the path is "/api/inventory" and the query
        // "cabinet_id=C1".
        std::string_view target(request.target().data(), request.target().size());
        auto question = target.find('?');
        auto path = target.substr(0, question);
        auto query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
        auto route = match_route(path, m_shared->has_portal_dir);

        if (is_api_route(route)) {
            // The key is checked before the query is decoded, so a caller without it gets a 401
            // whatever its parameters are.
            if (!api_allowed(request))
                return send(error_answer(http::status::unauthorized, "Invalid or missing API key"), keep_alive, head);
            auto work = api_query(route, query);
            if (!work)
                return send(
                    answer(http::status::bad_request, work.error(), "text/plain; charset=utf-8"), keep_alive, head);
            return run_query(std::move(*work), std::string(target), keep_alive, head);
        }
        send(static_answer(route, path), keep_alive, head);
    }

    Response static_answer(Route route, std::string_view path) const
    {
        if (route == Route::Health)
            return json_answer(http::status::ok, Json { { "status", "ok" } });
        if (route == Route::NotFound)
            return answer(http::status::not_found);
        // Only Asset and Page get this far, and match_route() returns them only when
        // has_portal_dir is set, which start() does only for a directory that was given. The
        // dereference rests on that.
        auto const& dir = *m_shared->options.portal_dir;
        // Page answers every path with index.html, so the page's own addresses can be loaded
        // directly. The file is read again for each request.
        std::optional<fs::path> file = dir / "index.html";
        if (route == Route::Asset)
            file = asset_file(dir, path);
        auto content = file ? read_whole_file(*file) : std::nullopt;
        if (!content)
            return answer(http::status::not_found);
        return answer(http::status::ok, std::move(*content), content_type_for(*file));
    }

    // A kept answer goes out from here at once; otherwise the query waits for a reader while the
    // session watches the client, whose leaving stops the query.
    void run_query(ApiWork work, std::string target, bool keep_alive, bool head)
    {
        if (auto bytes = m_shared->cache->lookup(work.key))
            return send(answer(http::status::ok, *bytes, "application/json"), keep_alive, head);
        // Shared, because the watch and the query end in either order and each still needs it.
        auto control = std::make_shared<QueryControl>();
        control->server_stopping = &m_shared->stopping;
        // The flag goes up before the watch starts, since the watch's handler gives up when it is
        // down. The watch starts before the job is submitted, so a client that leaves while the
        // job waits for a reader is noticed too.
        m_watching = true;
        watch_client(control);
        m_shared->readers->submit([self = shared_from_this(), work = std::move(work), target = std::move(target),
                                      control, keep_alive, head](Result<db::Connection*> connection) {
            auto response = connection ? self->query(**connection, work, *control, target)
                                       : error_answer(http::status::internal_server_error, connection.error());
            if (!response)
                return;
            // The job runs on a reader's thread, while m_response and m_watching belong to the
            // session's strand, so the answer is posted back there. The captured `self` keeps the
            // session alive until then.
            asio::post(
                self->m_stream.get_executor(), [self, response = std::move(*response), keep_alive, head]() mutable {
                    self->send(std::move(response), keep_alive, head);
                });
        });
    }

    // On a reader: the answer, or nothing when its client has gone.
    std::optional<Response> query(
        db::Connection& connection, ApiWork const& work, QueryControl& control, std::string const& target) const
    {
        if (control.stop.load() == Stop::ClientGone) {
            log_client_gone(target);
            return std::nullopt;
        }
        auto const limit = m_shared->options.query_time_limit;
        // The clock starts when a reader takes the job, so time spent waiting for a free reader
        // does not count against the limit.
        control.deadline = std::chrono::steady_clock::now() + limit;
        connection.set_progress_handler(STOP_CHECK_STEPS, &QueryControl::check, &control);
        // On a reader's task: a query that throws answers a 500 and gives its reader back.
        Result<AnswerCache::Bytes> bytes = fail_text("the query ended without an answer");
        if (auto thrown
            = logging::run_at_edge(SERVER_TARGET, fmt::format("Portal query {}", logging::debug_quoted(target)),
                [&] { bytes = m_shared->cache->through(work.key, [&] { return work.encode(connection, control); }); }))
            bytes = fail_text(std::move(*thrown));
        // The connection is used again by later jobs and `control` belongs to this request, so the
        // handler must be gone before this returns. Otherwise a later statement would call check()
        // with a dangling pointer.
        connection.set_progress_handler(0, nullptr, nullptr);

        // A statement stopped half-way leaves a partial answer, which is never sent or kept.
        if (control.stopping_statement.load()) {
            switch (control.stop.load()) {
            case Stop::ClientGone:
                log_client_gone(target);
                return std::nullopt;
            case Stop::TimeLimit:
                logging::warn(SERVER_TARGET, "Portal query stopped after {} ms: {}", limit.count(),
                    logging::debug_quoted(target));
                return answer(http::status::service_unavailable,
                    fmt::format("Query took longer than {} ms", limit.count()), "text/plain; charset=utf-8");
            // In practice Closing: check() marks a statement as stopped only after a reason is
            // set, so None does not occur here. The server is going away and nobody waits for the
            // answer.
            default:
                return std::nullopt;
            }
        }
        if (!bytes)
            return error_answer(http::status::internal_server_error, bytes.error());
        // The client left after the last statement had finished. The answer is complete but has no
        // one to go to.
        if (control.stop.load() == Stop::ClientGone)
            return std::nullopt;
        return answer(http::status::ok, **bytes, "application/json");
    }

    static void log_client_gone(std::string const& target)
    {
        logging::info(SERVER_TARGET, "Portal query interrupted: the client of {} closed the connection",
            logging::debug_quoted(target));
    }

    // Waits for the client's side to become readable while its query runs: the end of the
    // stream (or an error) means it left; a pipelined request means it is still there.
    void watch_client(std::shared_ptr<QueryControl> control)
    {
        // The wait is on the socket itself, not through m_stream, so the stream's idle time-out
        // does not end it during a long query.
        m_stream.socket().async_wait(
            tcp::socket::wait_read, [self = shared_from_this(), control](beast::error_code error) {
                // cancel() in send() cannot call back a handler that is already queued, so the
                // flag is checked as well as the error.
                if (error == asio::error::operation_aborted || !self->m_watching)
                    return;
                if (!error) {
                    char byte = 0;
                    // Peeking leaves the byte in place for the next read(). A result of 0 is the
                    // end of the stream and falls through to ClientGone, also when the client has
                    // shut down only its sending side.
                    auto got = ::recv(self->m_stream.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
                    // The watch is not renewed here: the unread byte would make the socket
                    // readable again at once, in a loop.
                    if (got > 0)
                        return;
                    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                        return self->watch_client(control);
                }
                control->request(Stop::ClientGone);
            });
    }

    void send(Response response, bool keep_alive, bool head)
    {
        if (m_watching) {
            // The client watch ends with its query; no other operation is pending now.
            m_watching = false;
            // This has to come before the write starts, because cancel() ends every operation
            // pending on the socket.
            boost::system::error_code ignored;
            m_stream.socket().cancel(ignored);
        }
        // async_write only refers to the response, so it is kept in a member until on_write()
        // runs. There is room for one because the next read starts only after the write has ended.
        m_response = std::move(response);
        m_response.keep_alive(keep_alive);
        // Content-Length is computed while the body is still there; clearing the body first would
        // announce 0 for a HEAD request.
        m_response.prepare_payload();
        // HEAD carries the GET's headers, Content-Length included, and no body.
        if (head)
            m_response.body().clear();
        m_stream.expires_after(m_shared->options.idle_timeout);
        http::async_write(m_stream, m_response, beast::bind_front_handler(&Session::on_write, shared_from_this()));
    }

    void on_write(beast::error_code error, std::size_t)
    {
        if (error)
            return close();
        if (!m_response.keep_alive())
            return close();
        // Closes the loop for a connection that stays open: read, handle, send, then read again.
        read();
    }

    void close()
    {
        // Errors are ignored, as the peer may have gone already. No new operation starts after
        // this, so the last handler to finish releases the session and its destructor lowers the
        // connection count.
        boost::system::error_code ignored;
        m_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        m_stream.close();
    }

    beast::tcp_stream m_stream;
    std::shared_ptr<Shared> m_shared;
    std::string m_peer;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
    Response m_response;
    bool m_watching = false; // on the session's strand
};

bool is_transient_accept_error(boost::system::error_code const& error)
{
    // The process's own descriptor limit and the system-wide one are separate errors, so both are
    // listed.
    return error == asio::error::no_descriptors || error == asio::error::connection_aborted
        || error == asio::error::no_buffer_space || error == asio::error::no_memory
        || error == boost::system::errc::too_many_files_open_in_system || error == asio::error::connection_reset;
}

} // namespace

struct HttpServer::Impl {
    // The hint matches the two threads that start() creates. The context is declared before the
    // acceptor and the timer, which are built on it, so they are destroyed first.
    asio::io_context context { 2 };
    tcp::acceptor acceptor { context };
    asio::steady_timer retry { context };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    std::vector<std::thread> threads;
    std::uint16_t port = 0;

    void accept()
    {
        // Two threads run the context, so each connection gets a strand of its own that keeps its
        // handlers from running at the same time. One accept is pending at a time; each path that
        // goes on starts the next one itself.
        acceptor.async_accept(asio::make_strand(context), [this](beast::error_code error, tcp::socket socket) {
            // The destructor closed the acceptor. Returning without another accept() ends the
            // chain.
            if (error == asio::error::operation_aborted)
                return;
            if (error) {
                // Out of descriptors or a connection that left before it was taken:
                // pause and go on; anything else ends the portal.
                if (!is_transient_accept_error(error)) {
                    logging::error(SERVER_TARGET, "HTTP portal server error: {}", error.message());
                    return;
                }
                retry.expires_after(ACCEPT_RETRY_PAUSE);
                retry.async_wait([this](beast::error_code waited) {
                    if (!waited)
                        accept();
                });
                return;
            }
            // Over the limit the socket is closed without an HTTP answer and accepting goes on.
            // With a limit of 2 and two sessions open, the third client is turned away.
            if (shared->open_connections.load() >= shared->options.max_connections) {
                boost::system::error_code ignored;
                socket.close(ignored);
            } else {
                boost::system::error_code ignored;
                socket.set_option(tcp::no_delay(true), ignored);
                ++shared->open_connections;
                std::make_shared<Session>(std::move(socket), shared)->start();
            }
            accept();
        });
    }

    ~Impl()
    {
        // The acceptor and the timer are used on the context's threads, so they are closed there
        // instead of from this thread.
        asio::post(context, [this] {
            boost::system::error_code ignored;
            acceptor.close(ignored);
            retry.cancel();
        });
        // Queries still running post their answers here, so they end (stopped) before the
        // context does.
        shared->stopping = true;
        shared->readers->drain();
        context.stop();
        for (auto& thread : threads)
            thread.join();
    }
};

HttpServer::HttpServer(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

// Defined here because the unique_ptr needs the complete Impl to destroy it.
HttpServer::~HttpServer() = default;

std::uint16_t HttpServer::port() const { return m_impl->port; }

// Counts running and waiting queries. Requests answered from the cache never enter the pool.
std::size_t HttpServer::queries_in_flight() const { return m_impl->shared->readers->in_flight(); }

Result<std::unique_ptr<HttpServer>> HttpServer::start(ServerOptions options)
{
    auto impl = std::make_unique<Impl>();
    auto& shared = *impl->shared;
    shared.options = std::move(options);
    // Set before any step that can fail: a failed start destroys `impl`, and its destructor calls
    // drain() on the readers without a check.
    shared.readers = ReaderPool::create(shared.options.database, shared.options.readers,
        [](std::function<void()> job) { Runtime::instance().spawn_blocking(std::move(job)); });
    shared.cache = AnswerCache::of(shared.options.database);

    std::error_code dir_error;
    auto const& dir = shared.options.portal_dir;
    // Decided once, at the start: a folder created later is not served until the next start. An
    // error while looking counts as no folder.
    shared.has_portal_dir = dir && fs::is_directory(*dir, dir_error);
    if (shared.has_portal_dir)
        logging::debug(SERVER_TARGET, "Serving portal from: {}", logging::debug_quoted(dir->string()));

    auto const requested_port = shared.options.port;
    // Each step below runs only if those before it succeeded, so the first error is the one
    // reported. A bind address that cannot be parsed therefore ends in the same message as a port
    // already in use.
    boost::system::error_code error;
    auto address = asio::ip::make_address(shared.options.bind_address, error);
    tcp::endpoint endpoint(address, requested_port);
    if (!error)
        impl->acceptor.open(endpoint.protocol(), error);
    // Takes effect only if set before bind(). It lets a restarted process take the port while
    // connections of the previous one are still winding down.
    if (!error)
        impl->acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error)
        impl->acceptor.bind(endpoint, error);
    if (!error)
        impl->acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        logging::error(SERVER_TARGET, "Failed to bind HTTP server on port {}: {}", requested_port, error.message());
        return fail("Failed to bind HTTP server on port {}: {}", requested_port, error.message());
    }
    // Asked of the socket because a requested port of 0 lets the system choose one.
    impl->port = impl->acceptor.local_endpoint().port();

    auto const& key = shared.options.api_key;
    if (!key || key->empty())
        logging::warn(SERVER_TARGET,
            "No http_server.api_key is set: the portal's /api/ routes "
            "answer only requests from this machine");
    logging::info(SERVER_TARGET, "HTTP portal server listening on {}:{}", shared.options.bind_address, impl->port);

    // The first accept must be pending before the threads start, since run() returns at once when
    // the context has no work. The threads hold a pointer to the context, which stays put when
    // `impl` is moved into the server.
    impl->accept();
    for (int i = 0; i < 2; ++i)
        impl->threads.emplace_back([context = &impl->context] { context->run(); });
    return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

void start_http_server(std::shared_ptr<db::Database> database, std::uint16_t port, std::optional<std::string> api_key,
    std::optional<fs::path> portal_dir)
{
    ServerOptions options;
    options.database = std::move(database);
    options.port = port;
    options.api_key = std::move(api_key);
    options.portal_dir = std::move(portal_dir);
    // A failed start has already been logged by start(), and the caller gets no sign of it: the
    // process goes on without a portal.
    auto server = HttpServer::start(std::move(options));
    // The portal lives as long as the process; there is no shutdown path.
    if (server)
        static_cast<void>(server->release());
}

} // namespace tarvo::portal
