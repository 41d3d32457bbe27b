/*
 * Builds one family's diagnostics report and reads the service's answer, leaving the POST itself
 * to the caller. ChooseReportType fixes a type, and ReportFamilies turns it into the families to
 * send, IPv4 before IPv6. For each family, PrepareTraceReport resets the outcome to -1, builds the
 * body through TraceReportBody and codes it, then splits the URL. After the POST,
 * TraceReportReplyText turns the reply bytes into text, and ApplyTraceReportReply sets the outcome
 * to 0 or 1 in the same record.
 */
#include "trace/tracereport.h"

#include <cstdint>

#include "common/requestcode.h"
#include "net/report.h"
#include "net/webservice.h"

namespace ZUMO::Trace {

namespace {

// Puts the separator only between items: {"a","b"} gives "a,b", one item gives itself, and no
// items give an empty text.
wxString Join(const std::vector<wxString>& items, const wchar_t* separator)
{
    wxString out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += separator;
        out += items[i];
    }
    return out;
}

// Any family other than IPv4 is named IPv6.
const wchar_t* FamilyName(Family f) { return f == Family::IPv4 ? L"IPv4" : L"IPv6"; }

} // namespace

wxString ChooseReportType(const wxString& targetHost, const TraceHostFacts& host)
{
    const std::string target = targetHost.utf8_string();
    wxString type;
    if (bIsIPv4Address(target.c_str())) {
        type = L"IPv4";
    } else if (bIsIPv6Address(target.c_str())) {
        type = L"IPv6";
    } else {
        // A WAN text of "null" counts as absent: with IPv4 usable and IPv6 "null", the type is
        // "IPv4".
        const bool v4 = bIsUsableAddress(host.gszWanIPv4), v6 = bIsUsableAddress(host.gszWanIPv6);
        type = v4 && v6 ? L"Both" : v6 ? L"IPv6" : v4 ? L"IPv4" : L"None";
    }
    vSavelog(L"m_szReportType = " + type);
    return type;
}

std::vector<Family> ReportFamilies(const wxString& reportType)
{
    // Checked before the single families; an empty or "None" type sends nothing.
    if (reportType.Contains(L"Both")) return {Family::IPv4, Family::IPv6};
    if (reportType.Contains(L"IPv4")) return {Family::IPv4};
    if (reportType.Contains(L"IPv6")) return {Family::IPv6};
    return {};
}

wxString GetMTRResult(MTRStatTable& stats)
{
    wxString out;
    for (MTRHopStat& s : stats) {
        // Rows without an address are skipped, so cleared rows leave no empty entries between the
        // ";" separators.
        if (s.szIP.empty()) continue;
        // A family whose rounds never ran has sent nothing: no loss to speak of.
        s.iLoss = s.iSent > 0 ? static_cast<int>((std::int64_t{s.iSent} - s.iRecv) * 100 / s.iSent) : 0;
        // The table is written in place; a second call gives the same text, since the loss is
        // recomputed and -1 stays below the bound.
        if (s.iMin > 99998) s.iMin = -1;
        if (!out.empty()) out += L";";
        out += s.szIP + wxString::Format(L",%d,%d,%d,%d,%d,%d,%d", s.iLoss, s.iSent, s.iRecv, s.iMin, s.iAvg,
                                         s.iMax, s.iLast);
    }
    return out;
}

wxString GetMTRResult_IPv4(TraceRunResults& results) { return GetMTRResult(results.m_MTRStatV4); }
wxString GetMTRResult_IPv6(TraceRunResults& results) { return GetMTRResult(results.m_MTRStatV6); }

