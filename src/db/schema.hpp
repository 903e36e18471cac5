#pragma once

#include <string_view>

namespace tarvo::db {

// The stock database's schema script (schema.sql), embedded at build time.
std::string_view schema_sql();

} // namespace tarvo::db
