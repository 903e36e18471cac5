/*
 * Checks how AppConfig is built from a YAML tree and what is later derived from it: topic lists,
 * JSON text and masked diagnostic text. Most tests parse the same base config, change one key
 * through with(), and pass the tree to AppConfig::from_tree, which yields either a config or an
 * error message. The trees are parsed anew for each load, so an edit made for one case cannot
 * reach another. Error messages are part of what is tested, including the dotted key path they
 * name. The last test works one level lower and checks how a single scalar is classified before
 * any field converts it.
 */
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <yaml-cpp/yaml.h>

#include "config/app_config.hpp"
#include "config/yaml_tree.hpp"
#include "config_fixture.hpp"

namespace tarvo::config {
namespace {

using testing::BASE_CONFIG;

// Parses the text again on each call. YAML::Node is a handle to shared data, so handing out one
// stored tree would let the edits made in one test show up in the next.
YAML::Node base_tree() { return YAML::Load(BASE_CONFIG); }

// Cuts a dotted path into its keys and returns at least one part, so back() is valid for the
// caller. "mqtt.broker.port" gives "mqtt", "broker" and "port"; "sync" gives just "sync", and an
// empty path gives one empty part.
std::vector<std::string> split_path(std::string const& path)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        auto dot = path.find('.', start);
        // For the last part `dot` is npos, so the length is a huge number, which substr clamps to
        // the end of the string. With "a.b" the first pass takes 1 character from 0, the second
        // everything from 2.
        parts.push_back(path.substr(start, dot - start));
        if (dot == std::string::npos)
            return parts;
        start = dot + 1;
    }
}

// Sets the key at `path` to the YAML `snippet` (parsed, so quoting counts), or removes it when
// the snippet is empty. Missing parents are created.
YAML::Node with(std::string const& path, std::optional<std::string> const& snippet)
{
    // `root` stays on the top node for the return, while `node` walks down. Both are handles into
    // the same tree, so what is changed through `node` is seen through `root`.
    auto root = base_tree();
    auto parts = split_path(path);
    YAML::Node node = root;
    // Stops one short of the end, because the last key is the one to set or remove and must be
    // addressed through its parent. A path of one part skips the loop and edits the root itself.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (!node[parts[i]])
            node[parts[i]] = YAML::Node(YAML::NodeType::Map);
        // reset() points the handle at the child. A plain assignment would instead replace the
        // content of the node it refers to, and so overwrite the parent inside the tree.
        node.reset(node[parts[i]]);
    }
    // Tests whether a snippet was given, not whether its text is empty. An empty text is parsed as
    // "value: " and stores a null, which the loader treats differently from a removed key. Parsing
    // behind a key also keeps quotes meaningful: "\"1884\"" stays a quoted text, 1884 a plain
    // number.
    if (snippet)
        node[parts.back()] = YAML::Load("value: " + *snippet)["value"];
    else
        node.remove(parts.back());
    return root;
}

// One change to the base config and the outcome expected of it. A row sets either `check` or
// `error_part`: an empty `check` is what marks the load as one that must fail.
struct Case {
    std::string path;
    std::optional<std::string> snippet; // nullopt: key removed
    std::function<void(AppConfig const&)> check; // for a load that must succeed
    std::string error_part; // for a load that must fail
};

// Turns a generic lambda into the function type that Case stores, so `auto& c` in the rows is
// deduced as AppConfig const. It also makes the rows easy to tell apart: expect(...) stands for a
// load that succeeds, {} for one that fails.
std::function<void(AppConfig const&)> expect(std::function<void(AppConfig const&)> check) { return check; }

