#pragma once
// Fuzz input as text: UTF-8 when it is valid, else one character per byte,
// so every byte value reaches the code under test.
#include <cstddef>
#include <cstdint>

#include <wx/init.h>
#include <wx/log.h>
#include <wx/string.h>

namespace velmora_fuzz {

inline wxString Text(const std::uint8_t* data, std::size_t size)
{
    wxString s = wxString::FromUTF8(reinterpret_cast<const char*>(data), size);
    if (s.empty() && size > 0) s = wxString(reinterpret_cast<const char*>(data), wxConvISO8859_1, size);
    return s;
}

inline void InitWx()
{
    static wxInitializer init;
    wxLog::EnableLogging(false);
}

} // namespace velmora_fuzz
