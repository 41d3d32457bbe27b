// The adapter list, the interface table and the adapter check.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "gCommon.h"
#include "sysinfo/adapters.h"
#include "support/fakesys.h"

using namespace ZUMO::Platform;
using velmora_test::Addr;
using velmora_test::FakeDev;
using velmora_test::FakeTree;
using velmora_test::Link;
using velmora_test::LogCapture;

namespace {

IpHelper Helper(std::vector<LinkRecord> links, std::vector<AddrRecord> addrs = {})
{
    auto src = std::make_shared<FixedNetSource>();
    src->links = std::move(links);
    src->addrs = std::move(addrs);
    return IpHelper(src, SysRoots::Under("/nonexistent"));
}

TEST(AdapterList, UpAdaptersFillSlotsTunnelsTakeBlankOnesDownOnesNone)
{
    auto ip = Helper({Link(1, "lo", 772, "unknown", 0x9), Link(2, "eth0", 1, "down"), Link(3, "gre1", 778, "unknown", 0x91),
                      Link(4, "eth1", 1, "up")},
                     {Addr(4, "192.0.2.5"), Addr(4, "2001:db8::5"), Addr(4, "fe80::1", 4), Addr(1, "127.0.0.1")});
    // Traced result: gre1 takes a blank slot at 0, eth1 fills slot 1 and lo fills slot 2. Down
    // eth0 fills nothing, so slot 3 keeps its blank state.
    auto slots = GetAdapterList(ip);
    ASSERT_EQ(slots.size(), 4u); // one per interface
    EXPECT_EQ(slots[0].dwIfIndex, 0u); // the tunnel's blank slot
    EXPECT_TRUE(slots[0].szTypeText.empty());
    EXPECT_EQ(slots[1].dwIfIndex, 4u);
    EXPECT_EQ(slots[2].dwIfIndex, 1u); // loopback last
    EXPECT_EQ(slots[2].szTypeText, "Loopback Adapter");
    EXPECT_EQ(slots[3].dwIfIndex, 0u); // unused slot stays blank
    // Only the local vector is reordered, which puts eth1's slot at position 2 for the checks that
    // follow.
    std::swap(slots[1], slots[2]);
    EXPECT_EQ(slots[2].szTypeText, "Ethernet Adapter");
    EXPECT_EQ(slots[2].szAdapterName, "eth1");
    ASSERT_EQ(slots[2].iIPv4Count, 1);
    EXPECT_EQ(slots[2].vIPv4[0], "192.0.2.5");
    ASSERT_EQ(slots[2].iIPv6Count, 2);
    EXPECT_EQ(slots[2].vIPv6[0], "2001:db8::5");
    // The link-local address, whose record has 4 as its third argument, is written with "%4". The
    // global one has no suffix.
    EXPECT_EQ(slots[2].vIPv6[1], "fe80::1%4");
}

TEST(AdapterList, AtMostFiftyAddressesOfAFamilyEachTextWhole)
{
    std::vector<AddrRecord> addrs;
    for (int i = 0; i < 60; ++i) addrs.push_back(Addr(2, "192.0.2." + std::to_string(i + 1)));
    addrs.push_back(Addr(2, "2001:db8:1234:5678:9abc:def0:1234:5678"));
    addrs.push_back(Addr(2, "2001:db8::1"));
    auto slots = GetAdapterList(Helper({Link(2, "eth0", 1, "up")}, addrs));
    ASSERT_EQ(slots.size(), 1u);
    EXPECT_EQ(slots[0].iIPv4Count, 50);
    EXPECT_EQ(slots[0].vIPv4.size(), 50u);
    EXPECT_EQ(slots[0].vIPv4[49], "192.0.2.50");
    ASSERT_EQ(slots[0].iIPv6Count, 2);
    // This 38-character text must come back complete, with all eight groups.
    EXPECT_EQ(slots[0].vIPv6[0], "2001:db8:1234:5678:9abc:def0:1234:5678");
    EXPECT_EQ(slots[0].vIPv6[1], "2001:db8::1");
}

TEST(InterfaceTable, TextsOfEachRow)
{
    // The links are given as ppp0, eth0, wlan0, but the rows come back by interface index: eth0
    // (2), wlan0 (3), ppp0 (5).
    LinkRecord eth = Link(2, "eth0", 1, "up");
    eth.hwaddr = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
    // The speed is given here in Mbps, while the row reports bits per second: 100 × 1,000,000 =
    // 100,000,000.
    eth.speedMbps = 100;
    eth.driver = "e1000e";
    LinkRecord ppp = Link(5, "ppp0", 512, "unknown", 0x10d1);
    // The "dormant" operstate is what becomes the "Connecting" status of row 1.
    LinkRecord wifi = Link(3, "wlan0", 1, "dormant");
    wifi.wireless = true;
    auto rows = GetInterfaceTable(Helper({ppp, eth, wifi}));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].dwFriendlyIndex, 2u);
    EXPECT_EQ(rows[0].szTypeText, "Ethernet");
    // The six bytes print as upper-case hex pairs joined by colons. ppp0, given no hwaddr, prints
    // six "00" pairs.
    EXPECT_EQ(rows[0].szPhysAddr, "0A:1B:2C:3D:4E:5F");
    EXPECT_EQ(rows[0].szAdminStatus, "Enabled (1)");
    EXPECT_EQ(rows[0].szOperStatus, "Operational");
    EXPECT_EQ(rows[0].szDescription, "e1000e");
    // Both the description and the name take the driver string.
    EXPECT_EQ(rows[0].szName, "e1000e");
    EXPECT_EQ(rows[0].dwSpeed, 100000000u);
    EXPECT_EQ(rows[0].szLastChange, "0");
    EXPECT_EQ(rows[1].szTypeText, "Unknown"); // 71 has no text of its own
    EXPECT_EQ(rows[1].szOperStatus, "Connecting");
    EXPECT_EQ(rows[2].szTypeText, "Point-to-Point");
    EXPECT_EQ(rows[2].szPhysAddr, "00:00:00:00:00:00");
    // No links gives an empty table rather than a placeholder row.
    EXPECT_TRUE(GetInterfaceTable(Helper({})).empty());
}