TEST(ConfigModel, ConvertsScalarsLenientlyAndChecksWidthsKindsAndEnums)
{
    // Columns are path, snippet, check and error part; {} as the snippet removes the key. Integer
    // rows come in pairs around the limit of the field's width, such as 65535 accepted and 65536
    // refused for 16 bits, so a silent wrap to 0 would be noticed. Negative numbers must be
    // refused as well, not wrapped. The row with 0x50 expects 5 * 16 = 80.
    std::vector<Case> const cases {
        // Integers: plain, quoted text, widths, negatives, other kinds.
        { "mqtt.broker.port", "\"1884\"", expect([](auto& c) { EXPECT_EQ(c.mqtt.broker.port, 1884); }), "" },
        { "mqtt.broker.port", "65535", expect([](auto& c) { EXPECT_EQ(c.mqtt.broker.port, 65535); }), "" },
        { "mqtt.broker.port", "0x50", expect([](auto& c) { EXPECT_EQ(c.mqtt.broker.port, 80); }), "" },
        { "mqtt.broker.port", "65536", {},
            "integer `65536`, expected an unsigned 16-bit integer (0 to 65535) for key \"mqtt.broker.port\"" },
        { "mqtt.broker.port", "\"70000\"", {},
            "expected an unsigned 16-bit integer (0 to 65535) for key \"mqtt.broker.port\"" },
        { "mqtt.broker.port", "-1", {}, "integer `-1`, expected an unsigned 16-bit integer" },
        { "mqtt.broker.port", "abc", {},
            "invalid type: string \"abc\", expected an unsigned 16-bit integer (0 to 65535) for key "
            "\"mqtt.broker.port\"" },
        { "mqtt.broker.port", "1883.0", {}, "invalid type: floating point" },
        { "mqtt.broker.port", "true", {}, "invalid type: boolean `true`" },
        { "mqtt.broker.port", "[1883]", {}, "invalid type: sequence" },
        { "mqtt.broker.port", "", {}, "invalid type: null (empty value), expected an unsigned 16-bit integer" },
        { "cabinet.doors.A.board_id", "255", expect([](auto& c) { EXPECT_EQ(c.cabinet.doors.at("A").board_id, 255); }),
            "" },
        { "cabinet.doors.A.board_id", "256", {},
            "invalid value: integer `256`, expected an unsigned 8-bit integer (0 to 255) for key "
            "\"cabinet.doors.A.board_id\"" },
        { "cabinet.doors.A.board_id", "-1", {},
            "invalid value: integer `-1`, expected an unsigned 8-bit integer (0 to 255) for key "
            "\"cabinet.doors.A.board_id\"" },
        { "cabinet.unlock_time_ms", "4294967295",
            expect([](auto& c) { EXPECT_EQ(c.cabinet.unlock_time_ms, 4294967295u); }), "" },
        { "cabinet.unlock_time_ms", "4294967296", {},
            "expected an unsigned 32-bit integer (0 to 4294967295) for key \"cabinet.unlock_time_ms\"" },
        { "cabinet.door_timeout_ms", "18446744073709551615",
            expect([](auto& c) { EXPECT_EQ(c.cabinet.door_timeout_ms, 18446744073709551615ull); }), "" },
        { "cabinet.door_timeout_ms", "18446744073709551616", {},
            "expected an unsigned 64-bit integer for key \"cabinet.door_timeout_ms\"" },
        // Booleans: words in any case, quoted or not, and numbers.
        { "system.dev_mode", "yes", expect([](auto& c) { EXPECT_TRUE(c.system.dev_mode); }), "" },
        { "system.dev_mode", "\"ON\"", expect([](auto& c) { EXPECT_TRUE(c.system.dev_mode); }), "" },
        { "system.dev_mode", "True", expect([](auto& c) { EXPECT_TRUE(c.system.dev_mode); }), "" },
        { "system.dev_mode", "Off", expect([](auto& c) { EXPECT_FALSE(c.system.dev_mode); }), "" },
        { "system.dev_mode", "\"0\"", expect([](auto& c) { EXPECT_FALSE(c.system.dev_mode); }), "" },
        { "system.dev_mode", "2", expect([](auto& c) { EXPECT_TRUE(c.system.dev_mode); }), "" },
        { "system.dev_mode", "0.0", expect([](auto& c) { EXPECT_FALSE(c.system.dev_mode); }), "" },
        { "system.dev_mode", "maybe", {},
            "invalid value: string \"maybe\", expected a boolean for key \"system.dev_mode\"" },
        { "system.dev_mode", "", {},
            "invalid type: null (empty value), expected a boolean for key \"system.dev_mode\"" },
        // Texts take the text form of numbers and booleans; quoted texts stay as written.
        { "cabinet.active_cabinet_id", "\"007\"",
            expect([](auto& c) { EXPECT_EQ(c.cabinet.active_cabinet_id, "007"); }), "" },
        { "cabinet.active_cabinet_id", "42", expect([](auto& c) { EXPECT_EQ(c.cabinet.active_cabinet_id, "42"); }),
            "" },
        { "cabinet.active_cabinet_id", "true", expect([](auto& c) { EXPECT_EQ(c.cabinet.active_cabinet_id, "true"); }),
            "" },
        { "cabinet.active_cabinet_id", "\"\"", expect([](auto& c) { EXPECT_EQ(c.cabinet.active_cabinet_id, ""); }),
            "" },
        { "cabinet.active_cabinet_id", "", {},
            "invalid type: null (empty value), expected a string for key \"cabinet.active_cabinet_id\"" },
        { "couchdb.host", "{name: couch}", {}, "invalid type: map, expected a string for key \"couchdb.host\"" },
        // Enumerations: only their lowercase texts.
        { "cabinet.door_mode", "kerong", expect([](auto& c) { EXPECT_EQ(c.cabinet.door_mode, DoorMode::Kerong); }),
            "" },
        { "cabinet.door_mode", "Kerong", {},
            "unknown variant \"Kerong\" of DoorMode, expected \"legacy\" or \"kerong\" for key "
            "\"cabinet.door_mode\"" },
        { "cabinet.door_mode", "KERONG", {}, "unknown variant \"KERONG\" of DoorMode" },
        { "cabinet.door_mode", "1", {}, "invalid type: integer `1`, expected DoorMode" },
        { "cabinet.door_mode", {}, expect([](auto& c) { EXPECT_EQ(c.cabinet.door_mode, DoorMode::Legacy); }), "" },
        { "cabinet.door_opening_modes", "{load: batch}", expect([](auto& c) {
             // Compares the whole map, since a given map replaces the default modes and is not
             // merged into them: after {load: batch} the entry for "load" is the only one left.
             EXPECT_EQ(c.cabinet.door_opening_modes,
                 (std::map<std::string, DoorOpeningMode> { { "load", DoorOpeningMode::Batch } }));
         }),
            "" },
        { "cabinet.door_opening_modes", "{Dispense: batch}",
            expect([](auto& c) { EXPECT_EQ(c.cabinet.door_opening_modes.at("Dispense"), DoorOpeningMode::Batch); }),
            "" },
        { "cabinet.door_opening_modes", "{load: fast}", {},
            "unknown variant \"fast\" of DoorOpeningMode, expected \"sequential\" or \"batch\" for key "
            "\"cabinet.door_opening_modes.load\"" },
        { "cabinet.door_opening_modes", "", {},
            "invalid type: null (empty value), expected a map for key \"cabinet.door_opening_modes\"" },
        // Lists and maps.
        { "cabinet.restricted_door_ids", "[A, 7]", expect([](auto& c) {
             // The unquoted 7 is an integer in YAML but is taken as the text "7", so list elements
             // follow the same leniency as single text fields.
             EXPECT_EQ(c.cabinet.restricted_door_ids, (std::vector<std::string> { "A", "7" }));
         }),
            "" },
        { "cabinet.restricted_door_ids", "", {}, "expected a sequence for key \"cabinet.restricted_door_ids\"" },
        { "cabinet.restricted_door_ids", "[[A]]", {}, "expected a string for key \"cabinet.restricted_door_ids[0]\"" },
        { "cabinet.doors", {}, {}, "missing configuration field \"cabinet.doors\"" },
        { "cabinet.doors.B.lock_number", {}, {}, "missing configuration field \"cabinet.doors.B.lock_number\"" },
        // Null counts as present, except for teltonika, sync and http_server.api_key.
        { "teltonika", "", expect([](auto& c) { EXPECT_FALSE(c.teltonika); }), "" },
        { "sync", "", expect([](auto& c) { EXPECT_FALSE(c.sync); }), "" },
        { "http_server", "", {}, "invalid type: null (empty value), expected a map for key \"http_server\"" },
        { "http_server", "{port: 9090, api_key: }", expect([](auto& c) {
             // The snippet replaces the entire section, so `enabled` is absent and falls back to
             // true. The null api_key counts as not set, while the next row shows that an empty
             // quoted text counts as set.
             EXPECT_TRUE(c.http_server.enabled);
             EXPECT_EQ(c.http_server.port, 9090);
             EXPECT_FALSE(c.http_server.api_key);
         }),
            "" },
        { "http_server", "{api_key: \"\"}",
            expect([](auto& c) { EXPECT_EQ(c.http_server.api_key, std::optional<std::string>("")); }), "" },
        { "sync", "{url: \"https://remote.example\"}", expect([](auto& c) {
             // Must come before the -> accesses, which are undefined on an empty optional. A
             // failed ASSERT leaves just this lambda, and the loop goes on with the next row.
             ASSERT_TRUE(c.sync);
             EXPECT_EQ(c.sync->url, "https://remote.example");
             // A missing api_key becomes an empty text here, as the field is a plain string. The
             // next row shows that a null is refused, unlike for http_server.api_key.
             EXPECT_EQ(c.sync->api_key, "");
         }),
            "" },
        { "sync", "{url: x, api_key: }", {},
            "invalid type: null (empty value), expected a string for key \"sync.api_key\"" },
        { "teltonika", "{base_url: \"http://r/api\", username: admin}", {},
            "missing configuration field \"teltonika.password\"" },
        // Optional fingerprint topics take their defaults; the other ten are required.
        { "mqtt.topics.fingerprint.enroll_step_error", {}, expect([](auto& c) {
             // Removing the key gives the built-in topic, whereas removing `ping` in the next row
             // is an error.
             EXPECT_EQ(c.mqtt.topics.fingerprint.enroll_step_error, "/pulsedock/enroll/step/error");
         }),
            "" },
        { "mqtt.topics.fingerprint.ping", {}, {}, "missing configuration field \"mqtt.topics.fingerprint.ping\"" },
        // Keys outside the model are ignored at every level.
        { "cabinet.selected_camera", "/dev/video0",
            expect([](auto& c) { EXPECT_EQ(c.cabinet.active_cabinet_id, "CAB-TEST"); }), "" },
        { "mqtt.broker.extra", "{deep: [1, 2]}", expect([](auto& c) { EXPECT_EQ(c.mqtt.broker.host, "broker.local"); }),
            "" },
        { "Cabinet", "oops", expect([](auto& c) { EXPECT_EQ(c.cabinet.doors.size(), 2u); }), "" },
        { "system", "[1]", {}, "invalid type: sequence, expected a map for key \"system\"" },
    };
    for (auto const& entry : cases) {
        // Names the row in failure output. "<removed>" keeps a deleted key distinguishable from a
        // null, which is shown as nothing after the equals sign.
        SCOPED_TRACE(entry.path + " = " + entry.snippet.value_or("<removed>"));
        auto config = AppConfig::from_tree(with(entry.path, entry.snippet));
        if (entry.check) {
            // Guards the dereference below, and prints the loader's message. A failure here ends
            // the whole test, so later rows are not run.
            ASSERT_TRUE(config) << config.error();
            entry.check(*config);
        } else {
            ASSERT_FALSE(config);
            // Looks for a part of the message, so a row can give as little as "invalid type:
            // sequence". An empty part would be found in any message, which is why each failing
            // row has to supply some text.
            EXPECT_NE(config.error().find(entry.error_part), std::string::npos) << config.error();
        }
    }
}

