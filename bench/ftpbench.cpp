// Headless driver of one FTP run for the benchmarks: prints the run's result
// and, over the steady window (tick 2 to the last tick), the client's CPU
// seconds and the interface bytes of the test's direction.
#include <net/if.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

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
} // namespace

int main(int argc, char** argv)
{
    wxInitializer init;
    wxLog::EnableLogging(false);
    ZUMO::NET::FtpRunSettings s;
    s.port = "21";
    s.bufferSize = 65536;
    s.upbound = 1200000;
    std::string ifname;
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
    }
    s.fileName = "test_8192m.zip";
    s.ifIndex = ::if_nametoindex(ifname.c_str());
    const bool dl = s.direction == "DL";

    std::mutex m;
    int calls = 0;
    double cpu0 = 0, cpu1 = 0;
    u64 oct0 = 0, oct1 = 0;
    ZUMO::NET::FtpRunHooks hooks = ZUMO::NET::DefaultFtpRunHooks();
    hooks.readCounters = [&](DWORD idx) {
        auto o = ZUMO::NET::ReadLinuxIfOctets(idx);
        std::lock_guard<std::mutex> l(m);
        ++calls;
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
    ZUMO::gCommon com;
    ZUMO::NullEngineSink sink;
    ZUMO::NET::FtpRun run(com, sink, s, hooks);
    int rc = run.ftp_test();
    std::printf("rc=%d kbps=%.0f nic_kbps=%.0f cpu_s=%.4f bytes=%llu\n", rc,
                dl ? com.gfDLAvgSpeed.load() : com.gfULAvgSpeed.load(), dl ? com.gfDLNicSpeed : com.gfULNicSpeed,
                cpu1 - cpu0, static_cast<unsigned long long>(oct1 - oct0));
    return 0;
}
