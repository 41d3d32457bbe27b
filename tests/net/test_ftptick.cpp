// The sampling tick's arithmetic and the run's time rules.
#include <cmath>

#include <gtest/gtest.h>

#include "net/ftptick.h"

using namespace ZUMO::NET;

TEST(FtpTick, CounterIncreaseWraps)
{
    const u64 two32 = u64(1) << 32;
    EXPECT_EQ(CounterIncrease(100, 1100, 32), 1000u);
    EXPECT_EQ(CounterIncrease(two32 - 500000, 500000, 32), 1000000u); // 32-bit wrap
    EXPECT_EQ(CounterIncrease(two32 - 1, two32 - 1, 32), 0u);
    EXPECT_EQ(CounterIncrease(two32 + 5, 3 * two32, 64), 2 * two32 - 5); // no wrap at 32 bits in 64
    EXPECT_EQ(CounterIncrease(~u64(0) - 9, 10, 64), 20u);                // 64-bit wrap
}

TEST(FtpTick, ComputeTable)
{
    // A second of a 8 Mbit/s download, the interface 4 % above it.
    FtpTickIn base;
    base.tick = 2;
    base.mode = 1;
    base.intervalMs = 1000;
    base.prevTotal = 5000000;
    base.total = 6000000; // 1,000,000 bytes: 8000 kbit
    base.nicOk = true;
    base.prevIn = 1000;
    base.inOctets = 1000 + 1040000; // 8320 kbit
    base.prevOut = 0;
    base.outOctets = 40000; // 320 kbit
    base.upbound = 1200000;

    struct Case {
        const char* name;
        std::function<void(FtpTickIn&)> change;
        bool ok;
        u64 ftpKbit;
        double instant;
        double limit;
        const char* dlText;
        const char* ulText;
    } cases[] = {
        {"good second", [](FtpTickIn&) {}, true, 8000, 8000, 8320 * 1.05, "8320", "320"},
        {"tick 0 always fails, instant kept", [](FtpTickIn& i) { i.tick = 0; i.prevInstant = 0; }, false, 0, 0, 0, "", ""},
        {"tick 1 always fails", [](FtpTickIn& i) { i.tick = 1; }, false, 8000, 8000, 8320 * 1.05, "8320", "320"},
        {"FTP above 1.05 x interface", [](FtpTickIn& i) { i.inOctets = 1000 + 900000; }, false, 8000, 8000, 7200 * 1.05,
         "7200", "320"},
        {"FTP exactly 1.05 x interface", [](FtpTickIn& i) { i.total = 5000000 + 1050000; i.inOctets = 1000 + 1000000; },
         true, 8400, 8400, 8400, "8000", "320"},
        {"above the upper bound", [](FtpTickIn& i) { i.upbound = 7999; }, false, 8000, 8000, 8320 * 1.05, "8320", "320"},
        {"at the upper bound", [](FtpTickIn& i) { i.upbound = 8000; }, true, 8000, 8000, 8320 * 1.05, "8320", "320"},
        {"no new bytes", [](FtpTickIn& i) { i.total = i.prevTotal; }, false, 0, 0, 8320 * 1.05, "8320", "320"},
        {"under 1000 bytes is 0 kbit", [](FtpTickIn& i) { i.total = i.prevTotal + 999; }, false, 0, 0, 8320 * 1.05,
         "8320", "320"},
        {"interface unreadable", [](FtpTickIn& i) { i.nicOk = false; }, false, 8000, 8000, 0, "", ""},
        {"interface counted nothing", [](FtpTickIn& i) { i.inOctets = i.prevIn; }, false, 8000, 8000, 0, "", ""},
        {"longer interval", [](FtpTickIn& i) { i.intervalMs = 1250; }, true, 8000, 6400, 8320 * 1.05, "6656", "256"},
        {"32-bit in counter wraps", [](FtpTickIn& i) { i.prevIn = (u64(1) << 32) - 40000; i.inOctets = 1000000; },
         true, 8000, 8000, 8320 * 1.05, "8320", "320"},
        {"upload checks the out counter",
         [](FtpTickIn& i) { i.mode = 2; i.outOctets = 1040000; i.inOctets = 1000 + 40000; }, true, 8000, 8000,
         8320 * 1.05, "320", "8320"},
        {"upload with only download traffic", [](FtpTickIn& i) { i.mode = 2; i.outOctets = 0; }, false, 8000, 8000, 0,
         "", ""},
    };
    for (const auto& c : cases) {
        FtpTickIn in = base;
        c.change(in);
        FtpTickOut out = FtpTickCompute(in);
        EXPECT_EQ(out.ok, c.ok) << c.name;
        EXPECT_EQ(out.ftpKbit, c.ftpKbit) << c.name;
        EXPECT_DOUBLE_EQ(out.instant, c.instant) << c.name;
        EXPECT_DOUBLE_EQ(out.limit, c.limit) << c.name;
        EXPECT_EQ(out.dlRateText, c.dlText) << c.name;
        EXPECT_EQ(out.ulRateText, c.ulText) << c.name;
    }
}

namespace {
FtpTickOut Good(u64 kbit, u64 nic)
{
    FtpTickOut o;
    o.ok = true;
    o.ftpKbit = kbit;
    o.instant = static_cast<double>(kbit);
    o.inKbit = nic;
    o.outKbit = 40;
    o.dlRateText = std::to_string(nic);
    o.ulRateText = "40";
    return o;
}
FtpTickOut Bad()
{
    return FtpTickOut{};
}
} // namespace

