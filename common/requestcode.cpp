// A cookie without a second piece at "=" gives an empty unique code, and a
// unique code of fewer than four units an empty key; XOR with an empty key
// leaves the bytes as they are. The service decodes such reports the same
// way (service/provider.py), so no step divides by a key length of zero or
// reads past the end of a text.
#include "common/requestcode.h"

#include <chrono>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>

#include "gCommon.h"
#include "platform/codepage.h"
#include "platform/winerror.h"
#include "velmora_settings.h"

namespace {

// Every line whose value is the cookie or computed from it carries this.
const wchar_t kMask[] = L"******";

const char kUpperHex[] = "0123456789ABCDEF";

wxString UpperHex(const unsigned char* bytes, std::size_t n)
{
    std::string s;
    s.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        s.push_back(kUpperHex[bytes[i] >> 4]);
        s.push_back(kUpperHex[bytes[i] & 15]);
    }
    return wxString::FromAscii(s.c_str());
}

std::vector<unsigned char> Utf16Bytes(const std::u16string& units)
{
    std::vector<unsigned char> b;
    b.reserve(2 * units.size());
    for (char16_t u : units) {
        b.push_back(static_cast<unsigned char>(u & 0xff));
        b.push_back(static_cast<unsigned char>(u >> 8));
    }
    return b;
}

struct Prepared {
    wxString subUniqueCode;
    wxString combined;
};

// Steps shared by both builders, up to the combined text.
Prepared Prepare(wxString query, const wxString& localIp)
{
    const wxString cookie = gpCom ? gpCom->gszCookie.Get() : wxString();
    vSavelog(kMask);
    const std::vector<wxString> pieces = SplitString(cookie, L"=");
    const wxString uniqueCode = pieces.size() >= 2 ? pieces[1] : wxString();
    vSavelog(wxString(L"Unique_code = ") + kMask);
    const wxString authCode = MakeAuthCode(localIp, uniqueCode);
    vSavelog(wxString(L"Auth_code = ") + kMask);
    query += L"&auth_code=" + authCode;
    Prepared p;
    p.subUniqueCode = PickSubCode(uniqueCode);
    vSavelog(wxString(L"SubUniqueCode = ") + kMask);
    vSavelog(wxString(L"ReplyCode = ") + kMask);
    const int a = iRandom(0, 9999);
    const int b = iRandom(0, 9999);
    p.combined = wxString::Format(L"Null=%d%d", b, a) + L"&" + query;
    vSavelog(wxString(L"Combine = ") + kMask);
    return p;
}

wxString Finish(const Prepared& p, const wxString& newString)
{
    vSavelog(wxString(L"NewString = ") + kMask);
    vSavelog(L"Xor");
    const wxString result = L"code=" + XorHexWithKey(p.subUniqueCode, newString);
    // The code is the combined text XORed with a key from the cookie; with
    // its known start ("Null=") it would give the key away.
    vSavelog(wxString(L"code=") + kMask);
    return result;
}

} // namespace

wxString Md5Hex(const wxString& text)
{
    // One engine and one buffer per thread: new ones allocate each time.
    thread_local std::string narrow;
    ZUMO::CodePage::ToAnsi(text, narrow);
    thread_local Poco::MD5Engine md5;
    md5.reset();
    md5.update(narrow.data(), static_cast<unsigned>(narrow.size()));
    // Lower-case hex written straight into the text: one allocation, where
    // a hex string and its conversion took several.
    const Poco::DigestEngine::Digest& digest = md5.digest();
    static const wchar_t hex[] = L"0123456789abcdef";
    wchar_t out[32];
    std::size_t n = 0;
    for (unsigned char b : digest) {
        if (n + 2 > std::size(out)) break;
        out[n++] = hex[b >> 4];
        out[n++] = hex[b & 0xF];
    }
    return wxString(out, n);
}

wxString MakeAuthCode(const wxString& localIp, const wxString& uniqueCode)
{
    using namespace ZUMO::Settings;
    wxString work;
    int kept = 0;
    for (wxUniChar c : localIp) {
        const wxUniChar::value_type v = c.GetValue();
        for (int i = 0; i < 12; ++i) {
            if (v == static_cast<unsigned char>(kAuthCodeChars[i])) {
                work += wxUniChar(kAuthCodeTable[i]);
                ++kept;
                break;
            }
        }
    }
    work += wxString::Format(L"%d", kept);
    work += uniqueCode;
    return Md5Hex(work);
}

wxString PickSubCode(const wxString& text)
{
    const std::u16string units = ZUMO::CodePage::ToUtf16(text);
    if (units.size() < 4) return wxString();
    std::u16string picked(1, units[3]);
    for (std::size_t i = 6; i < units.size(); i += 3) picked.push_back(units[i]);
    return ZUMO::CodePage::FromUtf16(picked);
}

