#pragma once
// There is no registry here. The stand-in knows the literal key paths and
// value names that the program reads and answers each from the Linux source
// that holds the same fact. A key or value it does not know reads as absent,
// as a missing one would on Windows.
#include <cstddef>
#include <optional>

#include <wx/string.h>

#include "platform/wintypes.h"

namespace ZUMO::Registry {

enum class Type { String, Dword, Other };

struct Value {
    Type type = Type::Other;
    wxString text;   // REG_SZ, environment variables already expanded
    DWORD number = 0;  // REG_DWORD

    static Value Sz(const wxString& s) { return Value{Type::String, s, 0}; }
    static Value Dword(DWORD n) { return Value{Type::Dword, wxString(), n}; }
};

// Reads one fact; nullopt when the value does not exist on this machine.
using Provider = std::optional<Value> (*)();

struct Entry {
    const wchar_t* key;   // root key name, "\", subkey path
    const wchar_t* name;  // value name
    Provider read;        // nullptr: known, but never present here
};

// The table of every value the program reads (registry_table.cpp).
const Entry* Entries(std::size_t& count);

// The row of a key path and value name (compared without regard to case, as
// the registry does); nullptr when unknown.
const Entry* Find(const wxString& keyPath, const wxString& valueName);

// The value, or nullopt when unknown or absent.
std::optional<Value> Read(const wxString& keyPath, const wxString& valueName);

} // namespace ZUMO::Registry

// The value as the program's text: a string as it stands, a DWORD in
// decimal, "" when unknown, absent or of another type.
wxString ReadRegistryValue(const wxString& keyPath, const wxString& valueName);
