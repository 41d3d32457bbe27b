// The echo classes against loopback: the event fields they post, the
// requests they refuse to send, and many objects at once.
#include <unistd.h>

#include <memory>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/event.h>

#include "common/events.h"
#include "echo_support.h"
#include "gCommon.h"
#include "platform/icmpecho.h"
#include "src/icmp6sendecho2.h"
#include "src/icmpsendecho2.h"

namespace {

using velmora_test::PumpedHandler;

// Collects the events the echo classes post: the handler is bound by id, 1 for IPv4 and 2 for IPv6
// by default, so events posted with another id are not stored.
struct Collector {
    PumpedHandler handler;
    ZUMO::Liveness life;
    std::vector<MyTraceRouteFinishEventv4> v4;
    std::vector<MyTraceRouteFinishEventv6> v6;
    Collector(int id4 = 1, int id6 = 2)
    {
        handler.Bind(wxEVT_TRACEROUTE_FINISH_V4, [this](MyTraceRouteFinishEventv4& e) { v4.push_back(e); }, id4);
        handler.Bind(wxEVT_TRACEROUTE_FINISH_V6, [this](MyTraceRouteFinishEventv6& e) { v6.push_back(e); }, id6);
    }
    // Queued events reach the vectors only when this is called, on the test's thread.
    void Pump() { handler.Pump(); }
};

class EchoClasses : public ::testing::Test {
protected:
    // A handle is opened and closed only to learn whether either ICMP back-end works here; without
    // one every test is skipped.
    void SetUp() override
    {
        ZUMO::Platform::IcmpHandle h = ZUMO::Platform::IcmpCreateFile();
        if (!h) GTEST_SKIP() << "no ICMP socket here (neither ping sockets nor raw sockets allowed)";
        ZUMO::Platform::IcmpCloseHandle(h);
        m_com = std::make_unique<ZUMO::gCommon>();
        gpCom = m_com.get();
        // Both values are read from the global state by the echo objects; cases may change the
        // size.
        gpCom->gTracertInfo.iMTR_Size = 64;
        gpCom->gTracertInfo.iMTR_PL_Timeout = 1000;
    }
    void TearDown() override { gpCom = nullptr; }
    std::unique_ptr<ZUMO::gCommon> m_com;
};

} // namespace

TEST_F(EchoClasses, Ipv4EventFields)
{
    // ttl and size go in; status, the event's TTL, the reply address and the data size are what
    // the posted event must carry.
    struct Case {
        int ttl;
        int size;
        DWORD status;
        int eventTtl;
        const char* returnIp;
        int dataSize;
    } cases[] = {
        {64, 64, 0, 64, "127.0.0.1", 64},
        // Used modulo 256: 257 goes out as 1 (enough on loopback), 256 as 0,
        // which the system refuses: no reply, the requested TTL, general failure.
        {257, 64, 0, 64, "127.0.0.1", 64},
        {256, 64, ZUMO::Platform::IP_GENERAL_FAILURE, 0, "", 0},
        // The size comes from the web service: kept within what an echo carries.
        {64, -5, 0, 64, "127.0.0.1", 0},
        {64, 100000, 0, 64, "127.0.0.1", static_cast<int>(ZUMO::Platform::kMaxIcmpData)},
    };
    // Matches the shape hh:mm:ss, with the last pair allowed up to 69.
    const std::regex timeText("[0-2][0-9]:[0-5][0-9]:[0-6][0-9]");
    for (const auto& c : cases) {
        Collector col;
        // Set before the object is made, since the size is taken from the global state.
        gpCom->gTracertInfo.iMTR_Size = c.size;
        auto echo = std::make_shared<ZUMO_ICMPSENDECHO2>(&col.handler, col.life.Watch(), 1);
        // Index 5 and hop 9 are passed through unchanged into the event.
        echo->DoTraceroute(c.ttl, "127.0.0.1", 5, 9);
        EXPECT_NE(echo->LastMessage().find("<"), std::string::npos);
        EXPECT_NE(echo->LastMessage().find(">:start DoTraceroute"), std::string::npos) << echo->LastMessage();
        col.Pump();
        // Exactly one event per call, the refused TTL of 256 included.
        ASSERT_EQ(col.v4.size(), 1u) << c.ttl << "/" << c.size;
        const auto& e = col.v4[0];
        EXPECT_EQ(e.GetId(), 1);
        EXPECT_EQ(e.index, 5);
        EXPECT_EQ(e.iHop, 9);
        EXPECT_EQ(e.ulStatus, c.status) << c.ttl << "/" << c.size;
        EXPECT_EQ(e.TTL, c.eventTtl) << c.ttl;
        EXPECT_EQ(e.ReturnIP, c.returnIp);
        EXPECT_EQ(e.usDataSize, c.dataSize) << c.size;
        EXPECT_EQ(e.szTarget, "127.0.0.1");
        EXPECT_TRUE(std::regex_match(std::string(e.szTime.utf8_str()), timeText)) << e.szTime;
        // A loopback reply takes under 100ms; a failed echo reports a round trip of 0.
        if (c.status == 0) EXPECT_LT(e.ulRoundTrip, 100u);
        else EXPECT_EQ(e.ulRoundTrip, 0u);
    }
}

