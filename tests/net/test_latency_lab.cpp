// The latency probe against the lab's echo responder: its statistics at two
// delays, a responder that falls silent (what the bound keeps), a target
// that refuses some requests with an ICMP error, the datagram socket of an
// unprivileged user, and the echo-interface chain of older systems.
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/event.h>

#include "common/events.h"
#include "common/workers.h"
#include "gCommon.h"
#include "echo_support.h"
#include "support/icmp_lab.h"
#include "net/asiothreadpool.h"
#include "net/icmprawpinger.h"
#include "net/latencyprobe.h"
#include "platform/osversion.h"
#include "support/netns_child.h"

using namespace ZUMO::NET;
using namespace std::chrono;

namespace {

using Shared = velmora_test::SharedState;

class LatencyLab : public ::testing::Test {
protected:
    void SetUp() override
    {
        env = icmp_lab::Env();
        if (env["LAB_PING_V4"].empty()) GTEST_SKIP() << "no lab";
    }
    std::map<std::string, std::string> env;
    icmp_lab::ResetOnExit reset;
};

// One family's statistics as a run left them.
struct FamilyResult {
    const char* family;
    int count; // replies counted, the warm-up included
    int mn;
    float avg;
    int mx;
    wxString text;
};

FamilyResult Ipv4Result(const ZUMO::ICMPInfo& i)
{
    return {"v4", i.iPingCnt4, i.iMinRTT4, i.fAvgRTT4, i.iMaxRTT4, i.szRTT4};
}

FamilyResult Ipv6Result(const ZUMO::ICMPInfo& i)
{
    return {"v6", i.iPingCnt6, i.iMinRTT6, i.fAvgRTT6, i.iMaxRTT6, i.szRTT6};
}

// "" when the statistics hold against what the run really took. The
// responder holds every reply for the delay at least, so no measured reply
// is shorter. The echoes follow one another, so the measured ones (all but
// the warm-up of each family) fit together in the run, less the echoes that
// took the delay unmeasured. A reply slowed by a loaded machine makes the
// run longer too: no bound here is a margin that timing alone can close.
std::string WithinRun(int delay, milliseconds run, int unmeasured, const std::vector<FamilyResult>& results)
{
    std::string got = "run " + std::to_string(run.count()) + " ms";
    bool ok = true;
    long long leastTaken = 0; // what the measured replies took at the least
    for (const FamilyResult& r : results) {
        got += std::string(" ") + r.family + ": count " + std::to_string(r.count) + " min " + std::to_string(r.mn) +
               " avg " + std::to_string(r.avg) + " max " + std::to_string(r.mx) + " text " +
               std::string(r.text.utf8_str());
        const int measured = r.count - 1;
        ok = ok && measured >= 1 && r.mn >= delay && r.avg >= float(r.mn) && float(r.mx) >= r.avg &&
             r.text == wxString::Format("%d,%.0f,%d", r.mn, double(r.avg), r.mx);
        // The average is the sum's whole part per reply; the maximum came
        // with replies no shorter than the minimum.
        leastTaken += std::max(static_cast<long long>(r.avg) * measured,
                               r.mx + static_cast<long long>(measured - 1) * r.mn);
    }
    ok = ok && leastTaken <= run.count() - static_cast<long long>(unmeasured) * delay;
    return ok ? "" : got;
}

// The statistics' bounds hold whatever the load; the 60 ms side of a 20 ms
// run is the one check left with a margin (40 ms a reply on average), so
// a run that misses it is tried again, up to three in all.
template <class Run>
void ExpectWithinInOneOfThree(int delay, const Run& run, const std::string& what)
{
    std::string last;
    for (int attempt = 0; attempt < 3; ++attempt) {
        last = run();
        if (last.empty()) return;
    }
    ADD_FAILURE() << what << " at " << delay << " ms: " << last;
}

} // namespace

