// The per-hop rounds without their window: what counts as a hop's reply, the
// grid's cells, which hops get a row, and the round timer's arithmetic.
#include <chrono>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/utf8.h"
#include "trace/mtrrounds.h"
#include "trace/tracereport.h"

using namespace ZUMO::Trace;
using ZUMO::MTRHopStat;

namespace {

MTRHopStat Row(const wchar_t* ip, int sent)
{
    MTRHopStat s;
    s.szIP = ip;
    s.iSent = sent;
    return s;
}

MTRProbeResult Reply(const wchar_t* from, int rt, DWORD status = 0)
{
    MTRProbeResult r;
    r.ReturnIP = from;
    r.ulRoundTrip = rt;
    r.ulStatus = status;
    return r;
}

} // namespace

TEST(MTRHopAfter, OnlyAnAnswerOfTheHopItselfCounts)
{
    struct Case {
        const char* what;
        MTRHopStat before;
        MTRProbeResult result;
        bool counted;
    };
    const Case cases[] = {
        {"reply from the hop", Row(L"192.0.2.1", 1), Reply(L"192.0.2.1", 12), true},
        {"never answered", Row(L"192.0.2.1", 1), Reply(L"", 0, 11010), false},
        {"another address", Row(L"192.0.2.1", 1), Reply(L"192.0.2.9", 12), false},
        // The hop's text holds the reply's address, but it is another host.
        {"prefix of the hop's address", Row(L"192.0.2.10", 1), Reply(L"192.0.2.1", 12), false},
        // Whatever its status: an error the hop itself sends is its answer.
        {"an error from the hop's own address", Row(L"192.0.2.1", 1), Reply(L"192.0.2.1", 12, 11003), true},
        {"an error from another address", Row(L"192.0.2.1", 1), Reply(L"192.0.2.9", 12, 11003), false},
        {"nothing sent yet", Row(L"192.0.2.1", 0), Reply(L"192.0.2.1", 12), false},
        {"not a row", Row(L"", 1), Reply(L"", 12), false},
    };
    for (const Case& c : cases) {
        MTRHopStat before = c.before;
        before.iLast = 7;  // a previous reply's
        const MTRHopStat after = MTRHopAfter(before, c.result);
        if (c.counted) {
            EXPECT_EQ(after.iRecv, 1) << c.what;
            EXPECT_EQ(after.iLast, 12) << c.what;
            EXPECT_EQ(after.iMin, 12) << c.what;
            EXPECT_EQ(after.iMax, 12) << c.what;
            EXPECT_EQ(after.iAvg, 12) << c.what;
        } else {
            EXPECT_EQ(after.iRecv, 0) << c.what;
            EXPECT_EQ(after.iLast, -1) << c.what;
            EXPECT_EQ(after.iSum, 0) << c.what;
            EXPECT_EQ(after.iMin, 99999) << c.what;
            EXPECT_EQ(after.iAvg, -1) << c.what;
        }
        EXPECT_EQ(after.iSent, c.before.iSent) << c.what;
    }
}

TEST(MTRHopAfter, RoundsAddUpToTheGridRow)
{
    // Four rounds, the third lost: 25 % loss, the last reply shown.
    MTRHopStat s = Row(L"198.51.100.1", 0);
    const MTRProbeResult results[] = {Reply(L"198.51.100.1", 10), Reply(L"198.51.100.1", 31),
                                      Reply(L"", 0, 11010), Reply(L"198.51.100.1", 20)};
    for (const MTRProbeResult& r : results) {
        ++s.iSent;
        s = MTRHopAfter(s, r);
    }
    EXPECT_EQ(s.iRecv, 3);
    EXPECT_EQ(s.iSum, 61);
    EXPECT_EQ(s.iAvg, 20);  // integer division
    const std::array<wxString, 9> cells = MTRRowCells(2, s);
    const std::array<wxString, 9> expect = {"3", "198.51.100.1", "25.0", "4", "3", "10", "20", "31", "20"};
    EXPECT_EQ(cells, expect);

    // A reply beyond the probes sent is not counted: the loss stays >= 0.
    s = MTRHopAfter(s, Reply(L"198.51.100.1", 5));
    s = MTRHopAfter(s, Reply(L"198.51.100.1", 5));
    EXPECT_EQ(s.iRecv, 4);
    EXPECT_EQ(MTRRowCells(2, s)[2], "0.0");
    EXPECT_EQ(s.iLast, -1);
}