// Loads the base config without changes and pins the values that come from the model's defaults. A
// change to a default has to be made here too.
TEST(ConfigModel, FillsDefaultsOfOptionalKeysAndSections)
{
    auto config = AppConfig::from_tree(base_tree());
    ASSERT_TRUE(config) << config.error();
    EXPECT_FALSE(config->system.dev_mode);
    EXPECT_EQ(config->cabinet.unlock_time_ms, 550u);
    EXPECT_EQ(config->cabinet.door_mode, DoorMode::Legacy);
    EXPECT_EQ(config->cabinet.door_timeout_ms, 600000u);
    // The first check ties the field to the function that supplies the default; the second pins
    // the number of entries, so the two cannot both become empty unnoticed.
    EXPECT_EQ(config->cabinet.door_opening_modes, default_door_opening_modes());
    EXPECT_EQ(config->cabinet.door_opening_modes.size(), 4u);
    EXPECT_TRUE(config->cabinet.restricted_door_ids.empty());
    EXPECT_EQ(config->mqtt.topics.fingerprint.enroll, "/pulsedock/enroll");
    EXPECT_EQ(config->mqtt.topics.fingerprint.enroll_success, "/pulsedock/enroll/success");
    EXPECT_EQ(config->mqtt.topics.fingerprint.cancel_enroll, "/pulsedock/cancel_enroll");
    // The optional sections stay empty when absent, while http_server is filled with its own
    // defaults and is enabled.
    EXPECT_FALSE(config->teltonika);
    EXPECT_FALSE(config->sync);
    EXPECT_TRUE(config->http_server.enabled);
    EXPECT_EQ(config->http_server.port, 8080);
    EXPECT_FALSE(config->http_server.api_key);
}