TEST_F(LatencyLab, StatisticsAtTwoDelays)
{
    for (int delay : {20, 80}) {
        ASSERT_TRUE(icmp_lab::Set("--delay " + std::to_string(delay)));
        ExpectWithinInOneOfThree(delay, [&]() -> std::string {
            Shared shared;
            const auto t0 = steady_clock::now();
            ZUMO::NET::run_icmp(nullptr); // resolves the deployment's probe host in the lab
            const auto took = ceil<milliseconds>(steady_clock::now() - t0);
            const auto& i = gpCom->gICMPinfo;
            if (gpCom->gszFtp1ServerIPv4 != env["LAB_PING_V4"] || gpCom->gszFtp1ServerIPv6 != env["LAB_PING_V6"])
                return "targets " + std::string(gpCom->gszFtp1ServerIPv4.utf8_str()) + " " +
                       std::string(gpCom->gszFtp1ServerIPv6.utf8_str());
            if (!i.bICMP4Finish || !i.bICMP6Finish || i.iPingCnt4 != 6 || i.iTimeoutCnt4 != 0 || i.iPingCnt6 != 6)
                return "run did not finish cleanly";
            // The other Parts' 60 ms rule tells the two delays apart.
            if ((i.fAvgRTT4 > 60) != (delay > 60)) return "wrong side of 60 ms";
            // One warm-up a family.
            return WithinRun(delay, took, 2, {Ipv4Result(i), Ipv6Result(i)});
        }, "pingers");
    }
}

TEST_F(LatencyLab, SilentRoundsBeforeTheSecondReplyAreNotCounted)
{
    // Requests 1 and 2 go unanswered: two 5 s rounds, no time-out counted.
    ASSERT_TRUE(icmp_lab::Set("--delay 0 --skip 1,2"));
    Shared shared;
    gpCom->gszFtp1ServerIPv4 = env["LAB_PING_V4"];
    run_icmp_v4();
    const auto& i = gpCom->gICMPinfo;
    EXPECT_TRUE(i.bICMP4Finish.load());
    EXPECT_EQ(i.iPingCnt4, 6);
    EXPECT_EQ(i.iTimeoutCnt4, 0);
}

// A responder that falls silent: the run ends at its bound with what it
// measured, the first reply a warm-up as ever, and the silent rounds after
// the second reply counted. With fewer than two replies nothing was
// measured: the family keeps "0,0,0", unfinished, as one never measured.
TEST_F(LatencyLab, ResponderFallingSilentEndsTheRunInBoundedTime)
{
    struct Case {
        const char* what;
        int answered; // requests answered before the silence
        int timeouts; // one 5 s round silent before the 6.5 s bound
        bool finished;
    } cases[] = {
        {"three replies", 3, 1, true},
        {"one reply", 1, 0, false},
    };
    for (const auto& c : cases) {
        std::string skip = std::to_string(c.answered + 1);
        for (int s = c.answered + 2; s <= 40; ++s) skip += "," + std::to_string(s);
        ASSERT_TRUE(icmp_lab::Set("--delay 20 --skip " + skip));
        for (bool v6 : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (v6 ? " v6" : " v4"));
            Shared shared;
            gpCom->gszFtp1ServerIPv4 = env["LAB_PING_V4"];
            gpCom->gszFtp1ServerIPv6 = env["LAB_PING_V6"];
            PingerOptions o;
            o.runBound = milliseconds(6500);
            const auto t0 = steady_clock::now();
            if (v6) run_icmp_v6(o);
            else run_icmp_v4(o);
            const auto took = ceil<milliseconds>(steady_clock::now() - t0);
            EXPECT_GE(took, milliseconds(6400));
            EXPECT_LT(took, milliseconds(8000));
            const auto& i = gpCom->gICMPinfo;
            const FamilyResult r = v6 ? Ipv6Result(i) : Ipv4Result(i);
            EXPECT_EQ(r.count, c.answered);
            EXPECT_EQ(v6 ? i.iTimeoutCnt6 : i.iTimeoutCnt4, c.timeouts);
            EXPECT_EQ(v6 ? i.bICMP6Finish.load() : i.bICMP4Finish.load(), c.finished);
            if (c.finished) {
                // The measured replies, no shorter than the delay, fit in the run.
                EXPECT_EQ(WithinRun(20, took, 1, {r}), "");
            } else {
                EXPECT_EQ(r.text, "0,0,0");
                EXPECT_EQ(r.avg, -1.0f);
            }
        }
    }
}