TEST(MTRHopAfter, AReplyAfterTheReportStartsFreshBounds)
{
    // The report turns a silent hop's iMin into -1; a later reply must not
    // leave it there.
    MTRStatTable stats;
    stats[0] = Row(L"192.0.2.1", 2);
    GetMTRResult(stats);
    ASSERT_EQ(stats[0].iMin, -1);
    const MTRHopStat s = MTRHopAfter(stats[0], Reply(L"192.0.2.1", 40));
    EXPECT_EQ(s.iMin, 40);
    EXPECT_EQ(s.iMax, 40);
}

TEST(MTRRowCells, NewRowsSilentHopsAndTheMinThresholds)
{
    const std::array<wxString, 9> fresh = {"1", "192.0.2.1", "0", "0", "0", "--", "--", "--", "--"};
    EXPECT_EQ(MTRRowCells(0, Row(L"192.0.2.1", 0)), fresh);

    const std::array<wxString, 9> silent = {"5", "192.0.2.1", "100.0", "3", "0", "--", "--", "--", "--"};
    EXPECT_EQ(MTRRowCells(4, Row(L"192.0.2.1", 3)), silent);

    // The grid hides a minimum above 99990; the report only the start
    // value above 99998.
    struct Case {
        int min;
        const char* cell;
        const char* reported;
    };
    const Case cases[] = {{99990, "99990", "99990"}, {99991, "--", "99991"}, {99998, "--", "99998"},
                          {99999, "--", "-1"}};
    for (const Case& c : cases) {
        MTRStatTable stats;
        stats[0] = Row(L"192.0.2.1", 1);
        stats[0].iRecv = 1;
        stats[0].iMin = c.min;
        stats[0].iAvg = stats[0].iMax = stats[0].iLast = c.min;
        EXPECT_EQ(MTRRowCells(0, stats[0])[5], c.cell) << c.min;
        const wxString report = GetMTRResult(stats);
        EXPECT_EQ(report.AfterFirst(',').AfterFirst(',').AfterFirst(',').AfterFirst(',').BeforeFirst(','),
                  c.reported)
            << c.min;
    }
}

TEST(PrepareMTRRows, AnsweringHopsThenTheTargetWhenNoRowIsIt)
{
    static ZUMO::TraceHopInfo hops[256];
    auto set = [](int hop, int index, const wchar_t* ip) {
        hops[hop].index = index;
        hops[hop].ReturnIP = ip;
    };
    set(1, 1, L"192.0.2.1");
    set(2, 2, L"0.0.0.0");     // no reply at that TTL
    set(3, 0, L"192.0.2.3");   // not filled by this trace
    set(4, 4, L"");
    set(5, 5, L"198.51.100.10");

    MTRStatTable stats;
    stats[7] = Row(L"203.0.113.99", 9);  // left from the last run
    // 198.51.100.10 holds the target's text but is another host.
    MTRRows rows = PrepareMTRRows(Family::IPv4, hops, L"198.51.100.1", stats);
    EXPECT_EQ(rows.count, 3);
    EXPECT_TRUE(rows.targetAdded);
    EXPECT_EQ(stats[0].szIP, "192.0.2.1");
    EXPECT_EQ(stats[1].szIP, "198.51.100.10");
    EXPECT_EQ(stats[2].szIP, "198.51.100.1");
    EXPECT_TRUE(stats[3].szIP.empty());
    EXPECT_TRUE(stats[7].szIP.empty());
    EXPECT_EQ(stats[7].iSent, 0);

    rows = PrepareMTRRows(Family::IPv4, hops, L"198.51.100.10", stats);
    EXPECT_EQ(rows.count, 2);
    EXPECT_FALSE(rows.targetAdded);

    static ZUMO::TraceHopInfo hops6[256];
    hops6[1].index = 1;
    hops6[1].ReturnIP = L"::";
    hops6[2].index = 2;
    hops6[2].ReturnIP = L"2001:db8::1";
    rows = PrepareMTRRows(Family::IPv6, hops6, L"2001:db8::99", stats);
    EXPECT_EQ(rows.count, 2);
    EXPECT_EQ(stats[0].szIP, "2001:db8::1");
    EXPECT_EQ(stats[1].szIP, "2001:db8::99");

    // No hop answered: the target's row alone.
    static ZUMO::TraceHopInfo none[256];
    rows = PrepareMTRRows(Family::IPv6, none, L"2001:db8::99", stats);
    EXPECT_EQ(rows.count, 1);
    EXPECT_TRUE(rows.targetAdded);
    EXPECT_TRUE(stats[1].szIP.empty());
}

