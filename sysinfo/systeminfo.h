#pragma once
// System facts for the report (operating system, memory, power, disk, TCP
// settings, proxy, processor name, netsh's TCP settings) and the CPU and
// memory sampling that runs while a transfer does.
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

// What vGetSystemInfo reads; the live system by default.
struct SystemInfoSources {
    ZUMO::Platform::SysRoots roots = ZUMO::Platform::SysRoots::Live();
    const ZUMO::Platform::IpHelper* ip = nullptr; // nullptr: the live one
    RouteProbes probes = DefaultRouteProbes();
    RegistryReader registry;                      // empty: ReadRegistryValue
    std::function<std::optional<ZUMO::Platform::DiskSpace>(const std::string&)> disk = ZUMO::Platform::GetDiskFreeSpaceEx;
};

void vGetSystemInfo();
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

// Runs a child by absolute path (no shell, no search path) with wxExecute,
// asynchronously, on the given process object (its streams redirected), and
// hands each line of its standard output to onLine; the output is read until
// it ends, at most maxBytes and until the deadline (the child is then
// killed); the error stream is drained unread. False when the child could not
// be started. The toolkit's event loop delivers the child's end-of-process
// event later, or at once inside wxExecute when the child ended that fast:
// the process object must outlive that event, and its handler must not delete
// the object before this returns. Main thread only (wxExecute).
bool RunChildLines(wxProcess& process, const std::string& path, const std::vector<std::string>& args,
                   const std::function<void(const std::string&)>& onLine, int timeoutMs = 10000,
                   std::size_t maxBytes = 1024 * 1024);

// Runs "netsh int tcp show global" (the stand-in at path) on the process
// object, parses it, logs and sets gszNetshInfo. A missing stand-in leaves
// every value -1.
void GetNetshState(ZUMO::gCommon& com, wxProcess& process, const std::string& path = NetshStandInPath());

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
