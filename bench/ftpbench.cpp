// Headless driver of one FTP run for the benchmarks: prints the run's result
// and, over the steady window (tick 2 to the last tick), the client's CPU
// seconds and the interface bytes of the test's direction. With --truth-ns
// it also samples, at every tick, the egress counters of an interface in
// another network namespace (the shaping router's, towards the receiver) and
// prints the payload that crossed it in the run's successful seconds.
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <wx/init.h>
#include <wx/log.h>

#include "gCommon.h"
#include "net/ftprun.h"

namespace {
double CpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}

// /proc/net/dev of another network namespace: a thread enters it and opens
// the file, which stays bound to that namespace; every read is fresh.
int OpenNetDevOf(const std::string& nsPath)
{
    int fd = -1;
    std::thread t([&] {
        int ns = ::open(nsPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0) return;
        if (::setns(ns, CLONE_NEWNET) == 0) fd = ::open("/proc/thread-self/net/dev", O_RDONLY | O_CLOEXEC);
        ::close(ns);
    });
    t.join();
    return fd;
}

// Transmitted bytes and packets of one interface; false when not found.
bool TxCounters(int fd, const std::string& ifname, u64& bytes, u64& packets)
{
    std::string text;
    char buf[8192];
    off_t off = 0;
    for (;;) {
        ssize_t n = ::pread(fd, buf, sizeof buf, off);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        off += n;
    }
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        name.erase(0, name.find_first_not_of(' '));
        if (name != ifname) continue;
        std::istringstream f(line.substr(colon + 1));
        u64 v[10] = {};
        for (auto& x : v) f >> x;
        if (!f) return false;
        bytes = v[8];
        packets = v[9];
        return true;
    }
    return false;
}
} // namespace

int main(int argc, char** argv)
{
    wxInitializer init;
    wxLog::EnableLogging(false);
    ZUMO::NET::FtpRunSettings s;
    s.port = "21";
    s.bufferSize = 65536;
    s.upbound = 1200000;
    std::string ifname, truthNs, truthIf;
    u64 truthHeader = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i], v = argv[i + 1];
        if (k == "--dir") s.direction = v;
        else if (k == "--family") s.family = v;
        else if (k == "--host") s.host = v;
        else if (k == "--port") s.port = v;
        else if (k == "--user") s.user = v;
        else if (k == "--password-file") {
            std::ifstream in(v);
            std::getline(in, s.password);
        } else if (k == "--sessions") s.sessions = std::atoi(v.c_str());
        else if (k == "--buffer") s.bufferSize = std::atoll(v.c_str());
        else if (k == "--duration") s.durationSec = std::atoi(v.c_str());
        else if (k == "--upbound") s.upbound = std::atof(v.c_str());
        else if (k == "--if") ifname = v;
        else if (k == "--truth-ns") truthNs = v;
        else if (k == "--truth-if") truthIf = v;
        else if (k == "--truth-header") truthHeader = std::strtoull(v.c_str(), nullptr, 10);
    }
    s.fileName = "test_8192m.zip";
    s.ifIndex = ::if_nametoindex(ifname.c_str());
    const bool dl = s.direction == "DL";

    int truthFd = -1;
    if (!truthNs.empty()) {
        truthFd = OpenNetDevOf(truthNs);
        u64 b = 0, p = 0;
        if (truthFd < 0 || !TxCounters(truthFd, truthIf, b, p)) {
            std::fprintf(stderr, "cannot read %s in %s\n", truthIf.c_str(), truthNs.c_str());
            return 2;
        }
    }
    ZUMO::gCommon com;
    // Per tick: the link's payload so far (bytes less one header set per
    // packet: merged packets carry one too) and the run's success time
    // before this tick, which tells afterwards which ticks succeeded.
    std::vector<u64> truth;
    std::vector<double> successBefore;

    std::mutex m;
    int calls = 0;
    double cpu0 = 0, cpu1 = 0;
    u64 oct0 = 0, oct1 = 0;
    ZUMO::NET::FtpRunHooks hooks = ZUMO::NET::DefaultFtpRunHooks();
    hooks.readCounters = [&](DWORD idx) {
        auto o = ZUMO::NET::ReadLinuxIfOctets(idx);
        std::lock_guard<std::mutex> l(m);
        ++calls;
        if (truthFd >= 0) {
            u64 b = 0, p = 0;
            TxCounters(truthFd, truthIf, b, p);
            truth.push_back(b - p * truthHeader);
            successBefore.push_back(dl ? com.gfDLSuccessMs : com.gfULSuccessMs);
        }
        if (o) {
            const u64 v = dl ? o->in : o->out;
            if (calls == 3) {
                cpu0 = CpuSeconds();
                oct0 = v;
            }
            cpu1 = CpuSeconds();
            oct1 = v;
        }
        return o;
    };
    ZUMO::NullEngineSink sink;
    ZUMO::NET::FtpRun run(com, sink, s, hooks);
    int rc = run.ftp_test();
    std::printf("rc=%d kbps=%.0f nic_kbps=%.0f cpu_s=%.4f bytes=%llu\n", rc,
                dl ? com.gfDLAvgSpeed.load() : com.gfULAvgSpeed.load(), dl ? com.gfDLNicSpeed : com.gfULNicSpeed,
                cpu1 - cpu0, static_cast<unsigned long long>(oct1 - oct0));
    const double successMs = dl ? com.gfDLSuccessMs : com.gfULSuccessMs;
    if (truthFd >= 0) {
        u64 bytes = 0;
        int failedAfterStart = 0;
        for (std::size_t i = 0; i < truth.size(); ++i) {
            const double after = i + 1 < truth.size() ? successBefore[i + 1] : successMs;
            const bool ok = after > successBefore[i];
            if (ok && i > 0) bytes += truth[i] - truth[i - 1];
            if (!ok && i > 1) ++failedAfterStart;
        }
        std::printf("truth_kbps=%.0f failed_ticks=%d\n", successMs > 0 ? bytes * 8.0 / successMs : 0.0,
                    failedAfterStart);
        ::close(truthFd);
    }
    std::printf("ftp_list=%s\nnic_list=%s\n",
                (dl ? com.gszDLSpeedInterval : com.gszULSpeedInterval).utf8_str().data(),
                (dl ? com.gszDLNicInterval : com.gszULNicInterval).utf8_str().data());
    return 0;
}
