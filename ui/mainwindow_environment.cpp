/*
 * Builds the environment the program itself gives the main window. Each member forwards to one of
 * four things: the window's own procedure, a free function for the web service, adapters or
 * parameter file, a modal dialog made and shown on the spot, or the default browser. Tests start
 * from this and replace members.
 */
#include "ui/mainwindow_environment.h"

#include <wx/utils.h>

#include "common/paramfile.h"
#include "common/singleinstance.h"
#include "net/webservice.h"
#include "sysinfo/adapters.h"
#include "ui/qrcodeDialog.h"
#include "ui/tracertDialog.h"
#include "ui/velmora_3Dialog.h"

MainWindowEnvironment MainWindowEnvironment::Program()
{
    MainWindowEnvironment env;
    env.stateTest = [](velmora_3Dialog& w) { w.vStateTest(); };
    env.stateAgain = [](velmora_3Dialog& w) { w.vStateAgain(); };
    env.exitProgram = [](velmora_3Dialog& w) { w.vExitProgram(); };
    env.closeBegins = [] { ReleaseInstanceChecker(); };
    env.reportUserWanIP = [](ZUMO::ISequenceSink& sink) { ::vReportUserWanIP(sink); };
    env.getTraceConfig = [](ZUMO::ISequenceSink& sink) { ::send_http_GetTraceConfig(sink); };
    // A fresh tracert dialog on each call, destroyed when the lambda returns after ShowModal, so
    // nothing of one dialog outlives its run.
    env.tracertDialog = [](velmora_3Dialog&) {
        ::tracertDialog dlg;
        dlg.ShowModal();
    };
    env.reportDialog = [](velmora_3Dialog&, const reportDialogEnv& report) { ::reportDialog(report).ShowModal(); };
    env.qrcodeDialog = [](velmora_3Dialog&, const wxString& code, const wxPoint& at) {
        ::qrcodeDialog(code, at).ShowModal();
    };
    env.launchBrowser = [](const wxString& url) { wxLaunchDefaultBrowser(url); };
    env.messageBox = ToolkitMessageBox();
    env.report = reportDialogEnv::Program();
    env.countAdapters = [] { return iCountConnectedAdapters(); };
    env.readParameterFile = [] { vReadParameterFile(); };
    env.loadingThreads = [](velmora_3Dialog& w) { w.StartOwnLoadingThreads(); };
    // The program watches no state changes; the no-op still fills the member, as Program()
    // promises every member filled.
    env.stateObserver = [](int, int) {};
    return env;
}
