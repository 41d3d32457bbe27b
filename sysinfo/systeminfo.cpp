/*
 * Gathers system facts into a shared gCommon object and samples CPU load and free memory into
 * running sums. vGetSystemInfo reads the adapters, registry, memory and power, waits for any
 * running NetshProbe, joins the registry values and gszNetshInfo into gszNetParameter, and then
 * reads the system drive's free space. A NetshProbe starts its child on the calling thread through
 * StartChild, and a worker reads the output with ReadChildLines and ParseNetshLine. The probe's
 * shared State uses a generation count so that only the newest probe or Set writes gszNetshInfo.
 * CpuLoadSampler keeps its queries under one mutex, and start_compute_cpu_loading must run before
 * SampleCpu has a query to read.
 */
#include "sysinfo/systeminfo.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <string_view>
#include <thread>
#include <utility>

#include <wx/process.h>
#include <wx/utils.h>
#include <wx/wfstream.h>

#include "common/workers.h"
#include "gCommon.h"
#include "platform/osversion.h"

using namespace ZUMO::Platform;

// ---------------------------------------------------------------------------
// Registry values

namespace {
// Key paths handed to the registry reader: kTcpip holds five of the values read, kAfd one,
// kInternet the proxy pair and kCpu0 the processor name.
const wxString kTcpip = L"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";
const wxString kAfd = L"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\AFD\\Parameters";
const wxString kInternet = L"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const wxString kCpu0 = L"HKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
// The netsh probe ends on its own deadline (10 s, and 2 s for the child to
// end after its output) well within this.
constexpr auto kNetshWaitBound = std::chrono::seconds(15);
} // namespace

// Every field gets its default before any read, so a value the reader returns empty leaves "-1" or
// "null" rather than whatever an earlier run stored.
void GetRegistryInfo(ZUMO::gCommon& com, const RegistryReader& reader)
{
    // A caller-supplied reader replaces the live registry; an empty std::function falls back to
    // ReadRegistryValue.
    const RegistryReader read = reader ? reader : RegistryReader(ReadRegistryValue);
    for (ZUMO::GuardedText* m : {&com.gszTcp1323Opts, &com.gszGlobalMaxTcpWindowSize, &com.gszTcpWindowSize,
                                 &com.gszEnablePMTUDiscovery, &com.gszDefaultReceiveWindows, &com.gszEnableWsd})
        *m = wxString("-1");
    com.gszProxyServer = wxString("null");

    // Writes the member only when the read gave text, so a missing value keeps the default set
    // just above.
    auto store = [&](ZUMO::GuardedText& member, const wxString& key, const wxString& name) {
        wxString v = read(key, name);
        if (!v.empty()) member = v;
    };
    store(com.gszTcp1323Opts, kTcpip, "Tcp1323Opts");
    store(com.gszGlobalMaxTcpWindowSize, kTcpip, "GlobalMaxTcpWindowSize");
    store(com.gszTcpWindowSize, kTcpip, "TcpWindowSize");
    store(com.gszEnablePMTUDiscovery, kTcpip, "EnablePMTUDiscovery");
    store(com.gszEnableWsd, kTcpip, "EnableWsd");
    store(com.gszDefaultReceiveWindows, kAfd, "DefaultReceiveWindows");

    // The server is recorded only when ProxyEnable parses as the integer 1 and ProxyServer is
    // non-empty; "0", "yes" or an empty server leave "null".
    const wxString enable = read(kInternet, "ProxyEnable");
    if (!enable.empty()) {
        const wxString server = read(kInternet, "ProxyServer");
        long on = 0;
        if (enable.ToLong(&on) && on == 1 && !server.empty()) com.gszProxyServer = server;
    }
    // Depends on gbVistaOrLater being set before this runs (vGetSystemInfo sets it first); when it
    // is true, gszCpuName is left untouched here.
    if (!com.gbVistaOrLater.load()) store(com.gszCpuName, kCpu0, "ProcessorNameString");
}

// ---------------------------------------------------------------------------
// System-information thread

wxString PowerStatusText(const std::optional<PowerStatus>& p)
{
    // With a status present, the result is "AC,battery", e.g. ACLineStatus 1 and BatteryFlag 8
    // give "1,8"; the casts make each field print as a number through %u.
    if (!p) return "null";
    return wxString::Format("%u,%u", static_cast<unsigned>(p->ACLineStatus), static_cast<unsigned>(p->BatteryFlag));
}

