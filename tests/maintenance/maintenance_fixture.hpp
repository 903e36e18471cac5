#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "core/runtime.hpp"
#include "db/database.hpp"
#include "ipc/dispatcher.hpp"
#include "logging/log.hpp"
#include "maintenance/commands.hpp"
#include "support/command_fixture.hpp"
#include "support/temp_dir.hpp"
#include "sync/api_client.hpp"

namespace tarvo::maintenance::testing {

// Collects the log lines written while it lives (all levels, no colour); the log is switched
// off again afterwards so later tests stay quiet.
class LogCapture {
public:
    LogCapture()
    {
        install("tarvo_tracking_lib=trace");
        ::testing::internal::CaptureStderr();
    }
    ~LogCapture() { text(); }
    LogCapture(LogCapture const&) = delete;
    LogCapture& operator=(LogCapture const&) = delete;

    std::string const& text()
    {
        if (!m_taken) {
            m_text = ::testing::internal::GetCapturedStderr();
            m_taken = true;
            install("off");
        }
        return m_text;
    }

    // The first capture group of every line that matches, in order.
    std::vector<std::string> matches(std::string const& pattern)
    {
        std::vector<std::string> found;
        std::regex expression(pattern);
        auto const& all = text();
        for (std::sregex_iterator it(all.begin(), all.end(), expression), end; it != end; ++it)
            found.push_back((*it)[1].str());
        return found;
    }

    std::size_t count(std::string const& needle)
    {
        std::size_t found = 0;
        for (auto at = text().find(needle); at != std::string::npos; at = text().find(needle, at + 1))
            ++found;
        return found;
    }

private:
    static void install(char const* filter)
    {
        tarvo::testing::ScopedEnv colour("NO_COLOR", "1");
        tarvo::testing::ScopedEnv level("TARVO_LOG", filter);
        logging::install(logging::Output::Stderr);
    }

    bool m_taken = false;
    std::string m_text;
};

// The debug line the demo generator writes for each door's distribution pattern.
inline constexpr char const* PATTERN_LINE
    = R"(DEBUG \(DATABASE\): Door [A-Z] assigned pattern (\d+) \(unique: \d+/32\))";

// A configuration as the gated bodies receive it.
inline config::AppConfig dev_config(bool dev_mode = true, std::string cabinet_id = "CAB-001")
{
    config::AppConfig config;
    config.system.dev_mode = dev_mode;
    config.cabinet.active_cabinet_id = std::move(cabinet_id);
    return config;
}

// Catalogue states in which a placing command fails after its deletions, with its text.
struct CatalogueFailure {
    std::string label;
    std::string setup;
    std::string error;
};

inline std::vector<CatalogueFailure> catalogue_failures()
{
    return {
        { "a seed row fails",
            "CREATE TEMP TRIGGER boom BEFORE INSERT ON product_catalog WHEN NEW.sku = 'LIDO' BEGIN SELECT RAISE(ABORT, "
            "'boom'); END",
            "Failed to load product catalog seed: boom" },
        { "the seed adds nothing",
            "CREATE TEMP TRIGGER boom BEFORE INSERT ON product_catalog BEGIN SELECT RAISE(IGNORE); END",
            "No products found in catalog. Please ensure products are loaded first." },
        { "a product without sku", "INSERT INTO product_catalog (sku, name, created_at) VALUES (NULL, 'Sin código', 1)",
            "Failed to collect products: Invalid column type Null at index: 0, name: sku" },
    };
}

// A stock database file with the real schema, and the maintenance commands behind the real dispatcher with the database
// and an (initially empty) remote client as shared state. The process-wide configuration is never set in this binary.
class MaintenanceTest : public tarvo::testing::CommandFixture {
protected:
    MaintenanceTest()
        : CommandFixture(commands())
    {
    }

    // Every row of the query, its columns joined by "|" (NULL as "NULL").
    std::vector<std::string> rows(std::string const& sql)
    {
        auto guard = m_database->get_connection();
        EXPECT_TRUE(guard);
        auto statement = guard->connection().prepare(sql);
        EXPECT_TRUE(statement) << sql << ": " << statement.error();
        std::vector<std::string> out;
        while (statement && statement->step().value_or(false)) {
            std::string row;
            for (int i = 0; i < statement->column_count(); ++i) {
                if (i)
                    row += "|";
                switch (statement->column_type(i)) {
                case db::ColumnType::Integer:
                    row += std::to_string(*statement->column_int64(i));
                    break;
                case db::ColumnType::Real:
                    row += std::to_string(*statement->column_double(i));
                    break;
                case db::ColumnType::Text:
                    row += *statement->column_text(i);
                    break;
                default:
                    row += "NULL";
                }
            }
            out.push_back(std::move(row));
        }
        return out;
    }

