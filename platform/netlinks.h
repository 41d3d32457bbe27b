#pragma once
// Typed readers of Linux's network facts: devices from sysfs (and, when
// sysfs does not show this process's network namespace, from ioctls),
// addresses from getifaddrs, the outgoing interface from an rtnetlink
// route lookup. A record source can be injected in their place: fixture
// trees cannot feed netlink.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sysroot.h"
#include "platform/wintypes.h"

namespace ZUMO::Platform {

struct LinkCounters {
    u64 rxBytes = 0, rxPackets = 0, rxMulticast = 0, rxDropped = 0, rxErrors = 0, rxNoHandler = 0;
    u64 txBytes = 0, txPackets = 0, txDropped = 0, txErrors = 0;
};

// One network device as Linux describes it.
struct LinkRecord {
    DWORD index = 0;
    std::string name;
    unsigned arphrd = 0;      // ARPHRD_* (sysfs "type")
    DWORD mtu = 0;
    unsigned flags = 0;       // IFF_* (sysfs "flags")
    std::string operstate;    // "up", "down", "unknown", "dormant", ...
    int carrier = -1;         // 1, 0, or -1 when it cannot be read
    long long speedMbps = -1; // -1 when the device does not know
    std::vector<BYTE> hwaddr;
    bool wireless = false;    // the kernel's wireless mark
    bool ipv6 = false;        // IPv6 enabled on the device
    std::string model;        // udev database model name, if any
    std::string driver;       // driver name, if any
    LinkCounters counters;
};

// One address of a device. bytes holds 4 (IPv4) or 16 (IPv6) bytes.
struct AddrRecord {
    DWORD index = 0;
    int family = 0; // AF_INET or AF_INET6
    std::array<BYTE, 16> bytes{};
    DWORD scopeId = 0;
    unsigned prefix = 0;
};

class INetSource {
public:
    virtual ~INetSource() = default;
    virtual std::vector<LinkRecord> Links() const = 0;
    virtual std::vector<AddrRecord> Addresses() const = 0;
    // The interface a packet towards addr would leave by (what "ip route
    // get" answers; nothing is sent). addr: 4 or 16 bytes of family.
    virtual std::optional<DWORD> RouteTo(int family, const BYTE* addr) const = 0;
};

// The live kernel (roots.live) or a sysfs fixture tree (links only).
class LinuxNetSource : public INetSource {
public:
    explicit LinuxNetSource(SysRoots roots = SysRoots::Live()) : m_roots(std::move(roots)) {}
    std::vector<LinkRecord> Links() const override;
    std::vector<AddrRecord> Addresses() const override;
    std::optional<DWORD> RouteTo(int family, const BYTE* addr) const override;

private:
    SysRoots m_roots;
};

// Records given by a test.
class FixedNetSource : public INetSource {
public:
    std::vector<LinkRecord> links;
    std::vector<AddrRecord> addrs;
    std::optional<DWORD> routeV4, routeV6;
    std::vector<LinkRecord> Links() const override { return links; }
    std::vector<AddrRecord> Addresses() const override { return addrs; }
    std::optional<DWORD> RouteTo(int family, const BYTE*) const override;
};

// One device read from <sys>/class/net/<name> (and <proc>, <run> for the
// IPv6 switch and the udev model). nullopt when the folder is missing.
std::optional<LinkRecord> ReadSysfsLink(const SysRoots& roots, const std::string& name);

// The rtnetlink route lookup alone.
std::optional<DWORD> NetlinkRouteLookup(int family, const BYTE* addr);

// Address from text ("192.0.2.1", "2001:db8::1"); nullopt when neither.
std::optional<AddrRecord> ParseAddress(const std::string& text);
// Text of an address: dotted IPv4 or RFC 5952 IPv6, no zone.
std::string AddressText(const AddrRecord& a);

} // namespace ZUMO::Platform
