// The system-fact readers against fixture trees: TCP tables, /proc/stat,
// meminfo, power supplies, the registry's Linux values, the netsh lines and
// the WMI answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <optional>

#include <arpa/inet.h>
#include <sys/socket.h>

#include "gCommon.h"
#include "platform/netsh.h"
#include "platform/pdh.h"
#include "platform/registry.h"
#include "platform/registry_linux.h"
#include "platform/sysfacts.h"
#include "platform/tcptable.h"
#include "platform/wmi.h"
#include "registry_values.h"
#include "support/fakesys.h"

using namespace ZUMO::Platform;
using velmora_test::FakeTree;

namespace {

// The header line /proc/net/tcp starts with, which the table reader must pass over as the first
// line.
const char kTcpHeader[] =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
const char kTcp6Header[] = "  sl  local_address                         remote_address                        st "
                           "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// Every /proc and /sys reader walks its text through this split: a header
// counted off the first line, a last line without its end still read.
TEST(TextLines, SplitAtLineEndsOnly)
{
    using Lines = std::vector<std::string_view>;
    // A lone "\n" gives one empty line, but a trailing "\n" after text adds none. "\r" stays part
    // of its line, since only "\n" splits; "b\n\n" ends in one empty line.
    const std::pair<std::string, Lines> cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"\n", {""}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\r\nb\n\n", {"a\r", "b", ""}},
    };
    for (const auto& [text, want] : cases) {
        EXPECT_EQ(SplitLines(text), want) << testing::PrintToString(text);
        // The line-at-a-time walk gives the same lines.
        Lines walked;
        ForEachLine(text, [&](std::string_view line) { walked.push_back(line); });
        EXPECT_EQ(walked, want) << testing::PrintToString(text);
    }
}

// A row's first columns only: the words as SplitWords finds them, cut at the
// count asked for.
TEST(TextLines, FirstWordsStopAtTheCountAskedFor)
{
    using Words = std::vector<std::string_view>;
    // out holds four views, so max may not exceed 4. The last case shows that a zero byte is no
    // separator: "x\0y" stays one word.
    const struct {
        std::string text;
        std::size_t max;
        Words want;
    } cases[] = {
        {"", 3, {}},
        {" \t\r\n", 3, {}},
        {"a", 3, {"a"}},
        {"  a\tb \r\nc  d", 3, {"a", "b", "c"}},
        {"a b", 2, {"a", "b"}},
        {std::string("x\0y z", 5), 4, {std::string_view("x\0y", 3), "z"}},
    };
    for (const auto& c : cases) {
        std::string_view out[4];
        // FirstWords returns how many views it filled, never more than max.
        const std::size_t n = FirstWords(c.text, out, c.max);
        EXPECT_EQ(Words(out, out + n), c.want) << testing::PrintToString(c.text);
        const Words all = SplitWords(c.text);
        // The same words must come from the first max of SplitWords, so the two splitters cannot
        // drift apart.
        EXPECT_EQ(Words(all.begin(), all.begin() + std::min(all.size(), c.max)), c.want);
    }
}

// strtoull's reading of a whole word, for words of any length.
TEST(TextLines, WholeDecimalTakesTheWordOrNothing)
{
    // A word counts only if all of it is digits. Seventy leading zeros still read as 42, a zero
    // byte ends the number as it would end a C string, and twenty nines clamp to ULLONG_MAX.
    const std::pair<std::string, std::optional<unsigned long long>> cases[] = {
        {"1002", 1002},
        {"1002x", std::nullopt},
        {"x", std::nullopt},
        {std::string(70, '0') + "42", 42},          // longer than the buffer on the stack
        {std::string(70, '0') + "4x", std::nullopt},
        {std::string("12\0x", 4), 12},               // a zero byte ends the text as for strtoull
        {"99999999999999999999", ULLONG_MAX},       // clamped as strtoull clamps
    };
    for (const auto& [word, want] : cases) EXPECT_EQ(WholeDecimal(word), want) << testing::PrintToString(word);
}

