#pragma once
// Texts of the tests written as UTF-8 literals, and wx texts compared and
// printed as UTF-8.
#include <ostream>
#include <string>

#include <wx/string.h>

namespace velmora_test {

inline wxString U(const char* s) { return wxString::FromUTF8(s); }
inline std::string N(const wxString& s) { return std::string(s.utf8_str()); }

} // namespace velmora_test

// A failed expectation shows a wx text (and a container of them) as its
// text, not as its characters' codes. Found by argument-dependent lookup,
// so it sits beside wxString in the global namespace.
inline void PrintTo(const wxString& s, std::ostream* os) { *os << '"' << s.utf8_str() << '"'; }
