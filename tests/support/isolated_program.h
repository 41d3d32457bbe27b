#pragma once
// For a forked child about to exec the program: a network namespace of its
// own, so a test's start of the program reaches no network. /sys is mounted
// anew to show that namespace. With an adapter, a veth pair is up in it (no
// addresses, so every call of the program fails at once); without, only the
// loopback exists, and it is down. Needs root; false when a step failed.
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace velmora_test {

inline bool IsolateForProgram(bool withAdapter)
{
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return false;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    if (mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) return false;
    if (withAdapter && std::system("ip link add vlma type veth peer name vlmb && ip link set vlma up && "
                                   "ip link set vlmb up") != 0)
        return false;
    return true;
}

// The folders of one started program: a fresh root under /tmp with home/
// and run/ (its runtime folder, owner-only as a session's is). The root
// goes with the object.
struct ProgramFolders {
    std::filesystem::path root, home, run;

    // False when a folder could not be made.
    bool Make(const std::string& prefix)
    {
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        if (!mkdtemp(pattern.data())) return false;
        root = pattern;
        home = root / "home";
        run = root / "run";
        std::error_code ec;
        std::filesystem::create_directories(home, ec);
        if (!ec) std::filesystem::create_directory(run, ec);
        if (!ec)
            std::filesystem::permissions(run, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace, ec);
        return !ec;
    }

    ~ProgramFolders()
    {
        std::error_code ec;
        if (!root.empty()) std::filesystem::remove_all(root, ec);
    }
};

} // namespace velmora_test
