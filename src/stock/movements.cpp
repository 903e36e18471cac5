/*
 * Records stock movements as one event row plus its item rows, and later fills batch data into the
 * rows of a dispense. Dispense, return, load and adjust check their request without the database,
 * describe their differences in a Movement, and hand record_movement a callback that writes the
 * item rows. That function does the database work in one transaction, releases the connection,
 * then opens doors where asked and pushes the event. What it gives back is turned into the
 * response type of the operation. Filling in batch data takes a separate path with its own
 * transaction, and opens no doors.
 */
#include "stock/movements.hpp"

#include <algorithm>
#include <charconv>

#include "logging/log.hpp"
#include "stock/api_sync.hpp"
#include "stock/checks.hpp"
#include "stock/text.hpp"
#include "sync/pushers.hpp"

namespace tarvo::stock {

namespace {

// The line is the zero-based index from the callers' loops, so the first item of a request is
// reported as item 0.
Unexpected invalid_quantity(std::int32_t quantity, std::size_t line, std::string const& inventory_id)
{
    return fail(
        "Invalid quantity {} for item {} (inventory_id: {}). Quantity must be positive.", quantity, line, inventory_id);
}

// Keeps request order and repeats: two lines for one location give its id twice.
template <typename Items> std::vector<std::string> inventory_ids(Items const& items)
{
    std::vector<std::string> ids;
    ids.reserve(items.size());
    for (auto const& item : items)
        ids.push_back(item.inventory_id);
    return ids;
}

// "?1, ?2, ?3": numbered, one per id, repeats included.
std::string numbered_placeholders(std::size_t count, std::size_t first = 1)
{
    // Parameters are numbered upwards from first, so a caller can put fixed parameters ahead of
    // the list: count 2 and first 3 give "?3, ?4". A count of 0 gives an empty text.
    std::string list;
    // Six characters cover "?" with up to three digits and the separator; longer numbers merely
    // make the string grow.
    list.reserve(count * 6);
    // A 64-bit size has at most 20 decimal digits, so to_chars cannot run out of room and its
    // error code needs no check.
    char digits[24];
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            list += ", ";
        list += '?';
        auto end = std::to_chars(digits, digits + sizeof digits, first + i).ptr;
        list.append(digits, end);
    }
    return list;
}

// Used by the traceability update. record_movement starts its transaction directly, because it
// words a failed start as a failed event insert.
Result<db::Transaction> begin(db::Connection& connection, db::WriteLock lock)
{
    auto transaction = db::Transaction::begin(connection, lock);
    if (!transaction)
        return fail("Failed to start transaction: {}", transaction.error());
    return transaction;
}

// COMMIT's own error; the transaction rolls back whatever a failed COMMIT left open.
Result<void> commit(db::Transaction& transaction)
{
    if (auto committed = transaction.commit(); !committed)
        return fail("Failed to commit transaction: {}", committed.error());
    return {};
}

// Runs the item insert again with new values; an insert that did not prepare fails each row
// with its own text.
template <typename... Values> Result<void> run_again(Result<db::Statement>& statement, Values const&... values)
{
    // The writers prepare their insert once and pass the Result here unopened. A failed prepare
    // thus surfaces at the first row, where the caller wraps it in the message that names the
    // item.
    if (!statement)
        return Unexpected(statement.error());
    TRY(statement->run_with(values...));
    return {};
}

// The event row every movement starts with, inside its transaction.
Result<void> insert_event(db::Connection& connection, EventPush const& event)
{
    // Takes the same EventPush that is later pushed, so the stored row and the pushed event share
    // their id, timestamp and notes.
    if (auto inserted = connection.execute("INSERT INTO events (id, type, user_id, patient_id, timestamp, notes)\n"
                                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
            event.event_id, event.event_type, event.user_id, event.patient_id, event.timestamp, event.notes);
        !inserted)
        return fail("Failed to create {} event for user {}: {}", event.event_type, event.user_id, inserted.error());
    logging::debug(LOG_TARGET, "Created {} event: {}", event.event_type, event.event_id);
    return {};
}

// Opens the doors after the commit and answers whether any failed. Nothing here fails the
// movement: the stock is recorded whatever the doors do.
bool open_movement_doors(MovementServices const& services, doors::MqttClient& mqtt,
    std::vector<std::string> const& door_ids, std::string_view operation)
{
    // Two failures are told apart: the call as a whole may fail, leaving no per-door results, or
    // it may succeed while single doors report an error. Both make the answer true.
    auto opened = services.open_doors(mqtt, door_ids, operation);
    if (!opened) {
        logging::error(LOG_TARGET,
            "Failed to open doors: {}. Inventory was successfully recorded in database. Expected doors: {}",
            opened.error(), door_list_text(door_ids));
        return true;
    }
    if (opened->failed > 0) {
        logging::warn(LOG_TARGET, "Some doors failed to open: {} of {}", opened->failed, opened->total_doors);
        // Successful doors are passed over, so the log names just the doors someone has to look
        // after.
        for (auto const& result : opened->results) {
            if (!result.success)
                logging::warn(LOG_TARGET, "Door '{}': {}", result.door_id, result.error.value_or("None"));
        }
        return true;
    }
    logging::info(
        LOG_TARGET, "All doors opened successfully ({} doors: {})", opened->successful, door_list_text(door_ids));
    return false;
}

// Called after the commit, so an event that was rolled back is never pushed. Without an API client
// it does nothing.
void push_event(sync::OptionalApiClient const& api, db::Database const& database, EventPush const& push)
{
    if (!api)
        return;
    spawn_api_sync(*api.client, push, database);
}

// Warned logs a warning and never refuses the movement. Dispenses and adjustments ask for it, as
// they can lower the stock; returns and loads leave it Unchecked.
enum class NegativeStock { Unchecked, Warned };

// What sets one movement apart on the road the four share.
struct Movement {
    std::string_view type; // the event's type; also the operation of the doors a movement opens
    std::string_view committed; // how the commit's log line begins
    std::string user_id;
    // Set by dispenses and returns; loads and adjustments leave it empty, and the event is stored
    // without a patient.
    std::optional<std::string> patient_id;
    std::optional<std::string> notes;
    NegativeStock negative_stock = NegativeStock::Unchecked;
    // Loads and adjustments open their doors themselves, through this client once the connection
    // is released; a dispense and a return leave them to the front end.
    doors::MqttClient* opens_doors = nullptr;
    // Checks beyond the inventory ids, on the locations read, before anything is written.
    std::function<Result<void>(Locations const&)> checks;
    // The dispense asks for Read, because its row writer fails on a location that comes without a
    // tracked value.
    TrackingFlag tracking = TrackingFlag::Unread;
};

// Writes the event's item rows and answers how many.
using LineWriter
    = std::function<Result<std::size_t>(db::Connection&, std::string const& event_id, Locations const& locations)>;

// What is left to report once the movement is stored. doors_failed can be true on a successful
// movement, since doors are opened after the commit.
struct RecordedMovement {
    std::string event_id;
    std::vector<std::string> door_ids;
    bool doors_failed = false;
    std::int64_t timestamp = 0;