TEST(ConfigModel, RejectsDocumentsThatAreNotAMap)
{
    // An empty document parses to null. At the root this acts like an empty map, so the message
    // names the first missing section instead of complaining about the type.
    auto empty = AppConfig::from_tree(YAML::Load(""));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "missing configuration field \"system\"");
    auto list = AppConfig::from_tree(YAML::Load("[1, 2]"));
    ASSERT_FALSE(list);
    // The root has no key path, so the message ends with its own wording in place of `for key
    // "..."`.
    EXPECT_EQ(list.error(), "invalid type: sequence, expected a map for the configuration root");
}

TEST(ConfigModel, ReportsTheFirstFaultInTheFilesOrder)
{
    // A wrong value met while walking the map wins over a required key missing later.
    auto tree = with("mqtt.broker.port", "abc");
    // The tree now has two faults, an unreadable port and a missing host. An error about the host
    // would name mqtt.broker.host, in which the text searched for below does not occur.
    tree["mqtt"]["broker"].remove("host");
    auto config = AppConfig::from_tree(tree);
    ASSERT_FALSE(config);
    EXPECT_NE(config.error().find("mqtt.broker.port"), std::string::npos) << config.error();
}

// Loads the base config with one key changed and returns a copy the test may alter further. The
// default arguments write the cabinet id that the base config already has, so loaded() amounts to
// the base config itself.
AppConfig loaded(std::string const& path = "cabinet.active_cabinet_id", std::optional<std::string> snippet = "CAB-TEST")
{
    auto config = AppConfig::from_tree(with(path, snippet));
    // ASSERT_TRUE cannot be used in a function that returns a value. After a failed load the test
    // is marked as failed and carries on with a default AppConfig, so further failures may follow
    // from this one.
    EXPECT_TRUE(config) << config.error();
    return config.value_or(AppConfig {});
}

