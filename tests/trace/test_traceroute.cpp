// The traceroute without a network: the collection of a 256-row table into
// the page's lines and the shared hop table, and the probe run's completion
// (every probe done, the deadline, probes that cannot start, cancel), then
// real echoes on loopback.
#include <netdb.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/workers.h"
#include "gCommon.h"
#include "platform/icmpecho.h"
#include "platform/nameresolve.h"
#include "support/logcapture.h"
#include "trace/traceroute.h"
#include "trace_support.h"

using namespace ZUMO::Trace;
using ZUMO::TraceHopInfo;
using ZUMO::Platform::IP_REQ_TIMED_OUT;
using ZUMO::Platform::IP_SUCCESS;
using ZUMO::Platform::IP_TTL_EXPIRED_TRANSIT;

namespace {

// A hop as its echo reported it; "" is a silent hop (an echo that timed
// out), nullptr a row that never arrived.
using HopReplies = std::vector<const char*>;

HopTable Rows(Family family, const HopReplies& replies, const char* target)
{
    HopTable rows;
    for (std::size_t i = 0; i < replies.size(); ++i) {
        if (!replies[i]) continue;
        const int hop = static_cast<int>(i) + 1;
        TraceHopInfo& r = rows[hop];
        const bool silent = *replies[i] == '\0';
        r.index = hop;
        r.ReturnIP = wxString::FromUTF8(replies[i]);
        r.ulRoundTrip = silent ? 0 : hop * 10;
        r.ulStatus = silent ? IP_REQ_TIMED_OUT : IP_TTL_EXPIRED_TRANSIT;
        // IPv4 rows carry the reply's TTL, a silent one the requested TTL;
        // IPv6 rows no TTL at all.
        if (family == Family::IPv4) r.TTL = silent ? hop : 65 - hop;
        r.szTarget = target;
    }
    return rows;
}

struct Collected {
    int end;
    wxString memo;
    HopTable rows;
    TraceHopInfo shared[256];
};

Collected Collect(Family family, const HopReplies& replies, const char* target)
{
    Collected c;
    c.rows = Rows(family, replies, target);
    // What an earlier trace left in the shared table goes.
    for (auto& s : c.shared) {
        s.index = 99;
        s.ReturnIP = "198.51.100.99";
    }
    trace_test::RecordingSink sink;
    c.end = vTraceResult(family, sink, c.rows, wxString::FromUTF8(target), c.shared);
    c.memo = sink.Memo(Page::Traceroute);
    return c;
}

int CountLines(const wxString& memo, const wxString& start)
{
    int n = 0;
    for (size_t at = memo.find(start); at != wxString::npos; at = memo.find(start, at + 1)) ++n;
    return n;
}

} // namespace