TEST(TcpTable, StateNumbersMapToTheMibOnes)
{
    // Pairs of a Linux TCP state number and the MIB state: 1 (established) gives 5, 10 (listen)
    // gives 2, 6 (time-wait) gives 11. 0 and 13 lie outside the kernel's range and give 0.
    const std::pair<unsigned, DWORD> table[] = {{1, 5},  {2, 3},  {3, 4},  {4, 6},  {5, 7},  {6, 11}, {7, 1},
                                                {8, 8},  {9, 10}, {10, 2}, {11, 9}, {12, 4}, {0, 0},  {13, 0}};
    for (auto [linux, mib] : table) EXPECT_EQ(MibTcpStateOf(linux), mib) << linux;
}

TEST(TcpTable, RowsOfBothFilesWithMappedRowsInTheIpv4Table)
{
    FakeTree tree;
    tree.Write("proc/net/tcp", std::string(kTcpHeader) +
                                   // 127.0.0.1:22 listening, inode 1001
                                   "   0: 0100007F:0016 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1001 1\n"
                                   // 192.0.2.5:40000 -> 198.51.100.7:80 established, inode 1002
                                   "   1: 050200C0:9C40 076433C6:0050 01 00000000:00000000 00:00000000 00000000  1000        0 1002 1\n"
                                   "garbage line\n"
                                   "   2: 0100007F:ZZZZ 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1003 1\n");
    // Each IPv6 address is four 32-bit words, each in reverse byte order: B80D0120 starts
    // 2001:db8. The row with ::ffff: addresses is an IPv4 connection.
    tree.Write("proc/net/tcp6",
               std::string(kTcp6Header) +
                   // [::]:443 listening
                   "   0: 00000000000000000000000000000000:01BB 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 2001 1\n"
                   // ::ffff:192.0.2.5:8080 <- ::ffff:203.0.113.9:5555 established
                   "   1: 0000000000000000FFFF0000050200C0:1F90 0000000000000000FFFF0000097100CB:15B3 01 00000000:00000000 00:00000000 00000000     0        0 2002 1\n"
                   // 2001:db8::1:443 time-wait, no inode
                   "   2: B80D0120000000000000000001000000:01BB B80D0120000000000000000002000000:D431 06 00000000:00000000 00:00000000 00000000     0        0 0 1\n");
    // The owning process is found through fd links of the form socket:[inode]. Link 0 to /dev/null
    // is no socket, and inode 1001 has no link at all, so its pid stays 0.
    tree.Mkdir("proc/4242/fd");
    std::filesystem::create_symlink("socket:[1002]", tree.Base() + "/proc/4242/fd/5");
    std::filesystem::create_symlink("/dev/null", tree.Base() + "/proc/4242/fd/0");
    tree.Mkdir("proc/77/fd");
    std::filesystem::create_symlink("socket:[2002]", tree.Base() + "/proc/77/fd/3");

    // Three rows: the two valid rows of tcp plus the IPv4-mapped row of tcp6, shown as plain IPv4.
    auto v4 = ReadTcpTable(tree.Roots(), AF_INET);
    ASSERT_TRUE(v4);
    ASSERT_EQ(v4->size(), 3u);
    // Sorted by local address: 127.0.0.1, 192.0.2.5:8080 (mapped), 192.0.2.5:40000
    EXPECT_EQ(AddressText((*v4)[0].local), "127.0.0.1");
    EXPECT_EQ((*v4)[0].localPort, 22u);
    EXPECT_EQ((*v4)[0].dwState, MIB_TCP_STATE_LISTEN);
    EXPECT_EQ((*v4)[0].owningPid, 0u);
    EXPECT_EQ(AddressText((*v4)[1].local), "192.0.2.5");
    EXPECT_EQ((*v4)[1].localPort, 8080u);
    EXPECT_EQ((*v4)[1].local.family, AF_INET);
    EXPECT_EQ(AddressText((*v4)[1].remote), "203.0.113.9");
    EXPECT_EQ((*v4)[1].remotePort, 5555u);
    EXPECT_EQ((*v4)[1].owningPid, 77u);
    EXPECT_EQ(AddressText((*v4)[2].remote), "198.51.100.7");
    EXPECT_EQ((*v4)[2].remotePort, 80u);
    EXPECT_EQ((*v4)[2].dwState, MIB_TCP_STATE_ESTAB);
    EXPECT_EQ((*v4)[2].owningPid, 4242u);

    auto v6 = ReadTcpTable(tree.Roots(), AF_INET6);
    ASSERT_TRUE(v6);
    // The mapped row is in the IPv4 table only, so two of tcp6's three rows remain.
    ASSERT_EQ(v6->size(), 2u);
    EXPECT_EQ(AddressText((*v6)[0].local), "::");
    EXPECT_EQ((*v6)[0].localPort, 443u);
    EXPECT_EQ(AddressText((*v6)[1].local), "2001:db8::1");
    EXPECT_EQ(AddressText((*v6)[1].remote), "2001:db8::2");
    EXPECT_EQ((*v6)[1].dwState, MIB_TCP_STATE_TIME_WAIT);
}

