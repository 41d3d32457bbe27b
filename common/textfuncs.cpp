// Common text functions: the key/value reader of the web service's answers,
// the splitter and trimmer, the address tests, the presence lists and the
// decoder of the letter-pair constants. None keeps state.
#include <arpa/inet.h>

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
    const wxString all = text + delimiter;
    // Counted first: a growing vector copies its wxStrings (their move may throw).
    std::size_t count = 0;
    for (std::size_t at = all.find(delimiter); at != wxString::npos; at = all.find(delimiter, at + delimiter.length()))
        ++count;
    parts.reserve(count);
    std::size_t start = 0;
    for (;;) {
        const std::size_t pos = all.find(delimiter, start);
        if (pos == wxString::npos) break;
        parts.push_back(all.substr(start, pos - start));
        start = pos + delimiter.length();
    }
    return parts;
}

KeyValueMap ParseKeyValues(const wxString& text)
{
    KeyValueMap map;
    if (text.empty()) return map;
    for (const wxString& item : SplitString(text, L";")) {
        if (item.empty()) continue;
        const std::vector<wxString> parts = SplitString(item, L"=");
        if (parts.size() < 2) continue;
        wxString value;
        for (std::size_t i = 1; i < parts.size(); ++i) {
            if (i > 1) value += L"=";
            value += parts[i];
        }
        map[parts[0]] += value;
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