TEST(InterfaceTable, ARowIsFoundAgainByItsInterfaceIndex)
{
    // There are two veth links besides lo. Only veth-b (index 9) has a byte count, 1234, which its
    // row shows as dwCounters[0].
    LinkRecord a = Link(2, "veth-a", 1, "up");
    LinkRecord b = Link(9, "veth-b", 1, "up");
    b.counters.rxBytes = 1234;
    auto src = std::make_shared<FixedNetSource>();
    src->links = {Link(1, "lo", 772, "unknown", 0x9), a, b};
    // ip shares src, so replacing src->links below changes what the next lookups read.
    IpHelper ip(src, SysRoots::Under("/nonexistent"));
    ASSERT_TRUE(GetInterfaceRow(9, ip));
    EXPECT_EQ(GetInterfaceRow(9, ip)->dwCounters[0], 1234u);
    // veth-a disappears: the position of veth-b shifts, its index does not.
    src->links = {Link(1, "lo", 772, "unknown", 0x9), b};
    auto row = GetInterfaceRow(9, ip);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->dwCounters[0], 1234u);
    // Index 2 left along with veth-a, and 0 matches no record, so both lookups give an empty
    // result.
    EXPECT_FALSE(GetInterfaceRow(2, ip));
    EXPECT_FALSE(GetInterfaceRow(0, ip));
}

TEST(AdapterCheck, CountsConnectedAdaptersOfEachInterfaceSet)
{
    // lo with flags 0x9 counts as connected. The same lo with flags 0x8 and carrier -1 does not.
    LinkRecord loUp = Link(1, "lo", 772, "unknown", 0x9);
    LinkRecord loDown = Link(1, "lo", 772, "unknown", 0x8);
    loDown.carrier = -1;
    LinkRecord eth = Link(2, "eth0", 1, "up");
    LinkRecord ethDown = Link(2, "eth0", 1, "down");
    LinkRecord wifi = Link(3, "wlan0", 1, "up");
    wifi.wireless = true;
    // ppp0 and tun0 both have operstate "unknown", yet each one counts: the "ppp and tun" case
    // expects 2.
    LinkRecord ppp = Link(4, "ppp0", 512, "unknown", 0x10d1);
    LinkRecord tun = Link(5, "tun0", 65534, "unknown", 0x10d1);
    // gre1 counts in no case, even beside a down lo.
    LinkRecord gre = Link(6, "gre1", 778, "unknown", 0x91);
    LinkRecord v4only = Link(7, "eth7", 1, "up");
    v4only.ipv6 = false;
    std::vector<LinkRecord> many = {loUp};
    // i runs from 2 to 41, giving 40 veth links; together with loUp that makes 41 records, and
    // each one is counted.
    for (DWORD i = 2; i < 42; ++i) many.push_back(Link(i, ("veth" + std::to_string(i)).c_str(), 1, "up"));

    struct Case {
        const char* what;
        std::vector<LinkRecord> links;
        int expected;
    } cases[] = {
        {"loopback only", {loUp}, 1},
        {"loopback down", {loDown}, 0},
        {"nothing", {}, 0},
        {"wired and loopback", {loUp, eth}, 2},
        {"cable out", {loDown, ethDown}, 0},
        {"wireless", {loDown, wifi}, 1},
        {"ppp and tun", {loDown, ppp, tun}, 2},
        {"a tunnel never counts", {loDown, gre}, 0},
        {"without IPv6", {loDown, v4only}, 1},
        {"many adapters", many, 41},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new capture is made on each pass, so the log checks see only this case's lines.
        LogCapture log;
        EXPECT_EQ(iCountConnectedAdapters(Helper(c.links)), c.expected);
        // The logged total is the number of records passed in, connected or not; for example,
        // "cable out" logs 2 and connects 0.
        EXPECT_TRUE(log.Has("Total Adapter: " + std::to_string(c.links.size())));
        EXPECT_TRUE(log.Has("iConnect: " + std::to_string(c.expected)));
    }
}

TEST(AdapterCheck, OperStatusTextOfOneInterface)
{
    LinkRecord dormant = Link(3, "wlan0", 1, "dormant");
    // Each status word comes from its interface's state: up lo gives OPERATIONAL, down eth0 gives
    // DISCONNECTED and dormant wlan0 gives CONNECTING.
    auto ip = Helper({Link(1, "lo", 772, "unknown", 0x9), Link(2, "eth0", 1, "down"), dormant});
    EXPECT_EQ(IfOperStatusText(1, ip), "OPERATIONAL");
    EXPECT_EQ(IfOperStatusText(2, ip), "DISCONNECTED");
    EXPECT_EQ(IfOperStatusText(3, ip), "CONNECTING");
    // An index with no record, here 8 or -1, falls back to NON OPERATIONAL.
    EXPECT_EQ(IfOperStatusText(8, ip), "NON OPERATIONAL");
    EXPECT_EQ(IfOperStatusText(-1, ip), "NON OPERATIONAL");
}

} // namespace
