/*
 * Turns the IpHelper's TCP tables and adapter entries into report records, adding text for TCP
 * states, adapter flags, operational status and interface type. Both TCP functions share Convert,
 * which resolves each owning process's name once through the proc root.
 */
#include "sysinfo/tcpconn.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <map>

#include "platform/processes.h"
#include "sysinfo/adapters.h"
#include "sysinfo/textutil.h"

using namespace ZUMO::Platform;

// States 1 to 12 map to names[s - 1], e.g. 5 gives "ESTABLISHED"; 0 and anything above 12 give
// "Unknown".
wxString TcpStateText(unsigned s)
{
    static const char* const names[] = {"CLOSED",     "LISTEN",  "SYN_SENT", "SYN_RCVD",  "ESTABLISHED", "FIN_WAIT1",
                                        "FIN_WAIT2",  "CLOSE_WAIT", "CLOSING", "LAST_ACK", "TIME_WAIT",   "DELETE_TCB"};
    if (s >= 1 && s <= 12) return names[s - 1];
    return "Unknown";
}

namespace {

std::vector<TcpConnectionInfo> Convert(const std::optional<std::vector<TcpRowOwnerPid>>& rows, const SysRoots& roots,
                                       bool* ok)
{
    // ok, when given, tells a failed table apart from an empty one; both return an empty vector.
    if (ok) *ok = rows.has_value();
    std::vector<TcpConnectionInfo> out;
    if (!rows) return out;
    // One name lookup per process, not per row.
    std::map<DWORD, wxString> names;
    out.reserve(rows->size());
    for (const auto& r : *rows) {
        TcpConnectionInfo i;
        i.iState = static_cast<int>(r.dwState);
        i.szStateName = TcpStateText(r.dwState);
        // Ports are only masked to their low 16 bits; no byte-order change is made here.
        i.iLocalPort = static_cast<int>(r.localPort & 0xFFFF);
        i.szLocalAddr = AddressText(r.local);
        // A listening row reports remote port 0 whatever the table holds.
        i.iRemotePort = r.dwState == MIB_TCP_STATE_LISTEN ? 0 : static_cast<int>(r.remotePort & 0xFFFF);
        i.szRemoteAddr = AddressText(r.remote);
        i.iOwningPid = static_cast<int>(r.owningPid);
        auto it = names.find(r.owningPid);
        // 40 rows owned by 3 processes cost 3 lookups.
        if (it == names.end()) it = names.emplace(r.owningPid, ProcessNameForPid(i.iOwningPid, roots)).first;
        i.szProcessName = it->second;
        out.push_back(std::move(i));
    }
    return out;
}

} // namespace

wxString ProcessNameForPid(int pid, const SysRoots& roots)
{
    if (!FolderExists(roots.proc)) return "CreateToolhelp32Snapshot Error!";
    wxString name = ProcessName(roots.proc, pid);
    return name.empty() ? wxString("???") : name;
}

std::vector<TcpConnectionInfo> GetTcpConnections_v4(const IpHelper& ip, bool* ok)
{
    return Convert(ip.GetExtendedTcpTable(AF_INET), ip.Roots(), ok);
}

std::vector<TcpConnectionInfo> GetTcpConnections_v6(const IpHelper& ip, bool* ok)
{
    return Convert(ip.GetExtendedTcpTable(AF_INET6), ip.Roots(), ok);
}

// Each set flag adds its text with a trailing ", ": DDNS plus DHCP gives "DDNS enabled, DHCP
// enabled, "; no flags give an empty string.
wxString AdapterFlagsText(DWORD f)
{
    wxString s;
    if (f & IP_ADAPTER_DDNS_ENABLED) s += "DDNS enabled, ";
    if (f & IP_ADAPTER_REGISTER_ADAPTER_SUFFIX) s += "Register the DNS suffix, ";
    if (f & IP_ADAPTER_DHCP_ENABLED) s += "DHCP enabled, ";
    return s;
}

wxString AdapterOperStatusText(DWORD s)
{
    // 1 to 7 map to names[s - 1], e.g. 2 gives "Down"; anything else gives "-".
    static const char* const names[] = {"Up", "Down", "Testing", "Unknown", "Dormant", "Not Present", "Lower Layer Down"};
    if (s >= 1 && s <= 7) return names[s - 1];
    return "-";
}

wxString AdapterIfTypeText(DWORD t)
{
    // Only types 6, 23 and 24 are named.
    switch (t) {
    case 6: return "ETHERNET CSMACD";
    case 23: return "PPP";
    case 24: return "SOFTWARE_LOOPBACK";
    default: return "Check ipifcons.h";
    }
}

std::vector<AdapterDnsInfo> GetAdapterDnsInfo(const IpHelper& ip)
{
    std::vector<AdapterDnsInfo> out;
    for (const auto& e : ip.GetAdaptersAddresses(true)) {
        AdapterDnsInfo a;
        a.dwIfIndex = e.IfIndex;
        a.szFriendlyName = e.FriendlyName;
        a.szAdapterName = ZUMO::SYSINFO::U8(e.AdapterName);
        a.szDescription = e.Description;
        SetMacAddress(e.PhysicalAddress, a.bPhysAddr, a.szPhysAddr);
        a.dwFlags = e.Flags;
        a.szFlags = AdapterFlagsText(e.Flags);
        a.dwOperStatus = e.OperStatus;
        a.szOperStatus = AdapterOperStatusText(e.OperStatus);
        a.dwMtu = e.Mtu;
        a.dwIfType = e.IfType;
        a.szIfType = AdapterIfTypeText(e.IfType);
        a.szDnsSuffix = e.DnsSuffix;
        for (const auto& x : e.Unicast) a.vUnicast.push_back(AddressText(x));
        for (const auto& x : e.Anycast) a.vAnycast.push_back(AddressText(x));
        for (const auto& x : e.Multicast) a.vMulticast.push_back(AddressText(x));
        // DNS servers are split by family, so iDnsServerCount equals the sizes of vDnsV4 and
        // vDnsV6 together.
        for (const auto& x : e.DnsServers) (x.family == AF_INET6 ? a.vDnsV6 : a.vDnsV4).push_back(DnsServerText(x));
        a.iUnicastCount = static_cast<int>(a.vUnicast.size());
        a.iAnycastCount = static_cast<int>(a.vAnycast.size());
        a.iMulticastCount = static_cast<int>(a.vMulticast.size());
        a.iDnsServerCount = static_cast<int>(e.DnsServers.size());
        out.push_back(std::move(a));
    }
    return out;
}