    std::int64_t scalar(std::string const& sql)
    {
        auto found = rows(sql);
        return found.empty() ? -1 : std::stoll(found.front());
    }

    std::int64_t count(std::string const& table) { return scalar("SELECT COUNT(*) FROM " + table); }

    // Every table a maintenance command may touch, row by row: a failed command must leave it exactly as it was.
    std::vector<std::string> snapshot()
    {
        std::vector<std::string> all;
        for (auto const* table : { "event_items", "events", "patients", "cabinet_inventory", "product_catalog" }) {
            all.push_back(std::string("-- ") + table);
            auto table_rows = rows(std::string("SELECT * FROM ") + table + " ORDER BY rowid");
            all.insert(all.end(), table_rows.begin(), table_rows.end());
        }
        return all;
    }

    // A database in use: two products, three inventory rows (one of another cabinet), two patients, three events of two
    // items each.
    void fill_used_database()
    {
        exec("INSERT INTO product_catalog (sku, name, requires_tracking, created_at) VALUES ('PARA', 'Paracetamol "
             "local', 0, 7), ('MORF', 'Morfina local', 1, 7);INSERT INTO cabinet_inventory (id, cabinet_id, sku, door, "
             "shelf, position_range, stock, created_at, updated_at) VALUES ('inv-1', 'CAB-001', 'PARA', 'A', '1', "
             "'1:2', 50, 1, 1), ('inv-2', 'CAB-001', 'MORF', 'B', '2', '3', 50, 1, 1), ('inv-other', 'CAB-OTHER', "
             "'PARA', 'A', '1', '1:2', 50, 1, 1);INSERT INTO patients (id, name, created_at) VALUES ('pat-1', 'Ana', "
             "1), ('pat-2', 'Luis', 1);INSERT INTO events (id, type, user_id, patient_id, timestamp) VALUES ('ev-1', "
             "'dispense', 'u1', 'pat-1', 10), ('ev-2', 'dispense', 'u1', 'pat-2', 11), ('ev-3', 'dispense', 'u2', "
             "'pat-1', 12);INSERT INTO event_items (id, event_id, inventory_id, quantity) VALUES ('it-1', 'ev-1', "
             "'inv-1', 1), ('it-2', 'ev-1', 'inv-2', 1), ('it-3', 'ev-2', 'inv-1', 2), ('it-4', 'ev-2', 'inv-2', 1), "
             "('it-5', 'ev-3', 'inv-1', 1), ('it-6', 'ev-3', 'inv-2', 3);");
    }

    void clear_all()
    {
        exec("DROP TRIGGER IF EXISTS temp.boom; DELETE FROM event_items; DELETE FROM events; DELETE FROM patients; "
             "DELETE FROM cabinet_inventory; DELETE FROM product_catalog;");
    }

    // Rows of this cabinet per door, as "door|count".
    std::vector<std::string> rows_per_door(std::string const& cabinet_id = "CAB-001")
    {
        return rows("SELECT door, COUNT(*) FROM cabinet_inventory WHERE cabinet_id = '" + cabinet_id
            + "' GROUP BY door ORDER BY door");
    }

    // Rows whose stock does not follow the product's place in the sku-ordered catalogue.
    std::vector<std::string> stock_off_rule()
    {
        return rows("SELECT i.sku, i.stock FROM cabinet_inventory i JOIN (SELECT sku, ROW_NUMBER() OVER (ORDER BY sku) "
                    "- 1 AS rank FROM product_catalog) p ON p.sku = i.sku WHERE i.stock <> p.rank % 30 + 20");
    }

    void use_api(std::string const& url)
    {
        m_api->client = std::make_shared<sync::ApiClient>(sync::ApiClient::create(url, "test-key", "CAB-001"));
    }
};

} // namespace tarvo::maintenance::testing
