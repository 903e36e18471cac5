/*
 * Checks which files and environment variables make up an AppConfig, what is logged on the way and
 * how the process-wide instance behaves. Loading tests place YAML files in an Installation, call
 * load_with_app_handle with its handle or with null, and recognise the chosen source by the
 * cabinet id it carries. Environment tests first check how variable names become key paths, then
 * which of those paths change a loaded value. The remaining tests read the default file from the
 * source tree, and the last one sets the global configuration, which stays set for the rest of the
 * process.
 */
#include <gtest/gtest.h>

#include "config/app_config.hpp"
#include "config/loader.hpp"
#include "config_fixture.hpp"

namespace tarvo::config {
namespace {

using testing::BASE_CONFIG;
using testing::Installation;
using testing::LogCapture;

// The id acts as a label: each candidate file gets its own, so the loaded value tells which file
// was used.
std::string with_cabinet_id(std::string const& id) { return testing::replaced(BASE_CONFIG, "CAB-TEST", id); }

// Turns success and failure into one string, so a table row can expect either, and a failed result
// is not dereferenced.
std::string loaded_id(Result<AppConfig> const& config)
{
    if (!config)
        return "error: " + config.error();
    return config->cabinet.active_cabinet_id;
}

TEST(ConfigLoading, SearchesTheUserFileThenTheDevelopmentLocations)
{
    // One arrangement of files and the id or error text it should lead to.
    struct Layout {
        char const* name;
        // Whether the user file exists; with_handle decides whether the loader can find it.
        bool user;
        // Whether config/default.yaml exists below the working directory.
        bool first;
        // Whether ../config/default.yaml exists. The working directory is work/run, so this is
        // work/config/default.yaml, still inside the temporary root.
        bool second;
        // False passes a null handle, which leaves just the development locations.
        bool with_handle;
        std::string expected;
    };
    std::string const not_found = "error: missing configuration field \"No configuration file found. Please ensure "
                                  "config/default.yaml exists.\"";
    std::vector<Layout> const layouts {
        { "user file wins", true, true, true, true, "USER" },
        { "no user file", false, true, true, true, "DEV-1" },
        { "only the second location", false, false, true, true, "DEV-2" },
        { "no handle skips the user file", true, true, true, false, "DEV-1" },
        { "only the resource copy, which is never loaded", false, false, false, true, not_found },
    };
    for (auto const& layout : layouts) {
        SCOPED_TRACE(layout.name);
        // A fresh installation per row keeps files of an earlier row from being found.
        Installation installation;
        // The default copy in the resource directory only feeds the upgrade and the first copy.
        installation.write(installation.resource_file(), with_cabinet_id("RESOURCE"));
        if (layout.user)
            installation.write(installation.user_file(), with_cabinet_id("USER"));
        if (layout.first)
            installation.write(installation.working_dir() / "config/default.yaml", with_cabinet_id("DEV-1"));
        if (layout.second)
            installation.write(installation.working_dir() / "../config/default.yaml", with_cabinet_id("DEV-2"));
        auto config = AppConfig::load_with_app_handle(layout.with_handle ? &installation.handle() : nullptr);
        EXPECT_EQ(loaded_id(config), layout.expected);
    }
}

TEST(ConfigLoading, LogsEachStepOfTheSearch)
{
    Installation installation;
    // The name has no extension, yet the content is parsed as YAML like the others.
    installation.write(installation.working_dir() / "config/default", with_cabinet_id("DEV-PLAIN"));
    LogCapture log;
    auto config = AppConfig::load_with_app_handle(&installation.handle());
    // Read after the load, since text() ends the capture.
    auto const& lines = log.text();
    EXPECT_EQ(loaded_id(config), "DEV-PLAIN"); // a file named exactly config/default is found first
    // Each line is searched for on its own, so the loop proves presence, not order.
    for (auto const* line :
        { "DEBUG (CONFIG): Loading AppConfig", "DEBUG (CONFIG): Looking for config at: \"",
            "WARN  (CONFIG): Config file not found at app config directory", "DEBUG (CONFIG): Trying development paths",
            "DEBUG (CONFIG): Successfully built config from config/default",
            "DEBUG (CONFIG): Attempting to deserialize config", "DEBUG (CONFIG): Successfully deserialized AppConfig" })
        EXPECT_NE(lines.find(line), std::string::npos) << line << "\n" << lines;
}

TEST(ConfigLoading, UserFileThatDoesNotFitFailsWithoutTryingOtherLocations)
{
    Installation installation;
    // The pattern includes the number, so the broker's "port: 1883" stays valid and the error can
    // only concern couchdb.port.
    installation.write(installation.user_file(), testing::replaced(BASE_CONFIG, "port: 5984", "port: high"));
    // A valid alternative: had the loader moved on to it, the load would succeed and the assertion
    // below would fail.
    installation.write(installation.working_dir() / "config/default.yaml", with_cabinet_id("DEV-1"));
    auto config = AppConfig::load_with_app_handle(&installation.handle());
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error(),
        "invalid type: string \"high\", expected an unsigned 16-bit integer (0 to 65535) for key \"couchdb.port\"");
}

TEST(ConfigLoading, UnreadableUserFileFallsBackToDevelopmentLocations)
{
    Installation installation;
    // Contrast with the test before: a file that was read but has a wrong value ends the load,
    // while one that cannot be read lets the search continue.
    std::filesystem::create_directories(installation.user_file()); // exists, but cannot be read as a file
    installation.write(installation.working_dir() / "config/default.yaml", with_cabinet_id("DEV-1"));
    LogCapture log;
    auto config = AppConfig::load_with_app_handle(&installation.handle());
    EXPECT_EQ(loaded_id(config), "DEV-1");
    EXPECT_NE(log.text().find("ERROR (CONFIG): Failed to build config from app config directory"), std::string::npos);
}

TEST(ConfigLoading, LayersTheOptionalConfigFileOfADevelopmentLocation)
{
    Installation installation;
    installation.write(installation.working_dir() / "config/default.yaml", with_cabinet_id("DEV-1"));
    // Holds a single key, so everything else has to come from default.yaml.
    installation.write(installation.working_dir() / "config.yaml", "cabinet:\n  active_cabinet_id: LOCAL\n");
    auto config = AppConfig::load_with_app_handle(nullptr);
    EXPECT_EQ(loaded_id(config), "LOCAL");
    // The doors are in default.yaml alone. Two of them remain, so the layer is merged into the
    // cabinet map key by key instead of replacing it.
    EXPECT_EQ(config->cabinet.doors.size(), 2u);
}

TEST(ConfigLoading, WarnsAboutUnknownOperationsOnlyOnTheDevelopmentPath)
{
    // The new section goes inside cabinet, right after the id, and keeps the two-space indent that
    // makes it a sibling of doors.
    auto text = testing::replaced(BASE_CONFIG, "  active_cabinet_id: CAB-TEST\n",
        "  active_cabinet_id: CAB-TEST\n  door_opening_modes:\n    Dispense: batch\n");
    std::string const warning = "WARN  (CONFIG): Unknown operation types in door_opening_modes config: "
                                "[\"Dispense\"] (will fall back to Sequential)";
    {
        Installation installation;
        installation.write(installation.working_dir() / "config/default.yaml", text);
        LogCapture log;
        ASSERT_TRUE(AppConfig::load_with_app_handle(nullptr));
        EXPECT_NE(log.text().find(warning), std::string::npos) << log.text();
    }
    {
        Installation installation;
        installation.write(installation.user_file(), text);
        LogCapture log;
        auto config = AppConfig::load_with_app_handle(&installation.handle());
        ASSERT_TRUE(config) << config.error();
        // The entry is loaded with its mode although its name is the one the development path
        // warns about; the user path differs by staying silent.
        EXPECT_EQ(config->cabinet.door_opening_modes.at("Dispense"), DoorOpeningMode::Batch);
        EXPECT_EQ(log.text().find("Unknown operation types"), std::string::npos);
    }
}

TEST(ConfigLoading, TraceOfTheFileContentMasksSecrets)
{
    Installation installation;
    auto text = testing::replaced(BASE_CONFIG, "sudo_password: \"\"", "sudo_password: root-pass");
    // After the first replacement sudo_password is no longer empty, and the following databases
    // line ties this pattern to the couchdb password.
    text = testing::replaced(text, "password: \"\"\n  databases", "password: couch-pass\n  databases");
    // BASE_CONFIG has no http_server section, so appending one at the end adds a third secret
    // without creating a duplicate key.
    text += "http_server:\n  api_key: portal-key\n";
    installation.write(installation.user_file(), text);
    LogCapture log;
    ASSERT_TRUE(AppConfig::load_with_app_handle(&installation.handle()));
    auto const& lines = log.text();
    EXPECT_NE(lines.find("TRACE (CONFIG): Config file content:\n"), std::string::npos) << lines;
    // An ordinary value must still be readable, otherwise a trace that left out the whole content
    // would pass too.
    EXPECT_NE(lines.find("host: broker.local"), std::string::npos);
    for (auto const* secret : { "root-pass", "couch-pass", "portal-key" })
        EXPECT_EQ(lines.find(secret), std::string::npos) << secret;
}

TEST(ConfigEnvironment, SplitsVariableNamesIntoKeyPaths)
{
    // Nine entries, ended by a null pointer like the process environment. The prefix matches in
    // any letter case. MQTT_, MQTT__A and MQTT_A_ would each give an empty path part and are
    // dropped; MQTTX_A and HOME lack the prefix.
    char const* environment[] = { "MQTT_COUCHDB_HOST=db", "mqtt_mqtt_broker_port=1999", "Mqtt_System_Dev_Mode=true",
        "MQTT_=x", "MQTT__A=x", "MQTT_A_=x", "MQTTX_A=x", "HOME=/root", "MQTT_SYNC=", nullptr };
    auto overrides = environment_overrides(environment);
    ASSERT_EQ(overrides.size(), 4u);
    EXPECT_EQ(overrides[0].path, (std::vector<std::string> { "couchdb", "host" }));
    EXPECT_EQ(overrides[0].value, "db");
    EXPECT_EQ(overrides[1].path, (std::vector<std::string> { "mqtt", "broker", "port" }));
    // Every underscore splits, so Dev_Mode becomes two parts, dev and mode, and not the single key
    // dev_mode.
    EXPECT_EQ(overrides[2].path, (std::vector<std::string> { "system", "dev", "mode" }));
    EXPECT_EQ(overrides[3].path, (std::vector<std::string> { "sync" }));
    // An empty value still counts as an override; it is not treated as an unset variable.
    EXPECT_EQ(overrides[3].value, "");
}

TEST(ConfigEnvironment, OverridesReachableKeysOnly)
{
    // One variable, its value and a check on the resulting load.
    struct EnvCase {
        char const* name;
        char const* value;
        // Takes the whole result and not just the configuration, because some values are expected
        // to make the load fail.
        std::function<void(Result<AppConfig> const&)> check;
    };
    // Keys that contain an underscore cannot be reached: MQTT_SYSTEM_DEV_MODE points at system,
    // dev, mode, so dev_mode keeps its value, and the same holds for active_cabinet_id and
    // pcb_control. The password 007 must arrive as text with its zeros, and an empty host must
    // replace broker.local.
    std::vector<EnvCase> const cases {
        { "MQTT_COUCHDB_USERNAME", "operator", [](auto& c) { EXPECT_EQ(c->couchdb.username, "operator"); } },
        { "mqtt_couchdb_username", "lower", [](auto& c) { EXPECT_EQ(c->couchdb.username, "lower"); } },
        { "MQTT_COUCHDB_PASSWORD", "007", [](auto& c) { EXPECT_EQ(c->couchdb.password, "007"); } },
        { "MQTT_MQTT_BROKER_PORT", "1999", [](auto& c) { EXPECT_EQ(c->mqtt.broker.port, 1999); } },
        { "MQTT_MQTT_BROKER_HOST", "", [](auto& c) { EXPECT_EQ(c->mqtt.broker.host, ""); } },
        { "MQTT_SYSTEM_DEV_MODE", "true", [](auto& c) { EXPECT_FALSE(c->system.dev_mode); } },
        { "MQTT_CABINET_ACTIVE_CABINET_ID", "X", [](auto& c) { EXPECT_EQ(c->cabinet.active_cabinet_id, "CAB-TEST"); } },
        { "MQTT_MQTT_TOPICS_PCB_CONTROL", "x", [](auto& c) { EXPECT_EQ(c->mqtt.topics.pcb_control, "pcb/control"); } },
        { "MQTT_SYNC_URL", "https://remote",
            [](auto& c) {
                // BASE_CONFIG has no sync section, so the variable alone brings it into being. The
                // check also guards the access on the next line.
                ASSERT_TRUE(c->sync);
                EXPECT_EQ(c->sync->url, "https://remote");
            } },
        { "MQTT_MQTT_BROKER_PORT", "abc",
            [](auto& c) {
                // The port is replaced by text that is no number, which fails the load instead of
                // falling back to 1883 from the file.
                ASSERT_FALSE(c);
                EXPECT_NE(c.error().find("mqtt.broker.port"), std::string::npos);
            } },
        { "MQTT_CABINET_DOORS", "none",
            [](auto& c) {
                // The override puts a plain value where the file has a map of doors, and the error
                // names that key.
                ASSERT_FALSE(c);
                EXPECT_NE(c.error().find("expected a map for key \"cabinet.doors\""), std::string::npos) << c.error();
            } },
    };
    for (auto const& entry : cases) {
        // The value is part of the trace because MQTT_MQTT_BROKER_PORT appears in two cases.
        SCOPED_TRACE(std::string(entry.name) + "=" + entry.value);
        Installation installation;
        installation.write(installation.user_file(), BASE_CONFIG);
        // Lives until the end of the loop body, past the load inside check.
        tarvo::testing::ScopedEnv variable(entry.name, entry.value);
        entry.check(AppConfig::load_with_app_handle(&installation.handle()));
    }
}

TEST(ConfigDefaultFile, LoadsAndShipsNoSecrets)
{
    // The path starts at the source directory given at build time, so the result does not depend
    // on the working directory.
    auto config = AppConfig::from_file(std::filesystem::path(TARVO_SOURCE_DIR) / "config/default.yaml");
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->mqtt.broker.host, "localhost");
    EXPECT_EQ(config->mqtt.broker.port, 1883);
    EXPECT_EQ(config->couchdb.host, "localhost");
    EXPECT_EQ(config->couchdb.port, 5984);
    EXPECT_FALSE(config->system.dev_mode);
    EXPECT_TRUE(config->system.sudo_password.empty());
    EXPECT_TRUE(config->couchdb.password.empty());
    // Optional sections are asserted before use; EXPECT would continue and dereference an empty
    // one.
    ASSERT_TRUE(config->teltonika);
    EXPECT_TRUE(config->teltonika->password.empty());
    ASSERT_TRUE(config->sync);
    EXPECT_TRUE(config->sync->url.empty());
    EXPECT_TRUE(config->sync->api_key.empty());
    EXPECT_TRUE(config->http_server.enabled);
    EXPECT_EQ(config->http_server.port, 8080);
    // Here the key must be absent altogether, unlike sync, where the key is held as an empty
    // string.
    EXPECT_FALSE(config->http_server.api_key);
    // Joining the ids in iteration order checks the set of doors and their order in one
    // comparison; a missing or additional door changes the string.
    std::string letters;
    for (auto const& [door_id, mapping] : config->cabinet.doors)
        letters += door_id;
    EXPECT_EQ(letters, "ABCDEFGH");
    EXPECT_EQ(config->cabinet.doors.at("C").lock_number, 3);
    // Depends on the topics in the default file as well as on the code that collects them, so a
    // change to either may need a new count.
    EXPECT_EQ(config->get_all_subscription_topics().size(), 14u);
    // The lock-board handler recognises sensor topics of the form kerong/<board>/lock/<lock>/status.
    EXPECT_EQ(config->mqtt.topics.kerong.door_sensor_filter(), "kerong/+/lock/+/status");
    // Board 0 and lock 3 fill the two placeholders of the command template in that order.
    EXPECT_EQ(config->mqtt.topics.kerong.command_topic(0, 3), "kerong/0/lock/3/command");
}

TEST(ConfigGlobal, IsSetOnceAndReadWithoutLock)
{
    // Needs a process in which nothing has set the global configuration yet; another test that
    // calls set_global earlier in the same run would break this line.
    ASSERT_EQ(AppConfig::global(), nullptr);
    // Before the set, global() answers with null while require_global() turns the same state into
    // an error text.
    auto unset = require_global();
    ASSERT_FALSE(unset);
    EXPECT_EQ(unset.error(), "Global config not initialized");

    auto config = AppConfig::from_file(std::filesystem::path(TARVO_SOURCE_DIR) / "config/default.yaml");
    ASSERT_TRUE(config) << config.error();
    AppConfig::set_global(*config);
    ASSERT_NE(AppConfig::global(), nullptr);
    auto set = require_global();
    ASSERT_TRUE(set);
    EXPECT_EQ((*set)->cabinet.active_cabinet_id, config->cabinet.active_cabinet_id);

    // The second call runs in a child process, so its abort leaves this one running.
    EXPECT_DEATH(AppConfig::set_global(*config), "Global config already set");
    // Both ways of reading give the same object, so callers share one instance instead of
    // receiving copies.
    EXPECT_EQ(AppConfig::global(), *set);
}

} // namespace
} // namespace tarvo::config
