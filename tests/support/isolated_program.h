#pragma once
// For a forked child about to exec the program: a network namespace of its
// own, so a test's start of the program reaches no network. /sys is mounted
// anew to show that namespace. With an adapter, a veth pair is up in it (no
// addresses, so every call of the program fails at once); without, only the
// loopback exists, and it is down. Needs root; false when a step failed.
#include <sched.h>
#include <sys/mount.h>

#include <cstdlib>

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

} // namespace velmora_test
