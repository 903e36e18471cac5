/*
 * Builds the surroundings the door tests run in. config_yaml turns a ConfigOptions value into YAML
 * text, which make_config parses in memory and Installation writes to disk for code that reads the
 * file. Installation also supplies an application handle bound to its own directories, LogCapture
 * gathers what is logged while it lives, and open_database opens the stock database. When
 * make_config or open_database fails, it records a test failure and returns a default
 * configuration or null.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <yaml-cpp/yaml.h>

#include "config/app_config.hpp"
#include "db/database.hpp"
#include "ipc/app_handle.hpp"
#include "logging/log.hpp"
#include "support/recording_events.hpp"
#include "support/temp_dir.hpp"

namespace tarvo::doors::testing {

// The values are pasted into the YAML text unchanged, so a string must be valid YAML where it
// lands. The two maps are in flow style to fit on one line.
struct ConfigOptions {
    std::string door_mode = "legacy";
    std::uint32_t unlock_time_ms = 550;
    std::string opening_modes = "{ dispense: sequential, return: sequential, load: sequential, adjust: batch }";
    std::string doors = "{ A: { board_id: 1, lock_number: 1 }, B: { board_id: 1, lock_number: 2 }, C: { board_id: 2, "
                        "lock_number: 7 } }";
    std::string cabinet_id = "CAB-TEST";
    std::uint16_t broker_port = 1883;
    // Being text, this can also hold something that is not a number.
    std::string keep_alive = "30";
    std::string cabinet_extra; // further lines of the cabinet section, indented by two blanks
};

// A complete configuration file in the layout of the shipped default.
inline std::string config_yaml(ConfigOptions const& options = {})
{
    // In a format string a doubled brace stands for one, so the written template reads
    // kerong/{boardId}/lock/{lockNumber}/command. The extra cabinet lines sit directly before
    // "couchdb:", so a non-empty value must end in a line break or it would swallow that key.
    return fmt::format(R"(system:
  sudo_password: ""
  dev_mode: false
mqtt:
  broker:
    host: 127.0.0.1
    port: {}
    client_id: kiosk-under-test
    keep_alive_secs: {}
  topics:
    fingerprint:
      ping: fp/ping
      connected: fp/connected
      disconnected: fp/disconnected
      touched: fp/touched
      identified: fp/identified
      unidentified: fp/unidentified
      enable: fp/enable
      disable: fp/disable
      delete_all: fp/delete_all
      delete_all_success: fp/delete_all/success
      enroll_success: fp/enroll/success
      enroll_step_error: fp/enroll/step/error
    pcb_control: pcb/control
    lock:
      open: unlock
      close: lock
    door:
      open: door_open
      close: door_closed
    kerong:
      command_template: "kerong/{{boardId}}/lock/{{lockNumber}}/command"
      response_template: "kerong/{{boardId}}/lock/{{lockNumber}}/response"
      status_template: "kerong/{{boardId}}/board/status"
      door_sensor_template: "kerong/{{boardId}}/lock/{{lockNumber}}/status"
      connection_status_template: "kerong/{{boardId}}/connection"
      service_status_template: "kerong/service/state"
cabinet:
  active_cabinet_id: "{}"
  unlock_time_ms: {}
  door_mode: {}
  door_opening_modes: {}
  door_timeout_ms: 600000
  doors: {}
{}couchdb:
  host: localhost
  port: 5984
  username: admin
  password: ""
  databases:
    containers: containers
    items: items
    users: users
)",
        options.broker_port, options.keep_alive, options.cabinet_id, options.unlock_time_ms, options.door_mode,
        options.opening_modes, options.doors, options.cabinet_extra);
}

inline config::AppConfig make_config(ConfigOptions const& options = {})
{
    // Broken YAML makes Load throw, which ends the test. A well-formed tree that from_tree refuses
    // is recorded as a failure and replaced by a default configuration.
    auto config = config::AppConfig::from_tree(YAML::Load(config_yaml(options)));
    EXPECT_TRUE(config) << config.error();
    return config ? *config : config::AppConfig {};
}

// The process-wide configuration can be set once per process: every test that needs it
// sets this same one.
inline config::AppConfig const& global_config()
{
    // A function-local static is initialised on the first call alone, so later calls skip
    // set_global and return the configuration already in place.
    static bool set = [] {
        config::AppConfig::set_global(make_config());
        return true;
    }();
    (void)set;
    return *config::AppConfig::global();
}

// An installation: the application's directories below a temporary directory, the user's
// configuration file written, and an application handle that records its events.
class Installation {
public:
    // An empty text leaves the installation without a configuration file.
    explicit Installation(std::string const& config_text = config_yaml())
    {
        ipc::AppPaths paths;
        paths.app_config_dir = m_root.path() / "config-home";
        paths.app_data_dir = m_root.path() / "data-home";
        // The tie assigns both members at once and replaces the plain App that m_app was
        // initialised with.
        std::tie(m_app, m_events) = tarvo::testing::recording_app(paths);
        if (!config_text.empty())
            write_config(config_text);
    }

    // This path must stay below the app_config_dir given in the constructor, since that is where
    // the code under test looks for config/default.yaml.
    std::filesystem::path config_file() const { return m_root.path() / "config-home/config/default.yaml"; }
    std::filesystem::path config_dir() const { return m_root.path() / "config-home/config"; }
    void write_config(std::string const& text) const { m_root.write("config-home/config/default.yaml", text); }
    std::string read_config() const { return tarvo::testing::read_file(config_file()); }

    ipc::AppHandle const& app() const { return m_app; }
    tarvo::testing::RecordingEvents& events() const { return *m_events; }
    std::filesystem::path root() const { return m_root.path(); }

private:
    // Declared first and so destroyed last: the directory outlives the handle and the event
    // record.
    tarvo::testing::TempDir m_root;
    ipc::AppHandle m_app { std::make_shared<ipc::App>() };
    std::shared_ptr<tarvo::testing::RecordingEvents> m_events;
};

// Collects the log lines written while it lives (all levels, no colour).
class LogCapture {
public:
    LogCapture()
    {
        ::setenv("NO_COLOR", "1", 1);
        ::setenv("TARVO_LOG", "tarvo_tracking_lib=trace", 1);
        // Both variables are set before the install, and the destructor keeps the same order to
        // change the level. Google Test allows one stderr capture at a time, so two LogCapture
        // objects must not overlap.
        logging::install(logging::Output::Stderr);
        ::testing::internal::CaptureStderr();
    }
    ~LogCapture()
    {
        // Ends the capture if no test asked for the text; otherwise stderr would stay redirected
        // and the next capture would abort.
        text();
        // Later tests run quiet again.
        ::setenv("TARVO_LOG", "tarvo_tracking_lib=off", 1);
        logging::install(logging::Output::Stderr);
    }
    LogCapture(LogCapture const&) = delete;
    LogCapture& operator=(LogCapture const&) = delete;

    // The first call ends the capture and keeps the text, because it can be fetched just once.
    // Lines logged after that call are not seen, so call this or contains after the code under
    // test has run.
    std::string const& text()
    {
        if (!m_taken) {
            m_text = ::testing::internal::GetCapturedStderr();
            m_taken = true;
        }
        return m_text;
    }
    bool contains(std::string const& line) { return text().find(line) != std::string::npos; }

private:
    bool m_taken = false;
    std::string m_text;
};

// A stock database file with the real schema.
inline std::shared_ptr<db::Database> open_database(std::filesystem::path const& path)
{
    // The callback can report a failure as well as a number, hence the spelled-out return type; a
    // bare 8 would make the lambda return int.
    auto database = db::Database::open(path.string(), []() -> Result<std::size_t> { return 8; });
    EXPECT_TRUE(database) << database.error();
    return database ? *database : nullptr;
}

} // namespace tarvo::doors::testing
