/*
 * Turns a "code=" text back into the text it carries: after the prefix, each four hex digits make
 * one UTF-16 unit, low byte first, and with a non-empty key each byte is XORed with a key
 * character.
 */
#pragma once
// Reverses a request code with a known key: the combined text it carries.
#include <string>

#include <gtest/gtest.h>
#include <wx/string.h>

#include "platform/codepage.h"

namespace velmora_test {

inline wxString DecodeRequestCode(const wxString& code, const wxString& key)
{
    EXPECT_TRUE(code.StartsWith("code="));
    const std::string hex = code.Mid(5).utf8_string();
    std::u16string units;
    for (std::size_t i = 0; i + 3 < hex.size(); i += 4) {
        unsigned lo = std::stoul(hex.substr(i, 2), nullptr, 16), hi = std::stoul(hex.substr(i + 2, 2), nullptr, 16);
        if (!key.empty()) {
            // Byte n of the stream uses key character n mod the key's length, so the group at i =
            // 4 holds bytes 2 and 3.
            lo ^= static_cast<unsigned>(key[(i / 2) % key.length()].GetValue());
            hi ^= static_cast<unsigned>(key[(i / 2 + 1) % key.length()].GetValue());
        }
        units.push_back(static_cast<char16_t>(lo | (hi << 8)));
    }
    return ZUMO::CodePage::FromUtf16(units);
}

} // namespace velmora_test
