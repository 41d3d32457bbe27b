/*
 * Checks how registry value lookups behave under Linux and how the OS version gates the
 * system-info collector. Every value the program reads must be in the table, found regardless of
 * case; unknown keys and values give a null entry and an empty text. In a network namespace of its
 * own, which needs root, a child process writes the TCP sysctls and checks the texts
 * ReadRegistryValue gives for them. A replaceable OS version answer decides whether the processor
 * name is read from the registry or kept from WMI, and the answer is reset at the end so later
 * tests see the system's own.
 */
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "gCommon.h"
#include "platform/iphelper.h"
#include "platform/netlinks.h"
#include "platform/osversion.h"
#include "platform/registry.h"
#include "registry_values.h"
#include "support/fakesys.h"
#include "support/netns_child.h"
#include "sysinfo/systeminfo.h"

TEST(Registry, EveryValueTheProgramReadsIsKnown)
{
    using namespace velmora_test;
    // kProgramRegistryValues lists each key and name pair the program asks for; any pair missing
    // from the table fails with its name printed.
    for (const auto& [key, name] : kProgramRegistryValues)
        EXPECT_NE(ZUMO::Registry::Find(key, name), nullptr) << wxString(name).utf8_str();
    // Registry names do not depend on case.
    EXPECT_NE(ZUMO::Registry::Find(wxString(kTcpipParameters).Upper(), L"tcp1323opts"), nullptr);
}

TEST(Registry, UnknownKeysAndValuesReadAsEmpty)
{
    // The last pair names the Tcpip key without its Parameters subkey, so a parent key must not
    // match a value of its child; the empty pair must not match anything either.
    const std::pair<const wchar_t*, const wchar_t*> unknown[] = {
        {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Nothing", L"Value"},
        {velmora_test::kTcpipParameters, L"NoSuchValue"},
        {L"", L""},
        {L"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip", L"Tcp1323Opts"},
    };
    for (const auto& [key, name] : unknown) {
        EXPECT_EQ(ZUMO::Registry::Find(key, name), nullptr);
        EXPECT_EQ(ReadRegistryValue(key, name), L"");
    }
}

// The TCP values of a network namespace of the test's own, set by the test:
// each reads as the text the report carries, a number in decimal.
TEST(Registry, KnownValuesReadAsTheTextsOfWhatTheSystemHolds)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a namespace of its own";
    using velmora_test::kTcpipParameters;
    // The first four fields are the sysctl texts written, the rest the texts expected. Tcp1323Opts
    // counts window scaling as 1 and timestamps as 2 (0,1 gives 2; 1,0 gives 1; 1,1 gives 3). PMTU
    // discovery is the inverse of ip_no_pmtu_disc. The window sizes are the middle and last
    // tcp_rmem fields.
    struct Case {
        const char* windowScaling;
        const char* timestamps;
        const char* noPmtuDisc;
        const char* rmem;
        const char* tcp1323, *pmtu, *window, *maxWindow;
    } cases[] = {
        {"0", "1", "1", "4096 87380 6291456", "2", "0", "87380", "6291456"},
        {"1", "0", "0", "8192 131072 2147483647", "1", "1", "131072", "2147483647"},
        {"1", "1", "0", "4096 65536 33554432", "3", "1", "65536", "33554432"},
    };
    for (const Case& c : cases) {
        std::string message;
        // The writes happen in a child in a fresh namespace, so the host's sysctls stay as they
        // were. The child returns 77 when a write fails, 1 with each wrong value listed in m, and
        // 0 when all match.
        const int rc = velmora_test::RunInChild({.freshNetns = true, .allowPingSockets = false}, [&](std::string& m) {
            using velmora_test::WriteProc;
            if (!WriteProc("/proc/sys/net/ipv4/tcp_window_scaling", c.windowScaling) ||
                !WriteProc("/proc/sys/net/ipv4/tcp_timestamps", c.timestamps) ||
                !WriteProc("/proc/sys/net/ipv4/ip_no_pmtu_disc", c.noPmtuDisc) ||
                !WriteProc("/proc/sys/net/ipv4/tcp_rmem", c.rmem)) {
                m = "sysctl not written";
                return 77;
            }
            // EnableWsd has no Linux source, so it must read as the empty text.
            const std::pair<const wchar_t*, const char*> want[] = {
                {L"Tcp1323Opts", c.tcp1323},
                {L"EnablePMTUDiscovery", c.pmtu},
                {L"TcpWindowSize", c.window},
                {L"GlobalMaxTcpWindowSize", c.maxWindow},
                {L"EnableWsd", ""},
            };
            for (const auto& [name, text] : want) {
                const wxString got = ReadRegistryValue(kTcpipParameters, name);
                if (got != text) m += wxString(name).utf8_string() + "=" + got.utf8_string() + " ";
            }
            return m.empty() ? 0 : 1;
        }, &message);
        // 77 from the child means the sysctls could not be set here, which skips the test instead
        // of failing it.
        if (rc == 77) GTEST_SKIP() << message;
        EXPECT_EQ(rc, 0) << c.rmem << ": " << message;
    }
}

// The fixed answer sends every gate down the modern path: from Vista on the
// processor's name is not read from the registry (the WMI collector gives it).
TEST(OsVersion, GatesTakeTheModernPathUnlessATestReplacesTheAnswer)
{
    using namespace ZUMO::Platform;
    // A null source means the system's own answer; the 5.1.2600 lambda stands for an answer older
    // than Vista.
    struct Case {
        const char* what;
        OsVersionSource source;
        bool vista;
    } cases[] = {
        {"this system's answer", nullptr, true},
        {"an older answer", [] { return OsVersion{5, 1, 2600}; }, false},
        {"the answer put back", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // SetOsVersionSource changes the answer for the whole process, hence the reset after the
        // loop.
        SetOsVersionSource(c.source);
        velmora_test::FakeTree tree;
        // An empty fixed link source and roots that do not exist keep the collector's network part
        // from reading this machine.
        IpHelper ip{std::make_shared<FixedNetSource>(), SysRoots::Under("/nonexistent")};
        std::vector<wxString> asked;
        SystemInfoSources sources;
        sources.roots = tree.Roots();
        sources.ip = &ip;
        // Records every value name the collector asks the registry for, so the test can count the
        // ProcessorNameString reads.
        sources.registry = [&asked](const wxString&, const wxString& name) {
            asked.push_back(name);
            return name == "ProcessorNameString" ? wxString("Registry CPU") : wxString();
        };
        ZUMO::gCommon com;
        com.gszCpuName = wxString("WMI CPU");
        vGetSystemInfo(com, sources);
        EXPECT_EQ(com.gbVistaOrLater.load(), c.vista);
        // On the old path the name is asked for once and replaces the WMI name; on the modern path
        // it is never asked for and "WMI CPU" stays.
        EXPECT_EQ(std::count(asked.begin(), asked.end(), "ProcessorNameString"), c.vista ? 0 : 1);
        EXPECT_EQ(com.gszCpuName.Get(), c.vista ? "WMI CPU" : "Registry CPU");
    }
    SetOsVersionSource(nullptr);
}
