#pragma once
// A window's life as its workers see it. The window owns the one Liveness;
// workers, sinks and hooks hold a Liveness::Weak and reach the window only
// through IfAlive, whose body runs under the state's lock while the window
// still lives. The window revokes it first thing in its destructor: once
// Revoke() has returned, no body runs and none ever will, so a worker that
// outlives the bounded join at close can never touch a destroyed window.
//
// Keep the bodies short (queue an event, CallAfter): they hold the lock the
// window's destructor waits for. A body may reach the same token again on
// its own thread (a poster that posts through another poster): the lock is
// recursive for that. Work posted with CallAfter runs on the GUI
// thread, where the window is destroyed, so it needs no second check; wx
// drops a handler's pending calls when the handler goes.
#include <memory>
#include <mutex>
#include <utility>

namespace ZUMO {

class Liveness {
    struct State {
        std::recursive_mutex mutex;
        bool alive = true;
    };

public:
    class Weak {
    public:
        Weak() = default;
        // Runs fn() while the owner lives; true when it ran.
        template <class Fn>
        bool IfAlive(Fn&& fn) const
        {
            const auto state = m_state.lock();
            if (!state) return false;
            std::lock_guard<std::recursive_mutex> lock(state->mutex);
            if (!state->alive) return false;
            std::forward<Fn>(fn)();
            return true;
        }
        bool Alive() const
        {
            return IfAlive([] {});
        }

    private:
        friend class Liveness;
        explicit Weak(std::weak_ptr<State> state) : m_state(std::move(state)) {}
        std::weak_ptr<State> m_state;
    };

    Liveness() : m_state(std::make_shared<State>()) {}
    ~Liveness() { Revoke(); }
    Liveness(const Liveness&) = delete;
    Liveness& operator=(const Liveness&) = delete;

    Weak Watch() const { return Weak(m_state); }

    // Waits for a body under way to finish; none runs afterwards.
    void Revoke()
    {
        std::lock_guard<std::recursive_mutex> lock(m_state->mutex);
        m_state->alive = false;
    }

private:
    std::shared_ptr<State> m_state;
};

} // namespace ZUMO
