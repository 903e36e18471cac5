#pragma once

// The user directory: a CouchDB server with one JSON document per staff member. The client
// keeps nothing between operations but its copy of the configuration; every request carries
// Basic authentication and a time limit, and every document id is percent-encoded as one path
// segment, so an id with a blank, a slash or a non-ASCII letter reads back what was written.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "config/app_config.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tarvo::http {
class HttpClient;
}

namespace tarvo::directory {

inline constexpr std::string_view COUCHDB_INDEX_LOG_TARGET = "tarvo_tracking_lib::couchdb::index";

// One user document; `_id` is also the user's login ID.
struct User {
    std::string id; // _id
    std::string rev; // _rev
    std::string rut;
    std::string name;
    std::string second_name;
    std::string last_name;
    bool supervisor = false;
    std::string profile;
    std::string position;
    std::string description;
    std::string email;
    std::string phone;
    std::string created_at;
    std::string updated_at;
    std::vector<std::string> containers;
    bool allow_all = false;
    std::int32_t max_assets = 0;
    bool has_restricted_medication_access = false;

    // The stored profile, else "operador" for a supervisor and "tecnico" for anyone else.
    std::string get_effective_profile() const;
};

// Strict: `_id` and `_rev` required, every present member of its own JSON type (null never),
// unknown members ignored. An array is read by position.
Result<User> read_user(Json const& json);
// All 18 members, in declaration order.
void to_json(Json& json, User const& user);
// User { _id: "...", ... } with every field, for log lines.
std::string debug_text(User const& user);

// The reply of the user-directory commands.
template <typename T> struct CouchDbResponse {
    bool success = false;
    std::optional<T> data;
    std::optional<std::string> error;

    static CouchDbResponse ok(T value) { return { true, std::move(value), std::nullopt }; }
    static CouchDbResponse failed(std::string text) { return { false, std::nullopt, std::move(text) }; }
};

template <typename T> void to_json(Json& json, CouchDbResponse<T> const& response)
{
    json = Json::object();
    json["success"] = response.success;
    if (response.data)
        json["data"] = Json(*response.data);
    else
        json["data"] = nullptr;
    if (response.error)
        json["error"] = *response.error;
    else
        json["error"] = nullptr;
}

enum class CouchDbErrorType { ConnectionFailed, AuthenticationFailed, DatabaseNotFound, Unknown };

std::string_view json_text(CouchDbErrorType type); // "connection_failed" ...
std::string_view debug_name(CouchDbErrorType type); // "ConnectionFailed" ...

struct CouchDbConnectionError {
    CouchDbErrorType error_type = CouchDbErrorType::Unknown;
    std::string message;
    std::optional<std::string> details;
    std::optional<std::string> config_path;
    std::vector<std::string> suggestions;

    static CouchDbConnectionError connection_failed(
        std::string const& host, std::uint16_t port, std::optional<std::string> config_path);
    static CouchDbConnectionError authentication_failed(
        std::string const& host, std::uint16_t port, std::optional<std::string> config_path);
    static CouchDbConnectionError unknown(
        std::string message, std::optional<std::string> details, std::optional<std::string> config_path);
};

std::string debug_text(CouchDbConnectionError const& error);

// The answer of the connection test: one flat object, empty members as null.
struct CouchDbConnectionStatus {
    bool connected = false;
    std::optional<std::string> error_type;
    std::optional<std::string> message;
    std::optional<std::string> details;
    std::optional<std::string> config_path;
    std::optional<std::vector<std::string>> suggestions;

    static CouchDbConnectionStatus success();
    static CouchDbConnectionStatus from_error(CouchDbConnectionError const& error);
};

void to_json(Json& json, CouchDbConnectionStatus const& status);

// UTC in RFC 3339 with "+00:00"; a fraction of 3, 6 or 9 digits only when it is not zero.
std::string rfc3339_utc(std::chrono::system_clock::time_point time);

class CouchDbManager {
public:
    static constexpr auto READ_TIMEOUT = std::chrono::seconds(10);
    static constexpr auto WRITE_TIMEOUT = std::chrono::seconds(10);
    static constexpr auto TEST_TIMEOUT = std::chrono::seconds(5);

    explicit CouchDbManager(config::AppConfig config);

    config::AppConfig const& config() const { return m_config; }

    // The user configuration directory joined with "io.tarvo.ui/config/default.yaml"; absent
    // when that directory cannot be determined.
    static std::optional<std::string> get_config_path();

    // containers, items, users: the configured names, in that order.
    std::vector<std::string> get_database_names() const;

    // Reads check the database first (HEAD, then PUT to create it when missing).
    Result<Json> get_document_raw(std::string const& database, std::string const& id) const;
    // Every user document of the database; design documents and unreadable ones are left out.
    Result<std::vector<User>> get_all_documents(std::string const& database) const;

    // The server's answer, or the failure text; 409 has its own text for each.
    Result<Json> create_document(std::string const& database, std::string const& id, Json const& document) const;
    Result<Json> update_document(std::string const& database, std::string const& id, Json const& document) const;

    // The server's root without credentials, then "/_session" with them.
    tl::expected<void, CouchDbConnectionError> test_connection() const;

    // The client shared by every write, made on first use.
    static http::HttpClient const& http_client();

private:
    enum class WriteKind { Create, Update };
    Result<Json> write_document(
        WriteKind kind, std::string const& database, std::string const& id, Json const& document) const;

    std::string base_url() const;
    std::string authorization() const;

    config::AppConfig m_config;
};

} // namespace tarvo::directory
