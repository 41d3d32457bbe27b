// Live checks in network namespaces made here: the adapter check, the
// outgoing adapter of each family, the counters a transfer moves, and the
// TCP table with its owners. The host part builds the namespaces and runs
// this same program inside them with "ip netns exec" (which also mounts
// the namespace's own sysfs); nothing leaves the namespaces.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "gCommon.h"
#include "sysinfo/adapters.h"
#include "sysinfo/tcpconn.h"

namespace {

// Namespace names start with VELMORA_LAB_PREFIX when it is set and non-empty, otherwise with
// "vltst", followed by "F". By default the fixture makes vltstFa, vltstFb and vltstFc.
std::string Prefix()
{
    const char* p = std::getenv("VELMORA_LAB_PREFIX");
    return std::string(p && *p ? p : "vltst") + "F";
}

// Runs the command through the shell with all output discarded and returns std::system's status
// unchanged, so callers can only compare it with 0.
int Sh(const std::string& cmd)
{
    return std::system((cmd + " >/dev/null 2>&1").c_str());
}

// True only when VELMORA_F_NS equals the role exactly; an unset variable matches no role.
bool Inside(const char* role)
{
    const char* r = std::getenv("VELMORA_F_NS");
    return r && std::string(r) == role;
}

// readlink writes no terminating NUL, so its returned length builds the string. A failed read
// gives an empty path.
std::string Self()
{
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

class Namespaces : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A run started inside a namespace carries VELMORA_F_NS and must not build namespaces of
        // its own.
        if (getenv("VELMORA_F_NS")) GTEST_SKIP() << "inner run";
        if (geteuid() != 0 || Sh("ip -V") != 0) GTEST_SKIP() << "needs root and ip";
        a = Prefix() + "a";
        b = Prefix() + "b";
        c = Prefix() + "c";
        // Removing namespaces with the same names first keeps ip netns add from failing on ones
        // left behind by an interrupted run.
        TearDown();
        const std::string A = "ip -n " + a + " ", B = "ip -n " + b + " ";
        ASSERT_EQ(Sh("ip netns add " + a), 0);
        ASSERT_EQ(Sh("ip netns add " + b), 0);
        ASSERT_EQ(Sh("ip netns add " + c), 0);
        // The pair is made in a, and its veth1 end is moved into b in the same command.
        ASSERT_EQ(Sh(A + "link add veth0 type veth peer name veth1 netns " + b), 0);
        // Only a's loopback is brought up. c's stays down, which the "bare" checks expect.
        ASSERT_EQ(Sh(A + "link set lo up"), 0);
        ASSERT_EQ(Sh(A + "link set veth0 mtu 1400 up"), 0);
        ASSERT_EQ(Sh(B + "link set veth1 mtu 1400 up"), 0);
        ASSERT_EQ(Sh(A + "addr add 198.51.100.1/24 dev veth0"), 0);
        ASSERT_EQ(Sh(B + "addr add 198.51.100.2/24 dev veth1"), 0);
        // nodad skips duplicate address detection, so the IPv6 addresses are usable at once
        // instead of starting out tentative.
        ASSERT_EQ(Sh(A + "addr add 2001:db8:f::1/64 dev veth0 nodad"), 0);
        ASSERT_EQ(Sh(B + "addr add 2001:db8:f::2/64 dev veth1 nodad"), 0);
        // These default routes give a an outgoing adapter in each family; b and c get none.
        ASSERT_EQ(Sh(A + "route add default via 198.51.100.2"), 0);
        ASSERT_EQ(Sh(A + "-6 route add default via 2001:db8:f::2"), 0);
    }
    void TearDown() override
    {
        // Deletion is best effort and its status is ignored, so this also works for names that do
        // not exist.
        for (const auto& n : {a, b, c})
            if (!n.empty()) Sh("ip netns del " + n);
    }
    int Inner(const std::string& ns, const char* role, const char* filter)
    {
        // Runs this same executable inside ns with the role set in its environment and only the
        // InNamespace tests selected. The status is 0 when the inner run passed.
        return std::system(("VELMORA_F_NS=" + std::string(role) + " ip netns exec " + ns + " " + Self() +
                            " --gtest_filter=" + filter)
                               .c_str());
    }
    std::string a, b, c;
};

