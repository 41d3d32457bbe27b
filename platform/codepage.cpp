#include "platform/codepage.h"

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>
#include <iconv.h>

#include "platform/winerror.h"

namespace ZUMO::CodePage {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// A converter descriptor, put back to its initial state before each use.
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

// Descriptors are not shared between threads: each keeps its own.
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

// Code page 950 as tables, filled once from the system's converter: a text
// then costs one lookup per character, where asking the converter costs a
// call per character the code page lacks (and fuzzed or foreign text is
// full of those).
class Cp950Tables {
public:
    static const Cp950Tables& Get()
    {
        static const Cp950Tables tables;
        return tables;
    }
    bool Ok() const { return m_ok; }
    // A byte alone: its character, kLead (it opens a pair) or kBad.
    char32_t Single(unsigned char b) const { return m_single[b]; }
    // A lead byte and the next one: the pair's character, or kBad.
    char32_t Pair(unsigned char lead, unsigned char trail) const
    {
        return m_pair[static_cast<std::size_t>(lead & 0x7F) << 8 | trail];
    }
    // A character of the Basic Multilingual Plane: its one byte (below
    // 0x100), its two bytes (lead byte high), or kNone.
    std::uint16_t Encode(char32_t c) const { return m_encode[c]; }

    static constexpr char32_t kLead = 0xFFFFFFFE;
    static constexpr char32_t kBad = 0xFFFFFFFF;
    static constexpr std::uint16_t kNone = 0x0100; // no pair has a lead byte below 0x81

private:
    Cp950Tables() : m_pair(128 * 256, kBad), m_encode(0x10000, kNone)
    {
        Iconv dec("UTF-32LE", "CP950");
        Iconv enc("CP950", "UTF-32LE");
        m_ok = dec.Ok() && enc.Ok();
        if (!m_ok) return;
        for (int b = 0; b < 256; ++b) {
            const char in[1] = {static_cast<char>(b)};
            char32_t c = 0;
            const int used = DecodeOne(dec, in, 1, c);
            m_single[b] = used == 1 ? c : used == 0 && b >= 0x80 ? kLead : kBad;
        }
        for (int lead = 0x80; lead < 0x100; ++lead) {
            if (m_single[lead] != kLead) continue;
            for (int trail = 0; trail < 256; ++trail) {
                const char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
                char32_t c = 0;
                if (DecodeOne(dec, in, 2, c) == 2) m_pair[static_cast<std::size_t>(lead & 0x7F) << 8 | trail] = c;
            }
        }
        for (char32_t c = 0; c < 0x10000; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF) continue;
            char out[4];
            char* in = reinterpret_cast<char*>(&c);
            std::size_t inLeft = sizeof c;
            char* o = out;
            std::size_t oLeft = sizeof out;
            enc.Reset();
            if (iconv(enc.Get(), &in, &inLeft, &o, &oLeft) == static_cast<std::size_t>(-1)) continue;
            const std::size_t got = sizeof out - oLeft;
            if (got == 1)
                m_encode[c] = static_cast<unsigned char>(out[0]);
            else if (got == 2 && static_cast<unsigned char>(out[0]) >= 0x81)
                m_encode[c] = static_cast<std::uint16_t>(static_cast<unsigned char>(out[0]) << 8 |
                                                         static_cast<unsigned char>(out[1]));
        }
    }

    // The bytes one character took (n: it took them all and gave one
    // character), 0 for a cut sequence, -1 for an invalid one.
    static int DecodeOne(Iconv& cv, const char* bytes, std::size_t n, char32_t& c)
    {
        cv.Reset();
        char* in = const_cast<char*>(bytes);
        std::size_t inLeft = n;
        char32_t out[2];
        char* o = reinterpret_cast<char*>(out);
        std::size_t oLeft = sizeof out;
        const std::size_t rc = iconv(cv.Get(), &in, &inLeft, &o, &oLeft);
        const int err = errno;
        if (rc == static_cast<std::size_t>(-1)) return err == EINVAL ? 0 : -1;
        if (inLeft != 0 || sizeof out - oLeft != sizeof(char32_t)) return -1;
        c = out[0];
        return static_cast<int>(n);
    }

