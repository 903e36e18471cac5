#include <gtest/gtest.h>

#include "camera/store.hpp"
#include "sync/sync_queue.hpp"
#include "sync_fixture.hpp"

using namespace tarvo;
using namespace tarvo::sync;

namespace {

// The usual order at the cabinet: the event is pushed right after the movement, and the
// recording stops and is attached to it afterwards.
class VideoAttach : public sync::testing::SyncTest {
protected:
    VideoAttach()
    {
        add_product("P", 1, 1);
        add_position("inv-1", "P", 5, 1);
        exec("UPDATE cabinet_inventory SET synced = 1");
        add_event("e-1", 100, "inv-1");
        serve_remote();
    }

    void attach(std::string const& event_id, std::string const& video)
    {
        auto attached = camera::associate_video_to_event(*m_database, event_id, video);
        ASSERT_TRUE(attached) << attached.error();
    }

    // The video path of every event push from the `from`-th request on ("-" for none).
    std::vector<std::string> videos_sent(std::size_t from) const { return videos_sent(m_server, from); }
    static std::vector<std::string> videos_sent(tarvo::testing::HttpDouble const& server, std::size_t from = 0)
    {
        std::vector<std::string> videos;
        for (auto const& body : event_pushes(server, from))
            videos.push_back(body["id"].get<std::string>() + ":" + body.value("videoFilename", std::string("-")));
        return videos;
    }
};

TEST_F(VideoAttach, TheNextCycleSendsTheEventAgainOnlyWhenItsVideoChanged)
{
    struct Step {
        char const* name;
        char const* event_id; // the attach before the cycle; nullptr for none
        char const* video;
        std::vector<std::string> sent;
    };
    std::vector<Step> steps {
        { "pushed without a video", nullptr, nullptr, { "e-1:-" } },
        { "recording attached", "e-1", "rec-1.mp4", { "e-1:rec-1.mp4" } },
        { "same recording again", "e-1", "rec-1.mp4", {} },
        { "no such event", "e-none", "rec-2.mp4", {} },
        { "another recording", "e-1", "rec-2.mp4", { "e-1:rec-2.mp4" } },
    };
    run_passes(steps.size(), [&](std::size_t pass, std::size_t first) {
        SCOPED_TRACE(steps[pass].name);
        EXPECT_EQ(videos_sent(first), steps[pass].sent);
        EXPECT_EQ(rows("SELECT synced FROM events"), "1");
        if (pass + 1 < steps.size() && steps[pass + 1].event_id)
            attach(steps[pass + 1].event_id, steps[pass + 1].video);
    });
    EXPECT_EQ(rows("SELECT video_filename, sync_attempts FROM events"), "rec-2.mp4|3");
}

// A recording attached while the push is on its way: the answer to that push does not mark the
// event synced, so the video goes up with the next cycle.
TEST_F(VideoAttach, AnAttachDuringThePushKeepsTheEventDue)
{
    for (auto const& pusher : event_pushers("adjust")) {
        SCOPED_TRACE(pusher.name);
        exec("UPDATE events SET synced = 0, sync_attempts = 0, video_filename = NULL");
        tarvo::testing::HttpDouble server;
        ASSERT_TRUE(push_while_held(server, pusher.push, [&] { attach("e-1", "rec.mp4"); }));
        EXPECT_EQ(rows("SELECT synced, sync_attempts FROM events"), "0|1");

        EXPECT_TRUE(retry_unsynced_events(*m_database, client_at(server.url())));
        EXPECT_EQ(videos_sent(server), (std::vector<std::string> { "e-1:-", "e-1:rec.mp4" }));
        EXPECT_EQ(rows("SELECT synced, sync_attempts FROM events"), "1|2");
    }
}

} // namespace
