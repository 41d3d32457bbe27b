#include "platform/codepage.h"

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <iconv.h>

#include "platform/winerror.h"

namespace ZUMO::CodePage {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Opening a descriptor costs far more than converting a short text, so each
// thread keeps one per direction (descriptors are not shared between
// threads), put back to its initial state before each use.
class Iconv {
public:
    Iconv(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~Iconv()
    {
        if (Ok()) iconv_close(m_cd);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool Ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t Get() const { return m_cd; }
    void Reset()
    {
        if (Ok()) iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
    }

private:
    iconv_t m_cd;
};

Iconv& Decoder()
{
    thread_local Iconv cv("UTF-32LE", "CP950");
    cv.Reset();
    return cv;
}

Iconv& Encoder()
{
    thread_local Iconv cv("CP950", "UTF-32LE");
    cv.Reset();
    return cv;
}

// The converters speak UTF-32LE, which is how char32_t lies in memory here.
static_assert(std::endian::native == std::endian::little);

// The largest unit of a text, read as unsigned. No early exit: the loop
// runs in wide steps, which matters for the long texts that are all ASCII.
template <typename T>
std::uint32_t Largest(const T* p, std::size_t n)
{
    std::uint32_t most = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto v = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<T>>(p[i]));
        most = v > most ? v : most;
    }
    return most;
}

// The code page holds ASCII as it is: most texts need no converter at all.
template <typename T>
bool AllAscii(const T* p, std::size_t n)
{
    return Largest(p, n) < 0x80;
}

// Units copied into a string of another width, for a text whose units all
// mean the same in both (ASCII, or UTF-16 without surrogates).
template <typename String, typename T>
String CopyUnits(const T* p, std::size_t n)
{
    String out(n, typename String::value_type());
    typename String::value_type* o = out.data();
    for (std::size_t i = 0; i < n; ++i) o[i] = static_cast<typename String::value_type>(p[i]);
    return out;
}

std::u32string DecodeCp950(const char* bytes, std::size_t n)
{
    if (AllAscii(bytes, n)) return CopyUnits<std::u32string>(bytes, n);
    std::u32string out;
    Iconv& cv = Decoder();
    if (!cv.Ok()) {
        out.assign(n, U'?');
        return out;
    }
    out.reserve(n);
    char* in = const_cast<char*>(bytes);
    std::size_t inLeft = n;
    char32_t buf[256];
    while (inLeft > 0) {
        char* o = reinterpret_cast<char*>(buf);
        std::size_t oLeft = sizeof buf;
        const std::size_t rc = iconv(cv.Get(), &in, &inLeft, &o, &oLeft);
        const int err = errno;
        const std::size_t got = (sizeof buf - oLeft) / sizeof(char32_t);
        out.append(buf, got);
        if (rc != static_cast<std::size_t>(-1)) break;
        if (err == E2BIG) continue;
        // EILSEQ: a byte that starts no valid sequence; EINVAL: a lead byte
        // cut off at the end. Either gives "?" and the scan goes on.
        out.push_back(U'?');
        ++in;
        --inLeft;
        iconv(cv.Get(), nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

std::string EncodeCp950(const char32_t* text, std::size_t n)
{
    if (AllAscii(text, n)) return CopyUnits<std::string>(text, n);
    std::string out;
    Iconv& cv = Encoder();
    if (!cv.Ok()) {
        for (std::size_t i = 0; i < n; ++i) out.push_back(text[i] < 0x80 ? static_cast<char>(text[i]) : '?');
        return out;
    }
    out.reserve(n * 2);
    char* in = reinterpret_cast<char*>(const_cast<char32_t*>(text));
    std::size_t inLeft = n * sizeof(char32_t);
    char buf[512];
    while (inLeft > 0) {
        char* o = buf;
        std::size_t oLeft = sizeof buf;
        const std::size_t rc = iconv(cv.Get(), &in, &inLeft, &o, &oLeft);
        const int err = errno;
        out.append(buf, sizeof buf - oLeft);
        if (rc != static_cast<std::size_t>(-1)) break;
        if (err == E2BIG) continue;
        // A character the code page has no bytes for.
        out.push_back('?');
        const std::size_t skip = inLeft < 4 ? inLeft : 4;
        in += skip;
        inLeft -= skip;
        iconv(cv.Get(), nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

std::u16string ToUnits(const char32_t* cps, std::size_t n)
{
    // Below the surrogates every code point is one unit of the same value.
    if (Largest(cps, n) < 0xD800) return CopyUnits<std::u16string>(cps, n);
    std::u16string u;
    u.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        char32_t c = cps[i];
        if (c >= 0x10000 && c <= 0x10FFFF) {
            c -= 0x10000;
            u.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            u.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            u.push_back(static_cast<char16_t>(kReplacement));
        } else {
            u.push_back(static_cast<char16_t>(c));
        }
    }
    return u;
}

std::u32string FromUnits(const char16_t* u, std::size_t n)
{
    if (Largest(u, n) < 0xD800) return CopyUnits<std::u32string>(u, n);
    std::u32string cps;
    cps.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t c = u[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
            cps.push_back(0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (u[i + 1] - 0xDC00));
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            cps.push_back(kReplacement);
        } else {
            cps.push_back(c);
        }
    }
    return cps;
}

// wxString holds UTF-32 here, so its characters are the code points as
// they are: read and written whole, never one character at a time.
static_assert(sizeof(wxStringCharType) == sizeof(char32_t), "wxString holds UTF-32");

const char32_t* CodePoints(const wxString& text)
{
    return reinterpret_cast<const char32_t*>(text.wx_str());
}

wxString FromCodePoints(const std::u32string& cps)
{
    return wxString(reinterpret_cast<const wchar_t*>(cps.data()), cps.size());
}

void SetError(DWORD* error, DWORD value)
{
    if (error) *error = value;
}

} // namespace


int AnsiToUtf16(const char* bytes, int byteCount, char16_t* out, int outUnits, DWORD* error)
{
    if (!bytes || byteCount == 0 || byteCount < -1 || outUnits < 0 || (outUnits > 0 && !out)) {
        SetError(error, ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::size_t n = byteCount == -1 ? std::strlen(bytes) + 1 : static_cast<std::size_t>(byteCount);
    const std::u32string cps = DecodeCp950(bytes, n);
    const std::u16string units = ToUnits(cps.data(), cps.size());
    if (outUnits == 0) {
        SetError(error, ERROR_SUCCESS);
        return static_cast<int>(units.size());
    }
    if (units.size() > static_cast<std::size_t>(outUnits)) {
        SetError(error, ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(out, units.data(), units.size() * sizeof(char16_t));
    SetError(error, ERROR_SUCCESS);
    return static_cast<int>(units.size());
}

int Utf16ToAnsi(const char16_t* units, int unitCount, char* out, int outBytes, DWORD* error)
{
    if (!units || unitCount == 0 || unitCount < -1 || outBytes < 0 || (outBytes > 0 && !out)) {
        SetError(error, ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::size_t n = 0;
    if (unitCount == -1) {
        while (units[n] != 0) ++n;
        ++n;
    } else {
        n = static_cast<std::size_t>(unitCount);
    }
    const std::u32string cps = FromUnits(units, n);
    const std::string bytes = EncodeCp950(cps.data(), cps.size());
    if (outBytes == 0) {
        SetError(error, ERROR_SUCCESS);
        return static_cast<int>(bytes.size());
    }
    if (bytes.size() > static_cast<std::size_t>(outBytes)) {
        SetError(error, ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(out, bytes.data(), bytes.size());
    SetError(error, ERROR_SUCCESS);
    return static_cast<int>(bytes.size());
}

std::string ToAnsi(const wxString& text)
{
    return EncodeCp950(CodePoints(text), text.length());
}

wxString FromAnsi(const std::string& bytes)
{
    return FromCodePoints(DecodeCp950(bytes.data(), bytes.size()));
}

std::u16string ToUtf16(const wxString& text)
{
    return ToUnits(CodePoints(text), text.length());
}

wxString FromUtf16(const std::u16string& units)
{
    return FromUtf16(units.data(), units.size());
}

wxString FromUtf16(const char16_t* units, std::size_t count)
{
    if (!units) return wxString();
    return FromCodePoints(FromUnits(units, count));
}

} // namespace ZUMO::CodePage