// A missing file gives no table at all, a header alone an empty one. tcp6 is still missing, so its
// answer is none even after tcp exists.
TEST(TcpTable, EmptyAndMissingTables)
{
    FakeTree tree;
    EXPECT_FALSE(ReadTcpTable(tree.Roots(), AF_INET));
    tree.Write("proc/net/tcp", kTcpHeader);
    auto v4 = ReadTcpTable(tree.Roots(), AF_INET);
    ASSERT_TRUE(v4);
    EXPECT_TRUE(v4->empty());
    EXPECT_FALSE(ReadTcpTable(tree.Roots(), AF_INET6));
}

// Rates come from differences between two snapshots. Guest time is already inside user time, and
// iowait counts as idle. In the second snapshot, total busy grows by 80 of 200 (40 %), cpu0 by 60
// of 100, and cpu1 by 20 of 100, its +20 iowait counting as idle.
TEST(ProcStat, CounterValuesOverSnapshotsWithAnOfflineCpu)
{
    FakeTree tree;
    auto stat = [&](const std::string& body) { tree.Write("proc/stat", body + "intr 1 2 3\nctxt 5\n"); };
    // user nice system idle iowait irq softirq steal guest guest_nice
    stat("cpu  100 0 100 800 0 0 0 0 50 0\ncpu0 50 0 50 400 0 0 0 0 50 0\ncpu1 50 0 50 400 0 0 0 0 0 0\n");
    PdhQuery q(tree.Roots());
    // Only % Processor Time of _Total or a numbered processor is accepted; Memory counters and a
    // non-numeric instance are refused at AddCounter.
    auto total = q.AddCounter(L"\\Processor(_Total)\\% Processor Time");
    auto c0 = q.AddCounter(L"\\Processor(0)\\% Processor Time");
    auto c1 = q.AddCounter(L"\\Processor(1)\\% Processor Time");
    ASSERT_TRUE(total && c0 && c1);
    EXPECT_FALSE(q.AddCounter(L"\\Memory\\Available MBytes"));
    EXPECT_FALSE(q.AddCounter(L"\\Processor(x)\\% Processor Time"));
    ASSERT_TRUE(q.CollectQueryData());
    EXPECT_FALSE(q.GetFormattedCounterValue(*total)); // one collection is no rate

    // cpu0 busy +60 of +100 (guest time is not counted again), cpu1 +20
    // busy and +80 iowait/idle; cpu1 then goes offline.
    stat("cpu  180 0 100 900 20 0 0 0 90 0\ncpu0 110 0 50 440 0 0 0 0 90 0\ncpu1 70 0 50 460 20 0 0 0 0 0\n");
    ASSERT_TRUE(q.CollectQueryData());
    EXPECT_DOUBLE_EQ(*q.GetFormattedCounterValue(*total), 40.0);
    EXPECT_DOUBLE_EQ(*q.GetFormattedCounterValue(*c0), 60.0);
    EXPECT_DOUBLE_EQ(*q.GetFormattedCounterValue(*c1), 20.0);

    // In the third snapshot cpu1's line is gone, so its counter has no value while the total still
    // gives 100 busy of 200.
    stat("cpu  280 0 100 1000 20 0 0 0 90 0\ncpu0 210 0 50 540 0 0 0 0 90 0\n");
    ASSERT_TRUE(q.CollectQueryData());
    EXPECT_DOUBLE_EQ(*q.GetFormattedCounterValue(*total), 50.0);
    EXPECT_FALSE(q.GetFormattedCounterValue(*c1));
    // No time passed: no value.
    ASSERT_TRUE(q.CollectQueryData());
    EXPECT_FALSE(q.GetFormattedCounterValue(*total));
    // Without /proc/stat the collection itself fails.
    tree.Remove("proc/stat");
    EXPECT_FALSE(q.CollectQueryData());
}