int TotalMemMB(const MemoryStatus& m)
{
    // Bytes to MiB through float, truncated toward zero: 8589934592 bytes gives 8192.
    return static_cast<int>(static_cast<float>(m.ullTotalPhys) / 1048576.0f);
}

// Works on the global gpCom and does nothing when it is null; every source except netsh keeps its
// live default.
void vGetSystemInfo(const NetshProbe* netsh)
{
    if (!gpCom) return;
    SystemInfoSources sources;
    sources.netsh = netsh;
    vGetSystemInfo(*gpCom, sources);
}

void vGetSystemInfo(ZUMO::gCommon& com, const SystemInfoSources& src)
{
    // The flag is only ever set here, never cleared, and must be set before GetRegistryInfo reads
    // it.
    if (GetOsVersion().major > 5) com.gbVistaOrLater = true;

    vSavelog("Get Ip Hlp");
    // With no IpHelper given, a temporary LiveIpHelper serves this one call.
    GetAdapterInfo(com, src.ip ? *src.ip : LiveIpHelper(), src.probes);
    vSavelog("GetRegistry");
    GetRegistryInfo(com, src.registry);
    vSavelog("Finish GetRegistry");

    // When the memory status cannot be read, giTotalMemMB keeps its earlier value.
    if (auto mem = GlobalMemoryStatusEx(src.roots)) com.giTotalMemMB = TotalMemMB(*mem);

    com.gszPowerStatus = wxString("null");
    com.gszPowerStatus = PowerStatusText(GetSystemPowerStatus(src.roots));

    // The wait must come before gszNetshInfo is read into the line below; with no probe, the
    // current value is used at once.
    if (src.netsh && !src.netsh->Wait(kNetshWaitBound, ZUMO::StopRequested))
        vSavelog("netsh still running: NetParameter carries its earlier value");
    // The field order is fixed: the four TCP window values, PMTU discovery, the literal "MTU",
    // EnableWsd and then the seven netsh values. With no registry values and an all -1 netsh
    // value, this gives "-1,-1,-1,-1,-1,MTU,-1,-1,-1,-1,-1,-1,-1,-1".
    const wxString line = wxString::Format("%s,%s,%s,%s,%s,%s,%s,%s", com.gszTcp1323Opts.Get(),
                                           com.gszGlobalMaxTcpWindowSize.Get(), com.gszTcpWindowSize.Get(),
                                           com.gszDefaultReceiveWindows.Get(), com.gszEnablePMTUDiscovery.Get(), "MTU",
                                           com.gszEnableWsd.Get(), com.gszNetshInfo.Get());
    com.gszNetParameter = line;
    vSavelog("NetParameter:" + line);

    const wxString drive = com.gszSystemDrive.Get();
    // Without a system drive, neither the free space nor the closing lines are logged.
    if (drive.empty()) return;
    // The drive as it is: a path of the file system needs no separator
    // appended.
    if (auto d = src.disk ? src.disk(drive.utf8_string()) : std::nullopt)
        com.gfSystemDriveFreeSpace = static_cast<float>(static_cast<double>(d->totalFreeBytes) / 1073741824.0);
    // Logged even when src.disk is empty or returns nothing, in which case the earlier value
    // stands. A success stores free bytes over 2^30, so 53687091200 bytes logs as 50.00.
    vSavelog(wxString::Format("SystemDriveFreeSpace = %.2f", static_cast<double>(com.gfSystemDriveFreeSpace.load())));
    vSavelog("Finish GetSystem info.");
}

// ---------------------------------------------------------------------------
// netsh

wxString NetshState::Text() const
{
    // Slots are printed in index order, not in NetshRows order; an untouched state prints seven
    // -1s.
    return wxString::Format("%d,%d,%d,%d,%d,%d,%d", values[0], values[1], values[2], values[3], values[4], values[5],
                            values[6]);
}

