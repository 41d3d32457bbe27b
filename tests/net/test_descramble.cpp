// DescrambleReply against answers scrambled by the stand-in service (an
// independent implementation of the same constants), and its failure rules.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/descramble.h"
#include "support/standin.h"

using velmora_test::StandIn;

namespace {

// The text DescrambleReply gives back for any answer it cannot decode; the failure test expects
// exactly this for every malformed case.
const wxString kWrong = L"error:wrong string type";

// Asks the stand-in to scramble each UTF-16LE byte string (given in hex,
// masked as the service masks, plus its 33-byte trailer); one answer a line.
std::vector<wxString> ScrambleBytes(const std::vector<std::string>& hexes)
{
    // Builds a Python list literal of quoted hex strings; Python accepts the trailing comma, and
    // an empty hex string becomes empty bytes.
    std::string list;
    for (const auto& h : hexes) list += "'" + h + "',";
    // The script XORs each byte with two repeating keys, one with a period of 40 and one with a
    // period of 5. It then appends provider.TRAILER random bytes and Base64-encodes the result.
    // Finally it swaps '=', '+' and '/' for the provider's substitutes and prints one line per
    // input, in input order.
    std::string out = StandIn::Python(
        "import base64, os\n"
        "for h in [" + list + "]:\n"
        "    d = bytearray(bytes.fromhex(h))\n"
        "    for i in range(len(d)): d[i] ^= provider.KEY16[i % 40] ^ provider.MASK[i % 5]\n"
        "    t = base64.b64encode(bytes(d) + os.urandom(provider.TRAILER)).decode()\n"
        "    S = provider.SUBST\n"
        "    print(t.replace('=', S[0]).replace('+', S[1]).replace('/', S[2]))\n");
    std::vector<wxString> lines;
    std::size_t start = 0;
    // Splits the output at each '\n'. Python's print ends every line with one, so each answer is
    // kept and index i matches input i.
    for (std::size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(wxString::FromUTF8(out.substr(start, nl - start)));
    return lines;
}

// UTF-16LE in hex, low byte of each code unit first; for example u"A" (0x0041) gives "4100".
std::string Utf16Hex(const std::u16string& s)
{
    static const char* d = "0123456789abcdef";
    std::string h;
    for (char16_t u : s)
        for (unsigned b : {u & 0xffu, (u >> 8) & 0xffu}) {
            h += d[b >> 4];
            h += d[b & 15];
        }
    return h;
}

// The case names count the 33 trailer bytes. In every case the result keeps what follows the first
// '&' and the one character after it, and with no '&' it drops the first character. An odd
// trailing byte is ignored.
TEST(DescrambleReply, AnswersOfTheStandInAtTheLengthEdges)
{
    struct Case {
        const char* name;
        std::string hex;  // bytes before the trailer
        wxString expect;
    };
    // For example, "xy&;a=1;b=2" loses "xy&;" and yields "a=1;b=2". In the "lone surrogate" case,
    // "00d8" is the unpaired unit 0xD800, which must come out as U+FFFD.
    const std::vector<Case> cases = {
        {"33 bytes: nothing", "", ""},
        {"34 bytes: one byte, no unit", "41", ""},
        {"35 bytes: one character, dropped", Utf16Hex(u"A"), ""},
        {"36 bytes: the odd byte is dropped", Utf16Hex(u"A") + "42", ""},
        {"37 bytes: two characters, first dropped", Utf16Hex(u"AB"), "B"},
        {"prefix up to one after '&'", Utf16Hex(u"xy&;a=1;b=2"), "a=1;b=2"},
        {"only '&'", Utf16Hex(u"&"), ""},
        {"'&' last", Utf16Hex(u"xyz&"), ""},
        {"'&' then one character", Utf16Hex(u"xy&;"), ""},
        {"first '&' counts", Utf16Hex(u"q&;a=1&b=2"), "a=1&b=2"},
        {"Chinese text", Utf16Hex(u"zz&;announcement=系統維護;Isp=中華"), L"announcement=系統維護;Isp=中華"},
        {"surrogate pair", Utf16Hex(u"zz&;x=\U0001F600"), wxString::FromUTF8("x=\xF0\x9F\x98\x80")},
        {"lone surrogate", Utf16Hex(u"zz&;x=") + "00d8", wxString::FromUTF8("x=\xEF\xBF\xBD")},
        {"long text", Utf16Hex(u"ab&;" + std::u16string(3000, u'k')), wxString(3000, 'k')},
    };
    std::vector<std::string> hexes;
    for (const auto& c : cases) hexes.push_back(c.hex);
    // One Python run scrambles every case, so the answers line up with cases by index.
    auto answers = ScrambleBytes(hexes);
    // A short list means the script failed, and comparing by index would then be meaningless.
    ASSERT_EQ(answers.size(), cases.size()) << "python3 could not run the stand-in's module";
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(DescrambleReply(answers[i]), cases[i].expect) << cases[i].name;
}

TEST(DescrambleReply, WhatDoesNotDecodeIsTheWrongTypeText)
{
    // A known-good answer, so that each bad case below differs from a decodable one by a single
    // change.
    auto good = ScrambleBytes({Utf16Hex(u"xy&;a=1")});
    ASSERT_EQ(good.size(), 1u);
    const wxString g = good[0];
    ASSERT_EQ(DescrambleReply(g), "a=1");
    // Every case must give kWrong. Cutting one character leaves the length outside a multiple of
    // four, and "====" decodes to zero bytes.
    const struct {
        const char* name;
        wxString answer;
    } cases[] = {
        {"empty", ""},
        {"line end", g + "\r\n"},
        {"trailing LF", g + "\n"},
        {"inner blank", g.Left(8) + " " + g.Mid(8)},
        {"embedded U+0000", wxString("QUJD") + wxUniChar(0) + "!!"},
        {"HTML page", "<html><body>404</body></html>"},
        {"incomplete last group", g.Left(g.length() - 1)},
        {"non-ASCII", wxString(L"QUJD測試")},
        {"character outside Base64", "QU!D"},
        {"decodes to nothing", "===="},
    };
    for (const auto& c : cases) EXPECT_EQ(DescrambleReply(c.answer), kWrong) << c.name;
}

TEST(DescrambleReply, SubstitutesAreReadAsBase64AndBase64CharactersAsThemselves)
{
    auto answers = ScrambleBytes({Utf16Hex(u"xy&;k=" + std::u16string(40, u'\u00fb'))});
    ASSERT_EQ(answers.size(), 1u);
    const wxString a = answers[0];
    // The stand-in wrote substitutes; undoing them by hand gives plain
    // Base64, which must read the same.
    wxString plain = a;
    plain.Replace("*", "=");
    plain.Replace("-", "+");
    plain.Replace("_", "/");
    // Without at least one substitute in the answer, the equality below would prove nothing.
    ASSERT_NE(plain, a) << "fixture should contain substitutes";
    EXPECT_EQ(DescrambleReply(a), DescrambleReply(plain));
    // Each U+00FB must survive the UTF-16 round trip as the single character 0xFB.
    EXPECT_EQ(DescrambleReply(a), "k=" + wxString(40, wxUniChar(0xfb)));
}

} // namespace