TEST(TraceCollection, LinesUpToTheEndHopAndTheSharedTable)
{
    struct Case {
        const char* name;
        Family family;
        HopReplies replies;
        const char* target;
        int end;
        const char* memo;
    } cases[] = {
        {"end at hop 3", Family::IPv4, {"192.0.2.1", "192.0.2.6", "203.0.113.31", "203.0.113.31"}, "203.0.113.31", 3,
         "index=1, ReturnIP=192.0.2.1, ulRoundTrip=10 ms, TTL=64\n"
         "index=2, ReturnIP=192.0.2.6, ulRoundTrip=20 ms, TTL=63\n"
         "index=3, ReturnIP=203.0.113.31, ulRoundTrip=30 ms, TTL=62\n"
         "return ip:203.0.113.31\ntarget ip:203.0.113.31\n完成Traceroute IPv4\n\n"},
        {"the first router as target", Family::IPv4, {"192.0.2.1", "192.0.2.1"}, "192.0.2.1", 1,
         "index=1, ReturnIP=192.0.2.1, ulRoundTrip=10 ms, TTL=64\n"
         "return ip:192.0.2.1\ntarget ip:192.0.2.1\n完成Traceroute IPv4\n\n"},
        {"a silent hop before the end", Family::IPv4, {"192.0.2.1", "", "203.0.113.31"}, "203.0.113.31", 3,
         "index=1, ReturnIP=192.0.2.1, ulRoundTrip=10 ms, TTL=64\n"
         "index=2, ReturnIP=0.0.0.0, ulRoundTrip=0 ms, TTL=2\n"
         "index=3, ReturnIP=203.0.113.31, ulRoundTrip=30 ms, TTL=62\n"
         "return ip:203.0.113.31\ntarget ip:203.0.113.31\n完成Traceroute IPv4\n\n"},
        // A row whose echo never reported is a silent hop, not the end.
        {"a row that never arrived", Family::IPv4, {"192.0.2.1", nullptr, "203.0.113.31"}, "203.0.113.31", 3,
         "index=1, ReturnIP=192.0.2.1, ulRoundTrip=10 ms, TTL=64\n"
         "index=2, ReturnIP=0.0.0.0, ulRoundTrip=0 ms, TTL=2\n"
         "index=3, ReturnIP=203.0.113.31, ulRoundTrip=30 ms, TTL=62\n"
         "return ip:203.0.113.31\ntarget ip:203.0.113.31\n完成Traceroute IPv4\n\n"},
        // "192.0.2.10" contains "192.0.2.1" but is another host.
        {"equality, not containment", Family::IPv4, {"192.0.2.10", "192.0.2.1"}, "192.0.2.1", 2,
         "index=1, ReturnIP=192.0.2.10, ulRoundTrip=10 ms, TTL=64\n"
         "index=2, ReturnIP=192.0.2.1, ulRoundTrip=20 ms, TTL=63\n"
         "return ip:192.0.2.1\ntarget ip:192.0.2.1\n完成Traceroute IPv4\n\n"},
        // Addresses compare by value: a typed target in capitals still ends.
        {"IPv6 end at hop 3", Family::IPv6, {"2001:db8:1::1", nullptr, "2001:db8:113::31"}, "2001:DB8:113::31", 3,
         "index=1, ReturnIP=2001:db8:1::1, ulRoundTrip=10 ms\n"
         "index=2, ReturnIP=::, ulRoundTrip=0 ms\n"
         "index=3, ReturnIP=2001:db8:113::31, ulRoundTrip=30 ms\n"
         "完成Traceroute IPv6\n"},
        {"IPv6 equality", Family::IPv6, {"2001:db8:1::10", "2001:db8:1::1"}, "2001:db8:1::1", 2,
         "index=1, ReturnIP=2001:db8:1::10, ulRoundTrip=10 ms\n"
         "index=2, ReturnIP=2001:db8:1::1, ulRoundTrip=20 ms\n"
         "完成Traceroute IPv6\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Collected got = Collect(c.family, c.replies, c.target);
        EXPECT_EQ(got.end, c.end);
        EXPECT_EQ(got.memo, wxString::FromUTF8(c.memo));
        const wxString placeholder = c.family == Family::IPv4 ? "0.0.0.0" : "::";
        for (int hop = 1; hop <= 255; ++hop) {
            const bool silent = hop <= int(c.replies.size()) && (!c.replies[hop - 1] || !*c.replies[hop - 1]);
            if (hop <= c.end) {
                // Silent hops get the placeholder in both tables.
                const wxString ip = silent ? placeholder : wxString::FromUTF8(c.replies[hop - 1]);
                EXPECT_EQ(got.shared[hop].index, hop) << hop;
                EXPECT_EQ(got.shared[hop].ReturnIP, ip) << hop;
                EXPECT_EQ(got.rows[hop].ReturnIP, ip) << hop;
            } else {
                // Beyond the end nothing is copied.
                EXPECT_EQ(got.shared[hop].index, 0) << hop;
                EXPECT_EQ(got.shared[hop].ReturnIP, placeholder) << hop;
            }
        }
    }
}

TEST(TraceCollection, NoReplyFromTheTargetListsEveryHop)
{
    struct Case {
        const char* name;
        Family family;
        HopReplies replies;
        const char* target;
        const char* line1;
        const char* tail;
    } cases[] = {
        {"IPv4, routers then silence", Family::IPv4, {"192.0.2.1", "192.0.2.6"}, "203.0.113.99",
         "index=1, ReturnIP=192.0.2.1, ulRoundTrip=10 ms, TTL=64\n",
         "index=255, ReturnIP=0.0.0.0, ulRoundTrip=0 ms, TTL=255\n"
         "完成Traceroute IPv4，traceroute的端點沒有回應\n\n"},
        // Only an answering address can be the end: not a silent hop's placeholder.
        {"IPv4, target is the placeholder", Family::IPv4, {""}, "0.0.0.0",
         "index=1, ReturnIP=0.0.0.0, ulRoundTrip=0 ms, TTL=1\n",
         "完成Traceroute IPv4，traceroute的端點沒有回應\n\n"},
        {"IPv6, nothing arrived", Family::IPv6, {}, "2001:db8:113::31", "index=1, ReturnIP=::, ulRoundTrip=0 ms\n",
         "index=255, ReturnIP=::, ulRoundTrip=0 ms\n完成Traceroute IPv6，traceroute的端點沒有回應\n"},
        {"IPv6, target is the placeholder", Family::IPv6, {}, "::", "index=1, ReturnIP=::, ulRoundTrip=0 ms\n",
         "完成Traceroute IPv6，traceroute的端點沒有回應\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        velmora_test::LogCapture log;
        const Collected got = Collect(c.family, c.replies, c.target);
        EXPECT_EQ(got.end, 0);
        EXPECT_EQ(CountLines(got.memo, "index="), 255);
        EXPECT_TRUE(got.memo.StartsWith(wxString::FromUTF8(c.line1))) << got.memo.Left(200).utf8_str();
        EXPECT_TRUE(got.memo.EndsWith(wxString::FromUTF8(c.tail))) << got.memo.Right(200).utf8_str();
        EXPECT_EQ(got.memo.Find("return ip:"), wxNOT_FOUND);
        EXPECT_TRUE(log.Has(c.family == Family::IPv4 ? wxString::FromUTF8("完成Traceroute IPv4，traceroute的端點沒有回應")
                                                     : wxString::FromUTF8("完成Traceroute IPv6，traceroute的端點沒有回應")));
        for (int hop = 1; hop <= 255; ++hop) EXPECT_EQ(got.shared[hop].index, hop) << hop;
    }
}

// ---- the probe run, with probes and threads of the test's own ----

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// Probes that answer at once: hops 1 and 2 from routers, later ones from
// the target; `mute` posts nothing; `hold` waits until released.
struct FakeProbes {
    int mute = 0;
    int hold = 0; // -1: every hop
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
    // When the run asked for its last thread (on the run's own thread; the
    // fake's making until then): the run's wait counts from there, and
    // starting the threads may take seconds on a loaded machine.
    Clock::time_point lastStart = Clock::now();

    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        cv.notify_all();
    }

    TraceEnv Env(std::function<bool(const std::string&, std::function<void()>)> start = {})
    {
        TraceEnv env;
        env.start = [this, start = std::move(start)](const std::string& name, std::function<void()> body) {
            lastStart = Clock::now();
            return start ? start(name, std::move(body))
                         : ZUMO::WorkerRegistry::Instance().Start(name, std::move(body));
        };
        env.probe = [this](Family, int ttl, const std::string& target, const TraceSettings&, TraceHopInfo& row) {
            if (hold == -1 || ttl == hold) {
                std::unique_lock<std::mutex> lock(mutex);
                cv.wait(lock, [this] { return released; });
            }
            if (ttl == mute) return false;
            row.index = ttl;
            row.ReturnIP = ttl == 1 ? "192.0.2.1" : ttl == 2 ? "192.0.2.6" : wxString(target);
            row.szTarget = target;
            return true;
        };
        return env;
    }
};

// Rows as an earlier trace left them.
HopTable StaleRows()
{
    HopTable rows;
    for (int hop = 1; hop <= 255; ++hop) {
        rows[hop].index = hop;
        rows[hop].ReturnIP = "198.51.100.99";
    }
    return rows;
}

// A time-out the tests never reach: it is clamped to 10 s, and a run that
// waited for its deadline (that and 1 s after its last start) would fail
// their bound, counted from that start.
const TraceSettings kLongWait{64, 600000};
constexpr long long kBeforeDeadlineMs = 10000;

void JoinProbes() { ZUMO::WorkerRegistry::Instance().JoinAll(std::chrono::seconds(10)); }

} // namespace

