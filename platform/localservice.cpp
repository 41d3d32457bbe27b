#include "platform/localservice.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace ZUMO::Platform {
namespace {

bool IsPrivateFolder(const std::string& path, uid_t uid)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 07777) == 0700;
}

} // namespace

std::string PrivateRuntimeFolder(const char* xdgRuntimeDir, const std::string& tempDir, uid_t uid)
{
    if (xdgRuntimeDir && xdgRuntimeDir[0] == '/' && IsPrivateFolder(xdgRuntimeDir, uid)) return xdgRuntimeDir;
    if (tempDir.empty()) return std::string();
    std::string folder = tempDir;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    folder += "/velmora-" + std::to_string(uid);
    if (::mkdir(folder.c_str(), 0700) == 0) {
        // The umask may have taken bits away; the check below wants 0700.
        ::chmod(folder.c_str(), 0700);
    } else if (errno != EEXIST) {
        return std::string();
    }
    return IsPrivateFolder(folder, uid) ? folder : std::string();
}

std::string PrivateRuntimeFolder()
{
    std::error_code ec;
    std::string temp = std::filesystem::temp_directory_path(ec).string();
    if (ec || temp.empty()) temp = "/tmp";
    return PrivateRuntimeFolder(std::getenv("XDG_RUNTIME_DIR"), temp, ::geteuid());
}

std::string LocalServicePath(const std::string& service)
{
    const std::string folder = PrivateRuntimeFolder();
    if (folder.empty()) return std::string();
    return folder + "/" + service;
}

} // namespace ZUMO::Platform