namespace {

// One family's pinger run to its end, on a pool of its own; whether it used
// the datagram socket.
bool RunPinger(bool v6, const std::string& host, const PingerOptions& o = {})
{
    AsioThreadPool pool(1, "icmp-test");
    if (v6) {
        Icmp6RawPinger p(pool.GetIoContext(), host.c_str(), o);
        pool.Stop();
        return p.UsesDatagramSocket();
    }
    IcmpRawPinger p(pool.GetIoContext(), host.c_str(), o);
    pool.Stop();
    return p.UsesDatagramSocket();
}

// body as nobody in the subscriber's namespace (the lab allows ping sockets
// to every group; nobody has no raw socket); its exit code.
int AsUnprivilegedUser(const std::function<int(std::string&)>& body, std::string* msg)
{
    velmora_test::ChildOptions o;
    o.freshNetns = false;
    o.allowPingSockets = false; // the lab's own setting stays
    o.dropPrivileges = true;
    return velmora_test::RunInChild(o, body, msg);
}

// Both families' runs against a target that refuses requests 3 and 6 with an
// ICMP error; "" when each measured as a silent round the refused ones alone.
std::string RunsPastRefusedRequests(const std::map<std::string, std::string>& env, bool datagram)
{
    std::string fault;
    for (bool v6 : {false, true}) {
        Shared shared;
        gpCom->gszFtp1ServerIPv4 = env.at("LAB_PING_V4");
        gpCom->gszFtp1ServerIPv6 = env.at("LAB_PING_V6");
        PingerOptions o;
        o.roundTimeout = milliseconds(1000);
        const auto t0 = steady_clock::now();
        const bool usedDatagram = RunPinger(v6, env.at(v6 ? "LAB_PING_V6" : "LAB_PING_V4"), o);
        const auto took = ceil<milliseconds>(steady_clock::now() - t0);
        const auto& i = gpCom->gICMPinfo;
        const FamilyResult r = v6 ? Ipv6Result(i) : Ipv4Result(i);
        const int timeouts = v6 ? i.iTimeoutCnt6 : i.iTimeoutCnt4;
        const bool finished = v6 ? i.bICMP6Finish.load() : i.bICMP4Finish.load();
        const std::string fam = v6 ? "v6: " : "v4: ";
        if (usedDatagram != datagram) fault += fam + "other socket kind; ";
        // Replies 1, 2, 4, 5, 7 and 8; rounds 3 and 6 time out.
        if (r.count != 6 || timeouts != 2 || !finished)
            fault += fam + "count " + std::to_string(r.count) + " time-outs " + std::to_string(timeouts) +
                     " finished " + std::to_string(finished) + " text " + std::string(r.text.utf8_str()) + "; ";
        else if (const std::string w = WithinRun(20, took, 1, {r}); !w.empty()) fault += fam + w + "; ";
    }
    return fault;
}

} // namespace

// A host that refuses some requests with an ICMP error, as filtering routers
// and rate limits do: the connected socket hands each error to its next
// receive. The refused request's round goes unanswered like a silent one,
// and what was measured before and after it stands. Over the raw socket and
// the datagram socket of an unprivileged user.
TEST_F(LatencyLab, IcmpErrorsCostOnlyTheirRounds)
{
    ASSERT_TRUE(icmp_lab::Set("--delay 20 --echo-reject 3"));
    EXPECT_EQ(RunsPastRefusedRequests(env, false), "") << "raw socket";

    // Set again: a fresh rule counts from the first request.
    ASSERT_TRUE(icmp_lab::Set("--echo-reject 3"));
    std::string msg;
    const int rc = AsUnprivilegedUser([&](std::string& m) {
        m = RunsPastRefusedRequests(env, true);
        return m.empty() ? 0 : 1;
    }, &msg);
    EXPECT_EQ(rc, 0) << "datagram socket: " << msg;
}

