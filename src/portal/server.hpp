#pragma once

// The local read-only HTTP portal. Asio and Beast stay inside server.cpp.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "db/database.hpp"

namespace tarvo::portal {

struct ServerOptions {
    std::shared_ptr<db::Database> database;
    std::optional<std::filesystem::path> portal_dir;
    std::optional<std::string> api_key;
    std::uint16_t port = 8080; // 0 binds a free port
    std::string bind_address = "0.0.0.0";
    // Whether a peer address counts as this machine; without a key only such
    // peers reach the API.
    std::function<bool(std::string const&)> is_local_peer;
    // A connection that sends nothing (or too slowly) for this long is closed.
    std::chrono::milliseconds idle_timeout { 30'000 };
    // Further connections are closed at once; the portal shares the kiosk's
    // descriptors.
    std::size_t max_connections = 256;
    std::size_t readers = 2;
    // One query running longer is stopped and answered 503.
    std::chrono::milliseconds query_time_limit { 5'000 };
};

// The portal on an io_context and two threads of its own, so a flood of
// requests never queues in front of the kiosk's command tasks; queries go to
// the runtime's blocking pool.
class HttpServer {
public:
    // Binds and serves. Logs its start (or its bind failure) as the kiosk's
    // portal does.
    static Result<std::unique_ptr<HttpServer>> start(ServerOptions options);

    ~HttpServer();
    HttpServer(HttpServer const&) = delete;
    HttpServer& operator=(HttpServer const&) = delete;

    std::uint16_t port() const;

    // The API queries running or waiting for a reader.
    std::size_t queries_in_flight() const;

    struct Impl;

private:
    explicit HttpServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// The set-up's portal task: binds 0.0.0.0 at the port and serves until the
// process ends. A failure to bind is logged and ends it; nothing comes back to
// the caller.
void start_http_server(std::shared_ptr<db::Database> database, std::uint16_t port, std::optional<std::string> api_key,
    std::optional<std::filesystem::path> portal_dir);

} // namespace tarvo::portal
