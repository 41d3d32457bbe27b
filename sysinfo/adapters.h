#pragma once
// Adapters, the interface table, the adapter check and the outgoing
// adapter of each family (free functions, as every gatherer). Every gatherer returns its records by value;
// each takes the IP Helper facility to read (the live one by default).
#include <optional>
#include <string>
#include <vector>

#include <wx/string.h>

#include "platform/iphelper.h"
#include "platform/wintypes.h"

namespace ZUMO {
class gCommon;
}

constexpr std::size_t kMaxAddressesPerFamily = 50;

struct NetAdapterInfo {
    DWORD dwIfIndex = 0;
    DWORD dwIpv6IfIndex = 0;
    wxString szFriendlyName;
    std::vector<std::string> vIPv4; // at most 50
    std::vector<std::string> vIPv6; // at most 50, zone suffix included
    DWORD dwIfType = 0;
    std::string szTypeText;
    std::string szAdapterName;
    wxString szDescription;
    int iIPv4Count = 0;
    int iIPv6Count = 0;
};

struct InterfaceRowInfo {
    wxString szName;
    wxString szDescription;
    DWORD dwFriendlyIndex = 0;
    DWORD dwType = 0;
    wxString szTypeText;
    DWORD dwMtu = 0;
    DWORD dwSpeed = 0; // bit/s
    BYTE bPhysAddr[6] = {};
    wxString szPhysAddr;
    DWORD dwAdminStatus = 0;
    wxString szAdminStatus;
    DWORD dwOperStatus = 0;
    wxString szOperStatus;
    wxString szLastChange;
    // InOctets, InUcastPkts, InNUcastPkts, InDiscards, InErrors,
    // InUnknownProtos, OutOctets, OutUcastPkts, OutNUcastPkts, OutDiscards,
    // OutErrors, OutQLen
    DWORD dwCounters[12] = {};
};

// The IPv4 and IPv6 route probes: the first of a family, then the second
// when the first has no route.
struct RouteProbes {
    std::string v4First, v4Second, v6First, v6Second;
};
// The built-in probes, decoded just before use.
RouteProbes DefaultRouteProbes();

wxString MacAddressText(const BYTE* bytes);
// The first six bytes of a hardware address into `bytes` (zeros past its
// end) and their MacAddressText into `text`.
void SetMacAddress(const std::vector<BYTE>& address, BYTE (&bytes)[6], wxString& text);
wxString IfRowTypeText(DWORD type);
wxString IfAdminStatusText(DWORD status);
wxString IfRowOperStatusText(DWORD status);

// One slot per interface; adapters that are not up are passed over,
// tunnels take a blank slot, the rest fill the first slots.
std::vector<NetAdapterInfo> GetAdapterList(const ZUMO::Platform::IpHelper& ip = ZUMO::Platform::LiveIpHelper());
// The interface table in interface-index order; empty when there is none.
std::vector<InterfaceRowInfo> GetInterfaceTable(const ZUMO::Platform::IpHelper& ip = ZUMO::Platform::LiveIpHelper());
// The row of one interface (by interface index, not by position): what the
// sampling tick reads each second. nullopt when that interface is gone.
std::optional<InterfaceRowInfo> GetInterfaceRow(DWORD ifIndex, const ZUMO::Platform::IpHelper& ip = ZUMO::Platform::LiveIpHelper());

// "NON OPERATIONAL", "UNREACHABLE", "DISCONNECTED", "CONNECTING",
// "CONNECTED", "OPERATIONAL", "UNKNOWN".
wxString IfOperStatusText(int ifIndex, const ZUMO::Platform::IpHelper& ip = ZUMO::Platform::LiveIpHelper());

// Connection type of the outgoing interface (the table of the family pass;
// a device the kernel marks wireless is wireless, one it marks wired is
// Ethernet whatever its speed).
bool HasWirelessWords(const wxString& description);

// The window argument is not used.
int iCountConnectedAdapters(const void* window = nullptr);
int iCountConnectedAdapters(const ZUMO::Platform::IpHelper& ip);

// Outgoing adapter of each family into the shared state.
void GetAdapterInfo();
void GetAdapterInfo(ZUMO::gCommon& com, const ZUMO::Platform::IpHelper& ip, const RouteProbes& probes);
