#pragma once
// The arithmetic of one sampling tick of the FTP run, kept free of clocks,
// sockets and shared state so that it can be checked case by case.
#include <string>

#include "platform/wintypes.h"

namespace ZUMO {
namespace NET {

// Increase of an interface octet counter that is `bits` wide and wraps.
u64 CounterIncrease(u64 previous, u64 now, unsigned bits);

struct FtpTickIn {
    int tick = 0;           // 0, 1, 2, ...
    int mode = 1;           // 1 download, 2 upload
    double intervalMs = 0;  // since the previous tick
    u64 total = 0;          // bytes of all sessions now
    u64 prevTotal = 0;      // at the previous tick
    double prevInstant = 0; // the instant rate so far (left as it is on tick 0)
    bool nicOk = false;     // the interface's counters could be read
    u64 inOctets = 0, outOctets = 0;
    u64 prevIn = 0, prevOut = 0;
    unsigned counterBits = 32;
    double upbound = 0; // kbit/s
};

struct FtpTickOut {
    u64 ftpKbit = 0;
    double instant = 0; // kbit/s
    u64 inKbit = 0, outKbit = 0;
    double limit = 0;
    std::string dlRateText, ulRateText; // "%.0f" kbit/s, or empty
    bool ok = false;
};

FtpTickOut FtpTickCompute(const FtpTickIn& in);

// What the ticks of one run add up to.
struct FtpRunTotals {
    double successMs = 0, failMs = 0;
    u64 ftpKbit = 0, nicKbit = 0, otherKbit = 0;
    std::string ftpList, nicList;
};

enum class FtpTickVerdict { Continue, StopSuccess, StopFail };

// Adds one tick to the totals; percent gets the progress of a successful tick
// that does not stop the run (else it is left alone).
FtpTickVerdict FtpTickApply(FtpRunTotals& totals, const FtpTickOut& out, int mode, double intervalMs,
                            int durationSec, int& percent);

// 0 success; failure 7 / 8 (download / upload), 4 / 5 with under 3 s of success.
int FtpStopResult(int mode, bool success, double successMs);

// kbit/s over the successful time; 0 when there was none.
double FtpRunSpeed(u64 kbit, double successMs);

} // namespace NET
} // namespace ZUMO
