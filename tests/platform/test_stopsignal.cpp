// The stop signal's flag and its descriptor: the waits poll the descriptor,
// everything else looks at the flag, so the two must never disagree, also
// when a raise and a clear on different threads meet.
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/stopsignal.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ZUMO::Platform::StopSignal;

bool Readable(const StopSignal& s)
{
    pollfd p{s.Fd(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

// The CPUs this process may run on.
std::vector<int> AllowedCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    return cpus;
}

void PinTo(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    ::pthread_setaffinity_np(::pthread_self(), sizeof set, &set);
}

// Two threads, each on a CPU of its own, that start a round together. They
// first wait for each other asleep, if it takes more than a moment: a
// thread woken from a sleep gets its CPU back at once, where one that spun
// for long has to wait its turn on a loaded machine, and two that did can
// keep missing each other. Then, both awake, the second to be so sets a
// moment a little ahead and both spin until the clock reaches it: read
// alike on every CPU, the clock releases them far closer together than
// either could see the other arrive.
class Rounds {
public:
    // Comes to the start of round `round` (0, 1, ...), waits there for the
    // other thread and then for the moment set plus `delay`; false when the
    // rounds are over or the other did not come within 10 s.
    bool Start(int round, std::chrono::nanoseconds delay)
    {
        Add(m_arrived);
        if (!Await(m_arrived, 2 * round + 2)) return false;
        if (m_awake.fetch_add(1) == 2 * round + 1) {
            m_at.store((Clock::now() + kLead).time_since_epoch().count());
            m_released.store(round + 1);
        }
        const auto deadline = Clock::now() + 10s;
        while (m_released.load() <= round) {
            if (m_over.load()) return false;
            if (Clock::now() > deadline) return End(true);
        }
        const Clock::time_point at{Clock::duration(m_at.load())};
        while (Clock::now() < at + delay) {
        }
        return true;
    }
    void Ended() { Add(m_ended); }
    // Until the other thread's step of round `round` has ended.
    bool WaitEnded(int round) { return Await(m_ended, round + 1); }
    // No more rounds: the other thread's wait ends.
    void Over() { End(false); }
    bool WaitedInVain() const { return m_waitedInVain.load(); }

private:
    // Long enough for the first thread to see the second come, short enough
    // that a thread seldom loses its CPU before it.
#if defined(__SANITIZE_THREAD__)
    static constexpr std::chrono::microseconds kLead{20};
#else
    static constexpr std::chrono::microseconds kLead{3};
#endif
    static constexpr std::chrono::microseconds kSpin{20}; // before a wait sleeps

    void Add(std::atomic<int>& count)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++count;
        }
        m_cv.notify_all();
    }
    // Until `count` reaches `value`; false when the rounds are over first.
    bool Await(const std::atomic<int>& count, int value)
    {
        const auto sleepFrom = Clock::now() + kSpin;
        while (count.load() < value && Clock::now() < sleepFrom) {
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_cv.wait_for(lock, 10s, [&] { return count.load() >= value || m_over.load(); })) {
            lock.unlock();
            return End(true);
        }
        return !m_over.load();
    }
    bool End(bool inVain)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (inVain) m_waitedInVain.store(true);
            m_over.store(true);
        }
        m_cv.notify_all();
        return false;
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::atomic<int> m_arrived{0}, m_awake{0}, m_released{0}, m_ended{0};
    std::atomic<Clock::rep> m_at{0};
    std::atomic<bool> m_over{false}, m_waitedInVain{false};
};

// A raise and a clear started together, round after round, from a raised
// signal in one round (the clear has to undo it while the raise may find it
// cleared and raise it again) and from a cleared one in the next (the other
// way round). Where exactly the two meet depends on the machine, so the
// clear starts from a microsecond before the raise to one after it, in
// steps. After each round the flag and the descriptor's readability agree.
// A loaded machine makes rounds slow, most of all those in which the mutex
// puts one of the two to sleep, so the rounds also end after a few seconds.
TEST(StopSignal, ARaiseAndAClearThatMeetLeaveFlagAndDescriptorAgreeing)
{
    const std::vector<int> cpus = AllowedCpus();
    if (cpus.size() < 2) GTEST_SKIP() << "a raise and a clear meet only on two CPUs; this process has one";
#if defined(__SANITIZE_THREAD__)
    static constexpr int kRounds = 10000; // each round costs the sanitizer a good deal more
#else
    static constexpr int kRounds = 20000;
#endif
    static constexpr auto kAtMost = 3s;
    static constexpr int kSteps = 41; // of 50 ns, the clear's start from 1 us before the raise's to 1 us after
    StopSignal signal;
    ASSERT_GE(signal.Fd(), 0);
    Rounds rounds;
    int ran = 0, raisedNotReadable = 0, clearedReadable = 0;
    const auto began = Clock::now();
    std::thread raiser([&] {
        PinTo(cpus[0]);
        for (; ran < kRounds && Clock::now() - began < kAtMost; ++ran) {
            if (ran % 2 == 0)
                signal.Raise();
            else
                signal.Clear();
            if (!rounds.Start(ran, 1us)) break;
            signal.Raise();
            if (!rounds.WaitEnded(ran)) break;
            const bool raised = signal.Raised(), readable = Readable(signal);
            if (raised == readable) continue;
            ++(raised ? raisedNotReadable : clearedReadable);
            // Back to cleared and not readable, so that the next round starts
            // from agreement.
            signal.Clear();
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(signal.Fd(), &count, sizeof count);
        }
        rounds.Over();
    });
    std::thread clearer([&] {
        PinTo(cpus[1]);
        for (int round = 0; rounds.Start(round, 50ns * ((round / 2) % kSteps)); ++round) {
            signal.Clear();
            rounds.Ended();
        }
    });
    raiser.join();
    clearer.join();
    std::cerr << "  " << ran << " rounds in " << std::chrono::duration<double>(Clock::now() - began).count()
              << " s\n";
    ASSERT_FALSE(rounds.WaitedInVain()) << "one thread waited more than 10 s for the other in round " << ran;
    EXPECT_EQ(raisedNotReadable + clearedReadable, 0)
        << raisedNotReadable + clearedReadable << " of " << ran
        << " rounds of a raise and a clear started together left the flag and the descriptor disagreeing: "
        << raisedNotReadable << " raised but not readable (a wait that polls is never woken), " << clearedReadable
        << " cleared but readable (a wait that polls wakes at once, again and again)";
}

} // namespace