    // Callable on an rvalue only, because it moves the id and the door list out and leaves the
    // object spent. The count passed in is that of request lines, not of rows: one line of 3
    // controlled units writes three rows but answers 1.
    template <typename Response> Response answer(std::size_t lines) &&
    {
        // Filled by position, so each response type must take event id, line count, doors, door
        // failure and timestamp in this order.
        return Response { std::move(event_id), lines, std::move(door_ids), doors_failed, timestamp };
    }
};

// The road every movement takes once its request passed the checks that need no database: the
// transaction, the locations read once for the checks, the rows and the door list, the event and
// its rows, the commit and the negative-stock warning all under one hold of the connection; then
// the doors and the push.
Result<RecordedMovement> record_movement(db::Database& database, sync::OptionalApiClient const& api,
    MovementServices const& services, Movement movement, std::vector<std::string> const& ids,
    LineWriter const& write_lines)
{
    // Read before the braces: TRY returning from inside them would skip the built members'
    // destructors.
    auto timestamp = TRY(read_unix_seconds(services.clock));
    // Built before the connection is taken, so the id exists for the item rows and the push alike.
    // User, patient and notes are moved out of the movement and must be read from the event from
    // here on; the type is copied because the door opening still needs it.
    EventPush event { db::generate_uuid_v7(), std::string(movement.type), std::move(movement.user_id),
        std::move(movement.patient_id), timestamp, std::move(movement.notes) };

    // The lambda limits how long the connection is held. On leaving it the transaction is
    // destroyed first and the guard second, so neither doors nor push run with the connection
    // taken. An error inside returns from the lambda, and the outer TRY then ends the movement
    // before any door opens.
    auto door_ids = TRY([&]() -> Result<std::vector<std::string>> {
        auto guard = TRY(database.get_connection());
        auto& connection = guard.connection();
        // Every return below rolls the transaction back before the connection is released. The
        // write lock is taken first, so what the checks read is what the rows are written against.
        auto transaction = db::Transaction::begin(connection, db::WriteLock::AtBegin);
        if (!transaction) {
            // Without the lock the request answers as when the lock was first wanted by the event's
            // insert, after the checks that need none.
            auto locations = TRY(read_locations(connection, ids, movement.tracking));
            if (movement.checks)
                TRY_VOID(movement.checks(locations));
            return fail(
                "Failed to create {} event for user {}: {}", event.event_type, event.user_id, transaction.error());
        }
        // These locations serve the checks, the row writer, the door list and the warnings, so all
        // four work from one reading made under the write lock.
        auto locations = TRY(read_locations(connection, ids, movement.tracking));
        if (movement.checks)
            TRY_VOID(movement.checks(locations));

        // The event goes in before its items, since the item rows carry its id.
        TRY_VOID(insert_event(connection, event));
        // Counts written rows for the log. For a dispense this can exceed the number of request
        // lines.
        auto rows = TRY(write_lines(connection, event.event_id, locations));
        logging::debug(LOG_TARGET, "Inserted {} event items", rows);

        auto found = unique_doors(locations);
        // Must come after the rows are written, when the triggers have changed the stock, and
        // before the connection is released. The texts are kept and logged once the commit
        // succeeded, so a movement that failed to commit leaves no warning about stock it never
        // changed.
        auto warnings = movement.negative_stock == NegativeStock::Warned
            ? negative_stock_warnings(connection, locations)
            : std::vector<std::string> {};
        TRY_VOID(commit(*transaction));
        logging::debug(LOG_TARGET, "{} Opening {} doors: {}", movement.committed, found.size(), door_list_text(found));
        for (auto const& warning : warnings)
            logging::warn(LOG_TARGET, "{}", warning);
        return found;
    }());

    // A null client short-circuits to false: dispenses and returns report no door failure, yet
    // door_ids still tells the front end which doors to open.
    bool doors_failed
        = movement.opens_doors && open_movement_doors(services, *movement.opens_doors, door_ids, movement.type);
    // Has to precede the return, which moves the id out of the event.
    push_event(api, database, event);
    return RecordedMovement { std::move(event.event_id), std::move(door_ids), doors_failed, event.timestamp };
}

} // namespace

