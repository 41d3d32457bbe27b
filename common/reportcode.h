#pragma once
// The form check of a fault-report code as the user types it: Base64 of a
// code page 950 text "f0:f1:f2:f3:f4" or "f0:f1:f2:f3:f4:f5" whose last piece
// must occur in an MD5 digest of the others.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <wx/string.h>

namespace ZUMO {

// Standard Base64 (with "=" as pad). A length that is not a multiple of 4
// gives no bytes; 3 bytes per group of four, one less when the last
// character is "=" and one less again when the one before it is; "="
// anywhere counts as zero bits. A character outside the alphabet makes the
// whole text undecodable (std::nullopt).
std::optional<std::string> DecodeReportBase64(std::string_view text);

// The digest rule over the decoded pieces: five or six pieces, the last the
// check piece (in the six-piece form f4 takes no part).
bool ReportCodePiecesPass(const std::vector<wxString>& pieces);

struct ReportCodeCheck {
    wxString trimmed; // the field in code page 950, white space cut from both ends
    bool passed = false;
};

// The whole check of a field's text: trim, decode, split at ":", digest rule.
ReportCodeCheck CheckReportCode(const wxString& field);

} // namespace ZUMO
