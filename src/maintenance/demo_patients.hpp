#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "db/database.hpp"

namespace tarvo::maintenance {

inline constexpr std::size_t DEMO_PATIENT_NAMES = 15;

// Demo patient row i (0 to 14): the i-th built-in name, bed "100+i" with "-A" for even i and "-B" for odd i,
// admitted i + 1 days ago, with a new id. The caller holds the connection.
Result<void> insert_demo_patient(db::Connection& connection, std::size_t index);

std::string_view demo_patient_name(std::size_t index);

// Adds the first min(num_patients, 15) demo patients, each insert on its own: a failure stops the run and the rows
// before it stay.
Result<std::string> create_demo_patients(db::Database const& database, std::uint32_t num_patients);

} // namespace tarvo::maintenance
