// The window's liveness token as its workers use it.
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "common/liveness.h"

using ZUMO::Liveness;

TEST(Liveness, BodiesRunOnlyWhileTheOwnerLives)
{
    Liveness::Weak unset;
    EXPECT_FALSE(unset.IfAlive([] { ADD_FAILURE() << "no owner at all"; }));

    std::optional<Liveness> owner;
    owner.emplace();
    const Liveness::Weak weak = owner->Watch();
    int runs = 0;
    EXPECT_TRUE(weak.IfAlive([&] { ++runs; }));
    // A poster that posts through the same token again on its own thread.
    EXPECT_TRUE(weak.IfAlive([&] { EXPECT_TRUE(weak.IfAlive([&] { ++runs; })); }));
    EXPECT_EQ(runs, 2);

    owner->Revoke();
    EXPECT_FALSE(weak.IfAlive([&] { ++runs; }));
    EXPECT_FALSE(weak.Alive());
    owner.reset();
    // The watcher outlives its owner.
    EXPECT_FALSE(weak.IfAlive([&] { ++runs; }));
    EXPECT_EQ(runs, 2);
}

// Revoke returns only once a body under way has ended: what the body
// touches is still there while it runs.
TEST(Liveness, RevokeWaitsForABodyUnderWay)
{
    Liveness owner;
    std::promise<void> entered;
    std::atomic<bool> ended{false};
    std::thread worker([weak = owner.Watch(), &entered, &ended] {
        weak.IfAlive([&] {
            entered.set_value();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ended = true;
        });
    });
    entered.get_future().wait();
    owner.Revoke();
    EXPECT_TRUE(ended.load());
    worker.join();
}
