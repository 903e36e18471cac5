/*
 * Performs one blocking HTTP exchange per send on a libcurl easy handle and turns the outcome into
 * a Response or an error text. A send checks the headers, builds curl's header list, borrows a
 * handle from a mutex-guarded pool, sets its options, runs the transfer and moves the collected
 * headers and body out. Handles go back reset, so each send has to set every option it relies on.
 * libcurl gets raw pointers to the send's locals, the request's body and its stop flag, so these
 * must stay alive and in place until the transfer ends.
 */
#include "http/http_client.hpp"

#include <algorithm>
#include <curl/curl.h>
#include <mutex>

#include "core/utf8.hpp"

namespace tarvo::http {

namespace {

// Loopback peers (the router's local API, test doubles) are never reached through a proxy
// from the environment; other hosts keep whatever proxy the environment sets.
constexpr char const* NO_PROXY_HOSTS = "localhost,127.0.0.1,::1";

// Caps the idle handles kept, not the sends running at once: if twelve sends overlap and then all
// finish, eight handles stay and four are cleaned up.
constexpr std::size_t MAX_IDLE_HANDLES = 8;

bool equal_without_case(std::string_view a, std::string_view b) { return ascii_lowercase(a) == ascii_lowercase(b); }

// The characters HTTP allows in a header name. Letters and digits are tested by range, so the
// locale has no influence.
bool is_token_char(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A header line is built from the name and value, so CR, LF or NUL in either would let a
// caller's text start a header of its own.
Result<void> check_header(Header const& header)
{
    // The empty test is needed because all_of is true for an empty range.
    if (header.name.empty() || !std::all_of(header.name.begin(), header.name.end(), is_token_char))
        return fail_text("invalid header name");
    // The explicit length 3 keeps the NUL in the set; without it the view would end after "\n".
    // The error names the header but leaves out its value, which may be a credential.
    if (header.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        return fail("invalid header value for {}", header.name);
    return {};
}

// Filled by the two callbacks below while a transfer runs; send owns it on its stack.
struct Collected {
    std::vector<Header> headers;
    std::string body;
};

// Called once per received chunk, which is not NUL-terminated. Returning any other number than the
// bytes given makes libcurl fail the transfer.
size_t write_body(char* data, size_t size, size_t count, void* user)
{
    static_cast<Collected*>(user)->body.append(data, size * count);
    return size * count;
}

// Receives one header line per call, the status line and the closing blank line included.
// "Content-Type: text/html\r\n" is stored as "Content-Type" and "text/html". Skipped lines still
// return the full size, since a smaller number would abort the transfer.
size_t write_header(char* data, size_t size, size_t count, void* user)
{
    auto* collected = static_cast<Collected*>(user);
    std::string_view line(data, size * count);
    // An interim answer (100 Continue) is followed by the real one: keep the last block only.
    if (line.starts_with("HTTP/")) {
        collected->headers.clear();
        return size * count;
    }
    // The blank line that ends the block becomes empty here and is then dropped for having no
    // colon.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return size * count;
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    collected->headers.push_back({ std::string(line.substr(0, colon)), std::string(value) });
    return size * count;
}

// Owns the curl list. libcurl does not copy a header list, so this object must outlive the
// handle's use of it.
struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    bool append(std::string const& line)
    {
        // A failed append returns null and leaves the old list intact, so the member is replaced
        // only on success and the destructor can still free what was built.
        auto* grown = curl_slist_append(list, line.c_str());
        if (!grown)
            return false;
        list = grown;
        return true;
    }
};

// A non-zero result makes curl_easy_perform end with CURLE_ABORTED_BY_CALLBACK. The transfer
// counters are not used.
int check_stop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<std::atomic<bool> const*>(user)->load() ? 1 : 0;
}

// Joins libcurl's general text with the detail from the error buffer: summary "S" and detail "D\n"
// give "S: D". With no detail, or one that equals the summary, the summary stands alone.
std::string curl_error_text(CURLcode code, char const* buffer)
{
    std::string_view detail(buffer);
    std::string_view summary(curl_easy_strerror(code));
    if (detail.empty() || detail == summary)
        return std::string(summary);
    while (!detail.empty() && detail.back() == '\n')
        detail.remove_suffix(1);
    return fmt::format("{}: {}", summary, detail);
}

} // namespace

// Each result is a string literal and so NUL-terminated, which send depends on when it passes
// data() to libcurl as a C string.
std::string_view method_name(Method method)
{
    switch (method) {
    case Method::Get:
        return "GET";
    case Method::Post:
        return "POST";
    case Method::Put:
        return "PUT";
    case Method::Patch:
        return "PATCH";
    case Method::Delete:
        return "DELETE";
    case Method::Head:
        return "HEAD";
    }
    return "GET";
}

// Appends without replacing, so the same name set twice leaves two entries. Name and value are
// checked later, in send.
Request& Request::header(std::string name, std::string value)
{
    headers.push_back({ std::move(name), std::move(value) });
    return *this;
}

Request& Request::json(Json const& value)
{
    body = dump_json(value);
    return header("Content-Type", "application/json");
}

Request& Request::bearer_auth(std::string_view token)
{
    return header("Authorization", fmt::format("Bearer {}", token));
}

// Kept apart from the headers: send hands the pair to libcurl, which encodes it and writes the
// Authorization line.
Request& Request::basic_auth(std::string user, std::string password)
{
    basic = BasicCredentials { std::move(user), std::move(password) };
    return *this;
}

// A repeated header such as Set-Cookie keeps one entry per line in headers; read that vector to
// get them all.
std::optional<std::string> Response::header(std::string_view name) const
{
    for (auto const& one : headers) {
        if (equal_without_case(one.name, name))
            return one.value;
    }
    return std::nullopt;
}

// A status without a phrase gives the bare number, so 599 becomes "599" with no trailing space.
std::string Response::status_text() const
{
    auto phrase = reason_phrase(status);
    if (phrase.empty())
        return fmt::format("{}", status);
    return fmt::format("{} {}", status, phrase);
}

// Looks at the number alone; a phrase sent by the server is dropped with the status line in
// write_header.
std::string_view reason_phrase(long status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 101:
        return "Switching Protocols";
    case 102:
        return "Processing";
    case 103:
        return "Early Hints";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 203:
        return "Non Authoritative Information";
    case 204:
        return "No Content";
    case 205:
        return "Reset Content";
    case 206:
        return "Partial Content";
    case 207:
        return "Multi-Status";
    case 208:
        return "Already Reported";
    case 226:
        return "IM Used";
    case 300:
        return "Multiple Choices";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 305:
        return "Use Proxy";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 407:
        return "Proxy Authentication Required";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Range Not Satisfiable";
    case 417:
        return "Expectation Failed";
    case 418:
        return "I'm a teapot";
    case 421:
        return "Misdirected Request";
    case 422:
        return "Unprocessable Entity";
    case 423:
        return "Locked";
    case 424:
        return "Failed Dependency";
    case 426:
        return "Upgrade Required";
    case 428:
        return "Precondition Required";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 451:
        return "Unavailable For Legal Reasons";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "HTTP Version Not Supported";
    case 506:
        return "Variant Also Negotiates";
    case 507:
        return "Insufficient Storage";
    case 508:
        return "Loop Detected";
    case 510:
        return "Not Extended";
    case 511:
        return "Network Authentication Required";
    default:
        return "";
    }
}

