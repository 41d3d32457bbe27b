/*
 * Collects the device, address and route facts about the host's network, either from the live
 * kernel or from a sysfs fixture tree named by SysRoots. Links reads one sysfs folder per device;
 * when live, it first compares the kernel's name-to-index list with what sysfs shows. It uses
 * sysfs only if the two match exactly, and otherwise builds each record from ioctls plus
 * getifaddrs packet counters. Addresses and RouteTo only work live: addresses come from
 * getifaddrs, and the route from a single rtnetlink RTM_GETROUTE exchange. Fd closes each socket
 * on every return path.
 */
#include "platform/netlinks.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <linux/ethtool.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>

namespace ZUMO::Platform {

namespace {

// Owns one descriptor and closes it on destruction when it is non-negative. Copying is deleted so
// that two owners can never close the same number.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Accepts colon-separated groups of one or two hex digits, so "aa:bb" gives {0xAA, 0xBB}. An empty
// group, a three-digit group or a non-hex character (for example "aa::bb", "abc", "zz") makes the
// whole result empty. Parsing stops after 32 bytes.
std::vector<BYTE> ParseHwAddr(const std::string& text)
{
    std::vector<BYTE> out;
    if (text.empty()) return out;
    std::size_t i = 0;
    while (out.size() < 32) {
        auto colon = text.find(':', i);
        std::string part = text.substr(i, colon == std::string::npos ? std::string::npos : colon - i);
        if (part.empty() || part.size() > 2) return {};
        char* end = nullptr;
        unsigned long v = std::strtoul(part.c_str(), &end, 16);
        // strtoul stops at the first non-hex character, so anything left over marks the group as
        // malformed.
        if (*end != '\0') return {};
        out.push_back(static_cast<BYTE>(v));
        if (colon == std::string::npos) break;
        i = colon + 1;
    }
    return out;
}

// A counter file that is missing, unreadable, zero or negative reads as 0.
u64 ReadCounter(const std::string& folder, const char* name)
{
    auto v = ReadInteger(folder + "/statistics/" + name);
    return v && *v > 0 ? static_cast<u64>(*v) : 0;
}

// Scans the udev record for this index. ID_MODEL_FROM_DATABASE is returned as soon as it is seen;
// otherwise the first ID_MODEL line is kept. The result is empty when the file or both keys are
// absent.
std::string UdevModel(const SysRoots& roots, DWORD index)
{
    auto text = ReadSmallFile(roots.run + "/udev/data/n" + std::to_string(index), 64 * 1024);
    if (!text) return {};
    std::string fallback;
    for (std::string_view line : SplitLines(*text)) {
        static const std::string kDb = "E:ID_MODEL_FROM_DATABASE=";
        static const std::string kModel = "E:ID_MODEL=";
        if (line.rfind(kDb, 0) == 0) return TrimSpace(line.substr(kDb.size()));
        if (line.rfind(kModel, 0) == 0 && fallback.empty()) fallback = TrimSpace(line.substr(kModel.size()));
    }
    return fallback;
}

bool UeventSaysWlan(const std::string& folder)
{
    auto text = ReadSmallFile(folder + "/uevent", 16 * 1024);
    return text && text->find("DEVTYPE=wlan") != std::string::npos;
}

// The driver's name by the ethtool ioctl (devices without a sysfs
// "device" link: veth, bridges, tun).
std::string EthtoolDriver(const std::string& name)
{
    // A name of IFNAMSIZ or more would leave no room for the terminator in ifr_name. The zeroed
    // ifreq keeps shorter copies terminated.
    if (name.size() >= IFNAMSIZ) return {};
    Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return {};
    ethtool_drvinfo info{};
    info.cmd = ETHTOOL_GDRVINFO;
    ifreq ifr{};
    std::memcpy(ifr.ifr_name, name.c_str(), name.size());
    ifr.ifr_data = reinterpret_cast<char*>(&info);
    if (::ioctl(fd.get(), SIOCETHTOOL, &ifr) != 0) return {};
    // Forces termination before the fixed-size array is turned into a std::string.
    info.driver[sizeof info.driver - 1] = '\0';
    return info.driver;
}

// What the ioctls tell about a device that sysfs does not show (a process
// that entered a namespace with setns sees the mounting namespace's sysfs).
std::optional<LinkRecord> IoctlLink(DWORD index, const std::string& name,
                                    const std::map<std::string, LinkCounters>& stats)
{
    // A failed SIOCGIFFLAGS drops the device. MTU and hardware address are optional and keep their
    // defaults when their ioctl fails.
    if (name.empty() || name.size() >= IFNAMSIZ) return std::nullopt;
    Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return std::nullopt;
    LinkRecord r;
    r.index = index;
    r.name = name;
    ifreq ifr{};
    std::memcpy(ifr.ifr_name, name.c_str(), name.size());
    if (::ioctl(fd.get(), SIOCGIFFLAGS, &ifr) != 0) return std::nullopt;
    r.flags = static_cast<unsigned short>(ifr.ifr_flags);
    if (::ioctl(fd.get(), SIOCGIFMTU, &ifr) == 0) r.mtu = static_cast<DWORD>(ifr.ifr_mtu);
    if (::ioctl(fd.get(), SIOCGIFHWADDR, &ifr) == 0) {
        r.arphrd = ifr.ifr_hwaddr.sa_family;
        // Only Ethernet-type devices get their six address bytes; every other type leaves hwaddr
        // empty.
        if (r.arphrd == ARPHRD_ETHER)
            r.hwaddr.assign(reinterpret_cast<BYTE*>(ifr.ifr_hwaddr.sa_data),
                            reinterpret_cast<BYTE*>(ifr.ifr_hwaddr.sa_data) + 6);
    }
    bool running = (r.flags & IFF_RUNNING) != 0;
    // Without sysfs, operstate comes from IFF_RUNNING. Loopback, no-header and PPP devices are
    // reported as "unknown" whether or not they run.
    if (r.arphrd == ARPHRD_LOOPBACK || r.arphrd == ARPHRD_NONE || r.arphrd == ARPHRD_PPP)
        r.operstate = "unknown";
    else
        r.operstate = running ? "up" : "down";
    r.carrier = running ? 1 : 0;
    r.driver = EthtoolDriver(name);
    // This tests whether the real /proc conf folder exists, not roots.proc and not the
    // disable_ipv6 value.
    r.ipv6 = FolderExists("/proc/sys/net/ipv6/conf/" + name);
    // Devices that getifaddrs did not report keep all-zero counters.
    if (auto it = stats.find(name); it != stats.end()) r.counters = it->second;
    return r;
}

// getifaddrs puts rtnl_link_stats in ifa_data only for AF_PACKET entries. These are keyed by name;
// rxNoHandler stays 0. A failing getifaddrs gives an empty map.
std::map<std::string, LinkCounters> PacketStats()
{
    std::map<std::string, LinkCounters> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET || !a->ifa_data) continue;
        const auto* s = static_cast<const rtnl_link_stats*>(a->ifa_data);
        LinkCounters c;
        c.rxBytes = s->rx_bytes;
        c.rxPackets = s->rx_packets;
        c.rxMulticast = s->multicast;
        c.rxDropped = s->rx_dropped;
        c.rxErrors = s->rx_errors;
        c.txBytes = s->tx_bytes;
        c.txPackets = s->tx_packets;
        c.txDropped = s->tx_dropped;
        c.txErrors = s->tx_errors;
        out[a->ifa_name] = c;
    }
    ::freeifaddrs(list);
    return out;
}

} // namespace

