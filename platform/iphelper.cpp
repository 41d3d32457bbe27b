/*
 * Maps the link and address records of an INetSource onto the adapter list and interface table
 * shapes the header declares, adding DNS servers from the resolver files and group lists from the
 * /proc files under the SysRoots. Every link passes through IfTypeOf, AdapterOperStatusOf (on
 * which RowOperStatusOf builds), RowSpeedOf and DescriptionOf, so the adapter list and the
 * interface table classify each link the same way. ReadDnsServers gathers the resolv.conf servers
 * and, when those are only the local stubs, the per-link state files; ParseServerWord turns each
 * word into an AddrRecord whose zone becomes scopeId. IpHelper keeps only the source and roots, so
 * each call re-reads them and returns fresh copies.
 */
#include "platform/iphelper.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace ZUMO::Platform {

// An ARPHRD_ETHER device is split by the wireless flag, so a wireless link that reports Ethernet
// framing, with wireless set, still gets IF_TYPE_IEEE80211.
DWORD IfTypeOf(const LinkRecord& l)
{
    switch (l.arphrd) {
    case ARPHRD_ETHER: return l.wireless ? IF_TYPE_IEEE80211 : IF_TYPE_ETHERNET_CSMACD;
    case ARPHRD_IEEE80211:
    case ARPHRD_IEEE80211_PRISM:
    case ARPHRD_IEEE80211_RADIOTAP: return IF_TYPE_IEEE80211;
    case ARPHRD_PPP: return IF_TYPE_PPP;
    case ARPHRD_LOOPBACK: return IF_TYPE_SOFTWARE_LOOPBACK;
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
    case 823: // ARPHRD_IP6GRE
        return IF_TYPE_TUNNEL;
    // tun devices carry IP without a link header: a virtual interface,
    // not a tunnel, so a VPN on the default route keeps its adapter slot.
    case ARPHRD_NONE: return IF_TYPE_PROP_VIRTUAL;
    default: return IF_TYPE_OTHER;
    }
}

namespace {
// Carrier must be exactly 1 and the admin flag set; a carrier of 0 or any other value does not
// lift "unknown" to up.
bool UnknownButUp(const LinkRecord& l) { return (l.flags & IFF_UP) && l.carrier == 1; }
} // namespace

// Compares the operstate text exactly, so any spelling not listed falls to the last return as
// Unknown. Example: a link with "unknown", IFF_UP and carrier 1 gives Up; with carrier 0 it gives
// Unknown; without IFF_UP it gives Down.
DWORD AdapterOperStatusOf(const LinkRecord& l)
{
    const std::string& s = l.operstate;
    if (s == "up") return IfOperStatusUp;
    if (s == "unknown") {
        if (UnknownButUp(l)) return IfOperStatusUp;
        return (l.flags & IFF_UP) ? IfOperStatusUnknown : IfOperStatusDown;
    }
    if (s == "down") return IfOperStatusDown;
    if (s == "testing") return IfOperStatusTesting;
    if (s == "dormant") return IfOperStatusDormant;
    if (s == "notpresent") return IfOperStatusNotPresent;
    if (s == "lowerlayerdown") return IfOperStatusLowerLayerDown;
    return IfOperStatusUnknown;
}

// Built on AdapterOperStatusOf so the adapter list and the row table never disagree; Unknown and
// any unlisted value land in the default as UNREACHABLE.
DWORD RowOperStatusOf(const LinkRecord& l)
{
    switch (AdapterOperStatusOf(l)) {
    case IfOperStatusUp: return MIB_IF_OPER_STATUS_OPERATIONAL;
    case IfOperStatusDown:
    case IfOperStatusLowerLayerDown: return MIB_IF_OPER_STATUS_DISCONNECTED;
    case IfOperStatusDormant: return MIB_IF_OPER_STATUS_CONNECTING;
    case IfOperStatusTesting:
    case IfOperStatusNotPresent: return MIB_IF_OPER_STATUS_NON_OPERATIONAL;
    default: return MIB_IF_OPER_STATUS_UNREACHABLE;
    }
}

DWORD RowSpeedOf(const LinkRecord& l)
{
    // A zero or negative speedMbps means unknown and gives 0.
    if (l.speedMbps <= 0) return 0;
    // The product is taken in 64 bits so it cannot wrap: 1000 Mbps gives 1,000,000,000, which
    // fits, while 10000 Mbps gives 10,000,000,000, which saturates at 4,294,967,295.
    const unsigned long long bits = static_cast<unsigned long long>(l.speedMbps) * 1000000ull;
    return bits > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(bits);
}

