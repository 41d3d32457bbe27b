// The latency probe without a network: the echo-interface chain's counting
// (driven with made-up results), the checksum, and the pingers against
// loopback and against targets that fail in each way, each in a namespace
// of its own.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/events.h"
#include "common/workers.h"
#include "gCommon.h"
#include "echo_support.h"
#include "net/icmprawpinger.h"
#include "net/latencyprobe.h"
#include "support/netns_child.h"

using namespace ZUMO::NET;
using namespace std::chrono;

namespace {

using Shared = velmora_test::SharedState;

// One echo the chain asked to send: its family and the round number it gave.
struct Sent {
    bool v6;
    int round;
};

// Feeds one family's chain the given results (0 = a reply of that many ms,
// negative = a failure) and records what it sends.
struct ChainRun {
    // Declared first, so the shared state exists before the chain is built from it and is torn
    // down after it.
    Shared shared;
    // No window and an empty second argument: the chain's sends reach the test only through the
    // sender set in the constructor, which records them in sent.
    IcmpEchoChain chain{nullptr, {}};
    std::vector<Sent> sent;
    ChainRun(const char* v4, const char* v6)
    {
        // The targets are read when the chain starts and when IPv4 hands over to IPv6, so they
        // must be set before pingv4_win7 is called.
        gpCom->gszFtp1ServerIPv4 = v4;
        gpCom->gszFtp1ServerIPv6 = v6;
        chain.SetSender([this](bool v6, const wxString&, int round) { sent.push_back({v6, round}); });
    }
    void Feed(bool v6, const std::vector<int>& results)
    {
        for (int r : results) {
            // A negative result becomes the failure status 11010 with a round trip of 0; any other
            // value is a success whose round trip is that many ms, so 0 is a reply of 0 ms, not a
            // failure.
            const DWORD status = r < 0 ? 11010 : 0;
            const DWORD rt = r < 0 ? 0 : static_cast<DWORD>(r);
            if (v6) {
                MyTraceRouteFinishEventv6 e;
                e.ulStatus = status;
                e.ulRoundTrip = rt;
                chain.OnICMPRx_v6(e);
            } else {
                MyTraceRouteFinishEventv4 e;
                e.ulStatus = status;
                e.ulRoundTrip = rt;
                chain.OnICMPRx_v4(e);
            }
        }
    }
};

} // namespace

// Of seven results the first is a warm-up and the seventh only ends the run; the middle five are
// counted. For {5,7,8,9,10,11,30} that gives min 7, max 11 and an average of 45/5 = 9. With one
// failure, 7+9+10+11 = 37 over 4 replies gives 9, the sum's whole part per reply. The fourth
// case's failures all count as time-outs and leave "1000000,-1,-1".
TEST(IcmpEchoChain, CountsFiveOfSevenResults)
{
    const int F = -1;
    struct Case {
        const char* what;
        std::vector<int> results;
        const char* text;
        float avg;
        int timeouts;
    } cases[] = {
        {"all answered: the warm-up and the seventh are not used", {5, 7, 8, 9, 10, 11, 30}, "7,9,11", 9.0f, 0},
        {"one counted failure: four replies averaged", {5, 7, F, 9, 10, 11, 2}, "7,9,11", 9.0f, 1},
        {"a failed first echo is no time-out", {F, 10, 10, 10, 10, 12, 1}, "10,10,12", 10.0f, 0},
        {"all five counted fail", {3, F, F, F, F, F, F}, "1000000,-1,-1", -1.0f, 5},
    };
    // A fresh ChainRun per case, so each case starts from reset shared statistics.
    for (const auto& c : cases) {
        ChainRun run("203.0.113.12", "");
        // pingv4_win7 sends echo 1; each of the first six results then sends the next, and the
        // seventh sends nothing, which gives seven sends.
        run.chain.pingv4_win7();
        run.Feed(false, c.results);
        const auto& i = gpCom->gICMPinfo;
        EXPECT_EQ(i.szRTT4, c.text) << c.what;
        EXPECT_EQ(i.fAvgRTT4, c.avg) << c.what;
        EXPECT_EQ(i.iTimeoutCnt4, c.timeouts) << c.what;
        EXPECT_TRUE(i.bICMP4Finish.load()) << c.what;
        // Seven echoes, numbered 1..7 by the results handled before each.
        ASSERT_EQ(run.sent.size(), 7u) << c.what;
        for (int k = 0; k < 7; ++k) EXPECT_EQ(run.sent[k].round, k + 1) << c.what;
        // These echo settings stay the same whatever the results were.
        EXPECT_EQ(gpCom->gTracertInfo.iMTR_Size, 64);
        EXPECT_EQ(gpCom->gTracertInfo.iMTR_PL_Timeout, 1000);
    }
}