wxString TraceReportBody(Family family, TraceRunResults& results, const TraceHostFacts& host)
{
    using ZUMO::NET::ReportValue;
    wxString& dnsList = DNSListOf(results, family);
    // Stored back into the record, so the caller keeps the list exactly as it was uploaded.
    dnsList = Join(DNSServersOf(results, family), L",");
    const wxString mtr = GetMTRResult(MTRStatOf(results, family));
    // Values go in as they stand but for what the request code cannot carry
    // (as in the speed-test report), so a typed target holding "&" cannot
    // add or replace a key.
    wxString body = L"App_ver=" + ReportValue(host.gszAppVersion);
    body += wxString::Format(L"&User_IPversion=%d", FamilyNumber(family));
    body += L"&User_Test_Domain=" + ReportValue(results.m_szTargetHost);
    body += L"&User_DNS=" + ReportValue(dnsList);
    body += L"&User_nslookup_Result=" + ReportValue(NslookupOf(results, family));
    // This key is always sent with an empty value.
    body += L"&User_tracetcp_Result=";
    body += L"&User_MTR_Result=" + ReportValue(mtr);
    body += L"&User_Netstat_Result=" + ReportValue(NetstatOf(results, family));
    body += L"&User_LocalIP=" + ReportValue(host.gszLocalIP);
    return body;
}

bool SplitReportURL(const wxString& url, ReportAddress& out)
{
    // Cleared first, so every false return leaves both host and path empty.
    out = ReportAddress{};
    const std::vector<wxString> pieces = SplitString(url, L"/");
    if (pieces.size() < 3 || !pieces[0].Contains(L"http") || !pieces[1].empty() || pieces[2].empty()) return false;
    wxString path;
    for (std::size_t i = 3; i < pieces.size(); ++i) path += L"/" + pieces[i];
    // "scheme://host" alone asks for the root, not for an empty target.
    if (path.empty()) path = L"/";
    out.host = pieces[2].utf8_string();
    out.path = path.utf8_string();
    return true;
}

TraceReportRequest PrepareTraceReport(Family family, TraceRunResults& results, const TraceHostFacts& host,
                                      const wxString& reportURL)
{
    ReportOKOf(results, family) = -1;
    TraceReportRequest req;
    // The auth code covers the local address exactly as the body carries it.
    const wxString body = TraceReportBody(family, results, host);
    req.body = BuildRequestCodeUcs2(body, ZUMO::NET::ReportValue(host.gszLocalIP));
    vSavelog(wxString(L"將") + FamilyName(family) + L"測試結果回報至下列Server");
    vSavelog(reportURL);
    // IPv6 is sent after IPv4, so its line is set apart from the IPv4 lines above it.
    req.memoText = wxString(family == Family::IPv6 ? L"\n\n" : L"") + L"測試完成，正在上傳" + FamilyName(family) +
                   L"測試結果...\n";
    // The request is returned even when the URL is unusable, so the caller still records a
    // failure.
    req.addressOk = SplitReportURL(reportURL, req.address);
    return req;
}

wxString TraceReportReplyText(const std::string& body)
{
    // An empty reply becomes the error tag, so ApplyTraceReportReply records a failure.
    if (body.empty()) return kReportErrorTag;
    return ZUMO::NET::AnswerText(body);
}

wxString ApplyTraceReportReply(Family family, TraceRunResults& results, const wxString& reply)
{
    const wxString name = FamilyName(family);
    // The tag anywhere in the reply counts as failure; the sequence number from an earlier success
    // is left as it stands.
    if (reply.empty() || reply.Contains(kReportErrorTag)) {
        ReportOKOf(results, family) = 0;
        vSavelog(name + L"測試結果上傳失敗");
        return name + L"測試結果上傳失敗\n";
    }
    vSavelog(L"Server回傳結果如下");
    vSavelog(reply);
    const wxString seq = MapValueOrEmpty(ParseKeyValues(reply), L"Result_Seq");
    // Success is set whether or not the reply holds a Result_Seq key.
    ReportOKOf(results, family) = 1;
    ResultSeqOf(results, family) = seq;
    const wxString text = name + L"測試結果上傳成功，序號 = " + seq;
    vSavelog(text);
    return text;
}

} // namespace ZUMO::Trace