// A line whose fields are not plain numbers is skipped, not read wrapped.
TEST(ProcStat, LinesWithSignedOrHugeFieldsAreSkipped)
{
    using ZUMO::Platform::ParseProcStat;
    // A minus sign, a plus sign or a field beyond 64 bits makes the aggregate line be dropped
    // while the cpu0 line that follows still parses: busy 10+10 = 20 out of a total of 100.
    for (const char* bad : {"cpu  12061 -54461 572 3 59718 13 0 262 0 0\n",
                            "cpu  1 2 3 +4 5 6 7 8 9 10\n",
                            "cpu  1 2 3 4 5 6 7 99999999999999999999 0 0\n"}) {
        EXPECT_FALSE(ParseProcStat(bad)) << bad;
        auto s = ParseProcStat(std::string(bad) + "cpu0 10 0 10 80 0 0 0 0 0 0\n");
        ASSERT_TRUE(s) << bad;
        EXPECT_FALSE(s->all) << bad;
        ASSERT_EQ(s->cpus.count(0), 1u);
        EXPECT_EQ(s->cpus.at(0).busy, 20u);
        EXPECT_EQ(s->cpus.at(0).total, 100u);
    }
}

// Exact sums of the largest fields read, and CPU numbers up to six digits.
TEST(ProcStat, LongFieldsAndCpuNumbersReadExactly)
{
    using ZUMO::Platform::ParseProcStat;
    // 999999999999999999 + 1 is exactly 10^18, with idle 0 so busy equals total. Four fields are
    // enough for a line. A six-digit CPU number is kept, while seven digits and "cpu7x" are
    // dropped: cpu123456's "1 2 3 4" gives total 10 and busy 6.
    auto s = ParseProcStat("cpu  999999999999999999 1 0 0\ncpu123456 1 2 3 4\ncpu1234567 1 2 3 4\ncpu7x 1 2 3 4\n");
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->all);
    EXPECT_EQ(s->all->total, 1000000000000000000ull);
    EXPECT_EQ(s->all->busy, 1000000000000000000ull);
    ASSERT_EQ(s->cpus.size(), 1u);
    ASSERT_EQ(s->cpus.count(123456), 1u);
    EXPECT_EQ(s->cpus.at(123456).total, 10u);
    EXPECT_EQ(s->cpus.at(123456).busy, 6u);
}

TEST(Meminfo, TotalAndAvailable)
{
    // meminfo counts in kB, so each value is multiplied by 1024.
    auto m = ParseMeminfo("MemTotal:       24682132 kB\nMemFree:        24435472 kB\nMemAvailable:   24367360 kB\n");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->ullTotalPhys, 24682132ull * 1024);
    EXPECT_EQ(m->ullAvailPhys, 24367360ull * 1024);
    // An old kernel without MemAvailable.
    auto old = ParseMeminfo("MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 20 kB\nCached: 300 kB\n");
    ASSERT_TRUE(old);
    EXPECT_EQ(old->ullAvailPhys, 420ull * 1024);
    // A value that is not a number leaves the one read before.
    auto bad = ParseMeminfo("MemTotal: 1000 kB\nMemTotal: 12x kB\nMemAvailable: -\n");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->ullTotalPhys, 1000ull * 1024);
    EXPECT_EQ(bad->ullAvailPhys, 0u);
    EXPECT_FALSE(ParseMeminfo("MemFree: 1 kB\n"));
    EXPECT_FALSE(ParseMeminfo(""));
}

