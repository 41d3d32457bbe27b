#include "velmora_3App.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include <wx/dialog.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/snglinst.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include "common/logwriter.h"
#include "common/programend.h"
#include "common/singleinstance.h"
#include "common/workers.h"
#include "gCommon.h"
#include "platform/localservice.h"
#include "ui/velmora_3Dialog.h"

wxIMPLEMENT_APP(velmora_3App);

namespace {
const char* const kService = "wxMainApp";
const wchar_t* const kTopic = L"only-one";
const wchar_t* const kHost = L"localhost";
constexpr std::chrono::seconds kLinkDeadline{5};
constexpr std::chrono::milliseconds kExitJoinBound{300};
// The status a normal end leaves: the toolkit's entry gives -1 when OnInit
// returns false, as it always does.
constexpr int kExitCode = 255;

wxString ServicePath(std::string* whyNone)
{
    return wxString::FromUTF8(ZUMO::Platform::LocalServicePath(kService, whyNone));
}
} // namespace

wxConnectionBase* stServer::OnAcceptConnection(const wxString& topic)
{
    if (topic == kTopic) return new stConnection;
    return nullptr;
}

wxConnectionBase* stClient::OnMakeConnection()
{
    return new stConnection;
}

bool stConnection::OnExecute(const wxString&, const void*, size_t, wxIPCFormat)
{
    wxWindow* top = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
    if (top && top->IsKindOf(wxCLASSINFO(wxDialog))) {
        top->SetFocus();
        top->Show(true);
        top->Raise();
    }
    return true;
}

// The workers still running (FTP runs, web-service calls, ping runs) see the
// stop flag and end on their deadlines. The window has waited for them
// already: what is left now is stuck, and the program must end within 2 s of
// the close, so it ends over them (with the code a normal end has).
void velmora_3App::ReleaseSharedState()
{
    ZUMO::EndWorkersAndReleaseSharedState(kExitJoinBound, kExitCode);
}

velmora_3App::~velmora_3App()
{
    // The second copy and a failed server never built a main window.
    ReleaseInstanceChecker();
}

bool velmora_3App::OnInit()
{
    // Every record from the first one on goes to the program's log.
    InstallProgramLog();
    const wxString name = wxString::Format("%s_%s", GetAppName(), wxGetUserId());

    const wxFileName exe(wxStandardPaths::Get().GetExecutablePath());
    wxSetWorkingDirectory(exe.GetPath(wxPATH_GET_VOLUME));

    ReleaseInstanceChecker();
    const wxString home = wxGetHomeDir();
    RemoveStaleInstanceLock((home + "/" + name).utf8_string());
    gpInstanceChecker = new wxSingleInstanceChecker(name, home);

    std::string noFolder;
    const wxString service = ServicePath(&noFolder);
    if (gpInstanceChecker->IsAnotherRunning()) {
        if (!service.empty()) {
            // The toolkit's link waits for the running copy's answer without a
            // deadline; a copy that hangs must not hang this one too.
            auto done = std::make_shared<std::atomic<bool>>(false);
            ZUMO::WorkerRegistry::Instance().Start("instance-link-deadline", [done] {
                const auto end = std::chrono::steady_clock::now() + kLinkDeadline;
                while (!done->load()) {
                    if (std::chrono::steady_clock::now() >= end) std::_Exit(0);
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            });
            auto client = std::make_shared<stClient>();
            wxConnectionBase* conn = client->MakeConnection(kHost, service, kTopic);
            if (conn) {
                const wxScopedCharBuffer utf8 = name.utf8_str();
                conn->Execute(utf8.data(), std::strlen(utf8.data()) + 1, wxIPC_UTF8TEXT);
                conn->Disconnect();
                delete conn;
            }
            done->store(true);
        }
        return false;
    }

    m_server = std::make_shared<stServer>();
    errno = 0;
    if (!service.empty() && m_server->Create(service)) {
        wxInitAllImageHandlers();
        {
            MainWindowEnvironment env = MainWindowEnvironment::Program();
            // The server first: a new instance's server removes the socket
            // it finds, and ours, destroyed later, would remove the new one.
            env.closeBegins = [this] {
                m_server.reset();
                ReleaseInstanceChecker();
            };
            velmora_3Dialog dialog(nullptr, wxID_ANY, std::move(env));
            if (!dialog.IsErrorExit()) {
                SetTopWindow(&dialog);
                dialog.ShowModal();
                SetTopWindow(nullptr);
            }
        }
        ReleaseSharedState();
        return false;
    }

    // The one word on why no window comes: written to standard error
    // directly, since the toolkit drops debug records in a release build.
    const int bindError = errno;
    wxString why = "Failed to create an IPC service. ";
    if (service.empty()) {
        why += wxString::FromUTF8(noFolder);
    } else {
        why += "The socket " + service + " cannot be bound";
        if (bindError) why += wxString::Format(" (%s)", std::strerror(bindError));
    }
    wxLogRecordInfo info("velmora_3App", __LINE__, "OnInit", wxLOG_COMPONENT);
    info.timestampMS = wxGetUTCTimeMillis().GetValue();
    wxLogStderr(stderr).LogRecord(wxLOG_Debug, why, info);
    return false;
}

int velmora_3App::OnExit()
{
    return 0;
}