std::optional<LinkRecord> ReadSysfsLink(const SysRoots& roots, const std::string& name)
{
    // Rejecting "/", "." and ".." keeps the path inside class/net.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return std::nullopt;
    const std::string folder = roots.sys + "/class/net/" + name;
    auto index = ReadInteger(folder + "/ifindex");
    // ifindex must lie in 1..0xFFFFFFFF to fit a DWORD; outside that range the device counts as
    // absent. Files missing further down leave defaults such as carrier -1 and speed -1.
    if (!index || *index <= 0 || *index > 0xFFFFFFFFll) return std::nullopt;
    LinkRecord r;
    r.index = static_cast<DWORD>(*index);
    r.name = name;
    if (auto v = ReadInteger(folder + "/type"); v && *v >= 0) r.arphrd = static_cast<unsigned>(*v);
    if (auto v = ReadInteger(folder + "/mtu"); v && *v >= 0 && *v <= 0xFFFFFFFFll) r.mtu = static_cast<DWORD>(*v);
    if (auto v = ReadInteger(folder + "/flags"); v && *v >= 0) r.flags = static_cast<unsigned>(*v);
    if (auto v = ReadFirstLine(folder + "/operstate")) r.operstate = TrimSpace(*v);
    if (auto v = ReadInteger(folder + "/carrier"); v) r.carrier = *v ? 1 : 0;
    // Only a positive speed is kept; zero or a negative reading leaves -1.
    if (auto v = ReadInteger(folder + "/speed"); v && *v > 0) r.speedMbps = *v;
    if (auto v = ReadFirstLine(folder + "/address")) r.hwaddr = ParseHwAddr(TrimSpace(*v));
    r.wireless = FolderExists(folder + "/wireless") || PathExists(folder + "/phy80211") || UeventSaysWlan(folder);
    auto noV6 = ReadInteger(roots.proc + "/sys/net/ipv6/conf/" + name + "/disable_ipv6");
    // True only when disable_ipv6 reads exactly 0; a missing file means false.
    r.ipv6 = noV6 && *noV6 == 0;
    r.model = UdevModel(roots, r.index);
    // The driver is the last component of the link target, so ".../drivers/e1000e" gives "e1000e".
    // Without the link, ethtool is asked only when live, since a fixture has no real device.
    if (auto target = ReadLinkTarget(folder + "/device/driver")) {
        auto slash = target->find_last_of('/');
        r.driver = slash == std::string::npos ? *target : target->substr(slash + 1);
    } else if (roots.live) {
        r.driver = EthtoolDriver(name);
    }
    LinkCounters& c = r.counters;
    c.rxBytes = ReadCounter(folder, "rx_bytes");
    c.rxPackets = ReadCounter(folder, "rx_packets");
    c.rxMulticast = ReadCounter(folder, "multicast");
    c.rxDropped = ReadCounter(folder, "rx_dropped");
    c.rxErrors = ReadCounter(folder, "rx_errors");
    c.rxNoHandler = ReadCounter(folder, "rx_nohandler");
    c.txBytes = ReadCounter(folder, "tx_bytes");
    c.txPackets = ReadCounter(folder, "tx_packets");
    c.txDropped = ReadCounter(folder, "tx_dropped");
    c.txErrors = ReadCounter(folder, "tx_errors");
    return r;
}

