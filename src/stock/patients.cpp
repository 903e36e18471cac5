/*
 * Lists active patients, lists what a patient was dispensed and has not fully returned, and
 * creates temporary patients. Both lists prepare a query and pass its rows through a reader
 * function, which the public map functions reuse for single rows. The readers address columns by
 * position, so query and reader have to change together. A temporary patient is inserted first;
 * the push to the API starts after the connection is released and cannot change the answer.
 */
#include "stock/patients.hpp"

#include "core/runtime.hpp"
#include "db/odd_values.hpp"
#include "logging/log.hpp"
#include "stock/text.hpp"
#include "sync/pushers.hpp"

namespace tarvo::stock {

namespace {

constexpr std::string_view PATIENTS_LOG_TARGET = "tarvo_tracking_lib::commands::patients";

// Applies to the trimmed text: 100 bytes pass, 101 are refused.
constexpr std::size_t DESCRIPTOR_MAX_BYTES = 100;

// Returns are matched to dispenses on location, batch number and expiry date, two missing
// values counting as equal, so a return of another batch never reduces a dispensed line.
constexpr std::string_view DISPENSATIONS_QUERY
    = "SELECT\n"
      "MAX(ei.id) as id,\n"
      "MAX(ei.event_id) as event_id,\n"
      "ei.inventory_id,\n"
      "pc.name as product_name,\n"
      "SUM(ei.quantity) as quantity,\n"
      "(SUM(ei.quantity) - COALESCE(r.returned_qty, 0)) as available_quantity,\n"
      "MAX(e.timestamp) as timestamp,\n"
      "ci.door,\n"
      "ci.shelf,\n"
      "ci.position_range,\n"
      "pc.requires_tracking,\n"
      "ei.batch_number,\n"
      "ei.expiry_date,\n"
      "ci.sku\n"
      "FROM event_items ei\n"
      "JOIN events e ON ei.event_id = e.id\n"
      "JOIN cabinet_inventory ci ON ei.inventory_id = ci.id\n"
      "JOIN product_catalog pc ON ci.sku = pc.sku\n"
      "LEFT JOIN (\n"
      "SELECT eir.inventory_id, eir.batch_number, eir.expiry_date, SUM(eir.quantity) as returned_qty\n"
      "FROM events er\n"
      "JOIN event_items eir ON er.id = eir.event_id\n"
      "WHERE er.type = 'return' AND er.patient_id = ?1\n"
      "GROUP BY eir.inventory_id, eir.batch_number, eir.expiry_date\n"
      ") r ON ei.inventory_id = r.inventory_id\n"
      "AND (ei.batch_number = r.batch_number OR (ei.batch_number IS NULL AND r.batch_number IS NULL))\n"
      "AND (ei.expiry_date = r.expiry_date OR (ei.expiry_date IS NULL AND r.expiry_date IS NULL))\n"
      "WHERE e.type = 'dispense' AND e.patient_id = ?1\n"
      "GROUP BY ei.inventory_id, pc.name, ci.door, ci.shelf, ci.position_range, pc.requires_tracking, "
      "ei.batch_number, ei.expiry_date\n"
      "HAVING available_quantity > 0\n"
      "ORDER BY timestamp DESC";

constexpr db::RowSource PATIENT_ROW { "patients", 0 };
constexpr db::RowSource DISPENSED_ITEM { "event_items", 0 };
constexpr db::RowSource DISPENSED_LOCATION { "cabinet_inventory", 2 };
constexpr db::RowSource DISPENSED_PRODUCT { "product_catalog", 13 };

// Positions follow the column list in get_patients. A statement handed to map_patient_row must
// select the same seven columns in that order.
db::Patient read_patient_row(db::RowReader& row)
{
    db::Patient patient;
    patient.id = row.text(0, PATIENT_ROW, "id");
    patient.name = row.text(1, PATIENT_ROW, "name");
    // Bed, admission date and last dispensation may be NULL and then stay empty.
    patient.bed = row.optional_text(2, PATIENT_ROW, "bed");
    patient.admission_date = row.optional_int64(3, PATIENT_ROW, "admission_date");
    patient.status = row.text(4, PATIENT_ROW, "status");
    patient.last_dispensation = row.optional_int64(5, PATIENT_ROW, "last_dispensation");
    patient.created_at = row.int64(6, PATIENT_ROW, "created_at");
    return patient;
}

// Quantities are sums over the event's items; a NULL requires_tracking reads as false.
db::Dispensation read_dispensation_row(db::RowReader& row)
{
    // Positions follow DISPENSATIONS_QUERY. One line stands for a group of item rows with the same
    // location, batch number and expiry date, possibly from several dispenses.
    db::Dispensation line;
    // This id and the event id are each the largest in their group, so they stand for the group
    // and do not list its members.
    line.id = row.text(0, DISPENSED_ITEM, "id");
    line.event_id = row.text(1, DISPENSED_ITEM, "event_id");
    line.inventory_id = row.text(2, DISPENSED_ITEM, "inventory_id");
    line.product_name = row.text(3, DISPENSED_PRODUCT, "name");
    line.quantity = row.int64(4, DISPENSED_ITEM, "quantity");
    // Dispensed minus returned. Dispenses of 3 and 2 with a return of 1 read as quantity 5 and
    // available 4; once all 5 are back, the HAVING clause drops the line.
    line.available_quantity = row.int64(5, DISPENSED_ITEM, "quantity");
    // The latest dispense in the group, by which the query also sorts, newest first.
    line.timestamp = row.int64(6, DISPENSED_ITEM, "timestamp");
    line.door = row.text(7, DISPENSED_LOCATION, "door");
    line.shelf = row.text(8, DISPENSED_LOCATION, "shelf");
    line.position_range = row.text(9, DISPENSED_LOCATION, "position_range");
    line.requires_tracking = row.flag(10, DISPENSED_PRODUCT, "requires_tracking", false);
    line.batch_number = row.optional_text(11, DISPENSED_ITEM, "batch_number");
    line.expiry_date = row.optional_int64(12, DISPENSED_ITEM, "expiry_date");
    return line;
}

} // namespace

// Uses the same reader as the list, so a patient comes out alike from either.
Result<db::Patient> map_patient_row(db::Statement const& row) { return db::read_row(row, read_patient_row); }

Result<db::Dispensation> map_dispensation_row(db::Statement const& row)
{
    return db::read_row(row, read_dispensation_row);
}

Result<std::vector<db::Patient>> get_patients(db::Database const& database)
{
    // Declared before the statement and therefore destroyed after it, so the connection is held
    // until the rows are read.
    auto guard = TRY(database.get_connection());
    auto statement = guard->prepare("SELECT id, name, bed, admission_date, status, last_dispensation, created_at\n"
                                    "FROM patients\n"
                                    "WHERE status = 'active'\n"
                                    "ORDER BY name");
    if (!statement)
        return fail("Failed to prepare statement: {}", statement.error());
    return db::read_rows(*statement, read_patient_row, "patients", PATIENTS_LOG_TARGET);
}

Result<std::vector<db::Dispensation>> get_patient_dispensations(
    db::Database const& database, std::string const& patient_id)
{
    auto guard = TRY(database.get_connection());
    auto statement = guard->prepare(DISPENSATIONS_QUERY);
    if (!statement)
        return fail("Failed to prepare statement: {}", statement.error());
    // The query names ?1 twice, for the patient's returns and for the dispenses; a single bind
    // fills both.
    if (auto bound = statement->bind_text(1, patient_id); !bound)
        return fail("Failed to query dispensations: {}", bound.error());
    return db::read_rows(*statement, read_dispensation_row, "dispensations", PATIENTS_LOG_TARGET);
}

// The trimmed descriptor becomes the bed and part of the name: " Cama 4 " gives bed "Cama 4" and
// name "Temporal: Cama 4". Repeated calls with one descriptor create separate patients, as each
// gets a new id.
Result<db::Patient> create_temporal_patient(db::Database const& database, sync::OptionalApiClient const& api,
    std::string const& descriptor, SystemTimeSource const& clock)
{
    auto identifier = std::string(trim_unicode(descriptor));
    if (identifier.empty())
        return fail("El identificador no puede estar vacío");
    // Counted in UTF-8 bytes, although the message speaks of characters.
    if (identifier.size() > DESCRIPTOR_MAX_BYTES)
        return fail("El identificador no puede exceder 100 caracteres");

    // Declared outside the braces because the push and the answer need it after the connection is
    // released.
    db::Patient patient;
    {
        auto guard = TRY(database.get_connection());
        patient.id = fmt::format("{}{}", TEMPORARY_PATIENT_PREFIX, db::generate_uuid_v7());
        patient.name = fmt::format("Temporal: {}", identifier);

        // A clock before 1970 ends the call ahead of the insert, so no patient is stored.
        auto seconds = unix_seconds_at(clock());
        if (!seconds)
            return fail("Failed to get current timestamp: {}", "second time provided was later than self");
        auto now = *seconds;

        // Admission and creation share one reading of the clock. last_dispensation is not set, as
        // nothing has been dispensed yet.
        patient.bed = identifier;
        patient.admission_date = now;
        patient.status = "active";
        patient.created_at = now;

        auto inserted = guard->execute(
            "INSERT INTO patients (id, name, bed, admission_date, status, last_dispensation, created_at)\n"
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
            patient.id, patient.name, patient.bed, patient.admission_date, patient.status, patient.last_dispensation,
            patient.created_at);
        if (!inserted)
            return fail("Failed to create temporal patient: {}", inserted.error());
    }

    // Reached only after a successful insert. Without a client the patient is stored locally and
    // no push is started.
    if (api) {
        // Copies the fields, since the patient itself is still to be returned.
        sync::ApiPatient push { patient.id, patient.name, patient.bed, patient.admission_date, patient.status,
            patient.created_at };
        // The task may run after this call has returned, so it captures client, database and
        // patient data by value, not the references passed in. The lambda is mutable so that it
        // can move the data on.
        Runtime::instance().spawn_blocking(
            [client = *api.client, database = database, push = std::move(push)]() mutable {
                logging::run_at_edge(PATIENTS_LOG_TARGET, "API sync: patient push",
                    [&] { push_temporal_patient(client, database, std::move(push)); });
            });
    }
    // Does not wait for the push, so the answer says nothing about whether it succeeded.
    return patient;
}

// Runs in the calling thread; create_temporal_patient is what moves it to the background.
void push_temporal_patient(sync::ApiClient const& client, db::Database const& database, sync::ApiPatient patient)
{
    sync::push_patient(client, database, std::move(patient), PATIENTS_LOG_TARGET);
}

} // namespace tarvo::stock
