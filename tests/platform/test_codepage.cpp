#include <cerrno>
#include <cstdint>
#include <string>

#include <iconv.h>

#include <gtest/gtest.h>

#include "platform/codepage.h"
#include "platform/winerror.h"

using namespace ZUMO::CodePage;

TEST(CodePage950, RoundTripsAndReplacesWhatItCannotHold)
{
    struct Case {
        const wchar_t* text;
        std::string bytes;  // the code page 950 form
        const wchar_t* back;  // the text read back from those bytes
    };
    const Case cases[] = {
        {L"", "", L""},
        {L"abc 123", "abc 123", L"abc 123"},
        {L"測速", "\xb4\xfa\xb3\x74", L"測速"},
        {L"Corvane測速軟體.par", "Corvane\xb4\xfa\xb3\x74\xb3\x6e\xc5\xe9.par", L"Corvane測速軟體.par"},
        // One unmappable character costs only itself, not the whole text.
        {L"a\u0E01b", "a?b", L"a?b"},
        {L"\U0001F600測", "?\xb4\xfa", L"?測"},
        {L"\u00E9", "?", L"?"},
    };
    // The buffer-reusing form holds only the new text, whatever it held.
    std::string reused = "a longer text left from before";
    for (const Case& c : cases) {
        EXPECT_EQ(ToAnsi(c.text), c.bytes) << wxString(c.text).utf8_str();
        ToAnsi(c.text, reused);
        EXPECT_EQ(reused, c.bytes) << wxString(c.text).utf8_str();
        EXPECT_EQ(FromAnsi(c.bytes), c.back) << wxString(c.text).utf8_str();
    }
    // A text longer than the reused buffer takes, and a short one after it.
    EXPECT_EQ(FromAnsi(std::string(5000, 'a') + "\xb4\xfa"), wxString('a', 5000) + L"測");
    EXPECT_EQ(FromAnsi("\xb4\xfa"), L"測");
}

TEST(CodePage950, InvalidAndCutBytesReadAsQuestionMarks)
{
    const std::pair<std::string, wxString> cases[] = {
        {"\xb4", L"?"},  // lead byte cut off at the end
        {"ab\xb4", L"ab?"},
        {"\xff" "a", L"?a"},  // no character starts with 0xFF
        {std::string("a\0b", 3), wxString(L"a\0b", 3)},
    };
    for (const auto& [bytes, want] : cases) EXPECT_EQ(FromAnsi(bytes), want);
}

TEST(CodePage950, WindowsStyleCallsCountAndRefuse)
{
    DWORD err = 0;
    char16_t out[8] = {};
    // Refused as Windows refuses it.
    EXPECT_EQ(AnsiToUtf16("", 0, out, 8, &err), 0);
    EXPECT_EQ(err, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(AnsiToUtf16(nullptr, 3, out, 8, &err), 0);
    EXPECT_EQ(err, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Utf16ToAnsi(u"", 0, nullptr, 0, &err), 0);
    EXPECT_EQ(err, ERROR_INVALID_PARAMETER);

    // Size query, then conversion; -1 counts the zero byte.
    const char* narrow = "x\xb4\xfa\xb3\x74";
    EXPECT_EQ(AnsiToUtf16(narrow, 5, nullptr, 0, &err), 3);
    EXPECT_EQ(AnsiToUtf16(narrow, -1, nullptr, 0, &err), 4);
    EXPECT_EQ(AnsiToUtf16(narrow, 5, out, 2, &err), 0);
    EXPECT_EQ(err, ERROR_INSUFFICIENT_BUFFER);
    ASSERT_EQ(AnsiToUtf16(narrow, 5, out, 8, &err), 3);
    EXPECT_EQ(err, ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(out, 3), u"x測速");

    char bytes[8] = {};
    EXPECT_EQ(Utf16ToAnsi(u"x測速", 3, nullptr, 0, &err), 5);
    ASSERT_EQ(Utf16ToAnsi(u"x測速", -1, bytes, 8, &err), 6);
    EXPECT_EQ(std::string(bytes, 6), std::string("x\xb4\xfa\xb3\x74\0", 6));
}

TEST(Utf16, SurrogatePairsBothWays)
{
    EXPECT_EQ(ToUtf16(L"a測\U0001F600"), std::u16string(u"a測\xD83D\xDE00"));
    EXPECT_EQ(FromUtf16(std::u16string(u"a\xD83D\xDE00")), wxString(L"a\U0001F600"));
    // Unpaired halves cannot stand alone in text.
    EXPECT_EQ(FromUtf16(std::u16string(u"\xD83D" "a")), wxString(L"\uFFFDa"));
    EXPECT_EQ(FromUtf16(std::u16string(u"a\xDE00")), wxString(L"a\uFFFD"));
    EXPECT_EQ(ToUtf16(wxString(L"")), u"");
    EXPECT_EQ(FromUtf16(nullptr, 4), L"");
}

TEST(CodePage950, EveryCharacterItDecodesEncodesBackToItself)
{
    // Text that went through the code page once goes through it again
    // unchanged: what the report's UTF-16 form relies on.
    int decoded = 0;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
            const wxString c = FromAnsi(pair);
            if (c.length() != 1 || c == L"?") continue;
            ++decoded;
            ASSERT_EQ(FromAnsi(ToAnsi(c)), c) << std::hex << lead << " " << trail;
        }
    }
    EXPECT_GT(decoded, 13000);  // the Big5 set and its extensions
}