wxString XorHexWithKey(const wxString& key, const wxString& hex)
{
    const std::u16string k = ZUMO::CodePage::ToUtf16(key);
    auto digit = [](wxUniChar c) -> unsigned {
        const auto v = c.GetValue();
        if (v >= '0' && v <= '9') return v - '0';
        if (v >= 'A' && v <= 'F') return v - 'A' + 10;
        if (v >= 'a' && v <= 'f') return v - 'a' + 10;
        return 0;
    };
    static const char lower[] = "0123456789abcdef";
    std::string out;
    out.reserve(hex.length());
    for (std::size_t i = 0; i + 1 < hex.length(); i += 2) {
        unsigned b = digit(hex[i]) * 16 + digit(hex[i + 1]);
        // The keys are ASCII; only a key's low byte takes part.
        if (!k.empty()) b ^= static_cast<unsigned>(k[(i / 2) % k.size()]) & 0xff;
        out.push_back(lower[b >> 4]);
        out.push_back(lower[b & 15]);
    }
    return wxString::FromAscii(out.c_str());
}

int iEncodeUcs2(const char* narrow, unsigned char* out, int byteCount, unsigned unitCount)
{
    std::u16string work(unitCount, u'\0');
    DWORD error = ERROR_SUCCESS;
    const int n = ZUMO::CodePage::AnsiToUtf16(narrow, byteCount, unitCount ? work.data() : nullptr,
                                              static_cast<int>(unitCount), &error);
    if (n < 1) {
        vSavelog(L"【iEncodeUcs2】MultiByteToWideChar轉換失敗");
        switch (error) {
        case ERROR_INSUFFICIENT_BUFFER: vSavelog(L"【iEncodeUcs2】ERROR_INSUFFICIENT_BUFFER"); break;
        case ERROR_INVALID_FLAGS: vSavelog(L"【iEncodeUcs2】ERROR_INVALID_FLAGS"); break;
        case ERROR_INVALID_PARAMETER: vSavelog(L"【iEncodeUcs2】ERROR_INVALID_PARAMETER"); break;
        case ERROR_NO_UNICODE_TRANSLATION: vSavelog(L"【iEncodeUcs2】ERROR_NO_UNICODE_TRANSLATION"); break;
        default: break;
        }
        return -1;
    }
    vSavelog(L"【iEncodeUcs2】轉換成功");
    for (unsigned i = 0; i < unitCount; ++i) {
        out[2 * i] = static_cast<unsigned char>(work[i] & 0xff);
        out[2 * i + 1] = static_cast<unsigned char>(work[i] >> 8);
    }
    return static_cast<int>(2 * unitCount);
}

int iRandom(int lo, int hi)
{
    if (hi < lo) return lo;
    const auto ns = std::chrono::system_clock::now().time_since_epoch().count();
    std::uint32_t seed = static_cast<std::uint32_t>(static_cast<std::uint64_t>(ns) & 0xffffffffu) % 2147483647u;
    if (seed == 0) seed = 1;
    std::minstd_rand0 engine(seed);
    std::uniform_int_distribution<int> dist(lo, hi);
    return dist(engine);
}

wxString BuildRequestCode(wxString query, const wxString& localIp)
{
    const Prepared p = Prepare(std::move(query), localIp);
    vSavelog(L"Cast to wchar_t");
    vSavelog(L"iHiLowChange");
    // Sized from the text: a long report does not overrun a fixed buffer.
    const std::vector<unsigned char> bytes = Utf16Bytes(ZUMO::CodePage::ToUtf16(p.combined));
    vSavelog(L"Bytes2String(2)");
    return Finish(p, UpperHex(bytes.data(), bytes.size()));
}

wxString BuildRequestCodeUcs2(wxString query, const wxString& localIp)
{
    const Prepared p = Prepare(std::move(query), localIp);
    const std::string narrow = ZUMO::CodePage::ToAnsi(p.combined);
    const int need = ZUMO::CodePage::AnsiToUtf16(narrow.data(), static_cast<int>(narrow.size()), nullptr, 0);
    const unsigned n = need > 0 ? static_cast<unsigned>(need) : 0u;
    vSavelog(wxString::Format(L"EncodeUcs2(2)需要wchar_t%u個", n));
    vSavelog(L"EncodeUcs2(2)");
    std::vector<unsigned char> buffer(2 * static_cast<std::size_t>(n));
    const int written = iEncodeUcs2(narrow.data(), buffer.data(), static_cast<int>(narrow.size()), n);
    if (written < 0) {
        vSavelog(L"EncodeUcs2(2)失敗中止回報流程");
        return wxString();
    }
    vSavelog(L"Bytes2String(2)");
    return Finish(p, UpperHex(buffer.data(), static_cast<std::size_t>(written)));
}

wxString XorEncodeUcs2Text(const wxString& key, const wxString& text)
{
    const std::string narrow = ZUMO::CodePage::ToAnsi(text);
    const int need = narrow.empty()
                         ? 0
                         : ZUMO::CodePage::AnsiToUtf16(narrow.data(), static_cast<int>(narrow.size()), nullptr, 0);
    const unsigned n = need > 0 ? static_cast<unsigned>(need) : 0u;
    std::vector<unsigned char> buffer(2 * static_cast<std::size_t>(n));
    const int written = iEncodeUcs2(narrow.data(), buffer.data(), static_cast<int>(narrow.size()), n);
    if (written < 0) return wxString();
    return XorHexWithKey(key, UpperHex(buffer.data(), static_cast<std::size_t>(written)));
}