wxString DescriptionOf(const LinkRecord& l)
{
    // Takes the first non-empty of model, driver and interface name.
    const std::string& d = !l.model.empty() ? l.model : !l.driver.empty() ? l.driver : l.name;
    return wxString::FromUTF8(d.c_str());
}

namespace {

// Only the exact IPv4 addresses .53 and .54 in 127.0.0.x count; any other loopback address is a
// real server and keeps stubOnly false.
bool IsStub(const AddrRecord& a)
{
    // systemd-resolved's local stubs 127.0.0.53 and 127.0.0.54
    return a.family == AF_INET && a.bytes[0] == 127 && a.bytes[1] == 0 && a.bytes[2] == 0 &&
           (a.bytes[3] == 53 || a.bytes[3] == 54);
}

bool IsLinkLocal(const AddrRecord& a)
{
    // Tests fe80::/10: the first byte is 0xFE and the top two bits of the second are 10, so fe80
    // and febf match while fec0 does not.
    return a.family == AF_INET6 && a.bytes[0] == 0xFE && (a.bytes[1] & 0xC0) == 0x80;
}

// "fe80::1%eth0", "fe80::1%2", "[fe80::1%2]:53#name": a link-local address
// keeps its zone (as an interface index; 0 when the name is unknown), for
// only through that interface is the server reached.
std::optional<AddrRecord> ParseServerWord(std::string_view word, const InterfaceIndexOf& indexOf)
{
    std::string w(word);
    // Cuts at '#' first, then strips the brackets, then splits off the zone. Trace
    // "[fe80::1%2]:53#name": the cut leaves "[fe80::1%2]:53", the brackets give "fe80::1%2" and
    // drop ":53", and the zone "2" becomes scopeId 2. A '[' without ']' gives nullopt.
    if (auto hash = w.find('#'); hash != std::string::npos) w.resize(hash);
    if (!w.empty() && w[0] == '[') {
        auto close = w.find(']');
        if (close == std::string::npos) return std::nullopt;
        w = w.substr(1, close - 1);
    }
    std::string zone;
    if (auto pct = w.find('%'); pct != std::string::npos) {
        zone = w.substr(pct + 1);
        w.resize(pct);
    }
    auto a = ParseAddress(w);
    // A zone on an address that is not link-local is dropped, and an address that does not parse
    // gives nullopt.
    if (a && IsLinkLocal(*a) && !zone.empty()) a->scopeId = InterfaceIndexOfZone(zone, indexOf);
    return a;
}

// Matches lines that begin with key and parses every word after it, so one line can give several
// servers; words that do not parse are skipped.
std::vector<AddrRecord> ServersOfKey(const std::string& text, const std::string& key, const InterfaceIndexOf& indexOf)
{
    std::vector<AddrRecord> out;
    for (std::string_view line : SplitLines(text)) {
        if (line.rfind(key, 0) != 0) continue;
        for (const auto& w : SplitWords(line.substr(key.size())))
            if (auto a = ParseServerWord(w, indexOf)) out.push_back(*a);
    }
    return out;
}

// Reads lines whose first word is the interface index and whose third word is 32 hex digits, taken
// two at a time as the 16 bytes. A pair that is not entirely hex rejects the whole line. The same
// parser serves both the igmp6 and the anycast6 files.
std::vector<AddrRecord> Igmp6Groups(const std::string& text, DWORD index)
{
    std::vector<AddrRecord> out;
    for (std::string_view line : SplitLines(text)) {
        auto w = SplitWords(line);
        if (w.size() < 3 || w[2].size() != 32) continue;
        if (std::strtoul(std::string(w[0]).c_str(), nullptr, 10) != index) continue;
        AddrRecord a;
        a.family = AF_INET6;
        bool ok = true;
        for (int i = 0; i < 16 && ok; ++i) {
            char* e = nullptr;
            const std::string byte(w[2].substr(static_cast<std::size_t>(i) * 2, 2));
            a.bytes[static_cast<std::size_t>(i)] = static_cast<BYTE>(std::strtoul(byte.c_str(), &e, 16));
            ok = *e == '\0';
        }
        if (ok) out.push_back(a);
    }
    return out;
}

// Skips the first line, treats each unindented line as the start of a device, and collects the
// indented 8-digit hex words under the device whose index matches. The memcpy keeps the word's
// in-memory byte order, which undoes the host-order printing of the machine that wrote the file.
std::vector<AddrRecord> IgmpGroups(const std::string& text, DWORD index)
{
    // "1\tlo        :     1      V3" opens a device; "\t\t\t\t010000E0 ..."
    // lines under it are its groups, each a host-order 32-bit word.
    std::vector<AddrRecord> out;
    // -1 means no device has been seen yet, so indented lines before the first device line match
    // no index.
    long current = -1;
    bool header = true;
    for (std::string_view line : SplitLines(text)) {
        if (header) {
            header = false;
            continue;
        }
        if (line.empty()) continue;
        auto w = SplitWords(line);
        if (w.empty()) continue;
        if (line[0] != '\t' && line[0] != ' ') {
            current = std::strtol(std::string(w[0]).c_str(), nullptr, 10);
            continue;
        }
        if (current != static_cast<long>(index) || w[0].size() != 8) continue;
        char* e = nullptr;
        const std::string hex(w[0]);
        uint32_t word = static_cast<uint32_t>(std::strtoul(hex.c_str(), &e, 16));
        if (*e != '\0') continue;
        AddrRecord a;
        a.family = AF_INET;
        std::memcpy(a.bytes.data(), &word, 4);
        out.push_back(a);
    }
    return out;
}

} // namespace

