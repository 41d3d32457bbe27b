#pragma once
// Where the Linux facts are read from. Every file reader of the platform
// layer takes these folders, so a test can hand it a fixture tree instead of
// the live system.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ZUMO::Platform {

struct SysRoots {
    std::string proc = "/proc";
    std::string sys = "/sys";
    std::string etc = "/etc";
    std::string run = "/run";
    // True for the live folders: readers may then also ask the kernel
    // directly (netlink, ioctl, statvfs) for what no file shows.
    bool live = true;

    static SysRoots Live() { return SysRoots{}; }
    // base/proc, base/sys, base/etc, base/run of a fixture tree.
    static SysRoots Under(const std::string& base);
};

// The whole file, at most maxBytes of it; nullopt when it cannot be read.
// sysfs attributes that have no value (speed of a device that is down)
// fail to read and give nullopt too.
std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t maxBytes = 256 * 1024);
// The first line without its line end.
std::optional<std::string> ReadFirstLine(const std::string& path);
// The first line as a decimal (or 0x hexadecimal) integer.
std::optional<long long> ReadInteger(const std::string& path);
// Names in a folder, sorted, without "." and ".."; empty when unreadable.
std::vector<std::string> ListFolder(const std::string& path);
bool FolderExists(const std::string& path);
bool PathExists(const std::string& path);
// Target of a symbolic link; nullopt when it is none.
std::optional<std::string> ReadLinkTarget(const std::string& path);

// Text helpers for the readers.
std::string TrimSpace(std::string_view s);
// The words of a text between blanks, as views into it.
std::vector<std::string_view> SplitWords(std::string_view s);
// The lines of a text split at '\n', without their ends; a last line without
// an end counts, an empty text has none. The lines are views into the text,
// which must outlive them.
std::vector<std::string_view> SplitLines(std::string_view text);

// The same lines handed one at a time to f, with no list built: the
// readers of long tables look at each line once.
template <class F>
void ForEachLine(std::string_view text, F&& f)
{
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find('\n', pos);
        f(text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
        pos = end == std::string_view::npos ? text.size() : end + 1;
    }
}
// The first words of a text as SplitWords gives them, at most max of them
// into out; returns how many it found (the rest of the text is not read).
// For rows of which only the first columns count.
std::size_t FirstWords(std::string_view s, std::string_view* out, std::size_t max);
// strtoull's decimal reading of a word that it must take whole (up to a
// zero byte in it), without a copy on the heap for a word of normal size.
std::optional<unsigned long long> WholeDecimal(std::string_view word);

} // namespace ZUMO::Platform
