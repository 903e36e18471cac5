#pragma once

#include <string_view>

namespace tarvo::maintenance {

// The built-in product catalogue of the demo data: 49 medicines, one INSERT OR IGNORE each, run as one batch when a
// demo-data command finds the catalogue empty.
std::string_view catalog_seed_script();

} // namespace tarvo::maintenance
