/*
 * Implements StopSignal on an eventfd whose counter is 1 while raised and 0 while cleared, so a
 * poller sees it readable exactly while raised. The free functions test a list of stops and add
 * their descriptors to a poll set.
 */
#include "platform/stopsignal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace ZUMO::Platform {

// Non-blocking, so the read in Clear cannot block. If eventfd fails, m_fd stays -1 and only the
// flag works.
StopSignal::StopSignal() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StopSignal::~StopSignal()
{
    if (m_fd >= 0) ::close(m_fd);
}

void StopSignal::Raise()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The exchange under the mutex lets only the first raise write, so the counter never passes 1
    // and one read in Clear empties it.
    if (m_raised.exchange(true) || m_fd < 0) return;
    const std::uint64_t one = 1;
    // Can only fail with the counter near its maximum: readable all the same.
    [[maybe_unused]] const ssize_t n = ::write(m_fd, &one, sizeof one);
}

void StopSignal::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_raised.exchange(false) || m_fd < 0) return;
    std::uint64_t count = 0;
    // An eventfd read returns the whole counter and resets it to zero, making the descriptor
    // unreadable again.
    [[maybe_unused]] const ssize_t n = ::read(m_fd, &count, sizeof count);
}

bool AnyRaised(const StopSignals& stops)
{
    for (const auto& s : stops)
        if (s && s->Raised()) return true;
    return false;
}

bool AppendStopFds(const StopSignals& stops, std::vector<pollfd>& fds)
{
    bool withoutFd = false;
    for (const auto& s : stops) {
        if (!s) continue;
        if (s->Fd() >= 0) fds.push_back({s->Fd(), POLLIN, 0});
        else withoutFd = true;
    }
    // Null entries add no poll entry and do not count as lacking a descriptor.
    return withoutFd;
}

} // namespace ZUMO::Platform
