#pragma once
// What one diagnostics run found, as the window holds it and as the report
// upload and the saved report read it. A plain record: the window fills it on
// the GUI thread and hands it to the engine's functions; members carry the
// window's names.
#include <array>
#include <vector>

#include <wx/string.h>

#include "gCommon.h"
#include "trace/tracesink.h"

namespace ZUMO::Trace {

// Per-hop statistics in row order; row 0 is the grid's first row.
using MTRStatTable = std::array<MTRHopStat, 256>;

struct TraceRunResults {
    wxString m_szTargetInput;  // as typed
    wxString m_szTargetHost;   // IDN-encoded, host part of a URL
    wxString m_szTargetIPv4;   // first address of the family, "" when none
    wxString m_szTargetIPv6;
    std::vector<wxString> m_vDNSServerV4;  // the resolvers asked
    std::vector<wxString> m_vDNSServerV6;
    wxString m_szDNSListIPv4;  // the resolvers joined by "," as uploaded
    wxString m_szDNSListIPv6;
    wxString m_szNslookupIPv4;  // "server,answer,...;server,..."
    wxString m_szNslookupIPv6;
    MTRStatTable m_MTRStatV4;
    MTRStatTable m_MTRStatV6;
    wxString m_szNetstatIPv4;  // connection entries joined by ";"
    wxString m_szNetstatIPv6;
    wxString m_szReportType;   // "IPv4", "IPv6", "Both" or "None"
    int m_iIfReportOKIPv4 = -1;  // -1 no outcome yet, 0 failed, 1 succeeded
    int m_iIfReportOKIPv6 = -1;
    wxString m_szResultSeqIPv4;  // "Result_Seq" of the last successful upload
    wxString m_szResultSeqIPv6;

    // Back to the start of a run: a run that skips a family reports and
    // saves nothing left over from an earlier one. The resolver lists stay;
    // they only grow over the window's life.
    void ResetForRun();
};

// One family's members of the record, const or not as the record is.
template <class R> auto& MTRStatOf(R& r, Family f) { return f == Family::IPv4 ? r.m_MTRStatV4 : r.m_MTRStatV6; }
template <class R> auto& DNSServersOf(R& r, Family f) { return f == Family::IPv4 ? r.m_vDNSServerV4 : r.m_vDNSServerV6; }
template <class R> auto& DNSListOf(R& r, Family f) { return f == Family::IPv4 ? r.m_szDNSListIPv4 : r.m_szDNSListIPv6; }
template <class R> auto& NslookupOf(R& r, Family f) { return f == Family::IPv4 ? r.m_szNslookupIPv4 : r.m_szNslookupIPv6; }
template <class R> auto& NetstatOf(R& r, Family f) { return f == Family::IPv4 ? r.m_szNetstatIPv4 : r.m_szNetstatIPv6; }
template <class R> auto& ReportOKOf(R& r, Family f) { return f == Family::IPv4 ? r.m_iIfReportOKIPv4 : r.m_iIfReportOKIPv6; }
template <class R> auto& ResultSeqOf(R& r, Family f) { return f == Family::IPv4 ? r.m_szResultSeqIPv4 : r.m_szResultSeqIPv6; }

// "4" or "6": the digit the texts of a family carry.
inline int FamilyNumber(Family f) { return f == Family::IPv4 ? 4 : 6; }

// The shared state's facts that the report and the saved file carry, read
// once so a report is built from one consistent set.
struct TraceHostFacts {
    wxString gszAppVersion;
    wxString gszWanIPv4;
    wxString gszWanIPv6;
    wxString gszLocalIP;

    static TraceHostFacts FromShared(const ZUMO::gCommon& g);
};

// A WAN address text is usable when it is neither "null" nor empty.
inline bool bIsNotNull(const wxString& s) { return s != "null"; }
inline bool bIsNotEmpty(const wxString& s) { return !s.empty(); }
inline bool bIsUsableAddress(const wxString& s) { return bIsNotNull(s) && bIsNotEmpty(s); }

} // namespace ZUMO::Trace