// Concurrent first callers block until the one initialisation has finished, so none goes on to
// create a handle too early.
void global_init()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The mutex guards only the idle list. The options are set in the client's constructor and then
// only read, so sends read them without locking. A handle in use is in no list and belongs to its
// send.
struct HttpClient::Impl {
    ClientOptions options;
    std::mutex mutex;
    std::vector<CURL*> idle;

    // Takes the handle returned last. A new one is created after the lock is released, and the
    // result is null if libcurl cannot make it.
    CURL* take()
    {
        {
            std::lock_guard lock(mutex);
            if (!idle.empty()) {
                auto* handle = idle.back();
                idle.pop_back();
                return handle;
            }
        }
        return curl_easy_init();
    }

    // curl_easy_reset keeps the handle's open connections, so the next request reuses them.
    void give_back(CURL* handle)
    {
        // Resetting before the handle enters the list drops its pointers to the finished request
        // before another thread can take it.
        curl_easy_reset(handle);
        {
            std::lock_guard lock(mutex);
            if (idle.size() < MAX_IDLE_HANDLES) {
                idle.push_back(handle);
                return;
            }
        }
        // Reached only when the list is full, and outside the lock, so closing connections does
        // not hold up other sends.
        curl_easy_cleanup(handle);
    }
};

HttpClient::HttpClient(ClientOptions options)
    : m_impl(std::make_unique<Impl>())
{
    global_init();
    m_impl->options = std::move(options);
}