namespace {

// A row matches when the line's label contains any of its labels, and its value is the index of
// the first word found in the value text.
struct NetshRow {
    int slot; // index into NetshState::values
    std::vector<wxString> labels;
    std::vector<wxString> words; // value i when the value contains words[i]
};

// Built once on first use. Order matters because ParseNetshLine stops at the first row whose label
// matches, and each word list is searched in order: a value of "highlyrestricted" hits index 1
// before "restricted" at index 2 can match. Matching is case-sensitive.
const std::vector<NetshRow>& NetshRows()
{
    static const std::vector<NetshRow> rows = {
        {0, {"Receive-Side Scaling State", wxString::FromUTF8("接收端的縮放狀態"), wxString::FromUTF8("接收端調整狀態")},
         {"disabled", "enabled"}},
        {1, {"Chimney"}, {"disabled", "enabled", "automatic"}},
        {4, {"NetDMA"}, {"disabled", "enabled"}},
        {5, {"DCA"}, {"disabled", "enabled"}},
        {2,
         {"Receive Window Auto-Tuning Level", wxString::FromUTF8("接收窗口自動調整層級"),
          wxString::FromUTF8("接收視窗自動調整層級")},
         {"disabled", "highlyrestricted", "restricted", "normal"}},
        {3,
         {"Add-On Congestion Control Provider", wxString::FromUTF8("附加元件壅塞控制提供者"),
          wxString::FromUTF8("附加元件阻塞控制提供者")},
         {"none", "ctcp"}},
        {6, {"RFC 1323"}, {"disabled", "enabled"}},
    };
    return rows;
}

} // namespace

// Strips trailing CR and LF and appends the rest to collected. It then parses only lines with
// exactly one colon. Example: "Chimney Offload State : enabled" matches the Chimney row, and "
// enabled" holds "enabled" at index 1, so values[1] becomes 1.
void ParseNetshLine(NetshState& state, const wxString& raw)
{
    std::size_t n = raw.length();
    while (n > 0 && (raw[n - 1] == '\r' || raw[n - 1] == '\n')) --n;
    // Blank lines are neither collected nor parsed.
    if (n == 0) return;
    state.collected.append(raw, 0, n);
    // "label : value", one colon only.
    const std::size_t colon = raw.find(L':');
    // colon >= n also covers npos; a second colon, as in a time of day, makes the line unparsed
    // though it stays in collected.
    if (colon >= n || raw.find(L':', colon + 1) < n) return;
    // Both sides searched in place: a line is read once and kept by nothing.
    const std::wstring_view label(raw.wx_str(), colon);
    const std::wstring_view value(raw.wx_str() + colon + 1, n - colon - 1);
    const auto contains = [](std::wstring_view text, const wxString& needle) {
        return text.find(std::wstring_view(needle.wx_str(), needle.length())) != std::wstring_view::npos;
    };
    for (const auto& row : NetshRows()) {
        bool match = false;
        for (const auto& l : row.labels) match = match || contains(label, l);
        if (!match) continue;
        // A value that matches no word stores words.size(), e.g. 2 for the RSS row, which is
        // distinct from -1 for a setting no line mentioned.
        int v = static_cast<int>(row.words.size());
        for (std::size_t i = 0; i < row.words.size(); ++i)
            if (contains(value, row.words[i])) {
                v = static_cast<int>(i);
                break;
            }
        // The first matching row ends the search, so a line sets at most one slot.
        state.values[row.slot] = v;
        return;
    }
}

// Lines are fed in order to a fresh state, so a later line for the same setting overwrites an
// earlier one.
NetshState ParseNetshOutput(const std::vector<wxString>& lines)
{
    NetshState s;
    for (const auto& l : lines) ParseNetshLine(s, l);
    return s;
}

// The directory of the running executable plus "/netsh". It is empty when /proc/self/exe cannot be
// read or has no slash, and StartChild then refuses the empty path.
std::string NetshStandInPath()
{
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string self(buf, static_cast<std::size_t>(n));
    auto slash = self.find_last_of('/');
    if (slash == std::string::npos) return {};
    return self.substr(0, slash) + "/netsh";
}

