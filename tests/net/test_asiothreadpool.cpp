#include <utility>
#include <boost/asio.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "net/asiothreadpool.h"

using ZUMO::NET::AsioThreadPool;
using namespace std::chrono;

TEST(AsioThreadPool, HandsOutContextsRoundRobin)
{
    AsioThreadPool pool(3);
    boost::asio::io_context* seen[5];
    for (auto& p : seen) p = &pool.GetIoContext();
    EXPECT_EQ(seen[0], &pool.Context(0));
    EXPECT_EQ(seen[1], &pool.Context(1));
    EXPECT_EQ(seen[2], &pool.Context(2));
    EXPECT_EQ(seen[3], &pool.Context(0));
    EXPECT_EQ(seen[4], &pool.Context(1));
    pool.Stop();
}

TEST(AsioThreadPool, StopReturnsAtOnceWithoutWork)
{
    for (unsigned n : {0u, 1u, 4u}) {
        auto t0 = steady_clock::now();
        AsioThreadPool pool(n);
        EXPECT_TRUE(pool.AllRunning());
        pool.Stop();
        pool.Stop(); // a second call is harmless
        EXPECT_LT(steady_clock::now() - t0, milliseconds(500)) << n;
    }
}

TEST(AsioThreadPool, StopWaitsForPendingTimerThenReturns)
{
    AsioThreadPool pool(2);
    std::atomic<bool> fired{false};
    steady_clock::time_point firedAt;
    boost::asio::steady_timer timer(pool.Context(1), milliseconds(300));
    timer.async_wait([&](const boost::system::error_code&) {
        firedAt = steady_clock::now();
        fired = true;
    });
    auto t0 = steady_clock::now();
    pool.Stop();
    auto back = steady_clock::now();
    ASSERT_TRUE(fired.load());
    EXPECT_GE(back - t0, milliseconds(290));
    // Right after the handler: nothing else is left to wait for, so the
    // bound only has to tell "at once" from "not at all" (a loaded machine
    // may take a while to wake the owner).
    EXPECT_LT(back - firedAt, seconds(3));
}

TEST(AsioThreadPool, OneThreadPerContext)
{
    AsioThreadPool pool(3);
    std::thread::id ids[3][2];
    std::atomic<int> running{0}, maxRunning{0};
    // The first round's handlers wait for each other (bounded): they all
    // run at once only when the contexts run in parallel, however late a
    // loaded machine starts a thread.
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 3; ++i)
            boost::asio::post(pool.Context(i), [&, i, round] {
                ids[i][round] = std::this_thread::get_id();
                int now = ++running;
                int prev = maxRunning.load();
                while (now > prev && !maxRunning.compare_exchange_weak(prev, now)) {}
                if (round == 0) {
                    std::unique_lock<std::mutex> l(m);
                    ++arrived;
                    cv.notify_all();
                    cv.wait_for(l, seconds(10), [&] { return arrived == 3; });
                }
                --running;
            });
    pool.Stop();
    std::set<std::thread::id> distinct;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ids[i][0], ids[i][1]) << "context " << i << " ran on two threads";
        distinct.insert(ids[i][0]);
    }
    EXPECT_EQ(distinct.size(), 3u);
    EXPECT_EQ(maxRunning.load(), 3) << "contexts should run in parallel";
}

TEST(AsioThreadPool, HandlerExceptionDoesNotStopTheLoop)
{
    AsioThreadPool pool(1);
    std::atomic<bool> later{false};
    boost::asio::post(pool.Context(0), [] { throw std::runtime_error("handler failed"); });
    boost::asio::post(pool.Context(0), [&] { later = true; });
    pool.Stop();
    EXPECT_TRUE(later.load());
}

TEST(AsioThreadPool, DestructorStopsAndDropsNeverRunWork)
{
    std::atomic<int> ran{0};
    {
        AsioThreadPool pool(2);
        boost::asio::post(pool.Context(0), [&] { ++ran; });
    } // no explicit Stop
    EXPECT_EQ(ran.load(), 1);
}
