#pragma once
// What the main window's painted buttons and hidden keys start that lives
// outside the window's own code: the test sequence's procedures, the
// web-service calls of the Shift path, the dialogs, the browser. Each member
// left empty keeps the program's own; tests fill them to watch.
#include <functional>

#include <wx/gdicmn.h>
#include <wx/string.h>

class velmora_3Dialog;

struct MainWindowActions {
    // The test sequence.
    std::function<void(velmora_3Dialog&)> stateTest;
    std::function<void(velmora_3Dialog&)> stateAgain;
    std::function<void(velmora_3Dialog&)> exitProgram;
    // The web-service calls of the Shift path; each runs on a thread of its own.
    std::function<void()> reportUserWanIP;
    std::function<void()> getTraceConfig;
    // The modal windows.
    std::function<void(velmora_3Dialog&)> tracertDialog;
    std::function<void(velmora_3Dialog&)> reportDialog;
    std::function<void(velmora_3Dialog&, const wxString& code, const wxPoint& at)> qrcodeDialog;
    // Opens an address that passed the link rule.
    std::function<void(const wxString& url)> launchBrowser;
};

// The link rule: http and https addresses with a host and no control
// characters; an address with no scheme is taken as http. On success the
// address to open is stored in *toOpen.
bool IsOpenableUrl(const wxString& url, wxString* toOpen = nullptr);
