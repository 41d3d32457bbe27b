// The one way the program resolves host names: the system resolver's own
// answers, a wait that the program's stop, the caller's cancel and its
// deadline end while the resolver itself never answers, and lookup threads
// that such a resolver cannot use up.
#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>

#include "net/resolve.h"
#include "platform/nameresolve.h"
#include "platform/stopsignal.h"
#include "support/netns_child.h"

namespace ZUMO::Platform {
// Failure messages name the way a wait ended.
void PrintTo(NameAnswer::End end, std::ostream* os)
{
    static const char* const names[] = {"Answered", "Stopped", "Cancelled", "TimedOut", "NoThread"};
    *os << names[static_cast<int>(end)];
}
} // namespace ZUMO::Platform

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

addrinfo HintsOf(const Query& q)
{
    addrinfo hints{};
    hints.ai_flags = q.flags;
    hints.ai_family = q.family;
    hints.ai_socktype = q.socktype;
    hints.ai_protocol = q.protocol;
    return hints;
}

// getaddrinfo's own answer in the facility's form.
NameAnswer Direct(const Query& q)
{
    const addrinfo hints = HintsOf(q);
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

void ExpectSameAddresses(const NameAnswer& got, const NameAnswer& want)
{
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
        const NameAnswer want = Direct(q);
        const NameAnswer got = ZUMO::Platform::ResolveName(q.host, q.service, HintsOf(q), {});
        EXPECT_EQ(got.end, NameAnswer::End::Answered);
        EXPECT_EQ(got.error, want.error) << gai_strerror(got.error);
        ExpectSameAddresses(got, want);
    }
}

// ---- a resolver that never answers ----

// Holds every lookup until the test lets it go; it then fails as a
// resolver that gave up would. Counts the calls that reached it.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    int entered = 0;
    std::vector<std::string> hosts; // as they reached the resolver
};
Gate gGate;

int SilentResolver(const char* host, const char*, const addrinfo*, addrinfo**)
{
    std::unique_lock<std::mutex> lock(gGate.mutex);
    ++gGate.entered;
    gGate.hosts.push_back(host ? host : "");
    gGate.cv.notify_all();
    gGate.cv.wait(lock, [] { return gGate.open; });
    return EAI_AGAIN;
}

// A caller's cancel that tells the test when the caller is waiting: it is
// asked once before the lookup begins, then every kNameCancelPollMs while
// the wait lasts.
struct Watch {
    std::atomic<int> asked{0};
    std::atomic<bool> cancel{false};
    ZUMO::Platform::NameCancel Fn()
    {
        return [this] {
            asked.fetch_add(1);
            return cancel.load();
        };
    }
    bool Waiting() const { return asked.load() >= 2; }
};

constexpr auto kBound = 10s;

