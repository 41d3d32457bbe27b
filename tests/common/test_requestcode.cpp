// MD5, the auth code, the request code builders and their step log.
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "common/requestcode.h"
#include "gCommon.h"
#include "platform/codepage.h"
#include "support/logcapture.h"
#include "support/requestcode_decode.h"
#include "velmora_settings.h"

using velmora_test::LogCapture;

namespace {

// Fixture that puts a fresh shared state behind gpCom, where the builders read the cookie.
class RequestCodeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_state = std::make_unique<ZUMO::gCommon>();
        gpCom = m_state.get();
    }
    void TearDown() override { gpCom = nullptr; }
    std::unique_ptr<ZUMO::gCommon> m_state;
};

// Reverses a request code with the given key through the test support decoder.
wxString Decode(const wxString& code, const wxString& key) { return velmora_test::DecodeRequestCode(code, key); }

TEST_F(RequestCodeTest, Md5HexOfTheNarrowForm)
{
    // Md5Hex hashes the code page 950 bytes of the text; a character that code page cannot hold
    // becomes "?" first.
    const std::pair<wxString, const char*> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {L"測試", "37bed4ffdd9d8671692dd68fbe64d6aa"},  // code page 950 bytes
        {L"\U0001F600", "d1457b72c3fb323a2671125aef3eab5d"},  // not in 950: "?"
    };
    for (const auto& [text, md5] : cases) EXPECT_EQ(Md5Hex(text), md5) << text.utf8_string();
}

TEST_F(RequestCodeTest, AuthCodeKeepsOnlyAddressCharactersAndCountsThem)
{
    using ZUMO::Settings::kAuthCodeTable;
    // Maps an address character to the letter of kAuthCodeTable at its index in "0123456789.:".
    auto letter = [](char c) { return wxString(kAuthCodeTable[std::string("0123456789.:").find(c)]); };
    EXPECT_EQ(MakeAuthCode("", "uq"), Md5Hex("0uq"));
    const wxString kept = letter('1') + letter('.') + letter('2') + letter(':') + letter(':') + letter('a' - 'a' + '9');
    // Of "1.2, fe:ab:9" only 1 . 2 : : 9 survive; they become letters, followed by their count 6
    // and the unique part, before hashing. An empty address gives "0uq".
    EXPECT_EQ(MakeAuthCode("1.2, fe:ab:9", "uq"), Md5Hex(kept + "6uq"));
    // Every table letter differs, so addresses that differ give other codes.
    EXPECT_NE(MakeAuthCode("192.0.2.1", "u"), MakeAuthCode("192.0.2.7", "u"));
}

TEST_F(RequestCodeTest, PickSubCodeAndXorHexWithKey)
{
    // PickSubCode keeps the characters at indexes 3, 6, 9 and so on, so fewer than four characters
    // give nothing.
    const std::pair<const char*, const char*> picks[] = {
        {"", ""}, {"abc", ""}, {"abcd", "d"}, {"abcdef", "d"}, {"abcdefg", "dg"}, {"abcdefghij", "dgj"}};
    for (const auto& [in, out] : picks) EXPECT_EQ(PickSubCode(in), out) << in;

    // Each hex byte is XORed with the repeating key: 00^41=41, FF^41=be, 41^41=00; the result is
    // lower-case hex.
    EXPECT_EQ(XorHexWithKey("A", "00FF41"), "41be00");
    EXPECT_EQ(XorHexWithKey("AB", "000000"), "414241");
    EXPECT_EQ(XorHexWithKey("k", ""), "");
    EXPECT_EQ(XorHexWithKey("", "0AFF"), "0aff");  // no key: bytes unchanged
}

TEST_F(RequestCodeTest, RandomStaysInItsRange)
{
    std::set<int> seen;
    for (int i = 0; i < 2000; ++i) {
        int v = iRandom(3, 9);
        ASSERT_GE(v, 3);
        ASSERT_LE(v, 9);
        seen.insert(v);
    }
    EXPECT_GT(seen.size(), 3u);
    // Both bounds are inclusive; with equal bounds, or the lower above the upper, the first
    // argument comes back.
    EXPECT_EQ(iRandom(5, 5), 5);
    EXPECT_EQ(iRandom(9, 2), 9);
}

TEST_F(RequestCodeTest, BuildRequestCodeCombinesRandomPartQueryAndAuthCode)
{
    // The unique part is the text after "=", and PickSubCode of it gives the XOR key "dgj".
    gpCom->gszCookie = wxString("CVSID=abcdefghijkl");  // key: d g j
    const wxString query = L"App_ver=3.0.3&User_localip=192.0.2.10&User_isp=中華";
    const wxString code = BuildRequestCode(query, "192.0.2.10");
    // Decoded, the code reads "Null=", two to eight random digits, "&", the query, "&auth_code="
    // and the 32-digit auth code.
    const wxString combined = Decode(code, "dgj");
    ASSERT_TRUE(combined.StartsWith("Null="));
    const size_t amp = combined.find('&');
    const wxString digits = combined.Mid(5, amp - 5);
    EXPECT_GE(digits.length(), 2u);
    EXPECT_LE(digits.length(), 8u);
    EXPECT_TRUE(digits.IsNumber());
    EXPECT_EQ(combined.Mid(amp + 1), query + "&auth_code=" + MakeAuthCode("192.0.2.10", "abcdefghijkl"));
    // Five leading characters, then four hex digits per UTF-16 unit of the decoded text; 11 is the
    // length of "&auth_code=".
    EXPECT_EQ(code.length(), 5 + 4 * (5 + digits.length() + 1 + query.length() + 11 + 32));
    EXPECT_EQ(code.Mid(5).Lower(), code.Mid(5));
    // The random digits change between calls, so two codes for one query differ.
    EXPECT_NE(BuildRequestCode(query, "192.0.2.10"), code);
}

