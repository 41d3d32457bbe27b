// The device reader against fixture trees, the mappings of the IP Helper
// stand-in, and the live route lookup on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>

#include "platform/iphelper.h"
#include "support/fakesys.h"

using namespace ZUMO::Platform;
using velmora_test::Addr;
using velmora_test::FakeDev;
using velmora_test::FakeTree;

namespace {

// One fixture device with what the mapping functions are expected to give for it: the interface
// type, the adapter's and the row's operational status, the row speed in bits per second, and the
// description text.
struct DevCase {
    const char* what;
    FakeDev dev;
    DWORD ifType;
    DWORD adapterStatus;
    DWORD rowStatus;
    DWORD speed;
    const char* description;
};

// Builds a device with index 2 and no driver or model. The flags word is given as a number, and
// the oper, carrier and speed files as the texts they would hold, so an empty text stands for an
// empty file.
FakeDev Dev(const char* name, int type, const char* oper, unsigned flags, const char* carrier, const char* speed)
{
    FakeDev d;
    d.name = name;
    d.index = 2;
    d.type = type;
    d.oper = oper;
    d.flags = flags;
    d.carrier = carrier;
    d.speed = speed;
    return d;
}

// Takes the device by value and returns the copy, so cases can wrap a Dev(...) call inline; the
// model defaults to empty and the wireless mark to off.
FakeDev With(FakeDev d, const char* driver, const char* model = "", bool wireless = false)
{
    d.driver = driver;
    d.model = model;
    d.wireless = wireless;
    return d;
}

// The cases show the rules. Speed is the Mbit/s text times 10^6 ("1000" gives 1000000000); 10000
// Mbit/s does not fit 32 bits and saturates at 0xFFFFFFFF; "-1" and "" give 0. The description is
// the model when there is one, else the driver, else the device name (veth0). Status comes from
// oper, flags and carrier together: "unknown" with carrier "0" gives 4 and 1, while loopback
// without the up bit 0x1 in its flags gives 2 and 2.
TEST(SysfsLinks, EachKindOfDeviceMapsToItsWindowsFacts)
{
    const DevCase cases[] = {
        {"virtio, speed unknown", With(Dev("eth0", 1, "up", 0x1003, "1", "-1"), "virtio_net"), 6, 1, 5, 0, "virtio_net"},
        {"gigabit with udev model", With(Dev("eno1", 1, "up", 0x1003, "1", "1000"), "e1000e", "82574L Gigabit Network Connection"),
         6, 1, 5, 1000000000u, "82574L Gigabit Network Connection"},
        {"100 Mbit/s", With(Dev("eth1", 1, "up", 0x1003, "1", "100"), "r8169"), 6, 1, 5, 100000000u, "r8169"},
        {"veth 10 Gbit/s saturates", Dev("veth0", 1, "up", 0x1003, "1", "10000"), 6, 1, 5, 0xFFFFFFFFu, "veth0"},
        {"wireless mark", With(Dev("wlan0", 1, "up", 0x1003, "1", ""), "iwlwifi", "", true), 71, 1, 5, 0, "iwlwifi"},
        {"ppp reports unknown", Dev("ppp0", 512, "unknown", 0x10d1, "1", ""), 23, 1, 5, 0, "ppp0"},
        {"tun is virtual, not a tunnel", Dev("tun0", 65534, "unknown", 0x10d1, "1", ""), 53, 1, 5, 0, "tun0"},
        {"gre tunnel", Dev("gre1", 778, "unknown", 0x91, "1", ""), 131, 1, 5, 0, "gre1"},
        {"loopback up", Dev("lo", 772, "unknown", 0x9, "1", ""), 24, 1, 5, 0, "lo"},
        {"loopback down", Dev("lo", 772, "unknown", 0x8, "", ""), 24, 2, 2, 0, "lo"},
        {"unknown, up, no carrier", Dev("tap0", 1, "unknown", 0x1003, "0", ""), 6, 4, 1, 0, "tap0"},
        {"cable out", Dev("eth2", 1, "down", 0x1003, "0", ""), 6, 2, 2, 0, "eth2"},
        {"dormant", Dev("eth3", 1, "dormant", 0x1003, "1", ""), 6, 5, 3, 0, "eth3"},
        {"lower layer down", Dev("vlan5", 1, "lowerlayerdown", 0x1003, "0", ""), 6, 7, 2, 0, "vlan5"},
        {"not present", Dev("eth4", 1, "notpresent", 0x1002, "", ""), 6, 6, 0, 0, "eth4"},
        {"testing", Dev("eth5", 1, "testing", 0x1003, "1", ""), 6, 3, 0, 0, "eth5"},
        {"infiniband is other", Dev("ib0", 32, "up", 0x1003, "1", ""), 1, 1, 5, 0, "ib0"},
    };
    // SCOPED_TRACE adds each case's label to any failure inside the loop, so the failing device
    // can be found among seventeen.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh tree per case holds only that device, which is why exactly one link is required
        // below.
        FakeTree tree;
        tree.Add(c.dev);
        auto links = LinuxNetSource(tree.Roots()).Links();
        ASSERT_EQ(links.size(), 1u);
        const LinkRecord& l = links[0];
        EXPECT_EQ(l.name, c.dev.name);
        EXPECT_EQ(IfTypeOf(l), c.ifType);
        EXPECT_EQ(AdapterOperStatusOf(l), c.adapterStatus);
        EXPECT_EQ(RowOperStatusOf(l), c.rowStatus);
        EXPECT_EQ(RowSpeedOf(l), c.speed);
        EXPECT_EQ(DescriptionOf(l).utf8_string(), c.description);
    }
}