class SilentNames : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::lock_guard<std::mutex> lock(gGate.mutex);
        gGate.open = false;
        gGate.entered = 0;
        gGate.hosts.clear();
    }
    // The lookups left behind end once the resolver answers, and nothing
    // of theirs is left running.
    void TearDown() override
    {
        Open();
        EXPECT_TRUE(Drained()) << ZUMO::Platform::NameLookupsRunning() << " lookup threads still running "
                               << std::chrono::duration_cast<std::chrono::seconds>(kBound).count()
                               << " s after the resolver answered";
    }
    static bool Drained()
    {
        const auto until = Clock::now() + kBound;
        while (ZUMO::Platform::NameLookupsRunning() != 0 && Clock::now() < until) std::this_thread::sleep_for(5ms);
        return ZUMO::Platform::NameLookupsRunning() == 0;
    }
    static void Open()
    {
        std::lock_guard<std::mutex> lock(gGate.mutex);
        gGate.open = true;
        gGate.cv.notify_all();
    }
    static int Entered()
    {
        std::lock_guard<std::mutex> lock(gGate.mutex);
        return gGate.entered;
    }
    static bool WaitEntered(int n)
    {
        std::unique_lock<std::mutex> lock(gGate.mutex);
        return gGate.cv.wait_for(lock, kBound, [n] { return gGate.entered >= n; });
    }
    template <typename Pred>
    static bool WaitFor(Pred done)
    {
        const auto until = Clock::now() + kBound;
        while (!done() && Clock::now() < until) std::this_thread::sleep_for(2ms);
        return done();
    }
    static addrinfo Hints(int family = AF_UNSPEC)
    {
        addrinfo h{};
        h.ai_family = family;
        h.ai_socktype = SOCK_STREAM;
        return h;
    }
    static NameAnswer Silent(const std::string& host, const ZUMO::Platform::StopSignals& stops = {},
                             const ZUMO::Platform::NameCancel& cancel = {},
                             Clock::time_point deadline = Clock::time_point::max(), int family = AF_UNSPEC)
    {
        return ZUMO::Platform::ResolveNameWith(&SilentResolver, host, "80", Hints(family), stops, cancel, deadline);
    }
    // A lookup the caller gives up at once: it goes on alone.
    static void LeaveBehind(const std::string& host)
    {
        EXPECT_EQ(Silent(host, {}, {}, Clock::now() + 1ms).end, NameAnswer::End::TimedOut) << host;
    }
    // Every lookup thread held by a lookup given up, each of its own query.
    static void HoldEveryThread()
    {
        const std::size_t max = ZUMO::Platform::kMaxNameLookups;
        for (std::size_t i = 0; i < max; ++i) LeaveBehind("held" + std::to_string(i) + ".example");
        ASSERT_TRUE(WaitEntered(static_cast<int>(max)))
            << Entered() << " of " << max << " lookups reached the resolver";
        ASSERT_EQ(ZUMO::Platform::NameLookupsRunning(), max);
    }
};

// A lookup run on a thread of the test's own, waited for at most kBound:
// past that the failure says what the wait was for, and the resolver is let
// go so that the lookup ends and the test goes on.
NameAnswer WithinBound(std::function<NameAnswer()> lookup, const std::string& what)
{
    auto result = std::async(std::launch::async, std::move(lookup));
    if (result.wait_for(kBound) != std::future_status::ready) {
        ADD_FAILURE() << "the lookup was still waiting "
                      << std::chrono::duration_cast<std::chrono::seconds>(kBound).count() << " s after " << what;
        {
            std::lock_guard<std::mutex> lock(gGate.mutex);
            gGate.open = true;
            gGate.cv.notify_all();
        }
        if (result.wait_for(kBound) != std::future_status::ready) {
            std::fprintf(stderr, "the lookup did not end even with the resolver's answer; giving up the test run\n");
            std::_Exit(1);
        }
    }
    return result.get();
}

// How a wait ends before its answer, or (FreeThread) by the thread it waited for.
enum class By { Stop, Cancel, Deadline, FreeThread };
struct WaitEnd {
    const char* name;
    By by;
    NameAnswer::End end;
};
const WaitEnd kCallersEnds[] = {
    {"a stop (the program's, say)", By::Stop, NameAnswer::End::Stopped},
    {"the caller's cancel", By::Cancel, NameAnswer::End::Cancelled},
    {"the caller's deadline", By::Deadline, NameAnswer::End::TimedOut},
};

// Each way a wait ends, given some time after the lookup began: the wait
// ends by that way, long before the resolver would, and the lookup is left
// to end alone. The stop has no poll to rely on here: it wakes the wait.
TEST_F(SilentNames, TheStopTheCancelAndTheDeadlineEndTheWait)
{
    int entered = 0;
    for (const WaitEnd& c : kCallersEnds) {
        SCOPED_TRACE(c.name);
        const auto stop = std::make_shared<ZUMO::Platform::StopSignal>();
        std::atomic<bool> cancel{false};
        ZUMO::Platform::NameCancel given;
        if (c.by == By::Cancel) given = [&cancel] { return cancel.load(); };
        const auto deadline = c.by == By::Deadline ? Clock::now() + 300ms : Clock::time_point::max();
        // A query of each case's own: none shares a lookup given up before.
        const std::string host = "silent" + std::to_string(++entered) + ".example";
        std::thread trigger([&, n = entered] {
            if (!WaitEntered(n)) return;
            std::this_thread::sleep_for(100ms);
            if (c.by == By::Stop) stop->Raise();
            if (c.by == By::Cancel) cancel.store(true);
        });
        const NameAnswer got = WithinBound([&] { return Silent(host, {stop}, given, deadline); },
                                           std::string(c.name) + " should have ended the wait");
        trigger.join();
        EXPECT_EQ(got.end, c.end);
        EXPECT_TRUE(got.addresses.empty());
        EXPECT_EQ(ZUMO::Platform::NameLookupsRunning(), static_cast<std::size_t>(entered))
            << "the lookup given up should still run, alone";
    }
    // A stop already raised starts no lookup at all.
    const auto raised = std::make_shared<ZUMO::Platform::StopSignal>();
    raised->Raise();
    EXPECT_EQ(Silent("silent0.example", {raised}).end, NameAnswer::End::Stopped);
    EXPECT_EQ(Entered(), entered);
}