std::vector<LinkRecord> LinuxNetSource::Links() const
{
    std::vector<LinkRecord> out;
    if (!m_roots.live) {
        for (const auto& name : ListFolder(m_roots.sys + "/class/net"))
            if (auto r = ReadSysfsLink(m_roots, name)) out.push_back(std::move(*r));
    } else {
        // The kernel's own list is right for this process's namespace.
        // sysfs shows the namespace it was mounted in (a process that
        // entered another with setns sees the old one's): it is trusted
        // only when it lists exactly the same devices.
        struct if_nameindex* names = ::if_nameindex();
        // If if_nameindex fails, the list comes back empty.
        if (!names) return out;
        std::map<std::string, DWORD> kernel;
        // The kernel's array ends with an entry whose index is 0.
        for (struct if_nameindex* n = names; n->if_index != 0 && n->if_name; ++n) kernel[n->if_name] = n->if_index;
        std::map<std::string, DWORD> shown;
        for (const auto& name : ListFolder(m_roots.sys + "/class/net"))
            if (auto index = ReadInteger(m_roots.sys + "/class/net/" + name + "/ifindex"))
                shown[name] = static_cast<DWORD>(*index);
        // Both names and indexes must agree. If sysfs shows eth0=2 while the kernel lists lo=1 and
        // veth0=5, every device goes through ioctls.
        const bool sysfsIsOurs = shown == kernel;
        std::map<std::string, LinkCounters> stats;
        // Packet counters are gathered only for the ioctl path, which has no statistics folder.
        if (!sysfsIsOurs) stats = PacketStats();
        for (const auto& [name, index] : kernel) {
            if (sysfsIsOurs) {
                // Even when sysfs matched, a device that fails to read or whose index changed
                // since the listing falls back to ioctls.
                if (auto r = ReadSysfsLink(m_roots, name); r && r->index == index) {
                    out.push_back(std::move(*r));
                    continue;
                }
            }
            if (auto x = IoctlLink(index, name, stats)) out.push_back(std::move(*x));
        }
        ::if_freenameindex(names);
    }
    // Both paths return records in ascending index order.
    std::sort(out.begin(), out.end(), [](const LinkRecord& a, const LinkRecord& b) { return a.index < b.index; });
    return out;
}

