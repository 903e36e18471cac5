/*
 * Talks to CouchDB over HTTP and converts between its JSON documents and the User record. Reads go
 * through ReadClient, which first opens the database, creating it if needed, and then sends the
 * actual request; writes go straight to the document's address through one shared client. A
 * separate connection test probes the server and then the credentials, and sorts failures into
 * error records that become a status for the caller. Addresses and credentials are built from the
 * manager's own configuration, and the host is checked before a request is sent.
 */
#include "directory/couchdb.hpp"

#include <array>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fmt/format.h>

#include "core/utf8.hpp"
#include "http/http_client.hpp"
#include "http/url.hpp"
#include "logging/log.hpp"

namespace tarvo::directory {
namespace {

constexpr auto COUCHDB_TARGET = COUCHDB_INDEX_LOG_TARGET;

using json_read::Fields;
using logging::Level;

// ---- User ----------------------------------------------------------------------------

using Member = Result<void> (*)(User&, Json const&);

// The field is a template argument, so each instantiation is an ordinary function that fits the
// `Member` pointer and can sit in a constexpr table. If the value cannot be converted, TRY returns
// before the assignment and the field keeps what it had.
template <auto Field> Result<void> read_text(User& user, Json const& value)
{
    user.*Field = TRY(json_read::text(value));
    return {};
}

template <auto Field> Result<void> read_flag(User& user, Json const& value)
{
    user.*Field = TRY(json_read::boolean(value));
    return {};
}

Result<void> read_containers(User& user, Json const& value)
{
    user.containers = TRY(json_read::text_list(value));
    return {};
}

Result<void> read_max_assets(User& user, Json const& value)
{
    user.max_assets = TRY(json_read::int32(value));
    return {};
}

// Ties a JSON member name to the function that stores its value. read_user uses the name for
// objects and only the position in the table for arrays.
struct MemberRule {
    char const* name;
    Member read;
};

// Declaration order: the order of the JSON written and of an array read by position.
constexpr std::array<MemberRule, 18> USER_MEMBERS { {
    { "_id", read_text<&User::id> },
    { "_rev", read_text<&User::rev> },
    { "rut", read_text<&User::rut> },
    { "name", read_text<&User::name> },
    { "second_name", read_text<&User::second_name> },
    { "last_name", read_text<&User::last_name> },
    { "supervisor", read_flag<&User::supervisor> },
    { "profile", read_text<&User::profile> },
    { "position", read_text<&User::position> },
    { "description", read_text<&User::description> },
    { "email", read_text<&User::email> },
    { "phone", read_text<&User::phone> },
    { "created_at", read_text<&User::created_at> },
    { "updated_at", read_text<&User::updated_at> },
    { "containers", read_containers },
    { "allow_all", read_flag<&User::allow_all> },
    { "max_assets", read_max_assets },
    { "has_restricted_medication_access", read_flag<&User::has_restricted_medication_access> },
} };

using logging::debug_quoted;

// ---- requests ------------------------------------------------------------------------

std::string base64(std::string_view bytes)
{
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Every started group of three bytes gives four characters, padding included: 4 bytes need (4
    // + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // Three bytes form one 24-bit number that is cut into four 6-bit indexes. "Man" is
        // 0x4D616E, which splits into 19, 22, 5 and 46 and gives "TWFu". The casts to unsigned
        // char keep bytes from 0x80 up from being sign-extended into the neighbouring bits.
        auto n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8)
            | static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(ALPHABET[(n >> 18) & 63]);
        out.push_back(ALPHABET[(n >> 12) & 63]);
        out.push_back(ALPHABET[(n >> 6) & 63]);
        out.push_back(ALPHABET[n & 63]);
    }
    // One byte is left over: its 8 bits fill two characters, the second padded with zero bits, and
    // "==" completes the group. "M" becomes "TQ==".
    if (i + 1 == bytes.size()) {
        auto n = static_cast<unsigned char>(bytes[i]) << 16;
        out.push_back(ALPHABET[(n >> 18) & 63]);
        out.push_back(ALPHABET[(n >> 12) & 63]);
        out.append("==");
    } else if (i + 2 == bytes.size()) {
        // Two bytes are left over: their 16 bits need three characters and one "=". "Ma" becomes
        // "TWE=".
        auto n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out.push_back(ALPHABET[(n >> 18) & 63]);
        out.push_back(ALPHABET[(n >> 12) & 63]);
        out.push_back(ALPHABET[(n >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

// The host goes into the address as it stands, so a character that would end or redirect the
// authority part is refused instead.
Result<void> check_host(std::string const& host)
{
    if (host.empty())
        return fail_text("empty host");
    for (unsigned char c : host) {
        // Refuses control characters, space, DEL and the address delimiters. `c` is unsigned, so
        // bytes from 0x80 up are not taken for negative values below 0x20 and pass. The host is
        // quoted in the error, which keeps an unprintable character from reaching the message raw.
        if (c <= 0x20 || c == 0x7F || std::string_view("/?#@\\").find(static_cast<char>(c)) != std::string_view::npos)
            return fail("invalid host {}", debug_quoted(host));
    }
    return {};
}

http::HttpClient make_client(std::chrono::milliseconds timeout)
{
    http::ClientOptions options;
    options.timeout = timeout;
    return http::HttpClient(options);
}

// CouchDB explains a refusal in "error" and "reason": "not_found (missing)".
std::optional<std::string> server_explanation(Json const* body)
{
    if (!body)
        return std::nullopt;
    auto error = text_member(*body, "error");
    auto reason = text_member(*body, "reason");
    if (error && reason)
        return fmt::format("{} ({})", *error, *reason);
    // Without an "error" member there is no explanation, even if "reason" is present; with "error"
    // alone, that text stands by itself.
    return error;
}

// The answer's status with the server's explanation: "404 Not Found: not_found (missing)".
std::string status_error_text(http::Response const& response, Json const* body)
{
    auto explanation = server_explanation(body);
    if (explanation)
        return fmt::format("{}: {}", response.status_text(), *explanation);
    return fmt::format("the server answered {}", response.status_text());
}

// Drops the parser's message, since most callers only need to know whether there is JSON to look
// at. get_document_raw parses the text a second time when it wants that message.
std::optional<Json> parse_body(std::string const& body)
{
    auto parsed = parse_json_text(body);
    if (!parsed)
        return std::nullopt;
    return std::move(*parsed);
}

bool is_connection_failure(std::string_view error)
{
    // libcurl's own summaries of a refused or unreachable peer and of a time-out; the HTTP
    // client's error text starts with them.
    for (std::string_view prefix :
        { "Couldn't connect to server", "Timeout was reached", "Couldn't resolve host name", "Failed to connect" }) {
        // Only the start of the text is compared, so details that follow the summary do not
        // matter. A text that matches none of the prefixes makes test_connection report an unknown
        // error instead of an unreachable server.
        if (error.starts_with(prefix))
            return true;
    }
    return false;
}

// The body as text in the character set that Content-Type names (UTF-8 when none), with
// malformed sequences replaced.
std::string body_text(http::Response const& response)
{
    auto type = ascii_lowercase(response.header("Content-Type").value_or(""));
    auto at = type.find("charset=");
    std::string charset;
    if (at != std::string::npos) {
        // Skips the 8 characters of "charset=", cuts at the next parameter and strips spaces and
        // quotes from both ends. The header was lowercased first, so `Charset="ISO-8859-1"; x=y`
        // yields iso-8859-1.
        charset = type.substr(at + 8);
        auto end = charset.find(';');
        if (end != std::string::npos)
            charset.resize(end);
        while (!charset.empty() && (charset.back() == ' ' || charset.back() == '"'))
            charset.pop_back();
        while (!charset.empty() && (charset.front() == ' ' || charset.front() == '"'))
            charset.erase(charset.begin());
    }
    if (charset == "iso-8859-1" || charset == "latin1" || charset == "latin-1") {
        std::string out;
        for (unsigned char c : response.body) {
            // Latin-1 byte values equal their Unicode code points, so each byte from 0x80 up
            // becomes exactly two UTF-8 bytes. 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
            if (c < 0x80) {
                out.push_back(static_cast<char>(c));
            } else {
                out.push_back(static_cast<char>(0xC0 | (c >> 6)));
                out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            }
        }
        return out;
    }
    // Any other character set named in the header is also read as UTF-8, so its bytes that do not
    // form valid sequences are replaced.
    return utf8_lossy(response.body);
}

} // namespace

// ---- User ----------------------------------------------------------------------------

std::string User::get_effective_profile() const
{
    // A stored profile wins over the supervisor flag; the flag decides only when the profile is
    // empty.
    if (!profile.empty())
        return profile;
    return supervisor ? "operador" : "tecnico";
}

// Accepts a user as an object, matched by member name, or as an array, matched by position in
// USER_MEMBERS. The first member that cannot be converted ends the read with its error. Unknown
// object members are ignored, and members that are absent keep the defaults of User.
Result<User> read_user(Json const& json)
{
    User user;
    if (json.is_array()) {
        // Two elements are the least because `_id` and `_rev` come first and are required; the
        // trailing ones may be left off. The 18 in the message is written out by hand and has to
        // change along with the table.
        if (json.size() < 2 || json.size() > USER_MEMBERS.size())
            return fail("invalid length {}, expected struct User with 18 elements", json.size());
        for (std::size_t i = 0; i < json.size(); ++i)
            TRY_VOID(USER_MEMBERS[i].read(user, json[i]));
        return user;
    }
    TRY_VOID(Fields(json).check_object("User"));
    // Marks the table entries that were found, by index. Only the first two are checked after the
    // loop, so `_id` and `_rev` must stay at positions 0 and 1 of USER_MEMBERS.
    std::array<bool, USER_MEMBERS.size()> seen {};
    for (auto const& [key, value] : json.items()) {
        for (std::size_t i = 0; i < USER_MEMBERS.size(); ++i) {
            if (key == USER_MEMBERS[i].name) {
                TRY_VOID(USER_MEMBERS[i].read(user, value));
                seen[i] = true;
                break;
            }
        }
    }
    if (!seen[0])
        return fail_text("missing field `_id`");
    if (!seen[1])
        return fail_text("missing field `_rev`");
    return user;
}

// Writes every member, empty ones included. The list is kept by hand in the order of USER_MEMBERS,
// so a field added to the table needs a line here too, or it is read but never written back.
void to_json(Json& json, User const& user)
{
    json = Json::object();
    json["_id"] = user.id;
    json["_rev"] = user.rev;
    json["rut"] = user.rut;
    json["name"] = user.name;
    json["second_name"] = user.second_name;
    json["last_name"] = user.last_name;
    json["supervisor"] = user.supervisor;
    json["profile"] = user.profile;
    json["position"] = user.position;
    json["description"] = user.description;
    json["email"] = user.email;
    json["phone"] = user.phone;
    json["created_at"] = user.created_at;
    json["updated_at"] = user.updated_at;
    json["containers"] = user.containers;
    json["allow_all"] = user.allow_all;
    json["max_assets"] = user.max_assets;
    json["has_restricted_medication_access"] = user.has_restricted_medication_access;
}

// Renders the user on one line for logs, with text members quoted so that empty values and odd
// characters stay visible. The doubled braces in the format string come out as single ones.
std::string debug_text(User const& user)
{
    std::string containers;
    for (auto const& one : user.containers) {
        if (!containers.empty())
            containers += ", ";
        containers += debug_quoted(one);
    }
    auto flag = [](bool value) { return value ? "true" : "false"; };
    return fmt::format("User {{ _id: {}, _rev: {}, rut: {}, name: {}, second_name: {}, last_name: {}, supervisor: {}, "
                       "profile: {}, position: {}, description: {}, email: {}, phone: {}, created_at: {}, "
                       "updated_at: {}, containers: [{}], allow_all: {}, max_assets: {}, "
                       "has_restricted_medication_access: {} }}",
        debug_quoted(user.id), debug_quoted(user.rev), debug_quoted(user.rut), debug_quoted(user.name),
        debug_quoted(user.second_name), debug_quoted(user.last_name), flag(user.supervisor), debug_quoted(user.profile),
        debug_quoted(user.position), debug_quoted(user.description), debug_quoted(user.email), debug_quoted(user.phone),
        debug_quoted(user.created_at), debug_quoted(user.updated_at), containers, flag(user.allow_all), user.max_assets,
        flag(user.has_restricted_medication_access));
}

// ---- connection test records ---------------------------------------------------------

std::string_view json_text(CouchDbErrorType type)
{
    switch (type) {
    case CouchDbErrorType::ConnectionFailed:
        return "connection_failed";
    case CouchDbErrorType::AuthenticationFailed:
        return "authentication_failed";
    case CouchDbErrorType::DatabaseNotFound:
        return "database_not_found";
    case CouchDbErrorType::Unknown:
        break;
    }
    // Stands after the switch so that a value outside the enumerators also gets a text. With no
    // default case, a compiler can warn when a new enumerator is not handled. debug_name follows
    // the same pattern.
    return "unknown";
}

std::string_view debug_name(CouchDbErrorType type)
{
    switch (type) {
    case CouchDbErrorType::ConnectionFailed:
        return "ConnectionFailed";
    case CouchDbErrorType::AuthenticationFailed:
        return "AuthenticationFailed";
    case CouchDbErrorType::DatabaseNotFound:
        return "DatabaseNotFound";
    case CouchDbErrorType::Unknown:
        break;
    }
    return "Unknown";
}

CouchDbConnectionError CouchDbConnectionError::connection_failed(
    std::string const& host, std::uint16_t port, std::optional<std::string> config_path)
{
    return { CouchDbErrorType::ConnectionFailed, fmt::format("Could not connect to CouchDB at {}:{}", host, port),
        "The CouchDB server is not reachable. This could mean the server is not running or there's a network issue.",
        std::move(config_path),
        {
            "Check if CouchDB is running (systemctl status couchdb)",
            "Verify the host and port in your configuration file",
            "Check if a firewall is blocking the connection",
        } };
}

CouchDbConnectionError CouchDbConnectionError::authentication_failed(
    std::string const& host, std::uint16_t port, std::optional<std::string> config_path)
{
    return { CouchDbErrorType::AuthenticationFailed, "CouchDB authentication failed",
        "The username or password in your configuration is invalid. If you're using placeholder values, please "
        "update them with your actual CouchDB credentials.",
        std::move(config_path),
        {
            "Update the 'username' and 'password' fields in your config file",
            fmt::format("Access CouchDB Fauxton at http://{}:{}/_utils to verify credentials", host, port),
            "If you haven't set up CouchDB users, create an admin user first",
        } };
}

// Takes the message and details from the caller, since the cause is not one of the known ones, and
// offers no suggestions.
CouchDbConnectionError CouchDbConnectionError::unknown(
    std::string message, std::optional<std::string> details, std::optional<std::string> config_path)
{
    return { CouchDbErrorType::Unknown, std::move(message), std::move(details), std::move(config_path), {} };
}

std::string debug_text(CouchDbConnectionError const& error)
{
    std::string suggestions;
    for (auto const& one : error.suggestions) {
        if (!suggestions.empty())
            suggestions += ", ";
        suggestions += debug_quoted(one);
    }
    return fmt::format("CouchDbConnectionError {{ error_type: {}, message: {}, details: {}, config_path: {}, "
                       "suggestions: [{}] }}",
        debug_name(error.error_type), debug_quoted(error.message), logging::debug_optional(error.details),
        logging::debug_optional(error.config_path), suggestions);
}

CouchDbConnectionStatus CouchDbConnectionStatus::success()
{
    CouchDbConnectionStatus status;
    status.connected = true;
    return status;
}

// Flattens the typed error into the reply's members, with the type as its JSON text. Suggestions
// are assigned even when the list is empty, so an unknown error is written with [] for them and
// not with null.
CouchDbConnectionStatus CouchDbConnectionStatus::from_error(CouchDbConnectionError const& error)
{
    CouchDbConnectionStatus status;
    status.error_type = std::string(json_text(error.error_type));
    status.message = error.message;
    status.details = error.details;
    status.config_path = error.config_path;
    status.suggestions = error.suggestions;
    return status;
}

void to_json(Json& json, CouchDbConnectionStatus const& status)
{
    // An unset member is written as null instead of being left out, so the reply has the same six
    // keys on success and on failure.
    auto or_null = [](auto const& value) { return value ? Json(*value) : Json(nullptr); };
    json = Json::object();
    json["connected"] = status.connected;
    json["error_type"] = or_null(status.error_type);
    json["message"] = or_null(status.message);
    json["details"] = or_null(status.details);
    json["config_path"] = or_null(status.config_path);
    json["suggestions"] = or_null(status.suggestions);
}

// ---- helpers -------------------------------------------------------------------------

std::string rfc3339_utc(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    // Counted in 64-bit nanoseconds, which reaches about 292 years either side of 1970.
    auto since = duration_cast<nanoseconds>(time.time_since_epoch()).count();
    auto seconds = since / 1'000'000'000;
    auto fraction = since % 1'000'000'000;
    // Division truncates toward zero, so a time before 1970 can leave a negative fraction. One
    // nanosecond before the epoch gives 0 seconds and -1, which becomes 999999999 and second -1:
    // 1969-12-31T23:59:59.999999999+00:00.
    if (fraction < 0) {
        fraction += 1'000'000'000;
        seconds -= 1;
    }
    std::time_t whole = static_cast<std::time_t>(seconds);
    std::tm parts {};
    // gmtime_r fills the caller's own struct, whereas gmtime shares one buffer between threads,
    // and the commands run on a pool. In the result, tm_year counts from 1900 and tm_mon from 0,
    // hence the additions below.
    gmtime_r(&whole, &parts);
    auto text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", parts.tm_year + 1900, parts.tm_mon + 1,
        parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    // Uses the shortest of 3, 6 or 9 digits that loses nothing, and no fraction at all for a whole
    // second. 500000000 ns is written as .500, and 1500 ns as .000001500 would be shortened only
    // if it were a whole number of microseconds.
    if (fraction != 0) {
        if (fraction % 1'000'000 == 0)
            text += fmt::format(".{:03}", fraction / 1'000'000);
        else if (fraction % 1'000 == 0)
            text += fmt::format(".{:06}", fraction / 1'000);
        else
            text += fmt::format(".{:09}", fraction);
    }
    return text + "+00:00";
}

// ---- CouchDbManager ------------------------------------------------------------------

CouchDbManager::CouchDbManager(config::AppConfig config)
    : m_config(std::move(config))
{
}

// Builds the path from the environment alone and does not check that the file exists. The result
// is informational: test_connection attaches it to its errors to show which file to edit.
std::optional<std::string> CouchDbManager::get_config_path()
{
    std::filesystem::path base;
    // An unset, empty or relative XDG_CONFIG_HOME is passed over in favour of `.config` under
    // HOME. If HOME is unset or empty too, there is no path to report.
    if (auto const* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && std::filesystem::path(xdg).is_absolute())
        base = xdg;
    else if (auto const* home = std::getenv("HOME"); home && *home)
        base = std::filesystem::path(home) / ".config";
    else
        return std::nullopt;
    return utf8_lossy((base / "io.tarvo.ui" / "config" / "default.yaml").string());
}

std::vector<std::string> CouchDbManager::get_database_names() const
{
    auto const& names = m_config.couchdb.databases;
    return { names.containers, names.items, names.users };
}

std::string CouchDbManager::base_url() const
{
    return fmt::format("http://{}:{}", m_config.couchdb.host, m_config.couchdb.port);
}

// Basic authentication joins the name and password with a colon and encodes the pair as base64.
// The receiver splits at the first colon, so a user name cannot contain one.
std::string CouchDbManager::authorization() const
{
    return "Basic " + base64(m_config.couchdb.username + ":" + m_config.couchdb.password);
}

namespace {

// The read requests: credentials and the JSON content type on each.
struct ReadClient {
    http::HttpClient client;
    std::string base;
    std::string authorization;

    http::Request request(http::Method method, std::string const& path) const
    {
        http::Request request { method, base + path };
        request.header("Authorization", authorization);
        // POST and PUT return without a content type because their callers supply it along with
        // the body: open_database sets the header itself, and get_all_documents attaches its body
        // through json().
        if (method == http::Method::Post || method == http::Method::Put)
            return request;
        request.header("Content-Type", "application/json");
        return request;
    }

    // HEAD, then PUT to create the database when HEAD did not answer 200.
    Result<void> open_database(std::string const& database) const
    {
        auto path = "/" + http::encode_path_segment(database);
        auto head = TRY(client.send(request(http::Method::Head, path)));
        // Any status but 200 leads to the PUT, not just 404. A refused login therefore shows up in
        // the PUT's answer, whose JSON body can explain it, while a HEAD answer has no body.
        if (head.status == 200)
            return {};
        auto create = request(http::Method::Put, path);
        create.header("Content-Type", "application/json");
        create.body = std::string();
        auto created = TRY(client.send(create));
        auto body = parse_body(created.body);
        // Success is judged by "ok": true in the body and not by the status. Anything else falls
        // through to the server's explanation, or to the bare status when the body has none.
        if (body && body->is_object()) {
            auto ok = body->find("ok");
            if (ok != body->end() && ok->is_boolean() && ok->get<bool>())
                return {};
        }
        // The server's own "error" says why (unauthorized, forbidden ...).
        if (auto explanation = server_explanation(body ? &*body : nullptr))
            return fail_text(*explanation);
        return fail("the server answered {}", created.status_text());
    }
};

} // namespace

// Opening the database comes first, so reading from one that does not exist creates it, and the
// document is then reported as not found. Each stage puts its own prefix on the error, which tells
// a bad host, a closed database and a missing document apart.
Result<Json> CouchDbManager::get_document_raw(std::string const& database, std::string const& id) const
{
    logging::debug(COUCHDB_TARGET, "Getting document {} from database: {}", id, database);
    if (auto host = check_host(m_config.couchdb.host); !host)
        return fail("Failed to create CouchDB client: {}", host.error());
    ReadClient reader { make_client(READ_TIMEOUT), base_url(), authorization() };
    if (auto opened = reader.open_database(database); !opened)
        return fail("Failed to access database {}: {}", database, opened.error());

    auto fetch = [&]() -> Result<Json> {
        auto path = "/" + http::encode_path_segment(database) + "/" + http::encode_path_segment(id);
        auto response = TRY(reader.client.send(reader.request(http::Method::Get, path)));
        // Parsed before the status is looked at, because a refusal also carries JSON that says
        // why. A refusal without JSON still gets an error text made from its status.
        auto body = parse_body(response.body);
        if (!response.is_success())
            return fail_text(status_error_text(response, body ? &*body : nullptr));
        if (!body)
            return fail("the answer is not JSON: {}", parse_json_text(response.body).error());
        auto has_text = [&](char const* key) {
            auto it = body->find(key);
            return body->is_object() && it != body->end() && it->is_string();
        };
        // Callers rely on both members: update_user needs the revision to write the document back.
        // An answer that is valid JSON but not an object fails this test as well.
        if (!has_text("_id") || !has_text("_rev"))
            return fail_text("the answer is not a document: it lacks a text _id or _rev");
        return std::move(*body);
    };
    auto document = fetch();
    if (!document)
        return fail("Failed to get document {} from {}: {}", id, database, document.error());
    logging::debug(COUCHDB_TARGET, "Retrieved document {} from {}", id, database);
    return document;
}

// Loads all the documents with one request and keeps those that read as users. A failed request or
// a malformed answer fails the call, while a single unreadable document is only logged and left
// out.
Result<std::vector<User>> CouchDbManager::get_all_documents(std::string const& database) const
{
    logging::debug(COUCHDB_TARGET, "Getting all documents from database: {}", database);
    if (auto host = check_host(m_config.couchdb.host); !host)
        return fail("Failed to create CouchDB client: {}", host.error());
    ReadClient reader { make_client(READ_TIMEOUT), base_url(), authorization() };
    if (auto opened = reader.open_database(database); !opened)
        return fail("Failed to access database {}: {}", database, opened.error());

    auto fetch = [&]() -> Result<Json> {
        auto request = reader.request(http::Method::Post, "/" + http::encode_path_segment(database) + "/_all_docs");
        // Without include_docs the rows would hold only ids and revisions, and there would be no
        // `doc` to convert below.
        request.json(Json { { "include_docs", true } });
        auto response = TRY(reader.client.send(request));
        auto body = parse_body(response.body);
        if (!response.is_success())
            return fail_text(status_error_text(response, body ? &*body : nullptr));
        if (!body || !body->is_object() || !body->contains("rows") || !(*body)["rows"].is_array())
            return fail_text("the answer is not an all-documents result");
        return std::move((*body)["rows"]);
    };
    auto rows = fetch();
    if (!rows)
        return fail("Failed to get all documents from {}: {}", database, rows.error());

    std::vector<User> users;
    for (auto const& row : *rows) {
        if (!row.is_object() || row.contains("error"))
            continue;
        auto doc = row.find("doc");
        if (doc == row.end() || doc->is_null())
            continue;
        if (doc->is_object()) {
            auto id = doc->find("_id");
            // Ids that begin with an underscore are reserved by CouchDB, as in "_design/views";
            // such documents are not users and are skipped without a warning.
            if (id != doc->end() && id->is_string() && id->get<std::string>().starts_with("_"))
                continue;
        }
        auto user = read_user(*doc);
        if (!user) {
            logging::warn(COUCHDB_TARGET, "Failed to deserialize document: {}", user.error());
            continue;
        }
        users.push_back(std::move(*user));
    }
    logging::log_fields(Level::Debug, COUCHDB_TARGET, { { "count", static_cast<std::uint64_t>(users.size()) } },
        "Retrieved documents from {}", database);
    return users;
}

// The static is built on the first call, once even if several threads arrive together, and is then
// shared by all managers. It holds nothing but the timeout; address and credentials are set on
// each request.
http::HttpClient const& CouchDbManager::http_client()
{
    static http::HttpClient const client = make_client(WRITE_TIMEOUT);
    return client;
}

// Creating and updating send the same PUT and differ only in log and error texts. What makes it an
// update for CouchDB is the `_rev` inside the document. Unlike the reads, this does not open the
// database first, so a missing one is not created here.
Result<Json> CouchDbManager::write_document(
    WriteKind kind, std::string const& database, std::string const& id, Json const& document) const
{
    bool create = kind == WriteKind::Create;
    if (create)
        logging::debug(COUCHDB_TARGET, "Creating document {} in {}", id, database);
    else
        logging::debug(COUCHDB_TARGET, "Updating document {} in {}", id, database);
    auto send_failure = [&](std::string const& text) {
        return create ? fail("Failed to create document: {}", text) : fail("Failed to update document: {}", text);
    };
    if (auto host = check_host(m_config.couchdb.host); !host)
        return send_failure(host.error());

    http::Request request { http::Method::Put,
        base_url() + "/" + http::encode_path_segment(database) + "/" + http::encode_path_segment(id) };
    request.header("Authorization", authorization());
    request.json(document);
    auto response = http_client().send(request);
    if (!response)
        return send_failure(response.error());

    // Runs before any status check, so an answer that is not JSON is reported as a parse failure
    // whatever its status, 409 included.
    auto body = parse_json_text(response->body);
    if (!body)
        return fail("Failed to parse CouchDB response: {}", body.error());
    // CouchDB answers 409 when the document exists and the revision sent is absent or not the
    // current one. For a create that means the id is taken; for an update it means someone else
    // saved first.
    if (response->status == 409)
        return fail_text(create ? "Ya existe un documento con este ID"
                                : "Conflicto de revision. El documento fue modificado por otro proceso.");
    if (response->is_success()) {
        if (create)
            logging::debug(COUCHDB_TARGET, "Document {} created in {}", id, database);
        else
            logging::debug(COUCHDB_TARGET, "Document {} updated in {}", id, database);
        return std::move(*body);
    }
    // The type is tested before the text is taken, so an answer without a text "reason" gives
    // "Unknown error" instead of a conversion failure.
    auto reason = body->is_object() && body->contains("reason") && (*body)["reason"].is_string()
        ? (*body)["reason"].get<std::string>()
        : std::string("Unknown error");
    return fail("CouchDB error: {}", reason);
}

Result<Json> CouchDbManager::create_document(
    std::string const& database, std::string const& id, Json const& document) const
{
    return write_document(WriteKind::Create, database, id, document);
}

Result<Json> CouchDbManager::update_document(
    std::string const& database, std::string const& id, Json const& document) const
{
    return write_document(WriteKind::Update, database, id, document);
}

// Works in two steps so that an unreachable server and a wrong password get different advice:
// first the root address without credentials, then the session address with them. It stops at the
// first failure.
tl::expected<void, CouchDbConnectionError> CouchDbManager::test_connection() const
{
    auto config_path = get_config_path();
    auto const& host = m_config.couchdb.host;
    auto port = m_config.couchdb.port;
    logging::debug(COUCHDB_TARGET, "Testing CouchDB connection to {}:{}", host, port);

    if (auto checked = check_host(host); !checked)
        return tl::unexpected(CouchDbConnectionError::unknown("Failed to create HTTP client",
            fmt::format("Internal error creating HTTP client: {}", checked.error()), config_path));
    auto client = make_client(TEST_TIMEOUT);

    // Only a failed send counts here. Any HTTP status from the root shows that a server is
    // listening, so the status is not examined.
    auto root = client.send(http::Request::get(base_url()));
    if (!root) {
        logging::error(COUCHDB_TARGET, "CouchDB connection failed: {}", root.error());
        if (is_connection_failure(root.error()))
            return tl::unexpected(CouchDbConnectionError::connection_failed(host, port, config_path));
        return tl::unexpected(CouchDbConnectionError::unknown(fmt::format("CouchDB connection error: {}", root.error()),
            "An unexpected error occurred while connecting to CouchDB.", config_path));
    }
    logging::debug(COUCHDB_TARGET, "CouchDB server is reachable at {}:{}", host, port);

    auto session_request = http::Request::get(base_url() + "/_session");
    session_request.header("Authorization", authorization());
    auto session = client.send(session_request);
    if (!session) {
        logging::error(COUCHDB_TARGET, "Authentication check failed: {}", session.error());
        return tl::unexpected(
            CouchDbConnectionError::unknown(fmt::format("Authentication check failed: {}", session.error()),
                "Failed to verify credentials with CouchDB server.", config_path));
    }
    auto status = session->status_text();
    logging::debug(COUCHDB_TARGET, "Auth response status: {}", status);
    // Both statuses are taken as a credentials problem and checked ahead of the general case, so
    // the user gets the advice about name and password instead of an unknown error.
    if (session->status == 401 || session->status == 403) {
        logging::error(COUCHDB_TARGET, "CouchDB authentication failed: {}", status);
        return tl::unexpected(CouchDbConnectionError::authentication_failed(host, port, config_path));
    }
    if (session->is_success()) {
        logging::info(COUCHDB_TARGET, "CouchDB connection and authentication successful");
        return {};
    }
    // What remains is an answer that is neither success nor a refusal, such as a 500. Its body
    // goes into the log and the error details, converted to UTF-8 first because the server may use
    // another character set.
    auto text = body_text(*session);
    logging::warn(COUCHDB_TARGET, "Unexpected CouchDB response: {} - {}", status, text);
    return tl::unexpected(CouchDbConnectionError::unknown(
        fmt::format("Unexpected response from CouchDB: {}", status), text, config_path));
}

} // namespace tarvo::directory
