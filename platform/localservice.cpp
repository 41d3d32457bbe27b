/*
 * Finds a per-user folder for a local socket: the runtime folder named by the environment if it
 * passes the ownership and mode check, else a per-uid subfolder of the temporary folder, created
 * if needed and checked the same way. The form that takes arguments does the work, so tests can
 * supply the variable, the temporary folder and the uid. The form without arguments fills them in
 * from the process, and LocalServicePath appends a service name to whichever folder results.
 */
#include "platform/localservice.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace ZUMO::Platform {
namespace {

bool IsPrivateFolder(const std::string& path, uid_t uid)
{
    struct stat st;
    // lstat does not follow a symbolic link, so a link to a folder is refused; a failed stat
    // counts as not private.
    if (::lstat(path.c_str(), &st) != 0) return false;
    // All twelve mode bits must equal 0700 exactly, so a set sticky, setuid or setgid bit also
    // fails.
    return S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 07777) == 0700;
}

const char* const kNotPrivate = "is not a folder of this user's alone (a real folder, mode 0700)";

} // namespace

std::string PrivateRuntimeFolder(const char* xdgRuntimeDir, const std::string& tempDir, uid_t uid,
                                 std::string* whyNone)
{
    // Records why the runtime folder was refused; the fallback's message leads with it.
    std::string why;
    if (!xdgRuntimeDir || !xdgRuntimeDir[0])
        why = "XDG_RUNTIME_DIR is not set";
    else if (xdgRuntimeDir[0] != '/')
        why = std::string("XDG_RUNTIME_DIR (") + xdgRuntimeDir + ") is not an absolute path";
    else if (IsPrivateFolder(xdgRuntimeDir, uid))
        return xdgRuntimeDir;
    else
        why = std::string("XDG_RUNTIME_DIR (") + xdgRuntimeDir + ") " + kNotPrivate;

    const auto none = [&](const std::string& fallback) {
        if (whyNone) *whyNone = "No private runtime folder: " + why + ", and " + fallback;
        return std::string();
    };
    if (tempDir.empty()) return none("there is no temporary folder");
    std::string folder = tempDir;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    folder += "/velmora-" + std::to_string(uid);
    // On EEXIST an existing folder is reused only if the check below passes; a folder just made is
    // checked too.
    if (::mkdir(folder.c_str(), 0700) == 0) {
        // The umask may have taken bits away; the check below wants 0700.
        ::chmod(folder.c_str(), 0700);
    } else if (errno != EEXIST) {
        return none(folder + " cannot be made (" + std::strerror(errno) + ")");
    }
    if (!IsPrivateFolder(folder, uid)) return none(folder + " " + kNotPrivate);
    return folder;
}

std::string PrivateRuntimeFolder(std::string* whyNone)
{
    std::error_code ec;
    std::string temp = std::filesystem::temp_directory_path(ec).string();
    // Falls back to /tmp when the library reports an error or an empty path.
    if (ec || temp.empty()) temp = "/tmp";
    return PrivateRuntimeFolder(std::getenv("XDG_RUNTIME_DIR"), temp, ::geteuid(), whyNone);
}

std::string LocalServicePath(const std::string& service, std::string* whyNone)
{
    const std::string folder = PrivateRuntimeFolder(whyNone);
    // When no folder exists the path is empty, and *whyNone has already been set by
    // PrivateRuntimeFolder.
    if (folder.empty()) return std::string();
    return folder + "/" + service;
}

} // namespace ZUMO::Platform
