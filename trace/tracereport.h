#pragma once
// The diagnostics report of one family: its type choice, its body and
// request code, where it goes, and what the service's reply means. Sending
// it is the caller's: these functions only build and read.
#include <string>
#include <vector>

#include <wx/string.h>

#include "trace/traceresults.h"
#include "trace/tracesink.h"

namespace ZUMO::Trace {

// "IPv4" or "IPv6" for an address literal target, else by the usable WAN
// addresses "Both", "IPv4", "IPv6" or "None".
wxString ChooseReportType(const wxString& targetHost, const TraceHostFacts& host);
// The families a report type sends, in sending order.
std::vector<Family> ReportFamilies(const wxString& reportType);

// The per-hop results: per row "ip,loss,sent,recv,min,avg,max,last", rows
// joined by ";". Stores each row's loss in iLoss and turns the iMin of a
// hop that never answered into -1, as the saved report then prints them.
wxString GetMTRResult(MTRStatTable& stats);
wxString GetMTRResult_IPv4(TraceRunResults& results);
wxString GetMTRResult_IPv6(TraceRunResults& results);

// The report text before its request code. Joins the family's resolvers
// into its DNS list member and fills the per-hop loss (GetMTRResult).
wxString TraceReportBody(Family family, TraceRunResults& results, const TraceHostFacts& host);

struct ReportAddress {
    std::string host;  // as the URL writes it, a port included
    std::string path;  // "/" and what follows the host
};
// The host and path of "scheme://host/path..."; false, with both empty,
// for a URL without a scheme and "//".
bool SplitReportURL(const wxString& url, ReportAddress& out);

struct TraceReportRequest {
    wxString body;         // "code=..." or "" when the request code failed (still posted)
    ReportAddress address; // empty when the URL is unusable: record a failure without sending
    bool addressOk = false;
    wxString memoText;     // the upload page's "uploading" line
};

// Everything up to the POST: the family's outcome goes back to -1 (an
// upload under way has none yet), the body is built and coded, the URL
// split, and the lines of the start are logged.
TraceReportRequest PrepareTraceReport(Family family, TraceRunResults& results, const TraceHostFacts& host,
                                      const wxString& reportURL);

// The reply text that stands for a failed POST (empty body, no connection).
inline const wchar_t kReportErrorTag[] = L"error_http_report";

// The reply body of the POST as text: decoded as the speed test's replies
// are (whatever its bytes, a body that is not empty stays a text that is
// not empty), or kReportErrorTag when it is empty.
wxString TraceReportReplyText(const std::string& body);

// After the POST, with its reply text or kReportErrorTag: sets the family's
// outcome and, on success, its sequence number; logs and returns the upload
// page's text.
wxString ApplyTraceReportReply(Family family, TraceRunResults& results, const wxString& reply);

} // namespace ZUMO::Trace
