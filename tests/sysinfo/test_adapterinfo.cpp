// The outgoing adapter: route, row position, connection type, speed, MTU,
// description and the local address text.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include "gCommon.h"
#include "sysinfo/adapters.h"
#include "support/fakesys.h"

using namespace ZUMO::Platform;
using velmora_test::Addr;
using velmora_test::Link;
using velmora_test::LogCapture;

namespace {

// A wired link from Link(index, name, 1) with a speed in Mbit/s and a model; the tests expect
// speed times 1000 (54 gives 54000) and -1, an unknown speed, as 0.
LinkRecord Eth(DWORD index, const char* name, long long mbps, const char* model = "")
{
    LinkRecord l = Link(index, name, 1);
    l.speedMbps = mbps;
    l.model = model;
    return l;
}

// A ppp0 link with its own speed and MTU; the PPP cases below tell connection types apart by this
// MTU, 1480 against 1492, and by the speed.
LinkRecord Ppp(DWORD index, long long mbps, DWORD mtu)
{
    LinkRecord l = Link(index, "ppp0", 512, "unknown", 0x10d1);
    l.speedMbps = mbps;
    l.mtu = mtu;
    return l;
}

// Loopback at index 1, put first in most tables so it is row 0, the row the search never examines.
const LinkRecord kLo = Link(1, "lo", 772, "unknown", 0x9);

// Each test fills src with links, addresses and routes; ip reads from it, with system files looked
// up under a folder that does not exist.
struct Net {
    std::shared_ptr<FixedNetSource> src = std::make_shared<FixedNetSource>();
    IpHelper ip{src, SysRoots::Under("/nonexistent")};
};

// Two probes per family, first then second; a source's RouteTo sees these addresses, which lets
// SecondOnly route the second IPv4 probe alone.
const RouteProbes kProbes{"203.0.113.200", "198.51.100.200", "2001:db8:113::200", "2001:db8:100::200"};

// With neither family routed only both MTUs become 0; the local address, the IPv4 type and the row
// stay as they were and nothing is logged.
TEST(OutgoingAdapter, NoRouteAtAllOnlyZeroesTheMtus)
{
    Net n;
    n.src->links = {kLo, Eth(2, "eth0", 1000)};
    ZUMO::gCommon com;
    com.gdwMTU_v4 = 1500;
    com.gdwMTU_v6 = 1280;
    com.gszLocalIP = wxString("keep");
    com.gszConnTypeV4 = wxString("keep4");
    com.gdwIfIndex_v4 = 7;
    LogCapture log;
    GetAdapterInfo(com, n.ip, kProbes);
    EXPECT_EQ(com.gdwMTU_v4.load(), 0u);
    EXPECT_EQ(com.gdwMTU_v6.load(), 0u);
    EXPECT_EQ(com.gszLocalIP.Get(), "keep");
    EXPECT_EQ(com.gszConnTypeV4.Get(), "keep4");
    EXPECT_EQ(com.gdwIfIndex_v4.load(), 7u);
    EXPECT_TRUE(log.Lines().empty());
}

TEST(OutgoingAdapter, BothFamiliesGiveTheirRowsAndTheJoinedLocalAddress)
{
    Net n;
    LinkRecord eth = Eth(3, "eth0", 1000, "82574L Gigabit Network Connection");
    eth.mtu = 1492;
    n.src->links = {kLo, Eth(2, "eth9", 100), eth};
    n.src->addrs = {Addr(3, "192.0.2.5"), Addr(3, "fe80::5", 3), Addr(3, "2001:db8::5"), Addr(2, "198.51.100.9")};
    n.src->routeV4 = 3;
    n.src->routeV6 = 3;
    ZUMO::gCommon com;
    LogCapture log;
    GetAdapterInfo(com, n.ip, kProbes);
    EXPECT_EQ(com.gdwIfIndex_v4.load(), 2u); // position in the table
    EXPECT_EQ(com.gdwIfIndex_v6.load(), 2u);
    EXPECT_EQ(com.gdwIfIndexId_v4.load(), 3u); // the interface it names
    EXPECT_EQ(com.gdwIfIndexId_v6.load(), 3u);
    EXPECT_EQ(com.gdwMTU_v4.load(), 1492u);
    EXPECT_EQ(com.gdwMTU_v6.load(), 1492u);
    EXPECT_EQ(com.gdwSpeed_v4.load(), 1000000u);
    EXPECT_EQ(com.gszAdapterDescV6.Get(), "82574L Gigabit Network Connection");
    EXPECT_EQ(com.gszLocalIPV4.Get(), "192.0.2.5");
    // The first IPv6 text of the adapter, zone and all.
    EXPECT_EQ(com.gszLocalIPV6.Get(), "fe80::5%3");
    EXPECT_EQ(com.gszLocalIP.Get(), "192.0.2.5,fe80::5%3");
    EXPECT_TRUE(log.Has("LocalIP:192.0.2.5,fe80::5%3"));
    EXPECT_TRUE(log.Has("finish getadapterinfo"));
}

TEST(OutgoingAdapter, LocalAddressTextCases)
{
    struct Case {
        const char* what;
        bool v4Route, v6Route;
        std::vector<AddrRecord> addrs;
        const char* localBefore;
        const char* local4Before;
        const char* expected;
    } cases[] = {
        {"both", true, true, {Addr(2, "192.0.2.5"), Addr(2, "2001:db8::5")}, "", "", "192.0.2.5,2001:db8::5"},
        {"IPv6 route only, no IPv4 text", false, true, {Addr(2, "2001:db8::5")}, "", "", "2001:db8::5"},
        {"IPv4 only", true, false, {Addr(2, "192.0.2.5")}, "", "", "192.0.2.5"},
        {"nothing found, empty before", true, true, {}, "", "", "169.254.0.1"},
        {"nothing found, kept before", true, true, {}, "198.51.100.1", "", "198.51.100.1"},
        {"IPv4 kept from an earlier run", false, true, {Addr(2, "2001:db8::5")}, "", "192.0.2.77", "192.0.2.77,2001:db8::5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Net n;
        n.src->links = {kLo, Eth(2, "eth0", 1000)};
        n.src->addrs = c.addrs;
        if (c.v4Route) n.src->routeV4 = 2;
        if (c.v6Route) n.src->routeV6 = 2;
        ZUMO::gCommon com;
        com.gszLocalIP = wxString(c.localBefore);
        com.gszLocalIPV4 = wxString(c.local4Before);
        com.gdwMTU_v4 = 1400;
        com.gszConnTypeV4 = wxString("before");
        GetAdapterInfo(com, n.ip, kProbes);
        EXPECT_EQ(com.gszLocalIP.Get().utf8_string(), c.expected);
        // Without an IPv4 route the IPv4 MTU, set to 1400 above, drops to 0 while the IPv4 type
        // keeps its earlier text.
        if (!c.v4Route) {
            EXPECT_EQ(com.gdwMTU_v4.load(), 0u);
            EXPECT_EQ(com.gszConnTypeV4.Get(), "before");
        }
    }
}

TEST(OutgoingAdapter, ATableOfOneRowHasNoRowForTheTick)
{
    Net n;
    n.src->links = {Eth(2, "eth0", 1000)};
    n.src->routeV4 = 2;
    ZUMO::gCommon com;
    GetAdapterInfo(com, n.ip, kProbes);
    // With no examined row matching, the position ends at the table's size, 1 here, and the id
    // stays 0.
    EXPECT_EQ(com.gdwIfIndex_v4.load(), 1u);
    EXPECT_EQ(com.gdwIfIndexId_v4.load(), 0u);
    // Row 0 is never examined: a route through it has no row either.
    Net m;
    m.src->links = {Eth(2, "eth0", 1000), Eth(3, "eth1", 1000)};
    m.src->routeV4 = 2;
    GetAdapterInfo(com, m.ip, kProbes);
    // Same rule with two rows and the route through row 0: position 2, id 0.
    EXPECT_EQ(com.gdwIfIndex_v4.load(), 2u);
    EXPECT_EQ(com.gdwIfIndexId_v4.load(), 0u);
}

TEST(OutgoingAdapter, TheSecondProbeIsAskedWhenTheFirstHasNoRoute)
{
    // A source that routes only the second IPv4 probe.
    class SecondOnly : public FixedNetSource {
    public:
        // Routes only IPv4 addresses whose first byte is 198, which in kProbes is the second IPv4
        // probe; IPv6 gets no route, and eth0's 100 Mbit/s gives the 100000 below.
        std::optional<DWORD> RouteTo(int family, const BYTE* a) const override
        {
            if (family == AF_INET && a[0] == 198) return 2;
            return std::nullopt;
        }
    };
    auto src = std::make_shared<SecondOnly>();
    src->links = {kLo, Eth(2, "eth0", 100)};
    IpHelper ip(src, SysRoots::Under("/nonexistent"));
    ZUMO::gCommon com;
    GetAdapterInfo(com, ip, kProbes);
    EXPECT_EQ(com.gdwSpeed_v4.load(), 100000u);
    EXPECT_EQ(com.gdwIfIndexId_v4.load(), 2u);
}

// One row of the connection-type table: the links in order, the gbVistaOrLater setting, then the
// type text, speed and description expected for both families (the description is checked for IPv4
// only).
struct TypeCase {
    const char* what;
    std::vector<LinkRecord> links; // the outgoing one has index 2
    bool vista;
    const char* connType;
    DWORD speed;
    const char* desc;
};

TEST(ConnectionType, EveryRowOfTheTableAndTheSearches)
{
    // A wireless link with no model and unknown speed: the kernel's mark alone gives the wireless
    // type, and the description falls back to the driver name.
    LinkRecord wifiMark = Eth(2, "wlan0", -1, "");
    wifiMark.wireless = true;
    wifiMark.driver = "iwlwifi";
    // tun0 with no model gets the other type and its name as description; with wireless words in
    // the model it becomes wireless.
    LinkRecord tun = Link(2, "tun0", 65534, "unknown", 0x10d1);
    LinkRecord tunWords = tun;
    tunWords.model = "Virtual WiFi bridge";
    // An Ethernet row that is down; the searches skip it, so in the P.P.P.o.E case eth5, the next
    // up row, gives speed 100000 and the description.
    LinkRecord ethDown = Eth(4, "eth4", 100, "Down adapter");
    ethDown.operstate = "down";

    // The speed rows show the times-1000 rule and a ceiling: veth at 10000 Mbit/s is expected at
    // 4294967, not 10000000; with no model the description is the link name.
    const TypeCase cases[] = {
        {"Ethernet at 1 Gbit/s", {kLo, Eth(2, "eth0", 1000, "NIC")}, true, "乙太網路介面", 1000000, "NIC"},
        {"wired at 54 Mbit/s stays Ethernet", {kLo, Eth(2, "eth0", 54, "NIC")}, true, "乙太網路介面", 54000, "NIC"},
        {"wired of unknown speed", {kLo, Eth(2, "eth0", -1, "NIC")}, true, "乙太網路介面", 0, "NIC"},
        {"veth at 10 Gbit/s", {kLo, Eth(2, "veth0", 10000)}, true, "乙太網路介面", 4294967, "veth0"},
        {"wireless words", {kLo, Eth(2, "eth0", 300, "Intel Wireless-AC 9560")}, true, "無線網路介面", 300000,
         "Intel Wireless-AC 9560"},
        {"802.11 in the words", {kLo, Eth(2, "eth0", 1000, "Generic 802.11n USB")}, true, "無線網路介面", 1000000,
         "Generic 802.11n USB"},
        {"words are case-sensitive", {kLo, Eth(2, "eth0", 1000, "wireless bridge")}, true, "乙太網路介面", 1000000,
         "wireless bridge"},
        {"the kernel's wireless mark", {kLo, wifiMark}, true, "無線網路介面", 0, "iwlwifi"},
        {"tun is other", {kLo, tun}, true, "其他網路介面", 0, "tun0"},
        {"other with wireless words", {kLo, tunWords}, true, "無線網路介面", 0, "Virtual WiFi bridge"},
        {"P.P.P.o.E: S1 takes the first other up Ethernet row",
         {kLo, Eth(2, "eth0", 1000, "WAN Miniport P.P.P.o.E"), ethDown, Eth(5, "eth5", 100, "Realtek PCIe"),
          Eth(6, "eth6", 1000, "Second NIC")},
         true, "PPPoE(Enternet300)", 100000, "Realtek PCIe"},
        {"P.P.P.o.E with nothing else up", {kLo, Eth(2, "eth0", 1000, "WAN Miniport P.P.P.o.E"), ethDown}, true,
         "PPPoE(Enternet300)", 1000000, "WAN Miniport P.P.P.o.E"},
        {"PPP 100 Mbit/s MTU 1480", {kLo, Ppp(2, 100, 1480)}, true, "PPPoE(Windows 內建)", 100000, "ppp0"},
        {"PPP MTU 1492 from Vista on", {kLo, Ppp(2, 100, 1492)}, true, "PPPoE(cFOS)", 100000, "ppp0"},
        {"PPP MTU 1492 before Vista", {kLo, Ppp(2, 100, 1492)}, false, "PPPoE(Raspppoe)", 100000, "ppp0"},
        {"S2: every up Ethernet row gives its description",
         {kLo, Ppp(2, 100, 1480), Eth(5, "eth5", 100, "First"), Eth(6, "eth6", 1000, "Last")}, true,
         "PPPoE(Windows 內建)", 100000, "Last"},
        {"S2 ends at a 10 Mbit/s row and takes its speed",
         {kLo, Ppp(2, 1000, 1480), Eth(5, "eth5", 10, "Ten"), Eth(6, "eth6", 1000, "Never")}, true,
         "PPPoE(Windows 內建)", 10000, "Ten"},
        {"S3: PPP at an odd speed, nothing else up", {Ppp(2, 3, 1492), ethDown}, true, "其他撥號網路", 3000, "ppp0"},
        {"S3: only loopback up besides", {kLo, Ppp(2, 3, 1492), ethDown}, true, "其他撥號網路", 3000, "lo"},
        {"S3: an up row without words keeps the PPP speed", {kLo, Ppp(2, 3, 1492), Eth(5, "eth5", 100, "Realtek")}, true,
         "其他撥號網路", 3000, "Realtek"},
        {"S3: an up row with wireless words", {kLo, Ppp(2, 3, 1492), Eth(5, "eth5", 100, "Atheros Wi-Fi")}, true,
         "無線網路介面", 100000, "Atheros Wi-Fi"},
        {"S3 goes on past a 10 Mbit/s row",
         {kLo, Ppp(2, 3, 1492), Eth(5, "eth5", 10, "Ten WiFi"), Eth(6, "eth6", 100, "Later")}, true, "其他撥號網路", 3000,
         "Later"},
    };
    // In S2 each up Ethernet row after the PPP one overwrites the description, so the last wins,
    // while the speed stays the PPP link's unless a 10 Mbit/s row ends the search with its own. In
    // S3 loopback counts as an up row, a wireless-worded row brings the wireless type and its
    // speed, and the 10 Mbit/s WiFi row changes nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Net n;
        n.src->links = c.links;
        n.src->routeV4 = 2;
        n.src->routeV6 = 2;
        ZUMO::gCommon com;
        // Set false in one case only, the PPP link at MTU 1492, which then expects a different
        // type text than with true.
        com.gbVistaOrLater = c.vista;
        GetAdapterInfo(com, n.ip, kProbes);
        EXPECT_EQ(com.gszConnTypeV4.Get().utf8_string(), c.connType);
        EXPECT_EQ(com.gszConnTypeV6.Get().utf8_string(), c.connType);
        EXPECT_EQ(com.gdwSpeed_v4.load(), c.speed);
        EXPECT_EQ(com.gdwSpeed_v6.load(), c.speed);
        EXPECT_EQ(com.gszAdapterDescV4.Get().utf8_string(), c.desc);
    }
}

} // namespace

namespace {
TEST(OutgoingAdapter, BuiltInProbesAreAddressesOfTheirFamily)
{
    // Each built-in probe must parse as an address of its own family, and the two of a family must
    // differ so the second probe asks about another destination.
    const RouteProbes p = DefaultRouteProbes();
    for (const auto& [text, family] : {std::pair{p.v4First, AF_INET}, std::pair{p.v4Second, AF_INET},
                                       std::pair{p.v6First, AF_INET6}, std::pair{p.v6Second, AF_INET6}}) {
        auto a = ParseAddress(text);
        ASSERT_TRUE(a) << text;
        EXPECT_EQ(a->family, family) << text;
    }
    EXPECT_NE(p.v4First, p.v4Second);
    EXPECT_NE(p.v6First, p.v6Second);
}
} // namespace
