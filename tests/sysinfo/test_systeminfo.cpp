// System facts, registry values, the netsh probe, resource sampling and
// the WMI collector.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/process.h>

#include "common/workers.h"
#include "gCommon.h"
#include "platform/osversion.h"
#include "support/testenv.h"
#include "support/fakesys.h"
#include "sysinfo/systeminfo.h"
#include "sysinfo/tcpconn.h"
#include "wmi.h"

using namespace ZUMO::Platform;
using velmora_test::Addr;
using velmora_test::FakeTree;
using velmora_test::LogCapture;

namespace {

const wxString kTcpip = L"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";
const wxString kInternet = L"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// A RegistryReader that ignores the key and answers by value name alone: a name in values gives
// its text, and any other name gives an empty string. When asked is given, every name looked up is
// appended to it.
RegistryReader Fake(std::map<std::string, std::string> values, std::vector<std::string>* asked = nullptr)
{
    return [values, asked](const wxString&, const wxString& name) {
        if (asked) asked->push_back(name.utf8_string());
        auto it = values.find(name.utf8_string());
        return it == values.end() ? wxString() : wxString::FromUTF8(it->second.c_str());
    };
}

// The proxy text is the server only when ProxyEnable is "1" and ProxyServer is not empty; every
// other case gives "null".
TEST(RegistryInfo, DefaultsValuesAndTheProxyRule)
{
    struct Case {
        const char* what;
        std::map<std::string, std::string> values;
        const char* proxy;
    } cases[] = {
        {"nothing set", {}, "null"},
        {"proxy on", {{"ProxyEnable", "1"}, {"ProxyServer", "proxy.example:8080"}}, "proxy.example:8080"},
        {"proxy on, no server", {{"ProxyEnable", "1"}, {"ProxyServer", ""}}, "null"},
        {"proxy off, server set", {{"ProxyEnable", "0"}, {"ProxyServer", "proxy.example:8080"}}, "null"},
        {"no switch, server set", {{"ProxyServer", "proxy.example:8080"}}, "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZUMO::gCommon com;
        // A stale Tcp1323Opts must be replaced, so an absent value becomes "-1" rather than
        // keeping the earlier text.
        com.gszTcp1323Opts = wxString("stale");
        std::vector<std::string> asked;
        GetRegistryInfo(com, Fake(c.values, &asked));
        EXPECT_EQ(com.gszProxyServer.Get(), c.proxy);
        EXPECT_EQ(com.gszTcp1323Opts.Get(), "-1");
        EXPECT_EQ(com.gszEnableWsd.Get(), "-1");
        const bool askedServer = std::find(asked.begin(), asked.end(), "ProxyServer") != asked.end();
        // ProxyServer is looked up only when ProxyEnable exists, whatever its value: "proxy off,
        // server set" asks for it, and "no switch, server set" does not.
        EXPECT_EQ(askedServer, c.values.count("ProxyEnable") == 1);
    }
    ZUMO::gCommon com;
    // Each value present is copied as its text.
    GetRegistryInfo(com, Fake({{"Tcp1323Opts", "3"}, {"GlobalMaxTcpWindowSize", "33554432"}, {"TcpWindowSize", "131072"},
                               {"EnablePMTUDiscovery", "1"}, {"DefaultReceiveWindows", "212992"},
                               {"ProcessorNameString", "CPU"}}));
    EXPECT_EQ(com.gszTcp1323Opts.Get(), "3");
    EXPECT_EQ(com.gszGlobalMaxTcpWindowSize.Get(), "33554432");
    EXPECT_EQ(com.gszTcpWindowSize.Get(), "131072");
    EXPECT_EQ(com.gszEnablePMTUDiscovery.Get(), "1");
    EXPECT_EQ(com.gszDefaultReceiveWindows.Get(), "212992");
    EXPECT_EQ(com.gszCpuName.Get(), "CPU"); // read before Vista only
    ZUMO::gCommon vista;
    // With gbVistaOrLater set, the CPU name already in place is kept.
    vista.gbVistaOrLater = true;
    vista.gszCpuName = wxString("from WMI");
    GetRegistryInfo(vista, Fake({{"ProcessorNameString", "CPU"}}));
    EXPECT_EQ(vista.gszCpuName.Get(), "from WMI");
}

// Combines a fake file tree, an empty network source, two registry values and a disk query that
// knows only "/".
struct SystemFixture {
    FakeTree tree;
    std::shared_ptr<FixedNetSource> net = std::make_shared<FixedNetSource>();
    IpHelper ip{net, SysRoots::Under("/nonexistent")};
    SystemInfoSources Sources()
    {
        SystemInfoSources s;
        s.roots = tree.Roots();
        s.ip = &ip;
        s.registry = Fake({{"Tcp1323Opts", "3"}, {"TcpWindowSize", "131072"}});
        s.disk = [](const std::string& p) -> std::optional<DiskSpace> {
            if (p != "/") return std::nullopt;
            // The third field becomes the free space: 5 × 2^29 bytes = 2.5 × 2^30, read back as
            // 2.5.
            return DiskSpace{0, 0, 5ull << 29}; // 2.5 GiB
        };
        return s;
    }
};

TEST(SystemInfo, MemoryPowerNetParameterAndDisk)
{
    SystemFixture f;
    // 2097152 kB / 1024 gives 2048 MB in total. The empty power_supply folder leads to "1,128".
    f.tree.Write("proc/meminfo", "MemTotal:  2097152 kB\nMemAvailable: 1048576 kB\n");
    f.tree.Mkdir("sys/class/power_supply");
    ZUMO::gCommon com;
    com.gszNetshInfo = wxString("1,0,3,0,-1,-1,-1");
    com.gszSystemDrive = wxString("/");
    // Preset to 1400 so that the reset to 0 below shows the adapter step ran.
    com.gdwMTU_v4 = 1400;
    LogCapture log;
    vGetSystemInfo(com, f.Sources());
    EXPECT_TRUE(com.gbVistaOrLater.load()); // the fixed 6.2
    EXPECT_EQ(com.giTotalMemMB.load(), 2048);
    EXPECT_EQ(com.gszPowerStatus.Get(), "1,128");
    // 3 and 131072 are the two registry values the fixture gives. The tail is the preset netsh
    // text, unchanged.
    EXPECT_EQ(com.gszNetParameter.Get(), "3,-1,131072,-1,-1,MTU,-1,1,0,3,0,-1,-1,-1");
    EXPECT_FLOAT_EQ(com.gfSystemDriveFreeSpace.load(), 2.5f);
    EXPECT_TRUE(log.Has("SystemDriveFreeSpace = 2.50"));
    EXPECT_TRUE(log.Has("Finish GetSystem info."));
    EXPECT_TRUE(log.Has("NetParameter:3,-1,131072,-1,-1,MTU,-1,1,0,3,0,-1,-1,-1"));
    EXPECT_EQ(com.gdwMTU_v4.load(), 0u); // no route here
}

TEST(SystemInfo, NoPowerFolderNoDriveAndAFailedDiskQuery)
{
    // First run: no meminfo, no power folder and no system drive. Total memory and free space keep
    // their preset 99 and 7, and no finish line is logged.
    SystemFixture f;
    ZUMO::gCommon com;
    com.gfSystemDriveFreeSpace = 7.0f;
    com.giTotalMemMB = 99;
    {
        LogCapture log;
        vGetSystemInfo(com, f.Sources());
        EXPECT_EQ(com.gszPowerStatus.Get(), "null");
        EXPECT_EQ(com.giTotalMemMB.load(), 99); // meminfo unreadable
        EXPECT_FLOAT_EQ(com.gfSystemDriveFreeSpace.load(), 7.0f);
        EXPECT_FALSE(log.Has("Finish GetSystem info."));
    }
    // The disk query rejects "C:", so the free space stays 7, yet this run reaches its finish
    // line.
    com.gszSystemDrive = wxString("C:");
    LogCapture log;
    vGetSystemInfo(com, f.Sources());
    EXPECT_FLOAT_EQ(com.gfSystemDriveFreeSpace.load(), 7.0f);
    EXPECT_TRUE(log.Has("Finish GetSystem info."));
}

// ---- netsh ----

std::vector<wxString> Lines(const char* text)
{
    // Splits on '\n' only, so a "\r" stays at the end of a line. A text ending in a newline yields
    // a last empty line ("a\n" gives "a" and ""), and "" yields one empty line.
    std::vector<wxString> out;
    wxString t = wxString::FromUTF8(text);
    size_t pos = 0;
    while (pos <= t.length()) {
        size_t nl = t.find('\n', pos);
        if (nl == wxString::npos) nl = t.length();
        out.push_back(t.Mid(pos, nl - pos));
        pos = nl + 1;
    }
    return out;
}

// As an English Windows prints it (Windows 7 era), CR LF line ends.
const char kWindowsEnglish[] =
    "Querying active state...\r\n"
    "\r\n"
    "TCP Global Parameters\r\n"
    "----------------------------------------------\r\n"
    "Receive-Side Scaling State          : enabled\r\n"
    "Chimney Offload State               : automatic\r\n"
    "NetDMA State                        : enabled\r\n"
    "Direct Cache Access (DCA)           : disabled\r\n"
    "Receive Window Auto-Tuning Level    : highlyrestricted\r\n"
    "Add-On Congestion Control Provider  : ctcp\r\n"
    "ECN Capability                      : disabled\r\n"
    "RFC 1323 Timestamps                 : disabled\r\n";

// A Traditional Chinese Windows: translated labels, English values.
const char kWindowsChinese[] =
    "查詢使用中狀態...\r\n"
    "\r\n"
    "TCP 全域參數\r\n"
    "----------------------------------------------\r\n"
    "接收端調整狀態                      : disabled\r\n"
    "Chimney 卸載狀態                    : disabled\r\n"
    "NetDMA 狀態                         : disabled\r\n"
    "直接快取存取 (DCA)                  : disabled\r\n"
    "接收視窗自動調整層級                : restricted\r\n"
    "附加元件壅塞控制提供者              : none\r\n"
    "ECN 功能                            : disabled\r\n"
    "RFC 1323 時間戳記                   : enabled\r\n";

// Traced from the cases, the fields are RSS, chimney, auto-tuning, congestion provider, two more,
// then RFC 1323 timestamps, with -1 for unknown. The value maps are: RSS disabled 0, enabled 1,
// other 2; chimney disabled 0, automatic 2, other 3; auto-tuning highlyrestricted 1, restricted 2,
// normal 3, experimental 4; provider none 0, ctcp 1, default 2.
TEST(Netsh, ParserOverOutputsOfSeveralKinds)
{
    struct Case {
        const char* what;
        const char* text;
        const char* expected;
    } cases[] = {
        {"four English lines", "Receive-Side Scaling State : enabled\nChimney Offload State : disabled\n"
                               "Receive Window Auto-Tuning Level : normal\nAdd-On Congestion Control Provider : none\n",
         "1,0,3,0,-1,-1,-1"},
        {"experimental auto-tuning", "Receive Window Auto-Tuning Level : experimental\n", "-1,-1,4,-1,-1,-1,-1"},
        {"a second colon skips the line", "Receive-Side Scaling State : enabled : really\n", "-1,-1,-1,-1,-1,-1,-1"},
        {"nothing known", "Hello\nThe following command was not found: int tcp show global.\n", "-1,-1,-1,-1,-1,-1,-1"},
        {"empty", "", "-1,-1,-1,-1,-1,-1,-1"},
        {"odd values", "Chimney Offload State : whatever\nAdd-On Congestion Control Provider : default\n"
                       "Receive-Side Scaling State : unsupported\n",
         "2,3,-1,2,-1,-1,-1"},
        {"Windows, English", kWindowsEnglish, "1,2,1,1,1,0,0"},
        {"Windows, Chinese", kWindowsChinese, "0,0,2,0,0,0,1"},
        {"the other Chinese wordings", "接收端的縮放狀態 : enabled\n接收窗口自動調整層級 : normal\n附加元件阻塞控制提供者 : ctcp\n",
         "1,-1,3,1,-1,-1,-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ParseNetshOutput(Lines(c.text)).Text().utf8_string(), c.expected);
    }
    // Lines gives "a : b", "", "c\r" and "". The collected text joins the non-empty lines with no
    // separator and without the "\r", giving "a : bc".
    NetshState s = ParseNetshOutput(Lines("a : b\n\nc\r\n"));
    EXPECT_EQ(s.collected, "a : bc");
}

// A process object for one child. Nothing runs the toolkit's event loop
// here, so the test hands the caught SIGCHLD to the toolkit itself until the
// child's end has been reported (the object must live until then).
class TestProcess : public wxProcess {
public:
    // wxPROCESS_REDIRECT connects the child's standard streams to the parent through pipes.
    TestProcess() : wxProcess(wxPROCESS_REDIRECT) {}
    void OnTerminate(int, int) override { ended = true; }
    // Polls at most 2000 times with 5 ms sleeps, about 10 s in all, and returns whether
    // OnTerminate has run.
    bool EndReported()
    {
        for (int i = 0; i < 2000 && !ended; ++i) {
            // wxTheApp would name the GUI application class, not linked here.
            wxAppConsole::GetInstance()->CheckSignal();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return ended;
    }
    bool ended = false;
};

// The probe runs on a worker of the registry; each test waits for it.
struct ProbeRun {
    NetshProbe probe;
    // Joins every registry worker, waiting up to 30 s, before the test's objects are destroyed.
    // Done waits up to 20 s for the probe.
    ~ProbeRun() { ZUMO::WorkerRegistry::Instance().JoinAll(std::chrono::seconds(30)); }
    bool Done() { return probe.Wait(std::chrono::seconds(20)); }
};

TEST(Netsh, TheStandInRunsAsAChildAndIsParsed)
{
    // The netsh program built beside the tests. Its output is expected to parse to what this
    // machine's /proc/sys values give.
    const std::string standIn = velmora_test::BinaryDir() + "/netsh";
    ZUMO::gCommon com;
    LogCapture log;
    TestProcess process;
    {
        ProbeRun run;
        run.probe.Start(com, process, standIn);
        ASSERT_TRUE(run.Done());
    }
    EXPECT_TRUE(process.EndReported());
    // Expected from this machine's own settings.
    auto flag = [](const char* rel) { return ReadInteger(std::string("/proc/sys/net/ipv4/") + rel); };
    auto cc = ReadFirstLine("/proc/sys/net/ipv4/tcp_congestion_control").value_or("");
    // Auto-tuning is 3 when tcp_moderate_rcvbuf is non-zero, 0 when it is zero and -1 when it is
    // unreadable. RFC 1323 is derived from tcp_timestamps the same way, as 1, 0 or -1.
    const int tuning = flag("tcp_moderate_rcvbuf") ? (*flag("tcp_moderate_rcvbuf") ? 3 : 0) : -1;
    // The provider is 0 for reno, 2 for any other algorithm and -1 when the file gives nothing.
    const int provider = cc.empty() ? -1 : (cc == "reno" ? 0 : 2);
    const int rfc1323 = flag("tcp_timestamps") ? (*flag("tcp_timestamps") ? 1 : 0) : -1;
    EXPECT_EQ(com.gszNetshInfo.Get(), wxString::Format("-1,0,%d,%d,-1,-1,%d", tuning, provider, rfc1323));
    EXPECT_TRUE(log.Has("NetshInfo=" + com.gszNetshInfo.Get()));

    ProbeRun run;
    ZUMO::gCommon missing;
    TestProcess notStarted;
    // A path that does not exist, and then a bare name, both leave every field at -1.
    run.probe.Start(missing, notStarted, velmora_test::BinaryDir() + "/no-such-netsh");
    ASSERT_TRUE(run.Done());
    EXPECT_EQ(missing.gszNetshInfo.Get(), "-1,-1,-1,-1,-1,-1,-1");
    ZUMO::gCommon relative;
    run.probe.Start(relative, notStarted, "netsh"); // never through a search path
    ASSERT_TRUE(run.Done());
    EXPECT_EQ(relative.gszNetshInfo.Get(), "-1,-1,-1,-1,-1,-1,-1");
}

// A stand-in that prints a labelled line and then hangs past the deadline.
class HangingNetsh {
public:
    // Each process gets its own directory, named with its pid, holding a script that prints one
    // labelled line and then execs sleep 30. Because exec replaces the shell, the pid that gets
    // killed is the sleep itself.
    HangingNetsh() : m_dir(std::filesystem::temp_directory_path() / ("netsh-hang-" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(m_dir);
        std::ofstream(Path()) << "#!/bin/sh\necho 'Receive-Side Scaling State : enabled'\nexec sleep 30\n";
        // owner_all gives the owner read, write and execute permission, so the script can be run.
        std::filesystem::permissions(Path(), std::filesystem::perms::owner_all);
    }
    // The directory and the script are removed when the object is destroyed.
    ~HangingNetsh() { std::filesystem::remove_all(m_dir); }
    std::string Path() const { return (m_dir / "netsh").string(); }

private:
    std::filesystem::path m_dir;
};

// A child killed at its deadline is a failure: every value -1, not what it
// printed before. The caller's thread returns at once; whoever reads the
// value meanwhile sees the earlier one, and the system-information thread
// waits for the finished one.
TEST(Netsh, AHangingChildFailsOffTheCallersThread)
{
    HangingNetsh hang;
    ZUMO::gCommon com;
    // "earlier" marks the value a reader sees while the probe runs.
    com.gszNetshInfo = wxString("earlier");
    LogCapture log;
    TestProcess process;
    ProbeRun run;
    const auto t0 = std::chrono::steady_clock::now();
    // The 1500 ms deadline exceeds the 1000 ms that Start may take, so a Start that waited for the
    // child would fail the next check.
    run.probe.Start(com, process, hang.Path(), 1500);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
    EXPECT_EQ(com.gszNetshInfo.Get(), "earlier");
    // A zero wait only reports that the probe has not finished yet.
    EXPECT_FALSE(run.probe.Wait(std::chrono::milliseconds(0)));

    SystemFixture f;
    SystemInfoSources sources = f.Sources();
    // Given the probe, vGetSystemInfo waits for its result, so NetParameter ends in seven -1
    // fields rather than "earlier".
    sources.netsh = &run.probe;
    vGetSystemInfo(com, sources);
    // The streamed text shows the actual value when the check fails.
    EXPECT_TRUE(com.gszNetParameter.Get().EndsWith(",-1,-1,-1,-1,-1,-1,-1")) << com.gszNetParameter.Get();
    EXPECT_EQ(com.gszNetshInfo.Get(), "-1,-1,-1,-1,-1,-1,-1");
    EXPECT_TRUE(log.Has("NetshInfo=-1,-1,-1,-1,-1,-1,-1"));
    EXPECT_TRUE(process.EndReported());
}

// A probe started (or a value set) later supersedes one still running: the
// earlier one, ending after it, sets nothing.
TEST(Netsh, ALaterProbeSupersedesOneStillRunning)
{
    HangingNetsh hang;
    ZUMO::gCommon com;
    TestProcess first;
    ProbeRun run;
    // The deadline is 1000 ms. Set, called right after, supersedes the running probe and finishes
    // it at once, as the zero wait shows.
    run.probe.Start(com, first, hang.Path(), 1000);
    run.probe.Set(com, "-1,-1,-1,-1,-1,-1,-2");
    EXPECT_TRUE(run.probe.Wait(std::chrono::milliseconds(0)));
    EXPECT_TRUE(first.EndReported()); // killed at its deadline, after the value was set
    // Allows up to 10 s for the first worker, whose child is killed at its deadline, to finish.
    // The value that worker would have set must not replace "-2".
    ZUMO::WorkerRegistry::Instance().JoinAll(std::chrono::seconds(10));
    EXPECT_EQ(com.gszNetshInfo.Get(), "-1,-1,-1,-1,-1,-1,-2");
}

TEST(Netsh, AChildIsBoundedInTimeAndSize)
{
    // Each run gives a program, its arguments, a deadline in ms, a byte limit and the expected
    // end. sleep 30 outlasts 300 ms and is killed; yes writes without end and is killed at 20000
    // bytes; echo -n ends by itself, and its last line, which has no newline, is still delivered.
    struct Run {
        const char* what;
        std::string path;
        std::vector<std::string> args;
        int timeoutMs;
        std::size_t maxBytes;
        ChildEnd end;
    } runs[] = {
        {"silent past the deadline", "/bin/sleep", {"30"}, 300, 1 << 20, ChildEnd::Killed},
        {"endless output", "/usr/bin/yes", {}, 10000, 20000, ChildEnd::Killed},
        {"no line end", "/bin/echo", {"-n", "no line end"}, 10000, 1 << 20, ChildEnd::Ended},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.what);
        TestProcess process;
        const auto t0 = std::chrono::steady_clock::now();
        std::optional<ChildPipes> child = StartChild(process, r.path, r.args);
        ASSERT_TRUE(child.has_value());
        std::vector<std::string> got;
        std::size_t bytes = 0;
        // Each delivered line counts one extra byte for its newline, so the total compared with
        // maxBytes includes the line ends.
        EXPECT_EQ(ReadChildLines(*child, [&](const std::string& l) { got.push_back(l); bytes += l.size() + 1; },
                                 r.timeoutMs, r.maxBytes),
                  r.end);
        // Every case, even those with 10 s deadlines, must end within 5 s.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
        EXPECT_LE(bytes, r.maxBytes);
        if (r.end == ChildEnd::Ended) {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0], "no line end");
        }
        // Killed or ended, each child's end comes as the toolkit's event.
        EXPECT_TRUE(process.EndReported());
    }
    // The stop flag cuts a silent child at once.
    TestProcess process;
    std::optional<ChildPipes> child = StartChild(process, "/bin/sleep", {"30"});
    ASSERT_TRUE(child.has_value());
    const auto t0 = std::chrono::steady_clock::now();
    // The stop function always returns true, so the 20000 ms deadline plays no part and the child
    // is killed within 2 s.
    EXPECT_EQ(ReadChildLines(*child, [](const std::string&) {}, 20000, 1 << 20, [] { return true; }), ChildEnd::Killed);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_TRUE(process.EndReported());
}

// ---- resource sampling ----

TEST(ResourceSampling, SumsOverStatSnapshotsWithFailedSamples)
{
    FakeTree tree;
    auto stat = [&](const std::string& body) { tree.Write("proc/stat", body); };
    tree.Write("proc/meminfo", "MemTotal: 4194304 kB\nMemAvailable: 1572864 kB\n"); // 1536 MiB
    // Baseline: the total has 0 busy and 1000 idle, and each core has 0 busy and 500 idle.
    stat("cpu  0 0 0 1000 0 0 0 0 0 0\ncpu0 0 0 0 500 0 0 0 0 0 0\ncpu1 0 0 0 500 0 0 0 0 0 0\n");
    ZUMO::gCommon com;
    com.giNumberOfLogicalProcessors = 2;
    CpuLoadSampler cpu(tree.Roots());
    LogCapture log;
    cpu.start_compute_cpu_loading(2);
    EXPECT_TRUE(log.Has("start_compute_cpu_loading 1"));
    ASSERT_EQ(cpu.CoreCount(), 2u);

    // 1: total 30 %, cpu0 50 %, cpu1 10 %
    stat("cpu  60 0 0 1140 0 0 0 0 0 0\ncpu0 50 0 0 550 0 0 0 0 0 0\ncpu1 10 0 0 590 0 0 0 0 0 0\n");
    // Traced: the total rises by 60 busy and 140 idle, so 60/200 = 30 %. cpu0 rises by 50 of 100
    // (50 %) and cpu1 by 10 of 100 (10 %).
    vGetSystemResource(com, cpu, tree.Roots());
    // 2: cpu1 offline; total 50 %, cpu0 100 %
    stat("cpu  160 0 0 1240 0 0 0 0 0 0\ncpu0 150 0 0 550 0 0 0 0 0 0\n");
    vGetSystemResource(com, cpu, tree.Roots());
    // 3: /proc/stat unreadable: every counter adds its previous value
    tree.Remove("proc/stat");
    // The sums after three samples are 130 for the total, 250 for cpu0 and 30 for cpu1.
    vGetSystemResource(com, cpu, tree.Roots());

    EXPECT_EQ(com.giResourceSamples.load(), 3);
    EXPECT_DOUBLE_EQ(com.gdCpuLoadSum.load(), 30.0 + 50.0 + 50.0);
    auto sums = cpu.CoreSums();
    ASSERT_EQ(sums.size(), 2u);
    EXPECT_DOUBLE_EQ(sums[0], 50.0 + 100.0 + 100.0);
    EXPECT_DOUBLE_EQ(sums[1], 10.0 + 10.0 + 10.0);
    // Three samples of 1536 each.
    EXPECT_EQ(com.giAvailMemSum.load(), 3 * 1536);

    // One processor: only the total counter; the list stays as it was.
    ZUMO::gCommon one;
    one.giNumberOfLogicalProcessors = 1;
    // With /proc/stat removed above, the single-processor sampler's one sample adds 0 load and
    // leaves the core list empty.
    CpuLoadSampler single(tree.Roots());
    single.start_compute_cpu_loading(1);
    EXPECT_EQ(single.CoreCount(), 0u);
    vGetSystemResource(one, single, tree.Roots());
    EXPECT_EQ(one.giResourceSamples.load(), 1);
    EXPECT_DOUBLE_EQ(one.gdCpuLoadSum.load(), 0.0);
    cpu.Clear();
    EXPECT_EQ(cpu.CoreCount(), 0u);
}

TEST(ResourceSampling, MoreProcessorsCountedThanEntriesIsBounded)
{
    FakeTree tree;
    tree.Write("proc/stat", "cpu  0 0 0 100 0 0 0 0 0 0\ncpu0 0 0 0 100 0 0 0 0 0 0\n");
    CpuLoadSampler cpu(tree.Roots());
    cpu.start_compute_cpu_loading(2);
    ZUMO::gCommon com;
    com.giNumberOfLogicalProcessors = 8; // the count changed after the start
    vGetSystemResource(com, cpu, tree.Roots());
    // The sum list keeps the size set at start, 2, although the count now says 8 and stat lists
    // only one core.
    EXPECT_EQ(cpu.CoreSums().size(), 2u);
}

// ---- WMI collector ----

class FixtureBackend : public WmiBackend {
public:
    using WmiBackend::WmiBackend;
    // Queries naming AntiVirusProduct return antivirus only where the base backend answers that
    // query. QuickFix queries always return hotfixes. Every query is recorded as
    // "namespace|query".
    std::vector<WmiProperty> antivirus;
    std::vector<WmiProperty> hotfixes;
    std::vector<std::string> asked;
    std::optional<std::vector<WmiProperty>> ExecQuery(const wxString& ns, const wxString& q) const override
    {
        // ExecQuery is const, so the record is made through const_cast.
        const_cast<FixtureBackend*>(this)->asked.push_back((ns + "|" + q).utf8_string());
        if (q.Contains("AntiVirusProduct") && WmiBackend::ExecQuery(ns, q)) return antivirus;
        if (q.Contains("QuickFix")) return hotfixes;
        return WmiBackend::ExecQuery(ns, q);
    }
};

// Collects each handler that the finish notice is given.
class Owner : public wxEvtHandler {
public:
    std::vector<wxEvtHandler*> got;
};

TEST(WmiCollector, FactsIntoTheSharedStateAndTheFinishNotice)
{
    FakeTree tree;
    // gszOS joins PRETTY_NAME, a space and osrelease. cpuinfo has three processor lines, so the
    // count is 3 and the first model name is taken.
    tree.Write("etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    tree.Write("proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
    tree.Write("proc/sys/kernel/hostname", "pc1\n");
    tree.Write("proc/cpuinfo", "processor\t: 0\nmodel name\t: Intel Core i5\nprocessor\t: 1\nprocessor\t: 2\n");
    FixtureBackend backend(tree.Roots(), [](const std::string&) -> std::optional<DiskSpace> {
        // 3 × 2^30 bytes free reads back as 3.0.
        return DiskSpace{0, 0, 3ull << 30};
    });
    ZUMO::gCommon com;
    // With no products "null" replaces "stale", and with no updates "KB1" becomes empty.
    com.gszAntiVirus = wxString("stale");
    com.gszHotFixInstalled = wxString("KB1");
    Owner owner;
    ZUMO::WMI::wmiinfo w(&owner, [&owner](wxEvtHandler* o) { owner.got.push_back(o); });
    w.GetWmiInfo(com, backend);
    EXPECT_EQ(com.gszOS.Get(), "Debian GNU/Linux 12 (bookworm) 6.1.0-18-amd64");
    EXPECT_EQ(com.gszAntiVirus.Get(), "null");
    EXPECT_EQ(com.gszCpuName.Get(), "Intel Core i5");
    EXPECT_EQ(com.giNumberOfLogicalProcessors.load(), 3);
    EXPECT_EQ(com.gszSystemDrive.Get(), "/");
    EXPECT_EQ(com.gszHotFixInstalled.Get(), "");
    EXPECT_EQ(com.gszPcModel.Get(), "pc1");
    EXPECT_FLOAT_EQ(com.gfSystemDriveFreeSpace.load(), 3.0f);
    EXPECT_TRUE(com.gbVistaOrLater.load());
    // The fixed 6.2 asks the newer security namespace.
    EXPECT_NE(std::find(backend.asked.begin(), backend.asked.end(), "root\\SecurityCenter2|Select * from AntiVirusProduct"),
              backend.asked.end());
    ASSERT_EQ(owner.got.size(), 1u); // once, at the end, for the owner
    EXPECT_EQ(owner.got[0], &owner);

    // Two products and two updates are joined; a (Null) version is not
    // appended.
    backend.antivirus = {{"displayName", "Guard One"}, {"productState", "266240"}, {"displayName", "Guard Two"}};
    backend.hotfixes = {{"HotFixID", "KB100"}, {"HotFixID", "KB200"}};
    // An empty osrelease leaves the space after PRETTY_NAME at the end of gszOS.
    tree.Write("proc/sys/kernel/osrelease", "");
    // Built with no owner and no notice function.
    ZUMO::WMI::wmiinfo quiet(nullptr);
    quiet.GetWmiInfo(com, backend);
    EXPECT_EQ(com.gszAntiVirus.Get(), "Guard One,Guard Two");
    EXPECT_EQ(com.gszHotFixInstalled.Get(), "KB100,KB200");
    EXPECT_EQ(com.gszOS.Get(), "Debian GNU/Linux 12 (bookworm) ");
}

TEST(WmiCollector, AntivirusNamespaceByVersion)
{
    const struct {
        DWORD major, minor;
        const wchar_t* ns;
    } table[] = {{5, 1, L"root\\SecurityCenter"},  {5, 2, L"root\\SecurityCenter2"}, {6, 0, L"root\\SecurityCenter"},
                 {6, 1, L"root\\SecurityCenter2"}, {6, 2, L"root\\SecurityCenter2"}, {6, 3, L"root\\SecurityCenter2"},
                 {10, 0, L"root\\SecurityCenter"}};
    // Only 5.2 and 6.1 to 6.3 get SecurityCenter2; 5.1, 6.0 and 10.0 get the older namespace.
    for (const auto& t : table)
        EXPECT_EQ(ZUMO::WMI::wmiinfo::AntiVirusNamespace(t.major, t.minor), wxString(t.ns)) << t.major << "." << t.minor;
}

TEST(WmiCollector, NoDiskCaptionMatchKeepsTheFreeSpace)
{
    // Its only disk row has the caption "D:", so no row matches the system drive and the preset 9
    // stays.
    class OtherDisk : public WmiBackend {
    public:
        std::optional<std::vector<WmiProperty>> ExecQuery(const wxString& ns, const wxString& q) const override
        {
            if (q.Contains("LogicalDisk")) return std::vector<WmiProperty>{{"Caption", "D:"}, {"FreeSpace", "1073741824"}};
            return WmiBackend::ExecQuery(ns, q);
        }
    };
    ZUMO::gCommon com;
    com.gfSystemDriveFreeSpace = 9.0f;
    ZUMO::WMI::wmiinfo(nullptr).GetWmiInfo(com, OtherDisk());
    EXPECT_FLOAT_EQ(com.gfSystemDriveFreeSpace.load(), 9.0f);
}

// ---- TCP connections and adapter DNS servers ----

TEST(TcpConnections, RecordsOfTheTables)
{
    FakeTree tree;
    tree.Write("proc/net/tcp",
               "  sl  local_address rem_address   st\n"
               "   0: 0100007F:0016 0A0B0C0D:1234 0A 00000000:00000000 00:00000000 00000000     0        0 1001 1\n");
    tree.Write("proc/net/tcp6", "  sl  local_address remote_address st\n");
    tree.Mkdir("proc/300/fd");
    std::filesystem::create_symlink("socket:[1001]", tree.Base() + "/proc/300/fd/4");
    tree.Write("proc/300/comm", "sshd\n");
    IpHelper ip(std::make_shared<FixedNetSource>(), tree.Roots());
    bool ok = false;
    auto v4 = GetTcpConnections_v4(ip, &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(v4.size(), 1u);
    EXPECT_EQ(v4[0].szStateName, "LISTEN");
    EXPECT_EQ(v4[0].iLocalPort, 22);
    EXPECT_EQ(v4[0].iRemotePort, 0); // listening: 0 whatever the table holds
    EXPECT_EQ(v4[0].szRemoteAddr, "13.12.11.10");
    EXPECT_EQ(v4[0].iOwningPid, 300);
    EXPECT_EQ(v4[0].szProcessName, "sshd");
    auto v6 = GetTcpConnections_v6(ip, &ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(v6.empty());
    // Without proc/net the table read fails, so the list is empty and ok is false.
    tree.Remove("proc/net");
    EXPECT_TRUE(GetTcpConnections_v4(ip, &ok).empty());
    EXPECT_FALSE(ok);

    EXPECT_EQ(ProcessNameForPid(999999, tree.Roots()), "???");
    EXPECT_EQ(ProcessNameForPid(1, SysRoots::Under("/nonexistent")), "CreateToolhelp32Snapshot Error!");
    // States 1 to 12 have names; 0 and 13 give "Unknown".
    for (unsigned s = 0; s <= 13; ++s) {
        static const char* const names[] = {"Unknown",  "CLOSED",    "LISTEN",     "SYN_SENT", "SYN_RCVD",
                                            "ESTABLISHED", "FIN_WAIT1", "FIN_WAIT2", "CLOSE_WAIT", "CLOSING",
                                            "LAST_ACK", "TIME_WAIT", "DELETE_TCB", "Unknown"};
        EXPECT_EQ(TcpStateText(s), names[s]);
    }
}

TEST(AdapterDns, RecordsWithTheirTextsAndServerLists)
{
    FakeTree tree;
    tree.Write("etc/resolv.conf", "nameserver 192.0.2.53\nnameserver 2001:db8::53\n");
    tree.Write("proc/net/igmp6", "1    lo              ff020000000000000000000000000001     1 0000000C 0\n"
                                 "2    eth0            ff020000000000000000000000000001     1 0000000C 0\n");
    tree.Write("proc/net/igmp", "Idx\tDevice    : Count Querier\tGroup    Users Timer\tReporter\n"
                                "2\teth0      :     1      V3\n\t\t\t\t010000E0     1 0:00000000\t\t0\n");
    auto net = std::make_shared<FixedNetSource>();
    LinkRecord lo;
    lo.index = 1;
    lo.name = "lo";
    lo.arphrd = 772;
    lo.operstate = "unknown";
    lo.flags = 0x9;
    lo.carrier = 1;
    LinkRecord eth;
    eth.index = 2;
    eth.name = "eth0";
    eth.arphrd = 1;
    eth.operstate = "up";
    eth.mtu = 1500;
    eth.hwaddr = {0x52, 0x54, 0, 0x12, 0x34, 0x56};
    LinkRecord wifi;
    wifi.index = 3;
    wifi.name = "wlan0";
    wifi.arphrd = 1;
    wifi.wireless = true;
    wifi.operstate = "weird";
    // wlan0's operstate "weird" is not a known state, so its status text is "Unknown".
    net->links = {lo, eth, wifi};
    net->addrs = {Addr(2, "192.0.2.5"), Addr(2, "2001:db8::5")};
    // Both families route through index 2, eth0, which is the adapter that receives the
    // resolv.conf servers; wlan0 gets none.
    net->routeV4 = 2;
    net->routeV6 = 2;
    IpHelper ip(net, tree.Roots());
    auto all = GetAdapterDnsInfo(ip);
    // The order is eth0, then wlan0, with lo last.
    ASSERT_EQ(all.size(), 3u);
    const AdapterDnsInfo& e = all[0];
    EXPECT_EQ(e.szAdapterName, "eth0");
    EXPECT_EQ(e.szIfType, "ETHERNET CSMACD");
    EXPECT_EQ(e.szOperStatus, "Up");
    EXPECT_EQ(e.szPhysAddr, "52:54:00:12:34:56");
    // Both addresses in net->addrs are on index 2.
    EXPECT_EQ(e.iUnicastCount, 2);
    EXPECT_EQ(e.iDnsServerCount, 2);
    ASSERT_EQ(e.vDnsV4.size(), 1u);
    EXPECT_EQ(e.vDnsV4[0], "192.0.2.53");
    ASSERT_EQ(e.vDnsV6.size(), 1u);
    EXPECT_EQ(e.vDnsV6[0], "2001:db8::53");
    ASSERT_EQ(e.iMulticastCount, 2);
    EXPECT_EQ(e.vMulticast[0], "224.0.0.1");
    EXPECT_EQ(e.vMulticast[1], "ff02::1");
    EXPECT_EQ(e.szFlags, "");
    const AdapterDnsInfo& w = all[1];
    EXPECT_EQ(w.szIfType, "Check ipifcons.h"); // 71
    EXPECT_EQ(w.szOperStatus, "Unknown");
    EXPECT_EQ(w.iDnsServerCount, 0);
    EXPECT_TRUE(w.vDnsV4.empty() && w.vDnsV6.empty());
    EXPECT_EQ(all[2].szIfType, "SOFTWARE_LOOPBACK");

    // Bit 0x01 gives "DDNS enabled", 0x04 gives "DHCP enabled" and 0x02 gives "Register the DNS
    // suffix". Each text ends in ", ", so 0x05 yields both of its texts in bit order.
    EXPECT_EQ(AdapterFlagsText(0x05), "DDNS enabled, DHCP enabled, ");
    EXPECT_EQ(AdapterFlagsText(0x02), "Register the DNS suffix, ");
    // Statuses 0 and 8 fall outside the named range and give "-".
    EXPECT_EQ(AdapterOperStatusText(0), "-");
    EXPECT_EQ(AdapterOperStatusText(7), "Lower Layer Down");
    EXPECT_EQ(AdapterOperStatusText(8), "-");
}

// A link-local resolver is reached only through its zone: the list gives it
// with "%<interface index>" (whether the configuration names the interface
// or its index, or the server is a link's own), on that interface's
// adapter; every other address keeps its plain text.
TEST(AdapterDns, LinkLocalServersCarryTheirZone)
{
    // Three up links, lo (1), eth0 (2) and wlan0 (3), with both families routed through eth0.
    auto net = std::make_shared<FixedNetSource>();
    for (const auto& [index, name] : std::vector<std::pair<unsigned, std::string>>{{1, "lo"}, {2, "eth0"}, {3, "wlan0"}}) {
        LinkRecord l;
        l.index = index;
        l.name = name;
        l.arphrd = index == 1 ? 772 : 1;
        l.operstate = "up";
        net->links.push_back(l);
    }
    net->routeV4 = 2;
    net->routeV6 = 2;
    // Returns the IPv6 server list of the adapter with that index, or an empty list when there is
    // no such adapter.
    auto v6Of = [](const std::vector<AdapterDnsInfo>& all, DWORD index) {
        for (const AdapterDnsInfo& a : all)
            if (a.dwIfIndex == index) return a.vDnsV6;
        return std::vector<wxString>{};
    };
    {
        FakeTree tree;
        // Traced: fe80::53%wlan0 goes to wlan0 as %3, and fe80::1%2 stays on eth0. The global
        // 2001:db8::53 loses its "%eth0", and fe80::9, with an unknown interface name, stays plain
        // on eth0. The bracketed [fe80::8%3]:53 loses its brackets and port and goes to wlan0.
        tree.Write("etc/resolv.conf", "nameserver fe80::53%wlan0\nnameserver fe80::1%2\nnameserver 2001:db8::53%eth0\n"
                                      "nameserver fe80::9%nosuch\nnameserver [fe80::8%3]:53\n");
        const auto all = GetAdapterDnsInfo(IpHelper(net, tree.Roots()));
        EXPECT_EQ(v6Of(all, 2), (std::vector<wxString>{"fe80::1%2", "2001:db8::53", "fe80::9"}));
        EXPECT_EQ(v6Of(all, 3), (std::vector<wxString>{"fe80::53%3", "fe80::8%3"}));
    }
    {
        FakeTree tree;
        tree.Write("etc/resolv.conf", "nameserver 127.0.0.53\n");
        tree.Write("run/systemd/resolve/netif/3", "SERVERS=fe80::7 192.0.2.7 2001:db8::7\n");
        const auto all = GetAdapterDnsInfo(IpHelper(net, tree.Roots()));
        EXPECT_EQ(v6Of(all, 3), (std::vector<wxString>{"fe80::7%3", "2001:db8::7"}));
    }
}

} // namespace
