/*
 * Checks that a row ends up in the same push state whether it is sent at once or by the queue's
 * retry. The fixture stores one unsynced event, patient and product, and the test sends each by
 * both roads, first to a server that accepts and then to one that refuses. Every push starts from
 * a reset row, and the state read back is compared with one expected string per answer.
 */
#include <gtest/gtest.h>

#include "sync/pushers.hpp"
#include "sync/sync_queue.hpp"
#include "sync_fixture.hpp"

using namespace tarvo;
using namespace tarvo::sync;
using tarvo::testing::ScriptedResponse;

namespace {

class Pushers : public sync::testing::SyncTest {
protected:
    Pushers()
    {
        add_product("P-1", 1);
        add_position("inv-1", "P-1", 5, 1);
        add_event("e-1", 100, "inv-1");
        exec("INSERT INTO patients (id, name, status, created_at) VALUES ('pat-1', 'Ana', 'active', 1)");
        exec("UPDATE cabinet_inventory SET synced = 1");
    }

    // The row's push state as "synced|attempts|stamped".
    std::string push_state(std::string const& table, std::string const& key_column, std::string const& key)
    {
        return rows("SELECT synced || '|' || sync_attempts || '|' || (last_sync_attempt IS NOT NULL) FROM " + table
            + " WHERE " + key_column + " = '" + key + "'");
    }
};

TEST_F(Pushers, TheImmediatePushAndTheRetryWriteBackTheSameForTheSameAnswer)
{
    struct Table {
        char const* table;
        char const* key_column;
        char const* key;
        std::function<void(ApiClient const&)> immediate;
        std::function<void(ApiClient const&)> retry;
    };
    std::vector<Table> tables {
        { "events", "id", "e-1",
            [&](ApiClient const& api) {
                push_event(api, ApiEvent { "e-1", "adjust", "u-1", std::nullopt, 100 }, *m_database, "test");
            },
            [&](ApiClient const& api) { retry_unsynced_events(*m_database, api); } },
        { "patients", "id", "pat-1",
            [&](ApiClient const& api) {
                push_patient(
                    api, *m_database, ApiPatient { "pat-1", "Ana", std::nullopt, std::nullopt, "active", 1 }, "test");
            },
            [&](ApiClient const& api) { retry_unsynced_patients(*m_database, api); } },
        { "product_catalog", "sku", "P-1",
            [&](ApiClient const& api) {
                push_product(api, *m_database, ApiProduct { "P-1", "Name P-1" }, "test");
            },
            [&](ApiClient const& api) { retry_unsynced_products(*m_database, api); } },
    };
    struct Outcome {
        char const* name;
        int status;
        char const* state;
    };
    // A refused push still counts the attempt and stamps its time; only the synced flag tells the
    // two outcomes apart.
    for (auto const& outcome : std::vector<Outcome> { { "accepted", 200, "1|1|1" }, { "refused", 500, "0|1|1" } }) {
        // The body is the same for both outcomes, leaving the status as the only difference. Its
        // processed count of 1 fits the single product sent.
        m_server.set_handler([status = outcome.status](auto const&) {
            return ScriptedResponse::reply(status, R"({"data":{"processed":1}})");
        });
        for (auto const& table : tables) {
            // std::pair deduces char const* from both literals despite their different lengths,
            // which gives the list the single element type it needs.
            for (auto const& [road, push] : { std::pair { "immediate", table.immediate }, { "retry", table.retry } }) {
                SCOPED_TRACE(std::string(table.table) + ", " + outcome.name + ", " + road);
                // Has no WHERE, as each table holds one row. Without the reset, the retry would
                // find the row already marked by the accepted immediate push and send nothing.
                exec(std::string("UPDATE ") + table.table
                    + " SET synced = 0, sync_attempts = 0, last_sync_attempt = " + "NULL");
                push(client());
                EXPECT_EQ(push_state(table.table, table.key_column, table.key), outcome.state);
            }
        }
    }
}

} // namespace
