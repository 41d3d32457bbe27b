#include "common/reportcode.h"

#include "common/requestcode.h"
#include "gCommon.h"
#include "platform/codepage.h"

namespace ZUMO {

namespace {

constexpr int Base64Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    if (c == '=') return 0;
    return -1;
}

// The rule above for every byte, looked up once per character.
struct Base64Table {
    signed char value[256];
    constexpr Base64Table() : value()
    {
        for (int c = 0; c < 256; ++c) value[c] = static_cast<signed char>(Base64Value(static_cast<unsigned char>(c)));
    }
};
constexpr Base64Table kBase64;

// The per-character loops of the decoder, kept apart (and out of line) so
// that they run without coverage callbacks when fuzzed: every input takes
// the same branches in them.
[[gnu::noinline]] bool AllBase64Chars(std::string_view text)
{
    for (char c : text)
        if (kBase64.value[static_cast<unsigned char>(c)] < 0) return false;
    return true;
}

// Groups of four characters (all in the alphabet) into three bytes each.
[[gnu::noinline]] void DecodeBase64Groups(std::string_view text, char* out)
{
    for (std::size_t i = 0; i + 4 <= text.size(); i += 4, out += 3) {
        unsigned long group = 0;
        for (std::size_t j = 0; j < 4; ++j)
            group = (group << 6) | static_cast<unsigned long>(kBase64.value[static_cast<unsigned char>(text[i + j])]);
        out[0] = static_cast<char>((group >> 16) & 0xFF);
        out[1] = static_cast<char>((group >> 8) & 0xFF);
        out[2] = static_cast<char>(group & 0xFF);
    }
}

bool IsCodeSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

std::optional<std::string> DecodeReportBase64(std::string_view text)
{
    const std::size_t n = text.size();
    if (n % 4 != 0) return std::string();
    std::size_t length = 3 * (n / 4);
    if (n > 0 && text[n - 1] == '=') --length;
    if (n > 1 && text[n - 2] == '=') --length;
    // Checked whole before anything is allocated: most texts typed or
    // pasted are not Base64 at all.
    if (!AllBase64Chars(text)) return std::nullopt;
    std::string out(3 * (n / 4), '\0');
    DecodeBase64Groups(text, out.data());
    out.resize(length);
    return out;
}

bool ReportCodePiecesPass(const std::vector<wxString>& pieces)
{
    const bool five = pieces.size() == 5;
    if (!five && pieces.size() != 6) return false;
    // Four digits of f3's digest (from the second in the five-piece form,
    // the first in the six-piece one), then f0..f3, built in one text.
    const wxString head = Md5Hex(pieces[3]);
    wxString text;
    text.reserve(4 + pieces[0].length() + pieces[1].length() + pieces[2].length() + pieces[3].length());
    text.append(head, five ? 1 : 0, 4);
    for (std::size_t i = 0; i < 4; ++i) text += pieces[i];
    return Md5Hex(text).find(pieces[five ? 4 : 5]) != wxString::npos;
}

ReportCodeCheck CheckReportCode(const wxString& field)
{
    ReportCodeCheck result;
    // Trimmed in place.
    std::string trimmed = CodePage::ToAnsi(field);
    std::size_t first = 0;
    std::size_t last = trimmed.size();
    while (first < last && IsCodeSpace(trimmed[first])) ++first;
    while (last > first && IsCodeSpace(trimmed[last - 1])) --last;
    trimmed.erase(last).erase(0, first);
    result.trimmed = CodePage::FromAnsi(trimmed);
    const std::optional<std::string> decoded = DecodeReportBase64(trimmed);
    if (!decoded) return result;
    result.passed = ReportCodePiecesPass(SplitString(CodePage::FromAnsi(*decoded), L":"));
    return result;
}

} // namespace ZUMO
