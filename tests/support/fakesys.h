/*
 * Builds a throwaway tree under /tmp that mimics the kernel and udev files the platform readers
 * look at, so those readers can be tested through the SysRoots that Roots points at that tree. A
 * FakeTree makes the proc, sys/class/net, etc and run folders when it is built. Add writes one
 * FakeDev as its per-device attribute files, an optional driver link, an optional udev record and
 * an IPv6 switch. Addr and Link build the records the address and netlink readers would return,
 * for tests that need no files. The tree is deleted with its FakeTree, so the object must outlive
 * every reader that uses its roots.
 */
#pragma once
// A small /proc, /sys, /etc, /run tree in a temporary folder, written by
// the test, for the readers that take a root folder.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/netlinks.h"
#include "platform/sysroot.h"
#include "support/logcapture.h"

namespace velmora_test {

// The defaults describe an up, Ethernet-like wired device; tests change only the fields they need.
struct FakeDev {
    std::string name;
    int index = 0;
    int type = 1; // ARPHRD
    int mtu = 1500;
    unsigned flags = 0x1003; // UP|BROADCAST|MULTICAST
    std::string oper = "up";
    std::string carrier = "1";  // "" writes no file
    std::string speed = "1000"; // "" writes no file
    std::string mac = "52:54:00:12:34:56";
    bool wireless = false;
    std::string driver; // device/driver link target's last part
    std::string model;  // udev database model
    bool ipv6 = true;
    // Each counter is written to its own file under statistics/.
    unsigned long long rxBytes = 0, txBytes = 0, rxPackets = 0, txPackets = 0, multicast = 0;
};

// Copying is deleted because the destructor removes the folder, and two copies would remove it
// twice.
class FakeTree {
public:
    FakeTree()
    {
        char tmpl[] = "/tmp/velmora-fake-XXXXXX";
        char* d = ::mkdtemp(tmpl);
        // When mkdtemp fails, a fixed fallback path is used instead.
        m_base = d ? d : "/tmp/velmora-fake-failed";
        for (const char* sub : {"proc", "sys/class/net", "etc", "run"})
            std::filesystem::create_directories(m_base + "/" + sub);
    }
    ~FakeTree()
    {
        std::error_code ec;
        // Errors are swallowed, so a half-removed tree does not throw from the destructor.
        std::filesystem::remove_all(m_base, ec);
    }
    FakeTree(const FakeTree&) = delete;
    FakeTree& operator=(const FakeTree&) = delete;

    ZUMO::Platform::SysRoots Roots() const { return ZUMO::Platform::SysRoots::Under(m_base); }
    const std::string& Base() const { return m_base; }

    // Writes base/rel with the content, making its folders.
    void Write(const std::string& rel, const std::string& content) const
    {
        std::filesystem::path p(m_base + "/" + rel);
        std::filesystem::create_directories(p.parent_path());
        // Binary mode with trunc writes the content byte for byte over any older file. The
        // temporary stream closes at the end of the statement, so the file is complete before the
        // next call.
        std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
    }
    void Mkdir(const std::string& rel) const { std::filesystem::create_directories(m_base + "/" + rel); }
    void Remove(const std::string& rel) const
    {
        std::error_code ec;
        std::filesystem::remove_all(m_base + "/" + rel, ec);
    }

    void Add(const FakeDev& d) const
    {
        const std::string f = "sys/class/net/" + d.name + "/";
        // Flags are written as hex with a 0x prefix; the default becomes 0x1003.
        auto hex = [](unsigned v) {
            char b[16];
            std::snprintf(b, sizeof b, "0x%x", v);
            return std::string(b);
        };
        Write(f + "ifindex", std::to_string(d.index) + "\n");
        Write(f + "type", std::to_string(d.type) + "\n");
        Write(f + "mtu", std::to_string(d.mtu) + "\n");
        Write(f + "flags", hex(d.flags) + "\n");
        Write(f + "operstate", d.oper + "\n");
        // An empty carrier or speed leaves that file out, so readers meet a missing file.
        if (!d.carrier.empty()) Write(f + "carrier", d.carrier + "\n");
        if (!d.speed.empty()) Write(f + "speed", d.speed + "\n");
        Write(f + "address", d.mac + "\n");
        // A wireless device gets DEVTYPE=wlan in its uevent and, below, a wireless folder.
        Write(f + "uevent", std::string("INTERFACE=") + d.name + "\n" + (d.wireless ? "DEVTYPE=wlan\n" : ""));
        if (d.wireless) Mkdir(f + "wireless");
        if (!d.driver.empty()) {
            Mkdir(f + "device");
            // The link is relative, and its target need not exist; only its last part, the driver
            // name, carries meaning. create_symlink throws when the link already exists, so Add
            // with a driver must not run twice for one device name.
            std::filesystem::create_symlink("../../../bus/pci/drivers/" + d.driver, m_base + "/" + f + "device/driver");
        }
        if (!d.model.empty())
            Write("run/udev/data/n" + std::to_string(d.index), "I:1\nE:ID_MODEL_FROM_DATABASE=" + d.model + "\n");
        // With ipv6 false no disable_ipv6 file is written at all; no file holding 1 is written
        // either.
        if (d.ipv6) Write("proc/sys/net/ipv6/conf/" + d.name + "/disable_ipv6", "0\n");
        Write(f + "statistics/rx_bytes", std::to_string(d.rxBytes) + "\n");
        Write(f + "statistics/tx_bytes", std::to_string(d.txBytes) + "\n");
        Write(f + "statistics/rx_packets", std::to_string(d.rxPackets) + "\n");
        Write(f + "statistics/tx_packets", std::to_string(d.txPackets) + "\n");
        Write(f + "statistics/multicast", std::to_string(d.multicast) + "\n");
    }

private:
    std::string m_base;
};

inline ZUMO::Platform::AddrRecord Addr(unsigned index, const std::string& text, unsigned scope = 0)
{
    auto a = ZUMO::Platform::ParseAddress(text);
    // Text that does not parse gives a default record, which still gets the given index and scope.
    ZUMO::Platform::AddrRecord r = a ? *a : ZUMO::Platform::AddrRecord{};
    r.index = index;
    r.scopeId = scope;
    return r;
}

// One device as the netlink reader gives it: carrier on, MTU 1500, IPv6 on.
inline ZUMO::Platform::LinkRecord Link(DWORD index, const char* name, unsigned arphrd, const char* oper = "up",
                                       unsigned flags = 0x1003)
{
    ZUMO::Platform::LinkRecord l;
    l.index = index;
    l.name = name;
    l.arphrd = arphrd;
    l.operstate = oper;
    l.flags = flags;
    l.carrier = 1;
    l.mtu = 1500;
    l.ipv6 = true;
    return l;
}

} // namespace velmora_test
