// The one way the program resolves host names: the system resolver's own
// answers, and a wait that the program's stop, the caller's cancel and its
// deadline end while the resolver itself never answers.
#include <arpa/inet.h>
#include <netdb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/nameresolve.h"
#include "platform/stopsignal.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ZUMO::Platform::NameAnswer;

// ---- the same answers as getaddrinfo ----

struct Query {
    const char* host;
    const char* service;
    int flags, family, socktype, protocol;
};

// getaddrinfo's own answer in the facility's form.
NameAnswer Direct(const Query& q, const addrinfo& hints)
{
    NameAnswer out;
    addrinfo* list = nullptr;
    out.error = ::getaddrinfo(*q.host ? q.host : nullptr, *q.service ? q.service : nullptr, &hints, &list);
    for (const addrinfo* a = out.error == 0 ? list : nullptr; a; a = a->ai_next) {
        ZUMO::Platform::NameAddress n;
        n.family = a->ai_family;
        n.socktype = a->ai_socktype;
        n.protocol = a->ai_protocol;
        std::memcpy(&n.address, a->ai_addr, a->ai_addrlen);
        n.length = a->ai_addrlen;
        out.addresses.push_back(n);
    }
    if (list) ::freeaddrinfo(list);
    return out;
}

// Names of the hosts file and address texts only: no query leaves the machine.
TEST(NameResolve, AnswersAsTheSystemResolverDoes)
{
    const Query queries[] = {
        {"localhost", "80", 0, AF_UNSPEC, SOCK_STREAM, IPPROTO_TCP},
        {"localhost", "", 0, AF_UNSPEC, 0, 0}, // every socket type, in the resolver's order
        {"localhost", "http", AI_ADDRCONFIG, AF_UNSPEC, SOCK_STREAM, IPPROTO_TCP},
        {"localhost", "21", 0, AF_INET, SOCK_STREAM, IPPROTO_TCP},
        {"127.0.0.1", "80", AI_ADDRCONFIG, AF_UNSPEC, SOCK_STREAM, IPPROTO_TCP},
        {"::1", "", 0, AF_INET6, SOCK_STREAM, IPPROTO_TCP},
        {"2001:db8::7", "443", AI_NUMERICHOST, AF_UNSPEC, SOCK_STREAM, IPPROTO_TCP},
        {"198.51.100.1", "", 0, AF_INET, SOCK_RAW, IPPROTO_ICMP},
        {"2001:db8::1", "", 0, AF_INET6, SOCK_RAW, IPPROTO_ICMPV6},
        {"", "80", 0, AF_UNSPEC, SOCK_STREAM, IPPROTO_TCP},               // no host: this machine
        {"localhost", "", AI_NUMERICHOST, AF_UNSPEC, SOCK_STREAM, 0},     // a name where a number must be
        {"127.0.0.1", "nosuchservice", 0, AF_UNSPEC, SOCK_STREAM, 0},    // an unknown service
        {"198.51.100.1", "", AI_NUMERICHOST, AF_INET6, SOCK_STREAM, 0}, // the other family's number
    };
    for (const Query& q : queries) {
        SCOPED_TRACE(std::string(q.host) + " / " + q.service + " flags " + std::to_string(q.flags) + " family " +
                     std::to_string(q.family) + " socktype " + std::to_string(q.socktype));
        addrinfo hints{};
        hints.ai_flags = q.flags;
        hints.ai_family = q.family;
        hints.ai_socktype = q.socktype;
        hints.ai_protocol = q.protocol;
        const NameAnswer want = Direct(q, hints);
        const NameAnswer got = ZUMO::Platform::ResolveName(q.host, q.service, hints, {});
        EXPECT_EQ(got.end, NameAnswer::End::Answered);
        EXPECT_EQ(got.error, want.error) << gai_strerror(got.error);
        ASSERT_EQ(got.addresses.size(), want.addresses.size());
        for (std::size_t i = 0; i < want.addresses.size(); ++i) {
            SCOPED_TRACE("address " + std::to_string(i));
            const auto &g = got.addresses[i], &w = want.addresses[i];
            EXPECT_EQ(g.family, w.family);
            EXPECT_EQ(g.socktype, w.socktype);
            EXPECT_EQ(g.protocol, w.protocol);
            ASSERT_EQ(g.length, w.length);
            EXPECT_EQ(std::memcmp(&g.address, &w.address, w.length), 0);
        }
    }
}

// ---- a resolver that never answers ----

// Holds every lookup until the test lets it go; it then fails as a
// resolver that gave up would.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    int entered = 0;
};
Gate gGate;

int SilentResolver(const char*, const char*, const addrinfo*, addrinfo**)
{
    std::unique_lock<std::mutex> lock(gGate.mutex);
    ++gGate.entered;
    gGate.cv.notify_all();
    gGate.cv.wait(lock, [] { return gGate.open; });
    return EAI_AGAIN;
}