TEST_F(Namespaces, AdapterFactsInsideTheNamespaces)
{
    // a is checked as "routed" and c as "bare"; each role enables a different InNamespace test.
    EXPECT_EQ(Inner(a, "routed", "InNamespace.*"), 0);
    EXPECT_EQ(Inner(c, "bare", "InNamespace.*"), 0);
}

TEST_F(Namespaces, ANamespaceEnteredWithoutItsOwnSysfs)
{
    if (Sh("nsenter --version") != 0) GTEST_SKIP() << "needs nsenter";
    // setns alone: /sys still shows the host's devices.
    auto enter = [&](const std::string& ns, const char* role) {
        return std::system(("VELMORA_F_NS=" + std::string(role) + " nsenter --net=/run/netns/" + ns + " " + Self() +
                            " --gtest_filter=InNamespace.*")
                               .c_str());
    };
    EXPECT_EQ(enter(c, "bare"), 0);
    // a, entered this way, runs as "entered". That test expects the same adapter facts a proper
    // run gives, even with the host's /sys.
    EXPECT_EQ(enter(a, "entered"), 0);
}

// ---- run inside a namespace ----

TEST(InNamespace, LoopbackDownCountsNoAdapter)
{
    if (!Inside("bare")) GTEST_SKIP();
    // With c's loopback down nothing counts, and GetAdapterInfo resets the preset IPv4 MTU of 1500
    // to 0.
    EXPECT_EQ(iCountConnectedAdapters(), 0);
    ZUMO::gCommon com;
    com.gdwMTU_v4 = 1500;
    GetAdapterInfo(com, ZUMO::Platform::LiveIpHelper(), DefaultRouteProbes());
    EXPECT_EQ(com.gdwMTU_v4.load(), 0u);
    EXPECT_TRUE(com.gszLocalIP.IsEmpty()); // no route: nothing else changes
}

TEST(InNamespace, EnteredNamespaceStillSeesItsOwnAdapters)
{
    if (!Inside("entered")) GTEST_SKIP();
    // Two adapters, lo and veth0, as in the routed run. The joined address text is the IPv4
    // address, a comma, then the IPv6 address.
    EXPECT_EQ(iCountConnectedAdapters(), 2);
    ZUMO::gCommon com;
    GetAdapterInfo(com, ZUMO::Platform::LiveIpHelper(), DefaultRouteProbes());
    EXPECT_EQ(com.gdwMTU_v4.load(), 1400u);
    EXPECT_EQ(com.gszLocalIP.Get(), "198.51.100.1,2001:db8:f::1");
    EXPECT_EQ(com.gszAdapterDescV4.Get(), "veth");
    EXPECT_EQ(com.gdwIfIndexId_v4.load(), if_nametoindex("veth0"));
}

TEST(InNamespace, OutgoingAdapterOfEachFamily)
{
    if (!Inside("routed")) GTEST_SKIP();
    EXPECT_EQ(iCountConnectedAdapters(), 2); // lo and veth0
    ZUMO::gCommon com;
    GetAdapterInfo(com, ZUMO::Platform::LiveIpHelper(), DefaultRouteProbes());
    EXPECT_EQ(com.gdwMTU_v4.load(), 1400u);
    EXPECT_EQ(com.gdwMTU_v6.load(), 1400u);
    EXPECT_EQ(com.gszLocalIPV4.Get(), "198.51.100.1");
    EXPECT_EQ(com.gszLocalIPV6.Get(), "2001:db8:f::1");
    EXPECT_EQ(com.gszLocalIP.Get(), "198.51.100.1,2001:db8:f::1");
    // The connection-type text is compared as a string built with FromUTF8.
    EXPECT_EQ(com.gszConnTypeV4.Get(), wxString::FromUTF8("乙太網路介面"));
    EXPECT_EQ(com.gszAdapterDescV4.Get(), "veth");
    // 4294967 is 4294967295 divided by 1000, rounded down; 10 Gbit/s lies above it.
    EXPECT_EQ(com.gdwSpeed_v4.load(), 4294967u); // veth's 10 Gbit/s, saturated
    const DWORD veth = if_nametoindex("veth0");
    EXPECT_EQ(com.gdwIfIndexId_v4.load(), veth);
    EXPECT_EQ(com.gdwIfIndexId_v6.load(), veth);
    auto rows = GetInterfaceTable();
    // gdwIfIndex_v4 is a position in GetInterfaceTable's rows, while gdwIfIndexId_v4 is the
    // interface index. The row at that position must carry veth0's index.
    ASSERT_LT(com.gdwIfIndex_v4.load(), rows.size());
    EXPECT_EQ(rows[com.gdwIfIndex_v4.load()].dwFriendlyIndex, veth);
}