// An address text of the hints' family needs no resolver: it is answered
// at once, as the system answers it, even while every lookup thread is held
// by a resolver that never answers (255 trace probes resolve theirs at once).
TEST_F(SilentNames, AddressTextsNeedNoLookupThread)
{
    HoldEveryThread();
    if (HasFatalFailure()) return;
    const Query queries[] = {
        {"::1", "", 0, AF_INET6, SOCK_STREAM, IPPROTO_TCP},                // the IPv6 echo's
        {"2001:db8::1", "", 0, AF_INET6, SOCK_RAW, IPPROTO_ICMPV6},       // the pingers'
        {"198.51.100.1", "", 0, AF_INET, SOCK_RAW, IPPROTO_ICMP},
        {"127.0.0.1", "21", 0, AF_UNSPEC, SOCK_STREAM, IPPROTO_TCP},       // a session's
        {"2001:db8::21", "21", 0, AF_UNSPEC, SOCK_STREAM, IPPROTO_TCP},
        {"fe80::1%lo", "53", 0, AF_INET6, SOCK_DGRAM, 0},                  // with its scope
        {"198.51.100.1", "", AI_NUMERICHOST, AF_UNSPEC, 0, 0},             // every socket type
    };
    for (const Query& q : queries) {
        SCOPED_TRACE(std::string(q.host) + " / " + q.service);
        const NameAnswer want = Direct(q);
        ASSERT_EQ(want.error, 0) << gai_strerror(want.error);
        // A deadline, should it wait for a thread after all.
        const NameAnswer got = ZUMO::Platform::ResolveName(q.host, q.service, HintsOf(q), {}, {}, Clock::now() + 2s);
        ASSERT_EQ(got.end, NameAnswer::End::Answered) << "an address text waited for a lookup thread";
        ExpectSameAddresses(got, want);
    }
    EXPECT_EQ(ZUMO::Platform::NameLookupsRunning(), ZUMO::Platform::kMaxNameLookups);
    EXPECT_EQ(Entered(), static_cast<int>(ZUMO::Platform::kMaxNameLookups));
}

// With every thread held, one more lookup waits for a thread rather than
// failing: it is made once a thread comes free, and until then its wait ends
// at its own stop, cancel and deadline, with no call made for it at all.
TEST_F(SilentNames, ALookupBeyondTheBoundWaitsForAThread)
{
    HoldEveryThread();
    if (HasFatalFailure()) return;
    std::vector<WaitEnd> cases(std::begin(kCallersEnds), std::end(kCallersEnds));
    cases.push_back({"a thread come free", By::FreeThread, NameAnswer::End::Answered}); // last: lets the resolver go
    for (const WaitEnd& c : cases) {
        SCOPED_TRACE(c.name);
        const auto stop = std::make_shared<ZUMO::Platform::StopSignal>();
        Watch watch;
        const auto deadline = c.by == By::Deadline ? Clock::now() + 500ms : Clock::time_point::max();
        std::thread trigger([&] {
            if (!WaitFor([&] { return watch.Waiting(); })) return;
            if (c.by == By::Stop) stop->Raise();
            if (c.by == By::Cancel) watch.cancel.store(true);
            if (c.by == By::FreeThread) Open();
        });
        const NameAnswer got =
            WithinBound([&] { return Silent(std::string("waiting.") + c.name, {stop}, watch.Fn(), deadline); },
                        std::string(c.name) + " should have ended the wait for a thread");
        trigger.join();
        EXPECT_TRUE(watch.Waiting()) << "the lookup did not wait: " << ::testing::PrintToString(got.end);
        EXPECT_EQ(got.end, c.end);
        EXPECT_LE(ZUMO::Platform::NameLookupsRunning(), ZUMO::Platform::kMaxNameLookups);
    }
    ASSERT_TRUE(Drained());
    std::lock_guard<std::mutex> lock(gGate.mutex);
    EXPECT_EQ(gGate.entered, static_cast<int>(ZUMO::Platform::kMaxNameLookups) + 1)
        << "only the lookup that got its thread reached the resolver";
    EXPECT_EQ(gGate.hosts.back(), "waiting.a thread come free");
}