TEST(MTRSchedule, RoundsFromRunTimeAndInterval)
{
    // Rounds 0..last, last = run time x 1000 / interval - 1; -1 is none.
    struct Case {
        int runTime, interval;
        int expectInterval, expectLast;
    };
    const Case cases[] = {
        {180, 1000, 1000, 179},      // 180 rounds, 0..179
        {180, 100, 100, 1799},
        {180, 99, 99, 1817},         // 180000 / 99 = 1818 rounds
        {180, 0, 1000, 179},         // would divide by zero: the default interval
        {180, -5, 1000, 179},
        {1, 500, 500, 1},            // two rounds
        {1, 1000, 1000, 0},          // one round
        {1, 600, 600, 0},
        {60, 60000, 60000, 0},       // one round of a minute
        {0, 1000, 1000, -1},         // no round
        {1, 1001, 1001, -1},
        {-3, 1000, 1000, -1},
        {INT_MIN, 1, 1, -1},
        {INT_MAX, 1000, 1000, INT_MAX - 1},  // run time x 1000 beyond int
        {INT_MAX, 1, 1, INT_MAX - 1},        // more rounds than an int counts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.runTime) + "/" + std::to_string(c.interval));
        const MTRSchedule s = MTRScheduleFor(c.runTime, c.interval);
        EXPECT_EQ(s.iMTR_Interval, c.expectInterval);
        EXPECT_EQ(s.iMTR_Run_Time, c.runTime);
        EXPECT_EQ(s.last, c.expectLast);
        EXPECT_TRUE(std::isfinite(s.fGaugeStep));
        if (c.expectLast > 0) {
            EXPECT_FLOAT_EQ(s.fGaugeStep, 100.0f / static_cast<float>(c.expectLast));
        }
    }
}

TEST(MTRSchedule, TicksKeepAliveEveryThirdRoundAndEndAfterTheLast)
{
    const MTRSchedule def = MTRScheduleFor(180, 1000);
    struct Case {
        int round;
        int gauge;
        bool keepAlive, over;
    };
    const Case cases[] = {
        {0, 0, true, false}, {1, 0, false, false}, {2, 1, false, false}, {3, 1, true, false},
        {90, 50, true, false}, {179, 100, false, false},
        {180, 100, true, true},  // the tick after the last round
    };
    for (const Case& c : cases) {
        const MTRTick t = MTRTickFor(c.round, def);
        EXPECT_NEAR(t.gauge, c.gauge, c.round == 179 ? 1 : 0) << c.round;  // 179 steps of 100/179 in float
        EXPECT_EQ(t.keepAlive, c.keepAlive) << c.round;
        EXPECT_EQ(t.roundsOver, c.over) << c.round;
    }

    // Two rounds: the step is 100, the closing tick would show 200.
    const MTRSchedule two = MTRScheduleFor(1, 500);
    EXPECT_EQ(MTRTickFor(1, two).gauge, 100);
    EXPECT_FALSE(MTRTickFor(1, two).roundsOver);
    EXPECT_EQ(MTRTickFor(2, two).gauge, 100);
    EXPECT_TRUE(MTRTickFor(2, two).roundsOver);

    // One round: shown at 0, then the closing tick. None: the first tick
    // closes.
    const MTRSchedule one = MTRScheduleFor(1, 1000);
    EXPECT_EQ(MTRTickFor(0, one).gauge, 0);
    EXPECT_FALSE(MTRTickFor(0, one).roundsOver);
    EXPECT_EQ(MTRTickFor(1, one).gauge, 100);
    EXPECT_TRUE(MTRTickFor(1, one).roundsOver);
    const MTRSchedule none = MTRScheduleFor(0, 1000);
    EXPECT_EQ(MTRTickFor(0, none).gauge, 0);
    EXPECT_TRUE(MTRTickFor(0, none).keepAlive);
    EXPECT_TRUE(MTRTickFor(0, none).roundsOver);

    // The longest schedule still ends, with the counter inside an int.
    const MTRSchedule longest = MTRScheduleFor(INT_MAX, 100);
    EXPECT_FALSE(MTRTickFor(INT_MAX - 1, longest).roundsOver);
    EXPECT_TRUE(MTRTickFor(INT_MAX, longest).roundsOver);
    EXPECT_EQ(MTRTickFor(INT_MAX, longest).gauge, 100);
}

