#pragma once
// The report upload after each transfer run: the report query, its request
// code, the POST and the reply parser that fills gReportInfo/bReportOK.
#include <string>
#include <vector>

#include <wx/string.h>

// POSTs a request code; the answer text or "error_http_c".
wxString http_c(const wxString& code);
// Parses the plain reply into gReportInfo[0].
void getpara_c(const wxString& answer);

namespace ZUMO::NET {

// The whole upload for a family ("v4"/"v6"); coreSums are the main window's
// per-processor load sums. The window's send_http_c calls it.
void SendReport(const std::string& family, const std::vector<double>& coreSums);

// The report query of the current shared state (also writes gszMtuText).
wxString BuildReportQuery(const std::string& family, const std::vector<double>& coreSums);

// A report value as it stands, but for what the request code cannot carry:
// "&" would start a key of its own and becomes kReportAmpersand; a control
// character (U+0000-U+001F, U+007F) becomes a blank. "=" and "%" stay: a
// pair splits at its first "=", and nothing decodes the values.
inline constexpr wxUint32 kReportAmpersand = 0xFF06;  // "＆", held by code page 950 too
wxString ReportValue(const wxString& value);

// "date marker h:m:s" in 12-hour form as a 24-hour "date h:m:s".
wxString RebuildItime(const wxString& value);

} // namespace ZUMO::NET
