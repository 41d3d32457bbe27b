#pragma once
// What the window tests share: log lines kept off the toolkit's log window,
// the GUI thread's events pumped until a condition holds, a button clicked,
// a window's children of one type.
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/log.h>
#include <wx/window.h>

namespace velmora_test {

// The log lines go to standard error, never to the toolkit's log window
// (which would open a blocking box). A window may replace the target and
// delete it; none is made on demand.
class QuietLog : public ::testing::Environment {
public:
    void SetUp() override
    {
        wxLog::DontCreateOnDemand();
        delete wxLog::SetActiveTarget(new wxLogStderr);
    }
};
inline ::testing::Environment* const gQuietLog = ::testing::AddGlobalTestEnvironment(new QuietLog);

template <typename Pred>
bool PumpUntil(Pred done, std::chrono::milliseconds bound = std::chrono::milliseconds(5000))
{
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        wxTheApp->ProcessPendingEvents();
        wxYield();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Pumps for the whole span.
inline void Pump(std::chrono::milliseconds span)
{
    PumpUntil([] { return false; }, span);
}

inline void Click(wxButton* button)
{
    wxCommandEvent e(wxEVT_BUTTON, button->GetId());
    e.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(e);
}

// The direct children of parent that are a T, in creation order.
template <typename T> std::vector<T*> ChildrenOf(wxWindow* parent)
{
    std::vector<T*> found;
    for (wxWindow* child : parent->GetChildren())
        if (auto* t = dynamic_cast<T*>(child)) found.push_back(t);
    return found;
}

} // namespace velmora_test
