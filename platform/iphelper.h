#pragma once
// The IP Helper facility: adapters with their addresses, the interface
// table, one interface's row, the outgoing interface, and the TCP tables,
// in the shapes the gatherers read. Everything is returned by value.
//
// Status tables (Linux operstate -> the two Windows enumerations):
//   operstate                      adapter OperStatus      row dwOperStatus
//   up                             1 Up                    5 OPERATIONAL
//   unknown, IFF_UP and carrier    1 Up                    5 OPERATIONAL
//   unknown, IFF_UP, no carrier    4 Unknown               1 UNREACHABLE
//   unknown, not IFF_UP            2 Down                  2 DISCONNECTED
//   down                           2 Down                  2 DISCONNECTED
//   testing                        3 Testing               0 NON_OPERATIONAL
//   dormant                        5 Dormant               3 CONNECTING
//   notpresent                     6 Not Present           0 NON_OPERATIONAL
//   lowerlayerdown                 7 Lower Layer Down      2 DISCONNECTED
//   anything else                  4 Unknown               1 UNREACHABLE
// ("unknown" is what loopback, ppp and tun devices report.)
//
// IfType from the ARPHRD type: Ethernet 6 (71 when the kernel marks the
// device wireless), 802.11 types 71, PPP 23, loopback 24, IP tunnels 131,
// ARPHRD_NONE (tun) 53, everything else 1.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <wx/string.h>

#include "platform/netlinks.h"
#include "platform/sysroot.h"
#include "platform/tcptable.h"
#include "platform/wintypes.h"

struct sockaddr;

namespace ZUMO::Platform {

// Windows numbers that the gatherers compare with.
enum : DWORD {
    IF_TYPE_OTHER = 1,
    IF_TYPE_ETHERNET_CSMACD = 6,
    IF_TYPE_PPP = 23,
    IF_TYPE_SOFTWARE_LOOPBACK = 24,
    IF_TYPE_PROP_VIRTUAL = 53,
    IF_TYPE_IEEE80211 = 71,
    IF_TYPE_TUNNEL = 131,
};
enum : DWORD {
    IfOperStatusUp = 1, IfOperStatusDown, IfOperStatusTesting, IfOperStatusUnknown,
    IfOperStatusDormant, IfOperStatusNotPresent, IfOperStatusLowerLayerDown,
};
enum : DWORD {
    MIB_IF_OPER_STATUS_NON_OPERATIONAL = 0, MIB_IF_OPER_STATUS_UNREACHABLE, MIB_IF_OPER_STATUS_DISCONNECTED,
    MIB_IF_OPER_STATUS_CONNECTING, MIB_IF_OPER_STATUS_CONNECTED, MIB_IF_OPER_STATUS_OPERATIONAL,
};
enum : DWORD { MIB_IF_ADMIN_STATUS_UP = 1, MIB_IF_ADMIN_STATUS_DOWN = 2 };
// Adapter flags (IP_ADAPTER_ADDRESSES Flags).
enum : DWORD { IP_ADAPTER_DDNS_ENABLED = 0x01, IP_ADAPTER_REGISTER_ADAPTER_SUFFIX = 0x02, IP_ADAPTER_DHCP_ENABLED = 0x04 };

struct IpAdapterAddresses {
    DWORD IfIndex = 0;
    DWORD Ipv6IfIndex = 0; // 0 when IPv6 is off on the device
    std::string AdapterName; // the interface name
    wxString FriendlyName;   // the interface name
    wxString Description;    // udev model, else driver, else interface name
    wxString DnsSuffix;
    std::vector<BYTE> PhysicalAddress;
    DWORD Flags = 0;
    DWORD Mtu = 0;
    DWORD IfType = 0;
    DWORD OperStatus = 0;
    std::vector<AddrRecord> Unicast;
    std::vector<AddrRecord> Anycast;
    std::vector<AddrRecord> Multicast;
    std::vector<AddrRecord> DnsServers;
};

struct MibIfRow {
    wxString wszName;
    DWORD dwIndex = 0;
    DWORD dwType = 0;
    DWORD dwMtu = 0;
    DWORD dwSpeed = 0; // bit/s, saturated at 2^32-1, 0 when unknown
    std::vector<BYTE> bPhysAddr;
    DWORD dwAdminStatus = 0;
    DWORD dwOperStatus = 0;
    DWORD dwLastChange = 0; // Linux keeps no such time: 0
    // dwInOctets, dwInUcastPkts, dwInNUcastPkts, dwInDiscards, dwInErrors,
    // dwInUnknownProtos, dwOutOctets, dwOutUcastPkts, dwOutNUcastPkts,
    // dwOutDiscards, dwOutErrors, dwOutQLen: the kernel's counters modulo
    // 2^32; Linux counts no outgoing non-unicast packets and keeps no
    // queue length, so those two are 0.
    DWORD counters[12] = {};
    std::string bDescr;
};

// Pure mappings, exposed for the table tests.
DWORD IfTypeOf(const LinkRecord& l);
DWORD AdapterOperStatusOf(const LinkRecord& l);
DWORD RowOperStatusOf(const LinkRecord& l);
DWORD RowSpeedOf(const LinkRecord& l);
wxString DescriptionOf(const LinkRecord& l);

// The interface index of a name, 0 when there is none.
using InterfaceIndexOf = std::function<DWORD(const std::string& name)>;
// The index a zone names: its number, or the index of the interface of that
// name (`indexOf`, else the live system's); 0 when it names none.
DWORD InterfaceIndexOfZone(const std::string& zone, const InterfaceIndexOf& indexOf = {});

// DNS servers as the resolver configuration names them; a link-local one
// carries its zone in scopeId (the link's own index for a per-link server).
struct DnsServerList {
    std::vector<AddrRecord> global;                          // /etc/resolv.conf
    std::vector<std::pair<DWORD, AddrRecord>> perLink;       // systemd-resolved's per-link servers
    bool stubOnly = false;                                   // resolv.conf names only the local stub
};
DnsServerList ReadDnsServers(const SysRoots& roots, const InterfaceIndexOf& indexOf = {});
// A server's address as the adapter list gives it: with "%<interface
// index>" when it has a zone ("fe80::1%2").
std::string DnsServerText(const AddrRecord& a);

class IpHelper {
public:
    explicit IpHelper(std::shared_ptr<const INetSource> source, SysRoots roots = SysRoots::Live());

    DWORD GetNumberOfInterfaces() const;
    // Every adapter in interface-index order, loopback last. withDns fills the DNS servers
    // and the anycast and multicast lists as well.
    std::vector<IpAdapterAddresses> GetAdaptersAddresses(bool withDns = false) const;
    // The interface table sorted by interface index.
    std::vector<MibIfRow> GetIfTable() const;
    std::optional<MibIfRow> GetIfEntry(DWORD index) const;
    static DWORD GetFriendlyIfIndex(DWORD index) { return index; }
    // The interface a packet towards dest would leave by.
    std::optional<DWORD> GetBestInterfaceEx(const sockaddr* dest) const;
    std::optional<DWORD> GetBestInterfaceEx(const AddrRecord& dest) const;
    // family AF_INET or AF_INET6; IPv4-mapped rows of tcp6 in the IPv4 table.
    std::optional<std::vector<TcpRowOwnerPid>> GetExtendedTcpTable(int family) const;

    const SysRoots& Roots() const { return m_roots; }

private:
    std::shared_ptr<const INetSource> m_source;
    SysRoots m_roots;
};

// The live system.
const IpHelper& LiveIpHelper();

} // namespace ZUMO::Platform
