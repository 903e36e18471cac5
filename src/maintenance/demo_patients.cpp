/*
 * Adds demo patients from a fixed list of names. A row's index alone decides its name, bed and
 * length of stay, so a repeated run adds the same names again under new ids. The batch command
 * caps the requested number and inserts on one connection without an outer transaction.
 */
#include "maintenance/demo_patients.hpp"

#include <algorithm>
#include <array>

namespace tarvo::maintenance {

namespace {

constexpr std::array<std::string_view, DEMO_PATIENT_NAMES> NAMES {
    "María González",
    "José Rodríguez",
    "Carmen López",
    "Juan Martínez",
    "Ana Sánchez",
    "Luis Pérez",
    "Isabel Gómez",
    "Francisco Díaz",
    "Lucía Fernández",
    "Pedro Ramírez",
    "Elena Torres",
    "Miguel Herrera",
    "Rosa Morales",
    "Javier Castro",
    "Teresa Ruiz",
};

// The day count is joined into a date modifier: 4 becomes '-4 days', which moves the current time
// back four days. Both times are Unix seconds.
constexpr std::string_view INSERT_PATIENT
    = "INSERT INTO patients (id, name, bed, admission_date, status, created_at) VALUES (?1, ?2, ?3, unixepoch('now', "
      "'-' || ?4 || ' days'), 'active', unixepoch())";

} // namespace

// Throws std::out_of_range for an index of 15 or more.
std::string_view demo_patient_name(std::size_t index) { return NAMES.at(index); }

Result<void> insert_demo_patient(db::Connection& connection, std::size_t index)
{
    auto name = demo_patient_name(index);
    // Index 3 gives bed 103-B and an admission 4 days ago.
    auto bed = fmt::format("{}-{}", 100 + index, index % 2 == 0 ? 'A' : 'B');
    auto days = static_cast<std::int64_t>(index + 1);
    if (auto inserted = connection.execute(INSERT_PATIENT, db::generate_uuid_v7(), name, bed, days); !inserted)
        return fail("Failed to create patient {}: {}", name, inserted.error());
    return {};
}

Result<std::string> create_demo_patients(db::Database const& database, std::uint32_t num_patients)
{
    auto count = std::min<std::size_t>(num_patients, DEMO_PATIENT_NAMES);
    auto guard = TRY(database.get_connection());
    for (std::size_t index = 0; index < count; ++index)
        TRY_VOID(insert_demo_patient(*guard, index));
    return fmt::format("Created {} patients", count);
}

} // namespace tarvo::maintenance
