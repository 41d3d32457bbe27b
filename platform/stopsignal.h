#pragma once
// A stop that waits keep in their poll set: once raised, its descriptor stays
// readable until cleared, so every wait that polls it wakes at once, however
// many there are, and none has to look at a flag now and then.
#include <poll.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace ZUMO::Platform {

class StopSignal {
public:
    // Without a descriptor to be had (the process ran out), Fd() is -1 and
    // the waits fall back to looking at Raised() (see kStopSignalPollMs).
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // Any thread. A raise and a clear that meet leave the flag and the
    // descriptor agreeing: raised and readable, or cleared and not.
    void Raise();
    void Clear();
    bool Raised() const { return m_raised.load(); }
    int Fd() const { return m_fd; }

private:
    int m_fd = -1;
    std::mutex m_mutex;
    std::atomic<bool> m_raised{false};
};

// The stops a wait ends at, any of them; a null entry is none.
using StopSignals = std::vector<std::shared_ptr<const StopSignal>>;

bool AnyRaised(const StopSignals& stops);
// One poll entry for each stop with a descriptor; true when some stop has
// none, which the wait must then look at every kStopSignalPollMs.
bool AppendStopFds(const StopSignals& stops, std::vector<pollfd>& fds);
// How often a wait looks at a stop that has no descriptor.
inline constexpr int kStopSignalPollMs = 20;

} // namespace ZUMO::Platform
