// Runs the latency probe's pinger once per family against the given
// addresses and prints the averages: "v4 <avg> v6 <avg>" (-1: no result).
#include <cstdio>
#include <memory>

#include <wx/init.h>
#include <wx/log.h>

#include "common/workers.h"
#include "gCommon.h"
#include "net/icmprawpinger.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s IPV4 IPV6\n", argv[0]);
        return 2;
    }
    wxInitializer init;
    wxLog::EnableLogging(false);
    auto com = std::make_unique<ZUMO::gCommon>();
    gpCom = com.get();
    gpCom->gszFtp1ServerIPv4 = argv[1];
    gpCom->gszFtp1ServerIPv6 = argv[2];
    ZUMO::NET::run_icmp_v4();
    ZUMO::NET::run_icmp_v6();
    const auto& i = gpCom->gICMPinfo;
    std::printf("v4 %.0f v6 %.0f\n", i.bICMP4Finish ? double(i.fAvgRTT4) : -1.0,
                i.bICMP6Finish ? double(i.fAvgRTT6) : -1.0);
    ZUMO::WorkerRegistry::Instance().JoinAll(std::chrono::seconds(5));
    gpCom = nullptr;
    return 0;
}