// The devices are added as 7, 1, 3, so the expected row order 1, 3, 7 checks a sort by index and
// not the order the tree was filled. Counters keep their low 32 bits: rxBytes 2^32+5 gives 5.
// InUcastPkts is rxPackets less multicast, 100 - 30 = 70.
TEST(SysfsLinks, RowsComeInIndexOrderWithCountersModulo2To32)
{
    FakeTree tree;
    FakeDev eth = Dev("eth0", 1, "up", 0x1003, "1", "1000");
    eth.index = 7;
    eth.rxBytes = (1ull << 32) + 5;
    eth.txBytes = 3ull << 32;
    eth.rxPackets = 100;
    eth.multicast = 30;
    eth.txPackets = 44;
    eth.mtu = 1400;
    eth.mac = "02:00:5e:10:00:01";
    FakeDev lo = Dev("lo", 772, "unknown", 0x9, "1", "");
    lo.index = 1;
    lo.mtu = 65536;
    lo.mac = "00:00:00:00:00:00";
    FakeDev down = Dev("aaa", 1, "down", 0x1002, "0", "");
    down.index = 3;
    tree.Add(eth);
    tree.Add(lo);
    tree.Add(down);

    // The helper takes the link source as a shared pointer, plus the roots for the files it reads
    // itself.
    IpHelper ip(std::make_shared<LinuxNetSource>(tree.Roots()), tree.Roots());
    EXPECT_EQ(ip.GetNumberOfInterfaces(), 3u);
    auto rows = ip.GetIfTable();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].dwIndex, 1u);
    EXPECT_EQ(rows[1].dwIndex, 3u);
    EXPECT_EQ(rows[2].dwIndex, 7u);
    // "aaa" has flags 0x1002 without the up bit, so its admin status is 2; eth0's 0x1003 has the
    // bit and gives 1.
    EXPECT_EQ(rows[1].dwAdminStatus, 2u);
    const MibIfRow& r = rows[2];
    EXPECT_EQ(r.dwAdminStatus, 1u);
    EXPECT_EQ(r.dwMtu, 1400u);
    EXPECT_EQ(r.counters[0], 5u);  // InOctets
    EXPECT_EQ(r.counters[1], 70u); // InUcastPkts: all but multicast
    EXPECT_EQ(r.counters[2], 30u);
    EXPECT_EQ(r.counters[6], 0u);  // OutOctets: 3 * 2^32 wraps to 0
    EXPECT_EQ(r.counters[7], 44u);
    ASSERT_EQ(r.bPhysAddr.size(), 6u);
    EXPECT_EQ(r.bPhysAddr[0], 0x02);
    EXPECT_EQ(r.bPhysAddr[5], 0x01);
    // Looks up a single row by interface index; an index with no device, such as 99, gives an
    // empty result.
    auto one = ip.GetIfEntry(7);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->counters[0], 5u);
    EXPECT_FALSE(ip.GetIfEntry(99));
}