TEST(Power, SupplySets)
{
    struct Supply {
        std::string name, type, online, status, capacity, scope;
    };
    // expected holds the ACLineStatus and BatteryFlag pair. The flag follows the Windows
    // power-status values: 1 high, 2 low, 4 critical, 8 charging, 128 no battery and 255 unknown.
    // With no power_supply folder there is no answer at all.
    struct Case {
        const char* what;
        std::vector<Supply> supplies;
        bool folder;
        std::optional<std::pair<int, int>> expected;
    } cases[] = {
        {"no folder", {}, false, std::nullopt},
        {"no supply: mains, no battery", {}, true, std::pair{1, 128}},
        {"desktop with mains online", {{"AC", "Mains", "1", "", "", ""}}, true, std::pair{1, 128}},
        {"laptop charging at 50 %", {{"AC", "Mains", "1", "", "", ""}, {"BAT0", "Battery", "", "Charging", "50", ""}}, true,
         std::pair{1, 8}},
        {"laptop on battery at 80 %", {{"AC", "Mains", "0", "", "", ""}, {"BAT0", "Battery", "", "Discharging", "80", ""}},
         true, std::pair{0, 1}},
        {"low battery", {{"BAT0", "Battery", "", "Discharging", "20", ""}}, true, std::pair{0, 2}},
        {"critical battery", {{"BAT0", "Battery", "", "Discharging", "3", ""}}, true, std::pair{0, 4}},
        {"full battery, no mains supply listed", {{"BAT0", "Battery", "", "Full", "100", ""}}, true, std::pair{1, 1}},
        {"battery without capacity", {{"BAT0", "Battery", "", "Unknown", "", ""}}, true, std::pair{1, 255}},
        {"a mouse's battery is no system battery", {{"hid-mouse", "Battery", "", "Discharging", "10", "Device"}}, true,
         std::pair{1, 128}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeTree tree;
        if (c.folder) tree.Mkdir("sys/class/power_supply");
        // A supply field left empty gets no file, so the reader sees a missing file, not an empty
        // one.
        for (const auto& s : c.supplies) {
            const std::string f = "sys/class/power_supply/" + s.name + "/";
            tree.Write(f + "type", s.type + "\n");
            if (!s.online.empty()) tree.Write(f + "online", s.online + "\n");
            if (!s.status.empty()) tree.Write(f + "status", s.status + "\n");
            if (!s.capacity.empty()) tree.Write(f + "capacity", s.capacity + "\n");
            if (!s.scope.empty()) tree.Write(f + "scope", s.scope + "\n");
        }
        auto p = GetSystemPowerStatus(tree.Roots());
        ASSERT_EQ(p.has_value(), c.expected.has_value());
        if (p) {
            EXPECT_EQ(p->ACLineStatus, c.expected->first);
            EXPECT_EQ(p->BatteryFlag, c.expected->second);
        }
    }
}

// Reads the live root file system. A drive letter with its backslash and an empty path both fail.
TEST(Disk, StatvfsOfTheRoot)
{
    auto d = GetDiskFreeSpaceEx("/");
    ASSERT_TRUE(d);
    EXPECT_GT(d->totalBytes, 0u);
    EXPECT_LE(d->totalFreeBytes, d->totalBytes);
    EXPECT_LE(d->freeBytesAvailable, d->totalFreeBytes);
    // The drive-letter form with its backslash names no path here.
    EXPECT_FALSE(GetDiskFreeSpaceEx("C:\\"));
    EXPECT_FALSE(GetDiskFreeSpaceEx(""));
}

// Timestamps and window scaling both on give Tcp1323Opts 3. TcpWindowSize and
// GlobalMaxTcpWindowSize are the tab-separated middle and last tcp_rmem fields. ip_no_pmtu_disc 0
// gives EnablePMTUDiscovery 1, and DefaultReceiveWindows is core/rmem_default.
TEST(RegistryLinux, TcpValuesFromProcSys)
{
    FakeTree tree;
    auto sys = [&](const char* rel, const char* v) { tree.Write(std::string("proc/sys/net/") + rel, v); };
    sys("ipv4/tcp_window_scaling", "1\n");
    sys("ipv4/tcp_timestamps", "1\n");
    sys("ipv4/ip_no_pmtu_disc", "0\n");
    sys("ipv4/tcp_rmem", "4096\t131072\t33554432\n");
    sys("core/rmem_default", "212992\n");
    const auto r = tree.Roots();
    using namespace ZUMO::Registry::Linux;
    EXPECT_EQ(Tcp1323Opts(r)->number, 3u);
    EXPECT_EQ(TcpWindowSize(r)->number, 131072u);
    EXPECT_EQ(GlobalMaxTcpWindowSize(r)->number, 33554432u);
    EXPECT_EQ(EnablePMTUDiscovery(r)->number, 1u);
    EXPECT_EQ(DefaultReceiveWindows(r)->number, 212992u);
    sys("ipv4/tcp_window_scaling", "0\n");
    sys("ipv4/tcp_timestamps", "2\n"); // timestamps without random offsets: still on
    sys("ipv4/ip_no_pmtu_disc", "1\n");
    // tcp_rmem with two fields has no third to take, so TcpWindowSize reads as absent rather than
    // from a wrong column.
    sys("ipv4/tcp_rmem", "4096 131072\n");
    EXPECT_EQ(Tcp1323Opts(r)->number, 2u);
    EXPECT_EQ(EnablePMTUDiscovery(r)->number, 0u);
    EXPECT_FALSE(TcpWindowSize(r));
    // In a tree without those files every value reads as absent.
    FakeTree empty;
    EXPECT_FALSE(Tcp1323Opts(empty.Roots()));
    EXPECT_FALSE(DefaultReceiveWindows(empty.Roots()));
}

// The processor name is the first "model name" line, and without one the Hardware line is used.
TEST(RegistryLinux, ProcessorNameAndProxy)
{
    using namespace ZUMO::Registry::Linux;
    FakeTree tree;
    tree.Write("proc/cpuinfo", "processor\t: 0\nvendor_id\t: AuthenticAMD\nmodel name\t: AMD EPYC 7B13\n\nprocessor\t: 1\n");
    EXPECT_EQ(ProcessorNameString(tree.Roots())->text, "AMD EPYC 7B13");
    tree.Write("proc/cpuinfo", "processor\t: 0\nBogoMIPS\t: 50.00\nHardware\t: BCM2835\n");
    EXPECT_EQ(ProcessorNameString(tree.Roots())->text, "BCM2835");

    // No proxy settings mean both values are absent. "manual" enables the proxy and joins host and
    // port; "none" disables it and gives no server; "auto" reads as disabled, and its server is
    // the bare host because port 0 is left off.
    EXPECT_FALSE(ProxyEnableOf(std::nullopt));
    EXPECT_FALSE(ProxyServerOf(std::nullopt));
    ProxySettings manual{"manual", "proxy.example", 3128};
    EXPECT_EQ(ProxyEnableOf(manual)->number, 1u);
    EXPECT_EQ(ProxyServerOf(manual)->text, "proxy.example:3128");
    ProxySettings none{"none", "", 8080};
    EXPECT_EQ(ProxyEnableOf(none)->number, 0u);
    EXPECT_FALSE(ProxyServerOf(none));
    ProxySettings autoMode{"auto", "proxy.example", 0};
    EXPECT_EQ(ProxyEnableOf(autoMode)->number, 0u);
    EXPECT_EQ(ProxyServerOf(autoMode)->text, "proxy.example");
}

// The same list as in the registry test, here also checking that each entry has a reader,
// EnableWsd alone without one.
TEST(RegistryLinux, EveryValueTheProgramReadsIsKnownWithItsSource)
{
    using velmora_test::kTcpipParameters;
    for (auto [key, name] : velmora_test::kProgramRegistryValues) {
        const ZUMO::Registry::Entry* e = ZUMO::Registry::Find(key, name);
        ASSERT_TRUE(e) << wxString(name).utf8_string();
        // EnableWsd has no Linux value: it reads as absent, which means the same.
        EXPECT_EQ(bool(e->read), wxString(name) != L"EnableWsd") << wxString(name).utf8_string();
    }
    // The live answers this machine gives are numbers where numbers belong.
    long n = -1;
    // Live values from this machine: Tcp1323Opts must be a number from 0 to 3, and
    // DefaultReceiveWindows a number.
    EXPECT_TRUE(ReadRegistryValue(kTcpipParameters, L"Tcp1323Opts").ToLong(&n));
    EXPECT_TRUE(n >= 0 && n <= 3);
    EXPECT_TRUE(ReadRegistryValue(velmora_test::kAfdParameters, L"DefaultReceiveWindows").ToLong(&n));
    EXPECT_EQ(ReadRegistryValue(kTcpipParameters, L"NoSuchValue"), "");
}

TEST(NetshLines, FilledFromProcSys)
{
    FakeTree tree;
    auto sys = [&](const char* rel, const char* v) { tree.Write(std::string("proc/sys/net/ipv4/") + rel, v); };
    sys("tcp_moderate_rcvbuf", "1\n");
    sys("tcp_congestion_control", "cubic\n");
    sys("tcp_ecn", "2\n");
    sys("tcp_timestamps", "1\n");
    auto lines = TcpGlobalLines(tree.Roots());
    // A line matches when it starts with the label and ends with the value text, whatever padding
    // lies between.
    auto has = [&](const std::string& label, const std::string& value) {
        for (const auto& l : lines)
            if (l.rfind(label, 0) == 0 && l.size() > value.size() && l.compare(l.size() - value.size(), value.size(), value) == 0)
                return true;
        return false;
    };
    // tcp_moderate_rcvbuf 1 reads as auto-tuning "normal", and tcp_ecn 2 as ECN "disabled".
    // Chimney offload is always "disabled", and no Receive-Side Scaling or NetDMA lines appear.
    EXPECT_TRUE(has("Receive Window Auto-Tuning Level", ": normal"));
    EXPECT_TRUE(has("Add-On Congestion Control Provider", ": cubic"));
    EXPECT_TRUE(has("RFC 1323 Timestamps", ": enabled"));
    EXPECT_TRUE(has("Chimney Offload State", ": disabled"));
    EXPECT_TRUE(has("ECN Capability", ": disabled"));
    for (const auto& l : lines) {
        EXPECT_EQ(l.find("Receive-Side Scaling"), std::string::npos);
        EXPECT_EQ(l.find("NetDMA"), std::string::npos);
    }
    sys("tcp_moderate_rcvbuf", "0\n");
    sys("tcp_congestion_control", "reno\n");
    lines = TcpGlobalLines(tree.Roots());
    EXPECT_TRUE(has("Receive Window Auto-Tuning Level", ": disabled"));
    // reno reads as congestion provider "none". "x:y" is no algorithm name, so the line is left
    // out entirely.
    EXPECT_TRUE(has("Add-On Congestion Control Provider", ": none"));
    sys("tcp_congestion_control", "x:y\n"); // not a name: no line
    lines = TcpGlobalLines(tree.Roots());
    for (const auto& l : lines) EXPECT_EQ(l.find("Congestion"), std::string::npos);
}

TEST(WmiBackend, TheSixQueriesAndUnknownOnes)
{
    FakeTree tree;
    tree.Write("etc/os-release", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    tree.Write("proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
    tree.Write("proc/sys/kernel/hostname", "pc1\n");
    tree.Write("proc/meminfo", "MemTotal: 2048 kB\nMemAvailable: 1024 kB\n");
    tree.Write("proc/cpuinfo", "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel Core i5\n\nprocessor\t: 1\n"
                               "vendor_id\t: GenuineIntel\nmodel name\t: Intel Core i5\n");
    tree.Write("sys/class/dmi/id/sys_vendor", "Example Computers\n");
    tree.Write("sys/class/dmi/id/product_name", "Model 7\n");
    // The disk function answers only for "/"; its second and third fields come back below as Size
    // 4 GiB (4294967296) and FreeSpace 3 GiB (3221225472).
    WmiBackend b(tree.Roots(), [](const std::string& p) -> std::optional<DiskSpace> {
        if (p != "/") return std::nullopt;
        return DiskSpace{1, 4ull << 30, 3ull << 30};
    });
    // Joins each property as name=value; followed by a semicolon. Dereferencing r assumes the
    // query succeeded.
    auto text = [](const std::optional<std::vector<WmiProperty>>& r) {
        std::string s;
        for (const auto& p : *r) s += p.name.utf8_string() + "=" + p.value.utf8_string() + ";";
        return s;
    };
    auto os = b.ExecQuery("root\\CIMV2", "Select * from Win32_OperatingSystem");
    ASSERT_TRUE(os);
    // FreePhysicalMemory and TotalVisibleMemorySize stay in kB, as meminfo gives them. Values with
    // no Linux source read "(Null)", and the system drive is "/".
    EXPECT_EQ(text(os), "Caption=Debian GNU/Linux 12 (bookworm);CSDVersion=(Null);CSName=pc1;FreePhysicalMemory=1024;"
                        "OSArchitecture=(Null);SystemDrive=/;TotalVisibleMemorySize=2048;Version=6.1.0-18-amd64;");
    // The namespace and query match regardless of case, and runs of spaces in the query do not
    // matter. NumberOfLogicalProcessors counts the processor entries in cpuinfo.
    EXPECT_EQ(text(b.ExecQuery("root\\cimv2", "select  *  FROM win32_processor")),
              "Manufacturer=GenuineIntel;Name=Intel Core i5;NumberOfLogicalProcessors=2;");
    EXPECT_EQ(text(b.ExecQuery("root\\CIMV2", "Select * from Win32_ComputerSystem")),
              "Manufacturer=Example Computers;Model=Model 7;Name=pc1;");
    EXPECT_EQ(text(b.ExecQuery("root\\CIMV2", "Select * from Win32_LogicalDisk")),
              "Caption=/;DeviceID=/;FileSystem=(Null);FreeSpace=3221225472;Size=4294967296;");
    // Queries Windows would accept but that have nothing here give an empty list, which differs
    // from the refusals below that give no answer at all.
    EXPECT_EQ(text(b.ExecQuery("root\\CIMV2", "Select * from Win32_QuickFixEngineering")), "");
    EXPECT_EQ(text(b.ExecQuery("root\\SecurityCenter2", "Select * from AntiVirusProduct")), "");
    EXPECT_EQ(text(b.ExecQuery("root\\SecurityCenter", "Select * from AntiVirusProduct")), "");
    // What Windows would refuse.
    EXPECT_FALSE(b.ExecQuery("root\\CIMV2", "Select * from AntiVirusProduct"));
    EXPECT_FALSE(b.ExecQuery("root\\WMI", "Select * from Win32_Processor"));
    EXPECT_FALSE(b.ExecQuery("root\\CIMV2", "Select * from Win32_BIOS"));
    // Each query KnownQueries lists must be answered.
    for (const auto& [ns, q] : WmiBackend::KnownQueries()) EXPECT_TRUE(b.ExecQuery(ns, q)) << q.utf8_string();

    // Without DMI the computer is its host name only; without os-release
    // the system is Linux.
    tree.Remove("sys/class/dmi");
    tree.Remove("etc/os-release");
    EXPECT_EQ(text(b.ExecQuery("root\\CIMV2", "Select * from Win32_ComputerSystem")), "Name=pc1;");
    // The first property is Caption. Without os-release it is "Linux"; with NAME and VERSION but
    // no PRETTY_NAME the two are joined with a space.
    EXPECT_EQ((*b.ExecQuery("root\\CIMV2", "Select * from Win32_OperatingSystem"))[0].value, "Linux");
    tree.Write("etc/os-release", "NAME=Alpine\nVERSION=3.19\n");
    EXPECT_EQ((*b.ExecQuery("root\\CIMV2", "Select * from Win32_OperatingSystem"))[0].value, "Alpine 3.19");
}

} // namespace
