/*
 * Holds the low-level readers and text splitters that the platform layer uses on procfs, sysfs and
 * etc files. Paths arrive already joined to a SysRoots folder, so Under only rebases the four
 * folders and marks them not live. The file readers build on each other: ReadSmallFile does the
 * bounded read, ReadFirstLine cuts out the first line, and ReadInteger parses that line. The text
 * helpers return string_views into the caller's text, which must stay alive while the views are
 * used.
 */
#include "platform/sysroot.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ZUMO::Platform {

SysRoots SysRoots::Under(const std::string& base)
{
    SysRoots r;
    r.proc = base + "/proc";
    r.sys = base + "/sys";
    r.etc = base + "/etc";
    r.run = base + "/run";
    // Readers check this flag before asking the kernel directly, because the kernel's answers
    // would not describe the fixture tree.
    r.live = false;
    return r;
}

std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t maxBytes)
{
    // O_NONBLOCK keeps the open itself from waiting on a fifo before the regular-file check runs.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // Only regular files (procfs and sysfs files are regular); never block
    // on a fifo or a device that a hostile tree could put there.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string out;
    char buf[4096];
    // Reading stops at maxBytes without an error, so a longer file comes back cut to that length.
    // An empty file gives an empty string, not nullopt.
    while (out.size() < maxBytes) {
        ssize_t n = ::read(fd, buf, std::min(sizeof buf, maxBytes - out.size()));
        if (n < 0) {
            // An interrupted read is retried instead of failing the whole file.
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

std::optional<std::string> ReadFirstLine(const std::string& path)
{
    auto text = ReadSmallFile(path, 64 * 1024);
    if (!text) return std::nullopt;
    auto end = text->find('\n');
    if (end != std::string::npos) text->resize(end);
    // Drops the carriage return of a CRLF line end.
    if (!text->empty() && text->back() == '\r') text->pop_back();
    return text;
}

std::optional<long long> ReadInteger(const std::string& path)
{
    auto line = ReadFirstLine(path);
    if (!line) return std::nullopt;
    std::string t = TrimSpace(*line);
    if (t.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    // Base 0 makes strtoll read "0x1F" as 31 and "010" as 8. Trailing text or an out-of-range
    // value gives nullopt.
    long long v = std::strtoll(t.c_str(), &end, 0);
    if (errno != 0 || end == t.c_str() || *end != '\0') return std::nullopt;
    return v;
}

std::vector<std::string> ListFolder(const std::string& path)
{
    std::vector<std::string> names;
    DIR* d = ::opendir(path.c_str());
    if (!d) return names;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        names.push_back(std::move(n));
    }
    ::closedir(d);
    // Sorting makes the order independent of readdir, so callers that keep the first match get the
    // same one on every run.
    std::sort(names.begin(), names.end());
    return names;
}

bool FolderExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathExists(const std::string& path)
{
    struct stat st {};
    // lstat does not follow the last link, so a dangling symbolic link still counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

std::optional<std::string> ReadLinkTarget(const std::string& path)
{
    char buf[4096];
    // One byte is kept free. readlink does not terminate its result, so the length n is used to
    // build the string.
    ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
    if (n < 0) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
}

std::string TrimSpace(std::string_view s)
{
    const char* ws = " \t\r\n\f\v";
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(ws);
    // "  ab \n" gives "ab", and a text made only of blanks gives an empty string.
    return std::string(s.substr(b, e - b + 1));
}

// What separates the words of a row.
static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::vector<std::string_view> SplitWords(std::string_view s)
{
    // Counted first: one allocation for a row's dozen words.
    std::size_t count = 0;
    // A word starts where a non-blank follows a blank or the start of the text, so "  a bc d"
    // counts 3. Only the four IsBlank characters separate words.
    for (std::size_t i = 0; i < s.size(); ++i) count += !IsBlank(s[i]) && (i == 0 || IsBlank(s[i - 1]));
    std::vector<std::string_view> out(count);
    FirstWords(s, out.data(), count);
    return out;
}

std::size_t FirstWords(std::string_view s, std::string_view* out, std::size_t max)
{
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < s.size() && count < max) {
        while (i < s.size() && IsBlank(s[i])) ++i;
        std::size_t b = i;
        while (i < s.size() && !IsBlank(s[i])) ++i;
        // Trailing blanks leave b equal to i, so no empty word is stored.
        if (i > b) out[count++] = s.substr(b, i - b);
    }
    return count;
}

std::optional<unsigned long long> WholeDecimal(std::string_view word)
{
    char small[64];
    std::string large;
    const char* text = small;
    // strtoull needs a terminated string. Words shorter than 64 bytes are copied to the stack, and
    // longer ones to the heap.
    if (word.size() < sizeof small) {
        std::memcpy(small, word.data(), word.size());
        small[word.size()] = '\0';
    } else {
        large.assign(word);
        text = large.c_str();
    }
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    // Any character that strtoull does not consume, such as a unit suffix, rejects the word.
    if (*end != '\0') return std::nullopt;
    return v;
}

std::vector<std::string_view> SplitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    ForEachLine(text, [&](std::string_view line) { lines.push_back(line); });
    return lines;
}

} // namespace ZUMO::Platform