TEST_F(EchoClasses, Ipv6EventCarriesTheRequestedHopLimit)
{
    Collector col;
    auto echo = std::make_shared<ZUMO_ICMP6SENDECHO2>(&col.handler, col.life.Watch(), 2);
    // Hop limit 7, index 3, hop 1; the event must report the hop limit as requested.
    echo->DoTraceroute(7, "::1", 3, 1);
    col.Pump();
    ASSERT_EQ(col.v6.size(), 1u);
    const auto& e = col.v6[0];
    EXPECT_EQ(e.GetId(), 2);
    EXPECT_EQ(e.ulStatus, 0u);
    EXPECT_EQ(e.ReturnIP, "::1");
    EXPECT_EQ(e.TTL, 7);
    EXPECT_EQ(e.index, 3);
    EXPECT_EQ(e.szTarget, "::1");
    // The search text must match the class's log message character for character.
    EXPECT_NE(echo->LastMessage().find("ReutrnIP = [::1]"), std::string::npos) << echo->LastMessage();
}

TEST_F(EchoClasses, UnusableTargetsAndNoOrGoneOwnerPostNothing)
{
    Collector col;
    // The IPv4 class takes dotted literals only; the IPv6 one resolves, and
    // an IPv4 literal has no IPv6 address.
    std::make_shared<ZUMO_ICMPSENDECHO2>(&col.handler, col.life.Watch(), 1)->DoTraceroute(64, "localhost", 1, 1);
    // An empty target is refused like a name.
    std::make_shared<ZUMO_ICMPSENDECHO2>(&col.handler, col.life.Watch(), 1)->DoTraceroute(64, "", 1, 1);
    std::make_shared<ZUMO_ICMP6SENDECHO2>(&col.handler, col.life.Watch(), 2)->DoTraceroute(64, "127.0.0.1", 1, 1);
    std::make_shared<ZUMO_ICMP6SENDECHO2>(&col.handler, col.life.Watch(), 2)->DoTraceroute(64, "nx.invalid", 1, 1);
    // Without a handler there is nowhere to post, so no event arises even though the target is
    // valid.
    std::make_shared<ZUMO_ICMPSENDECHO2>(nullptr, col.life.Watch(), 1)->DoTraceroute(64, "127.0.0.1", 1, 1);
    std::make_shared<ZUMO_ICMP6SENDECHO2>(nullptr, col.life.Watch(), 2)->DoTraceroute(64, "::1", 1, 1);
    col.Pump();
    EXPECT_TRUE(col.v4.empty());
    EXPECT_TRUE(col.v6.empty());

    // An owner that has gone (its token revoked) gets nothing, though the
    // echoes are answered.
    Collector gone;
    // Revoked before any object takes its watch token, so every token these objects hold is
    // already dead.
    gone.life.Revoke();
    std::make_shared<ZUMO_ICMPSENDECHO2>(&gone.handler, gone.life.Watch(), 1)->DoTraceroute(64, "127.0.0.1", 1, 1);
    std::make_shared<ZUMO_ICMP6SENDECHO2>(&gone.handler, gone.life.Watch(), 2)->DoTraceroute(64, "::1", 1, 1);
    gone.Pump();
    EXPECT_TRUE(gone.v4.empty());
    EXPECT_TRUE(gone.v6.empty());
}

TEST_F(EchoClasses, ManyObjectsAtOnce)
{
    // A traceroute runs one object per TTL on as many threads; the first
    // constructors race for the entry points.
    Collector col;
    std::vector<std::thread> threads;
    // Odd i make IPv4 objects, even i IPv6 ones, each on its own thread, with i as both index and
    // hop.
    for (int i = 1; i <= 48; ++i) {
        // The collector is captured by reference; all threads are joined before it is pumped or
        // read.
        threads.emplace_back([&col, i] {
            if (i % 2) std::make_shared<ZUMO_ICMPSENDECHO2>(&col.handler, col.life.Watch(), 1)->DoTraceroute(64, "127.0.0.1", i, i);
            else std::make_shared<ZUMO_ICMP6SENDECHO2>(&col.handler, col.life.Watch(), 2)->DoTraceroute(64, "::1", i, i);
        });
    }
    for (auto& t : threads) t.join();
    col.Pump();
    std::set<int> seen;
    for (const auto& e : col.v4) {
        EXPECT_EQ(e.ulStatus, 0u) << e.index;
        seen.insert(e.index);
    }
    for (const auto& e : col.v6) {
        EXPECT_EQ(e.ulStatus, 0u) << e.index;
        seen.insert(e.index);
    }
    // 48 distinct indexes show that each object, from either family, posted a successful event.
    EXPECT_EQ(seen.size(), 48u);
}
