#include "net/asiothreadpool.h"

#include <exception>

#include "common/workers.h"
#include "gCommon.h"

namespace ZUMO {
namespace NET {

namespace {
// Runs one context until it is out of work for good. A handler that throws
// anyway is logged and the loop goes on, so the remaining handlers still run
// and Stop still returns.
void RunLoop(boost::asio::io_context& ctx, const std::string& name)
{
    for (;;) {
        try {
            ctx.run();
            return;
        } catch (const std::exception& e) {
            vSavelog(wxString::Format("[AsioThreadPool]%s: handler exception: %s", name.c_str(), e.what()));
        } catch (...) {
            vSavelog(wxString::Format("[AsioThreadPool]%s: unknown handler exception", name.c_str()));
        }
    }
}
} // namespace

AsioThreadPool::AsioThreadPool(unsigned long long n, const std::string& name)
{
    m_ioContexts.reserve(n);
    for (unsigned long long i = 0; i < n; ++i)
        m_ioContexts.push_back(std::make_unique<boost::asio::io_context>(1));
    m_workGuards.reserve(n);
    for (unsigned long long i = 0; i < n; ++i)
        m_workGuards.push_back(std::make_unique<WorkGuard>(m_ioContexts[i]->get_executor()));
    m_threads.reserve(n);
    for (unsigned long long i = 0; i < n; ++i) {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> f = done->get_future();
        boost::asio::io_context* ctx = m_ioContexts[i].get();
        std::string tname = name + "#" + std::to_string(i);
        bool started = WorkerRegistry::Instance().Start(tname, [ctx, tname, done] {
            RunLoop(*ctx, tname);
            // Last touch of the pool's objects by this thread.
            done->set_value();
        });
        if (!started) {
            m_allRunning = false;
            vSavelog(wxString::Format("[AsioThreadPool]%s not started", tname.c_str()));
            f = std::future<void>();
        }
        m_threads.push_back(std::move(f));
    }
}

AsioThreadPool::~AsioThreadPool()
{
    Stop();
    m_workGuards.clear();
    // Index order; destroys what I/O objects are still registered.
    for (auto& ctx : m_ioContexts) ctx.reset();
}

boost::asio::io_context& AsioThreadPool::GetIoContext()
{
    boost::asio::io_context& ctx = *m_ioContexts.at(m_nextIndex);
    if (++m_nextIndex >= m_ioContexts.size()) m_nextIndex = 0;
    return ctx;
}

void AsioThreadPool::Stop()
{
    Stop(nullptr, std::chrono::milliseconds(0));
}

void AsioThreadPool::Stop(const std::function<void()>& whileWaiting, std::chrono::milliseconds every)
{
    if (m_stopped) return;
    m_stopped = true;
    for (auto& g : m_workGuards)
        if (g) g->reset();
    for (auto& t : m_threads) {
        if (!t.valid()) continue;
        if (whileWaiting)
            while (t.wait_for(every) != std::future_status::ready) whileWaiting();
        t.wait();
    }
}

} // namespace NET
} // namespace ZUMO
