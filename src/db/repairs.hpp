#pragma once

#include "core/result.hpp"

namespace tarvo::db {

class Database;

// Mends what the file can hold after a process ended in the middle of a write or after a write
// by another connection: event items naming a position that is gone, and kept dispensed totals
// that differ from the events. Runs at every open right after the migrations, before anything
// reads; each mend is logged once when it found something.
Result<void> repair_stored_state(Database const& database);

} // namespace tarvo::db
