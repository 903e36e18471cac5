#include "stock/patients.hpp"

#include "core/runtime.hpp"
#include "logging/log.hpp"
#include "stock/text.hpp"
#include "sync/pushers.hpp"

namespace tarvo::stock {

namespace {

constexpr std::string_view PATIENTS_LOG_TARGET = "tarvo_tracking_lib::commands::patients";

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
      "ei.expiry_date\n"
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

template <typename Record, typename Mapper>
Result<std::vector<Record>> collect(db::Statement& statement, Mapper mapper, std::string_view what)
{
    std::vector<Record> records;
    while (true) {
        auto row = statement.step();
        if (!row)
            return fail("Failed to collect {}: {}", what, row.error());
        if (!*row)
            return records;
        auto record = mapper(statement);
        if (!record)
            return fail("Failed to collect {}: {}", what, record.error());
        records.push_back(std::move(*record));
    }
}

} // namespace

Result<db::Patient> map_patient_row(db::Statement const& row)
{
    db::Patient patient;
    patient.id = TRY(row.column_text(0));
    patient.name = TRY(row.column_text(1));
    patient.bed = TRY(row.column_optional_text(2));
    patient.admission_date = TRY(row.column_optional_int64(3));
    patient.status = TRY(row.column_text(4));
    patient.last_dispensation = TRY(row.column_optional_int64(5));
    patient.created_at = TRY(row.column_int64(6));
    return patient;
}

Result<db::Dispensation> map_dispensation_row(db::Statement const& row)
{
    db::Dispensation line;
    line.id = TRY(row.column_text(0));
    line.event_id = TRY(row.column_text(1));
    line.inventory_id = TRY(row.column_text(2));
    line.product_name = TRY(row.column_text(3));
    line.quantity = TRY(row.column_int64(4));
    line.available_quantity = TRY(row.column_int64(5));
    line.timestamp = TRY(row.column_int64(6));
    line.door = TRY(row.column_text(7));
    line.shelf = TRY(row.column_text(8));
    line.position_range = TRY(row.column_text(9));
    line.requires_tracking = TRY(row.column_bool(10));
    line.batch_number = TRY(row.column_optional_text(11));
    line.expiry_date = TRY(row.column_optional_int64(12));
    return line;
}

Result<std::vector<db::Patient>> get_patients(db::Database const& database)
{
    auto guard = TRY(database.get_connection());
    auto statement = guard->prepare("SELECT id, name, bed, admission_date, status, last_dispensation, created_at\n"
                                    "FROM patients\n"
                                    "WHERE status = 'active'\n"
                                    "ORDER BY name");
    if (!statement)
        return fail("Failed to prepare statement: {}", statement.error());
    return collect<db::Patient>(*statement, map_patient_row, "patients");
}

Result<std::vector<db::Dispensation>> get_patient_dispensations(
    db::Database const& database, std::string const& patient_id)
{
    auto guard = TRY(database.get_connection());
    auto statement = guard->prepare(DISPENSATIONS_QUERY);
    if (!statement)
        return fail("Failed to prepare statement: {}", statement.error());
    if (auto bound = statement->bind_text(1, patient_id); !bound)
        return fail("Failed to query dispensations: {}", bound.error());
    return collect<db::Dispensation>(*statement, map_dispensation_row, "dispensations");
}

Result<db::Patient> create_temporal_patient(db::Database const& database, sync::OptionalApiClient const& api,
    std::string const& descriptor, SystemTimeSource const& clock)
{
    auto identifier = std::string(trim_unicode(descriptor));
    if (identifier.empty())
        return fail("El identificador no puede estar vacío");
    // Counted in UTF-8 bytes, although the message speaks of characters.
    if (identifier.size() > DESCRIPTOR_MAX_BYTES)
        return fail("El identificador no puede exceder 100 caracteres");

    db::Patient patient;
    {
        auto guard = TRY(database.get_connection());
        patient.id = fmt::format("{}{}", TEMPORARY_PATIENT_PREFIX, db::generate_uuid_v7());
        patient.name = fmt::format("Temporal: {}", identifier);

        auto seconds = unix_seconds_at(clock());
        if (!seconds)
            return fail("Failed to get current timestamp: {}", "second time provided was later than self");
        auto now = *seconds;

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

    if (api) {
        sync::ApiPatient push { patient.id, patient.name, patient.bed, patient.admission_date, patient.status,
            patient.created_at };
        Runtime::instance().spawn_blocking(
            [client = *api.client, database = database, push = std::move(push)]() mutable {
                logging::run_at_edge(PATIENTS_LOG_TARGET, "API sync: patient push",
                    [&] { push_temporal_patient(client, database, std::move(push)); });
            });
    }
    return patient;
}

void push_temporal_patient(sync::ApiClient const& client, db::Database const& database, sync::ApiPatient patient)
{
    sync::push_patient(client, database, std::move(patient), PATIENTS_LOG_TARGET);
}

} // namespace tarvo::stock
