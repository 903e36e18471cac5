// Careless and hostile input from outside, through the headless host: names and JSON texts that
// hold a NUL, and JSON nested far deeper than any record. Each is refused and the host goes on
// serving.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fmt/format.h>

#include "app/kiosk_host.hpp"
#include "host_log.hpp"
#include "support/host_process.hpp"
#include "support/mosquitto.hpp"
#include "support/shipped_config.hpp"
#include "support/temp_dir.hpp"

using tarvo::Json;
using tarvo::testing::HostProcess;
using namespace std::chrono_literals;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

bool still_running(HostProcess& host) { return !host.wait_exit(50ms).has_value(); }

std::string deep(int levels)
{
    return std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']');
}

// The host on a broker with the reader service's client, once the host's subscriptions are in place.
struct KioskWithReader {
    KioskWithReader()
    {
        dir.write("resources/config/default.yaml", tarvo::testing::shipped_config());
        tarvo::testing::start_kiosk_host(host, tarvo::testing::kiosk_host_options(dir, broker.port()));
        tarvo::testing::wait_for_subscriptions(*host, reader);
    }

    // The reader state that the next report gave; echoes of the subscription probe may still be
    // on their way before it.
    std::optional<Json> next_reader_state()
    {
        std::optional<Json> state;
        do
            state = host->wait_event("fingerprint-state-changed");
        while (state && state->at("payload").at("state") == "touched");
        return state;
    }

    tarvo::testing::TempDir dir;
    tarvo::testing::MosquittoBroker broker;
    tarvo::testing::MqttPeer reader { broker.port(), "reader-service" };
    std::optional<HostProcess> host;
};

} // namespace

// The system calls would stop at the NUL: every name below, cut there, names a file of the
// fixture, so a cut shows as an answer with that file's record or bytes, or as a removal.
TEST(OutsideInput, NamesHoldingANulNameNoRecording)
{
    tarvo::testing::TempDir dir;
    dir.write("resources/config/default.yaml", tarvo::testing::shipped_config());
    auto const store = dir.path() / "data/io.tarvo.ui";
    auto const recordings = (store / "recordings").string();
    auto const thumbnails = (store / "thumbnails").string();
    dir.write("data/io.tarvo.ui/recordings/a.mp4", "video a");
    dir.write("data/io.tarvo.ui/recordings/b.mp4", "video b");
    dir.write("data/io.tarvo.ui/recordings/100%.mp4", "video 100");
    dir.write("data/io.tarvo.ui/thumbnails/b.jpg", "thumb b");
    dir.write("data/io.tarvo.ui/outside.mp4", "outside");
    HostProcess host(tarvo::testing::kiosk_host_options(dir, 1));

    struct Case {
        char const* command;
        char const* key;
        std::string name;
        std::string cut; // the name up to its NUL, which the fixture holds
        std::string error;
    };
    Case const cases[] = {
        { "get_recording_info", "filename", "a.mp4\0"s, "a.mp4", "Grabación no encontrada: a.mp4\0"s },
        { "read_video_file", "filePath", "b.mp4\0"s, "b.mp4", "File not found: \"" + recordings + "/b.mp4\\0\"" },
        { "read_video_file", "filePath", "b.mp4\0/../../outside.mp4"s, "b.mp4",
            "File not found: \"" + recordings + "/b.mp4\\0/../../outside.mp4\"" },
        { "read_thumbnail", "thumbnailPath", thumbnails + "/b.jpg\0"s, thumbnails + "/b.jpg",
            "Thumbnail not found: \"" + thumbnails + "/b.jpg\\0\"" },
        { "delete_recording", "filename", "100%.mp4\0x"s, "100%.mp4", "Archivo no encontrado: 100%.mp4\0x"s },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.cut);
        auto answer = host.call(c.command, { { c.key, c.name } });
        EXPECT_FALSE(answer.contains("ok")) << answer.dump().substr(0, 200);
        EXPECT_EQ(answer.value("err", ""), c.error);
    }
    EXPECT_TRUE(fs::exists(recordings + "/100%.mp4"));

    // The cut names themselves are found: the refusals above are the NUL's doing.
    for (auto const& c : cases) {
        if (std::string_view(c.command) == "delete_recording")
            continue;
        SCOPED_TRACE(std::string(c.command) + " " + c.cut);
        EXPECT_TRUE(host.call(c.command, { { c.key, c.cut } }).contains("ok"));
    }
    EXPECT_TRUE(still_running(host));
}

