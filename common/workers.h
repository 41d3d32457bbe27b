#pragma once
// Every worker thread the program starts is registered here, so the close
// path can stop them, wait for them with a bound, and release the shared
// state only once none of them can touch it any more.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/stopsignal.h"

namespace ZUMO {

class WorkerRegistry {
public:
    static WorkerRegistry& Instance();

    WorkerRegistry() = default;
    ~WorkerRegistry();
    WorkerRegistry(const WorkerRegistry&) = delete;
    WorkerRegistry& operator=(const WorkerRegistry&) = delete;

    // Runs fn on a new thread. Exceptions are caught and logged. Refused
    // (false, fn not run) once Close() was called.
    bool Start(const std::string& name, std::function<void()> fn);

    // Asks long steps to end; they poll StopRequested(), or have the stop's
    // signal wake their waits. The signal is the flag: the two never disagree.
    void RequestStop() { m_stopSignal->Raise(); }
    bool StopRequested() const { return m_stopSignal->Raised(); }
    std::shared_ptr<const Platform::StopSignal> StopSignal() const { return m_stopSignal; }
    // Clears the stop for a new test, after the old workers ended.
    void ClearStop() { m_stopSignal->Clear(); }

    // Refuses new workers from now on (the program is closing).
    void Close();
    bool IsClosed() const { return m_closed.load(); }

    // Waits until every worker has ended, at most `bound`. True when none
    // is left running; finished threads are joined either way.
    bool JoinAll(std::chrono::milliseconds bound);

    std::size_t Running() const;
    // The names of the workers still running, in the order they started,
    // ", " between them.
    std::string RunningNames() const;

    // One step on a worker of its own, for a caller that waits for it: the
    // future is ready once fn has ended, however it ended (an exception
    // goes on to the worker's log). No valid future when Start refuses.
    std::future<void> StartStep(const std::string& name, std::function<void()> fn);

    enum class StepWait { Ended, NotStarted, StillRunning };
    // A StartStep waited for, at most `bound` (kUntilEnded: until it ends);
    // a step still running then is left to end alone, so fn must own what
    // it uses. An empty fn has nothing to run and counts as ended.
    static constexpr std::chrono::milliseconds kUntilEnded = std::chrono::milliseconds::max();
    StepWait RunStepAndWait(const std::string& name, std::function<void()> fn, std::chrono::milliseconds bound);

private:
    struct Worker {
        std::string name;
        std::thread thread;
        std::atomic<bool> done{false};
    };
    void ReapLocked();

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::list<Worker> m_workers;
    std::size_t m_running = 0;
    const std::shared_ptr<Platform::StopSignal> m_stopSignal = std::make_shared<Platform::StopSignal>();
    std::atomic<bool> m_closed{false};
};

// Shorthand for the long steps' stop check.
inline bool StopRequested() { return WorkerRegistry::Instance().StopRequested(); }

} // namespace ZUMO