TEST_F(LatencyLab, UnprivilegedUserMeasuresThroughTheDatagramSocket)
{
    ASSERT_TRUE(icmp_lab::Set("--delay 20"));
    std::string msg;
    const std::string v4 = env["LAB_PING_V4"], v6 = env["LAB_PING_V6"];
    const int rc = AsUnprivilegedUser([&](std::string& m) {
        Shared shared;
        bool datagram[2] = {false, false};
        milliseconds took[2];
        for (int f = 0; f < 2; ++f) {
            // From before the first request to after the last handler.
            const auto t0 = steady_clock::now();
            datagram[f] = RunPinger(f == 1, f == 1 ? v6 : v4);
            took[f] = ceil<milliseconds>(steady_clock::now() - t0);
        }
        ZUMO::WorkerRegistry::Instance().JoinAll(seconds(5));
        if (!datagram[0] || !datagram[1]) {
            m = "a raw socket was used";
            return 1;
        }
        const auto& i = gpCom->gICMPinfo;
        if (!i.bICMP4Finish || !i.bICMP6Finish) {
            m = "no result";
            return 1;
        }
        m = WithinRun(20, took[0], 1, {Ipv4Result(i)}) + WithinRun(20, took[1], 1, {Ipv6Result(i)});
        return m.empty() ? 0 : 1;
    }, &msg);
    EXPECT_EQ(rc, 0) << msg;
}

namespace {

// The main window's part of the echo-interface path: its handlers hand the
// results to the chain, which sends the next echo from there.
struct ChainWindow : velmora_test::PumpedHandler {
    ZUMO::Liveness life;
    IcmpEchoChain chain{this, life.Watch()};
    std::vector<std::pair<int, int>> order; // (family, index)
    ChainWindow()
    {
        Bind(wxEVT_TRACEROUTE_FINISH_V4, [this](MyTraceRouteFinishEventv4& e) {
            order.emplace_back(4, e.index);
            chain.OnICMPRx_v4(e);
        }, 1);
        Bind(wxEVT_TRACEROUTE_FINISH_V6, [this](MyTraceRouteFinishEventv6& e) {
            order.emplace_back(6, e.index);
            chain.OnICMPRx_v6(e);
        }, 2);
    }
};

ZUMO::Platform::OsVersion Windows7() { return {6, 1, 7601}; }

} // namespace

TEST_F(LatencyLab, OlderSystemsChainSevenEchoesPerFamilyIpv6AfterIpv4)
{
    ASSERT_TRUE(icmp_lab::Set("--delay 20"));
    ZUMO::Platform::SetOsVersionSource(&Windows7);
    std::vector<std::pair<int, int>> want;
    for (int k = 1; k <= 7; ++k) want.emplace_back(4, k);
    for (int k = 1; k <= 7; ++k) want.emplace_back(6, k);
    const std::string fault = [&]() -> std::string {
        Shared shared;
        ChainWindow window;
        const auto t0 = steady_clock::now();
        std::thread probe([&] { ZUMO::NET::run_icmp(&window.chain); });
        probe.join(); // the first IPv4 echo went out on the probe's thread
        const auto deadline = steady_clock::now() + seconds(30);
        while (!gpCom->gICMPinfo.bICMP6Finish.load() && steady_clock::now() < deadline) {
            if (window.Pending()) window.ProcessPendingEvents();
            else std::this_thread::sleep_for(milliseconds(2));
        }
        const auto took = ceil<milliseconds>(steady_clock::now() - t0);
        EXPECT_EQ(window.order, want);
        const auto& i = gpCom->gICMPinfo;
        if (!i.bICMP4Finish || !i.bICMP6Finish) return "chain did not finish";
        // Seven echoes a family: the first a warm-up, the seventh only
        // closes the run.
        return WithinRun(20, took, 4, {Ipv4Result(i), Ipv6Result(i)});
    }();
    EXPECT_EQ(fault, "") << "echo chain at 20 ms";
    ZUMO::Platform::SetOsVersionSource(nullptr);
}
