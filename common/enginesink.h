#pragma once
// What engine code, which knows no window, tells the window that runs it.
// The main window implements it by posting events; tests record the calls.
#include <wx/string.h>

namespace ZUMO {

class IEngineSink {
public:
    virtual ~IEngineSink() = default;
    // step: 0 upload, 1 download, 2 configuration; percent 0..100
    virtual void UpdateProgress(int step, int percent) = 0;
    virtual void MessageBox(const wxString& caption, const wxString& message) = 0;
    // A screen change, named after the poster that asks for it:
    // "vStateVerFail", "vStateVerAlarm", "vStateAnnounce", "vStateBulletin",
    // "vStateLicense", "vUpdateStatus", "showresult", "vShowSpeedData",
    // "vEnterTestScreen" or "DisableAllImgByEvent" (the test state itself is
    // a hook of the sequence, not a screen change). Carried out on the GUI
    // thread, in the order asked; the window logs and drops any other name.
    virtual void PostState(const wxString& procedure) = 0;
};

// For engine code run without anyone listening.
class NullEngineSink : public IEngineSink {
public:
    void UpdateProgress(int, int) override {}
    void MessageBox(const wxString&, const wxString&) override {}
    void PostState(const wxString&) override {}
};

} // namespace ZUMO
