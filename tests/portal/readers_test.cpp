// The reader pool over the portal's database file, run on threads of the test's own.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "portal/readers.hpp"
#include "portal_fixture.hpp"

namespace tarvo::portal {
namespace {

// In the server a job holds its session, whose socket and timers point into the I/O context
// that is freed as soon as drain() returns.
TEST(ReaderPool, AJobsCapturesAreGoneWhenDrainReturns)
{
    testing::PortalDatabase fixture;
    std::promise<void> runner_may_finish;
    std::shared_future<void> may_finish = runner_may_finish.get_future().share();
    std::vector<std::thread> threads;
    // Like a pool thread, this runner keeps the work it ran until it is done with it.
    auto pool = ReaderPool::create(fixture.database, 1, [&](std::function<void()> work) {
        threads.emplace_back([work = std::move(work), may_finish]() mutable {
            work();
            may_finish.wait();
            work = nullptr;
        });
    });

    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watched = held;
    std::promise<bool> ran;
    pool->submit(
        [held = std::move(held), &ran](Result<db::Connection*> connection) { ran.set_value(connection.has_value()); });
    EXPECT_TRUE(ran.get_future().get());
    pool->drain();
    EXPECT_TRUE(watched.expired());

    runner_may_finish.set_value();
    for (auto& thread : threads)
        thread.join();
}

} // namespace
} // namespace tarvo::portal