TEST(ConfigTopics, ListsFourteenTopicsInLegacyModeAndTheSensorFilterInKerongMode)
{
    // The order matters, as the vectors are compared element by element: fingerprint topics first,
    // then the two door topics, then the board control topic. The test below relies on the same
    // positions.
    std::vector<std::string> const legacy {
        "fp/touched",
        "fp/identified",
        "fp/unidentified",
        "fp/delete_all/success",
        "fp/connected",
        "fp/disconnected",
        "/pulsedock/enroll/success",
        "/pulsedock/enroll/step/error",
        "/pulsedock/enroll/step/1",
        "/pulsedock/enroll/step/2",
        "/pulsedock/enroll/step/3",
        "door/open",
        "door/close",
        "pcb/control",
    };
    EXPECT_EQ(loaded().get_all_subscription_topics(), legacy);

    auto kerong = loaded("cabinet.door_mode", "kerong").get_all_subscription_topics();
    // Has to stop the test on a wrong size, because end() - 1 and back() need a list that is not
    // empty.
    ASSERT_EQ(kerong.size(), 15u);
    EXPECT_EQ(std::vector<std::string>(kerong.begin(), kerong.end() - 1), legacy);
    // Each + is an MQTT wildcard for exactly one topic level, so a single filter covers the
    // sensors of different boards and locks.
    EXPECT_EQ(kerong.back(), "locks/+/+/sensor");
}