std::vector<AddrRecord> LinuxNetSource::Addresses() const
{
    std::vector<AddrRecord> out;
    if (!m_roots.live) return out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        // Only IPv4 and IPv6 entries with a name are kept; packet-family entries are skipped.
        if (!a->ifa_addr || !a->ifa_name) continue;
        int fam = a->ifa_addr->sa_family;
        if (fam != AF_INET && fam != AF_INET6) continue;
        // "eth0:1" labels belong to eth0.
        std::string dev = a->ifa_name;
        if (auto colon = dev.find(':'); colon != std::string::npos) dev.resize(colon);
        AddrRecord r;
        r.index = ::if_nametoindex(dev.c_str());
        // A label whose base device has no index is dropped.
        if (r.index == 0) continue;
        r.family = fam;
        if (fam == AF_INET) {
            const auto* s = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
            std::memcpy(r.bytes.data(), &s->sin_addr, 4);
            if (a->ifa_netmask) {
                uint32_t m = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr);
                r.prefix = static_cast<unsigned>(__builtin_popcount(m));
            }
        } else {
            const auto* s = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
            std::memcpy(r.bytes.data(), &s->sin6_addr, 16);
            // The scope id is kept because link-local addresses are only meaningful with their
            // interface.
            r.scopeId = s->sin6_scope_id;
            if (a->ifa_netmask) {
                const auto* m = reinterpret_cast<const sockaddr_in6*>(a->ifa_netmask);
                for (int i = 0; i < 16; ++i) r.prefix += static_cast<unsigned>(__builtin_popcount(m->sin6_addr.s6_addr[i]));
            }
        }
        out.push_back(r);
    }
    ::freeifaddrs(list);
    return out;
}

std::optional<DWORD> LinuxNetSource::RouteTo(int family, const BYTE* addr) const
{
    if (!m_roots.live) return std::nullopt;
    return NetlinkRouteLookup(family, addr);
}

std::optional<DWORD> FixedNetSource::RouteTo(int family, const BYTE*) const
{
    // The address is ignored; any family other than the two yields nullopt.
    return family == AF_INET ? routeV4 : family == AF_INET6 ? routeV6 : std::nullopt;
}

