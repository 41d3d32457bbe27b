// The report-code check takes whatever the user pastes into the field.
#include <string>
#include <vector>

#include <wx/base64.h>

#include "common/reportcode.h"
#include "common/requestcode.h"
#include "fuzz/fuzzinput.h"
#include "platform/codepage.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    velmora_fuzz::InitWx();
    return 0;
}

namespace {

bool IsCodeSpace(wxUniChar c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

wxString Encode(const std::vector<wxString>& pieces)
{
    wxString joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i) joined += L":";
        joined += pieces[i];
    }
    const std::string bytes = ZUMO::CodePage::ToAnsi(joined);
    return wxBase64Encode(bytes.data(), bytes.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    // The decoder's length rule.
    if (const auto decoded = ZUMO::DecodeReportBase64(bytes)) {
        std::size_t expect = 0;
        if (size % 4 == 0) {
            expect = 3 * (size / 4);
            if (size > 0 && bytes[size - 1] == '=') --expect;
            if (size > 1 && bytes[size - 2] == '=') --expect;
        }
        if (decoded->size() != expect) __builtin_trap();
    }
    // The encoding works in groups of three bytes, so the input's first 96
    // show all a longer one would: the round trip stays cheap for long input.
    const std::string first = bytes.substr(0, 96);
    const wxString encoded = wxBase64Encode(first.data(), first.size());
    if (ZUMO::DecodeReportBase64(std::string(encoded.utf8_str())) != first) __builtin_trap();

    // The field's check: the kept text has no white space at either end.
    const wxString in = velmora_fuzz::Text(data, size);
    const ZUMO::ReportCodeCheck check = ZUMO::CheckReportCode(in);
    if (!check.trimmed.empty() && (IsCodeSpace(check.trimmed[0]) || IsCodeSpace(check.trimmed.Last())))
        __builtin_trap();
    if (check.trimmed.length() > in.length()) __builtin_trap();

    // A code made of the input's text by the rule passes: the five-piece
    // form with blanks around it or the six-piece form as it stands, one of
    // the two per input. A piece is the input's first 64 characters at most:
    // the input as a whole went through the check above, and five copies of
    // a long input would make this part cost most of the run.
    wxString piece = ZUMO::CodePage::FromAnsi(ZUMO::CodePage::ToAnsi(in.Left(64)));
    piece.Replace(L":", L"_");
    const wxString head = Md5Hex(piece);
    if (size == 0 || (data[0] & 1) == 0) {
        const wxString five =
            Encode({piece, L"", piece, piece, Md5Hex(head.Mid(1, 4) + piece + piece + piece).Mid(size % 28, 4)});
        if (!ZUMO::CheckReportCode(L" " + five + L"\n").passed) __builtin_trap();
    } else {
        const wxString six =
            Encode({piece, piece, L"", piece, piece, Md5Hex(head.Left(4) + piece + piece + piece).Right(3)});
        const ZUMO::ReportCodeCheck sixCheck = ZUMO::CheckReportCode(six);
        if (!sixCheck.passed || sixCheck.trimmed != six) __builtin_trap();
    }
    return 0;
}
