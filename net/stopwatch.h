#pragma once
// The close path's reach into an exchange that runs on a private I/O
// context: every kCancelPollMs a look at the program's stop flag and at the
// caller's cancel. Once either is set, the owner's cancel runs at that look
// and again at every later one (a step whose completion was already queued
// at the first cancel is followed by one more), until the exchange is done.
#include <atomic>
#include <chrono>
#include <functional>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/workers.h"

namespace ZUMO::NET {

constexpr int kCancelPollMs = 20;

class StopWatch {
public:
    // cancelSteps cancels whatever the exchange waits on; it runs on the
    // context's thread, between the exchange's own steps.
    StopWatch(boost::asio::io_context& ioc, const std::atomic<bool>* cancel, std::function<void()> cancelSteps)
        : m_timer(ioc), m_cancel(cancel), m_cancelSteps(std::move(cancelSteps))
    {
        Arm();
    }

    static bool GivenUp(const std::atomic<bool>* cancel)
    {
        return ZUMO::StopRequested() || (cancel && cancel->load());
    }

    // The exchange has ended: no further look.
    void Done()
    {
        m_done = true;
        m_timer.cancel();
    }
    bool Stopped() const { return m_stopped; }

private:
    void Arm()
    {
        m_timer.expires_after(std::chrono::milliseconds(kCancelPollMs));
        m_timer.async_wait([this](const boost::system::error_code& e) {
            if (e || m_done) return;
            if (m_stopped || GivenUp(m_cancel)) {
                m_stopped = true;
                m_cancelSteps();
            }
            Arm();
        });
    }

    boost::asio::steady_timer m_timer;
    const std::atomic<bool>* m_cancel;
    std::function<void()> m_cancelSteps;
    bool m_done = false;
    bool m_stopped = false;
};

} // namespace ZUMO::NET