// A zone that is all digits is taken as the index itself, so "2" gives 2, and a value above 2^32-1
// gives 0. Any other zone is looked up by name through indexOf, or the live system when indexOf is
// empty. An empty or overlong zone gives 0.
DWORD InterfaceIndexOfZone(const std::string& zone, const InterfaceIndexOf& indexOf)
{
    if (zone.empty() || zone.size() >= IF_NAMESIZE + 16) return 0;
    if (zone.find_first_not_of("0123456789") == std::string::npos) {
        const unsigned long long n = std::strtoull(zone.c_str(), nullptr, 10);
        return n <= 0xFFFFFFFFull ? static_cast<DWORD>(n) : 0;
    }
    return indexOf ? indexOf(zone) : static_cast<DWORD>(::if_nametoindex(zone.c_str()));
}

// Only an IPv6 address with a nonzero scopeId gets the suffix: fe80::1 with scopeId 2 gives
// "fe80::1%2", and IPv4 never does.
std::string DnsServerText(const AddrRecord& a)
{
    std::string text = AddressText(a);
    if (a.family == AF_INET6 && a.scopeId != 0 && !text.empty()) text += "%" + std::to_string(a.scopeId);
    return text;
}

DnsServerList ReadDnsServers(const SysRoots& roots, const InterfaceIndexOf& indexOf)
{
    DnsServerList list;
    // A missing or unreadable resolv.conf leaves global empty, which keeps stubOnly false.
    if (auto text = ReadSmallFile(roots.etc + "/resolv.conf", 256 * 1024)) {
        // "nameserver X" lines; the resolver reads at most three, but all
        // are reported as configured.
        for (auto& a : ServersOfKey(*text, "nameserver", indexOf)) list.global.push_back(a);
    }
    // all_of over an empty list is true, hence the non-empty test: with no servers at all,
    // stubOnly stays false.
    list.stubOnly = !list.global.empty() &&
                    std::all_of(list.global.begin(), list.global.end(), [](const AddrRecord& a) { return IsStub(a); });
    if (list.stubOnly) {
        // The folder decides the key: the one containing "/resolve/" uses SERVERS=, the other
        // DNS=. Only file names made entirely of digits with a nonzero value are read, each taken
        // as a link index.
        for (const auto& dir : {roots.run + "/systemd/resolve/netif", roots.run + "/systemd/netif/links"}) {
            const char* key = dir.find("/resolve/") != std::string::npos ? "SERVERS=" : "DNS=";
            for (const auto& name : ListFolder(dir)) {
                if (name.find_first_not_of("0123456789") != std::string::npos) continue;
                DWORD index = static_cast<DWORD>(std::strtoul(name.c_str(), nullptr, 10));
                if (index == 0) continue;
                auto text = ReadSmallFile(dir + "/" + name, 64 * 1024);
                if (!text) continue;
                for (auto& a : ServersOfKey(*text, key, indexOf)) {
                    // Duplicates are judged by link index, family and bytes, not scopeId, so a
                    // server listed in both folders appears once per link.
                    if (IsLinkLocal(a) && a.scopeId == 0) a.scopeId = index; // the link's own
                    bool dup = std::any_of(list.perLink.begin(), list.perLink.end(), [&](const auto& p) {
                        return p.first == index && p.second.family == a.family && p.second.bytes == a.bytes;
                    });
                    if (!dup) list.perLink.emplace_back(index, a);
                }
            }
        }
    }
    return list;
}

