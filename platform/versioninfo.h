#pragma once
// The program's version information. A Linux executable has no version
// resource, so the build places a block of this layout into a named ELF
// section of the executable (cmake/versionblock.cpp.in); these functions find
// it in a file and answer the two queries the version reader makes.
#include <cstdint>
#include <string>

namespace ZUMO::Platform {

inline constexpr char kVersionSectionName[] = ".velmora_version";
inline constexpr char kVersionBlockMagic[8] = {'V', 'L', 'M', 'V', 'E', 'R', '1', '\0'};
inline constexpr std::uint32_t kFixedInfoSignature = 0xFEEF04BDu;

// File and product versions as two 32-bit words each: major.minor in the
// first, build.revision in the second (high word first).
struct FixedVersionInfo {
    std::uint32_t signature;
    std::uint32_t structVersion;
    std::uint32_t fileVersionMS;
    std::uint32_t fileVersionLS;
    std::uint32_t productVersionMS;
    std::uint32_t productVersionLS;
    std::uint32_t fileFlagsMask;
    std::uint32_t fileFlags;
    std::uint32_t fileOS;
    std::uint32_t fileType;
    std::uint32_t fileSubtype;
    std::uint32_t fileDateMS;
    std::uint32_t fileDateLS;
};

struct VersionTranslation {
    std::uint16_t language;
    std::uint16_t codePage;
};

struct VersionBlock {
    char magic[8];
    std::uint32_t totalSize;        // bytes of the whole block
    std::uint32_t translationCount; // entries in translation[]
    FixedVersionInfo fixed;
    VersionTranslation translation[1];
};

// Bytes of the version block of the file, 0 when it has none (not an ELF
// file, no such section, a section too small or running past the file end).
std::uint32_t VersionInfoSize(const std::string& path);

// Reads the block into buffer (size bytes, as VersionInfoSize gave).
bool ReadVersionInfo(const std::string& path, std::uint32_t size, void* buffer);

// Queries a block read above: L"\\" gives the fixed information,
// L"\\VarFileInfo\\Translation" the translation entries. False when the
// block does not hold a valid answer.
bool QueryVersionValue(const void* block, std::uint32_t blockSize, const wchar_t* subBlock, const void** value,
                       std::uint32_t* length);

// Full path of the running executable (UTF-8 bytes), "" when it cannot be read.
std::string OwnExecutablePath();

} // namespace ZUMO::Platform
