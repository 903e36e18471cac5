/*
 * Supplies the fixtures and test doubles for the users tests. KioskStateTest reads the session
 * table back through a raw connection, and CommandTest builds on it by sending named calls through
 * a real dispatcher and waiting for the answers. Events and MQTT messages sent by the commands
 * land in two recording doubles, which can also be told to fail. The doubles guard their state
 * with a mutex, so a test may inspect them while other threads write. The global configuration is
 * shared by the whole process and outlives a single test.
 */
#pragma once

#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "core/runtime.hpp"
#include "db/kiosk_state.hpp"
#include "db/sqlite.hpp"
#include "doors/mqtt_client.hpp"
#include "ipc/dispatcher.hpp"
#include "logging/log.hpp"
#include "support/kiosk_state_file.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "users/commands.hpp"

namespace tarvo::users::testing {

struct EmittedEvent {
    std::string name;
    Json payload;
};

// Records every event; refuses them all while `refuse` is set.
class RecordingSink : public ipc::EventSink {
public:
    // A refused event returns an error and is not recorded, so events() holds just the accepted
    // ones, in order of arrival.
    Result<void> emit(std::string_view event, Json const& payload) override
    {
        std::lock_guard lock(m_mutex);
        if (m_refuse)
            return fail_text("window closed");
        m_events.push_back({ std::string(event), payload });
        return {};
    }
    // Returns a copy made under the lock, so the caller can walk it while further events come in.
    std::vector<EmittedEvent> events() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    void refuse(bool value)
    {
        std::lock_guard lock(m_mutex);
        m_refuse = value;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<EmittedEvent> m_events;
    bool m_refuse = false;
};

struct Published {
    std::string topic;
    std::string payload;
    doors::QoS qos;
    bool retain;
};

// Records every publish; fails them while `fail_with` holds a text.
class RecordingMqtt : public doors::MqttClient {
public:
    // The failure check comes first, so a failed publish leaves no trace in published().
    Result<void> publish(std::string topic, std::string payload, doors::QoS qos, bool retain) override
    {
        std::lock_guard lock(m_mutex);
        if (m_failure)
            return fail_text(*m_failure);
        m_published.push_back({ std::move(topic), std::move(payload), qos, retain });
        return {};
    }
    // Succeeds even while publishes are set to fail, and records nothing.
    Result<void> subscribe(std::string, doors::QoS) override { return {}; }

    std::vector<Published> published() const
    {
        std::lock_guard lock(m_mutex);
        return m_published;
    }
    // Pass nullopt to let publishes succeed again. An empty text still counts as a failure, since
    // only the presence of a value is tested.
    void fail_with(std::optional<std::string> text)
    {
        std::lock_guard lock(m_mutex);
        m_failure = std::move(text);
    }

private:
    // Mutable so that the const readers can lock it as well.
    mutable std::mutex m_mutex;
    std::vector<Published> m_published;
    std::optional<std::string> m_failure;
};

// Topics of the test configuration.
inline constexpr char const* PCB_CONTROL_TOPIC = "/pcb/control";
// This is a message body, not a topic: it is stored as the lock's open value in the configuration
// below.
inline constexpr char const* LOCK_OPEN_PAYLOAD = "OPEN_ALL";
inline constexpr char const* READER_DISABLE_TOPIC = "/pulsedock/disable";

// The process-wide configuration can be set once per process: the first test that needs it
// sets it, and tests that need it unset skip once it is there.
inline void ensure_global_config()
{
    // Makes repeated calls harmless: a configuration already in place is kept as it is, including
    // one set by other code.
    if (config::AppConfig::global())
        return;
    config::AppConfig config;
    config.mqtt.topics.pcb_control = PCB_CONTROL_TOPIC;
    config.mqtt.topics.lock.open = LOCK_OPEN_PAYLOAD;
    config.mqtt.topics.lock.close = "CLOSE_ALL";
    config.mqtt.topics.fingerprint.disable = READER_DISABLE_TOPIC;
    // Published only once the fields are filled in, as it cannot be set a second time.
    config::AppConfig::set_global(std::move(config));
}

// Success gives an empty string, so comparing with an expected error text also catches a call that
// should have failed but did not.
template <typename T> std::string error_of(Result<T> const& result) { return result ? std::string() : result.error(); }

// The users code's log lines written while `action` runs.
template <typename Action> std::string captured_log(Action&& action)
{
    // The filter must admit debug level, because the session tests look for DEBUG lines.
    return tarvo::testing::captured_log_of("tarvo_tracking_lib::users=debug", std::forward<Action>(action));
}

// One row of user_sessions as stored.
struct SessionRow {
    std::int64_t id = 0;
    std::string user_id;
    std::string user_name;
    // Kept as the stored integer rather than a bool, so that tests can tell 1 from other values.
    std::int64_t is_supervisor = 0;
    std::string login_method;
    std::optional<std::string> login_at;
    // Null unless the session was logged out. This is a date and time text, whereas ended_at holds
    // whole Unix seconds.
    std::optional<std::string> logout_at;
    // The raw text, unparsed, so tests can check its exact form and read rows whose JSON is
    // broken.
    std::optional<std::string> user_data_json;
    std::int64_t is_active = 0;
    std::optional<std::int64_t> ended_at;
};

// A kiosk-state database of its own under APPDATA, and a raw connection to inspect and seed it.
class KioskStateTest : public ::testing::Test, protected tarvo::testing::KioskStateFile {
protected:
    // Rows are sorted by id, so tests can address them by index. If the query cannot be prepared,
    // the test is marked failed and the list is empty.
    std::vector<SessionRow> sessions()
    {
        std::vector<SessionRow> rows;
        auto statement = raw().prepare("SELECT id, user_id, user_name, is_supervisor, login_method, login_at, "
                                       "logout_at, user_data_json, is_active, ended_at FROM user_sessions ORDER BY id");
        EXPECT_TRUE(statement) << statement.error();
        // The expectation above does not stop the function, so the loop checks the statement again
        // before using it.
        while (statement && statement->step().value_or(false)) {
            SessionRow row;
            // The column numbers follow the SELECT list above; changing one means changing the
            // other. Nullable columns go through the optional readers.
            row.id = statement->column_int64(0).value();
            row.user_id = statement->column_text(1).value();
            row.user_name = statement->column_text(2).value();
            row.is_supervisor = statement->column_int64(3).value();
            row.login_method = statement->column_text(4).value();
            row.login_at = statement->column_optional_text(5).value();
            row.logout_at = statement->column_optional_text(6).value();
            row.user_data_json = statement->column_optional_text(7).value();
            row.is_active = statement->column_int64(8).value();
            row.ended_at = statement->column_optional_int64(9).value();
            rows.push_back(std::move(row));
        }
        return rows;
    }

