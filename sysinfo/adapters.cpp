/*
 * Turns the IP Helper facility's records into the program's adapter and interface-row structures,
 * with text forms of their types, statuses and hardware addresses. GetAdapterList reads the
 * adapter entries, while GetInterfaceTable and GetInterfaceRow convert table rows through
 * RowInfoOf. The status helpers map numeric states to words. iCountConnectedAdapters joins the
 * two: it takes one adapter list and one table snapshot and counts the adapters whose IPv4 or IPv6
 * interface is up.
 */
#include "sysinfo/adapters.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "gCommon.h"
#include "sysinfo/textutil.h"

using ZUMO::Platform::AddrRecord;
using ZUMO::Platform::IpHelper;

namespace {

std::string AdapterTypeText(DWORD t)
{
    switch (t) {
    case 6: return "Ethernet Adapter";
    case 9: return "Token Ring Adapter";
    case 15: return "FDDI Adapter";
    case 23: return "PPP Adapter";
    case 24: return "Loopback Adapter";
    case 28: return "Slip Adapter";
    default: return "Other Adapter";
    }
}

// IPv6 text in the form Windows gives it: the address, then "%" and the
// zone index when the address has one.
std::string Ipv6Text(const AddrRecord& a)
{
    std::string s = ZUMO::Platform::AddressText(a);
    // A zero scope id means no zone, so no suffix is added.
    if (a.scopeId != 0) s += "%" + std::to_string(a.scopeId);
    return s;
}

InterfaceRowInfo RowInfoOf(const ZUMO::Platform::MibIfRow& r)
{
    InterfaceRowInfo i;
    i.szDescription = wxString::FromUTF8(r.bDescr.c_str());
    i.szName = i.szDescription;
    // dwFriendlyIndex holds the converted index, and it is what FamilyPass matches adapter indexes
    // against.
    i.dwFriendlyIndex = IpHelper::GetFriendlyIfIndex(r.dwIndex);
    i.dwType = r.dwType;
    i.szTypeText = IfRowTypeText(r.dwType);
    i.dwMtu = r.dwMtu;
    i.dwSpeed = r.dwSpeed;
    SetMacAddress(r.bPhysAddr, i.bPhysAddr, i.szPhysAddr);
    i.dwAdminStatus = r.dwAdminStatus;
    i.szAdminStatus = IfAdminStatusText(r.dwAdminStatus);
    i.dwOperStatus = r.dwOperStatus;
    i.szOperStatus = IfRowOperStatusText(r.dwOperStatus);
    i.szLastChange = wxString::Format("%lu", static_cast<unsigned long>(r.dwLastChange));
    // Counters are copied in the order listed on dwCounters.
    for (int k = 0; k < 12; ++k) i.dwCounters[k] = r.counters[k];
    return i;
}

} // namespace

wxString MacAddressText(const BYTE* b)
{
    // Always reads six bytes, so the caller must pass at least that many.
    return wxString::Format("%02X:%02X:%02X:%02X:%02X:%02X", static_cast<unsigned>(b[0]), static_cast<unsigned>(b[1]),
                            static_cast<unsigned>(b[2]), static_cast<unsigned>(b[3]), static_cast<unsigned>(b[4]),
                            static_cast<unsigned>(b[5]));
}

void SetMacAddress(const std::vector<BYTE>& address, BYTE (&bytes)[6], wxString& text)
{
    // A shorter address leaves the remaining bytes as they were, so a zero-initialised array ends
    // in zeros.
    for (std::size_t k = 0; k < 6 && k < address.size(); ++k) bytes[k] = address[k];
    text = MacAddressText(bytes);
}

wxString IfRowTypeText(DWORD t)
{
    switch (t) {
    case 1: return "Other";
    case 6: return "Ethernet";
    case 9: return "TokenRing";
    case 15: return "FDDI";
    case 23: return "Point-to-Point";
    case 24: return "Loopback";
    case 28: return "Slip";
    default: return "Unknown";
    }
}

wxString IfAdminStatusText(DWORD s)
{
    switch (s) {
    case 1: return "Enabled (1)";
    case 2: return "Disabled (2)";
    case 3: return "Testing (3)";
    default: return "Unknown";
    }
}

wxString IfRowOperStatusText(DWORD s)
{
    switch (s) {
    case 0: return "Non-operational";
    case 1: return "Unreachable";
    case 2: return "Disconnected";
    case 3: return "Connecting";
    case 4: return "Connected";
    case 5: return "Operational";
    default: return "Unknown";
    }
}