// Folders whose ifindex is not a number, is negative or is missing yield no device. For eth0, an
// mtu too large to read drops to 0 and a malformed address leaves hwaddr empty, without losing the
// device.
TEST(SysfsLinks, HostileFilesDoNotMakeDevices)
{
    FakeTree tree;
    FakeDev good = Dev("eth0", 1, "up", 0x1003, "1", "1000");
    tree.Add(good);
    tree.Write("sys/class/net/bad1/ifindex", "seven\n");
    tree.Write("sys/class/net/bad2/ifindex", "-3\n");
    tree.Mkdir("sys/class/net/bad3"); // no ifindex at all
    tree.Write("sys/class/net/eth0/mtu", "99999999999999999999\n");
    tree.Write("sys/class/net/eth0/address", "zz:00\n");
    auto links = LinuxNetSource(tree.Roots()).Links();
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].mtu, 0u);
    EXPECT_TRUE(links[0].hwaddr.empty());
}

TEST(DnsServers, ResolvConfThenResolvedPerLinkServers)
{
    {
        FakeTree tree;
        tree.Write("etc/resolv.conf", "# comment\nsearch example\nnameserver 192.0.2.53\nnameserver 2001:db8::53\n"
                                      "nameserver bogus\n");
        auto d = ReadDnsServers(tree.Roots());
        ASSERT_EQ(d.global.size(), 2u);
        EXPECT_EQ(AddressText(d.global[0]), "192.0.2.53");
        EXPECT_EQ(AddressText(d.global[1]), "2001:db8::53");
        EXPECT_FALSE(d.stubOnly);
        EXPECT_TRUE(d.perLink.empty());
    }
    {
        FakeTree tree;
        tree.Write("etc/resolv.conf", "nameserver 127.0.0.53\noptions edns0\n");
        tree.Write("run/systemd/resolve/netif/2", "LLMNR=yes\nSERVERS=198.51.100.7 2001:db8::7%2#dns.example\n");
        tree.Write("run/systemd/netif/links/2", "DNS=198.51.100.7\n");
        tree.Write("run/systemd/resolve/netif/junk", "SERVERS=203.0.113.1\n");
        auto d = ReadDnsServers(tree.Roots());
        EXPECT_TRUE(d.stubOnly);
        ASSERT_EQ(d.perLink.size(), 2u);
        EXPECT_EQ(d.perLink[0].first, 2u);
        EXPECT_EQ(AddressText(d.perLink[0].second), "198.51.100.7");
        EXPECT_EQ(AddressText(d.perLink[1].second), "2001:db8::7");
    }
}

// Both route answers name index 2, so both global servers attach to eth0 and loopback gets none.
TEST(DnsServers, AttachToTheAdapterTheirPacketsLeaveBy)
{
    FakeTree tree;
    tree.Write("etc/resolv.conf", "nameserver 192.0.2.53\nnameserver 2001:db8::53\n");
    auto src = std::make_shared<FixedNetSource>();
    LinkRecord lo;
    lo.index = 1;
    lo.name = "lo";
    lo.arphrd = 772;
    LinkRecord eth;
    eth.index = 2;
    eth.name = "eth0";
    eth.arphrd = 1;
    src->links = {lo, eth};
    src->routeV4 = 2;
    src->routeV6 = 2;
    IpHelper ip(src, tree.Roots());
    auto adapters = ip.GetAdaptersAddresses(true);
    ASSERT_EQ(adapters.size(), 2u);
    ASSERT_EQ(adapters[0].AdapterName, "eth0"); // loopback comes last
    EXPECT_TRUE(adapters[1].DnsServers.empty());
    ASSERT_EQ(adapters[0].DnsServers.size(), 2u);
    EXPECT_EQ(AddressText(adapters[0].DnsServers[1]), "2001:db8::53");
    // Without the DNS part the lists stay empty.
    EXPECT_TRUE(ip.GetAdaptersAddresses(false)[0].DnsServers.empty());
}

TEST(LiveKernel, RouteLookupAndDeviceListOnLoopback)
{
    BYTE v4[4] = {127, 0, 0, 1};
    auto index = NetlinkRouteLookup(AF_INET, v4);
    ASSERT_TRUE(index);
    EXPECT_EQ(*index, if_nametoindex("lo"));
    auto links = LinuxNetSource().Links();
    bool sawLo = false;
    for (const auto& l : links)
        if (l.name == "lo") {
            sawLo = true;
            EXPECT_EQ(IfTypeOf(l), 24u);
        }
    EXPECT_TRUE(sawLo);
    // Something that is no address family at all has no route.
    EXPECT_FALSE(NetlinkRouteLookup(12345, v4));
}

} // namespace
