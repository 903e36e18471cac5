#pragma once

// What the demo inventory generator and the quick reset share: the catalogue seed on an empty catalogue, the product
// list in sku order, and the placement of products into layout slots.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "db/sqlite.hpp"
#include "maintenance/layouts.hpp"

namespace tarvo::maintenance {

// Runs the catalogue seed script when the catalogue holds no product, or when it cannot be counted. The caller holds
// the connection and its transaction.
Result<void> seed_catalog_if_empty(db::Connection& connection);

// Every sku of the catalogue in the database's binary order; an empty catalogue is a failure.
Result<std::vector<std::string>> load_product_skus(db::Connection& connection);

// The run state of one placing command. The cursor moves for every product tried, placed or not, so no product is
// placed twice; stock follows the cursor: (cursor mod 30) + 20.
class Placement {
public:
    Placement(db::Connection& connection, std::string cabinet_id, std::vector<std::string> skus);

    bool exhausted() const { return m_cursor >= m_skus.size(); }
    std::size_t remaining() const { return m_skus.size() - m_cursor; }
    std::size_t product_count() const { return m_skus.size(); }
    std::int32_t inserted() const { return m_inserted; }
    std::string const& current_sku() const { return m_skus.at(m_cursor); }
    std::string const& cabinet_id() const { return m_cabinet_id; }

    // Inserts the product under the cursor at this door, shelf and range and counts the row; the cursor stays. Answers
    // the database's error text on failure.
    Result<void> insert_current(std::string_view door, std::string_view shelf, std::string_view range);
    void advance() { ++m_cursor; }

    // Gives the door its layout, then fills the layout's slots in order until the products run out; a failed insert is
    // logged and its product skipped for good.
    void fill_door(std::string_view door);

private:
    db::Connection& m_connection;
    std::string m_cabinet_id;
    std::vector<std::string> m_skus;
    std::size_t m_cursor = 0;
    std::int32_t m_inserted = 0;
    LayoutChooser m_layouts;
};

} // namespace tarvo::maintenance
