/*
 * Runs the door commands by name through an ipc::Dispatcher and checks their JSON answers, the
 * MQTT messages they publish and the events they emit. The Commands fixture owns an installation
 * and a dispatcher, and turns the callback reply into a blocking call. Commands find the MQTT
 * client, the database and the configuration in the app's managed state, so a test must manage
 * what its commands need before calling them. Tests that open or list doors first call
 * testing::global_config(), because that door map is process-wide and not part of the managed
 * state.
 */
#include <future>
#include <gtest/gtest.h>

#include "core/runtime.hpp"
#include "db/database.hpp"
#include "doors/commands.hpp"
#include "doors/link.hpp"
#include "doors_fixture.hpp"
#include "ipc/dispatcher.hpp"
#include "support/recording_mqtt.hpp"

namespace tarvo::doors {
namespace {

using tarvo::testing::RecordingMqttClient;

// The command table behind a dispatcher, answering synchronously for the test.
class Commands {
public:
    Commands()
        : m_dispatcher(m_install.app(), Runtime::instance())
    {
        m_dispatcher.add(doors::commands());
    }

    ipc::Answer call(std::string const& name, Json args = Json::object())
    {
        // The promise is shared because the reply may come from a pool thread: the callback keeps
        // it alive for as long as it needs it. A promise can only be moved, so capturing it
        // directly would make the callback impossible to copy.
        auto promise = std::make_shared<std::promise<ipc::Answer>>();
        auto answer = promise->get_future();
        m_dispatcher.handle(
            ipc::Call { name, std::move(args), [promise](ipc::Answer reply) { promise->set_value(reply); } });
        // Waiting with a limit first lets a stalled command be reported by name.
        EXPECT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready) << name;
        return answer.get();
    }

    Json ok(std::string const& name, Json args = Json::object())
    {
        auto answer = call(name, std::move(args));
        EXPECT_TRUE(answer.ok) << name << ": " << answer.json;
        return Json::parse(answer.json);
    }

    // Errors also travel as JSON, as a plain string; get throws if the answer has another shape.
    std::string error(std::string const& name, Json args = Json::object())
    {
        auto answer = call(name, std::move(args));
        EXPECT_FALSE(answer.ok) << name << ": " << answer.json;
        return Json::parse(answer.json).get<std::string>();
    }

