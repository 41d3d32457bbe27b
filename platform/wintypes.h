#pragma once
// Fixed-width names that the program's records use (the Windows spellings).
#include <cstdint>

typedef std::uint32_t DWORD;
typedef std::uint16_t WORD;
typedef std::uint8_t BYTE;
typedef std::uint64_t u64;
