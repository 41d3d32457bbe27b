#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include <poll.h>

#include <gtest/gtest.h>

#include "common/workers.h"

using namespace std::chrono_literals;

TEST(WorkerRegistry, JoinWaitsForEveryWorker)
{
    ZUMO::WorkerRegistry reg;
    std::atomic<int> done{0};
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(reg.Start("w", [&] {
            std::this_thread::sleep_for(20ms);
            ++done;
        }));
    EXPECT_TRUE(reg.JoinAll(5s));
    EXPECT_EQ(done.load(), 8);
    EXPECT_EQ(reg.Running(), 0u);
}

// The ones still running after the bound are named (for the close's log).
TEST(WorkerRegistry, JoinIsBoundedAndStopFlagEndsLongSteps)
{
    ZUMO::WorkerRegistry reg;
    ASSERT_TRUE(reg.Start("ended", [] {}));
    ASSERT_TRUE(reg.JoinAll(5s));
    for (const char* name : {"long", "also long"})
        ASSERT_TRUE(reg.Start(name, [&] {
            while (!reg.StopRequested()) std::this_thread::sleep_for(1ms);
        }));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(reg.JoinAll(100ms));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    EXPECT_EQ(reg.Running(), 2u);
    EXPECT_EQ(reg.RunningNames(), "long, also long");
    reg.RequestStop();
    EXPECT_TRUE(reg.JoinAll(5s));
    EXPECT_EQ(reg.RunningNames(), "");
}

// The stop's signal is what the echoes' waits poll: readable from the stop
// on, for every poller, until the next test clears it.
TEST(WorkerRegistry, StopRaisesItsSignalUntilCleared)
{
    ZUMO::WorkerRegistry reg;
    const auto signal = reg.StopSignal();
    ASSERT_GE(signal->Fd(), 0);
    auto readable = [&] {
        pollfd p{signal->Fd(), POLLIN, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
    };
    EXPECT_FALSE(readable());
    reg.RequestStop();
    reg.RequestStop();
    EXPECT_TRUE(signal->Raised());
    EXPECT_TRUE(readable());
    EXPECT_TRUE(readable()) << "a poll does not use the stop up";
    reg.ClearStop();
    EXPECT_FALSE(signal->Raised());
    EXPECT_FALSE(readable());
}

TEST(WorkerRegistry, ClosedRefusesAndExceptionsDoNotEscape)
{
    ZUMO::WorkerRegistry reg;
    ASSERT_TRUE(reg.Start("throws", [] { throw std::runtime_error("boom"); }));
    EXPECT_TRUE(reg.JoinAll(5s));
    reg.Close();
    bool ran = false;
    EXPECT_FALSE(reg.Start("late", [&] { ran = true; }));
    EXPECT_TRUE(reg.JoinAll(1s));
    EXPECT_FALSE(ran);
}

TEST(WorkerRegistry, WorkerMayJoinOthersWithoutWaitingForItself)
{
    ZUMO::WorkerRegistry reg;
    std::atomic<bool> result{false};
    ASSERT_TRUE(reg.Start("joiner", [&] { result = reg.JoinAll(2s); }));
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(reg.JoinAll(5s));
    EXPECT_TRUE(result.load());
}

// The one way a caller runs a step on a worker and waits for it: an ended
// step (also one that threw), one that outlasts the bound and ends alone
// afterwards, and a registry that refuses.
TEST(WorkerRegistry, StepRunAndWaitedForWithABound)
{
    using Wait = ZUMO::WorkerRegistry::StepWait;
    ZUMO::WorkerRegistry reg;
    bool ran = false;
    EXPECT_EQ(reg.RunStepAndWait("quick", [&] { ran = true; }, 5s), Wait::Ended);
    EXPECT_TRUE(ran);
    EXPECT_EQ(reg.RunStepAndWait("throws", [] { throw std::runtime_error("boom"); }, 5s), Wait::Ended);
    EXPECT_EQ(reg.RunStepAndWait("nothing", {}, 5s), Wait::Ended);
    EXPECT_EQ(reg.RunStepAndWait("until_ended", [&] { ran = false; }, ZUMO::WorkerRegistry::kUntilEnded), Wait::Ended);
    EXPECT_FALSE(ran);
    // The waits end with the steps' bodies; the threads themselves may take a moment more.
    ASSERT_TRUE(reg.JoinAll(5s));

    auto release = std::make_shared<std::atomic<bool>>(false);
    EXPECT_EQ(reg.RunStepAndWait("stuck", [release] {
        while (!release->load()) std::this_thread::sleep_for(1ms);
    }, 50ms), Wait::StillRunning);
    EXPECT_EQ(reg.Running(), 1u);
    release->store(true);
    EXPECT_TRUE(reg.JoinAll(5s));

    std::future<void> step = reg.StartStep("later", [] {});
    ASSERT_TRUE(step.valid());
    step.wait();
    reg.Close();
    ran = false;
    EXPECT_EQ(reg.RunStepAndWait("late", [&] { ran = true; }, 5s), Wait::NotStarted);
    EXPECT_FALSE(reg.StartStep("late", [&] { ran = true; }).valid());
    EXPECT_TRUE(reg.JoinAll(1s));
    EXPECT_FALSE(ran);
}