// Asked again while a given-up lookup of the same query is still under way,
// a lookup waits for that one's answer: no second call. Its wait is still
// its own (here a deadline ends one while the others wait on).
TEST_F(SilentNames, AskingWhatAGivenUpLookupAsksWaitsForItsAnswer)
{
    LeaveBehind("dead.example");
    ASSERT_TRUE(WaitEntered(1));
    constexpr int kCallers = 5;
    std::vector<Watch> watches(kCallers);
    std::vector<std::future<NameAnswer>> callers;
    for (int i = 0; i < kCallers; ++i)
        callers.push_back(std::async(std::launch::async, [&watches, i] {
            return Silent("dead.example", {}, watches[i].Fn(), i == 0 ? Clock::now() + 300ms : Clock::time_point::max());
        }));
    // The same name with another family or service is another query.
    std::vector<std::future<NameAnswer>> others;
    others.push_back(std::async(std::launch::async, [] { return Silent("dead.example", {}, {}, {}, AF_INET); }));
    others.push_back(std::async(std::launch::async, [] {
        return ZUMO::Platform::ResolveNameWith(&SilentResolver, "dead.example", "21", Hints(), {}, {},
                                               Clock::time_point::max());
    }));
    ASSERT_TRUE(WaitFor([&] {
        for (const Watch& w : watches)
            if (!w.Waiting()) return false;
        return true;
    })) << "the callers never waited";
    ASSERT_TRUE(WaitEntered(3));
    ASSERT_EQ(callers[0].wait_for(kBound), std::future_status::ready) << "the deadline did not end a joined wait";
    EXPECT_EQ(callers[0].get().end, NameAnswer::End::TimedOut);
    Open();
    for (int i = 1; i < kCallers; ++i) {
        ASSERT_EQ(callers[i].wait_for(kBound), std::future_status::ready) << "caller " << i << " never got the answer";
        const NameAnswer got = callers[i].get();
        EXPECT_EQ(got.end, NameAnswer::End::Answered) << i;
        EXPECT_EQ(got.error, EAI_AGAIN) << i;
    }
    for (auto& o : others) ASSERT_EQ(o.wait_for(kBound), std::future_status::ready);
    std::lock_guard<std::mutex> lock(gGate.mutex);
    EXPECT_EQ(gGate.entered, 3) << "one call for the given-up query, one for each other query";
}

