// The echo classes through the lab's two routers to the provider, over
// both back-ends of the echo stand-in and both families.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/event.h>

#include "common/events.h"
#include "gCommon.h"
#include "echo_support.h"
#include "support/icmp_lab.h"
#include "platform/icmpecho.h"
#include "src/icmp6sendecho2.h"
#include "src/icmpsendecho2.h"

using namespace ZUMO::Platform;

namespace {

using velmora_test::PumpedHandler;

struct Result {
    DWORD status = 0xFFFFFFFF;
    std::string from;
    int ttl = -1;
    unsigned roundTrip = 0;
    int index = 0;
};

// Echoes with the given TTLs at once, one object and thread each (as the
// traceroute does); the results by TTL.
std::vector<Result> Echo(bool v6, const std::string& host, const std::vector<int>& ttls)
{
    PumpedHandler h;
    ZUMO::Liveness life;
    std::vector<Result> out(ttls.size());
    h.Bind(wxEVT_TRACEROUTE_FINISH_V4, [&](MyTraceRouteFinishEventv4& e) {
        out[e.index] = {e.ulStatus, std::string(e.ReturnIP.utf8_str()), e.TTL, e.ulRoundTrip, e.index};
    });
    h.Bind(wxEVT_TRACEROUTE_FINISH_V6, [&](MyTraceRouteFinishEventv6& e) {
        out[e.index] = {e.ulStatus, std::string(e.ReturnIP.utf8_str()), e.TTL, e.ulRoundTrip, e.index};
    });
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < ttls.size(); ++i) {
        threads.emplace_back([&, i] {
            if (v6) std::make_shared<ZUMO_ICMP6SENDECHO2>(&h, life.Watch(), 2)->DoTraceroute(ttls[i], host, int(i), 1);
            else std::make_shared<ZUMO_ICMPSENDECHO2>(&h, life.Watch(), 1)->DoTraceroute(ttls[i], host, int(i), 1);
        });
    }
    for (auto& t : threads) t.join();
    h.Pump();
    return out;
}

class IcmpLab : public ::testing::TestWithParam<IcmpBackend> {
protected:
    void SetUp() override
    {
        env = icmp_lab::Env();
        if (env["LAB_PING_V4"].empty()) GTEST_SKIP() << "no lab";
        com = std::make_unique<ZUMO::gCommon>();
        gpCom = com.get();
        gpCom->gTracertInfo.iMTR_Size = 64;
        gpCom->gTracertInfo.iMTR_PL_Timeout = 1000;
        SetIcmpBackendPreference(GetParam());
        IcmpHandle probe = IcmpCreateFile();
        ASSERT_NE(probe, nullptr);
        ASSERT_EQ(IcmpHandleBackend(probe), GetParam());
        IcmpCloseHandle(probe);
    }
    void TearDown() override
    {
        SetIcmpBackendPreference(IcmpBackend::None);
        gpCom = nullptr;
    }
    std::map<std::string, std::string> env;
    std::unique_ptr<ZUMO::gCommon> com;
};

} // namespace

TEST_P(IcmpLab, RoutersThenTargetByTtl)
{
    for (bool v6 : {false, true}) {
        const std::string fam = v6 ? "V6" : "V4";
        const std::string target = env["LAB_PING_" + fam];
        const auto r = Echo(v6, target, {1, 2, 3, 4});
        const std::string want[] = {env["LAB_R1_" + fam], env["LAB_R2_" + fam], target, target};
        const DWORD status[] = {IP_TTL_EXPIRED_TRANSIT, IP_TTL_EXPIRED_TRANSIT, IP_SUCCESS, IP_SUCCESS};
        // IPv4 reports the TTL the reply arrived with (each sender starts at
        // 64, each router on the way back takes one); IPv6 the requested one.
        const int ttl4[] = {64, 63, 62, 62};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(r[i].status, status[i]) << fam << " ttl " << i + 1;
            EXPECT_EQ(r[i].from, want[i]) << fam << " ttl " << i + 1;
            EXPECT_EQ(r[i].ttl, v6 ? i + 1 : ttl4[i]) << fam << " ttl " << i + 1;
            EXPECT_LT(r[i].roundTrip, 500u);
        }
    }
}

TEST_P(IcmpLab, UnreachablePrefixGivesItsStatus)
{
    // r2 knows no route to 192.0.2.100; for IPv6 it gets an unreachable
    // route for one documentation prefix while the test runs.
    const std::string r2 = env["LAB_NS_R2"];
    ASSERT_EQ(std::system(("ip netns exec " + r2 + " ip -6 route replace unreachable 2001:db8:ff::/48").c_str()), 0);
    // r2's kernel sends a no-route error only when a second has passed since
    // its last ICMP error to us (the Time Exceeded of another test).
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const auto r4 = Echo(false, "192.0.2.100", {64});
    const auto r6 = Echo(true, "2001:db8:ff::1", {64});
    std::system(("ip netns exec " + r2 + " ip -6 route del unreachable 2001:db8:ff::/48").c_str());
    EXPECT_EQ(r4[0].status, IP_DEST_NET_UNREACHABLE);
    EXPECT_EQ(r4[0].from, env["LAB_R2_V4"]);
    EXPECT_EQ(r6[0].status, IP_DEST_NO_ROUTE);
    EXPECT_EQ(r6[0].from, env["LAB_R2_V6"]);
}

TEST_P(IcmpLab, SilentTargetTimesOut)
{
    // Routed to the provider, which is no such host and forwards nothing.
    gpCom->gTracertInfo.iMTR_PL_Timeout = 700;
    struct Case {
        bool v6;
        const char* host;
        long minMs;
    } cases[] = {{false, "198.51.100.7", 700}, {true, "2001:db8:ffff::1", 2000}};
    for (const auto& c : cases) {
        const auto t0 = std::chrono::steady_clock::now();
        const auto r = Echo(c.v6, c.host, {9});
        const long ms = long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
        EXPECT_EQ(r[0].status, IP_REQ_TIMED_OUT) << c.host;
        EXPECT_EQ(r[0].from, "") << c.host;
        EXPECT_EQ(r[0].ttl, 9) << c.host;
        EXPECT_EQ(r[0].roundTrip, 0u) << c.host;
        EXPECT_GE(ms, c.minMs) << c.host;
        EXPECT_LT(ms, c.minMs + 1000) << c.host;
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, IcmpLab, ::testing::Values(IcmpBackend::Datagram, IcmpBackend::Raw),
                         [](const auto& info) { return info.param == IcmpBackend::Raw ? "Raw" : "Datagram"; });
