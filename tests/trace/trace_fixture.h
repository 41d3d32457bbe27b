/*
 * Builds one fixed dual-stack trace run and the host facts that go with it, so tests compare
 * against known values. HopStat fills an MTR hop's counters. FixedTraceRun sets the target, the
 * DNS servers, the nslookup and netstat strings, and a few IPv4 and IPv6 hops. FixedTraceHost
 * supplies the version and addresses of the testing machine.
 */
#pragma once
// One finished dual-stack run, as the report and the saved-report tests use it.
#include "trace/traceresults.h"

namespace velmora_test {

inline ZUMO::MTRHopStat HopStat(const wchar_t* ip, int sent, int recv, int min, int avg, int max, int last,
                                int sum)
{
    ZUMO::MTRHopStat s;
    s.szIP = ip;
    s.iSent = sent;
    s.iRecv = recv;
    // With no replies, min, avg, max and sum keep what a default-constructed MTRHopStat holds, so
    // the values passed for them are ignored.
    if (recv > 0) {
        s.iMin = min;
        s.iAvg = avg;
        s.iMax = max;
        s.iSum = sum;
    }
    s.iLast = last;
    return s;
}

inline ZUMO::Trace::TraceRunResults FixedTraceRun()
{
    ZUMO::Trace::TraceRunResults r;
    r.m_szTargetInput = L"http://trace.example/index.html";
    r.m_szTargetHost = L"trace.example";
    r.m_szTargetIPv4 = L"192.0.2.80";
    r.m_szTargetIPv6 = L"2001:db8::80";
    r.m_vDNSServerV4 = {L"192.0.2.53", L"198.51.100.53"};
    r.m_vDNSServerV6 = {L"2001:db8::53"};
    // Groups are split by ';' and each one starts with a server from m_vDNSServerV4, followed by
    // target addresses.
    r.m_szNslookupIPv4 = L"192.0.2.53,2001:db8::80,192.0.2.80;198.51.100.53,192.0.2.80";
    r.m_szNslookupIPv6 = L"2001:db8::53,2001:db8::80";
    r.m_MTRStatV4[0] = HopStat(L"192.0.2.1", 10, 7, 5, 11, 30, 12, 77);
    r.m_MTRStatV4[1] = HopStat(L"192.0.2.80", 3, 2, 8, 9, 10, 10, 18);
    r.m_MTRStatV4[2] = HopStat(L"198.51.100.9", 3, 0, 0, 0, 0, -1, 0);  // never answered
    r.m_MTRStatV6[0] = HopStat(L"2001:db8::1", 4, 4, 20, 22, 25, 21, 88);
    // This hop got a reply but has last -1, so its min, avg and max of 30 are kept.
    r.m_MTRStatV6[1] = HopStat(L"2001:db8::80", 2, 1, 30, 30, 30, -1, 30);
    r.m_szNetstatIPv4 = L"192.0.2.7:80;10.127.0.1:443";
    r.m_szNetstatIPv6 = L"[2001:db8::5]:443";
    return r;
}

inline ZUMO::Trace::TraceHostFacts FixedTraceHost()
{
    ZUMO::Trace::TraceHostFacts h;
    h.gszAppVersion = L"3.0.3";
    h.gszWanIPv4 = L"192.0.2.100";
    h.gszWanIPv6 = L"2001:db8::100";
    h.gszLocalIP = L"192.0.2.50,2001:db8::50";
    return h;
}

} // namespace velmora_test
