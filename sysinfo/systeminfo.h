#pragma once
// System facts for the report (operating system, memory, power, disk, TCP
// settings, proxy, processor name, netsh's TCP settings) and the CPU and
// memory sampling that runs while a transfer does.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <wx/string.h>

#include "platform/pdh.h"
#include "platform/sysfacts.h"
#include "platform/sysroot.h"
#include "sysinfo/adapters.h"

class wxProcess;

namespace ZUMO {
class gCommon;
}

// ---- system-information thread ----

using RegistryReader = std::function<wxString(const wxString& keyPath, const wxString& valueName)>;

class NetshProbe;

// What vGetSystemInfo reads; the live system by default.
struct SystemInfoSources {
    ZUMO::Platform::SysRoots roots = ZUMO::Platform::SysRoots::Live();
    const ZUMO::Platform::IpHelper* ip = nullptr; // nullptr: the live one
    RouteProbes probes = DefaultRouteProbes();
    RegistryReader registry;                      // empty: ReadRegistryValue
    std::function<std::optional<ZUMO::Platform::DiskSpace>(const std::string&)> disk = ZUMO::Platform::GetDiskFreeSpaceEx;
    const NetshProbe* netsh = nullptr;            // nullptr: gszNetshInfo as it stands
};

// The netsh probe's value goes into gszNetParameter: a probe still running
// is waited for (it ends on its own deadline, or when the program closes).
void vGetSystemInfo(const NetshProbe* netsh = nullptr);
void vGetSystemInfo(ZUMO::gCommon& com, const SystemInfoSources& sources);
void GetRegistryInfo(ZUMO::gCommon& com, const RegistryReader& read = {});

// Texts of the report fields.
wxString PowerStatusText(const std::optional<ZUMO::Platform::PowerStatus>& p);
int TotalMemMB(const ZUMO::Platform::MemoryStatus& m);

// ---- netsh probe ----

struct NetshState {
    // RSS, Chimney, auto-tuning level, congestion provider, NetDMA, DCA,
    // RFC 1323; -1 when no line said.
    int values[7] = {-1, -1, -1, -1, -1, -1, -1};
    wxString collected; // every non-empty line, joined without separator
    wxString Text() const; // "%d,%d,%d,%d,%d,%d,%d"
};

// Feeds one line of the tool's output.
void ParseNetshLine(NetshState& state, const wxString& line);
NetshState ParseNetshOutput(const std::vector<wxString>& lines);

// The stand-in beside the running program.
std::string NetshStandInPath();

// A child started on a process object: its id, a handle that names it for
// good (a pid may be reused once the toolkit has reaped the child), and its
// own copies of the output descriptors, so that a reader on any thread does
// not depend on the process object's life. Closes what it holds.
class ChildPipes {
public:
    ChildPipes() = default;
    ChildPipes(ChildPipes&& o) noexcept;
    ChildPipes& operator=(ChildPipes&& o) noexcept;
    ~ChildPipes();
    long pid = 0;
    int pidFd = -1; // -1: the child had already ended when it was started
    int out = -1;
    int err = -1;
    void Kill() const;
    bool Ended() const;

private:
    void Close();
};

// Starts a child by absolute path (no shell, no search path) with wxExecute,
// asynchronously, on the given process object (its streams redirected). The
// toolkit's event loop delivers the child's end-of-process event later, or
// at once inside wxExecute when the child ended that fast: the process
// object must outlive that event. Nothing when the child could not be
// started. Main thread only (wxExecute).
std::optional<ChildPipes> StartChild(wxProcess& process, const std::string& path, const std::vector<std::string>& args);

// How a child's output was read: to its end, or cut (the deadline, the size
// bound or stop() came first) with the child killed.
enum class ChildEnd { Ended, Killed };

// Hands each line of the child's standard output to onLine until the output
// ends, at most maxBytes and until the deadline; the error stream is drained
// unread. A cut output's last partial line is dropped. Any thread.
ChildEnd ReadChildLines(ChildPipes& child, const std::function<void(const std::string&)>& onLine,
                        int timeoutMs = 10000, std::size_t maxBytes = 1024 * 1024,
                        const std::function<bool()>& stop = {});

// "netsh int tcp show global" (the stand-in at path) run off the calling
// thread: Start runs the child on the process object and returns at once; a
// worker reads and parses its output and sets gszNetshInfo to the finished
// value, whole, and logs it. A child that cannot be started, or that is
// killed (its deadline, its size bound, the program closing), leaves every
// value -1: its partial output is not used. A probe started or a value set
// later supersedes one still running, which then sets nothing.
class NetshProbe {
public:
    NetshProbe();
    // Main thread only (wxExecute).
    void Start(ZUMO::gCommon& com, wxProcess& process, const std::string& path = NetshStandInPath(),
               int timeoutMs = 10000);
    // gszNetshInfo without a probe.
    void Set(ZUMO::gCommon& com, const wxString& value);
    // Waits until no probe is running, at most bound and while stop() is
    // false; true when none is.
    bool Wait(std::chrono::milliseconds bound, const std::function<bool()>& stop = {}) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// ---- CPU and memory sampling ----

// One processor's sum of load samples and its own query.
struct CoreLoadingEntry {
    double dSum = 0;
    std::unique_ptr<ZUMO::Platform::PdhQuery> query;
    int counter = -1;
    double dLast = 0; // the value a failed sample adds again
};

// The main window's CPU sampler: start_compute_cpu_loading makes the
// queries, each sample adds to the sums. One lock guards all of it, so
// overlapping samples and a restart during a sample do not race.
class CpuLoadSampler {
public:
    explicit CpuLoadSampler(ZUMO::Platform::SysRoots roots = ZUMO::Platform::SysRoots::Live());

    void start_compute_cpu_loading(int logicalProcessors);
    // One sample of every counter; adds the total load to gdCpuLoadSum and
    // each processor's to its entry (at most logicalProcessors entries).
    void SampleCpu(ZUMO::gCommon& com, int logicalProcessors);
    // The loading state empties the per-processor list.
    void Clear();
    // Each processor's sum, in processor order.
    std::vector<double> CoreSums() const;
    std::size_t CoreCount() const;

private:
    ZUMO::Platform::SysRoots m_roots;
    mutable std::mutex m_mutex;
    std::unique_ptr<ZUMO::Platform::PdhQuery> m_query;
    int m_counter = -1;
    double m_last = 0;
    std::vector<CoreLoadingEntry> m_vCoreLoading;
};

// One resource sample (the body of the sampling tick's short thread):
// the sample count, the CPU load sums and the available memory sum.
void vGetSystemResource(ZUMO::gCommon& com, CpuLoadSampler& cpu,
                        const ZUMO::Platform::SysRoots& roots = ZUMO::Platform::SysRoots::Live());