TEST(TraceProbes, EndsWhenEveryProbeHasFinished)
{
    FakeProbes probes;
    probes.mute = 5;
    HopTable rows = StaleRows();
    std::atomic<bool> cancel{false};
    RunTraceProbes(Family::IPv4, "203.0.113.31", kLongWait, rows, cancel, probes.Env());
    EXPECT_LT(MsSince(probes.lastStart), kBeforeDeadlineMs);
    JoinProbes();
    EXPECT_EQ(rows[1].ReturnIP, "192.0.2.1");
    EXPECT_EQ(rows[2].ReturnIP, "192.0.2.6");
    // Cleared at the start: the earlier trace's row does not survive a probe
    // that posted nothing.
    EXPECT_EQ(rows[5].index, 0);
    EXPECT_EQ(rows[5].ReturnIP, "");
    for (int hop : {3, 4, 6, 255}) {
        EXPECT_EQ(rows[hop].index, hop);
        EXPECT_EQ(rows[hop].ReturnIP, "203.0.113.31");
    }
    EXPECT_EQ(rows[0].index, 0);
}

TEST(TraceProbes, AProbeThatCannotStartCountsAsSilent)
{
    // Thread creation fails for some hops (reported or thrown, as the
    // thread library does when it runs out of resources).
    FakeProbes probes;
    int calls = 0;
    auto start = [&calls](const std::string& name, std::function<void()> body) {
        const int hop = ++calls;
        if (hop == 100) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        if (hop >= 200) return false;
        return ZUMO::WorkerRegistry::Instance().Start(name, std::move(body));
    };
    HopTable rows = StaleRows();
    std::atomic<bool> cancel{false};
    // The long wait: the run ends before its deadline only when the hops
    // that never started count as finished, and the started ones are
    // collected however long their threads took to start.
    RunTraceProbes(Family::IPv4, "203.0.113.31", kLongWait, rows, cancel, probes.Env(start));
    EXPECT_LT(MsSince(probes.lastStart), kBeforeDeadlineMs);
    JoinProbes();
    EXPECT_EQ(calls, 255);
    for (int hop : {100, 200, 255}) EXPECT_EQ(rows[hop].ReturnIP, "") << hop;
    for (int hop : {99, 101, 199}) EXPECT_EQ(rows[hop].ReturnIP, "203.0.113.31") << hop;

    trace_test::RecordingSink sink;
    TraceHopInfo shared[256];
    EXPECT_EQ(vTraceResult(Family::IPv4, sink, rows, "203.0.113.31", shared), 3);
}

