// Traceroutes from the lab's subscriber through its two routers, over both
// families and both back-ends of the echo stand-in: the probe run and the
// collection together, as a diagnostics run calls them.
#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/workers.h"
#include "gCommon.h"
#include "support/icmp_lab.h"
#include "platform/icmpecho.h"
#include "trace/traceroute.h"
#include "trace_support.h"

using namespace ZUMO::Trace;
using ZUMO::TraceHopInfo;
using namespace ZUMO::Platform;

namespace {

const TraceSettings kSettings{64, 1000};

struct Trace {
    HopTable rows;
    TraceHopInfo shared[256];
    int end = -1;
    wxString memo;
    long long ms = 0;
};

Trace RunTrace(Family family, const std::string& target)
{
    Trace t;
    std::atomic<bool> cancel{false};
    const auto t0 = std::chrono::steady_clock::now();
    RunTraceProbes(family, target, kSettings, t.rows, cancel);
    t.ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    trace_test::RecordingSink sink;
    t.end = vTraceResult(family, sink, t.rows, wxString::FromUTF8(target.c_str()), t.shared);
    t.memo = sink.Memo(Page::Traceroute);
    return t;
}

// The bound of one family's trace on the lab's path: the probe time-out
// plus one second, which only a probe that never finished would reach.
long long BoundMs(Family family) { return ProbeTimeoutMs(family, kSettings) + 1000; }

class TraceLab : public ::testing::TestWithParam<IcmpBackend> {
protected:
    void SetUp() override
    {
        env = icmp_lab::Env();
        if (env["LAB_TRACE1_V4"].empty()) GTEST_SKIP() << "no lab";
        SetIcmpBackendPreference(GetParam());
        IcmpHandle probe = IcmpCreateFile();
        ASSERT_NE(probe, nullptr);
        ASSERT_EQ(IcmpHandleBackend(probe), GetParam());
        IcmpCloseHandle(probe);
        WarmUp();
    }
    // The first packets towards a neighbour not yet resolved wait in a short
    // queue that drops the oldest when 255 arrive at once: one echo per
    // family first resolves every neighbour on the path, as any earlier
    // traffic of a real line has.
    void WarmUp()
    {
        IcmpEchoReply reply;
        const char data[8] = {};
        IP_OPTION_INFORMATION options;
        options.Ttl = 64;
        if (IcmpHandle h = IcmpCreateFile()) {
            IcmpSendEcho2(h, ::inet_addr(env["LAB_TRACE1_V4"].c_str()), data, sizeof data, &options, reply, 2000);
            IcmpCloseHandle(h);
        }
        if (IcmpHandle h = Icmp6CreateFile()) {
            sockaddr_in6 any{}, dest{};
            any.sin6_family = dest.sin6_family = AF_INET6;
            ::inet_pton(AF_INET6, env["LAB_TRACE1_V6"].c_str(), &dest.sin6_addr);
            Icmp6SendEcho2(h, any, dest, data, sizeof data, &options, reply, 2000);
            IcmpCloseHandle(h);
        }
    }
    void TearDown() override
    {
        ZUMO::WorkerRegistry::Instance().JoinAll(std::chrono::seconds(10));
        SetIcmpBackendPreference(IcmpBackend::None);
    }
    std::string Addr(const std::string& key, Family family)
    {
        return env[key + (family == Family::IPv4 ? "_V4" : "_V6")];
    }
    std::map<std::string, std::string> env;
};

} // namespace

