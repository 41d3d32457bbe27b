/*
 * Names the processes found under a proc folder. ListProcessNames collects the all-digit entries,
 * sorts the ids and names each one through ExeName. ExeName tries the exe link, then the first
 * word of cmdline, then comm. NameText turns the name bytes into a wxString. ProcessName names one
 * process the same way, and ReadBounded caps how much of a proc file is read.
 */
#include "platform/processes.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace ZUMO::Platform {
namespace {

// At most `limit` bytes of a small /proc file; "" when unreadable.
std::string ReadBounded(const std::string& path, std::size_t limit)
{
    std::string data;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return data;
    data.resize(limit);
    std::size_t got = 0;
    // A read may return fewer bytes than asked, so this loops until the limit, end of file or an
    // error, keeping whatever was read.
    while (got < limit) {
        const ssize_t n = ::read(fd, data.data() + got, limit - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    data.resize(got);
    return data;
}

std::string BaseName(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExeName(const std::string& dir)
{
    char buf[PATH_MAX];
    // readlink adds no terminator, so the target is built from the returned length n.
    const ssize_t n = ::readlink((dir + "/exe").c_str(), buf, sizeof buf - 1);
    if (n > 0) {
        std::string target(buf, static_cast<std::size_t>(n));
        // The kernel marks an executable replaced on disk.
        static const std::string deleted = " (deleted)";
        // For example, "/usr/bin/foo (deleted)" yields "foo".
        if (target.size() > deleted.size() && target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0)
            target.resize(target.size() - deleted.size());
        std::string name = BaseName(target);
        if (!name.empty()) return name;
    }
    std::string cmd = ReadBounded(dir + "/cmdline", 4096);
    // The arguments in cmdline are separated by NULs. The second cut also takes the first word
    // when the arguments are joined by spaces inside one string.
    cmd = cmd.substr(0, cmd.find('\0'));
    cmd = cmd.substr(0, cmd.find(' '));
    std::string name = BaseName(cmd);
    if (!name.empty()) return name;
    // A kernel thread has an empty cmdline; comm ends in a newline, which is stripped below.
    std::string comm = ReadBounded(dir + "/comm", 64);
    while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0')) comm.pop_back();
    return comm;
}

// File names are bytes; one that is not UTF-8 is kept byte for byte rather
// than lost.
wxString NameText(const std::string& name)
{
    wxString text = wxString::FromUTF8(name.data(), name.size());
    // FromUTF8 gives an empty string for invalid UTF-8. Latin-1 maps each byte to one character,
    // so every byte survives.
    if (text.empty() && !name.empty()) text = wxString(name.data(), wxConvISO8859_1, name.size());
    return text;
}

} // namespace

wxString ListProcessNames(const std::string& procRoot)
{
    DIR* d = ::opendir(procRoot.c_str());
    if (!d) return wxString();
    std::vector<long> pids;
    while (dirent* e = ::readdir(d)) {
        const char* n = e->d_name;
        // Only all-digit entries are processes; entries such as "self" or "net" are skipped.
        if (!*n || !std::all_of(n, n + std::char_traits<char>::length(n), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
            continue;
        pids.push_back(std::strtol(n, nullptr, 10));
    }
    ::closedir(d);
    // readdir returns entries in no set order; sorting gives the promised process-id order.
    std::sort(pids.begin(), pids.end());
    wxString out;
    bool first = true;
    for (long pid : pids) {
        const std::string name = ExeName(procRoot + "/" + std::to_string(pid));
        if (name.empty()) continue;  // the process ended while we looked
        if (!first) out += L",";
        first = false;
        out += NameText(name);
    }
    return out;
}

wxString ProcessName(const std::string& procRoot, long pid)
{
    // A negative id reads as "". A missing process also ends as "", because ExeName finds no link,
    // cmdline or comm.
    if (pid < 0) return wxString();
    const std::string name = ExeName(procRoot + "/" + std::to_string(pid));
    return NameText(name);
}

} // namespace ZUMO::Platform

wxString ListRunningProcesses()
{
    return ZUMO::Platform::ListProcessNames("/proc");
}