TEST(MTRPacing, TicksLetThroughAtMostOncePerPeriod)
{
    using std::chrono::milliseconds;
    const MTRPacer::Clock::time_point t0{};
    struct Case {
        const char* what;
        int interval;
        std::vector<int> ticks; // ms after t0
        std::vector<bool> due;
    };
    const Case cases[] = {
        // At or above the period: every tick, however they bunch.
        {"interval of the period", 100, {0, 100, 150, 160, 400}, {true, true, true, true, true}},
        {"longer interval", 1000, {0, 1000, 1999, 2000}, {true, true, true, true}},
        // Below it: the first, then one at least a period after the last let through.
        {"1 ms", 1, {0, 1, 50, 99, 100, 101, 199, 250, 251}, {true, false, false, false, true, false, false, true, false}},
        {"late ticks", 50, {0, 50, 120, 170, 219, 220}, {true, false, true, false, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MTRPacer pacer(c.interval, milliseconds(100));
        std::vector<bool> due;
        for (int t : c.ticks) due.push_back(pacer.Due(t0 + milliseconds(t)));
        EXPECT_EQ(due, c.due);
    }
}

TEST(MTRPacing, LinesCappedPerSecondWithTheCountLeftOut)
{
    using std::chrono::milliseconds;
    const MTRLineCap::Clock::time_point t0 = MTRLineCap::Clock::time_point{} + std::chrono::hours(1);
    MTRLineCap cap(3);
    cap.Restart(t0);
    struct Step {
        int at;      // ms after the start
        bool admit;
        int leftOut; // said with this line
    };
    const Step steps[] = {
        {-5, true, 0},  // before the start: the first second
        {0, true, 0},   {10, true, 0},
        {20, false, 0}, {999, false, 0},  // two over the cap
        {1000, true, 2},                  // the next second says them
        {1500, true, 0}, {1600, true, 0}, {1700, false, 0},
        {4200, true, 1},                  // seconds without a line in between
        {4300, true, 0}, {4400, true, 0}, {4500, false, 0}, {4600, false, 0},
    };
    for (const Step& s : steps) {
        const MTRLineCap::Admission a = cap.Admit(t0 + milliseconds(s.at));
        EXPECT_EQ(a.admit, s.admit) << s.at;
        EXPECT_EQ(a.leftOut, s.leftOut) << s.at;
    }
    // The end of the rounds takes what is still held back, once.
    EXPECT_EQ(cap.TakeLeftOut(), 2);
    EXPECT_EQ(cap.TakeLeftOut(), 0);
    // A restart starts the count afresh.
    cap.Admit(t0 + milliseconds(4700));
    cap.Restart(t0 + std::chrono::seconds(10));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(cap.Admit(t0 + std::chrono::seconds(10)).admit);
    EXPECT_EQ(cap.TakeLeftOut(), 0);

    EXPECT_EQ(MTRRoundLinesLeftOut(Family::IPv4, 7), "vMTR_IPv4: 7 lines of the rounds left out");
    EXPECT_EQ(MTRResultLinesLeftOut(Family::IPv6, 9), "vMTR_IPv6: 9 result lines left out");
}

TEST(ReportsComplete, EachTypeWaitsForItsOwnUploads)
{
    struct Case {
        int ok4, ok6;
        const char* type;
        bool complete;
    };
    const Case cases[] = {
        {-1, -1, "Both", false}, {1, -1, "Both", false}, {0, 1, "Both", true},
        {-1, -1, "IPv4", false}, {0, -1, "IPv4", true},  {-1, 1, "IPv4", false},
        {-1, -1, "IPv6", false}, {-1, 1, "IPv6", true},
        {-1, -1, "None", true},  // nothing to send: done at once
        {1, 1, "", false},       // no upload started yet
    };
    for (const Case& c : cases)
        EXPECT_EQ(bReportsComplete(c.ok4, c.ok6, c.type), c.complete) << c.ok4 << "," << c.ok6 << " " << c.type;
}
