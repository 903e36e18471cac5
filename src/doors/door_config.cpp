/*
 * Compares the door count and cabinet id of the configuration with the 'singleton' row of
 * cabinet_config and overwrites the row where they differ, so the configuration wins. The sync
 * functions only choose where the count and the id come from, then pass both to reconcile_cabinet,
 * which does the repairs and updates. A rewrite of the door map goes the other way round: the file
 * is saved first and the row's count follows. The remaining functions read either the
 * configuration or the row, and the two can disagree until a sync has run.
 */
#include "doors/door_config.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <yaml-cpp/yaml.h>

#include "config/app_config.hpp"
#include "config/config_file.hpp"
#include "db/database.hpp"
#include "db/odd_values.hpp"
#include "db/sqlite.hpp"
#include "doors/log_targets.hpp"
#include "doors/text.hpp"
#include "ipc/app_handle.hpp"
#include "logging/log.hpp"

namespace tarvo::doors {

namespace {

// Shared by the log lines of this source, so that they appear under the cabinet target.
constexpr std::string_view DOOR_CONFIG_TARGET = CABINET_LOG_TARGET;
constexpr std::string_view NO_ROWS = "Query returned no rows";
// Last resort of sync_cabinet_doors, when neither the file nor a loaded configuration gives a
// count.
constexpr std::int32_t DOOR_COUNT_WITHOUT_CONFIG = 8;

// Answers a statement already standing on its first row, so callers read columns without stepping
// again. An empty result becomes a failure with the NO_ROWS text, and rows after the first are not
// looked at.
Result<db::Statement> single_row(db::Connection& connection, std::string_view sql)
{
    auto statement = TRY(connection.prepare(sql));
    if (!TRY(statement.step()))
        return fail_text(std::string(NO_ROWS));
    return statement;
}

// NULL, which the column allows, reads as no count.
Result<std::optional<std::int32_t>> stored_door_count(db::Connection& connection)
{
    // Three outcomes reach the caller: a failure (no row, or a failed query or read), an empty
    // optional for NULL, and a number.
    auto statement = TRY(single_row(connection, "SELECT num_doors FROM cabinet_config WHERE id = 'singleton'"));
    return statement.column_optional_int32(0);
}

// Keeps NULL apart from a real 0 in the log.
std::string shown_count(std::optional<std::int32_t> count)
{
    return count ? std::to_string(*count) : std::string("NULL");
}

// Renames the cabinet and moves its inventory; neither or both. Without a text to move from (see
// odd_cabinet_id), the inventory moves from the very value the row holds.
Result<std::int64_t> rename_cabinet(
    db::Connection& connection, std::optional<std::string> const& from, std::string const& to)
{
    // The inventory must move before the cabinet row changes. The second form below looks up the
    // old id in that row, and after the rename it would find the new id and move nothing. IS is
    // used there instead of = because the old value can be NULL, and NULL = NULL is not true in
    // SQL.
    auto transaction = TRY(db::Transaction::begin(connection));
    auto moved = from
        ? TRY(connection.execute("UPDATE cabinet_inventory SET cabinet_id = ?1 WHERE cabinet_id = ?2", to, *from))
        : TRY(connection.execute("UPDATE cabinet_inventory SET cabinet_id = ?1 WHERE cabinet_id IS (SELECT "
                                 "cabinet_id FROM cabinet_config WHERE id = 'singleton')",
            to));
    TRY(connection.execute("UPDATE cabinet_config SET cabinet_id = ?1 WHERE id = 'singleton'", to));
    TRY_VOID(transaction.commit());
    // Counts the inventory rows moved, not the cabinet row; 0 is a normal answer for a cabinet
    // without stock.
    return moved;
}

// A cabinet_id (NULL included) or num_doors (NULL excluded) of the row that an outside tool
// stored as another type, as the log shows it: the reconciliation replaces it as it replaces
// a value that differs from the configuration.
std::optional<std::string> odd_cabinet_id(db::Connection& connection)
{
    // typeof() yields 'null' for NULL, which differs from 'text', so NULL is caught without a test
    // of its own. quote() shows the value as an SQL literal: the integer 5 reads 5, while NULL
    // reads NULL.
    return db::quoted_value(connection,
        "SELECT quote(cabinet_id) FROM cabinet_config WHERE id = 'singleton' AND typeof(cabinet_id) <> 'text'");
}

// Both values are logged as given, so callers pass them already in SQL form, with quotes around
// text.
void log_odd_value(std::string_view column, std::string const& held, std::string const& stored)
{
    logging::warn(DOOR_CONFIG_TARGET,
        "cabinet_config row 'singleton' held {} {}, not a value of its column; storing {}", column, held, stored);
}

// The id's CHECK lets a NULL through. Such a row is the cabinet's own when no 'singleton' row
// exists, and gets its id back; beside a 'singleton' row it is left alone.
Result<void> mend_null_config_id(db::Connection& connection)
{
    // Used in the query and again in the update, so the update itself also refuses to create a
    // second 'singleton' row.
    constexpr std::string_view WITHOUT_SINGLETON = "NOT EXISTS (SELECT 1 FROM cabinet_config WHERE id = 'singleton')";
    auto held = db::quoted_value(connection,
        fmt::format("SELECT quote(id) FROM cabinet_config WHERE id IS NULL AND {} LIMIT 1", WITHOUT_SINGLETON));
    // The usual case: no row has a NULL id, or a 'singleton' row exists, and nothing is written.
    if (!held)
        return {};
    log_odd_value("id", *held, "'singleton'");
    // Several rows can have a NULL id. MIN(rowid) picks one of them, and the rest keep their NULL.
    TRY(connection.execute(fmt::format("UPDATE cabinet_config SET id = 'singleton' WHERE rowid = (SELECT "
                                       "MIN(rowid) FROM cabinet_config WHERE id IS NULL) AND {}",
        WITHOUT_SINGLETON)));
    return {};
}

// A missing row, a failed query and a NULL all come back as an empty optional, so a caller cannot
// tell them apart here.
std::optional<std::string> stored_cabinet_id(db::Connection& connection)
{
    auto statement = single_row(connection, "SELECT cabinet_id FROM cabinet_config WHERE id = 'singleton'");
    if (!statement)
        return std::nullopt;
    auto id = statement->column_text(0);
    return id ? std::optional<std::string>(*id) : std::nullopt;
}

// Turns the step at which the file access failed into the message shown to the caller. The path is
// used for a missing file only; the other messages carry the failure's own text. Steps without a
// case of their own are reported as write failures.
std::string failure_text(config::ConfigFile::Failure const& failure, std::optional<std::filesystem::path> const& path)
{
    using Step = config::ConfigFile::Step;
    switch (failure.step) {
    case Step::ConfigDir:
        return fmt::format("Failed to get config directory: {}", failure.text);
    case Step::Missing:
        return fmt::format("Config file not found at: {}", logging::debug_quoted(path ? path->string() : ""));
    case Step::Read:
        return fmt::format("Failed to read config file: {}", failure.text);
    case Step::Serialize:
        return fmt::format("Failed to serialize YAML: {}", failure.text);
    default:
        return fmt::format("Failed to write config file: {}", failure.text);
    }
}

// The number of keys of cabinet.doors in the file, when the file has such a mapping.
std::optional<std::int32_t> file_door_count(std::filesystem::path const& path)
{
    // The error_code form reports a failed lookup through error instead of throwing. A file that
    // is absent gives no count and no log line, while one that cannot be read or parsed leaves a
    // warning.
    std::error_code error;
    auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status))
        return std::nullopt;
    auto text = config::read_text_file(path);
    if (!text) {
        logging::warn(DOOR_CONFIG_TARGET, "Failed to read YAML file: {}", text.error());
        return std::nullopt;
    }
    auto tree = config::parse_yaml(*text);
    if (!tree) {
        logging::warn(DOOR_CONFIG_TARGET, "Failed to parse YAML: {}", tree.error());
        return std::nullopt;
    }
    try {
        // Lookups through a const node do not add missing keys to the tree.
        YAML::Node const& root = *tree;
        if (!root.IsMap() || !root["cabinet"] || !root["cabinet"].IsMap())
            return std::nullopt;
        auto doors = root["cabinet"]["doors"];
        if (!doors || !doors.IsMap())
            return std::nullopt;
        // An empty mapping counts as 0 doors, which is a valid answer and differs from no count:
        // the caller then stores 0 and does not fall back to another source.
        auto count = static_cast<std::int32_t>(doors.size());
        logging::debug(DOOR_CONFIG_TARGET, "Found {} doors in YAML file", count);
        return count;
    } catch (YAML::Exception const& exception) {
        logging::warn(DOOR_CONFIG_TARGET, "Failed to parse YAML: {}", exception.what());
        return std::nullopt;
    }
}

