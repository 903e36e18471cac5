/*
 * Gives configuration tests a complete sample YAML text, a temporary directory tree to work in and
 * a way to read log output. A test creates an Installation, writes files through it and passes its
 * handle to the code under test, with a LogCapture around the calls whose log lines matter.
 * Environment, working directory and stderr belong to the whole process, so tests using these
 * helpers must not overlap in threads of one process. ScopedCwd and LogCapture put back what they
 * changed when they are destroyed.
 */
#pragma once

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "ipc/app_handle.hpp"
#include "logging/log.hpp"
#include "support/temp_dir.hpp"

namespace tarvo::config::testing {

// A complete configuration without the optional sections; tests change it key by key.
inline std::string const BASE_CONFIG = R"(system:
  sudo_password: ""
mqtt:
  broker:
    host: broker.local
    port: 1883
    client_id: kiosk-test
    keep_alive_secs: 30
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
    pcb_control: pcb/control
    lock:
      open: unlock
      close: lock
    door:
      open: door/open
      close: door/close
    kerong:
      command_template: "lockboards/{boardId}/lock/{lockNumber}/command"
      response_template: "lockboards/{boardId}/lock/{lockNumber}/response"
      status_template: "lockboards/{boardId}/status"
      door_sensor_template: "locks/{boardId}/{lockNumber}/sensor"
      connection_status_template: "lockboards/{boardId}/connection"
      service_status_template: lockboards/service
cabinet:
  active_cabinet_id: CAB-TEST
  doors:
    A:
      board_id: 1
      lock_number: 1
    B:
      board_id: 1
      lock_number: 2
couchdb:
  host: couch.local
  port: 5984
  username: reader
  password: ""
  databases:
    containers: containers
    items: items
    users: users
)";

// The text with the first `from` replaced by `to`.
inline std::string replaced(std::string text, std::string const& from, std::string const& to)
{
    // Throws when nothing matches, so a test cannot carry on with unchanged text after BASE_CONFIG
    // is edited. Later matches stay as they are; a pattern that occurs more than once needs enough
    // context to hit the right place.
    auto pos = text.find(from);
    if (pos == std::string::npos)
        throw std::invalid_argument("no " + from + " in the text");
    return text.replace(pos, from.size(), to);
}

// Changes the working directory for the scope.
class ScopedCwd {
public:
    // The old directory is stored in the initializer list, before the body moves away from it. The
    // target is created first, since changing to a missing directory throws.
    explicit ScopedCwd(std::filesystem::path const& path)
        : m_previous(std::filesystem::current_path())
    {
        std::filesystem::create_directories(path);
        std::filesystem::current_path(path);
    }
    ~ScopedCwd() { std::filesystem::current_path(m_previous); }
    ScopedCwd(ScopedCwd const&) = delete;
    ScopedCwd& operator=(ScopedCwd const&) = delete;

private:
    std::filesystem::path m_previous;
};

// Collects the log lines written while it lives (all levels, no colour).
class LogCapture {
public:
    // The capture redirects the stderr file descriptor itself, so a logger installed by an earlier
    // instance still writes into it. Another LogCapture may start after this one has ended its
    // capture, not before.
    LogCapture()
    {
        // Installed once per process: every install leaves the previous logger behind.
        static bool const installed = [] {
            ::setenv("NO_COLOR", "1", 1);
            ::setenv("TARVO_LOG", "tarvo_tracking_lib=trace", 1);
            // Both variables are set before this call so that they are in place when the logger
            // starts.
            logging::install(logging::Output::Stderr);
            return true;
        }();
        (void)installed;
        ::testing::internal::CaptureStderr();
    }
    // Ends a capture that text() has not already ended; otherwise stderr would stay redirected and
    // the next capture would abort the process.
    ~LogCapture()
    {
        if (!m_taken)
            ::testing::internal::GetCapturedStderr();
    }
    LogCapture(LogCapture const&) = delete;
    LogCapture& operator=(LogCapture const&) = delete;

    // The first call ends the capture and stores the text; later calls return the same string.
    // Call it after the code under test has run, because lines logged afterwards are not included.
    // The reference is valid while this object lives.
    std::string const& text()
    {
        if (!m_taken) {
            m_text = ::testing::internal::GetCapturedStderr();
            m_taken = true;
        }
        return m_text;
    }

private:
    bool m_taken = false;
    std::string m_text;
};

// An installation in a temporary directory: XDG_CONFIG_HOME, HOME, a resource directory and a
// working directory of its own.
class Installation {
public:
    // The members are set up in declaration order: the temporary directory, then the environment,
    // then the working directory. The paths are resolved in the body, when both variables already
    // point into that directory.
    Installation()
        : m_home("HOME", (m_root.path() / "home").c_str())
        , m_config_home("XDG_CONFIG_HOME", (m_root.path() / "xdg").c_str())
        , m_cwd(m_root.path() / "work" / "run")
    {
        auto app = std::make_shared<ipc::App>();
        app->paths = ipc::resolve_paths(m_root.path() / "resources");
        m_handle = std::make_unique<ipc::AppHandle>(app);
    }

    ipc::AppHandle const& handle() const { return *m_handle; }
    std::filesystem::path user_file() const { return m_root.path() / "xdg/io.tarvo.tracking/config/default.yaml"; }
    std::filesystem::path backup_file() const
    {
        return m_root.path() / "xdg/io.tarvo.tracking/config/default.yaml.bak";
    }
    std::filesystem::path resource_file() const { return m_root.path() / "resources/config/default.yaml"; }
    std::filesystem::path working_dir() const { return m_root.path() / "work" / "run"; }
    std::filesystem::path root() const { return m_root.path(); }

    // The parent directories are created first, then the path is made relative to the root for
    // TempDir. For example, work/run/../config/default.yaml is written as
    // work/config/default.yaml.
    void write(std::filesystem::path const& path, std::string const& text) const
    {
        std::filesystem::create_directories(path.parent_path());
        m_root.write(std::filesystem::relative(path, m_root.path()).string(), text);
    }

private:
    // Must stay the first member: the initializers below use its path, and reverse destruction
    // restores the working directory before this directory goes away.
    tarvo::testing::TempDir m_root;
    tarvo::testing::ScopedEnv m_home;
    tarvo::testing::ScopedEnv m_config_home;
    ScopedCwd m_cwd;
    std::unique_ptr<ipc::AppHandle> m_handle;
};

} // namespace tarvo::config::testing
