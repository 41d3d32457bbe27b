#pragma once
// What the tests of the echo classes and the latency probe share: a fresh
// shared state for a test's scope, and an event handler that keeps what is
// queued to it until the test handles it on its own thread.
#include <memory>

#include <wx/event.h>

#include "gCommon.h"

namespace velmora_test {

// A fresh shared state object, gpCom while it lives.
struct SharedState {
    std::unique_ptr<ZUMO::gCommon> com = std::make_unique<ZUMO::gCommon>();
    SharedState() { gpCom = com.get(); }
    ~SharedState() { gpCom = nullptr; }
    SharedState(const SharedState&) = delete;
    SharedState& operator=(const SharedState&) = delete;
};

// Stands in for a window's event queue.
struct PumpedHandler : wxEvtHandler {
    bool Pending() const { return m_pendingEvents && !m_pendingEvents->IsEmpty(); }
    // Handles all that is queued (one event per ProcessPendingEvents call).
    void Pump()
    {
        while (Pending()) ProcessPendingEvents();
    }
};

} // namespace velmora_test