    testing::Installation& install() { return m_install; }
    ipc::Dispatcher& dispatcher() { return m_dispatcher; }

private:
    // The order of these members matters: the dispatcher is built from the installation's app, so
    // the installation must be constructed first and destroyed last.
    testing::Installation m_install;
    ipc::Dispatcher m_dispatcher;
};

// Compares names and run modes together, so adding, removing or renaming a command, or moving it
// between Pool and Sync, means changing this test as well.
TEST(DoorCommands, TableHoldsTheCabinetAndMqttCommands)
{
    std::map<std::string, ipc::Runs> table;
    for (auto const& entry : doors::commands())
        table[entry.name] = entry.runs;
    std::map<std::string, ipc::Runs> expected;
    for (auto const* name :
        { "get_active_cabinet_id", "get_cabinet_db_config", "get_door_configurations", "get_mqtt_connection_status",
            "lock_cabinet", "mark_door_closed_manually", "open_doors", "publish_mqtt_message", "sync_cabinet_doors",
            "test_mqtt_connection", "unlock_cabinet", "update_door_configurations" })
        expected[name] = ipc::Runs::Pool;
    // Reading the cabinet view and setting the restricted doors are the two commands expected to
    // run Sync.
    expected["get_cabinet_config"] = ipc::Runs::Sync;
    expected["set_restricted_door_ids"] = ipc::Runs::Sync;
    EXPECT_EQ(table, expected);
}

TEST(DoorCommands, MissingSharedStateIsNamed)
{
    Commands commands;
    struct Case {
        std::string command;
        std::string key;
    };
    // Nothing is managed in this fixture, so each command stops at the state it lacks, and the key
    // is the name the error must give.
    for (auto const& test : std::vector<Case> { { "open_doors", "mqttClient" }, { "unlock_cabinet", "mqttClient" },
             { "lock_cabinet", "mqttClient" }, { "publish_mqtt_message", "mqttClient" },
             { "get_cabinet_db_config", "db" }, { "sync_cabinet_doors", "db" }, { "update_door_configurations", "db" },
             { "get_active_cabinet_id", "config" } }) {
        SCOPED_TRACE(test.command);
        // One argument object serves all the commands. It holds valid values for those that take
        // arguments, so the error can only be about the state.
        EXPECT_EQ(commands.error(
                      test.command, Json::parse(R"({"doorIds":["A"],"enabledDoors":["A"],"topic":"t","payload":"p"})")),
            fmt::format("state not managed for field `{}` on command `{}`. You must call `.manage()` before using "
                        "this command",
                test.key, test.command));
    }
}

TEST(DoorCommands, CabinetMessagesAndDoorsThroughTheDispatcher)
{
    testing::global_config();
    Commands commands;
    auto client = std::make_shared<RecordingMqttClient>();
    // The client is registered under its interface type, which is the type the commands look up.
    commands.install().app().state().manage<MqttClient>(client);

    EXPECT_EQ(commands.ok("unlock_cabinet"), "Cabinet unlocked");
    EXPECT_EQ(commands.ok("lock_cabinet"), "Cabinet locked");
    // Asking for B twice opens it once: one result, a total of 1 and a single message.
    auto response = commands.ok("open_doors", Json::parse(R"({"doorIds":["B","B"]})"));
    EXPECT_EQ(response,
        Json::parse(
            R"({"results":[{"door_id":"B","success":true,"error":null,"board_id":1,"lock_number":2}],"total_doors":1,"successful":1,"failed":0})"));
    auto published = client->published();
    // The three messages come from unlock, lock and open_doors, in call order. Opening a door
    // sends the same cabinet-wide unlock as unlock_cabinet.
    ASSERT_EQ(published.size(), 3u);
    EXPECT_EQ(published[0].topic + " " + published[0].payload, "pcb/control unlock");
    EXPECT_EQ(published[1].topic + " " + published[1].payload, "pcb/control lock");
    EXPECT_EQ(published[2].topic + " " + published[2].payload, "pcb/control unlock");

    // From here on publishing fails, and each command must put its own prefix before the client's
    // message.
    client->fail_with("Failed to publish MQTT message: the request queue stayed full (32 requests) for 10000 ms");
    EXPECT_EQ(commands.error("unlock_cabinet"),
        "Failed to unlock cabinet: Failed to publish MQTT message: the request queue stayed full (32 requests) for "
        "10000 ms");
    EXPECT_EQ(commands.error("lock_cabinet"),
        "Failed to lock cabinet: Failed to publish MQTT message: the request queue stayed full (32 requests) for "
        "10000 ms");
    // The client is still failing, so getting the argument error shows that arguments are decoded
    // before anything is published.
    EXPECT_EQ(commands.error("open_doors", Json::parse(R"({"doorIds":"A"})")),
        "invalid args `doorIds` for command `open_doors`: invalid type: string \"A\", expected a sequence");
}

TEST(DoorCommands, PublishRefusesWildcardTopics)
{
    Commands commands;
    // A real link is used here instead of the recorder, because the topic check and the request
    // queue belong to it.
    auto link = MqttLink::create(LinkSettings {}, {});
    ASSERT_TRUE(link);
    // The shared pointer is copied, so the test can still inspect the queue through its own link.
    commands.install().app().state().manage<MqttClient>(std::shared_ptr<MqttClient>(*link));
    // Success means that the message was queued; the test never waits for a broker to receive it.
    EXPECT_EQ(commands.ok("publish_mqtt_message", Json::parse(R"({"topic":"kiosk/test","payload":"hola"})")),
        "Message published successfully");
    auto refused = commands.error("publish_mqtt_message", Json::parse(R"({"topic":"kiosk/#","payload":"x"})"));
    EXPECT_TRUE(refused.starts_with("Failed to publish MQTT message: ")) << refused;
    // Only the first message is in the queue, so the wildcard topic was refused before it took a
    // place. MQTT allows # in subscriptions but not in the topic of a published message.
    EXPECT_EQ((*link)->queued_requests(), 1u);
}

TEST(DoorCommands, ManualDoorCloseOnlyTellsTheFrontEnd)
{
    Commands commands;
    // No client, database or configuration is managed here, so the command works without them. The
    // answer is null and the result shows only in the event.
    EXPECT_EQ(commands.ok("mark_door_closed_manually", Json::parse(R"({"doorId":"Z"})")), Json(nullptr));
    auto events = commands.install().events().named("door-sensor-event");
    ASSERT_EQ(events.size(), 1u);
    auto payload = events[0].payload;
    EXPECT_GT(payload["timestamp"].get<std::uint64_t>(), 1600000000u);
    // The time differs on each run, so it is checked against a lower bound and then set to zero.
    // The dumped text can then be compared exactly, key order included.
    payload["timestamp"] = 0;
    EXPECT_EQ(payload.dump(), R"({"topic":"manual/Z","message":"shelf-sensor/close","timestamp":0,"door_id":"Z"})");

    // A refused event must reach the caller as an error, since the event is all this command
    // produces.
    commands.install().events().refuse("door-sensor-event");
    EXPECT_EQ(commands.error("mark_door_closed_manually", Json::parse(R"({"doorId":"B"})")),
        "Failed to emit door close event: event door-sensor-event refused");
}

TEST(DoorCommands, ConfigurationReadsAndEdits)
{
    testing::global_config();
    Commands commands;
    auto& app = commands.install().app();
    // The managed configuration is a separate copy of the process-wide one; get_active_cabinet_id
    // reads the managed one.
    app.state().manage<config::AppConfig>(std::make_shared<config::AppConfig>(testing::global_config()));
    auto database = testing::open_database(commands.install().root() / "tracking_cabinet.db");
    ASSERT_TRUE(database);
    app.state().manage<db::Database>(database);

    EXPECT_EQ(commands.ok("get_active_cabinet_id"), "CAB-TEST");
    auto doors = commands.ok("get_door_configurations");
    // The list has 26 entries, far more than the three doors synced below, and C is at index 2.
    ASSERT_EQ(doors.size(), 26u);
    EXPECT_EQ(doors[2], Json::parse(R"({"door_id":"C","enabled":true,"board_id":2,"lock_number":7})"));

    // The sync answers with the number of doors and has to run before the cabinet is read back
    // from the database.
    EXPECT_EQ(commands.ok("sync_cabinet_doors"), 3);
    EXPECT_EQ(commands.ok("get_cabinet_db_config")["cabinet_id"], "CAB-TEST");
    EXPECT_EQ(commands.ok("update_door_configurations", Json::parse(R"({"enabledDoors":["A","B"]})")),
        "Configuración actualizada. 2 puertas habilitadas.");
    EXPECT_EQ(commands.ok("get_cabinet_db_config")["num_doors"], 2);
    // The process-wide configuration keeps its start-up door map.
    EXPECT_EQ(commands.ok("get_door_configurations")[2]["enabled"], true);

    // D is accepted although only A and B are enabled now: the allowed ids do not depend on which
    // doors are enabled.
    EXPECT_EQ(commands.ok("set_restricted_door_ids", Json::parse(R"({"doorIds":["D"]})")),
        "Puertas restringidas actualizadas: D");
    auto view = commands.ok("get_cabinet_config");
    EXPECT_EQ(view["restricted_door_ids"], Json::parse(R"(["D"])"));
    // The view follows the file, so the update shows here: C is gone and B is on board 0, while
    // open_doors in the earlier test took board 1 for B from the start-up map.
    EXPECT_EQ(view["doors"], Json::parse(R"({"A":{"board_id":0,"lock_number":1},"B":{"board_id":0,"lock_number":2}})"));
}

} // namespace
} // namespace tarvo::doors