// Frees idle handles only. Every send must have returned by now, because a running one would give
// its handle back to a destroyed pool.
HttpClient::~HttpClient()
{
    for (auto* handle : m_impl->idle)
        curl_easy_cleanup(handle);
}

ClientOptions const& HttpClient::options() const { return m_impl->options; }

Result<Response> HttpClient::send(Request const& request) const
{
    // All headers are checked first, so an invalid one fails the request before a handle is taken.
    for (auto const& header : request.headers)
        TRY_VOID(check_header(header));

    HeaderList headers;
    for (auto const& header : request.headers) {
        if (!headers.append(fmt::format("{}: {}", header.name, header.value)))
            return fail_text("out of memory building the request headers");
    }
    // Without this libcurl waits for "100 Continue" before sending larger bodies.
    if (request.body && !headers.append("Expect:"))
        return fail_text("out of memory building the request headers");

    auto* handle = m_impl->take();
    if (!handle)
        return fail_text("failed to create an HTTP handle");
    // Returns the handle on every path out of send. Being declared after the header list, it is
    // destroyed first, so the handle forgets the list before the list is freed.
    struct GiveBack {
        Impl& impl;
        CURL* handle;
        ~GiveBack() { impl.give_back(handle); }
    } give_back { *m_impl, handle };

    Collected collected;
    // Starts zeroed so that curl_error_text can tell when libcurl wrote no detail.
    char error_buffer[CURL_ERROR_SIZE] = {};
    auto const& options = m_impl->options;

    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for time-outs; they are process-wide and unsuitable when
    // several threads send.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_NOPROXY, NO_PROXY_HOSTS);
    // The first option checks the certificate chain, the second that the certificate matches the
    // host name.
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (options.ca_file)
        curl_easy_setopt(handle, CURLOPT_CAINFO, options.ca_file->c_str());
    if (options.connect_timeout)
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout->count()));
    // Left unset, libcurl puts no limit on the total time.
    if (options.timeout)
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout->count()));

    switch (request.method) {
    case Method::Get:
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
        break;
    case Method::Post:
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        break;
    case Method::Head:
        // A custom "HEAD" would make libcurl wait for a body that never comes.
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
        break;
    // Put, Patch and Delete change only the verb; whether a body goes along is decided by the post
    // fields below.
    default:
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method_name(request.method).data());
        break;
    }
    if (request.body) {
        // The explicit size lets a body contain NUL bytes. libcurl keeps the pointer without
        // copying, so the request's body must not change during the transfer.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body->data());
    } else if (request.method == Method::Post) {
        // Without post fields libcurl would take a POST body from its read callback, by default
        // standard input. The empty string sends a body of length zero.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, "");
    }
    if (request.basic) {
        curl_easy_setopt(handle, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(handle, CURLOPT_USERNAME, request.basic->user.c_str());
        curl_easy_setopt(handle, CURLOPT_PASSWORD, request.basic->password.c_str());
    }
    if (headers.list)
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &collected);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, write_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &collected);

    if (request.stop) {
        // A flag that is already raised fails the request before any connection is made.
        if (request.stop->load())
            return fail_text("request stopped");
        // Progress reporting is off by default, and check_stop would not be called without this.
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, check_stop);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, request.stop.get());
    }

    auto code = curl_easy_perform(handle);
    if (code == CURLE_ABORTED_BY_CALLBACK && request.stop && request.stop->load())
        return fail_text("request stopped");
    // Only transport failures end here: a 404 or 500 is still CURLE_OK and is returned as a
    // Response.
    if (code != CURLE_OK)
        return fail_text(curl_error_text(code, error_buffer));

    Response response;
    // libcurl writes a long through this pointer, so status has to keep that type.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
    response.headers = std::move(collected.headers);
    response.body = std::move(collected.body);
    return response;
}

} // namespace tarvo::http