    std::int64_t active_count() { return count("SELECT COUNT(*) FROM user_sessions WHERE is_active = 1"); }
};

// The command table behind the real dispatcher, with a recording window and MQTT client.
class CommandTest : public KioskStateTest {
protected:
    // The doubles already exist here, since their default initialisers run before the constructor
    // body. They are put in place before any call is handled.
    CommandTest()
        : m_app(std::make_shared<ipc::App>())
        , m_runtime(2, 1)
        , m_dispatcher(ipc::AppHandle(m_app), m_runtime)
    {
        m_app->events = m_sink;
        // Registered under the interface type, which is the type the recording client stands in
        // for.
        m_app->state.manage<doors::MqttClient>(m_mqtt);
        m_dispatcher.add(commands());
    }

    ipc::AppHandle app() const { return ipc::AppHandle(m_app); }

    // Turns the dispatcher's callback into a blocking call. The callback refers to the local
    // promise and must run exactly once: without an answer the test would hang, and a second
    // set_value would throw.
    ipc::Answer call(std::string name, Json args = Json::object())
    {
        std::promise<ipc::Answer> promise;
        auto future = promise.get_future();
        m_dispatcher.handle(ipc::Call {
            std::move(name), std::move(args), [&](ipc::Answer answer) { promise.set_value(std::move(answer)); } });
        return future.get();
    }

    // The answer's value on success; a failed test otherwise.
    Json ok(std::string name, Json args = Json::object())
    {
        // The name is copied, not moved, because the failure message still needs it.
        auto answer = call(name, std::move(args));
        EXPECT_TRUE(answer.ok) << name << " answered " << answer.json;
        return Json::parse(answer.json);
    }

    // The error text of a rejected call.
    std::string rejected(std::string name, Json args = Json::object())
    {
        auto answer = call(name, std::move(args));
        EXPECT_FALSE(answer.ok) << name << " answered " << answer.json;
        // Errors travel as a JSON string, so parsing removes the quotes and escapes. An answer of
        // another JSON type throws here.
        return Json::parse(answer.json).get<std::string>();
    }

    // Lists the scenes in the order they were emitted. Each recorded event must carry a "scene"
    // text; at() throws if one does not.
    std::vector<std::string> scenes() const
    {
        std::vector<std::string> names;
        for (auto const& event : m_sink->events())
            names.push_back(event.payload.at("scene").get<std::string>());
        return names;
    }

    // The fixture keeps the concrete type for inspection while the application uses the same
    // object as its event sink.
    std::shared_ptr<RecordingSink> m_sink = std::make_shared<RecordingSink>();
    std::shared_ptr<RecordingMqtt> m_mqtt = std::make_shared<RecordingMqtt>();
    // Declaration order matters: the dispatcher is built from the application and the runtime, so
    // both must come before it, and they are destroyed after it.
    std::shared_ptr<ipc::App> m_app;
    Runtime m_runtime;
    ipc::Dispatcher m_dispatcher;
};

} // namespace tarvo::users::testing