namespace {

// The descriptor under a redirected child's stream (a pipe), -1 when there is none.
int PipeFd(wxInputStream* stream)
{
    // Any stream that is not a wxFileInputStream, or has no file, gives -1.
    auto* file = dynamic_cast<wxFileInputStream*>(stream);
    return file && file->GetFile() ? file->GetFile()->fd() : -1;
}

int CopyFd(int fd)
{
    // The copy is close-on-exec and owned by ChildPipes, so it stays open after the process
    // object's stream closes and does not pass into later children.
    return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

} // namespace

// The member initialisers run first, so the Close inside the assignment finds nothing to close.
ChildPipes::ChildPipes(ChildPipes&& o) noexcept
{
    *this = std::move(o);
}

ChildPipes& ChildPipes::operator=(ChildPipes&& o) noexcept
{
    if (this != &o) {
        // Own descriptors are closed before adopting the source's, and the source is left with 0
        // and -1 so its destructor closes nothing.
        Close();
        pid = std::exchange(o.pid, 0);
        pidFd = std::exchange(o.pidFd, -1);
        out = std::exchange(o.out, -1);
        err = std::exchange(o.err, -1);
    }
    return *this;
}

ChildPipes::~ChildPipes()
{
    Close();
}

void ChildPipes::Close()
{
    // Each descriptor is reset to -1 before it is closed, so a second Close does nothing; pid is
    // not cleared.
    for (int* fd : {&pidFd, &out, &err})
        if (*fd >= 0) ::close(std::exchange(*fd, -1));
}

// Through the handle only: the toolkit reaps the child on its event loop,
// after which its pid may name another process.
void ChildPipes::Kill() const
{
    // Without a handle nothing is signalled: the pid alone is never used to kill.
    if (pidFd >= 0) ::syscall(SYS_pidfd_send_signal, pidFd, SIGKILL, nullptr, 0);
}

bool ChildPipes::Ended() const
{
    // A pidfd polls readable once the process has exited; the zero timeout makes this a check that
    // does not block, and no handle counts as ended.
    if (pidFd < 0) return true;
    pollfd p{pidFd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

std::optional<ChildPipes> StartChild(wxProcess& process, const std::string& path, const std::vector<std::string>& args)
{
    // Only an absolute path to a file this process may execute is accepted; relative names are
    // refused before anything runs.
    if (path.empty() || path[0] != '/' || ::access(path.c_str(), X_OK) != 0) return std::nullopt;
    // argv[0] is the path itself and the array ends in nullptr; argv points into argvText, so both
    // must outlive wxExecute.
    std::vector<std::string> argvText = {path};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<const char*> argv;
    for (const auto& a : argvText) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    // Redirection is what gives the process object the streams PipeFd reads the descriptors from.
    if (!process.IsRedirected()) process.Redirect();
    const long pid = wxExecute(argv.data(), wxEXEC_ASYNC, &process);
    if (pid <= 0) return std::nullopt;
    ChildPipes child;
    child.pid = pid;
    // The event loop has not run since wxExecute: the child is not reaped,
    // so the pid still names it.
    child.pidFd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    child.out = CopyFd(PipeFd(process.GetInputStream()));
    child.err = CopyFd(PipeFd(process.GetErrorStream()));
    // Without a standard output copy there is nothing to read, so the child is killed through its
    // handle, if any, and the start counts as failed; a missing error copy is tolerated.
    if (child.out < 0) {
        child.Kill();
        return std::nullopt;
    }
    return child;
}

ChildEnd ReadChildLines(ChildPipes& child, const std::function<void(const std::string&)>& onLine, int timeoutMs,
                        std::size_t maxBytes, const std::function<bool()>& stop)
{
    // Loops polling both pipes in 100 ms slices and checks the deadline, the byte bound and stop()
    // at the top of each turn. Bytes from both streams count toward maxBytes. A cut returns Killed
    // with the partial line dropped; the end of the output flushes it and then gives the child up
    // to 2 s to exit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The stop flag is looked at this often while the child is silent.
    constexpr int kSliceMs = 100;
    auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    };
    auto cut = [&] {
        child.Kill();
        return ChildEnd::Killed;
    };
    std::string pending;
    std::size_t total = 0;
    bool errOpen = child.err >= 0;
    char buf[4096];
    for (;;) {
        if (left() <= 0 || total >= maxBytes || (stop && stop())) return cut();
        // When the error stream is closed, its entry is -1, which poll ignores.
        pollfd p[2] = {{child.out, POLLIN, 0}, {errOpen ? child.err : -1, POLLIN, 0}};
        int pr = ::poll(p, 2, static_cast<int>(std::min<long long>(left(), kSliceMs)));
        if (pr <= 0) continue; // EINTR or a silent slice: the checks above decide
        // POLLHUP or POLLERR also lead to a read, which then returns 0 or an error and marks the
        // error stream closed.
        if (errOpen && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            // Drained unread, so a child that writes much there cannot stall.
            ssize_t n = ::read(child.err, buf, std::min(sizeof buf, maxBytes - total));
            if (n > 0)
                total += static_cast<std::size_t>(n);
            else if (n == 0 || errno != EINTR)
                errOpen = false;
        }
        if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::read(child.out, buf, std::min(sizeof buf, maxBytes - total));
        if (n < 0 && errno == EINTR) continue;
        // A read error other than EINTR ends the loop like end of file.
        if (n <= 0) break; // end of output
        total += static_cast<std::size_t>(n);
        pending.append(buf, static_cast<std::size_t>(n));
        std::size_t nl;
        // Each complete line goes out without its '\n' (a '\r' stays): pending "a\nb" hands "a"
        // and keeps "b".
        while ((nl = pending.find('\n')) != std::string::npos) {
            onLine(pending.substr(0, nl));
            pending.erase(0, nl + 1);
        }
    }
    if (!pending.empty()) onLine(pending);
    // The output has ended; the child ends with it, or is made to.
    for (int i = 0; i < 200 && !child.Ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!child.Ended()) child.Kill();
    return ChildEnd::Ended;
}

// Shared between the probe and its worker, so the worker can still finish after the NetshProbe is
// gone.
struct NetshProbe::State {
    mutable std::mutex mutex;
    mutable std::condition_variable ended;
    // The latest probe or value; a probe sets its value only while it is the latest.
    unsigned long long generation = 0;
    bool running = false;

    // Sets the value of probe `gen` if it is still the latest.
    void Finish(ZUMO::gCommon& com, unsigned long long gen, const NetshState& state)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A superseded result is dropped: after Start takes generation 1 and Set bumps it to 2,
        // probe 1's Finish writes nothing and leaves running as Set left it.
        if (gen != generation) return;
        com.gszNetshInfo = state.Text();
        running = false;
        ended.notify_all();
    }
};

NetshProbe::NetshProbe() : m_state(std::make_shared<State>()) {}

// Bumping the generation discards the result of any probe still running; waiters wake at once.
void NetshProbe::Set(ZUMO::gCommon& com, const wxString& value)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    ++m_state->generation;
    com.gszNetshInfo = value;
    m_state->running = false;
    m_state->ended.notify_all();
}