// Keeps the source and roots; every query reads them afresh.
IpHelper::IpHelper(std::shared_ptr<const INetSource> source, SysRoots roots)
    : m_source(std::move(source)), m_roots(std::move(roots))
{
}

DWORD IpHelper::GetNumberOfInterfaces() const
{
    // Counts the links the source reports at this call.
    return static_cast<DWORD>(m_source->Links().size());
}

// Adapters keep the order of Links(), and Unicast gets each address whose index matches the link.
// stable_partition then moves loopback adapters to the end without reordering the rest.
std::vector<IpAdapterAddresses> IpHelper::GetAdaptersAddresses(bool withDns) const
{
    auto links = m_source->Links();
    auto addrs = m_source->Addresses();
    std::vector<IpAdapterAddresses> out;
    out.reserve(links.size());
    for (const auto& l : links) {
        IpAdapterAddresses a;
        a.IfIndex = l.index;
        // 0 when the link has IPv6 off.
        a.Ipv6IfIndex = l.ipv6 ? l.index : 0;
        a.AdapterName = l.name;
        a.FriendlyName = wxString::FromUTF8(l.name.c_str());
        a.Description = DescriptionOf(l);
        a.PhysicalAddress = l.hwaddr;
        a.Mtu = l.mtu;
        a.IfType = IfTypeOf(l);
        a.OperStatus = AdapterOperStatusOf(l);
        for (const auto& ad : addrs)
            if (ad.index == l.index) a.Unicast.push_back(ad);
        out.push_back(std::move(a));
    }
    // Loopback last, where Windows lists its loopback adapter: the
    // searches that take the first adapter that is up reach it only when
    // nothing else is up.
    std::stable_partition(out.begin(), out.end(),
                          [](const IpAdapterAddresses& a) { return a.IfType != IF_TYPE_SOFTWARE_LOOPBACK; });
    // Without DNS, the DnsServers, Anycast and Multicast lists stay empty.
    if (!withDns) return out;

    // The returned pointer stays valid because out is not resized after this point.
    auto findAdapter = [&](DWORD index) -> IpAdapterAddresses* {
        for (auto& a : out)
            if (a.IfIndex == index) return &a;
        return nullptr;
    };
    // Zone names resolve against the links snapshot taken at the start of this call, so they agree
    // with the adapters built from it.
    DnsServerList dns = ReadDnsServers(m_roots, [&links](const std::string& name) -> DWORD {
        for (const auto& l : links)
            if (l.name == name) return l.index;
        return 0;
    });
    // Per-link servers are used only when resolv.conf names only stubs and at least one per-link
    // server was found; otherwise every global server, stubs included, takes the path below.
    if (dns.stubOnly && !dns.perLink.empty()) {
        for (const auto& [index, server] : dns.perLink)
            if (auto* a = findAdapter(index)) a->DnsServers.push_back(server);
    } else {
        // The configured servers are global on Linux: each goes with the
        // adapter its packets leave by, a link-local one with its zone's.
        for (const auto& server : dns.global) {
            // A zone takes precedence over the route lookup. A server with no route, or whose
            // index matches no adapter, is dropped.
            const auto index = server.scopeId ? std::optional<DWORD>(server.scopeId)
                                              : m_source->RouteTo(server.family, server.bytes.data());
            if (!index) continue;
            if (auto* a = findAdapter(*index)) a->DnsServers.push_back(server);
        }
    }
    // Each file is read once per call, not once per adapter, and capped at 1 MiB; a missing file
    // leaves that list empty for every adapter.
    auto igmp = ReadSmallFile(m_roots.proc + "/net/igmp", 1024 * 1024);
    auto igmp6 = ReadSmallFile(m_roots.proc + "/net/igmp6", 1024 * 1024);
    auto anycast6 = ReadSmallFile(m_roots.proc + "/net/anycast6", 1024 * 1024);
    for (auto& a : out) {
        if (igmp)
            for (auto& g : IgmpGroups(*igmp, a.IfIndex)) a.Multicast.push_back(g);
        if (igmp6)
            for (auto& g : Igmp6Groups(*igmp6, a.IfIndex)) a.Multicast.push_back(g);
        if (anycast6)
            for (auto& g : Igmp6Groups(*anycast6, a.IfIndex)) a.Anycast.push_back(g);
    }
    return out;
}

