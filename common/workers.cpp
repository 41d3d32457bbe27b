/*
 * Runs named background threads and tracks them until they end, so the close path can stop them,
 * wait a bounded time and name any still left. Start records an entry and counts it in m_running
 * under m_mutex; each body ends by marking its entry done and notifying m_cv under the same lock.
 * Later Starts reap finished entries, and JoinAll waits on the count, then joins what has
 * finished. StartStep and RunStepAndWait let a caller wait on one step, and after Close every
 * Start refuses.
 */
#include "common/workers.h"

#include <exception>
#include <memory>
#include <wx/string.h>

#include "gCommon.h"

namespace ZUMO {

WorkerRegistry& WorkerRegistry::Instance()
{
    // Never destroyed: a worker that outlived the close bound may still
    // touch it while the process ends.
    static WorkerRegistry* registry = new WorkerRegistry;
    return *registry;
}

WorkerRegistry::~WorkerRegistry()
{
    Close();
    // Ten seconds at most; threads still running then are detached so destroying a joinable
    // std::thread does not call std::terminate.
    JoinAll(std::chrono::seconds(10));
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& w : m_workers)
        if (w.thread.joinable()) w.thread.detach();
}

bool WorkerRegistry::Start(const std::string& name, std::function<void()> fn)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed.load()) return false;
    ReapLocked();
    m_workers.emplace_back();
    Worker& w = m_workers.back();
    w.name = name;
    ++m_running;
    try {
        // The thread keeps a reference to its own entry, so entries must stay where they are while
        // others are added or erased. Start holds m_mutex until the thread exists, so the body
        // cannot mark itself done before then.
        w.thread = std::thread([this, &w, fn = std::move(fn)]() mutable {
            try {
                fn();
            } catch (const std::exception& e) {
                vSavelog(wxString::Format("[worker]%s ended by an exception: %s", w.name.c_str(), e.what()));
            } catch (...) {
                vSavelog(wxString::Format("[worker]%s ended by an unknown exception", w.name.c_str()));
            }
            std::lock_guard<std::mutex> lk(m_mutex);
            w.done.store(true);
            --m_running;
            m_cv.notify_all();
        });
    } catch (const std::exception&) {
        // Thread creation threw: the count and the entry are undone, and the caller gets false.
        --m_running;
        m_workers.pop_back();
        return false;
    }
    return true;
}

std::future<void> WorkerRegistry::StartStep(const std::string& name, std::function<void()> fn)
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ended = done->get_future();
    // Set on the way out of the body either way, before the registry logs
    // an exception; the promise outlives a caller that stopped waiting.
    struct Ended {
        std::shared_ptr<std::promise<void>> done;
        ~Ended() { done->set_value(); }
    };
    const bool started = Start(name, [fn = std::move(fn), done] {
        Ended guard{done};
        fn();
    });
    // Empty after Close or a failed thread creation; RunStepAndWait reports that as NotStarted.
    if (!started) return {};
    return ended;
}

WorkerRegistry::StepWait WorkerRegistry::RunStepAndWait(const std::string& name, std::function<void()> fn,
                                                        std::chrono::milliseconds bound)
{
    // An empty function counts as a step already ended, and no thread is started.
    if (!fn) return StepWait::Ended;
    std::future<void> ended = StartStep(name, std::move(fn));
    if (!ended.valid()) return StepWait::NotStarted;
    if (bound == kUntilEnded) {
        ended.wait();
        return StepWait::Ended;
    }
    return ended.wait_for(bound) == std::future_status::ready ? StepWait::Ended : StepWait::StillRunning;
}

void WorkerRegistry::Close()
{
    m_closed.store(true);
    RequestStop();
}

void WorkerRegistry::ReapLocked()
{
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if (it->done.load()) {
            // Done is stored while the worker holds m_mutex and this runs under that lock, so such
            // a thread is past its last lock and the join only waits for it to return.
            if (it->thread.joinable()) it->thread.join();
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
}

bool WorkerRegistry::JoinAll(std::chrono::milliseconds bound)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto self = std::this_thread::get_id();
    // A worker that calls JoinAll must not wait for itself.
    auto others_running = [&] {
        std::size_t n = m_running;
        for (auto& w : m_workers)
            if (!w.done.load() && w.thread.get_id() == self) --n;
        return n;
    };
    // False when the bound passed with another worker still running; those entries stay for
    // RunningNames.
    bool all = m_cv.wait_for(lock, bound, [&] { return others_running() == 0; });
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if (it->done.load() && it->thread.get_id() != self) {
            // done is set under the lock just before the thread returns.
            std::thread t = std::move(it->thread);
            it = m_workers.erase(it);
            // Unlocked so the ending thread is never blocked; the list may change meanwhile, so
            // the scan restarts from the front.
            lock.unlock();
            if (t.joinable()) t.join();
            lock.lock();
            it = m_workers.begin();
        } else {
            ++it;
        }
    }
    return all;
}

std::size_t WorkerRegistry::Running() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_running;
}

std::string WorkerRegistry::RunningNames() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string names;
    for (const auto& w : m_workers)
        if (!w.done.load()) names += (names.empty() ? "" : ", ") + w.name;
    return names;
}

} // namespace ZUMO
