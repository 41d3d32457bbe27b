#pragma once
// Runs a test body in a forked child inside a network namespace of its own
// (loopback only, nothing reaches the host's network), optionally with ICMP
// datagram sockets allowed and root's privileges dropped. Needs root.
#include <fcntl.h>
#include <grp.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

namespace velmora_test {

struct ChildOptions {
    bool freshNetns = true;      // a new namespace with lo up
    bool allowPingSockets = true; // ping_group_range over every group
    bool dropPrivileges = false;  // become nobody (no raw sockets)
};

inline bool WriteProc(const char* path, const char* text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text, std::strlen(text)) == static_cast<ssize_t>(std::strlen(text));
    ::close(fd);
    return ok;
}

inline bool LoopbackUp()
{
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    ok = ok && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    ::close(s);
    return ok;
}

// body returns the child's exit code (0 = pass); its message goes to
// *message. The parent gets 0..255, or -1 when the child died.
inline int RunInChild(const ChildOptions& o, const std::function<int(std::string&)>& body, std::string* message)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        ::close(fds[0]);
        std::string msg;
        int rc = 0;
        if (o.freshNetns && (::unshare(CLONE_NEWNET) != 0 || !LoopbackUp())) {
            msg = "no network namespace";
            rc = 100;
        } else if (o.allowPingSockets && !WriteProc("/proc/sys/net/ipv4/ping_group_range", "0 2147483647")) {
            msg = "ping_group_range not set";
            rc = 101;
        } else if (o.dropPrivileges && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            msg = "privileges not dropped";
            rc = 102;
        } else {
            rc = body(msg);
        }
        if (!msg.empty()) (void)!::write(fds[1], msg.data(), msg.size());
        ::close(fds[1]);
        ::_exit(rc);
    }
    ::close(fds[1]);
    std::string msg;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) msg.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (message) *message = msg;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// In a child: becomes a user of its own (no other process has its id) that
// may run the main thread and `threads` more, a real thread limit.
inline bool LimitThreads(int threads)
{
    const uid_t uid = 3000000 + static_cast<uid_t>(::getpid());
    const rlimit limit{static_cast<rlim_t>(threads + 1), static_cast<rlim_t>(threads + 1)};
    return ::setgroups(0, nullptr) == 0 && ::setgid(uid) == 0 && ::setuid(uid) == 0 &&
           ::setrlimit(RLIMIT_NPROC, &limit) == 0;
}

} // namespace velmora_test
