#pragma once
// Texts of the tests written as UTF-8 literals, and wx texts compared as
// UTF-8 (tests/support/printers.h prints them).
#include <string>

#include <wx/string.h>

namespace velmora_test {

inline wxString U(const char* s) { return wxString::FromUTF8(s); }
inline std::string N(const wxString& s) { return std::string(s.utf8_str()); }

} // namespace velmora_test