std::vector<NetAdapterInfo> GetAdapterList(const IpHelper& ip)
{
    auto entries = ip.GetAdaptersAddresses(false);
    // One slot per interface; no buffer to overflow, every adapter is seen.
    std::vector<NetAdapterInfo> slots(entries.size());
    std::size_t cursor = 0;
    for (const auto& e : entries) {
        if (cursor >= slots.size()) break;
        if (e.OperStatus != ZUMO::Platform::IfOperStatusUp) continue;
        NetAdapterInfo& s = slots[cursor++];
        if (e.IfType == ZUMO::Platform::IF_TYPE_TUNNEL) continue;
        s.dwIfType = e.IfType;
        s.szTypeText = AdapterTypeText(e.IfType);
        s.szAdapterName = e.AdapterName;
        s.szDescription = e.Description;
        s.dwIfIndex = e.IfIndex;
        s.dwIpv6IfIndex = e.Ipv6IfIndex;
        s.szFriendlyName = e.FriendlyName;
        for (const auto& a : e.Unicast) {
            if (a.family == AF_INET6) {
                // Addresses past 50 per family are dropped, and any family other than IPv6 is
                // treated as IPv4.
                if (s.vIPv6.size() < kMaxAddressesPerFamily) s.vIPv6.push_back(Ipv6Text(a));
            } else if (s.vIPv4.size() < kMaxAddressesPerFamily) {
                s.vIPv4.push_back(ZUMO::Platform::AddressText(a));
            }
        }
        s.iIPv4Count = static_cast<int>(s.vIPv4.size());
        s.iIPv6Count = static_cast<int>(s.vIPv6.size());
    }
    return slots;
}

std::vector<InterfaceRowInfo> GetInterfaceTable(const IpHelper& ip)
{
    std::vector<InterfaceRowInfo> out;
    for (const auto& r : ip.GetIfTable()) out.push_back(RowInfoOf(r));
    return out;
}

std::optional<InterfaceRowInfo> GetInterfaceRow(DWORD ifIndex, const IpHelper& ip)
{
    // Index 0 is never looked up.
    if (ifIndex == 0) return std::nullopt;
    auto r = ip.GetIfEntry(ifIndex);
    if (!r) return std::nullopt;
    return RowInfoOf(*r);
}

namespace {
wxString OperStatusWord(DWORD status)
{
    switch (status) {
    case 0: return "NON OPERATIONAL";
    case 1: return "UNREACHABLE";
    case 2: return "DISCONNECTED";
    case 3: return "CONNECTING";
    case 4: return "CONNECTED";
    case 5: return "OPERATIONAL";
    default: return "UNKNOWN";
    }
}

// IfOperStatusText against one snapshot of the table.
wxString OperStatusIn(const std::vector<ZUMO::Platform::MibIfRow>& table, DWORD index)
{
    // Index 0 (a blank slot) or an index not in the snapshot gives status 0, "NON OPERATIONAL"; if
    // an index appears twice, the last row wins.
    DWORD status = 0; // a failed read leaves the zeroed row
    for (const auto& r : table)
        if (index != 0 && r.dwIndex == index) status = r.dwOperStatus;
    return OperStatusWord(status);
}
} // namespace

wxString IfOperStatusText(int ifIndex, const IpHelper& ip)
{
    // A non-positive index or a failed read maps to status 0.
    if (ifIndex <= 0) return OperStatusWord(0);
    auto r = ip.GetIfEntry(static_cast<DWORD>(ifIndex));
    return OperStatusWord(r ? r->dwOperStatus : 0);
}

int iCountConnectedAdapters(const void*)
{
    return iCountConnectedAdapters(ZUMO::Platform::LiveIpHelper());
}

int iCountConnectedAdapters(const IpHelper& ip)
{
    auto slots = GetAdapterList(ip);
    // The logged total includes blank slots; they can never count as connected because both their
    // indexes are 0.
    vSavelog(wxString::Format("Total Adapter: %i", static_cast<int>(slots.size())));
    // One snapshot of the table answers every status asked below.
    auto table = ip.GetIfTable();
    int connected = 0;
    for (const auto& s : slots) {
        wxString v6 = OperStatusIn(table, s.dwIpv6IfIndex);
        wxString v4 = OperStatusIn(table, s.dwIfIndex);
        if (v6 == "OPERATIONAL" || v6 == "CONNECTED" || v4 == "OPERATIONAL" || v4 == "CONNECTED") ++connected;
    }
    vSavelog(wxString::Format("iConnect: %i", connected));
    return connected;
}
