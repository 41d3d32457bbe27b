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

bool IsCodeSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

std::optional<std::string> DecodeReportBase64(const std::string& text)
{
    const std::size_t n = text.size();
    if (n % 4 != 0) return std::string();
    std::size_t length = 3 * (n / 4);
    if (n > 0 && text[n - 1] == '=') --length;
    if (n > 1 && text[n - 2] == '=') --length;
    std::string out;
    out.reserve(3 * (n / 4));
    for (std::size_t i = 0; i < n; i += 4) {
        unsigned long group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const int v = kBase64.value[static_cast<unsigned char>(text[i + j])];
            if (v < 0) return std::nullopt;
            group = (group << 6) | static_cast<unsigned long>(v);
        }
        out.push_back(static_cast<char>((group >> 16) & 0xFF));
        out.push_back(static_cast<char>((group >> 8) & 0xFF));
        out.push_back(static_cast<char>(group & 0xFF));
    }
    out.resize(length);
    return out;
}

bool ReportCodePiecesPass(const std::vector<wxString>& pieces)
{
    wxString prefix;
    wxString check;
    if (pieces.size() == 5) {
        prefix = Md5Hex(pieces[3]).Mid(1, 4);
        check = pieces[4];
    } else if (pieces.size() == 6) {
        prefix = Md5Hex(pieces[3]).Left(4);
        check = pieces[5];
    } else {
        return false;
    }
    const wxString digest = Md5Hex(prefix + pieces[0] + pieces[1] + pieces[2] + pieces[3]);
    return digest.find(check) != wxString::npos;
}

ReportCodeCheck CheckReportCode(const wxString& field)
{
    ReportCodeCheck result;
    const std::string ansi = CodePage::ToAnsi(field);
    std::size_t first = 0;
    std::size_t last = ansi.size();
    while (first < last && IsCodeSpace(ansi[first])) ++first;
    while (last > first && IsCodeSpace(ansi[last - 1])) --last;
    const std::string trimmed = ansi.substr(first, last - first);
    result.trimmed = CodePage::FromAnsi(trimmed);
    const std::optional<std::string> decoded = DecodeReportBase64(trimmed);
    if (!decoded) return result;
    result.passed = ReportCodePiecesPass(SplitString(CodePage::FromAnsi(*decoded), L":"));
    return result;
}

} // namespace ZUMO