TEST(IcmpEchoChain, Ipv6FollowsIpv4OnlyWhenThereIsATarget)
{
    {
        // Six IPv4 results leave the family unfinished with "0,0,0"; the seventh finishes IPv4 and
        // sends IPv6 round 1, which is send 8. The IPv6 results' counted five are all 3, hence
        // "3,3,3", and the six further IPv6 sends bring the total to 14.
        ChainRun run("203.0.113.12", "2001:db8:113::12");
        run.chain.pingv4_win7();
        run.Feed(false, {1, 2, 2, 2, 2, 2});
        EXPECT_FALSE(gpCom->gICMPinfo.bICMP4Finish.load());
        EXPECT_EQ(gpCom->gICMPinfo.szRTT4, "0,0,0");
        run.Feed(false, {9});
        ASSERT_EQ(run.sent.size(), 8u);
        EXPECT_FALSE(run.sent[6].v6);
        EXPECT_TRUE(run.sent[7].v6); // the IPv6 chain's first echo
        EXPECT_EQ(run.sent[7].round, 1);
        EXPECT_EQ(run.chain.m_szPingTarget_v6, "2001:db8:113::12");
        run.Feed(true, {4, 3, 3, 3, 3, 3, 9});
        EXPECT_EQ(gpCom->gICMPinfo.szRTT6, "3,3,3");
        EXPECT_TRUE(gpCom->gICMPinfo.bICMP6Finish.load());
        EXPECT_EQ(run.sent.size(), 14u);
    }
    {
        // With an empty IPv6 target the seventh IPv4 result ends everything: seven sends and no
        // IPv6 finish.
        ChainRun run("203.0.113.12", "");
        run.chain.pingv4_win7();
        run.Feed(false, {1, 2, 2, 2, 2, 2, 2});
        EXPECT_EQ(run.sent.size(), 7u);
        EXPECT_FALSE(gpCom->gICMPinfo.bICMP6Finish.load());
    }
}

TEST(IcmpChecksum, VerifiesOverTheWholeOddLengthPacket)
{
    // An odd-length body tests the final half-word; the three sequence numbers put a non-zero
    // value in the low byte, the high byte, or both.
    const char body[] = "\"Hello!\" from OVT Velmora ping.";
    const std::size_t n = sizeof body - 1;
    ASSERT_EQ(n % 2, 1u);
    for (std::uint16_t seq : {1, 0x00FF, 0xFFFF}) {
        // The checksum bytes start non-zero, so the receiver's check passes only if the computed
        // value does not fold in what was there before.
        unsigned char h[8] = {8, 0, 0xAA, 0xAA, 0x12, 0x34, static_cast<unsigned char>(seq >> 8),
                              static_cast<unsigned char>(seq)};
        ComputeIcmpChecksum(h, reinterpret_cast<const unsigned char*>(body),
                            reinterpret_cast<const unsigned char*>(body) + n);
        // The receiver's check: the sum over everything, checksum included, is all ones.
        std::uint32_t sum = 0;
        // Sum the header as big-endian 16-bit words, checksum included.
        for (int i = 0; i < 8; i += 2) sum += (h[i] << 8) | h[i + 1];
        for (std::size_t i = 0; i + 1 < n; i += 2) sum += (static_cast<unsigned char>(body[i]) << 8) |
                                                          static_cast<unsigned char>(body[i + 1]);
        // The odd last byte counts as the high half of a word padded with zero.
        sum += static_cast<unsigned char>(body[n - 1]) << 8;
        while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
        EXPECT_EQ(sum, 0xFFFFu) << seq;
    }
}

