#pragma once
// Small text helpers of the gatherers.
#include <string>

#include <wx/string.h>

namespace ZUMO::SYSINFO {

// Leading and trailing U+0020 removed (tabs stay).
inline wxString TrimSpaces(const wxString& s)
{
    size_t b = 0, e = s.length();
    while (b < e && s[b] == ' ') ++b;
    while (e > b && s[e - 1] == ' ') --e;
    return s.Mid(b, e - b);
}

inline bool Contains(const wxString& text, const wxString& needle)
{
    return text.find(needle) != wxString::npos;
}

inline wxString U8(const char* s) { return wxString::FromUTF8(s); }
inline wxString U8(const std::string& s) { return wxString::FromUTF8(s.c_str(), s.size()); }

} // namespace ZUMO::SYSINFO