// The length test comes first, so an empty entry never reaches entry[0]. It also rejects "AB" and
// an accented letter in UTF-8, which takes more than one byte.
bool is_ascii_letter(std::string const& entry)
{
    if (entry.size() != 1)
        return false;
    char c = entry[0];
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

void to_json(Json& json, DoorConfig const& door)
{
    json = Json::object();
    json["door_id"] = door.door_id;
    json["enabled"] = door.enabled;
    json["board_id"] = door.board_id;
    json["lock_number"] = door.lock_number;
}

// A cabinet without a location still gets the key, with null as its value.
void to_json(Json& json, CabinetDbConfig const& cabinet)
{
    json = Json::object();
    json["cabinet_id"] = cabinet.cabinet_id;
    json["location"] = cabinet.location ? Json(*cabinet.location) : Json(nullptr);
    json["num_doors"] = cabinet.num_doors;
    json["num_shelves"] = cabinet.num_shelves;
    json["num_positions_per_shelf"] = cabinet.num_positions_per_shelf;
}

// Works in a fixed order: mend the row's id, read the count, align the cabinet id, then align the
// count. With 'CAB-001' and 8 stored, and 'CAB-002' and 12 asked for, it moves the inventory and
// renames the row in one transaction, then writes 12 and returns 12. A second call with the same
// arguments finds both equal and writes neither.
Result<std::int32_t> reconcile_cabinet(
    db::Connection& connection, std::int32_t door_count, std::string const& cabinet_id)
{
    // Has to run first, since the statements that follow find the row by id = 'singleton'.
    if (auto mended = mend_null_config_id(connection); !mended) {
        auto text = fmt::format("Failed to update cabinet_config id: {}", mended.error());
        logging::error(DOOR_CONFIG_TARGET, "{}", text);
        return fail_text(text);
    }
    // A failed read is not final yet: the column may hold a value of another type, which
    // odd_num_doors reports and which is then overwritten. Only when it reports none, as for a
    // missing row, does the failure go back to the caller.
    auto stored = stored_door_count(connection);
    std::optional<std::string> odd_doors;
    if (!stored) {
        odd_doors = db::odd_num_doors(connection);
        if (!odd_doors) {
            logging::error(DOOR_CONFIG_TARGET, "Failed to get num_doors from database: {}", stored.error());
            return fail("Failed to get num_doors: {}", stored.error());
        }
        log_odd_value("num_doors", *odd_doors, std::to_string(door_count));
    } else {
        logging::debug(DOOR_CONFIG_TARGET, "Current num_doors in database: {}", shown_count(*stored));
    }

    auto odd_id = odd_cabinet_id(connection);
    // Stays empty when the row holds NULL or a non-text id, and that makes rename_cabinet match
    // the inventory against the value in the row. An id that cannot be read otherwise counts as an
    // empty string.
    std::optional<std::string> stored_id;
    if (!odd_id)
        stored_id = stored_cabinet_id(connection).value_or("");
    // The order of the test matters: stored_id has a value only when odd_id has none, so it is
    // dereferenced only then.
    if (odd_id || *stored_id != cabinet_id) {
        auto shown = odd_id ? *odd_id : fmt::format("'{}'", *stored_id);
        if (odd_id)
            log_odd_value("cabinet_id", *odd_id, fmt::format("'{}'", cabinet_id));
        else
            logging::info(DOOR_CONFIG_TARGET, "Updating cabinet_id from {} to '{}'", shown, cabinet_id);
        // Commits on its own. If the count update further down fails, the new id stays, and the
        // next call has only the count left to write.
        auto moved = rename_cabinet(connection, stored_id, cabinet_id);
        if (!moved) {
            auto text = fmt::format("Failed to update cabinet_id: {}", moved.error());
            logging::error(DOOR_CONFIG_TARGET, "{}", text);
            return fail_text(text);
        }
        if (*moved > 0)
            logging::info(
                DOOR_CONFIG_TARGET, "Migrated {} inventory records from {} to '{}'", *moved, shown, cabinet_id);
    }

    // A NULL count compares unequal to any number, and an odd value leaves stored as a failure, so
    // both go on to the update, even if the odd value looks like the right number.
    if (stored && *stored == door_count) {
        logging::debug(DOOR_CONFIG_TARGET, "num_doors already matches YAML ({}), no update needed", door_count);
        return door_count;
    }
    logging::debug(
        DOOR_CONFIG_TARGET, "Updating num_doors from {} to {}", stored ? shown_count(*stored) : *odd_doors, door_count);
    if (auto updated
        = connection.execute("UPDATE cabinet_config SET num_doors = ?1 WHERE id = 'singleton'", door_count);
        !updated) {
        auto text = fmt::format("Failed to update num_doors: {}", updated.error());
        logging::error(DOOR_CONFIG_TARGET, "{}", text);
        return fail_text(text);
    }
    logging::info(DOOR_CONFIG_TARGET, "Updated num_doors to {}", door_count);
    return door_count;
}

// Takes both the count and the id from the given configuration and does not look at the file.
// Without a configuration it fails before a connection is taken.
Result<std::int32_t> sync_cabinet_doors_sync(db::Database& database, config::AppConfig const* config)
{
    logging::debug(DOOR_CONFIG_TARGET, "Syncing cabinet doors with YAML configuration (sync)");
    if (!config)
        return fail_text("Global config not initialized");
    auto count = static_cast<std::int32_t>(config->cabinet.doors.size());
    logging::debug(DOOR_CONFIG_TARGET, "Found {} doors in YAML configuration", count);
    // The guard has to live until reconcile_cabinet returns, as the connection is borrowed from
    // it.
    auto guard = TRY(database.get_connection());
    return reconcile_cabinet(guard.connection(), count, config->cabinet.active_cabinet_id);
}

Result<std::int32_t> sync_cabinet_doors_sync(db::Database& database)
{
    return sync_cabinet_doors_sync(database, config::AppConfig::global());
}

// Looks for the count in the file first, then in the given configuration, then takes
// DOOR_COUNT_WITHOUT_CONFIG. A file with 10 doors beside a loaded configuration with 8 therefore
// stores 10. An unknown configuration directory is a failure, not a reason to fall back.
Result<std::int32_t> sync_cabinet_doors(
    ipc::AppHandle const& app, db::Database& database, config::AppConfig const* config)
{
    logging::debug(DOOR_CONFIG_TARGET, "Syncing cabinet doors with YAML configuration");
    auto path = config::user_config_path(app.paths());
    if (!path)
        return fail_text("Failed to get config directory: application configuration directory unknown");
    auto count = file_door_count(*path);
    if (!count) {
        if (config) {
            count = static_cast<std::int32_t>(config->cabinet.doors.size());
            logging::debug(DOOR_CONFIG_TARGET, "Found {} doors in global config (fallback)", *count);
        } else {
            logging::warn(DOOR_CONFIG_TARGET, "No config available, using database value");
            count = DOOR_COUNT_WITHOUT_CONFIG;
        }
    }
    logging::debug(DOOR_CONFIG_TARGET, "Using {} doors from YAML", *count);
    // The id comes from the loaded configuration even when the count came from the file, so an id
    // edited in the file alone is not picked up here.
    auto cabinet_id = config ? config->cabinet.active_cabinet_id : std::string("CAB-001");
    auto guard = TRY(database.get_connection());
    return reconcile_cabinet(guard.connection(), *count, cabinet_id);
}

Result<std::int32_t> sync_cabinet_doors(ipc::AppHandle const& app, db::Database& database)
{
    return sync_cabinet_doors(app, database, config::AppConfig::global());
}

// Replaces the whole door map, so earlier board and lock numbers are lost, also for doors that
// stay enabled. The file is saved before the database is touched: if the database step fails, the
// call fails but the new map remains, and a later sync_cabinet_doors can bring the count in line
// from the file.
Result<std::string> update_door_configurations(
    ipc::AppHandle const& app, std::vector<std::string> const& enabled_doors, db::Database& database)
{
    logging::debug(DOOR_CONFIG_TARGET, "Updating door configurations");
    logging::debug(DOOR_CONFIG_TARGET, "Enabled doors: {}", debug_list(enabled_doors));

    std::int32_t written = 0;
    {
        // The file stays locked against the other writers from the read to the rename.
        auto file = config::ConfigFile::open_user(app);
        if (!file)
            return fail_text(failure_text(file.error(), config::user_config_path(app.paths())));
        auto tree = file->parse();
        if (!tree)
            return fail("Failed to parse YAML: {}", tree.error());
        try {
            // The section must already exist as a mapping. The check comes before the first
            // change, so a file of another shape is left as it was.
            YAML::Node const& root = *tree;
            if (!root.IsMap() || !root["cabinet"] || !root["cabinet"].IsMap() || !root["cabinet"]["doors"]
                || !root["cabinet"]["doors"].IsMap())
                return fail_text("Failed to find cabinet.doors section in YAML");

            // YAML nodes are handles to shared data, so changes made through cabinet and doors end
            // up in *tree, which is what gets saved.
            YAML::Node cabinet = (*tree)["cabinet"];
            cabinet["doors"] = YAML::Node(YAML::NodeType::Map);
            YAML::Node doors = cabinet["doors"];
            // The map keeps insertion order, so sorting makes the file's order independent of the
            // order in the request.
            auto sorted = enabled_doors;
            std::sort(sorted.begin(), sorted.end());
            for (auto const& entry : sorted) {
                // Other entries are skipped without an error and are not counted: "A", "7" and
                // "BC" give one door.
                if (!is_ascii_letter(entry))
                    continue;
                // 'A' is 65 in ASCII and gets lock 1, 'Z' is 90 and gets 26. Lower case is not
                // folded: 'a' is 97 and gets 33, under a key of its own.
                auto lock_number = static_cast<int>(static_cast<unsigned char>(entry[0])) - 64;
                YAML::Node mapping(YAML::NodeType::Map);
                mapping["board_id"] = 0;
                mapping["lock_number"] = lock_number;
                doors[entry] = mapping;
                logging::debug(DOOR_CONFIG_TARGET, "Door {} assigned lock_number {}", entry, lock_number);
            }
            // Taken from the map and not from the request, so a repeated letter counts once.
            written = static_cast<std::int32_t>(doors.size());
        } catch (YAML::Exception const& error) {
            return fail("Failed to parse YAML: {}", error.what());
        }
        if (auto saved = file->save(*tree); !saved)
            return fail_text(failure_text(saved.error(), file->path()));
        logging::info(DOOR_CONFIG_TARGET, "Updated door configurations");
    }

    logging::debug(DOOR_CONFIG_TARGET, "Updating database with {} doors", written);
    auto guard = TRY(database.get_connection());
    auto& connection = guard.connection();
    if (auto updated = connection.execute("UPDATE cabinet_config SET num_doors = ?1 WHERE id = 'singleton'", written);
        !updated) {
        auto text = fmt::format("Failed to update num_doors: {}", updated.error());
        logging::error(DOOR_CONFIG_TARGET, "{}", text);
        return fail_text(text);
    }
    logging::debug(DOOR_CONFIG_TARGET, "Updated num_doors in database to {}", written);
    // Reads the count back. A failed read fails the command, while a different number is only
    // logged.
    auto verified = stored_door_count(connection);
    if (!verified) {
        auto text = fmt::format("Failed to verify num_doors: {}", verified.error());
        logging::error(DOOR_CONFIG_TARGET, "{}", text);
        return fail_text(text);
    }
    if (*verified == written)
        logging::debug(DOOR_CONFIG_TARGET, "Verified: database now has {} doors", written);
    else
        logging::warn(DOOR_CONFIG_TARGET, "Database shows {} doors but we set {}", shown_count(*verified), written);
    return fmt::format("Configuración actualizada. {} puertas habilitadas.", written);
}

// Answers 26 entries in letter order, whatever the map holds. A letter without a mapping is
// disabled, with board and lock 0, so enabled is the field to test and not the numbers.
Result<std::vector<DoorConfig>> get_door_configurations(config::AppConfig const* config)
{
    logging::debug(DOOR_CONFIG_TARGET, "Getting door configurations from YAML");
    if (!config)
        return fail_text("Global config not initialized");
    std::vector<DoorConfig> doors;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        std::string id(1, letter);
        auto found = config->cabinet.doors.find(id);
        if (found == config->cabinet.doors.end())
            doors.push_back(DoorConfig { id, false, 0, 0 });
        else
            doors.push_back(DoorConfig { id, true, found->second.board_id, found->second.lock_number });
    }
    logging::debug(DOOR_CONFIG_TARGET, "Found {} door configurations", doors.size());
    return doors;
}

