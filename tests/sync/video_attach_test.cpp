#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "camera/store.hpp"
#include "stock/api_sync.hpp"
#include "sync/sync_queue.hpp"
#include "sync_fixture.hpp"

using namespace tarvo;
using namespace tarvo::sync;
using tarvo::testing::ScriptedResponse;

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
        auto all = server.requests();
        for (auto i = from; i < all.size(); ++i) {
            if (all[i].path() != "/tarvo/tracking/events")
                continue;
            auto body = Json::parse(all[i].body);
            videos.push_back(body["id"].get<std::string>() + ":" + body.value("videoFilename", std::string("-")));
        }
        return videos;
    }

    // Waits until the double holds a request back.
    static bool held(tarvo::testing::HttpDouble const& server)
    {
        for (int i = 0; i < 1000 && server.held_count() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return server.held_count() == 1;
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
    auto api = client();
    std::size_t step = 0;
    std::size_t from = 0;
    auto check_and_attach = [&] {
        SCOPED_TRACE(steps[step].name);
        EXPECT_EQ(videos_sent(from), steps[step].sent);
        EXPECT_EQ(rows("SELECT synced FROM events"), "1");
        from = m_server.requests().size();
        if (++step == steps.size())
            return false;
        if (steps[step].event_id)
            attach(steps[step].event_id, steps[step].video);
        return true;
    };
    run_sync_loop(
        *m_database, api, "CAB-001", [&](std::chrono::seconds) { return check_and_attach(); },
        [] { return std::chrono::system_clock::now(); });
    EXPECT_EQ(step, steps.size());
    EXPECT_EQ(rows("SELECT video_filename, sync_attempts FROM events"), "rec-2.mp4|3");
}

// A recording attached while the push is on its way: the answer to that push does not mark the
// event synced, so the video goes up with the next cycle.
TEST_F(VideoAttach, AnAttachDuringThePushKeepsTheEventDue)
{
    struct Pusher {
        char const* name;
        std::function<void(ApiClient const&)> push;
    };
    std::vector<Pusher> pushers {
        { "the cycle's retry", [&](ApiClient const& api) { retry_unsynced_events(*m_database, api); } },
        { "the movement's own push",
            [&](ApiClient const& api) {
                stock::run_api_sync(api,
                    stock::EventPush { "e-1", "adjust", "u-1", std::nullopt, 100, std::nullopt, std::nullopt },
                    *m_database);
            } },
    };
    for (auto const& pusher : pushers) {
        SCOPED_TRACE(pusher.name);
        exec("UPDATE events SET synced = 0, sync_attempts = 0, video_filename = NULL");
        // A double of its own: a released double answers every later hold at once.
        tarvo::testing::HttpDouble server;
        server.set_handler([](auto const&) { return ScriptedResponse::reply(200, "{}"); });
        server.enqueue_for("POST", "/tarvo/tracking/events", ScriptedResponse::hold(ScriptedResponse::reply(200)));
        auto api = client_at(server.url());
        std::thread pushing([&] { pusher.push(api); });
        bool was_held = held(server);
        if (was_held)
            attach("e-1", "rec.mp4");
        server.release_held();
        pushing.join();
        ASSERT_TRUE(was_held);
        EXPECT_EQ(rows("SELECT synced, sync_attempts FROM events"), "0|1");

        EXPECT_TRUE(retry_unsynced_events(*m_database, api));
        EXPECT_EQ(videos_sent(server), (std::vector<std::string> { "e-1:-", "e-1:rec.mp4" }));
        EXPECT_EQ(rows("SELECT synced, sync_attempts FROM events"), "1|2");
    }
}

} // namespace