TEST(ConfigTopics, KeepsDuplicatesAndFixedEnrolmentSteps)
{
    // Gives the door-open topic the same text as the board control topic. Both must stay in the
    // list, so its size remains 14.
    auto config = loaded("mqtt.topics.door.open", "pcb/control");
    config.mqtt.topics.fingerprint.enroll = "/custom/enroll";
    auto topics = config.get_all_subscription_topics();
    ASSERT_EQ(topics.size(), 14u);
    // The step topics keep their fixed prefix although `enroll` was changed above: they are not
    // built from that setting. Index 8 is step 1, 10 is step 3, 11 is door open and 13 is board
    // control.
    EXPECT_EQ(topics[8], "/pulsedock/enroll/step/1");
    EXPECT_EQ(topics[10], "/pulsedock/enroll/step/3");
    EXPECT_EQ(topics[11], "pcb/control");
    EXPECT_EQ(topics[13], "pcb/control");
}

// Checks that command_topic replaces each placeholder wherever it occurs, including a repeated
// {boardId}, and returns a template without placeholders unchanged.
TEST(ConfigTopics, FillsLockBoardTemplatesInPlainDecimal)
{
    KerongTopics kerong;
    struct TemplateCase {
        std::string topic_template;
        // An 8-bit integer is usually a character type, and writing one to a stream prints a
        // character. The expected texts make sure that board 255 appears as the digits "255" and
        // that 0 is not lost.
        std::uint8_t board;
        std::uint8_t lock;
        std::string expected;
    };
    std::vector<TemplateCase> const cases {
        { "lockboards/{boardId}/lock/{lockNumber}/command", 1, 12, "lockboards/1/lock/12/command" },
        { "lockboards/{boardId}/lock/{lockNumber}/command", 0, 0, "lockboards/0/lock/0/command" },
        { "lockboards/{boardId}/lock/{lockNumber}/command", 255, 7, "lockboards/255/lock/7/command" },
        { "b/{boardId}/again/{boardId}/{lockNumber}", 3, 4, "b/3/again/3/4" },
        { "all/locks", 9, 9, "all/locks" },
    };
    for (auto const& entry : cases) {
        SCOPED_TRACE(entry.topic_template);
        kerong.command_template = entry.topic_template;
        EXPECT_EQ(kerong.command_topic(entry.board, entry.lock), entry.expected);
    }
}

TEST(ConfigJson, WritesTheCabinetSectionWithSortedKeys)
{
    // "Zeta" is there for the sort order: keys are compared by byte value, where capitals come
    // before lowercase letters, so it precedes "dispense" and "load".
    auto config = loaded("cabinet.door_opening_modes", "{load: batch, dispense: sequential, Zeta: batch}");
    // Given out of order on purpose. Map keys are sorted in the output, but a list has to keep its
    // own order, so "B" stays ahead of "A".
    config.cabinet.restricted_door_ids = { "B", "A" };
    config.cabinet.doors["C"] = { 2, 9 };
    Json json = config.cabinet;
    // Compares the complete compact text, so an added, renamed or reordered field breaks this
    // test. Enum values appear as the same lowercase words the YAML uses.
    EXPECT_EQ(dump_json(json),
        R"({"active_cabinet_id":"CAB-TEST","door_mode":"legacy","door_opening_modes":{"Zeta":"batch","dispense":"sequential","load":"batch"},)"
        R"("door_timeout_ms":600000,"doors":{"A":{"board_id":1,"lock_number":1},"B":{"board_id":1,"lock_number":2},)"
        R"("C":{"board_id":2,"lock_number":9}},"restricted_door_ids":["B","A"],"unlock_time_ms":550})");
}