void NetshProbe::Start(ZUMO::gCommon& com, wxProcess& process, const std::string& path, int timeoutMs)
{
    // The generation is taken and running set before the child starts, so a Wait called right
    // after Start already sees a probe in flight.
    unsigned long long gen;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        gen = ++m_state->generation;
        m_state->running = true;
    }
    // The child is held in a shared_ptr so that the worker's copy of the lambda and this frame
    // refer to the same pipes.
    auto child = std::make_shared<std::optional<ChildPipes>>(StartChild(process, path, {"int", "tcp", "show", "global"}));
    std::shared_ptr<State> st = m_state;
    // com is captured by reference and must outlive the worker.
    auto read = [st, child, &com, gen, timeoutMs] {
        NetshState state;
        bool ok = child->has_value();
        if (ok) {
            const ChildEnd end = ReadChildLines(**child, [&](const std::string& bytes) {
                wxString line = wxString::FromUTF8(bytes.c_str(), bytes.size());
                // Bytes that are not valid UTF-8 make FromUTF8 return empty; the 8-bit conversion
                // still passes such a line to the parser.
                if (line.empty() && !bytes.empty()) line = wxString::From8BitData(bytes.c_str(), bytes.size());
                ParseNetshLine(state, line);
            }, timeoutMs, 1024 * 1024, ZUMO::StopRequested);
            vSavelog(state.collected);
            // Only output read to its end keeps its parsed values.
            ok = end == ChildEnd::Ended;
            if (!ok) vSavelog("netsh killed before its output ended: its values are not used");
        }
        // A failure resets every slot to -1 and empties collected.
        if (!ok) state = NetshState{};
        vSavelog("NetshInfo=" + state.Text());
        st->Finish(com, gen, state);
    };
    // Without a child there is nothing to wait for: done here.
    if (!child->has_value() || !ZUMO::WorkerRegistry::Instance().Start("GetNetshState", read)) {
        // When the worker cannot be started, the child is killed and its pipes closed by reset, so
        // the inline read finds no child and finishes with every value -1.
        if (child->has_value()) (*child)->Kill();
        child->reset();
        read();
    }
}