namespace {

// The system's converter over a whole text, each invalid or cut sequence
// (decoding) or character without bytes (encoding) replaced by "?" and
// skipped: the rule the code page's tables must keep.
std::u32string IconvDecode(const std::string& bytes)
{
    iconv_t cd = iconv_open("UTF-32LE", "CP950");
    std::u32string out;
    char* in = const_cast<char*>(bytes.data());
    std::size_t left = bytes.size();
    while (left > 0) {
        char32_t buf[64];
        char* o = reinterpret_cast<char*>(buf);
        std::size_t room = sizeof buf;
        const std::size_t rc = iconv(cd, &in, &left, &o, &room);
        const int err = errno;
        out.append(buf, (sizeof buf - room) / sizeof(char32_t));
        if (rc != static_cast<std::size_t>(-1)) break;
        if (err == E2BIG) continue;
        out.push_back(U'?');
        ++in;
        --left;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return out;
}

std::string IconvEncode(const std::u32string& text)
{
    iconv_t cd = iconv_open("CP950", "UTF-32LE");
    std::string out;
    char* in = reinterpret_cast<char*>(const_cast<char32_t*>(text.data()));
    std::size_t left = text.size() * sizeof(char32_t);
    while (left > 0) {
        char buf[256];
        char* o = buf;
        std::size_t room = sizeof buf;
        const std::size_t rc = iconv(cd, &in, &left, &o, &room);
        const int err = errno;
        out.append(buf, sizeof buf - room);
        if (rc != static_cast<std::size_t>(-1)) break;
        if (err == E2BIG) continue;
        out.push_back('?');
        in += 4;
        left -= 4;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return out;
}

wxString Text32(const std::u32string& s)
{
    return wxString(reinterpret_cast<const wchar_t*>(s.data()), s.size());
}

} // namespace

TEST(CodePage950, TablesAgreeWithTheSystemConverter)
{
    // Every byte, every pair and every character of the Basic Multilingual
    // Plane, then mixed texts where sequences meet and get cut.
    for (int b = 0; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        ASSERT_EQ(FromAnsi(one), Text32(IconvDecode(one))) << std::hex << b;
        for (int t = 0; t < 256; ++t) {
            const std::string two{static_cast<char>(b), static_cast<char>(t)};
            ASSERT_EQ(FromAnsi(two), Text32(IconvDecode(two))) << std::hex << b << " " << t;
        }
    }
    for (char32_t c = 1; c < 0x10000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;  // wxString would not carry them as they are
        const std::u32string one(1, c);
        ASSERT_EQ(ToAnsi(Text32(one)), IconvEncode(one)) << std::hex << static_cast<unsigned>(c);
    }
    std::uint32_t seed = 12345;
    const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int i = 0; i < 3000; ++i) {
        std::string bytes;
        std::u32string text;
        const int n = 1 + static_cast<int>(next() >> 28);
        for (int j = 0; j < n; ++j) {
            const std::uint32_t r = next();
            bytes.push_back(static_cast<char>((r >> 8) & 1 ? 0x80 | (r >> 16) : (r >> 16) & 0x7F));
            text.push_back((r >> 9) & 1 ? 0x4E00 + (r >> 20) % 0x5000 : (r >> 9) % 0x3000);
        }
        ASSERT_EQ(FromAnsi(bytes), Text32(IconvDecode(bytes)));
        ASSERT_EQ(ToAnsi(Text32(text)), IconvEncode(text));
    }
}
