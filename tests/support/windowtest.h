#pragma once
// What the tests of the main window and its dialogs share: message boxes
// recorded instead of shown, the window's environment under test, and the
// shared state each test starts from.
#include <vector>

#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/thread.h>
#include <wx/window.h>

#include "gCommon.h"
#include "ui/mainwindow_environment.h"
#include "ui/messagebox.h"

namespace velmora_test {

// A message box a window would have shown.
struct ShownBox {
    wxString message, caption;
    long style = 0;
    bool onGuiThread = false;
};

// Records each box into `boxes` (which must outlive the window) and answers OK.
inline MessageBoxFn RecordBoxes(std::vector<ShownBox>& boxes)
{
    return [&boxes](const wxString& message, const wxString& caption, long style) {
        boxes.push_back({message, caption, style, wxThread::IsMain()});
        return wxOK;
    };
}

// The main window's surroundings under test: the loading state starts no
// web-service call, probe or collector; one adapter is connected; no
// parameter file is read; the window's and the report dialog's message
// boxes are recorded. The rest is the program's own.
inline MainWindowEnvironment WindowEnvironment(std::vector<ShownBox>& boxes)
{
    MainWindowEnvironment env = MainWindowEnvironment::Program();
    env.loadingThreads = [](velmora_3Dialog&) {};
    env.countAdapters = [] { return 1; };
    env.readParameterFile = [] {};
    env.messageBox = RecordBoxes(boxes);
    env.report.messageBox = RecordBoxes(boxes);
    return env;
}

// The picture handlers as start-up installs them, and the manual test mode.
inline void PrepareWindowTest()
{
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxInitAllImageHandlers();
    gpCom->gbAutoTest = false;
}

// The main window's hidden-key sequence Backspace, R, as key-down events.
inline void PressBackThenR(wxWindow& window)
{
    wxKeyEvent back(wxEVT_KEY_DOWN), r(wxEVT_KEY_DOWN);
    back.m_keyCode = back.m_uniChar = WXK_BACK;
    r.m_keyCode = 'R';
    r.m_uniChar = 'r';
    window.GetEventHandler()->ProcessEvent(back);
    window.GetEventHandler()->ProcessEvent(r);
}

// A test of the main window: env is what the window under test gets.
class WindowTest : public ::testing::Test {
protected:
    std::vector<ShownBox> boxes;
    MainWindowEnvironment env;

    void SetUp() override
    {
        PrepareWindowTest();
        boxes.clear();
        env = WindowEnvironment(boxes);
    }
};

} // namespace velmora_test
