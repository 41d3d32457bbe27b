#include "trace/mtrrounds.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace ZUMO::Trace {

MTRHopStat MTRHopAfter(MTRHopStat stat, const MTRProbeResult& result)
{
    // Any answer from the hop's own address counts, whatever its status (an
    // error the hop sends is still its answer); one from another address,
    // even one whose text the hop's address holds, does not. A reply beyond
    // the probes sent (one left over from before the record was reset) would
    // make the loss negative.
    const bool counts = !stat.szIP.empty() && result.ReturnIP == stat.szIP && stat.iRecv < stat.iSent;
    if (!counts) {
        stat.iLast = -1;
        return stat;
    }
    const int rt = result.ulRoundTrip;
    stat.iRecv += 1;
    stat.iSum = static_cast<int>(std::min<std::int64_t>(std::int64_t{stat.iSum} + rt, INT_MAX));
    // The first reply sets both bounds, whatever the report did to iMin.
    stat.iMax = stat.iRecv == 1 ? rt : std::max(stat.iMax, rt);
    stat.iMin = stat.iRecv == 1 ? rt : std::min(stat.iMin, rt);
    stat.iLast = rt;
    stat.iAvg = stat.iSum / stat.iRecv;
    return stat;
}

wxString MTRResultLine(Family family, const MTRProbeResult& r)
{
    if (family == Family::IPv4)
        return wxString::Format(L"index=%d, ReturnIP=%s, ulRoundTrip=%d ms, TTL=%d\n", r.index, r.ReturnIP,
                                r.ulRoundTrip, r.TTL);
    return wxString::Format(L"index=%d, ReturnIP=%s, ulRoundTrip=%d ms\n", r.index, r.ReturnIP, r.ulRoundTrip);
}

std::array<wxString, 9> MTRRowCells(int row, const MTRHopStat& s)
{
    auto num = [](int v) { return v < 0 ? wxString(L"--") : wxString::Format(L"%d", v); };
    // Until a probe is sent the loss cell keeps the new row's "0".
    const wxString loss =
        s.iSent > 0 ? wxString::Format(L"%.1f", (s.iSent - s.iRecv) * 100.0 / s.iSent) : wxString(L"0");
    return {wxString::Format(L"%d", row + 1),
            s.szIP,
            loss,
            wxString::Format(L"%d", s.iSent),
            wxString::Format(L"%d", s.iRecv),
            s.iMin > 99990 ? wxString(L"--") : wxString::Format(L"%d", s.iMin),
            num(s.iAvg),
            num(s.iMax),
            num(s.iLast)};
}

MTRRows PrepareMTRRows(Family family, const TraceHopInfo (&hops)[256], const wxString& target,
                       MTRStatTable& stats)
{
    stats.fill(MTRHopStat{});
    const wchar_t* placeholder = family == Family::IPv4 ? L"0.0.0.0" : L"::";
    MTRRows rows;
    for (int hop = 1; hop <= 255; ++hop) {
        const TraceHopInfo& h = hops[hop];
        if (h.index == 0 || h.ReturnIP.empty() || h.ReturnIP == placeholder) continue;
        stats[rows.count++].szIP = h.ReturnIP;
        vSavelog(h.ReturnIP);
    }
    // By equality: a hop 192.0.2.10 is not the target 192.0.2.1.
    const bool reached = std::any_of(stats.begin(), stats.begin() + rows.count,
                                     [&](const MTRHopStat& s) { return s.szIP == target; });
    if (!reached && rows.count < static_cast<int>(stats.size())) {
        stats[rows.count++].szIP = target;
        rows.targetAdded = true;
        vSavelog(family == Family::IPv4
                     ? wxString(L"由於traceroute結果未包含目標IP(v4)，新增目標IP至MTR(v4) node pool")
                     : wxString(L"由於traceroute結果未包含目標IP(v6)，新增目標IP至MTR(v6) node pool"));
        vSavelog(target);
    }
    return rows;
}

MTRSchedule MTRScheduleFor(int runTimeSeconds, int intervalMs)
{
    MTRSchedule s;
    s.iMTR_Interval = intervalMs > 0 ? intervalMs : kDefaultMTRIntervalMs;
    s.iMTR_Run_Time = runTimeSeconds;
    // In 64 bits: the run time in ms goes beyond an int. The round counter
    // is an int and counts to last + 1.
    const std::int64_t last = std::int64_t{runTimeSeconds} * 1000 / s.iMTR_Interval - 1;
    s.last = static_cast<int>(std::clamp<std::int64_t>(last, -1, INT_MAX - 1));
    // One round or none has no steps to divide the gauge into.
    s.fGaugeStep = s.last > 0 ? 100.0f / static_cast<float>(s.last) : 100.0f;
    return s;
}

MTRTick MTRTickFor(int round, const MTRSchedule& schedule)
{
    MTRTick t;
    // Clamped before the cast: the tick after the last round goes past 100.
    const float gauge = static_cast<float>(round) * schedule.fGaugeStep;
    t.gauge = gauge >= 100.0f ? 100 : gauge <= 0.0f ? 0 : static_cast<int>(gauge);
    t.keepAlive = round % 3 == 0;
    t.roundsOver = round > schedule.last;
    return t;
}

MTRPacer::MTRPacer(int intervalMs, std::chrono::milliseconds period)
    : m_bEveryTick(intervalMs >= period.count()), m_period(period)
{
}

bool MTRPacer::Due(Clock::time_point now)
{
    if (m_bEveryTick) return true;
    if (m_bStarted && now - m_last < m_period) return false;
    m_bStarted = true;
    m_last = now;
    return true;
}

void MTRLineCap::Restart(Clock::time_point start)
{
    m_start = start;
    m_second = 0;
    m_iInSecond = 0;
    m_iLeftOut = 0;
}

MTRLineCap::Admission MTRLineCap::Admit(Clock::time_point now)
{
    Admission a;
    const long long second =
        now <= m_start ? 0 : std::chrono::duration_cast<std::chrono::seconds>(now - m_start).count();
    if (second != m_second) {
        m_second = second;
        m_iInSecond = 0;
        a.leftOut = TakeLeftOut();
    }
    if (m_iInSecond < m_iPerSecond) {
        ++m_iInSecond;
        a.admit = true;
    } else if (m_iLeftOut < INT_MAX) {
        ++m_iLeftOut;
    }
    return a;
}

int MTRLineCap::TakeLeftOut()
{
    const int n = m_iLeftOut;
    m_iLeftOut = 0;
    return n;
}

wxString MTRRoundLinesLeftOut(Family family, int count)
{
    return wxString::Format(L"%s: %d lines of the rounds left out", family == Family::IPv4 ? L"vMTR_IPv4" : L"vMTR_IPv6",
                            count);
}

wxString MTRResultLinesLeftOut(Family family, int count)
{
    return wxString::Format(L"%s: %d result lines left out", family == Family::IPv4 ? L"vMTR_IPv4" : L"vMTR_IPv6",
                            count);
}

bool bReportsComplete(int iIfReportOKIPv4, int iIfReportOKIPv6, const wxString& reportType)
{
    if (reportType.Contains(L"Both")) return iIfReportOKIPv4 >= 0 && iIfReportOKIPv6 >= 0;
    if (reportType.Contains(L"IPv4")) return iIfReportOKIPv4 >= 0;
    if (reportType.Contains(L"IPv6")) return iIfReportOKIPv6 >= 0;
    return reportType.Contains(L"None");
}

} // namespace ZUMO::Trace