Result<std::vector<DoorConfig>> get_door_configurations()
{
    return get_door_configurations(config::AppConfig::global());
}

Result<CabinetDbConfig> get_cabinet_db_config(db::Database& database)
{
    auto guard = TRY(database.get_connection());
    // Wrapped in a lambda so that a failed query, a missing row and an unreadable column all meet
    // in the one error branch below.
    auto read = [&]() -> Result<CabinetDbConfig> {
        auto statement = TRY(single_row(guard.connection(),
            "SELECT cabinet_id, location, num_doors, num_shelves, num_positions_per_shelf, id FROM "
            "cabinet_config WHERE id = 'singleton'"));
        // A NULL count reads as the column's default.
        return db::read_row(statement, [](db::RowReader& row) {
            // The column numbers follow the order of the SELECT, where id is at index 5; a column
            // added or moved there means changing the numbers here.
            constexpr db::RowSource CABINET { "cabinet_config", 5 };
            CabinetDbConfig cabinet;
            cabinet.cabinet_id = row.text(0, CABINET, "cabinet_id");
            cabinet.location = row.optional_text(1, CABINET, "location");
            cabinet.num_doors = row.int32(2, CABINET, "num_doors", 8);
            cabinet.num_shelves = row.int32(3, CABINET, "num_shelves", 4);
            cabinet.num_positions_per_shelf = row.int32(4, CABINET, "num_positions_per_shelf", 8);
            return cabinet;
        });
    }();
    if (!read) {
        logging::error(DOOR_CONFIG_TARGET, "Failed to get cabinet config from database: {}", read.error());
        return fail("Failed to get cabinet config: {}", read.error());
    }
    return read;
}

// Answers the configured id, which can differ from the row's cabinet_id until a reconciliation has
// run.
Result<std::string> get_active_cabinet_id(config::AppConfig const* config)
{
    if (!config)
        return fail_text("Global config not initialized");
    return config->cabinet.active_cabinet_id;
}

Result<std::string> get_active_cabinet_id() { return get_active_cabinet_id(config::AppConfig::global()); }

} // namespace tarvo::doors