MovementServices MovementServices::standard()
{
    // The clock is a function rather than a stored time, so each reading gives the current moment.
    return MovementServices {
        [] { return std::chrono::system_clock::now(); },
        [](doors::MqttClient& client, std::vector<std::string> door_ids, std::string_view operation) {
            return doors::open_doors_with_mode(client, std::move(door_ids), operation);
        },
    };
}

Result<std::int64_t> read_unix_seconds(SystemTimeSource const& clock)
{
    // No value means the clock stands before 1970. Callers read the time before they write, so
    // such a clock ends the operation with the database untouched.
    auto seconds = unix_seconds_at(clock());
    if (!seconds)
        return fail_text("System time is before UNIX epoch - clock may be misconfigured");
    return *seconds;
}

// Takes 1 to MAX_DISPENSE_ITEMS lines of positive quantity. It is the one movement that reads the
// tracking flag, adds checks on the locations and may write several rows for one line.
Result<DispenseResponse> dispense(db::Database& database, sync::OptionalApiClient const& api,
    DispenseRequest const& request, MovementServices const& services)
{
    logging::info(LOG_TARGET, "Starting dispense for user: {}", request.user_id);
    auto const& items = request.items;
    if (items.empty())
        return fail_text("At least one item is required for dispense operation");
    // Bounds the request lines, not the units: a single line of quantity 5000 passes here.
    if (items.size() > MAX_DISPENSE_ITEMS)
        return fail("Too many items in dispense request: {}. Maximum allowed: {}", items.size(), MAX_DISPENSE_ITEMS);
    // Stops at the first bad line, so later ones go unreported. Zero is refused like a negative
    // quantity.
    for (std::size_t line = 0; line < items.size(); ++line) {
        if (items[line].quantity <= 0)
            return invalid_quantity(items[line].quantity, line, items[line].inventory_id);
    }

    auto ids = inventory_ids(items);
    // Fields not named here keep their defaults; opens_doors therefore stays null and no door is
    // opened.
    Movement movement {
        .type = "dispense",
        .committed = "Transaction committed.",
        .user_id = request.user_id,
        .patient_id = request.patient_id,
        .notes = request.notes,
        .negative_stock = NegativeStock::Warned,
        .checks = [&](Locations const& locations) -> Result<void> {
            // True when no line carries a batch number or an expiry date. One line with either
            // makes it false for the whole request.
            bool skip = std::none_of(items.begin(), items.end(),
                [](DispenseItem const& item) { return item.batch_number || item.expiry_date; });
            // Runs ahead of the line bound, so when both would fail the caller sees the
            // traceability error. Both run before the event is inserted.
            TRY_VOID(validate_traceability_data(locations, items, skip));
            return check_controlled_line_bound(locations, items);
        },
        .tracking = TrackingFlag::Read,
    };
    // A controlled product is written one row of quantity 1 per unit, so that its batch data can
    // be filled unit by unit afterwards.
    auto recorded = TRY(record_movement(database, api, services, std::move(movement), ids,
        [&](db::Connection& connection, std::string const& event_id,
            Locations const& locations) -> Result<std::size_t> {
            // Deliberately not unwrapped: run_again hands on a failed prepare, which then gets the
            // item's message. The one statement serves all rows of the event.
            auto insert = connection.prepare_cached(
                "INSERT INTO event_items (id, event_id, inventory_id, quantity, batch_number, "
                "expiry_date)\nVALUES (?1, ?2, ?3, ?4, ?5, ?6)");
            std::size_t rows = 0;
            for (auto const& item : items) {
                auto found = locations.find(item.inventory_id);
                // The row layout depends on the flag, so a location that is missing or has no flag
                // fails the dispense and rolls back the rows already written.
                if (found == locations.end() || !found->second.tracked)
                    return fail("Inventory '{}' not found in tracking query results", item.inventory_id);
                bool tracked = *found->second.tracked;
                // Both layouts sum to the requested quantity. For a quantity of 3, a controlled
                // product gets three rows of 1 and another product gets one row of 3.
                std::int32_t units = tracked ? item.quantity : 1;
                std::int32_t row_quantity = tracked ? 1 : item.quantity;
                // Counts from 1 so the error message can name the unit that failed. Rows of one
                // line differ in their id alone; batch number and expiry date are repeated on
                // each.
                for (std::int32_t unit = 1; unit <= units; ++unit) {
                    auto written = run_again(insert, db::generate_uuid_v7(), event_id, item.inventory_id, row_quantity,
                        item.batch_number, item.expiry_date);
                    if (!written)
                        return fail("Failed to insert event item {} for inventory_id '{}': {}", unit, item.inventory_id,
                            written.error());
                    ++rows;
                }
            }
            return rows;
        }));
    // Answers with the number of request lines, whatever number of unit rows was written.
    return std::move(recorded).answer<DispenseResponse>(items.size());
}

