#pragma once
// Small text helpers of the gatherers.
#include <string>

#include <wx/string.h>

namespace ZUMO::SYSINFO {

inline bool Contains(const wxString& text, const wxString& needle)
{
    return text.find(needle) != wxString::npos;
}

inline wxString U8(const char* s) { return wxString::FromUTF8(s); }
inline wxString U8(const std::string& s) { return wxString::FromUTF8(s.c_str(), s.size()); }

} // namespace ZUMO::SYSINFO
