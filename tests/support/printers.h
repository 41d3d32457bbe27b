#pragma once
// How gtest shows the wx types in a failure message: a wxString as its text
// in quotes (gtest would list its character codes), the geometry types by
// their numbers (gtest would dump their bytes). Force-included into every
// test (cmake/Velmora.cmake): gtest finds these by the types' namespace.
#include <cstdio>
#include <ostream>
#include <string>

#include <wx/string.h>
#if wxUSE_GUI
#include <wx/gdicmn.h>
#endif

inline void PrintTo(const wxString& text, std::ostream* os)
{
    const std::string bytes(text.utf8_str());
    *os << '"';
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            *os << '\\' << ch;
        } else if (c == '\n') {
            *os << "\\n";
        } else if (c < 0x20 || c == 0x7f) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02X", c);
            *os << code;
        } else {
            *os << ch;
        }
    }
    *os << '"';
}

#if wxUSE_GUI
inline void PrintTo(const wxPoint& p, std::ostream* os) { *os << '(' << p.x << ", " << p.y << ')'; }
inline void PrintTo(const wxSize& s, std::ostream* os) { *os << s.GetWidth() << " x " << s.GetHeight(); }
inline void PrintTo(const wxRect& r, std::ostream* os)
{
    *os << '(' << r.x << ", " << r.y << ") " << r.width << " x " << r.height;
}
#endif
