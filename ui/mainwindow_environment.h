#pragma once
// What the main window reaches outside its own code: the test sequence's
// procedures, the web-service calls of the Shift path, the dialogs, the
// browser, the message boxes, the adapters and the parameter file at start,
// and what the loading state starts. The window takes one at construction:
// the program passes Program(), tests pass it with some members replaced.
#include <functional>

#include <wx/gdicmn.h>
#include <wx/string.h>

#include "ui/reportDialog.h"

class velmora_3Dialog;

namespace ZUMO {
class ISequenceSink;
}

struct MainWindowEnvironment {
    // The test sequence.
    std::function<void(velmora_3Dialog&)> stateTest;
    std::function<void(velmora_3Dialog&)> stateAgain;
    std::function<void(velmora_3Dialog&)> exitProgram;
    // The close path has begun: this copy gives up the single-instance link
    // at once, so a start meanwhile becomes the instance instead of asking
    // a copy that no longer answers.
    std::function<void()> closeBegins;
    // The web-service calls of the Shift path; each runs on a thread of its
    // own and reports through the window's sink.
    std::function<void(ZUMO::ISequenceSink&)> reportUserWanIP;
    std::function<void(ZUMO::ISequenceSink&)> getTraceConfig;
    // The modal windows; the report dialog gets the environment below.
    std::function<void(velmora_3Dialog&)> tracertDialog;
    std::function<void(velmora_3Dialog&, const reportDialogEnv&)> reportDialog;
    std::function<void(velmora_3Dialog&, const wxString& code, const wxPoint& at)> qrcodeDialog;
    // Opens an address that passed the link rule.
    std::function<void(const wxString& url)> launchBrowser;
    // The window's message boxes, and the report dialog's surroundings.
    MessageBoxFn messageBox;
    reportDialogEnv report;
    // Connected adapters (none: error exit 8) and the parameter file's reading.
    std::function<int()> countAdapters;
    std::function<void()> readParameterFile;
    // What the loading state starts: the collector, the latency probe and
    // the first call, or the automatic test.
    std::function<void(velmora_3Dialog&)> loadingThreads;
    // Called on the GUI thread after every state change (previous, new).
    std::function<void(int previous, int state)> stateObserver;

    // The program's own, every member filled.
    static MainWindowEnvironment Program();
};

// The link rule: http and https addresses with a host and no control
// characters; an address with no scheme is taken as http. On success the
// address to open is stored in *toOpen.
bool IsOpenableUrl(const wxString& url, wxString* toOpen = nullptr);
