// The maintenance commands through the headless host, gated by the process-wide configuration
// that the host's own set-up loads: development mode on, off, and no configuration at all.
#include <gtest/gtest.h>

#include <optional>

#include "db/database.hpp"
#include "maintenance/maintenance.hpp"
#include "support/host_process.hpp"
#include "support/mosquitto.hpp"
#include "support/temp_dir.hpp"

namespace tarvo::maintenance {
namespace {

using tarvo::testing::HostProcess;

// The two Dev modes write a configuration file that differs in dev_mode; NoConfiguration writes
// none, so the host finds nothing in its resource directory.
enum class Mode { DevOn, DevOff, NoConfiguration };

// One temporary directory serves as home, data, configuration and resource location for a host
// process. The test reaches the same database file directly, before the host starts and after it
// ends.
struct Kiosk {
    tarvo::testing::TempDir dir;

    // Must agree with XDG_DATA_HOME in options, which points at the data directory. Otherwise
    // prefill and count would work on another file than the host does.
    std::filesystem::path database_path() const { return dir.path() / "data/io.tarvo.tracking/tracking_cabinet.db"; }

    // A database in use before the kiosk starts: patients, events and their items, and no catalogue.
    void prefill() const
    {
        // Opening a SQLite database creates the file but not the directories above it.
        std::filesystem::create_directories(database_path().parent_path());
        auto opened
            = db::Database::open(database_path().string(), []() -> Result<std::size_t> { return std::size_t { 8 }; });
        ASSERT_TRUE(opened) << opened.error();
        auto guard = (*opened)->get_connection();
        ASSERT_TRUE(guard);
        // Parents come before children because of the foreign keys, and inventory_id is NULL as
        // there is no inventory yet. The 2 patients, 3 events and 6 items are the numbers the
        // steps below expect when nothing is deleted.
        auto filled = guard->connection().execute_batch(
            "INSERT INTO patients (id, name, created_at) VALUES ('pat-1', 'Ana', 1), ('pat-2', 'Luis', 1);INSERT INTO "
            "events (id, type, user_id, patient_id, timestamp) VALUES ('ev-1', 'dispense', 'u1', 'pat-1', 10), "
            "('ev-2', 'dispense', 'u1', 'pat-2', 11), ('ev-3', 'return', 'u2', 'pat-1', 12);INSERT INTO event_items "
            "(id, event_id, inventory_id, quantity) VALUES ('it-1', 'ev-1', NULL, 1), ('it-2', 'ev-1', NULL, 1), "
            "('it-3', 'ev-2', NULL, 1), ('it-4', 'ev-2', NULL, 1), ('it-5', 'ev-3', NULL, 1), ('it-6', 'ev-3', NULL, "
            "1);");
        ASSERT_TRUE(filled) << filled.error();
    }

    HostProcess::Options options(Mode mode) const
    {
        if (mode != Mode::NoConfiguration) {
            auto text = tarvo::testing::read_file(TARVO_SOURCE_DIR "/config/default.yaml");
            // The portal stays off: nothing here needs its port.
            for (auto [from, to] : { std::pair<std::string, std::string> { "dev_mode: false",
                                         mode == Mode::DevOn ? "dev_mode: true" : "dev_mode: false" },
                     { "http_server:\n  enabled: true", "http_server:\n  enabled: false" } }) {
                auto at = text.find(from);
                // A text that is not found would leave the host in the wrong mode without notice,
                // so it is reported. In DevOff the dev_mode replacement changes nothing but still
                // confirms that the default file says false. This is an expectation because
                // assertions that return cannot be used in a function with a result.
                EXPECT_NE(at, std::string::npos) << from;
                if (at != std::string::npos)
                    text.replace(at, from.size(), to);
            }
            dir.write("resources/config/default.yaml", text);
        }
        std::filesystem::create_directories(dir.path() / "work");
        HostProcess::Options options;
        options.args = { "--resource-dir", (dir.path() / "resources").string() };
        // The broker is a closed loopback port: nothing here needs it.
        options.env = { { "HOME", dir.path().string() }, { "XDG_DATA_HOME", (dir.path() / "data").string() },
            { "XDG_CONFIG_HOME", (dir.path() / "config").string() }, { "APPDATA", (dir.path() / "appdata").string() },
            { "NO_COLOR", "1" }, { "TARVO_LOG", "tarvo_tracking_lib=info" }, { "MQTT_MQTT_BROKER_HOST", "127.0.0.1" },
            { "MQTT_MQTT_BROKER_PORT", std::to_string(tarvo::testing::free_loopback_port()) } };
        // An empty directory of its own, so the host does not start in the one the test was run
        // from.
        options.working_dir = dir.path() / "work";
        return options;
    }

