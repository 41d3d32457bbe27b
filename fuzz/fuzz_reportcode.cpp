// The report-code check takes whatever the user pastes into the field.
#include <algorithm>
#include <cwchar>
#include <initializer_list>
#include <string>
#include <string_view>

#include <Poco/MD5Engine.h>
#include <wx/base64.h>

#include "common/reportcode.h"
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
    std::size_t total = pieces.size();
    for (std::string_view p : pieces) total += p.size();
    joined.reserve(total);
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

// The rule's digest, lower-case hex, of the code-page bytes of pieces
// taken one after another: MD5 done here on the bytes, apart from the
// program's Md5Hex, and without a text built for it.
struct Hex32 {
    char hex[32];
    std::string_view View() const { return std::string_view(hex, sizeof hex); }
};
Hex32 Md5Of(std::initializer_list<std::string_view> parts)
{
    static Poco::MD5Engine md5;
    md5.reset();
    for (std::string_view p : parts) md5.update(p.data(), static_cast<unsigned>(p.size()));
    static const char digits[] = "0123456789abcdef";
    Hex32 out{};
    std::size_t n = 0;
    for (unsigned char b : md5.digest()) {
        if (n + 2 > sizeof out.hex) break;
        out.hex[n++] = digits[b >> 4];
        out.hex[n++] = digits[b & 0xF];
    }
    return out;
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
    // The check piece: part of the digest of four digits of f3's digest and
    // f0..f3 (here the piece three times and one empty piece).
    const bool fiveForm = size == 0 || (data[0] & 1) == 0;
    const Hex32 head = Md5Of({pieceAnsi});
    const Hex32 digest = Md5Of({head.View().substr(fiveForm ? 1 : 0, 4), pieceAnsi, pieceAnsi, pieceAnsi});
    if (fiveForm) {
        const wxString five =
            Encode({pieceAnsi, "", pieceAnsi, pieceAnsi, digest.View().substr(size % 28, 4)}, L" ", L"\n");
        if (!ZUMO::CheckReportCode(five).passed) __builtin_trap();
    } else {
        const wxString six = Encode({pieceAnsi, pieceAnsi, "", pieceAnsi, pieceAnsi, digest.View().substr(29, 3)});
        const ZUMO::ReportCodeCheck sixCheck = ZUMO::CheckReportCode(six);
        if (!sixCheck.passed || sixCheck.trimmed != six) __builtin_trap();
    }
    return 0;
}