namespace {

// A pinger run in a namespace of its own; the child reports the block.
struct PingOutcome {
    int rc = -1;
    std::string msg;
};

// Runs the pinger in a child set up by o. The child exits with 77 when setup fails, 1 when the run
// took longer than maxTime or ended other than expected, and 0 otherwise; msg carries its
// statistics either way.
PingOutcome RunPingChild(const velmora_test::ChildOptions& o, bool v6, const std::string& target,
                         const std::string& setup, milliseconds bound, milliseconds maxTime,
                         bool expectFinish)
{
    PingOutcome out;
    out.rc = velmora_test::RunInChild(o, [&](std::string& m) {
        if (!setup.empty() && std::system(setup.c_str()) != 0) {
            m = "setup failed: " + setup;
            return 77;
        }
        Shared shared;
        (v6 ? gpCom->gszFtp1ServerIPv6 : gpCom->gszFtp1ServerIPv4) = target;
        PingerOptions po;
        po.runBound = bound;
        const auto t0 = steady_clock::now();
        if (v6) run_icmp_v6(po);
        else run_icmp_v4(po);
        const auto took = duration_cast<milliseconds>(steady_clock::now() - t0);
        // The pool's finished thread is joined before the child ends.
        ZUMO::WorkerRegistry::Instance().JoinAll(seconds(5));
        const auto& i = gpCom->gICMPinfo;
        const bool fin = v6 ? i.bICMP6Finish.load() : i.bICMP4Finish.load();
        const int cnt = v6 ? i.iPingCnt6 : i.iPingCnt4;
        const wxString text = v6 ? i.szRTT6 : i.szRTT4;
        const float avg = v6 ? i.fAvgRTT6 : i.fAvgRTT4;
        m = "finish=" + std::to_string(fin) + " count=" + std::to_string(cnt) + " text=" +
            std::string(text.utf8_str()) + " avg=" + std::to_string(avg) + " took=" + std::to_string(took.count());
        // Too slow fails a case whether or not it finished.
        if (took > maxTime) return 1;
        // A finished run needs at least six replies and a non-negative average.
        if (expectFinish) return fin && cnt >= 6 && avg >= 0 ? 0 : 1;
        // Given up or failed: the reset values, as if the run never started.
        return !fin && cnt == 0 && text == "0,0,0" && avg == -1.0f ? 0 : 1;
    }, &out.msg);
    return out;
}

} // namespace

TEST(IcmpRawPinger, LoopbackRunsFinishOverEitherSocket)
{
    // Each run needs a namespace of its own, which takes root to create.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a namespace of its own";
    for (bool drop : {false, true}) {
        velmora_test::ChildOptions o;
        o.dropPrivileges = drop; // nobody gets no raw socket: the datagram socket takes over
        for (bool v6 : {false, true}) {
            // The bound is 10 s but 5 s are allowed, so a loopback run must finish on its replies
            // well before the bound ends it.
            const auto r = RunPingChild(o, v6, v6 ? "::1" : "127.0.0.1", "", seconds(10), seconds(5), true);
            EXPECT_EQ(r.rc, 0) << (drop ? "datagram " : "raw ") << (v6 ? "v6: " : "v4: ") << r.msg;
        }
    }
}

TEST(IcmpRawPinger, FailuresLeaveResetValuesAndReturn)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a namespace of its own";
    velmora_test::ChildOptions plain;
    velmora_test::ChildOptions noSocket;
    // Ping sockets forbidden and privileges dropped: neither a raw nor a datagram socket can be
    // opened.
    noSocket.allowPingSockets = false;
    noSocket.dropPrivileges = true;
    struct Case {
        const char* what;
        velmora_test::ChildOptions o;
        bool v6;
        const char* target;
        const char* setup;
        milliseconds bound;
        milliseconds maxTime;
    } cases[] = {
        {"unresolvable host", plain, false, "nx.invalid", "", seconds(10), seconds(3)},
        {"empty host", plain, true, "", "", seconds(10), seconds(3)},
        {"no IPv6 route", plain, true, "2001:db8::1", "", seconds(10), seconds(3)},
        {"no IPv4 route", plain, false, "192.0.2.1", "", seconds(10), seconds(3)},
        {"neither raw nor datagram socket", noSocket, false, "127.0.0.1", "", seconds(10), seconds(3)},
        // Never answered: the bound ends the run.
        {"silent target", plain, false, "192.0.2.77", "ip route add 192.0.2.77/32 dev lo", milliseconds(1500),
         milliseconds(2500)},
    };
    for (const auto& c : cases) {
        const auto r = RunPingChild(c.o, c.v6, c.target, c.setup, c.bound, c.maxTime, false);
        // A setup command that failed in the child skips its case instead of failing it.
        if (r.rc == 77) continue;
        EXPECT_EQ(r.rc, 0) << c.what << ": " << r.msg;
    }
}