// Sets no upper limit on lines and adds no checks of its own on the locations. Doors are left to
// the front end, but the answer still lists them.
Result<ReturnResponse> return_items(db::Database& database, sync::OptionalApiClient const& api,
    ReturnRequest const& request, MovementServices const& services)
{
    logging::info(LOG_TARGET, "Starting return_items for user: {}, patient: {}", request.user_id, request.patient_id);
    auto const& items = request.items;
    if (items.empty())
        return fail_text("At least one item is required for return operation");
    for (std::size_t line = 0; line < items.size(); ++line) {
        if (items[line].quantity <= 0)
            return invalid_quantity(items[line].quantity, line, items[line].inventory_id);
    }

    // Negative stock, extra checks and tracking stay at their defaults: the quantities are
    // positive, and the row writer needs no tracking flag.
    Movement movement {
        .type = "return",
        .committed = "Return transaction committed.",
        .user_id = request.user_id,
        .patient_id = request.patient_id,
        .notes = request.notes,
    };
    auto recorded = TRY(record_movement(database, api, services, std::move(movement), inventory_ids(items),
        [&](db::Connection& connection, std::string const& event_id, Locations const&) -> Result<std::size_t> {
            auto insert = connection.prepare_cached(
                "INSERT INTO event_items (id, event_id, inventory_id, quantity, batch_number, "
                "expiry_date, reason)\nVALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
            // One row per line, also for controlled products; only a dispense splits a line into
            // units. The first failed row ends the loop, and with it the transaction.
            for (auto const& item : items) {
                auto written = run_again(insert, db::generate_uuid_v7(), event_id, item.inventory_id, item.quantity,
                    item.batch_number, item.expiry_date, item.reason);
                if (!written)
                    return fail("Failed to insert event item for inventory_id '{}' with quantity {}: {}",
                        item.inventory_id, item.quantity, written.error());
            }
            return items.size();
        }));
    return std::move(recorded).answer<ReturnResponse>(items.size());
}

// Beyond positive quantities it checks the expiry dates, then records the movement and opens the
// doors of the loaded locations. A door failure is reported in the answer, not as an error.
Result<LoadResponse> load_inventory(doors::MqttClient& mqtt, db::Database& database, sync::OptionalApiClient const& api,
    LoadRequest const& request, MovementServices const& services)
{
    logging::info(LOG_TARGET, "Starting load_inventory for user: {}", request.user_id);
    auto const& items = request.items;
    if (items.empty())
        return fail_text("At least one item is required for load operation");
    for (std::size_t line = 0; line < items.size(); ++line) {
        auto const& item = items[line];
        if (item.quantity <= 0)
            return invalid_quantity(item.quantity, line, item.inventory_id);
        // The date is optional, and a line without one passes. The clock is read just for lines
        // that have a date, and a clock error ends the load.
        if (item.expiry_date) {
            auto now = TRY(read_unix_seconds(services.clock));
            // Strictly less, so a date equal to the current second is accepted: at 1000, 999 is
            // refused and 1000 passes.
            if (*item.expiry_date < now)
                return fail("Invalid expiry date for item {} (inventory_id: {}). Expiry date is in the past.", line,
                    item.inventory_id);
        }
    }

    // Without a patient, since a load belongs to none. The client is passed as a plain pointer,
    // which is enough because record_movement uses it before returning.
    Movement movement {
        .type = "load",
        .committed = "Transaction committed.",
        .user_id = request.user_id,
        .notes = request.notes,
        .opens_doors = &mqtt,
    };
    auto recorded = TRY(record_movement(database, api, services, std::move(movement), inventory_ids(items),
        [&](db::Connection& connection, std::string const& event_id, Locations const&) -> Result<std::size_t> {
            auto insert = connection.prepare_cached(
                "INSERT INTO event_items (id, event_id, inventory_id, quantity, batch_number, "
                "expiry_date)\nVALUES (?1, ?2, ?3, ?4, ?5, ?6)");
            for (auto const& item : items) {
                auto written = run_again(insert, db::generate_uuid_v7(), event_id, item.inventory_id, item.quantity,
                    item.batch_number, item.expiry_date);
                if (!written)
                    return fail("Failed to insert event item for inventory_id '{}' with quantity {}: {}",
                        item.inventory_id, item.quantity, written.error());
            }
            return items.size();
        }));
    return std::move(recorded).answer<LoadResponse>(items.size());
}

// Takes a signed change instead of a quantity: -2 takes two units off, 2 adds them. Notes on the
// event and a reason on each line are mandatory.
Result<AdjustInventoryResponse> adjust_inventory(doors::MqttClient& mqtt, db::Database& database,
    sync::OptionalApiClient const& api, AdjustInventoryRequest const& request, MovementServices const& services)
{
    logging::info(LOG_TARGET, "Starting adjust_inventory for user: {}", request.user_id);
    auto const& items = request.items;
    if (items.empty())
        return fail_text("At least one item is required for adjust operation");
    // Trimming serves this check alone: notes of nothing but blanks are refused, while accepted
    // notes are stored as they were sent.
    if (trim_unicode(request.notes).empty())
        return fail_text("Notes are mandatory for inventory adjustments (audit requirement)");
    for (std::size_t line = 0; line < items.size(); ++line) {
        auto const& item = items[line];
        if (item.quantity_delta == 0)
            return fail("Invalid quantity_delta 0 for item {} (inventory_id: {}). Delta must be non-zero.", line,
                item.inventory_id);
        // As with the notes, the blank test does not alter the text that is stored.
        if (trim_unicode(item.reason).empty())
            return fail("Reason is required for item {} (inventory_id: {})", line, item.inventory_id);
    }

    // Negative deltas can push the stock below zero, hence the warning; the adjustment is recorded
    // all the same.
    Movement movement {
        .type = "adjust",
        .committed = "Adjust transaction committed.",
        .user_id = request.user_id,
        .notes = request.notes,
        .negative_stock = NegativeStock::Warned,
        .opens_doors = &mqtt,
    };
    auto recorded = TRY(record_movement(database, api, services, std::move(movement), inventory_ids(items),
        [&](db::Connection& connection, std::string const& event_id, Locations const&) -> Result<std::size_t> {
            // Batch number and expiry date are fixed to NULL in the statement, which is why the
            // reason is parameter 5 here and 7 in a return.
            auto insert = connection.prepare_cached(
                "INSERT INTO event_items (id, event_id, inventory_id, quantity, batch_number, "
                "expiry_date, reason)\nVALUES (?1, ?2, ?3, ?4, NULL, NULL, ?5)");
            for (auto const& item : items) {
                // The delta goes into the quantity column with its sign kept.
                auto written = run_again(
                    insert, db::generate_uuid_v7(), event_id, item.inventory_id, item.quantity_delta, item.reason);
                if (!written)
                    return fail("Failed to insert event item for inventory_id '{}' with delta {}: {}",
                        item.inventory_id, item.quantity_delta, written.error());
            }
            return items.size();
        }));
    return std::move(recorded).answer<AdjustInventoryResponse>(items.size());
}

// Each item claims one row of the event that has the same inventory id and no batch number yet.
// After a dispense of 3 controlled units without batch data, three items with that id fill three
// different rows; a fourth finds none and undoes the whole update. The event is marked due rather
// than pushed from here.
Result<UpdateTraceabilityResponse> update_dispense_traceability(
    db::Database& database, UpdateTraceabilityRequest const& request, MovementServices const& services)
{
    logging::info(LOG_TARGET, "Updating traceability for event: {}", request.event_id);
    auto const& items = request.items;
    if (items.empty())
        return fail_text("At least one item is required for traceability update");
    // Views into the request's strings, at the same index as their item, so the update below
    // writes the trimmed text without copying it. The request has to outlive them.
    std::vector<std::string_view> batches;
    batches.reserve(items.size());
    // All items are checked before the connection is taken. The messages number them from 1.
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto const& item = items[i];
        auto batch = trim_unicode(item.batch_number);
        if (batch.empty())
            return fail("Batch number is required for item {} (inventory_id: {})", i + 1, item.inventory_id);
        // Measured in UTF-8 bytes after trimming: 255 bytes pass, while 128 two-byte letters make
        // 256 and are refused.
        if (batch.size() > MAX_BATCH_NUMBER_BYTES)
            return fail("Batch number too long for item {} (inventory_id: {}). Maximum 255 characters, got {}.", i + 1,
                item.inventory_id, batch.size());
        batches.push_back(batch);
    }
    // Goes into the answer alone and no row stores it. Reading it here lets a clock error end the
    // update before anything is written.
    auto timestamp = TRY(read_unix_seconds(services.clock));

    auto guard = TRY(database.get_connection());
    auto& connection = guard.connection();

    // The lambda ends the statement's life before the transaction begins.
    auto event_type = [&]() -> Result<std::string> {
        auto statement = TRY(connection.prepare_cached("SELECT type FROM events WHERE id = ?1"));
        TRY_VOID(statement.bind_text(1, request.event_id));
        if (!TRY(statement.step()))
            return fail_text("no row");
        return statement.column_text(0);
    }();
    if (!event_type)
        return fail("Event '{}' not found. Cannot update traceability for non-existent event.", request.event_id);
    // Loads, returns and adjustments are event types of their own, and their rows must not be
    // changed here.
    if (*event_type != "dispense")
        return fail("Event '{}' is not a dispense event (type: {}). Only dispense events can be updated with "
                    "traceability data.",
            request.event_id, *event_type);

    // Its first statement reads.
    auto transaction = TRY(begin(connection, db::WriteLock::AtBegin));
    // Ids of the rows filled so far, in item order. It keeps a row from being claimed twice and
    // gives the count for the answer.
    std::vector<std::string> filled;
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto const& item = items[i];
        auto row_id = [&]() -> Result<std::string> {
            // Starts at 3 because ?1 and ?2 hold the event and inventory ids. With two rows filled
            // the text is " AND id NOT IN (?3, ?4)"; with none the clause is left out.
            auto excluded = filled.empty()
                ? std::string()
                : fmt::format(" AND id NOT IN ({})", numbered_placeholders(filled.size(), 3));
            // The text depends on how many rows are filled, so each count is a statement of its
            // own. LIMIT 1 without an ORDER BY takes whichever open row SQLite finds first, so
            // callers cannot choose the unit.
            auto statement = TRY(connection.prepare_cached(fmt::format("SELECT id FROM event_items\n"
                                                                       "WHERE event_id = ?1 AND inventory_id = ?2 AND "
                                                                       "batch_number IS NULL{}\nLIMIT 1",
                excluded)));
            TRY_VOID(statement.bind_text(1, request.event_id));
            TRY_VOID(statement.bind_text(2, item.inventory_id));
            // Matches the numbering above: filled[0] binds to ?3, filled[1] to ?4.
            for (std::size_t j = 0; j < filled.size(); ++j)
                TRY_VOID(statement.bind_text(static_cast<int>(j + 3), filled[j]));
            if (!TRY(statement.step()))
                return fail_text("no row");
            return statement.column_text(0);
        }();
        // Returning here, as at the later failures in this loop, rolls back the rows filled for
        // earlier items.
        if (!row_id)
            return fail("Event item not found for event '{}' and inventory_id '{}', or all items already have "
                        "traceability data. Cannot update traceability.",
                request.event_id, item.inventory_id);

        // Asked per item inside the transaction, so one product without tracking refuses the whole
        // request.
        if (!TRY(requires_tracking(connection, item.inventory_id)))
            return fail("Inventory '{}' does not require tracking. Cannot add traceability data to non-tracked items.",
                item.inventory_id);

        // The server may already hold the event without its batch data: filling a row makes the
        // event due for the next cycle, in the same transaction, so a refused update leaves it as it was.
        auto updated = connection.execute("UPDATE event_items\nSET batch_number = ?1, expiry_date = ?2\nWHERE id = ?3",
            batches[i], item.expiry_date, *row_id);
        // Skipped when the update itself failed, so the first error is kept and reaches the
        // message below.
        if (updated)
            updated = sync::mark_event_due(connection, request.event_id);
        if (!updated)
            return fail("Failed to update traceability for event_item '{}' (inventory_id: {}): {}", *row_id,
                item.inventory_id, updated.error());

        // Added only once both writes succeeded.
        filled.push_back(*row_id);
        // Logs the batch number as it was sent; the row holds the trimmed one.
        logging::debug(LOG_TARGET, "Updated traceability for event_item '{}', inventory '{}': batch={}, expiry={}",
            *row_id, item.inventory_id, item.batch_number, item.expiry_date);
    }
    // Sole point at which the filled rows become permanent, so the request takes effect as a whole
    // or not at all.
    TRY_VOID(commit(transaction));
    logging::debug(LOG_TARGET, "Transaction committed. Updated {} items with traceability data", filled.size());
    // Every item that got this far filled one row, so the count equals the number of items sent.
    return UpdateTraceabilityResponse { request.event_id, filled.size(), timestamp };
}

} // namespace tarvo::stock