TEST(InNamespace, CountersRiseByWhatATransferMoved)
{
    if (!Inside("routed")) GTEST_SKIP();
    const DWORD veth = if_nametoindex("veth0");
    auto before = GetInterfaceRow(veth);
    ASSERT_TRUE(before);
    // 200 UDP datagrams of 1000 zero bytes go to b's address. No receiver is needed for them to
    // leave veth0.
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    inet_pton(AF_INET, "198.51.100.2", &to.sin_addr);
    char payload[1000] = {};
    const int count = 200;
    for (int i = 0; i < count; ++i)
        sendto(s, payload, sizeof payload, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    close(s);
    // A 200 ms pause before the second read gives the sends time to be counted.
    usleep(200 * 1000);
    auto after = GetInterfaceRow(veth);
    ASSERT_TRUE(after);
    // dwCounters[6] is treated as sent bytes and [7] as sent packets. The DWORD subtraction gives
    // the rise between the two reads.
    const DWORD sent = after->dwCounters[6] - before->dwCounters[6];
    // 1000 bytes of payload, 8 UDP, 20 IP and 14 Ethernet per datagram;
    // the neighbour discovery adds a little.
    EXPECT_GE(sent, static_cast<DWORD>(count * 1042));
    // The byte count must rise by at least 200 × 1042 = 208,400 and stay under 212,400 once the
    // 4000 extra bytes are allowed.
    EXPECT_LT(sent, static_cast<DWORD>(count * 1042 + 4000));
    EXPECT_GE(after->dwCounters[7] - before->dwCounters[7], static_cast<DWORD>(count));
}

TEST(InNamespace, TcpTableListsOurSocketsWithTheirOwner)
{
    if (!Inside("routed")) GTEST_SKIP();
    // A dual-stack listener: with IPV6_V6ONLY turned off below, IPv4 clients can reach this IPv6
    // socket on port 50021.
    int l = socket(AF_INET6, SOCK_STREAM, 0);
    ASSERT_GE(l, 0);
    int off = 0;
    setsockopt(l, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_port = htons(50021);
    ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(listen(l, 4), 0);
    int c4 = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(50021);
    inet_pton(AF_INET, "198.51.100.1", &to.sin_addr);
    // The IPv4 client connects to a's own address, so both ends of the connection belong to this
    // process.
    ASSERT_EQ(connect(c4, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    // The connection is accepted before the tables are read, so the accepted socket is already
    // listed.
    int accepted = accept(l, nullptr, nullptr);
    ASSERT_GE(accepted, 0);

    auto v4 = GetTcpConnections_v4();
    auto v6 = GetTcpConnections_v6();
    const wxString me = ProcessNameForPid(static_cast<int>(getpid()));
    int outgoing = 0, mappedAccepted = 0;
    for (const auto& r : v4) {
        if (r.iRemotePort == 50021 && r.szRemoteAddr == "198.51.100.1") {
            ++outgoing;
            EXPECT_EQ(r.szStateName, "ESTABLISHED");
            EXPECT_EQ(r.iOwningPid, static_cast<int>(getpid()));
            EXPECT_EQ(r.szProcessName, me);
        }
        // The accepted side lives in tcp6 as ::ffff:198.51.100.1.
        if (r.iLocalPort == 50021 && r.szLocalAddr == "198.51.100.1") ++mappedAccepted;
    }
    EXPECT_EQ(outgoing, 1);
    // Both the outgoing row and the accepted one appear in the IPv4 list, the accepted one with
    // the plain IPv4 text.
    EXPECT_EQ(mappedAccepted, 1);
    int listening = 0;
    for (const auto& r : v6)
        if (r.iLocalPort == 50021 && r.iState == 2) {
            ++listening;
            // The listener is bound to the unspecified address, printed as "::", and has no remote
            // port.
            EXPECT_EQ(r.szLocalAddr, "::");
            EXPECT_EQ(r.iRemotePort, 0);
            EXPECT_EQ(r.iOwningPid, static_cast<int>(getpid()));
        }
    EXPECT_EQ(listening, 1);
    close(accepted);
    close(c4);
    close(l);
}

} // namespace
