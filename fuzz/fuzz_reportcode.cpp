// The report-code check takes whatever the user pastes into the field.
#include <algorithm>
#include <cwchar>
#include <initializer_list>
#include <string>
#include <string_view>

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

// The code of pieces given in code page 950 (the rule's own form; its
// conversion goes character by character, so joining the converted pieces
// gives the converted whole): Base64 of them joined with ":", between the
// given ends, built in one text.
wxString Encode(std::initializer_list<std::string_view> pieces, const wchar_t* before = L"",
                const wchar_t* after = L"")
{
    std::string joined;
    bool firstPiece = true;
    for (std::string_view p : pieces) {
        if (!firstPiece) joined += ':';
        firstPiece = false;
        joined += p;
    }
    std::string base64(wxBase64EncodedSize(joined.size()), '\0');
    base64.resize(wxBase64Encode(base64.data(), base64.size(), joined.data(), joined.size()));
    wxString code(before);
    code.reserve(code.length() + base64.size() + std::wcslen(after));
    for (char c : base64) code += static_cast<wchar_t>(c);
    code += after;
    return code;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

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
    const std::string_view first = bytes.substr(0, 96);
    char encoded[128];
    const std::size_t encodedSize = wxBase64Encode(encoded, sizeof encoded, first.data(), first.size());
    if (ZUMO::DecodeReportBase64(std::string_view(encoded, encodedSize)) != first) __builtin_trap();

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
    std::string pieceAnsi = ZUMO::CodePage::ToAnsi(in.Left(64));
    std::replace(pieceAnsi.begin(), pieceAnsi.end(), ':', '_');
    // ":" is a single byte that no pair of the code page holds.
    const wxString piece = ZUMO::CodePage::FromAnsi(pieceAnsi);
    pieceAnsi = ZUMO::CodePage::ToAnsi(piece);
    const wxString head = Md5Hex(piece);
    wxString signed3;
    signed3.reserve(4 + 3 * piece.length());
    const bool fiveForm = size == 0 || (data[0] & 1) == 0;
    signed3.append(head, fiveForm ? 1 : 0, 4);
    for (int i = 0; i < 3; ++i) signed3 += piece;
    const std::string digest = Md5Hex(signed3).utf8_string();
    if (fiveForm) {
        const wxString five = Encode({pieceAnsi, "", pieceAnsi, pieceAnsi, std::string_view(digest).substr(size % 28, 4)},
                                     L" ", L"\n");
        if (!ZUMO::CheckReportCode(five).passed) __builtin_trap();
    } else {
        const wxString six =
            Encode({pieceAnsi, pieceAnsi, "", pieceAnsi, pieceAnsi, std::string_view(digest).substr(29, 3)});
        const ZUMO::ReportCodeCheck sixCheck = ZUMO::CheckReportCode(six);
        if (!sixCheck.passed || sixCheck.trimmed != six) __builtin_trap();
    }
    return 0;
}
