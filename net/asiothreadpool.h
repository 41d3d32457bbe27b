#pragma once
// A fixed set of I/O contexts, each run by one thread of its own, handed out
// round robin. Users bind their I/O objects to the contexts, start their
// asynchronous work, call Stop (which waits until all of it has finished)
// and then destroy the pool.
#include <utility>
#include <boost/asio.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace ZUMO {
namespace NET {

class AsioThreadPool {
public:
    // name: how the threads are called in the worker registry and the log.
    explicit AsioThreadPool(unsigned long long n, const std::string& name = "asio-pool");
    ~AsioThreadPool();
    AsioThreadPool(const AsioThreadPool&) = delete;
    AsioThreadPool& operator=(const AsioThreadPool&) = delete;

    // Round robin over the contexts. Owner's thread only; not on an empty pool.
    boost::asio::io_context& GetIoContext();
    // Context i, for users that choose their context themselves.
    boost::asio::io_context& Context(std::size_t i) { return *m_ioContexts.at(i); }
    std::size_t Size() const { return m_ioContexts.size(); }

    // Lets every run loop return once it is out of work and waits for all
    // threads. Owner's thread only; a second call returns at once.
    void Stop();
    // The same, calling whileWaiting every `every` until all threads have
    // ended (to end the work sooner, say).
    void Stop(const std::function<void()>& whileWaiting, std::chrono::milliseconds every);

    // False when a thread could not be started (the program is closing):
    // work bound to that context never runs and is dropped with the pool.
    bool AllRunning() const { return m_allRunning; }

private:
    using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    std::vector<std::unique_ptr<boost::asio::io_context>> m_ioContexts;
    std::vector<std::unique_ptr<WorkGuard>> m_workGuards;
    // Thread i is a registered worker; its future is ready when its loop has
    // returned for good.
    std::vector<std::future<void>> m_threads;
    unsigned long long m_nextIndex = 0;
    bool m_allRunning = true;
    bool m_stopped = false;
};

} // namespace NET
} // namespace ZUMO
