#pragma once

// A small blocking HTTP client over libcurl for the outside peers (remote tracking server,
// user directory, router). Each send runs on the calling thread, so callers put it on the
// runtime's pool for blocking work.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tarvo::http {

enum class Method { Get, Post, Put, Patch, Delete, Head };

std::string_view method_name(Method method);

struct Header {
    std::string name;
    std::string value;
};

struct BasicCredentials {
    std::string user;
    std::string password;
};

struct Request {
    Method method = Method::Get;
    std::string url;
    std::vector<Header> headers;
    std::optional<std::string> body;
    std::optional<BasicCredentials> basic;
    // When set and raised, the request is abandoned at libcurl's next progress check (within
    // about a second, also while waiting for an answer) and fails with "request stopped".
    std::shared_ptr<std::atomic<bool> const> stop;

    static Request get(std::string url) { return { Method::Get, std::move(url) }; }
    static Request post(std::string url) { return { Method::Post, std::move(url) }; }
    static Request put(std::string url) { return { Method::Put, std::move(url) }; }
    static Request patch(std::string url) { return { Method::Patch, std::move(url) }; }
    static Request del(std::string url) { return { Method::Delete, std::move(url) }; }
    static Request head(std::string url) { return { Method::Head, std::move(url) }; }

    Request& header(std::string name, std::string value);
    // The JSON text as body, with "Content-Type: application/json".
    Request& json(Json const& value);
    Request& bearer_auth(std::string_view token);
    Request& basic_auth(std::string user, std::string password);
};

struct Response {
    long status = 0;
    std::vector<Header> headers; // as received, in order
    std::string body;

    bool is_success() const { return status >= 200 && status <= 299; }
    // First header of that name, compared without letter case.
    std::optional<std::string> header(std::string_view name) const;
    // The status number with its standard reason phrase: "404 Not Found".
    std::string status_text() const;
};

// The standard reason phrase, or empty for a status that has none.
std::string_view reason_phrase(long status);

struct ClientOptions {
    std::optional<std::chrono::milliseconds> connect_timeout;
    // Total time of one request, from connecting until the body has been read.
    std::optional<std::chrono::milliseconds> timeout;
    // Extra trust anchors (a self-signed peer); verification itself is always on.
    std::optional<std::string> ca_file;
};

// libcurl's process-wide set-up. Runs once; the kiosk calls it before starting threads, and
// every client calls it too so a test needs no preparation.
void global_init();

// Copies share nothing; share one client through a shared_ptr. Safe to use from several
// threads at once: each send takes an idle handle (keeping its open connections) or makes one.
class HttpClient {
public:
    explicit HttpClient(ClientOptions options = {});
    ~HttpClient();
    HttpClient(HttpClient const&) = delete;
    HttpClient& operator=(HttpClient const&) = delete;

    // Answers any status; fails only when no answer arrived (refused, name lookup, TLS,
    // time-out, a malformed URL or header), with libcurl's text.
    Result<Response> send(Request const& request) const;

    ClientOptions const& options() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace tarvo::http
