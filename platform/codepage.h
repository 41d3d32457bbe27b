#pragma once
// The program's "ANSI code page": code page 950 (Traditional Chinese, Big5),
// whatever the process locale is. A character the code page cannot hold
// becomes "?", as the Windows conversions do; wx's own converter would drop
// the whole text instead. Also the UTF-16 form of a text (wxString holds
// UTF-32 here), with surrogate pairs.
#include <string>

#include <wx/string.h>

#include "platform/wintypes.h"

namespace ZUMO::CodePage {

// Like MultiByteToWideChar(CP_ACP, 0, ...): converts byteCount bytes (-1: up
// to and with the zero byte) into at most outUnits UTF-16 units. outUnits 0
// asks for the size only. Returns the units written (or needed); 0 on failure
// with *error set: ERROR_INVALID_PARAMETER for no input, a null pointer or a
// negative count other than -1, ERROR_INSUFFICIENT_BUFFER when out is too small.
int AnsiToUtf16(const char* bytes, int byteCount, char16_t* out, int outUnits, DWORD* error = nullptr);

// Like WideCharToMultiByte(CP_ACP, 0, ..., NULL, NULL): the other way, with
// the same counting and errors.
int Utf16ToAnsi(const char16_t* units, int unitCount, char* out, int outBytes, DWORD* error = nullptr);

// The narrow (code page 950) form of a text; "?" for what it cannot hold.
std::string ToAnsi(const wxString& text);
// The same into out, whose buffer is reused (for a caller that converts
// many texts).
void ToAnsi(const wxString& text, std::string& out);
// A code page 950 byte text as text; "?" for each invalid or cut sequence.
wxString FromAnsi(const std::string& bytes);

// UTF-16 units of a text; a code point that UTF-16 cannot carry (a lone
// surrogate, above U+10FFFF) becomes U+FFFD.
std::u16string ToUtf16(const wxString& text);
// Text from UTF-16 units; an unpaired surrogate becomes U+FFFD.
wxString FromUtf16(const std::u16string& units);
wxString FromUtf16(const char16_t* units, std::size_t count);

} // namespace ZUMO::CodePage
