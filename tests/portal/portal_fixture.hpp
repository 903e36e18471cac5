#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "db/database.hpp"
#include "logging/log.hpp"
#include "support/temp_dir.hpp"

namespace tarvo::portal::testing {

inline std::int64_t now_seconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

constexpr std::int64_t DAY = 86'400;

// A stock database file with the real schema and one fixture of two cabinets:
//   CAB-1 inventory, listed in textual order A/1/1 inv-1, A/10/1 inv-2, A/2/1
//   inv-3, A/2/10 inv-4, A/2/2:4 inv-5; unreadable rows on door B (null stock,
//   a stock beyond 32 bits, a product whose requires_tracking is null). CAB-2
//   holds inv-9. Products IBU and IBU2 share the name "Ibuprofeno". Events
//   (newest first): ev-1 dispense by u1 of three CAB-1 items; ev-2 dispense by
//   u1; ev-3 return by u2; ev-6 load by u2 without items; ev-7 dispense in
//   CAB-2 by u3; ev-4 dispense by u1 29 days ago whose item has no inventory
//   id; ev-5 dispense by u1 31 days ago.
class PortalDatabase {
public:
    PortalDatabase()
        : now(now_seconds())
    {
        auto opened = db::Database::open(
            (dir / "tracking_cabinet.db").string(), []() -> Result<std::size_t> { return std::size_t { 8 }; });
        if (!opened)
            throw std::runtime_error(opened.error());
        database = *opened;
        auto t = [this](std::int64_t ago) { return std::to_string(now - ago); };
        exec("INSERT INTO product_catalog (sku, name, manufacturer, "
             "requires_tracking, created_at) VALUES "
             "('PARA', 'Paracetamol', 'Lab', 0, 1), ('IBU', 'Ibuprofeno', NULL, 0, "
             "1), "
             "('IBU2', 'Ibuprofeno', NULL, 0, 1), ('MORF', 'Morfina', NULL, 1, 1), "
             "('GASA', 'Gasas', NULL, NULL, 1);"
             "INSERT INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, "
             "position_range, stock, created_at, "
             "updated_at) VALUES "
             "('inv-5', 'CAB-1', 'PARA', 'A', '2', '2:4', 7, 1, 2), ('inv-4', "
             "'CAB-1', 'MORF', 'A', '2', '10', 50, 1, 2),"
             "('inv-3', 'CAB-1', 'IBU2', 'A', '2', '1', 100, 1, 2), ('inv-2', "
             "'CAB-1', 'IBU', 'A', '10', '1', 100, 1, 2),"
             "('inv-1', 'CAB-1', 'PARA', 'A', '1', '1', 100, 1, 2),"
             "('inv-null', 'CAB-1', 'PARA', 'B', '1', '1', NULL, 1, 2),"
             "('inv-big', 'CAB-1', 'PARA', 'B', '1', '2', 5000000000, 1, 2),"
             "('inv-nt', 'CAB-1', 'GASA', 'B', '1', '3', 1, 1, 2),"
             "('inv-9', 'CAB-2', 'PARA', 'A', '1', '1', 5, 1, 2);"
             "INSERT INTO patients (id, name, created_at) VALUES ('p1', 'Ana Ruiz', "
             "1);"
             "INSERT INTO events (id, type, user_id, patient_id, timestamp, notes) "
             "VALUES "
             "('ev-1', 'dispense', 'u1', 'p1', "
            + t(100) + ", 'urgente'), ('ev-2', 'dispense', 'u1', NULL, " + t(200)
            + ", NULL), ('ev-3', 'return', 'u2', NULL, " + t(300) + ", NULL), ('ev-6', 'load', 'u2', NULL, " + t(400)
            + ", NULL), ('ev-7', 'dispense', 'u3', NULL, " + t(500) + ", NULL), ('ev-4', 'dispense', 'u1', NULL, "
            + t(29 * DAY) + ", NULL), ('ev-5', 'dispense', 'u1', NULL, " + t(31 * DAY)
            + ", NULL);"
              "INSERT INTO event_items (id, event_id, inventory_id, quantity) VALUES "
              "('i1', 'ev-1', 'inv-1', 2), ('i2', 'ev-1', 'inv-2', 3), ('i3', "
              "'ev-1', 'inv-3', 1),"
              "('i4', 'ev-2', 'inv-2', 5), ('i5', 'ev-3', 'inv-1', 10), ('i6', "
              "'ev-4', NULL, 50),"
              "('i7', 'ev-5', 'inv-1', 1), ('i8', 'ev-7', 'inv-9', 4);");
    }

    // `count` more events in one transaction, one a second before the fixture's, each with two
    // items of CAB-1's readable locations (or CAB-2's), alternating dispenses and returns.
    void add_history(long count) const
    {
        exec(fmt::format(
            "BEGIN;"
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {count} - 1)"
            " INSERT INTO events (id, type, user_id, timestamp) SELECT printf('h-%07d', i),"
            " CASE WHEN i % 2 THEN 'return' ELSE 'dispense' END, 'u9', {start} + i FROM n;"
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2 * {count} - 1)"
            " INSERT INTO event_items (id, event_id, inventory_id, quantity, batch_number, expiry_date)"
            " SELECT printf('hi-%08d', i), printf('h-%07d', i / 2),"
            " CASE i % 6 WHEN 5 THEN 'inv-9' ELSE printf('inv-%d', 1 + i % 6) END, 1, 'L1', 1900000000 FROM n;"
            "COMMIT;",
            fmt::arg("count", count), fmt::arg("start", now - 40 * DAY - count)));
    }

    void exec(std::string const& sql) const
    {
        auto guard = database->get_connection();
        ASSERT_TRUE(guard) << guard.error();
        auto done = guard->connection().execute_batch(sql);
        ASSERT_TRUE(done) << sql << ": " << done.error();
    }

    tarvo::testing::TempDir dir;
    std::int64_t now;
    std::shared_ptr<db::Database> database;
};

// Runs `action` with the log captured from standard error and answers what it
// wrote; the log is off again afterwards so later tests stay quiet.
template <typename Action> std::string captured_log(Action&& action)
{
    {
        tarvo::testing::ScopedEnv colour("NO_COLOR", "1");
        tarvo::testing::ScopedEnv filter("TARVO_LOG", "tarvo_tracking_lib=debug");
        logging::install(logging::Output::Stderr);
    }
    ::testing::internal::CaptureStderr();
    std::forward<Action>(action)();
    auto text = ::testing::internal::GetCapturedStderr();
    tarvo::testing::ScopedEnv off("TARVO_LOG", "off");
    logging::install(logging::Output::Stderr);
    return text;
}

} // namespace tarvo::portal::testing