    // Reads through a connection of its own, not through the host. An unreadable count becomes -1,
    // which equals no expected number.
    std::int64_t count(std::string const& table) const
    {
        auto connection = db::Connection::open(database_path().string());
        EXPECT_TRUE(connection);
        auto statement = connection->prepare("SELECT COUNT(*) FROM " + table);
        EXPECT_TRUE(statement && statement->step().value_or(false));
        return statement->column_int64(0).value_or(-1);
    }
};

// Builds the host's answer without its id, for example {"ok":3}.
Json ok(Json value) { return { { "ok", std::move(value) } }; }
Json err(std::string text) { return { { "err", std::move(text) } }; }

TEST(MaintenanceHost, DevelopmentModeOfTheLoadedConfigurationGatesTheDeletingCommands)
{
    auto const refused = err(std::string(DEV_MODE_REFUSAL));
    // otherwise holds for two modes, so a missing configuration has to refuse exactly what
    // dev_mode false refuses.
    struct Step {
        std::string command;
        Json args;
        Json in_dev_mode;
        Json otherwise;
    };
    // The order matters, as each step works on what the earlier ones left. In development mode 10
    // patients from the reset and 2 created later give the 12 deleted, and 49 + 7 gives the 56
    // inventory items, so door E held nothing before its own request. clean_database then finds
    // only zeros. Door Q is a range error in development mode but a plain refusal elsewhere, so
    // the mode is checked before the arguments. Creating patients is not gated.
    std::vector<Step> const steps {
        { "get_events_count", Json::object(), ok(3), ok(3) },
        { "quick_reset_database", Json::object(),
            ok("Reseteo rápido completado: 10 pacientes creados, 49 medicamentos únicos distribuidos en 8 puertas (A, "
               "B, C, D, E, F, G, H). Cada puerta usa un patrón único de distribución según la configuración del YML."),
            refused },
        { "get_events_count", Json::object(), ok(0), ok(3) },
        { "create_demo_inventory", { { "selectedDoors", { "E" } } },
            ok("Demo inventory created successfully: 7 unique inventory item(s) across 1 door(s): E. Each product "
               "appears only once. Each door uses a distinct pattern from 32 unique layouts with varied sizes."),
            refused },
        { "create_demo_inventory", { { "selectedDoors", { "Q" } } }, err("Door Q is out of range. Valid doors are A-P"),
            refused },
        { "create_demo_patients", { { "numPatients", 2 } }, ok("Created 2 patients"), ok("Created 2 patients") },
        { "delete_all_events", Json::object(), ok("Deleted 0 events"), refused },
        { "delete_all_patients", Json::object(), ok("Deleted 12 patients"), refused },
        { "delete_all_inventory", Json::object(), ok("Deleted 56 inventory items"), refused },
        { "clean_database", Json::object(),
            ok("Database cleaned successfully. Deleted: 0 event_items, 0 events, 0 patients, 0 inventory items. "
               "Products preserved."),
            refused },
        { "get_event_items_count", Json::object(), ok(0), ok(6) },
    };
    for (auto mode : { Mode::DevOn, Mode::DevOff, Mode::NoConfiguration }) {
        SCOPED_TRACE(mode == Mode::DevOn ? "dev_mode true"
                : mode == Mode::DevOff   ? "dev_mode false"
                                         : "no configuration");
        // A new directory and database for each mode, so that deletions made under DevOn cannot
        // affect the counts of the next one.
        Kiosk kiosk;
        kiosk.prefill();
        {
            HostProcess host(kiosk.options(mode));
            for (auto const& step : steps) {
                SCOPED_TRACE(step.command + " " + step.args.dump());
                auto answer = host.call(step.command, step.args);
                // The id belongs to the single call and is not part of the expected answers.
                answer.erase("id");
                EXPECT_EQ(answer, mode == Mode::DevOn ? step.in_dev_mode : step.otherwise) << host.stderr_text();
                // Looked at in the middle of the sequence because later steps add two patients and
                // then delete them all.
                if (mode == Mode::DevOn && step.command == "quick_reset_database") {
                    auto patients = host.call("get_patients");
                    ASSERT_TRUE(patients.contains("ok")) << patients.dump();
                    std::vector<std::string> beds;
                    for (auto const& patient : patients["ok"])
                        beds.push_back(patient["bed"].get<std::string>());
                    // Sorted so that the check does not depend on the order in which patients are
                    // listed. Beds run from 100 to 109, with A on even and B on odd numbers.
                    std::sort(beds.begin(), beds.end());
                    EXPECT_EQ(beds,
                        (std::vector<std::string> { "100-A", "101-B", "102-A", "103-B", "104-A", "105-B", "106-A",
                            "107-B", "108-A", "109-B" }));
                }
            }
            // The host is told to end by closing its input and is then waited for, so its work on
            // the database is over before the counts below.
            host.close_input();
            host.wait_exit(std::chrono::seconds(20));
        }
        bool dev = mode == Mode::DevOn;
        EXPECT_EQ(kiosk.count("events"), dev ? 0 : 3);
        EXPECT_EQ(kiosk.count("event_items"), dev ? 0 : 6);
        // Outside development mode the 2 prefilled patients and the 2 created ones remain, since
        // only the deleting commands were refused.
        EXPECT_EQ(kiosk.count("patients"), dev ? 0 : 4);
        EXPECT_EQ(kiosk.count("cabinet_inventory"), 0);
        // Deleting inventory and cleaning the database leave the catalogue loaded by the reset in
        // place. In the other modes every command that would load it was refused.
        EXPECT_EQ(kiosk.count("product_catalog"), dev ? 49 : 0);
    }
}

} // namespace
} // namespace tarvo::maintenance
