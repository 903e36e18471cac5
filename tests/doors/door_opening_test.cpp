/*
 * Checks which unlock messages go out for a list of doors and what the response says about them.
 * Most tests give a recording client to open_doors or open_doors_with_mode and compare its
 * published messages with the response; the last one goes through MqttLink and a real Mosquitto
 * broker. Addresses come from make_config: A is board 1 lock 1, B is board 1 lock 2 and C is board
 * 2 lock 7. A door that is unknown or cannot be published becomes a failed result, while a missing
 * configuration fails the call, except when open_doors gets an empty list.
 */
#include <algorithm>
#include <gtest/gtest.h>

#include "doors/door_opening.hpp"
#include "doors/link.hpp"
#include "doors_fixture.hpp"
#include "support/mosquitto.hpp"
#include "support/recording_mqtt.hpp"

namespace tarvo::doors {
namespace {

using tarvo::testing::RecordingMqttClient;
using testing::ConfigOptions;
using testing::make_config;

// Sorted, so that a test does not depend on the order of publishing. Repeats are kept, so a door
// unlocked twice would show.
std::vector<std::string> topics_of(RecordingMqttClient const& client)
{
    std::vector<std::string> topics;
    for (auto const& publish : client.published())
        topics.push_back(publish.topic);
    std::sort(topics.begin(), topics.end());
    return topics;
}

// The reference points into the response, so the response must outlive it.
DoorOpenResult const& result_for(OpenDoorsResponse const& response, std::string const& door)
{
    auto found = std::find_if(response.results.begin(), response.results.end(),
        [&](DoorOpenResult const& result) { return result.door_id == door; });
    EXPECT_NE(found, response.results.end()) << door;
    return *found;
}

TEST(DoorOpening, LegacyModeSendsTheCabinetMessageOncePerDistinctDoor)
{
    auto config = make_config();
    RecordingMqttClient client;
    // A is listed twice but counts once, which makes two doors and two messages.
    auto response = open_doors(client, { "A", "A", "B" }, &config);
    ASSERT_TRUE(response) << response.error();

    EXPECT_EQ(Json(*response)["total_doors"], 2);
    EXPECT_EQ(response->successful, 2u);
    EXPECT_EQ(response->failed, 0u);
    auto published = client.published();
    ASSERT_EQ(published.size(), 2u);
    // The legacy message carries no address, so both doors send the same text and just the results
    // tell them apart. It must not be retained: a broker hands a retained message to later
    // subscribers, which would repeat the unlock.
    for (auto const& publish : published) {
        EXPECT_EQ(publish.topic, "pcb/control");
        EXPECT_EQ(publish.payload, "unlock");
        EXPECT_EQ(publish.qos, QoS::AtLeastOnce);
        EXPECT_FALSE(publish.retain);
    }
    EXPECT_EQ(Json(result_for(*response, "A")),
        Json::parse(R"({"door_id":"A","success":true,"error":null,"board_id":1,"lock_number":1})"));
}

TEST(DoorOpening, KerongModeAddressesEachBoardAndLock)
{
    auto config = make_config(ConfigOptions { .door_mode = "kerong", .unlock_time_ms = 800 });
    RecordingMqttClient client;
    auto response = open_doors(client, { "C", "A" }, &config);
    ASSERT_TRUE(response) << response.error();

    // Board and lock are filled into the command template, so C, on board 2 with lock 7, gives
    // kerong/2/lock/7/command.
    EXPECT_EQ(topics_of(client), (std::vector<std::string> { "kerong/1/lock/1/command", "kerong/2/lock/7/command" }));
    for (auto const& publish : client.published())
        EXPECT_EQ(publish.payload, R"({"action":"unlock","unlockTime":800})");
    EXPECT_EQ(result_for(*response, "C").board_id, 2);
    EXPECT_EQ(result_for(*response, "C").lock_number, 7);
}

TEST(DoorOpening, DefaultUnlockTimePayloadIsCompact)
{
    auto config = make_config(ConfigOptions { .door_mode = "kerong" });
    // No configured door has board 0 or lock 255, so the message is built from the numbers alone,
    // without looking up a door.
    auto message = unlock_message(config, 0, 255);
    EXPECT_EQ(message.topic, "kerong/0/lock/255/command");
    EXPECT_EQ(message.payload, R"({"action":"unlock","unlockTime":550})");
    // The 36 characters leave no room for blanks: a single space after a colon would make it 37.
    EXPECT_EQ(message.payload.size(), 36u);
}

TEST(DoorOpening, UnknownDoorsAndFailedPublishesAreResultsNotErrors)
{
    auto config = make_config(ConfigOptions { .door_mode = "kerong" });
    RecordingMqttClient client;
    // Only B's topic is refused. A lies on the same board and still opens, so one failed publish
    // does not stop the others; small a and Z are not configured, which makes one success and
    // three failures.
    client.fail_topic("kerong/1/lock/2/command", "Failed to publish MQTT message: the request queue is full");
    auto response = open_doors(client, { "a", "A", "B", "Z" }, &config);
    ASSERT_TRUE(response) << response.error();

    EXPECT_EQ(response->total_doors, 4u);
    EXPECT_EQ(response->successful, 1u);
    EXPECT_EQ(response->failed, 3u);
    // An unknown door has no address to report, hence the nulls. B below did have one, so its
    // failed result keeps board 1 and lock 2.
    EXPECT_EQ(Json(result_for(*response, "a")),
        Json::parse(
            R"({"door_id":"a","success":false,"error":"Door 'a' not configured in cabinet.doors","board_id":null,"lock_number":null})"));
    EXPECT_EQ(Json(result_for(*response, "B")),
        Json::parse(
            R"({"door_id":"B","success":false,"error":"MQTT publish failed: Failed to publish MQTT message: the request queue is full","board_id":1,"lock_number":2})"));
    EXPECT_EQ(topics_of(client), std::vector<std::string> { "kerong/1/lock/1/command" });
}

TEST(DoorOpening, EmptyListNeedsNoConfiguration)
{
    RecordingMqttClient client;
    // With no doors the configuration is never needed, so null is accepted; the same call with one
    // door fails.
    auto response = open_doors(client, {}, nullptr);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(Json(*response), Json::parse(R"({"results":[],"total_doors":0,"successful":0,"failed":0})"));
    EXPECT_TRUE(client.published().empty());

    auto unset = open_doors(client, { "A" }, nullptr);
    ASSERT_FALSE(unset);
    EXPECT_EQ(unset.error(), "Global config not initialized");
}

TEST(DoorOpening, OpeningModePerOperation)
{
    auto config = make_config();
    // Sequential mode opens just the first door of the list as given: "load" with C, A opens C,
    // not the alphabetically first A. Batch mode opens each distinct door, so C, A, C opens two.
    // An empty list succeeds in both modes.
    struct Case {
        std::string operation;
        std::vector<std::string> doors;
        // Written in sorted order, because the opened doors are sorted before the comparison.
        std::vector<std::string> opened;
    };
    // adjust is batch in the fixture; an operation without an entry is sequential.
    std::vector<Case> cases = {
        { "load", { "C", "A" }, { "C" } },
        { "adjust", { "C", "A", "C" }, { "A", "C" } },
        { "unknown-operation", { "B", "A" }, { "B" } },
        { "load", {}, {} },
        { "adjust", {}, {} },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.operation + " with " + std::to_string(test.doors.size()) + " doors");
        RecordingMqttClient client;
        auto response = open_doors_with_mode(client, test.doors, test.operation, &config);
        ASSERT_TRUE(response) << response.error();
        std::vector<std::string> opened;
        for (auto const& result : response->results)
            opened.push_back(result.door_id);
        std::sort(opened.begin(), opened.end());
        EXPECT_EQ(opened, test.opened);
        EXPECT_EQ(client.published().size(), test.opened.size());
    }
}

TEST(DoorOpening, ModeNeedsTheConfigurationEvenForNoDoors)
{
    RecordingMqttClient client;
    // Unlike open_doors, this call fails on a null configuration even with an empty list.
    auto response = open_doors_with_mode(client, {}, "load", nullptr);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), "Global config not initialized");
}

