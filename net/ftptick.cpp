/*
 * Turns one sampling tick's readings into kilobit amounts, an instant rate and an ok flag, then
 * adds them to the run's totals and decides whether it goes on. FtpTickCompute does the
 * arithmetic. FtpTickApply adds ok ticks to success time and the rate lists, and others to fail
 * time. FtpStopResult and FtpRunSpeed turn the totals into the result code and speed.
 */
#include "net/ftptick.h"

#include <cstdio>

namespace ZUMO {
namespace NET {

namespace {
std::string Rate(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", v);
    return buf;
}

void Append(std::string& list, const std::string& item)
{
    if (!list.empty()) list += ",";
    list += item;
}
} // namespace

u64 CounterIncrease(u64 previous, u64 now, unsigned bits)
{
    // A shift by 64 would be undefined, so full-width counters just subtract.
    if (bits >= 64) return now - previous;
    const u64 mask = (u64(1) << bits) - 1;
    // With 32 bits, previous 0xFFFFFFF0 and now 0x10, the masked difference is 0x20.
    return (now - previous) & mask;
}

FtpTickOut FtpTickCompute(const FtpTickIn& in)
{
    FtpTickOut out;
    out.instant = in.prevInstant;
    if (in.tick >= 1) {
        // Whole kilobytes are taken before the times 8, so 1999 bytes give 8 kbit.
        out.ftpKbit = ((in.total - in.prevTotal) / 1000) * 8;
        out.instant = in.intervalMs > 0 ? out.ftpKbit * 1000.0 / in.intervalMs : 0;
        if (in.nicOk) {
            out.inKbit = (CounterIncrease(in.prevIn, in.inOctets, in.counterBits) / 1000) * 8;
            out.outKbit = (CounterIncrease(in.prevOut, in.outOctets, in.counterBits) / 1000) * 8;
        }
    }
    const u64 own = in.mode == 2 ? out.outKbit : out.inKbit;
    if (own != 0 && in.intervalMs > 0) {
        out.dlRateText = Rate(out.inKbit * 1000.0 / in.intervalMs);
        out.ulRateText = Rate(out.outKbit * 1000.0 / in.intervalMs);
        // With no own-direction increase the limit stays 0, so any FTP amount fails.
        out.limit = own * 1.05;
    }
    // Ticks 0 and 1 are never ok.
    out.ok = !(out.ftpKbit > out.limit || out.instant > in.upbound || out.instant <= 0 || in.tick <= 1);
    return out;
}

FtpTickVerdict FtpTickApply(FtpRunTotals& t, const FtpTickOut& out, int mode, double intervalMs, int durationSec,
                            int& percent)
{
    const double durationMs = durationSec * 1000.0;
    if (out.ok) {
        t.successMs += intervalMs;
        t.ftpKbit += out.ftpKbit;
        t.nicKbit += mode == 2 ? out.outKbit : out.inKbit;
        t.otherKbit += mode == 2 ? out.inKbit : out.outKbit;
        Append(t.ftpList, Rate(out.instant));
        Append(t.nicList, mode == 2 ? out.ulRateText : out.dlRateText);
        if (t.successMs > durationMs) return FtpTickVerdict::StopSuccess;
        // 15000 ms of a 30 s run gives 50.
        if (durationSec > 0) percent = static_cast<int>(t.successMs / durationSec / 10.0);
        return FtpTickVerdict::Continue;
    }
    t.failMs += intervalMs;
    if (t.failMs > durationMs) return FtpTickVerdict::StopFail;
    return FtpTickVerdict::Continue;
}

int FtpStopResult(int mode, bool success, double successMs)
{
    if (success) return 0;
    if (successMs < 3000) return mode == 2 ? 5 : 4;
    return mode == 2 ? 8 : 7;
}

double FtpRunSpeed(u64 kbit, double successMs)
{
    return successMs > 0 ? kbit * 1000.0 / successMs : 0;
}

} // namespace NET
} // namespace ZUMO
