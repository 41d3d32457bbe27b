/*
 * Finds, reads and queries a version block that is stored in a named section of a 64-bit
 * little-endian ELF file. FindSection parses the ELF header, the section table and the
 * section-name table, and checks each offset and size taken from the file against the file size
 * before reading. Callers first ask VersionInfoSize for a buffer size, then call ReadVersionInfo,
 * which locates the section again and copies it, and then run QueryVersionValue on that buffer.
 * OwnExecutablePath gives the running program's path through procfs.
 */
#include "platform/versioninfo.h"

#include <climits>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <limits>
#include <unistd.h>
#include <vector>

namespace ZUMO::Platform {
namespace {

// Largest block we accept; ours is well under 100 bytes.
constexpr std::uint64_t kMaxBlock = 64 * 1024;

struct SectionSpot {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

bool ReadAt(std::ifstream& in, std::uint64_t offset, void* out, std::size_t n)
{
    // seekg takes a signed streamoff, so a larger offset would not be representable.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::streamoff>::max())) return false;
    // A previous short read may have left eof or fail set, and either flag would make the seek and
    // the read do nothing.
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(static_cast<char*>(out), static_cast<std::streamsize>(n));
    // A read that ends exactly at the end of the file sets eof, but it has still delivered all n
    // bytes.
    return in.good() || (in.eof() && static_cast<std::size_t>(in.gcount()) == n);
}

// Finds the version section in a 64-bit little-endian ELF file. Every
// offset and count comes from the file and is checked against its size.
bool FindSection(const std::string& path, SectionSpot& spot)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    if (end <= 0) return false;
    const auto fileSize = static_cast<std::uint64_t>(end);

    Elf64_Ehdr eh;
    if (fileSize < sizeof eh || !ReadAt(in, 0, &eh, sizeof eh)) return false;
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_ident[EI_DATA] != ELFDATA2LSB)
        return false;
    // A matching entry size lets the table be read straight into Elf64_Shdr records. The
    // name-table index must lie inside that table.
    if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 || eh.e_shstrndx >= eh.e_shnum) return false;
    const std::uint64_t tableBytes = std::uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr);
    // The check is written as a subtraction so that e_shoff plus tableBytes cannot overflow.
    if (eh.e_shoff > fileSize || tableBytes > fileSize - eh.e_shoff) return false;

    std::vector<Elf64_Shdr> sections(eh.e_shnum);
    if (!ReadAt(in, eh.e_shoff, sections.data(), tableBytes)) return false;

    const Elf64_Shdr& names = sections[eh.e_shstrndx];
    // The name table is capped at 16 MiB to bound the allocation that follows.
    if (names.sh_offset > fileSize || names.sh_size > fileSize - names.sh_offset || names.sh_size > (16u << 20))
        return false;
    std::vector<char> strtab(names.sh_size);
    if (!strtab.empty() && !ReadAt(in, names.sh_offset, strtab.data(), strtab.size())) return false;

    const std::size_t wantLen = sizeof(kVersionSectionName); // with its terminating zero
    for (const Elf64_Shdr& s : sections) {
        // Comparing wantLen bytes includes the terminating zero. A longer section name that only
        // starts with the wanted name therefore does not match.
        if (s.sh_name >= strtab.size() || strtab.size() - s.sh_name < wantLen) continue;
        if (std::memcmp(&strtab[s.sh_name], kVersionSectionName, wantLen) != 0) continue;
        // A NOBITS section takes no bytes in the file, so there is nothing at its offset to read.
        if (s.sh_type == SHT_NOBITS) return false;
        if (s.sh_offset > fileSize || s.sh_size > fileSize - s.sh_offset) return false;
        spot.offset = s.sh_offset;
        spot.size = s.sh_size;
        return true;
    }
    return false;
}

bool BlockLooksWhole(const VersionBlock& b, std::uint64_t have)
{
    // totalSize must be at least the header size and at most the bytes read. That keeps
    // translation entries counted from it inside the buffer.
    return std::memcmp(b.magic, kVersionBlockMagic, sizeof b.magic) == 0 && b.totalSize >= sizeof(VersionBlock) &&
           b.totalSize <= have;
}

} // namespace

std::uint32_t VersionInfoSize(const std::string& path)
{
    SectionSpot spot;
    if (!FindSection(path, spot)) return 0;
    // A size smaller than one block or larger than kMaxBlock reports no block. The cap also keeps
    // the cast to 32 bits exact.
    if (spot.size < sizeof(VersionBlock) || spot.size > kMaxBlock) return 0;
    return static_cast<std::uint32_t>(spot.size);
}

bool ReadVersionInfo(const std::string& path, std::uint32_t size, void* buffer)
{
    SectionSpot spot;
    // The buffer must hold the whole section. A size smaller than the section fails instead of
    // reading part of it.
    if (!buffer || size < sizeof(VersionBlock) || !FindSection(path, spot) || spot.size > size) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in || !ReadAt(in, spot.offset, buffer, static_cast<std::size_t>(spot.size))) return false;
    return BlockLooksWhole(*static_cast<const VersionBlock*>(buffer), spot.size);
}

bool QueryVersionValue(const void* block, std::uint32_t blockSize, const wchar_t* subBlock, const void** value,
                       std::uint32_t* length)
{
    if (!block || !subBlock || !value || !length || blockSize < sizeof(VersionBlock)) return false;
    const auto* b = static_cast<const VersionBlock*>(block);
    if (!BlockLooksWhole(*b, blockSize)) return false;
    if (std::wcscmp(subBlock, L"\\") == 0) {
        if (b->fixed.signature != kFixedInfoSignature) return false;
        *value = &b->fixed;
        *length = sizeof b->fixed;
        return true;
    }
    if (std::wcscmp(subBlock, L"\\VarFileInfo\\Translation") == 0) {
        // Counts how many translation entries fit between their start and totalSize. With the
        // 72-byte block layout, a totalSize of 76 gives (76 - 68) / 4 = 2.
        const std::uint64_t room =
            (b->totalSize - offsetof(VersionBlock, translation)) / sizeof(VersionTranslation);
        if (b->translationCount == 0 || b->translationCount > room) return false;
        *value = b->translation;
        *length = b->translationCount * static_cast<std::uint32_t>(sizeof(VersionTranslation));
        return true;
    }
    return false;
}

std::string OwnExecutablePath()
{
    // A result that fills the buffer may have been cut short.
    std::vector<char> buf(PATH_MAX + 1);
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    // readlink does not terminate the text, and a result that fills the whole buffer could have
    // been cut, so it is refused.
    if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return "";
    return std::string(buf.data(), static_cast<std::size_t>(n));
}

} // namespace ZUMO::Platform