class SilentNames : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::lock_guard<std::mutex> lock(gGate.mutex);
        gGate.open = false;
        gGate.entered = 0;
    }
    // The lookups left behind end once the resolver answers, and nothing
    // of theirs is left running.
    void TearDown() override
    {
        {
            std::lock_guard<std::mutex> lock(gGate.mutex);
            gGate.open = true;
            gGate.cv.notify_all();
        }
        const auto until = Clock::now() + 10s;
        while (ZUMO::Platform::NameLookupsRunning() != 0 && Clock::now() < until) std::this_thread::sleep_for(5ms);
        EXPECT_EQ(ZUMO::Platform::NameLookupsRunning(), 0u);
    }
    static void WaitEntered(int n)
    {
        std::unique_lock<std::mutex> lock(gGate.mutex);
        ASSERT_TRUE(gGate.cv.wait_for(lock, 10s, [n] { return gGate.entered >= n; })) << "no lookup began";
    }
    static addrinfo Hints()
    {
        addrinfo h{};
        h.ai_family = AF_UNSPEC;
        h.ai_socktype = SOCK_STREAM;
        return h;
    }
};

// Each way a wait ends, given some time after the lookup began: the wait
// ends by that way, long before the resolver would, and the lookup is left
// to end alone. The stop has no poll to rely on here: it wakes the wait.
TEST_F(SilentNames, TheStopTheCancelAndTheDeadlineEndTheWait)
{
    enum class By { Stop, Cancel, Deadline };
    const struct {
        const char* name;
        By by;
        NameAnswer::End end;
    } cases[] = {
        {"a stop (the program's, say)", By::Stop, NameAnswer::End::Stopped},
        {"the caller's cancel", By::Cancel, NameAnswer::End::Cancelled},
        {"the caller's deadline", By::Deadline, NameAnswer::End::TimedOut},
    };
    int entered = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto stop = std::make_shared<ZUMO::Platform::StopSignal>();
        std::atomic<bool> cancel{false};
        ZUMO::Platform::NameCancel given;
        if (c.by == By::Cancel) given = [&cancel] { return cancel.load(); };
        const auto deadline = c.by == By::Deadline ? Clock::now() + 300ms : Clock::time_point::max();
        std::thread trigger([&, n = ++entered] {
            WaitEntered(n);
            std::this_thread::sleep_for(100ms);
            if (c.by == By::Stop) stop->Raise();
            if (c.by == By::Cancel) cancel.store(true);
        });
        const auto began = Clock::now();
        const NameAnswer got =
            ZUMO::Platform::ResolveNameWith(&SilentResolver, "silent.example", "80", Hints(), {stop}, given, deadline);
        const auto took = Clock::now() - began;
        trigger.join();
        EXPECT_EQ(got.end, c.end);
        EXPECT_TRUE(got.addresses.empty());
        EXPECT_LT(took, 5s) << "the wait went on after its end";
        EXPECT_EQ(ZUMO::Platform::NameLookupsRunning(), static_cast<std::size_t>(entered))
            << "the lookup given up should still run, alone";
    }
    // A stop already raised starts no lookup at all.
    const auto raised = std::make_shared<ZUMO::Platform::StopSignal>();
    raised->Raise();
    EXPECT_EQ(ZUMO::Platform::ResolveNameWith(&SilentResolver, "silent.example", "80", Hints(), {raised}, {},
                                              Clock::time_point::max())
                  .end,
              NameAnswer::End::Stopped);
    EXPECT_EQ(ZUMO::Platform::NameLookupsRunning(), static_cast<std::size_t>(entered));
}

// Lookups given up cost a thread each until the resolver gives up too: at
// most kMaxNameLookups of them; one more fails at once rather than starting
// another thread, and lookups work again once those have ended.
TEST_F(SilentNames, LookupsLeftBehindAreBounded)
{
    const std::size_t max = ZUMO::Platform::kMaxNameLookups;
    for (std::size_t i = 0; i < max; ++i) {
        const NameAnswer a = ZUMO::Platform::ResolveNameWith(&SilentResolver, "silent.example", "80", Hints(), {}, {},
                                                             Clock::now() + 1ms);
        EXPECT_EQ(a.end, NameAnswer::End::TimedOut);
    }
    WaitEntered(static_cast<int>(max));
    EXPECT_EQ(ZUMO::Platform::NameLookupsRunning(), max);
    const auto began = Clock::now();
    const NameAnswer refused = ZUMO::Platform::ResolveName("localhost", "80", Hints(), {}, {}, Clock::now() + 60s);
    EXPECT_EQ(refused.end, NameAnswer::End::Busy);
    EXPECT_LT(Clock::now() - began, 5s);
    EXPECT_EQ(ZUMO::Platform::NameLookupsRunning(), max);

    {
        std::lock_guard<std::mutex> lock(gGate.mutex);
        gGate.open = true;
        gGate.cv.notify_all();
    }
    const auto until = Clock::now() + 10s;
    while (ZUMO::Platform::NameLookupsRunning() != 0 && Clock::now() < until) std::this_thread::sleep_for(5ms);
    const NameAnswer again = ZUMO::Platform::ResolveName("localhost", "80", Hints(), {});
    EXPECT_EQ(again.end, NameAnswer::End::Answered);
    EXPECT_EQ(again.error, 0);
    EXPECT_FALSE(again.addresses.empty());
}

} // namespace