// Duration 10 s on a perfect line: ticks 0 and 1 fail, then every tick
// succeeds; the run stops at the first tick past 10 s of success.
TEST(FtpTick, PerfectLineStopsWithSuccess)
{
    FtpRunTotals t;
    int percent = -1, lastPercent = 0, tick = 0;
    FtpTickVerdict v = FtpTickVerdict::Continue;
    for (; tick < 40 && v == FtpTickVerdict::Continue; ++tick) {
        v = FtpTickApply(t, tick <= 1 ? Bad() : Good(8000, 8320), 1, 1001.0, 10, percent);
        if (v == FtpTickVerdict::Continue && tick >= 2) {
            EXPECT_NEAR(percent - lastPercent, 10, 1) << tick;
            lastPercent = percent;
        }
    }
    EXPECT_EQ(v, FtpTickVerdict::StopSuccess);
    EXPECT_EQ(tick - 1, 11); // ticks 2..11: 10 x 1001 ms > 10000
    EXPECT_DOUBLE_EQ(t.failMs, 2002.0);
    EXPECT_EQ(FtpStopResult(1, true, t.successMs), 0);
    EXPECT_NEAR(FtpRunSpeed(t.ftpKbit, t.successMs), 8000 * 1000.0 / 1001.0, 1e-6);
    EXPECT_NEAR(FtpRunSpeed(t.nicKbit, t.successMs), 8320 * 1000.0 / 1001.0, 1e-6);
    EXPECT_EQ(t.ftpList, "8000,8000,8000,8000,8000,8000,8000,8000,8000,8000");
    EXPECT_EQ(t.nicList, "8320,8320,8320,8320,8320,8320,8320,8320,8320,8320");
}

TEST(FtpTick, FailureStopsAndResultCodes)
{
    // Every tick fails: stop at the tick that takes the fail time past 10 s.
    FtpRunTotals t;
    int percent = -1, tick = 0;
    FtpTickVerdict v = FtpTickVerdict::Continue;
    for (; tick < 40 && v == FtpTickVerdict::Continue; ++tick) v = FtpTickApply(t, Bad(), 1, 1000.5, 10, percent);
    EXPECT_EQ(v, FtpTickVerdict::StopFail);
    EXPECT_EQ(tick, 10); // 10 x 1000.5 ms
    EXPECT_EQ(percent, -1);
    EXPECT_EQ(FtpStopResult(1, false, t.successMs), 4);
    EXPECT_EQ(FtpRunSpeed(t.ftpKbit, t.successMs), 0.0); // not NaN
    EXPECT_TRUE(t.ftpList.empty());

    const struct {
        int mode;
        bool success;
        double successMs;
        int code;
    } codes[] = {{1, true, 0, 0},       {2, true, 5000, 0},   {1, false, 2999.9, 4}, {2, false, 2999.9, 5},
                 {1, false, 3000, 7},   {2, false, 3000, 8},  {1, false, 9000, 7},   {2, false, 0, 5}};
    for (const auto& c : codes)
        EXPECT_EQ(FtpStopResult(c.mode, c.success, c.successMs), c.code) << c.mode << " " << c.successMs;
}

TEST(FtpTick, UploadSumsTheOutDirection)
{
    FtpRunTotals t;
    int percent = -1;
    FtpTickOut o;
    o.ok = true;
    o.ftpKbit = 8000;
    o.instant = 8000;
    o.inKbit = 300;
    o.outKbit = 8300;
    o.dlRateText = "300";
    o.ulRateText = "8300";
    FtpTickApply(t, o, 2, 1000, 10, percent);
    EXPECT_EQ(t.nicKbit, 8300u);
    EXPECT_EQ(t.otherKbit, 300u);
    EXPECT_EQ(t.nicList, "8300");
    EXPECT_EQ(percent, 10);
}

// Ticks of exactly 1000 ms: a time equal to the duration does not stop the
// run, the tick that takes it past does. Ticks 0 and 1 fail in the success
// cases, so the fail time (2000 ms) stays under every duration there.
TEST(FtpTick, StopsOnlyWhenATimeIsGreaterThanTheDuration)
{
    const struct {
        const char* name;
        bool good; // ticks from 2 on succeed, else every tick fails
        int durationSec;
        int stopTick; // the tick that stops the run
        FtpTickVerdict verdict;
        double atStop; // the stopping time then, ms
    } cases[] = {
        {"success equal to 3 s goes on", true, 3, 5, FtpTickVerdict::StopSuccess, 4000},
        {"success equal to 4 s goes on", true, 4, 6, FtpTickVerdict::StopSuccess, 5000},
        {"failure equal to 3 s goes on", false, 3, 3, FtpTickVerdict::StopFail, 4000},
        {"failure equal to 10 s goes on", false, 10, 10, FtpTickVerdict::StopFail, 11000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FtpRunTotals t;
        int percent = -1, tick = 0;
        FtpTickVerdict v = FtpTickVerdict::Continue;
        for (; tick < 40; ++tick) {
            const bool ok = c.good && tick >= 2;
            v = FtpTickApply(t, ok ? Good(8000, 8320) : Bad(), 1, 1000.0, c.durationSec, percent);
            if (v != FtpTickVerdict::Continue) break;
            // The tick before the stop leaves the time at the duration exactly.
            if (tick == c.stopTick - 1) {
                EXPECT_DOUBLE_EQ(c.good ? t.successMs : t.failMs, c.durationSec * 1000.0);
            }
        }
        EXPECT_EQ(v, c.verdict);
        EXPECT_EQ(tick, c.stopTick);
        EXPECT_DOUBLE_EQ(c.good ? t.successMs : t.failMs, c.atStop);
        // A success equal to the duration shows 100 % and the run goes on.
        if (c.good) {
            EXPECT_EQ(percent, 100);
        }
    }
}