std::vector<MibIfRow> IpHelper::GetIfTable() const
{
    std::vector<MibIfRow> rows;
    for (const auto& l : m_source->Links()) {
        MibIfRow r;
        r.wszName = wxString::FromUTF8(l.name.c_str());
        r.dwIndex = l.index;
        r.dwType = IfTypeOf(l);
        r.dwMtu = l.mtu;
        r.dwSpeed = RowSpeedOf(l);
        r.bPhysAddr = l.hwaddr;
        r.dwAdminStatus = (l.flags & IFF_UP) ? MIB_IF_ADMIN_STATUS_UP : MIB_IF_ADMIN_STATUS_DOWN;
        r.dwOperStatus = RowOperStatusOf(l);
        const LinkCounters& c = l.counters;
        // Keeps the low 32 bits: 5,000,000,000 received bytes report as 705,032,704.
        auto low = [](u64 v) { return static_cast<DWORD>(v & 0xFFFFFFFFu); };
        r.counters[0] = low(c.rxBytes);
        // Unicast packets are received packets minus multicast, clamped at 0 so that a multicast
        // count above the packet count cannot wrap.
        r.counters[1] = low(c.rxPackets > c.rxMulticast ? c.rxPackets - c.rxMulticast : 0);
        r.counters[2] = low(c.rxMulticast);
        r.counters[3] = low(c.rxDropped);
        r.counters[4] = low(c.rxErrors);
        r.counters[5] = low(c.rxNoHandler);
        r.counters[6] = low(c.txBytes);
        r.counters[7] = low(c.txPackets);
        r.counters[8] = 0;
        r.counters[9] = low(c.txDropped);
        r.counters[10] = low(c.txErrors);
        r.counters[11] = 0;
        r.bDescr = DescriptionOf(l).utf8_string();
        rows.push_back(std::move(r));
    }
    // Sorted by index whatever order the source gives the links in.
    std::sort(rows.begin(), rows.end(), [](const MibIfRow& a, const MibIfRow& b) { return a.dwIndex < b.dwIndex; });
    return rows;
}

std::optional<MibIfRow> IpHelper::GetIfEntry(DWORD index) const
{
    // Builds the whole table on each call and returns the first row with that index; an unknown
    // index gives nullopt.
    for (auto& r : GetIfTable())
        if (r.dwIndex == index) return r;
    return std::nullopt;
}

std::optional<DWORD> IpHelper::GetBestInterfaceEx(const AddrRecord& dest) const
{
    // Any family other than IPv4 or IPv6 gives nullopt without consulting the source.
    if (dest.family != AF_INET && dest.family != AF_INET6) return std::nullopt;
    return m_source->RouteTo(dest.family, dest.bytes.data());
}

std::optional<DWORD> IpHelper::GetBestInterfaceEx(const sockaddr* dest) const
{
    // Only the address bytes are carried over, chosen by sa_family; the port and the IPv6 scope id
    // are not. A null pointer or another family gives nullopt.
    if (!dest) return std::nullopt;
    AddrRecord a;
    a.family = dest->sa_family;
    if (a.family == AF_INET) {
        std::memcpy(a.bytes.data(), &reinterpret_cast<const sockaddr_in*>(dest)->sin_addr, 4);
    } else if (a.family == AF_INET6) {
        std::memcpy(a.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(dest)->sin6_addr, 16);
    } else {
        return std::nullopt;
    }
    return GetBestInterfaceEx(a);
}

std::optional<std::vector<TcpRowOwnerPid>> IpHelper::GetExtendedTcpTable(int family) const
{
    // Rejects other families; otherwise the table is read under the helper's roots.
    if (family != AF_INET && family != AF_INET6) return std::nullopt;
    return ReadTcpTable(m_roots, family);
}

const IpHelper& LiveIpHelper()
{
    // Built on the first call as a function-local static; the source and the helper read the same
    // live roots.
    static const IpHelper live(std::make_shared<LinuxNetSource>(SysRoots::Live()), SysRoots::Live());
    return live;
}

} // namespace ZUMO::Platform