// Sends one RTM_GETROUTE for a full-length destination prefix to the kernel and waits at most two
// seconds in total for the reply with this call's sequence number. The answer is that route's
// RTA_OIF.
std::optional<DWORD> NetlinkRouteLookup(int family, const BYTE* addr)
{
    if (family != AF_INET && family != AF_INET6) return std::nullopt;
    const unsigned alen = family == AF_INET ? 4 : 16;
    Fd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (fd.get() < 0) return std::nullopt;

    // The 64 attribute bytes hold the single RTA_DST: RTA_LENGTH(16) is 20 for IPv6.
    struct {
        nlmsghdr nh;
        rtmsg rt;
        char attrs[64];
    } req{};
    // The atomic counter gives concurrent calls distinct sequence numbers, so replies carrying
    // another number are skipped.
    static std::atomic<unsigned> seqCounter{1};
    const unsigned seq = seqCounter.fetch_add(1);
    req.nh.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    req.nh.nlmsg_type = RTM_GETROUTE;
    req.nh.nlmsg_flags = NLM_F_REQUEST;
    req.nh.nlmsg_seq = seq;
    req.rt.rtm_family = static_cast<unsigned char>(family);
    req.rt.rtm_dst_len = static_cast<unsigned char>(alen * 8);
    // The attribute sits right after the aligned header and rtmsg, and the length is then grown to
    // cover it. For IPv4 that is 16+12=28, plus an rta_len of 8, giving 36 bytes.
    auto* rta = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&req) + NLMSG_ALIGN(req.nh.nlmsg_len));
    rta->rta_type = RTA_DST;
    rta->rta_len = static_cast<unsigned short>(RTA_LENGTH(alen));
    std::memcpy(RTA_DATA(rta), addr, alen);
    req.nh.nlmsg_len = NLMSG_ALIGN(req.nh.nlmsg_len) + RTA_ALIGN(rta->rta_len);

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.get(), &req, req.nh.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return std::nullopt;

    // One deadline covers every wait, so retries after EINTR do not extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    alignas(nlmsghdr) char buf[16384];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{fd.get(), POLLIN, 0};
        int pr = ::poll(&p, 1, static_cast<int>(left.count()));
        if (pr < 0 && errno == EINTR) continue;
        if (pr <= 0) return std::nullopt;
        sockaddr_nl from{};
        socklen_t fromLen = sizeof from;
        ssize_t n = ::recvfrom(fd.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        // A datagram from any sender other than port id 0 is not the kernel's and is ignored.
        if (from.nl_pid != 0) continue; // only the kernel answers
        int len = static_cast<int>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
            if (h->nlmsg_seq != seq) continue;
            // For this request, NLMSG_ERROR carries the kernel's refusal (no ack was asked for),
            // so either type ends the lookup empty.
            if (h->nlmsg_type == NLMSG_ERROR || h->nlmsg_type == NLMSG_DONE) return std::nullopt;
            if (h->nlmsg_type != RTM_NEWROUTE) continue;
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return std::nullopt;
            auto* rt = static_cast<rtmsg*>(NLMSG_DATA(h));
            // Route types such as unreachable, blackhole or prohibit have no outgoing interface to
            // report.
            if (rt->rtm_type != RTN_UNICAST && rt->rtm_type != RTN_LOCAL) return std::nullopt;
            int alenLeft = static_cast<int>(RTM_PAYLOAD(h));
            for (auto* a = RTM_RTA(rt); RTA_OK(a, alenLeft); a = RTA_NEXT(a, alenLeft)) {
                if (a->rta_type == RTA_OIF && RTA_PAYLOAD(a) >= sizeof(uint32_t)) {
                    uint32_t oif = 0;
                    std::memcpy(&oif, RTA_DATA(a), sizeof oif);
                    // An interface index of 0 names no device and is reported as none.
                    if (oif == 0) return std::nullopt;
                    return oif;
                }
            }
            // A route message without RTA_OIF yields nothing; no later message is examined.
            return std::nullopt;
        }
    }
}

// IPv4 is tried first. For it, only the first four bytes are written and the rest stay zero.
std::optional<AddrRecord> ParseAddress(const std::string& text)
{
    AddrRecord r;
    if (::inet_pton(AF_INET, text.c_str(), r.bytes.data()) == 1) {
        r.family = AF_INET;
        return r;
    }
    if (::inet_pton(AF_INET6, text.c_str(), r.bytes.data()) == 1) {
        r.family = AF_INET6;
        return r;
    }
    return std::nullopt;
}

std::string AddressText(const AddrRecord& a)
{
    char buf[INET6_ADDRSTRLEN] = {};
    if (a.family != AF_INET && a.family != AF_INET6) return {};
    // The buffer fits the longest IPv6 text. An unknown family or an inet_ntop failure gives an
    // empty string.
    if (!::inet_ntop(a.family, a.bytes.data(), buf, sizeof buf)) return {};
    return buf;
}

} // namespace ZUMO::Platform
