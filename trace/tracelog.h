#pragma once
// The text report that the save button appends to a file named after the
// customer number: which sections a run's report holds, the file's bytes,
// and the append that tells a failed write from a good one.
#include <string>

#include <wx/string.h>

#include "trace/traceresults.h"

namespace ZUMO::Trace {

// Only 0-9, A-Z and a-z, in their order.
wxString FilterAlnum(const wxString& text);

// The file name keeps at most this many characters of the number.
inline constexpr std::size_t kMaxCustomerNumberLength = 64;
// "CorvaneTraceLog_<filtered number>.txt"; "" when no letter or digit is left.
wxString TraceLogFileName(const wxString& customerNumber);

// Both usable WAN addresses joined by a blank, the usable one, or "error".
wxString GetWanIPText(const TraceHostFacts& host);

// "IPv4_test", "fail_test_IPv4", "IPv6_test", "fail_test_IPv6" for an
// address literal target; "domain_dualstack", "domain_IPv4", "domain_IPv6"
// (each also as "fail_test_...") for a name by the usable WAN addresses;
// "error" for a name without any. A type holding "IPv4" or "dualstack" saves
// the IPv4 section, one holding "IPv6" or "dualstack" the IPv6 section.
wxString GetSaveType(const TraceRunResults& results, const TraceHostFacts& host);

// One report as the file holds it: code page 950 ("?" for what it cannot
// hold) with CR LF line ends. `customerNumber` is printed as typed.
std::string TraceLogBytes(const TraceRunResults& results, const TraceHostFacts& host,
                          const wxString& customerNumber, const wxString& saveType);

enum class AppendStatus { Written, OpenFailed, WriteFailed };
// Appends to the file, creating it when missing. Anything but a regular file
// there (a symbolic link, a FIFO, a device) cannot be opened. A failed write
// leaves the file at its old length, so no half report stays behind.
AppendStatus AppendToFile(const wxString& path, const std::string& bytes);

struct SaveOutcome {
    bool ok = false;
    wxString caption;  // of the message box the window shows
    wxString message;
};
// The whole save of the last run's report in `folder` ("" = the working
// directory, which is the program's folder).
SaveOutcome SaveTraceLog(const wxString& customerNumber, const TraceRunResults& results,
                         const TraceHostFacts& host, const wxString& folder = wxString());

} // namespace ZUMO::Trace
