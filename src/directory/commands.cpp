/*
 * Runs the user-directory commands against CouchDB and lists them in a table for the command
 * layer. A command that needs the server builds its own CouchDbManager from the configuration
 * pointer and calls it. A rejected Result means that the command could not start, or for an update
 * that the current document could not be read; a failed reply means that CouchDB or the stored
 * data refused the work. The table rows look up the global configuration at call time, and the
 * create and update rows run the operator gate before they touch the database.
 */
#include "directory/commands.hpp"

#include <memory>

#include "config/app_config.hpp"
#include "logging/log.hpp"

namespace tarvo::directory {
namespace {

constexpr auto DIRECTORY_COMMANDS_TARGET = COUCHDB_COMMANDS_LOG_TARGET;
constexpr char const* GLOBAL_CONFIG_UNSET = "Global config not initialized";
constexpr char const* NOT_IMPLEMENTED = "CouchDB operations not yet implemented";

using logging::Level;

// The manager is built from a copy of the configuration, so it does not depend on the pointer once
// this returns. Null becomes a rejection here, which callers hand on through TRY before any
// request is sent.
Result<CouchDbManager> manager_for(config::AppConfig const* config)
{
    if (!config)
        return fail_text(GLOBAL_CONFIG_UNSET);
    return CouchDbManager(*config);
}

// Sets `key` in place when present, else appends it.
void set_member(Json& object, char const* key, Json value) { object[key] = std::move(value); }

config::AppConfig const* global() { return config::AppConfig::global(); }

// The document id of a new user: its RUT, required and not empty.
Result<std::string> new_user_id(Json const& user_data)
{
    // Input that is not an object leaves `rut` null and so gets the same answer as an object
    // without the member. A RUT given as a number, such as 12345678, is refused as well, because
    // the id has to be text.
    auto const* rut = user_data.is_object() ? json_read::Fields(user_data).find("rut") : nullptr;
    if (!rut || !rut->is_string())
        return fail_text("RUT es requerido para crear usuario");
    auto id = rut->get<std::string>();
    if (id.empty())
        return fail_text("RUT no puede estar vacio");
    return id;
}

} // namespace

Result<CouchDbResponse<User>> get_user(std::string const& user_id, config::AppConfig const* config)
{
    logging::debug(DIRECTORY_COMMANDS_TARGET, "Getting user: {}", user_id);
    auto manager = TRY(manager_for(config));
    auto const& database = manager.config().couchdb.databases.users;
    // Gathers the fetch and the conversion into one Result: a TRY inside leaves only the lambda,
    // not the command. Both kinds of failure then meet in the one branch below and become a failed
    // reply instead of a rejection.
    auto read = [&]() -> Result<User> {
        auto document = TRY(manager.get_document_raw(database, user_id));
        auto user = read_user(document);
        if (!user)
            return fail("Failed to deserialize document {}: {}", user_id, user.error());
        return user;
    }();
    if (!read) {
        logging::warn(DIRECTORY_COMMANDS_TARGET, "User not found or error: {}", read.error());
        return CouchDbResponse<User>::failed(fmt::format("User not found: {}", read.error()));
    }
    logging::debug(DIRECTORY_COMMANDS_TARGET, "User found: {}", read->name);
    return CouchDbResponse<User>::ok(std::move(*read));
}

Result<CouchDbResponse<std::vector<User>>> get_all_users(config::AppConfig const* config)
{
    logging::debug(DIRECTORY_COMMANDS_TARGET, "Getting all users from CouchDB");
    auto manager = TRY(manager_for(config));
    // Documents that cannot be read as users are left out by get_all_documents, so the count
    // logged below can be lower than the number stored.
    auto users = manager.get_all_documents(manager.config().couchdb.databases.users);
    if (!users) {
        logging::error(DIRECTORY_COMMANDS_TARGET, "Failed to get users: {}", users.error());
        return CouchDbResponse<std::vector<User>>::failed(users.error());
    }
    logging::log_fields(Level::Info, DIRECTORY_COMMANDS_TARGET,
        { { "count", static_cast<std::uint64_t>(users->size()) } }, "Retrieved users from database");
    return CouchDbResponse<std::vector<User>>::ok(std::move(*users));
}

// The names come from the configuration and no request is sent, so a result here does not show
// that the server is up or that the databases exist.
Result<std::vector<std::string>> get_database_names(config::AppConfig const* config)
{
    logging::debug(DIRECTORY_COMMANDS_TARGET, "Getting database names");
    auto manager = TRY(manager_for(config));
    auto names = manager.get_database_names();
    std::string listed;
    // The separator depends on what is already listed, so the first name gets none: names a and b
    // are logged as ["a", "b"].
    for (auto const& name : names)
        listed += (listed.empty() ? "" : ", ") + logging::debug_quoted(name);
    logging::debug(DIRECTORY_COMMANDS_TARGET, "Database names: [{}]", listed);
    return names;
}

// Answers with a failed reply whatever the ids are, while save_user rejects its call with the same
// text. A caller has to look inside this reply to notice the failure.
CouchDbResponse<std::vector<User>> bulk_get_users(std::vector<std::string> const& user_ids)
{
    logging::debug(DIRECTORY_COMMANDS_TARGET, "Bulk getting {} users (placeholder)", user_ids.size());
    return CouchDbResponse<std::vector<User>>::failed(NOT_IMPLEMENTED);
}

Result<void> save_user(User const& user)
{
    logging::debug(DIRECTORY_COMMANDS_TARGET, "Saving user: {} (placeholder)", user.name);
    return fail_text(NOT_IMPLEMENTED);
}

// Checks the RUT before the configuration, so bad input is reported even when no configuration is
// set. The id is both the document's `_id` and the last part of the address it is written to,
// which keeps the two equal.
Result<CouchDbResponse<Json>> create_user(
    Json const& user_data, config::AppConfig const* config, std::chrono::system_clock::time_point now)
{
    auto id = TRY(new_user_id(user_data));
    auto manager = TRY(manager_for(config));

    Json document = user_data;
    auto time = rfc3339_utc(now);
    // Set after the copy of the caller's data, so an `_id` or a time given by the caller is
    // overwritten. Both times come from one formatted value and are therefore identical on a new
    // document.
    set_member(document, "_id", id);
    set_member(document, "created_at", time);
    set_member(document, "updated_at", time);
    // Only absent members get their default: a member given as null stays null.
    if (!document.contains("supervisor"))
        document["supervisor"] = false;
    if (!document.contains("containers"))
        document["containers"] = Json::array();
    if (!document.contains("allow_all"))
        document["allow_all"] = false;
    if (!document.contains("max_assets"))
        document["max_assets"] = 0;

    // A second user with the same RUT goes to the same address, and CouchDB answers 409 when the
    // document carries no current revision. That comes back as a failed reply, not as a rejection.
    auto created = manager.create_document(manager.config().couchdb.databases.users, id, document);
    if (!created) {
        logging::error(DIRECTORY_COMMANDS_TARGET, "Failed to create user: {}", created.error());
        return CouchDbResponse<Json>::failed(created.error());
    }
    logging::debug(DIRECTORY_COMMANDS_TARGET, "User created with RUT: {}", id);
    return CouchDbResponse<Json>::ok(std::move(*created));
}

// Reads the stored document, merges the given members over it and writes the result under the
// revision just read. Failure to read rejects the call; failure to write gives a failed reply.
Result<CouchDbResponse<Json>> update_user(std::string const& user_id, Json const& user_data,
    config::AppConfig const* config, std::chrono::system_clock::time_point now)
{
    logging::debug(DIRECTORY_COMMANDS_TARGET, "Updating user: {}", user_id);
    auto manager = TRY(manager_for(config));
    auto const& database = manager.config().couchdb.databases.users;
    auto stored = manager.get_document_raw(database, user_id);
    if (!stored)
        return fail("No se pudo obtener el usuario actual: {}", stored.error());
    // get_document_raw already refuses a document without a text `_rev`, so this repeats the check
    // at the point of use. The object test comes first because only an object has members to find.
    auto rev = stored->is_object() ? stored->find("_rev") : stored->end();
    if (rev == stored->end() || !rev->is_string())
        return fail_text("No se encontro _rev en el documento actual");
    auto revision = rev->get<std::string>();

    // A shallow merge: every given member replaces the stored one whole. Without an object
    // to merge the stored document goes back as it is.
    Json document = *stored;
    if (document.is_object() && user_data.is_object()) {
        for (auto const& [key, value] : user_data.items())
            document[key] = value;
        // These two come after the loop so that they win over the caller's members. With a stored
        // `_rev` of "2-a" and given members `_rev` "1-z" and containers ["C"], the document sent
        // has "2-a" and only ["C"], whatever containers were stored.
        document["updated_at"] = rfc3339_utc(now);
        document["_rev"] = revision;
    }

    // If another writer saves the document between the read above and this write, the revision
    // sent is out of date. CouchDB then answers 409 and the other change is not overwritten.
    auto updated = manager.update_document(database, user_id, document);
    if (!updated) {
        logging::error(DIRECTORY_COMMANDS_TARGET, "Failed to update user: {}", updated.error());
        return CouchDbResponse<Json>::failed(updated.error());
    }
    logging::debug(DIRECTORY_COMMANDS_TARGET, "User updated: {}", user_id);
    return CouchDbResponse<Json>::ok(std::move(*updated));
}

Result<CouchDbConnectionStatus> test_couchdb_connection(config::AppConfig const* config)
{
    logging::debug(DIRECTORY_COMMANDS_TARGET, "Testing CouchDB connection...");
    auto manager = TRY(manager_for(config));
    auto tested = manager.test_connection();
    if (!tested) {
        logging::error(DIRECTORY_COMMANDS_TARGET, "CouchDB connection failed: {}", debug_text(tested.error()));
        return CouchDbConnectionStatus::from_error(tested.error());
    }
    logging::info(DIRECTORY_COMMANDS_TARGET, "CouchDB connection successful");
    return CouchDbConnectionStatus::success();
}

// Each handler calls global() when it runs, not when the table is built, so a configuration set
// later is still seen. The gate is a plain function pointer captured by value, so the handlers may
// outlive this call. Argument descriptions follow the order of the lambda's parameters.
std::vector<ipc::CommandEntry> commands(OperatorGate require_operator_session)
{
    using ipc::command;
    using ipc::Runs;
    using ipc::text;
    using Clock = std::chrono::system_clock;

    return {
        command(
            "get_user", Runs::Pool, [](std::string const& user_id) { return get_user(user_id, global()); },
            text("userId")),
        command("get_all_users", Runs::Pool, [] { return get_all_users(global()); }),
        command("get_database_names", Runs::Pool, [] { return get_database_names(global()); }),
        command(
            "bulk_get_users", Runs::Pool,
            [](std::vector<std::string> const& ids) {
                // bulk_get_users returns a bare reply; wrapping it gives this handler a Result
                // like the other rows have.
                return Result<CouchDbResponse<std::vector<User>>>(bulk_get_users(ids));
            },
            ipc::text_list("userIds")),
        command(
            "save_user", Runs::Pool, [](User const& user) { return save_user(user); },
            ipc::record<User>("user", read_user)),
        command(
            "create_user", Runs::Pool,
            [require_operator_session](Json const& user_data) -> Result<CouchDbResponse<Json>> {
                // Run for its error only; the id is dropped and create_user works it out again.
                // Placed before the gate, it reports a missing RUT even when there is no operator
                // session.
                TRY(new_user_id(user_data));
                TRY_VOID(require_operator_session(global()));
                return create_user(user_data, global(), Clock::now());
            },
            ipc::json("userData")),
        command(
            "update_user", Runs::Pool,
            [require_operator_session](
                std::string const& user_id, Json const& user_data) -> Result<CouchDbResponse<Json>> {
                // The gate comes before update_user, so a refused session causes neither the read
                // nor the write of the user document.
                TRY_VOID(require_operator_session(global()));
                return update_user(user_id, user_data, global(), Clock::now());
            },
            text("userId"), ipc::json("userData")),
        command("test_couchdb_connection", Runs::Pool, [] { return test_couchdb_connection(global()); }),
    };
}

} // namespace tarvo::directory
