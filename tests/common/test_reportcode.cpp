// The fault-report code's form check: its Base64 reading, the pieces and the
// digest rule of the five- and six-piece forms, trimming.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/base64.h>

#include "common/reportcode.h"
#include "common/requestcode.h"
#include "platform/codepage.h"

namespace {

using ZUMO::CheckReportCode;
using ZUMO::DecodeReportBase64;

// A character outside the alphabet, a line break or a non-ASCII byte gives nullopt, but a length
// that is not a multiple of four gives an empty string. Each "=" reads as zero bits, and the
// output is three bytes per four characters less one for each "=" among the last two, so "QU=D"
// gives two bytes and "====" one.
TEST(ReportCodeBase64, DecodesByTheLengthAndPadRule)
{
    struct Case {
        const char* text;
        std::optional<std::string> bytes;
    };
    using namespace std::string_literals;
    const Case cases[] = {
        {"", ""s},
        {"QQ==", "A"s},
        {"QUI=", "AB"s},
        {"QUJD", "ABC"s},
        {"QUJDRA==", "ABCD"s},
        {"QUJ", ""s},        // not a multiple of 4: nothing
        {"QUJDR", ""s},      // likewise, whatever the characters
        {"QQ==QUJD", "A\0\0ABC"s}, // a pad inside counts as zero bits
        {"QU=D", "A@"s},     // one less for the "=" before the last
        {"====", "\0"s},
        {"QU*D", std::nullopt},
        {"QUJD\nQQ=", std::nullopt},
        {"QUJ\xC3", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DecodeReportBase64(c.text), c.bytes);
    }
}

TEST(ReportCodeBase64, EveryByteValueComesBack)
{
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    // Tails of the 0 to 255 table, so every length includes the high byte values; wxBase64Encode
    // is the reference encoder.
    for (std::size_t len : {0u, 1u, 2u, 3u, 254u, 255u, 256u}) {
        const std::string bytes = all.substr(256 - len);
        const std::string text = wxBase64Encode(bytes.data(), bytes.size()).ToStdString();
        EXPECT_EQ(DecodeReportBase64(text), bytes) << len;
    }
}

// A code as the service writes one: the pieces in code page 950, joined by
// ":", in Base64.
wxString Encode(const std::vector<wxString>& pieces)
{
    // Pieces are joined with ":", then converted to code page 950 before Base64, the form the
    // checker reads.
    wxString joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) joined += (i ? L":" : L"") + pieces[i];
    const std::string bytes = ZUMO::CodePage::ToAnsi(joined);
    return wxBase64Encode(bytes.data(), bytes.size());
}

// With f2 empty every code holds an empty piece between two separators; f3 also feeds the digest
// prefix.
const wxString f0 = L"TX20261215", f1 = L"0912345678", f2 = L"", f3 = L"20261215093000";

// The digests a check piece is taken from.
wxString Digest5(const wxString& a = f0)
{
    // The five-piece digest puts the four hex digits of MD5(f3) from index 1 before the pieces and
    // hashes again; Digest6 takes the first four instead, and no f4 enters it.
    return Md5Hex(Md5Hex(f3).Mid(1, 4) + a + f1 + f2 + f3);
}
wxString Digest6()
{
    return Md5Hex(Md5Hex(f3).Left(4) + f0 + f1 + f2 + f3);
}

TEST(ReportCodeCheck, DigestRuleOfTheFiveAndSixPieceForms)
{
    // The two digests must differ, or the rows using the other form's digest could not fail.
    ASSERT_NE(Digest5(), Digest6());
    const wxString chinese = L"中文測試";
    struct Case {
        const char* name;
        std::vector<wxString> pieces;
        bool passed;
    };
    // A check piece passes when it occurs in the lower-case digest, so any part of it, even an
    // empty one, passes, while upper-case digits or the other form's digest fail. f4 stays out of
    // the six-piece digest, so any f4 passes with the same check piece; only five or six pieces
    // are accepted.
    const Case cases[] = {
        {"five, whole digest", {f0, f1, f2, f3, Digest5()}, true},
        {"five, four digits inside", {f0, f1, f2, f3, Digest5().Mid(13, 4)}, true},
        {"five, last digit", {f0, f1, f2, f3, Digest5().Right(1)}, true},
        {"five, empty check piece", {f0, f1, f2, f3, L""}, true},
        {"five, upper-case digits", {f0, f1, f2, f3, Digest5().Upper()}, false},
        {"five, six-piece prefix", {f0, f1, f2, f3, Digest6()}, false},
        {"five, not in the digest", {f0, f1, f2, f3, L"zz"}, false},
        {"five, another f0", {L"TX20261216", f1, f2, f3, Digest5()}, false},
        {"five, code page 950 piece", {chinese, f1, f2, f3, Digest5(chinese)}, true},
        {"six, whole digest", {f0, f1, f2, f3, L"x", Digest6()}, true},
        {"six, empty f4", {f0, f1, f2, f3, L"", Digest6().Mid(5, 6)}, true},
        {"six, other f4", {f0, f1, f2, f3, chinese, Digest6().Mid(5, 6)}, true},
        {"six, empty check piece", {f0, f1, f2, f3, L"x", L""}, true},
        {"six, five-piece prefix", {f0, f1, f2, f3, L"x", Digest5()}, false},
        {"four pieces", {f0, f1, f2, f3}, false},
        {"seven pieces, empty check piece", {f0, f1, f2, f3, L"x", L"y", L""}, false},
        {"one piece", {f0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The piece check and the full path through Base64 must agree, and a code without white
        // space comes back unchanged as trimmed.
        EXPECT_EQ(ZUMO::ReportCodePiecesPass(c.pieces), c.passed);
        const wxString code = Encode(c.pieces);
        const ZUMO::ReportCodeCheck check = CheckReportCode(code);
        EXPECT_EQ(check.passed, c.passed);
        EXPECT_EQ(check.trimmed, code);
    }
}

TEST(ReportCodeCheck, TrimsWhiteSpaceAndRejectsMalformedText)
{
    const wxString good = Encode({f0, f1, f2, f3, Digest5().Left(4)});
    ASSERT_TRUE(CheckReportCode(good).passed);
    wxString starred = good;
    // One character outside the Base64 alphabet at index 2, with the length unchanged.
    starred[2] = '*';
    struct Case {
        const char* name;
        wxString field;
        bool passed;
        wxString trimmed;
    };
    // Only ASCII white space at either end is trimmed; a blank inside or an ideographic space
    // fails and stays in trimmed. A failing check still returns the trimmed text, and one
    // character more or less fails on the length rule.
    const Case cases[] = {
        {"blanks around", L"  " + good + L"   ", true, good},
        {"every white space", wxString(L" \t\n\v\f\r") + good + L"\r\n\t", true, good},
        {"blanks only", L"    ", false, L""},
        {"one character more", good + L"A", false, good + L"A"},
        {"one character less", good.Left(good.length() - 1), false, good.Left(good.length() - 1)},
        {"outside the alphabet", starred, false, starred},
        {"blank inside", good.Left(4) + L" " + good.Mid(5), false, good.Left(4) + L" " + good.Mid(5)},
        {"ideographic space kept", wxString(L"\u3000") + good, false, wxString(L"\u3000") + good},
        {"not Base64 of pieces", L"QUJD", false, L"QUJD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ZUMO::ReportCodeCheck check = CheckReportCode(c.field);
        EXPECT_EQ(check.passed, c.passed);
        EXPECT_EQ(check.trimmed, c.trimmed);
    }
}

} // namespace