bool NetshProbe::Wait(std::chrono::milliseconds bound, const std::function<bool()>& stop) const
{
    // Waits in 100 ms slices so that stop() is checked even when no notification comes; the loop
    // re-tests running after each wake. It returns false on stop or when the bound is reached.
    const auto end = std::chrono::steady_clock::now() + bound;
    std::unique_lock<std::mutex> lock(m_state->mutex);
    while (m_state->running) {
        if ((stop && stop()) || std::chrono::steady_clock::now() >= end) return false;
        m_state->ended.wait_for(lock, std::chrono::milliseconds(100));
    }
    return true;
}

// ---------------------------------------------------------------------------
// CPU and memory sampling

CpuLoadSampler::CpuLoadSampler(SysRoots roots) : m_roots(std::move(roots)) {}

void CpuLoadSampler::start_compute_cpu_loading(int n)
{
    // Replaces the total query under the lock and resets m_last, so the next sample starts from 0
    // if its read fails.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_query = std::make_unique<PdhQuery>(m_roots);
    m_last = 0;
    vSavelog("start_compute_cpu_loading 1");
    // A failed AddCounter leaves counter -1.
    m_counter = m_query->AddCounter(L"\\Processor(_Total)\\% Processor Time").value_or(-1);
    vSavelog("start_compute_cpu_loading 2");
    m_query->CollectQueryData();
    vSavelog("before if(gpCom->giNumberOfLogicalProcessors > 1)");
    // Below two processors, the per-processor list is left as it was, not cleared.
    if (n < 2) return;
    m_vCoreLoading.clear();
    // One query per processor, each collected once at creation; i = 3 gives "\Processor(3)\%
    // Processor Time", since %% prints a literal %.
    for (int i = 0; i < n; ++i) {
        CoreLoadingEntry e;
        e.query = std::make_unique<PdhQuery>(m_roots);
        wchar_t path[256];
        std::swprintf(path, 256, L"\\Processor(%d)\\%% Processor Time", i);
        e.counter = e.query->AddCounter(path).value_or(-1);
        e.query->CollectQueryData();
        m_vCoreLoading.push_back(std::move(e));
    }
}

void CpuLoadSampler::SampleCpu(ZUMO::gCommon& com, int n)
{
    // Without a started query, only m_last, which starts at 0, is added.
    std::lock_guard<std::mutex> lock(m_mutex);
    // A sample that cannot be read counts the counter's previous value.
    if (m_query) {
        m_query->CollectQueryData();
        if (auto v = m_query->GetFormattedCounterValue(m_counter)) m_last = *v;
    }
    com.gdCpuLoadSum.fetch_add(m_last);
    if (n <= 1) return;
    // Samples at most n entries: with 8 entries and n = 4, only the first four are read and
    // summed.
    const std::size_t bound = std::min(m_vCoreLoading.size(), static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < bound; ++i) {
        CoreLoadingEntry& e = m_vCoreLoading[i];
        e.query->CollectQueryData();
        // A failed read adds the entry's previous value again.
        if (auto v = e.query->GetFormattedCounterValue(e.counter)) e.dLast = *v;
        e.dSum += e.dLast;
    }
}

void CpuLoadSampler::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vCoreLoading.clear();
}

// A copy taken under the lock, so callers read it without holding the mutex.
std::vector<double> CpuLoadSampler::CoreSums() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<double> out;
    for (const auto& e : m_vCoreLoading) out.push_back(e.dSum);
    return out;
}

std::size_t CpuLoadSampler::CoreCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vCoreLoading.size();
}

void vGetSystemResource(ZUMO::gCommon& com, CpuLoadSampler& cpu, const SysRoots& roots)
{
    // The count goes up before the sample, so an average divides by samples including this one.
    com.giResourceSamples.fetch_add(1);
    vSavelog("vGetSystemResource cpu loading");
    cpu.SampleCpu(com, static_cast<int>(com.giNumberOfLogicalProcessors.load()));
    vSavelog("vGetSystemResource available memory");
    // A failed read uses a default MemoryStatus.
    const u64 avail = GlobalMemoryStatusEx(roots).value_or(MemoryStatus{}).ullAvailPhys;
    int old = com.giAvailMemSum.load();
    int sum;
    // Available bytes become MiB and are added to the int sum: old 1000 with 2147483648 bytes
    // gives 3048. On failure, compare_exchange_weak reloads old, so concurrent samples each add
    // once.
    do {
        sum = static_cast<int>(static_cast<float>(old) + static_cast<float>(avail) / 1048576.0f);
    } while (!com.giAvailMemSum.compare_exchange_weak(old, sum));
}
