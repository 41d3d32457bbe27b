// The TCP connection listing of a run over fixture tables.
#include <vector>

#include <gtest/gtest.h>

#include "support/utf8.h"
#include "trace/netstat.h"

using namespace ZUMO::Trace;

namespace {

// Only the remote address and port vary; the local side is fixed, so whether a row is kept depends
// on the remote fields alone.
TcpConnectionInfo Conn(const wchar_t* remote, int port)
{
    TcpConnectionInfo c;
    c.szRemoteAddr = remote;
    c.iRemotePort = port;
    c.szLocalAddr = L"192.0.2.50";
    c.iLocalPort = 50000;
    return c;
}

} // namespace

TEST(Netstat, IPv4LeavesOutUnconnectedRowsAndTheWholeLoopbackRangeOnly)
{
    // Each dropped row has a kept twin whose text contains the dropped pattern, so matching by
    // substring instead of by address would lose the last two entries.
    const std::vector<TcpConnectionInfo> table = {
        Conn(L"0.0.0.0", 0),        // listening
        Conn(L"127.0.0.1", 5000),
        Conn(L"127.0.0.10", 80),    // loopback too
        Conn(L"127.255.0.3", 22),
        Conn(L"192.0.2.7", 80),
        Conn(L"10.127.0.1", 443),   // holds "127.0.0.1" as text, but is no loopback
        Conn(L"10.0.0.0", 8080),    // holds "0.0.0.0" as text, but is connected
    };
    const NetstatListing l = ListConnections(Family::IPv4, table);
    // Entries keep the table's order, and the text joins them with ';' with no trailing separator.
    EXPECT_EQ(l.text, "192.0.2.7:80;10.127.0.1:443;10.0.0.0:8080");
    const std::vector<wxString> entries = {"192.0.2.7:80", "10.127.0.1:443", "10.0.0.0:8080"};
    EXPECT_EQ(l.entries, entries);
    // The memo puts one entry per line between an opening header line and a closing line that
    // repeats the header.
    EXPECT_EQ(NetstatMemoText(Family::IPv4, l),
              L"[netstat -n] IPv4\n192.0.2.7:80\n10.127.0.1:443\n10.0.0.0:8080\n完成[netstat -n] IPv4\n");
}

TEST(Netstat, IPv6SkipsOnlyUnconnectedRowsAndBracketsTheAddress)
{
    // In these cases a port-0 row is dropped when its address contains "::", while the fully
    // written address with port 0 is kept.
    const std::vector<TcpConnectionInfo> table = {
        Conn(L"::", 0),               // listening
        Conn(L"::1", 5000),           // loopback is listed
        Conn(L"2001:db8::7", 0),      // "::" and port 0
        Conn(L"2001:db8::5", 443),    // "::" but connected
        Conn(L"2001:db8:1:2:3:4:5:6", 0),
    };
    const NetstatListing l = ListConnections(Family::IPv6, table);
    EXPECT_EQ(l.text, "[::1]:5000;[2001:db8::5]:443;[2001:db8:1:2:3:4:5:6]:0");
    // The IPv6 memo starts with two lines of two spaces each, which the IPv4 memo does not have.
    EXPECT_EQ(NetstatMemoText(Family::IPv6, l),
              L"  \n  \n[netstat -n] IPv6\n[::1]:5000\n[2001:db8::5]:443\n[2001:db8:1:2:3:4:5:6]:0\n"
              L"完成[netstat -n] IPv6\n");
}

TEST(Netstat, NothingKeptGivesAnEmptyListAndOnlyTheOpeningAndClosingLines)
{
    for (Family f : {Family::IPv4, Family::IPv6}) {
        // Each family gets one row that its listing drops: loopback for IPv4, "::" with port 0 for
        // IPv6.
        const std::vector<TcpConnectionInfo> table = {f == Family::IPv4 ? Conn(L"127.0.0.1", 1) : Conn(L"::", 0)};
        // An empty table and a table whose only row is dropped must give the same empty listing.
        for (const auto& rows : {std::vector<TcpConnectionInfo>{}, table}) {
            const NetstatListing l = ListConnections(f, rows);
            EXPECT_TRUE(l.text.empty());
            EXPECT_TRUE(l.entries.empty());
        }
    }
    // A default listing with no entries still gives the opening and closing lines.
    EXPECT_EQ(NetstatMemoText(Family::IPv4, {}), L"[netstat -n] IPv4\n完成[netstat -n] IPv4\n");
}