    bool m_ok = false;
    char32_t m_single[256] = {};
    std::vector<char32_t> m_pair;
    std::vector<std::uint16_t> m_encode;
};

// Into out, whose buffer is reused.
void DecodeCp950(const char* bytes, std::size_t n, std::u32string& out)
{
    out.resize(n);
    if (AllAscii(bytes, n)) {
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char32_t>(bytes[i]);
        return;
    }
    const Cp950Tables& t = Cp950Tables::Get();
    if (!t.Ok()) {
        out.assign(n, U'?');
        return;
    }
    // Written in place: at most one character per byte.
    char32_t* o = out.data();
    for (std::size_t i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        char32_t c = t.Single(b);
        if (c == Cp950Tables::kLead) {
            // A lead byte cut off at the end, or one whose pair is invalid,
            // gives "?" and the scan goes on at the next byte.
            c = i + 1 < n ? t.Pair(b, static_cast<unsigned char>(bytes[i + 1])) : Cp950Tables::kBad;
            if (c != Cp950Tables::kBad) ++i;
        }
        *o++ = c == Cp950Tables::kBad ? U'?' : c;
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
}

std::u32string DecodeCp950(const char* bytes, std::size_t n)
{
    std::u32string out;
    DecodeCp950(bytes, n, out);
    return out;
}

// Above the Basic Multilingual Plane the code page holds nothing of its
// own; the converter is asked all the same, so the rule stays its own.
void EncodeAstral(char32_t c, std::string& out)
{
    Iconv& cv = Encoder();
    char* in = reinterpret_cast<char*>(&c);
    std::size_t inLeft = sizeof c;
    char buf[8];
    char* o = buf;
    std::size_t oLeft = sizeof buf;
    if (cv.Ok() && iconv(cv.Get(), &in, &inLeft, &o, &oLeft) != static_cast<std::size_t>(-1))
        out.append(buf, sizeof buf - oLeft);
    else
        out.push_back('?');
}

// Into out, whose buffer is reused.
void EncodeCp950(const char32_t* text, std::size_t n, std::string& out)
{
    out.clear();
    if (AllAscii(text, n)) {
        out.resize(n);
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(text[i]);
        return;
    }
    const Cp950Tables& t = Cp950Tables::Get();
    if (!t.Ok()) {
        for (std::size_t i = 0; i < n; ++i) out.push_back(text[i] < 0x80 ? static_cast<char>(text[i]) : '?');
        return;
    }
    // Written in place: at most two bytes per character; the rare one above
    // the Basic Multilingual Plane goes through the converter.
    out.resize(n * 2);
    std::size_t at = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char32_t c = text[i];
        if (c >= 0x10000) {
            out.resize(at);
            EncodeAstral(c, out);
            at = out.size();
            out.resize(at + (n - i - 1) * 2);
            continue;
        }
        const std::uint16_t e = t.Encode(c);
        if (e == Cp950Tables::kNone) {
            out[at++] = '?';
        } else if (e < 0x100) {
            out[at++] = static_cast<char>(e);
        } else {
            out[at++] = static_cast<char>(e >> 8);
            out[at++] = static_cast<char>(e & 0xFF);
        }
    }
    out.resize(at);
}

std::string EncodeCp950(const char32_t* text, std::size_t n)
{
    std::string out;
    EncodeCp950(text, n, out);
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

void ToAnsi(const wxString& text, std::string& out)
{
    EncodeCp950(CodePoints(text), text.length(), out);
}

wxString FromAnsi(const std::string& bytes)
{
    // A text of usual length is decoded into a buffer of the thread, so it
    // costs one allocation (the text's own); a long one is not kept.
    constexpr std::size_t kReused = 4096;
    if (bytes.size() > kReused) return FromCodePoints(DecodeCp950(bytes.data(), bytes.size()));
    thread_local std::u32string cps;
    DecodeCp950(bytes.data(), bytes.size(), cps);
    return FromCodePoints(cps);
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
