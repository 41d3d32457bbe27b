// Common text functions: the key/value reader of the web service's answers,
// the splitter and trimmer, the address tests, the presence lists and the
// decoder of the letter-pair constants. None keeps state.
#include <arpa/inet.h>

#include <cwchar>
#include <tuple>

#include "gCommon.h"

namespace {
// The rank of a code point in UTF-16 code-unit order: supplementary
// characters (lead surrogates D800-DBFF) sort before U+E000..U+FFFF.
inline unsigned Utf16Rank(wxUniChar::value_type c)
{
    return (c >= 0xE000 && c <= 0xFFFF) ? c + 0x200000u : static_cast<unsigned>(c);
}
} // namespace

bool Utf16KeyLess::operator()(const wxString& a, const wxString& b) const
{
    const wxStringCharType* pa = a.wx_str();
    const wxStringCharType* pb = b.wx_str();
    const std::size_t na = a.length(), nb = b.length();
    const std::size_t n = na < nb ? na : nb;
    for (std::size_t i = 0; i < n; ++i) {
        if (pa[i] != pb[i]) return Utf16Rank(pa[i]) < Utf16Rank(pb[i]);
    }
    return na < nb;
}

std::vector<wxString> SplitString(const wxString& text, const wxString& delimiter)
{
    std::vector<wxString> parts;
    if (text.empty()) return parts;
    if (delimiter.empty()) {
        // Nothing to cut at: the whole text is the one piece.
        parts.push_back(text);
        return parts;
    }
    // Counted first: a growing vector copies its wxStrings (they have no move).
    const std::size_t step = delimiter.length();
    std::size_t count = 1;
    for (std::size_t at = text.find(delimiter); at != wxString::npos; at = text.find(delimiter, at + step)) ++count;
    parts.reserve(count);
    // Each piece straight from the text's characters: one allocation, not a
    // substring copied again.
    const wxStringCharType* p = text.wx_str();
    std::size_t start = 0;
    for (std::size_t pos = text.find(delimiter); pos != wxString::npos; pos = text.find(delimiter, start)) {
        parts.emplace_back(p + start, pos - start);
        start = pos + step;
    }
    parts.emplace_back(p + start, text.length() - start);
    return parts;
}

KeyValueMap ParseKeyValues(const wxString& text)
{
    // Items between ";", each "key=value" cut at its first "=" (the value
    // keeps any later ones); items without "=" are skipped, and a repeated
    // key collects its values in order.
    static_assert(sizeof(wxStringCharType) == sizeof(wchar_t), "wxString holds wide characters");
    KeyValueMap map;
    const wxStringCharType* p = text.wx_str();
    const std::size_t n = text.length();
    for (std::size_t start = 0; start < n;) {
        std::size_t end = text.find(L';', start);
        if (end == wxString::npos) end = n;
        const wchar_t* eq = std::wmemchr(p + start, L'=', end - start);
        if (eq) {
            const std::size_t at = static_cast<std::size_t>(eq - p);
            const wxString key(p + start, at - start);
            const auto it = map.lower_bound(key);
            if (it != map.end() && !map.key_comp()(key, it->first))
                it->second.append(p + at + 1, end - at - 1);
            else
                map.emplace_hint(it, std::piecewise_construct, std::forward_as_tuple(key),
                                 std::forward_as_tuple(p + at + 1, end - at - 1));
        }
        start = end + 1;
    }
    return map;
}

wxString MapValueOrEmpty(const KeyValueMap& map, const wxString& key)
{
    const auto it = map.find(key);
    return it == map.end() ? wxString() : it->second;
}

namespace ZUMO {
wxString TrimBlank(const wxString& text)
{
    const std::size_t first = text.find_first_not_of(L' ');
    if (first == wxString::npos) return wxString();
    const std::size_t last = text.find_last_not_of(L' ');
    return text.substr(first, last - first + 1);
}
} // namespace ZUMO

bool bIsIPv4Address(const char* text)
{
    if (!text) return false;
    in_addr a;
    return inet_pton(AF_INET, text, &a) == 1;
}

bool bIsIPv6Address(const char* text)
{
    if (!text) return false;
    in6_addr a;
    return inet_pton(AF_INET6, text, &a) == 1;
}

namespace {
// Each name of the comma list followed by ":1" when the haystack contains
// it, else ":0"; "" when there is nothing to search.
wxString PresenceList(const wxString& names, const wxString& haystack)
{
    if (haystack.empty()) return wxString();
    wxString out;
    bool first = true;
    for (const wxString& name : SplitString(names, L",")) {
        if (name.empty()) continue;
        if (!first) out += L",";
        first = false;
        out += name;
        out += haystack.find(name) != wxString::npos ? L":1" : L":0";
    }
    return out;
}
} // namespace

wxString GetExeStatusList(const wxString& names)
{
    return PresenceList(names, ListRunningProcesses());
}

wxString GetHotFixStatusList(const wxString& ids)
{
    if (!gpCom) return wxString();
    return PresenceList(ids, gpCom->gszHotFixInstalled.Get());
}

std::string DecodeLetterPairs(const std::string& letters)
{
    std::string bytes;
    bytes.reserve(letters.size() / 2);
    // An odd last letter has no partner and is dropped.
    for (std::size_t i = 0; i + 1 < letters.size(); i += 2) {
        const unsigned hi = static_cast<unsigned char>(letters[i]) - 'a';
        const unsigned lo = static_cast<unsigned char>(letters[i + 1]) - 'a';
        bytes.push_back(static_cast<char>(((hi * 16) + (lo & 15)) & 0xFF));
    }
    return bytes;
}