TEST_P(TraceLab, RoutersThenTheTarget)
{
    icmp_lab::ResetOnExit reset;
    struct Case {
        const char* name;
        int silentHop; // lab/lab's --silent-hop
        const char* target;
        std::vector<const char*> hops; // "*": no answer
    } cases[] = {
        {"both routers, then the target", 0, "LAB_TRACE1", {"LAB_R1", "LAB_R2", "LAB_TRACE1"}},
        {"the first router as target", 0, "LAB_R1", {"LAB_R1"}},
        {"the first router silent", 1, "LAB_TRACE1", {"*", "LAB_R2", "LAB_TRACE1"}},
        {"the second router silent", 2, "LAB_TRACE1", {"LAB_R1", "*", "LAB_TRACE1"}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(icmp_lab::Set("--silent-hop " + std::to_string(c.silentHop)));
        for (Family family : {Family::IPv4, Family::IPv6}) {
            const bool v4 = family == Family::IPv4;
            SCOPED_TRACE(std::string(c.name) + (v4 ? ", IPv4" : ", IPv6"));
            const std::string target = Addr(c.target, family);
            const Trace t = RunTrace(family, target);
            const int end = static_cast<int>(c.hops.size());
            EXPECT_EQ(t.end, end);
            for (int hop = 1; hop <= end; ++hop) {
                const std::string key = c.hops[hop - 1];
                const bool silent = key == "*";
                const std::string want = silent ? (v4 ? "0.0.0.0" : "::") : Addr(key, family);
                EXPECT_EQ(std::string(t.shared[hop].ReturnIP.utf8_str()), want) << "hop " << hop;
                EXPECT_EQ(t.shared[hop].index, hop) << "hop " << hop;
                const DWORD status = silent ? IP_REQ_TIMED_OUT : hop == end ? IP_SUCCESS : IP_TTL_EXPIRED_TRANSIT;
                EXPECT_EQ(t.rows[hop].ulStatus, status) << "hop " << hop;
            }
            for (int hop = end + 1; hop <= 255; ++hop) ASSERT_EQ(t.shared[hop].index, 0) << "hop " << hop;
            const wxString done = wxString::FromUTF8(v4 ? "完成Traceroute IPv4\n\n" : "完成Traceroute IPv6\n");
            EXPECT_TRUE(t.memo.EndsWith(done)) << t.memo.utf8_str();
            if (v4) {
                EXPECT_NE(t.memo.Find("return ip:" + target + "\ntarget ip:" + target + "\n"), wxNOT_FOUND);
            }
            // Every probe finished before the deadline (a silent hop's at its time-out).
            EXPECT_LT(t.ms, BoundMs(family));
            std::printf("[trace] %s: %lld ms\n", target.c_str(), t.ms);
        }
    }
}

TEST_P(TraceLab, UnreachableTargetHasNoEnd)
{
    // Documentation addresses that r2 has no route to (3fff::/20 is the
    // second IPv6 documentation prefix): the first router answers, r2 says
    // unreachable (IPv4 only as often as its error rate allows), nobody
    // answers from the target.
    for (const auto& [family, target] : {std::pair{Family::IPv4, std::string("192.0.2.100")},
                                         std::pair{Family::IPv6, std::string("3fff::1")}}) {
        const bool v4 = family == Family::IPv4;
        SCOPED_TRACE(target);
        const Trace t = RunTrace(family, target);
        EXPECT_EQ(t.end, 0);
        EXPECT_EQ(std::string(t.shared[1].ReturnIP.utf8_str()), Addr("LAB_R1", family));
        EXPECT_EQ(t.rows[1].ulStatus, IP_TTL_EXPIRED_TRANSIT);
        const std::string r2 = Addr("LAB_R2", family);
        for (int hop = 2; hop <= 255; ++hop) {
            const std::string ip(t.shared[hop].ReturnIP.utf8_str());
            if (ip == (v4 ? "0.0.0.0" : "::")) continue;
            EXPECT_EQ(ip, r2) << "hop " << hop;
            EXPECT_EQ(t.rows[hop].ulStatus, IP_DEST_NET_UNREACHABLE) << "hop " << hop;
        }
        const char* noEnd = v4 ? "完成Traceroute IPv4，traceroute的端點沒有回應\n\n"
                               : "完成Traceroute IPv6，traceroute的端點沒有回應\n";
        EXPECT_TRUE(t.memo.EndsWith(wxString::FromUTF8(noEnd)));
    }
}

TEST_P(TraceLab, DualStackTraceTakesAtMostATimeOutAndASecondPerFamily)
{
    const auto t0 = std::chrono::steady_clock::now();
    const Trace t4 = RunTrace(Family::IPv4, env["LAB_TRACE1_V4"]);
    const Trace t6 = RunTrace(Family::IPv6, env["LAB_TRACE1_V6"]);
    const long long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    std::printf("[trace] dual-stack trace: %lld ms (IPv4 %lld ms, IPv6 %lld ms)\n", ms, t4.ms, t6.ms);
    RecordProperty("dual_stack_ms", std::to_string(ms));
    EXPECT_EQ(t4.end, 3);
    EXPECT_EQ(t6.end, 3);
    EXPECT_LT(t4.ms, BoundMs(Family::IPv4));
    EXPECT_LT(t6.ms, BoundMs(Family::IPv6));
}

// A close during a trace whose first router is silent, with the longest
// echo time-out the configuration may set: the run's cancel or the
// program's stop ends the probe still waiting for that hop, so no worker
// (and no exit that waits for them) waits out the time-out.
TEST_P(TraceLab, StopEndsTheProbeStillWaitingForASilentHop)
{
    icmp_lab::ResetOnExit reset;
    ASSERT_TRUE(icmp_lab::Set("--silent-hop 1"));
    const TraceSettings longest{64, kMaxProbeTimeoutMs};
    auto& workers = ZUMO::WorkerRegistry::Instance();
    const struct {
        const char* name;
        bool programStop;
    } stops[] = {{"the run's cancel", false}, {"the program's stop", true}};
    for (Family family : {Family::IPv4, Family::IPv6}) {
        for (const auto& stop : stops) {
            SCOPED_TRACE(std::string(stop.name) + (family == Family::IPv4 ? ", IPv4" : ", IPv6"));
            std::atomic<bool> cancel{false};
            HopTable rows;
            std::thread trace([&] { RunTraceProbes(family, Addr("LAB_TRACE1", family), longest, rows, cancel); });
            // Every hop but the silent one has answered by then.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const auto t0 = std::chrono::steady_clock::now();
            if (stop.programStop)
                workers.RequestStop();
            else
                cancel = true;
            trace.join();
            EXPECT_TRUE(workers.JoinAll(std::chrono::milliseconds(1000))) << "a probe waits out its time-out";
            const long long ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
            std::printf("[trace] stopped after %lld ms\n", ms);
            EXPECT_LT(ms, 1000) << "the trace waited for its silent hop";
            workers.ClearStop();
            workers.JoinAll(std::chrono::seconds(15));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, TraceLab, ::testing::Values(IcmpBackend::Datagram, IcmpBackend::Raw),
                         [](const auto& info) { return info.param == IcmpBackend::Raw ? "Raw" : "Datagram"; });