TEST_F(RequestCodeTest, TheTwinsAgreeOnWhatCodePage950HoldsAndDifferOnWhatItDoesNot)
{
    gpCom->gszCookie = wxString("CVSID=abcdefghijkl");
    // Drops everything before the first "&", the random part, so the two builders can be compared.
    auto body = [](const wxString& code) {
        wxString c = Decode(code, "dgj");
        return c.Mid(c.find('&'));
    };
    const wxString chinese = L"App_ver=3.0.3&User_Test_Domain=測試.example&User_LocalIP=1.2.3.4";
    EXPECT_EQ(body(BuildRequestCodeUcs2(chinese, "1.2.3.4")), body(BuildRequestCode(chinese, "1.2.3.4")));
    // The plain builder keeps a character outside code page 950; the Ucs2 builder writes "?" for
    // it.
    const wxString outside = L"x=\U0001F600";
    EXPECT_EQ(body(BuildRequestCode(outside, "")), L"&x=\U0001F600&auth_code=" + MakeAuthCode("", "abcdefghijkl"));
    EXPECT_EQ(body(BuildRequestCodeUcs2(outside, "")), L"&x=?&auth_code=" + MakeAuthCode("", "abcdefghijkl"));
    // A long report: no fixed buffer to overrun.
    const wxString big(20000, 'q');
    // 1 for the leading "&", 11 for "&auth_code=" and 32 for the digest.
    EXPECT_EQ(body(BuildRequestCode(big, "")).length(), 1 + big.length() + 11 + 32);
}

TEST_F(RequestCodeTest, CookieWithoutAKeyGivesAnUnmaskedButDefinedCode)
{
    // Without "=" the unique part is empty; with fewer than four characters after it PickSubCode
    // gives an empty key, so the bytes are only hex-encoded.
    for (const char* cookie : {"", "CVSIDabcdefgh", "CVSID=abc", "CVSID="}) {
        gpCom->gszCookie = wxString(cookie);
        const wxString code = BuildRequestCode("a=1", "");
        const wxString combined = Decode(code, "");
        EXPECT_TRUE(combined.StartsWith("Null=")) << cookie;
        const wxString unique = wxString(cookie).AfterFirst('=');
        EXPECT_TRUE(combined.EndsWith("&a=1&auth_code=" + MakeAuthCode("", wxString(cookie).Contains("=") ? unique : ""))) << cookie;
    }
}

TEST_F(RequestCodeTest, StepLinesAreWrittenInOrderWithEveryCookieValueMasked)
{
    gpCom->gszCookie = wxString("CVSID=abcdefghijkl");
    LogCapture log;
    const wxString code = BuildRequestCode("App_ver=1", "192.0.2.10");
    // The builder's step lines in order; every value derived from the cookie shows as "******".
    const std::vector<wxString> expect = {
        L"******", L"Unique_code = ******", L"Auth_code = ******", L"SubUniqueCode = ******",
        L"ReplyCode = ******", L"Combine = ******", L"Cast to wchar_t", L"iHiLowChange", L"Bytes2String(2)",
        L"NewString = ******", L"Xor", L"code=******"};
    EXPECT_EQ(log.Lines(), expect);

    log.Clear();
    // The Ucs2 builder writes 13 lines: the two steps at indexes 6 and 7 become three EncodeUcs2
    // lines.
    const wxString twin = BuildRequestCodeUcs2(L"App_ver=1&d=測", "192.0.2.10");
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_TRUE(lines[6].StartsWith(L"EncodeUcs2(2)需要wchar_t")) << lines[6].utf8_string();
    EXPECT_EQ(lines[7], L"EncodeUcs2(2)");
    EXPECT_EQ(lines[8], L"【iEncodeUcs2】轉換成功");
    EXPECT_EQ(lines[9], L"Bytes2String(2)");
    EXPECT_EQ(lines[12], L"code=******");
    // Neither the unique part nor the first 16 digits of either code reach the log.
    for (const auto& l : lines) EXPECT_EQ(l.find("abcdefghijkl"), wxString::npos);
    EXPECT_FALSE(log.Mentions(code.Mid(5, 16)));
    EXPECT_FALSE(log.Mentions(twin.Mid(5, 16)));
}

TEST_F(RequestCodeTest, EncodeUcs2FailuresAndTheQrText)
{
    LogCapture log;
    // Empty text fails in the conversion, returns an empty result and writes two error lines.
    EXPECT_EQ(XorEncodeUcs2Text("k", ""), "");
    EXPECT_EQ(log.Lines(), (std::vector<wxString>{L"【iEncodeUcs2】MultiByteToWideChar轉換失敗",
                                                   L"【iEncodeUcs2】ERROR_INVALID_PARAMETER"}));
    log.Clear();
    unsigned char out[2];
    // The four bytes are two characters but the room is one unit, so the call returns -1.
    EXPECT_EQ(iEncodeUcs2("\xB4\xFA\xB8\xD5", out, 4, 1), -1);  // two characters, room for one
    EXPECT_TRUE(log.Has(L"【iEncodeUcs2】ERROR_INSUFFICIENT_BUFFER"));
    // The QR text: four digits per unit, the key over each byte, no prefix.
    EXPECT_EQ(XorEncodeUcs2Text("A", L"測a"), XorHexWithKey("A", "2C6E6100"));
}

} // namespace