TEST(TraceProbes, TheWaitCountsFromTheLastProbeStarted)
{
    // Starting the threads outlasts the whole wait (a loaded machine): the
    // last probe still has its time-out and the second from its own start,
    // and its answer is collected.
    FakeProbes probes;
    int calls = 0;
    auto start = [&calls](const std::string& name, std::function<void()> body) {
        if (++calls == 255) std::this_thread::sleep_for(std::chrono::milliseconds(3500));
        return ZUMO::WorkerRegistry::Instance().Start(name, std::move(body));
    };
    HopTable rows;
    std::atomic<bool> cancel{false};
    RunTraceProbes(Family::IPv4, "203.0.113.31", TraceSettings{64, 2000}, rows, cancel, probes.Env(start));
    JoinProbes();
    EXPECT_EQ(rows[1].ReturnIP, "192.0.2.1");
    EXPECT_EQ(rows[255].index, 255);
    EXPECT_EQ(rows[255].ReturnIP, "203.0.113.31");
}

TEST(TraceProbes, DeadlineLeavesALateProbeOut)
{
    // Time-out 0: the run waits the largest probe time-out plus 1 s for the
    // held probe (IPv6 echoes wait 2 s whatever the setting), then collects.
    struct Case {
        Family family;
        const char* target;
        long long waitMs;
    } cases[] = {{Family::IPv4, "203.0.113.31", 1000}, {Family::IPv6, "2001:db8:113::31", 3000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        FakeProbes probes;
        probes.hold = 7;
        HopTable rows = StaleRows();
        std::atomic<bool> cancel{false};
        const auto t0 = Clock::now();
        RunTraceProbes(c.family, c.target, TraceSettings{64, 0}, rows, cancel, probes.Env());
        EXPECT_GE(MsSince(t0), c.waitMs);
        EXPECT_EQ(rows[7].index, 0);
        EXPECT_EQ(rows[8].index, 8);
        // The held probe finishes after the run: its row goes nowhere.
        probes.Release();
        JoinProbes();
        EXPECT_EQ(rows[7].index, 0);
        EXPECT_EQ(rows[7].ReturnIP, "");
    }
}

TEST(TraceProbes, ASilentHopEndsTheTraceWithinTheLongestTimeOut)
{
    // Whatever the configuration asks, an IPv4 echo waits at most 10 s; the
    // IPv6 echoes keep their own 2 s.
    struct Case {
        Family family;
        int asked, waits;
    } limits[] = {{Family::IPv4, -5, 0},       {Family::IPv4, 700, 700},   {Family::IPv4, 10000, 10000},
                  {Family::IPv4, 10001, 10000}, {Family::IPv4, INT_MAX, 10000}, {Family::IPv6, INT_MAX, 2000}};
    for (const auto& c : limits) EXPECT_EQ(ProbeTimeoutMs(c.family, TraceSettings{64, c.asked}), c.waits) << c.asked;

    // A hop whose echo never ends: the run collects after 10 s and 1 s.
    FakeProbes probes;
    probes.hold = 7;
    HopTable rows;
    std::atomic<bool> cancel{false};
    const auto t0 = Clock::now();
    auto run = std::async(std::launch::async, [&] {
        RunTraceProbes(Family::IPv4, "203.0.113.31", TraceSettings{64, INT_MAX}, rows, cancel, probes.Env());
    });
    const bool ended = run.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    cancel = true;
    run.wait();
    const long long ms = MsSince(t0);
    probes.Release();
    JoinProbes();
    ASSERT_TRUE(ended);
    EXPECT_GE(ms, 11000);
    EXPECT_EQ(rows[7].index, 0);
    EXPECT_EQ(rows[8].index, 8);
}

TEST(TraceProbes, CancelEndsTheWait)
{
    FakeProbes probes;
    probes.hold = -1;
    HopTable rows = StaleRows();
    std::atomic<bool> cancel{false};
    std::thread canceller([&cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cancel.store(true);
    });
    RunTraceProbes(Family::IPv4, "203.0.113.31", kLongWait, rows, cancel, probes.Env());
    EXPECT_LT(MsSince(probes.lastStart), kBeforeDeadlineMs);
    canceller.join();
    probes.Release();
    JoinProbes();
    for (int hop = 1; hop <= 255; ++hop) EXPECT_EQ(rows[hop].index, 0) << hop;
}

// ---- the program's probe, on loopback ----

TEST(TraceProbe, OneEchoGivesItsHopRow)
{
    if (ZUMO::Platform::IcmpHandle h = ZUMO::Platform::IcmpCreateFile()) ZUMO::Platform::IcmpCloseHandle(h);
    else GTEST_SKIP() << "no ICMP socket here (neither ping sockets nor raw sockets allowed)";
    // The shared settings differ: the trace's own are used.
    auto com = std::make_unique<ZUMO::gCommon>();
    gpCom = com.get();
    gpCom->gTracertInfo.iMTR_Size = 64;
    gpCom->gTracertInfo.iMTR_PL_Timeout = 5;
    struct Case {
        Family family;
        const char* target;
        bool row;
        int dataSize;
    } cases[] = {
        {Family::IPv4, "127.0.0.1", true, 32},
        {Family::IPv6, "::1", true, 0},
        // No echo is sent to what is no address of the family: no row.
        {Family::IPv4, "localhost", false, 0},
        {Family::IPv6, "127.0.0.1", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        TraceHopInfo row;
        ASSERT_EQ(SendTraceProbe(c.family, 7, c.target, TraceSettings{32, 2000}, row), c.row);
        if (!c.row) continue;
        EXPECT_EQ(row.index, 7);
        EXPECT_EQ(row.ulStatus, IP_SUCCESS);
        EXPECT_EQ(row.ReturnIP, c.target);
        EXPECT_EQ(row.szTarget, c.target);
        EXPECT_FALSE(row.szTime.empty());
        EXPECT_EQ(row.usDataSize, c.dataSize);
    }
    gpCom = nullptr;
}

// ---- the whole probe run on loopback, every hop answering ----

namespace {

// A resolver that answers nothing until the test lets it go.
struct DeadResolver {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
};
DeadResolver gDead;

int NeverAnswers(const char*, const char*, const addrinfo*, addrinfo**)
{
    std::unique_lock<std::mutex> lock(gDead.mutex);
    gDead.cv.wait(lock, [] { return gDead.open; });
    return EAI_AGAIN;
}

// Lookups given up on that resolver, each still holding its thread.
void LeaveLookupsOnADeadResolver(std::size_t n)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    for (std::size_t i = 0; i < n; ++i)
        ZUMO::Platform::ResolveNameWith(&NeverAnswers, "dead" + std::to_string(i) + ".example", "80", hints, {}, {},
                                        std::chrono::steady_clock::now() + std::chrono::milliseconds(1));
}

void LetTheDeadResolverGo()
{
    std::lock_guard<std::mutex> lock(gDead.mutex);
    gDead.open = true;
    gDead.cv.notify_all();
}

} // namespace

// The run starts 255 probes at once, each an echo object of its own. To
// loopback every one answers, in every run, so a row missing is a probe
// never sent (it would read as a silent router, and count as lost in the
// rounds). The same holds while lookups left on a resolver that never
// answers hold every lookup thread: the target is an address text.
TEST(TraceProbe, EveryProbeOfALoopbackRunAnswers)
{
    if (ZUMO::Platform::IcmpHandle h = ZUMO::Platform::IcmpCreateFile()) ZUMO::Platform::IcmpCloseHandle(h);
    else GTEST_SKIP() << "no ICMP socket here (neither ping sockets nor raw sockets allowed)";
    auto com = std::make_unique<ZUMO::gCommon>();
    gpCom = com.get();
    const struct {
        const char* name;
        std::size_t leftOnADeadResolver;
    } stages[] = {{"a quiet resolver", 0}, {"every lookup thread held", ZUMO::Platform::kMaxNameLookups}};
    for (const auto& stage : stages) {
        LeaveLookupsOnADeadResolver(stage.leftOnADeadResolver);
        for (const auto& [family, target] : {std::pair{Family::IPv6, "::1"}, std::pair{Family::IPv4, "127.0.0.1"}}) {
            for (int run = 1; run <= 3; ++run) {
                SCOPED_TRACE(std::string(stage.name) + ", " + target + ", run " + std::to_string(run));
                HopTable rows;
                std::atomic<bool> cancel{false};
                RunTraceProbes(family, target, TraceSettings{32, 2000}, rows, cancel);
                JoinProbes();
                std::vector<int> missing;
                for (int hop = 1; hop <= 255; ++hop)
                    if (rows[hop].index != hop || rows[hop].ReturnIP != target) missing.push_back(hop);
                EXPECT_TRUE(missing.empty()) << 255 - missing.size() << " of 255 hops answered; first missing hop "
                                             << (missing.empty() ? 0 : missing.front());
            }
        }
    }
    LetTheDeadResolverGo();
    gpCom = nullptr;
}