// 50,000 levels once ended the host with SIGSEGV in a recursive walk of the parsed tree.
TEST(OutsideInput, DeepNestingIsRefusedAndTheHostGoesOn)
{
    KioskWithReader kiosk;
    auto& host = kiosk.host;
    ASSERT_TRUE(host);

    std::string const refused = R"({"id":null,"err":"invalid JSON: nesting deeper than 512 levels"})";
    auto const dev_mode_line = R"({"id":7,"cmd":"is_dev_mode","args":{"zz":)" + deep(50000) + "}}";
    ASSERT_EQ(dev_mode_line.size(), 100043u);
    for (auto const& line :
        { dev_mode_line, R"({"id":8,"cmd":"create_user","args":{"userData":)" + deep(50000) + "}}" }) {
        SCOPED_TRACE(line.substr(0, 40));
        host->send_line(line);
        // Events of the subscription probe may come first.
        auto reply = host->read_line();
        while (reply && reply->starts_with(R"({"event")"))
            reply = host->read_line();
        EXPECT_EQ(reply, refused);
        EXPECT_TRUE(host->call("is_dev_mode").value("ok", Json()).is_boolean());
    }

    // A reader service's identification is parsed on the MQTT thread; 5,000 levels still fit the
    // link's 10,240-byte packet limit.
    kiosk.reader.publish("/pulsedock/identified", R"({"user":)" + deep(5000) + "}");
    EXPECT_TRUE(tarvo::testing::wait_for_log(
        *host, "Failed to parse JSON payload: nesting deeper than 512 levels. Raw payload: '{\"user\":[[[["));
    auto state = kiosk.next_reader_state();
    ASSERT_TRUE(state) << host->stderr_text().substr(0, 2000);
    EXPECT_EQ(state->at("payload").at("state"), "unidentified");
    EXPECT_TRUE(host->call("is_dev_mode").contains("ok"));
    EXPECT_TRUE(still_running(*host));
}

// The parser would end a reader's report at its NUL and log in the user named before it. The
// report is refused as the same one with U+0001 in the NUL's place is, and no session starts.
TEST(OutsideInput, AReportHoldingANulLogsNoOneIn)
{
    KioskWithReader kiosk;
    auto& host = kiosk.host;
    ASSERT_TRUE(host);

    std::string const report = R"({"user":{"_id":"u2","name":"N"}})";
    for (auto const& [character, shown] : { std::pair { '\x01', "<U+0001>" }, std::pair { '\0', "<U+0000>" } }) {
        SCOPED_TRACE(shown);
        kiosk.reader.publish("/pulsedock/identified", report + character + "garbage");
        EXPECT_TRUE(tarvo::testing::wait_for_log(*host,
            fmt::format("Failed to parse JSON payload: parse error at line 1, column 33: syntax error while parsing "
                        "value - invalid literal; last read: '\"N\"}}}}{}'; expected end of input",
                shown)))
            << host->stderr_text().substr(0, 4000);
        auto state = kiosk.next_reader_state();
        ASSERT_TRUE(state) << host->stderr_text().substr(0, 2000);
        EXPECT_EQ(state->at("payload").at("state"), "unidentified");
    }
    auto session = host->call("get_current_session");
    EXPECT_TRUE(session.contains("ok") && session["ok"].is_null()) << session.dump();
    EXPECT_TRUE(still_running(*host));
}
