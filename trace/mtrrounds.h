#pragma once
// The repeated per-hop rounds without their window: which hops get a row,
// how one probe's outcome changes a row's statistics, the row's cell texts,
// and the round, gauge and keep-alive arithmetic of the round timer.
#include <array>
#include <chrono>

#include <wx/string.h>

#include "gCommon.h"
#include "platform/wintypes.h"
#include "trace/traceresults.h"
#include "trace/tracesink.h"

namespace ZUMO::Trace {

// One probe's outcome, as its echo event carries it.
struct MTRProbeResult {
    int index = 0;        // the round
    wxString ReturnIP;    // "" when nothing answered
    DWORD ulStatus = 0;
    int ulRoundTrip = 0;  // ms
    int TTL = 0;          // IPv4 only
};

// The record after one probe's outcome. An answer counts when it comes from
// the hop's own address (equality), whatever its status, and only while
// fewer replies than probes are counted; anything else sets iLast to -1.
MTRHopStat MTRHopAfter(MTRHopStat stat, const MTRProbeResult& result);

// The result's memo and log line, "index=..., ReturnIP=..., ulRoundTrip=... ms"
// and for IPv4 ", TTL=...", with a line end.
wxString MTRResultLine(Family family, const MTRProbeResult& result);

// The nine cells of grid row `row` (0 first): No, IP, Loss%, Sent, Recv,
// Min, Avg, Max, Last. A fresh record gives the cells of a new row.
std::array<wxString, 9> MTRRowCells(int row, const MTRHopStat& stat);

struct MTRRows {
    int count = 0;             // rows filled, from row 0
    bool targetAdded = false;  // the target got a row of its own
};

// Resets every record and gives a row to each hop 1..255 of the traceroute
// table that answered (index not 0, ReturnIP neither empty nor the family's
// placeholder "0.0.0.0"/"::"), then one to `target` when no row has that
// address. Logs each address.
MTRRows PrepareMTRRows(Family family, const TraceHopInfo (&hops)[256], const wxString& target,
                       MTRStatTable& stats);

inline constexpr int kDefaultMTRIntervalMs = 1000;

// Echoes of the rounds under way at once, per row and in all (both
// families), whatever the interval and time-out: each is a thread and a
// socket. A probe over either bound is not sent and counts as lost.
inline constexpr int kMaxMTRProbesPerRow = 4;
inline constexpr int kMaxMTRProbesInFlight = 256;

// The rounds of one family, numbered 0 to last = run time x 1000 / interval
// - 1; last -1 is no round at all. An interval of 0 or below takes the
// default interval.
struct MTRSchedule {
    int iMTR_Interval = kDefaultMTRIntervalMs;  // ms, the round timer's period
    int iMTR_Run_Time = 0;
    int last = -1;
    float fGaugeStep = 0;  // gauge percent per round
};
MTRSchedule MTRScheduleFor(int runTimeSeconds, int intervalMs);

// What the tick that finds `round` as the round counter does: the gauge it
// shows (0..100), whether it calls the keep-alive (every third round from
// round 0), and whether the rounds are over (else it starts round `round`).
struct MTRTick {
    int gauge = 0;
    bool keepAlive = false;
    bool roundsOver = false;
};
MTRTick MTRTickFor(int round, const MTRSchedule& schedule);

// What the rounds hand the window and the log, whatever the interval: the
// grid and the gauge, and a round's log lines (the tick's own and one
// address per row), at most once per kMTRShowPeriod, so every tick of an
// interval of that or longer; and at most kMaxMTRResultLinesPerSecond
// result lines (memo and log) in each second of the rounds. What is held
// back is counted and said in one line; the figures themselves miss
// nothing, and the last round's values are always shown.
inline constexpr std::chrono::milliseconds kMTRShowPeriod{100};
inline constexpr int kMaxMTRResultLinesPerSecond = 512;

// Whether a tick is let through: every tick when the interval is at least
// the period (each is then a period apart on the rounds' schedule), else the
// first and then one at least a period after the last let through.
class MTRPacer {
public:
    using Clock = std::chrono::steady_clock;
    MTRPacer(int intervalMs, std::chrono::milliseconds period);
    bool Due(Clock::time_point now);

private:
    bool m_bEveryTick;
    std::chrono::milliseconds m_period;
    bool m_bStarted = false;
    Clock::time_point m_last{};
};

// At most `perSecond` lines in each whole second counted from `start`;
// the rest are counted as left out until the caller takes the count.
class MTRLineCap {
public:
    using Clock = std::chrono::steady_clock;
    explicit MTRLineCap(int perSecond) : m_iPerSecond(perSecond) {}
    void Restart(Clock::time_point start);
    // Whether a line at `now` may go; leftOut is the count held back in
    // the seconds before this one, to be said now (0: nothing to say).
    struct Admission {
        bool admit = false;
        int leftOut = 0;
    };
    Admission Admit(Clock::time_point now);
    // The count held back so far, and none from here.
    int TakeLeftOut();

private:
    int m_iPerSecond;
    Clock::time_point m_start{};
    long long m_second = 0;
    int m_iInSecond = 0;
    int m_iLeftOut = 0;
};

// The lines that say how many were left out: the rounds' own (tick and
// address lines) and the probes' results.
wxString MTRRoundLinesLeftOut(Family family, int count);
wxString MTRResultLinesLeftOut(Family family, int count);

// Whether the uploads that the report type calls for all have an outcome
// (0 or 1). "None" sends nothing and is complete at once.
bool bReportsComplete(int iIfReportOKIPv4, int iIfReportOKIPv6, const wxString& reportType);

} // namespace ZUMO::Trace