// Callers all still waiting each make their own call, as each FTP session
// does (a resolver that rotates its answers spreads them). Once they are
// given up, later rounds of the same callers wait for those calls: a dead
// resolver's leftovers stay what was asked at once.
TEST_F(SilentNames, LeftoversOfADeadResolverDoNotMultiply)
{
    constexpr int kSessions = 20;
    std::vector<Watch> watches(kSessions);
    std::vector<std::future<NameAnswer>> first;
    for (int i = 0; i < kSessions; ++i)
        first.push_back(std::async(std::launch::async, [&watches, i] { return Silent("ftp.example", {}, watches[i].Fn()); }));
    ASSERT_TRUE(WaitEntered(kSessions)) << Entered() << " of " << kSessions << " waiting callers made their call";
    for (Watch& w : watches) w.cancel.store(true);
    for (auto& f : first) {
        ASSERT_EQ(f.wait_for(kBound), std::future_status::ready);
        EXPECT_EQ(f.get().end, NameAnswer::End::Cancelled);
    }
    for (int round = 0; round < 5; ++round) {
        std::vector<std::future<NameAnswer>> again;
        for (int i = 0; i < kSessions; ++i)
            again.push_back(std::async(std::launch::async, [] { return Silent("ftp.example", {}, {}, Clock::now() + 50ms); }));
        for (auto& f : again) {
            ASSERT_EQ(f.wait_for(kBound), std::future_status::ready);
            EXPECT_EQ(f.get().end, NameAnswer::End::TimedOut);
        }
    }
    EXPECT_EQ(Entered(), kSessions) << "later rounds made calls of their own";
    EXPECT_EQ(ZUMO::Platform::NameLookupsRunning(), static_cast<std::size_t>(kSessions));
}

// ---- no thread to be had ----

int SlowResolver(const char*, const char*, const addrinfo*, addrinfo**)
{
    std::this_thread::sleep_for(300ms);
    return EAI_NONAME;
}

// Under a real thread limit (a child of a user of its own): with no thread
// at all a name fails as what it is, not as the resolver's "try again", and
// an address text is still answered; with one thread, held by a lookup given
// up, the next lookup waits for it instead of failing.
TEST(NameResolve, WithoutAThreadToBeHad)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become a user of its own";
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "no threads in a forked child under ThreadSanitizer";
#endif
    // The child must find no lookup thread of this process counted.
    const auto until = Clock::now() + kBound;
    while (ZUMO::Platform::NameLookupsRunning() != 0 && Clock::now() < until) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(ZUMO::Platform::NameLookupsRunning(), 0u);
    const struct {
        const char* name;
        int threads; // besides the child's own
    } cases[] = {{"no thread", 0}, {"one thread", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        velmora_test::ChildOptions o;
        o.freshNetns = false;
        o.allowPingSockets = false;
        std::string msg;
        const int rc = velmora_test::RunInChild(o, [&](std::string& m) {
            ::alarm(30);
            if (!velmora_test::LimitThreads(c.threads)) {
                m = "no user of its own";
                return 77;
            }
            addrinfo hints{};
            hints.ai_socktype = SOCK_STREAM;
            const NameAnswer literal = ZUMO::Platform::ResolveName("127.0.0.1", "80", hints, {});
            if (literal.end != NameAnswer::End::Answered || literal.addresses.empty()) {
                m = "an address text was not answered";
                return 1;
            }
            if (c.threads == 0) {
                const NameAnswer got = ZUMO::Platform::ResolveNameWith(&SlowResolver, "name.example", "80", hints,
                                                                        {}, {}, Clock::time_point::max());
                const boost::system::error_code ec = ZUMO::NET::NameError(got);
                m = "end " + ::testing::PrintToString(got.end) + ", said \"" + ec.message() + "\"";
                return got.end == NameAnswer::End::NoThread && ec.category() == ZUMO::NET::LookupCategory() &&
                               ec != boost::asio::error::host_not_found_try_again
                           ? 0
                           : 1;
            }
            const NameAnswer held = ZUMO::Platform::ResolveNameWith(&SlowResolver, "held.example", "80", hints, {},
                                                                     {}, Clock::now() + 1ms);
            const NameAnswer next = ZUMO::Platform::ResolveNameWith(&SlowResolver, "next.example", "80", hints, {},
                                                                     {}, Clock::now() + 20s);
            m = "held end " + ::testing::PrintToString(held.end) + ", next end " +
                ::testing::PrintToString(next.end) + " error " + std::to_string(next.error);
            return held.end == NameAnswer::End::TimedOut && next.end == NameAnswer::End::Answered &&
                           next.error == EAI_NONAME
                       ? 0
                       : 1;
        }, &msg);
        if (rc == 77) GTEST_SKIP() << msg;
        EXPECT_EQ(rc, 0) << msg;
    }
}

} // namespace