// The lock boards see the unlock messages through a real broker.
TEST(DoorOpening, LockBoardsReceiveTheUnlockMessagesThroughTheBroker)
{
    tarvo::testing::MosquittoBroker broker;
    tarvo::testing::MqttPeer boards(broker.port(), "lock-boards");
    // The subscription comes before anything is published, since a message that is not retained
    // never reaches a later subscriber.
    boards.subscribe("kerong/#");

    auto link = MqttLink::create(LinkSettings { .host = "127.0.0.1", .port = broker.port(), .client_id = "kiosk" }, {});
    ASSERT_TRUE(link) << link.error();
    (*link)->start();

    auto config = make_config(ConfigOptions { .door_mode = "kerong" });
    auto response = open_doors_with_mode(**link, { "C", "A", "B" }, "adjust", &config);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->successful, 3u);

    // Delivery through the broker takes time, so the test waits for three messages before it looks
    // at them.
    auto received = boards.wait_for(3);
    ASSERT_EQ(received.size(), 3u);
    std::vector<std::string> topics;
    for (auto const& message : received) {
        topics.push_back(message.topic);
        EXPECT_EQ(message.payload, R"({"action":"unlock","unlockTime":550})");
    }
    std::sort(topics.begin(), topics.end());
    EXPECT_EQ(topics,
        (std::vector<std::string> { "kerong/1/lock/1/command", "kerong/1/lock/2/command", "kerong/2/lock/7/command" }));
}

} // namespace
} // namespace tarvo::doors
