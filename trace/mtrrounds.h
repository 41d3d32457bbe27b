#pragma once
// The repeated per-hop rounds without their window: which hops get a row,
// how one probe's outcome changes a row's statistics, the row's cell texts,
// and the round, gauge and keep-alive arithmetic of the round timer.
#include <array>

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

// The record after one probe's outcome. A reply counts only when it comes
// from the hop's own address (equality) with status 0, and only while fewer
// replies than probes are counted; anything else sets iLast to -1.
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

// Whether the uploads that the report type calls for all have an outcome
// (0 or 1). "None" sends nothing and is complete at once.
bool bReportsComplete(int iIfReportOKIPv4, int iIfReportOKIPv6, const wxString& reportType);

} // namespace ZUMO::Trace