// Gives each secret its own text, so that a failure tells which one got into the diagnostic
// output. A new secret field needs a value here and an entry in the list below.
TEST(ConfigDiagnostics, MasksTheFiveSecrets)
{
    auto tree = with("system.sudo_password", "sudo-secret-1");
    tree["couchdb"]["password"] = "couch-secret-2";
    // The base config loads with teltonika and sync empty, so both sections have to be added whole
    // before their secrets can show up at all.
    tree["teltonika"] = YAML::Load("{base_url: \"http://router/api\", username: admin, password: router-secret-3}");
    tree["sync"] = YAML::Load("{url: \"https://remote\", api_key: sync-secret-4}");
    tree["http_server"] = YAML::Load("{api_key: portal-secret-5}");
    auto config = AppConfig::from_tree(tree);
    ASSERT_TRUE(config) << config.error();

    auto text = debug_text(*config);
    for (auto const* secret :
        { "sudo-secret-1", "couch-secret-2", "router-secret-3", "sync-secret-4", "portal-secret-5" })
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    // Absence alone would also hold if the fields were left out, so these checks require the mask
    // to be printed under the field's name.
    EXPECT_NE(text.find("sudo_password: \"***\""), std::string::npos);
    EXPECT_NE(text.find("password: \"***\", databases: DatabaseConfig"), std::string::npos);
    // For an optional key the text still tells whether one is set: Some("***") here, None for the
    // default section at the end of the test.
    EXPECT_NE(text.find("api_key: Some(\"***\")"), std::string::npos);
    EXPECT_NE(text.find("teltonika: Some(TeltonikaConfig { base_url: \"http://router/api\", username: \"admin\", "
                        "password: \"***\" })"),
        std::string::npos)
        << text;
    // Ordinary values must remain readable; masking is limited to the secrets.
    EXPECT_NE(text.find("host: \"broker.local\", port: 1883"), std::string::npos) << text;
    EXPECT_NE(text.find("door_mode: Legacy"), std::string::npos) << text;
    EXPECT_EQ(debug_text(HttpServerConfig {}), "HttpServerConfig { enabled: true, port: 8080, api_key: None }");
}

TEST(ConfigYaml, ResolvesPlainScalarsByTheCoreSchema)
{
    using Kind = yaml::ScalarValue::Kind;
    // `text` is the normalised form of the value, not its source: 007 becomes "7" and 1.50 becomes
    // "1.5", while quoted scalars keep their characters.
    struct ScalarCase {
        std::string source;
        Kind kind;
        std::string text;
    };
    // The octal row is 1 * 8 + 7 = 15. `yes` is a text at this level, although system.dev_mode
    // accepts it as true: that leniency belongs to the conversion into a boolean field.
    std::vector<ScalarCase> const cases {
        { "007", Kind::Int, "7" },
        { "\"007\"", Kind::Text, "007" },
        { "-0", Kind::Int, "0" },
        { "0o17", Kind::Int, "15" },
        { "TRUE", Kind::Bool, "true" },
        { "yes", Kind::Text, "yes" },
        { "1.50", Kind::Float, "1.5" },
        { "1e3", Kind::Float, "1000" },
        { ".5", Kind::Float, "0.5" },
        { "1.2.3", Kind::Text, "1.2.3" },
        { "~", Kind::Null, "" },
        { "'null'", Kind::Text, "null" },
        { "!!str 12", Kind::Text, "12" },
    };
    for (auto const& entry : cases) {
        SCOPED_TRACE(entry.source);
        // The source is parsed as the value of a key, so its quotes or !!str tag reach
        // resolve_scalar through the node. They are what separates the text "007" from the integer
        // 7.
        auto value = yaml::resolve_scalar(YAML::Load("v: " + entry.source)["v"]);
        EXPECT_EQ(value.kind, entry.kind);
        EXPECT_EQ(value.text, entry.text);
    }
}

} // namespace
} // namespace tarvo::config
