#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/result.hpp"
#include "db/database.hpp"
#include "db/records.hpp"
#include "db/sqlite.hpp"
#include "sync/api_client.hpp"

namespace tarvo::stock {

inline constexpr std::string_view TEMPORARY_PATIENT_PREFIX = "TEMP-";

// Row readers, strict by field type, over the columns of get_patients and of the
// dispensation query.
Result<db::Patient> map_patient_row(db::Statement const& row);
Result<db::Dispensation> map_dispensation_row(db::Statement const& row);

// Active patients by name (byte order).
Result<std::vector<db::Patient>> get_patients(db::Database const& database);

// What the patient can still return: dispensed quantities per location, batch number and
// expiry date, less the returns of that same location and batch; newest first.
Result<std::vector<db::Dispensation>> get_patient_dispensations(
    db::Database const& database, std::string const& patient_id);

// A patient created at the cabinet from a short identifier, stored unsynced; with a client its
// push starts in the background.
Result<db::Patient> create_temporal_patient(db::Database const& database, sync::OptionalApiClient const& api,
    std::string const& descriptor, SystemTimeSource const& clock = std::chrono::system_clock::now);

// The push of one created patient on the calling thread (sync::push_patient, logged as the
// patients'). Never fails; a failed push is logged and left for the sync loop.
void push_temporal_patient(sync::ApiClient const& client, db::Database const& database, sync::ApiPatient patient);

} // namespace tarvo::stock
