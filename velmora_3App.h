#pragma once
#include <memory>

#include <wx/app.h>
#include <wx/ipc.h>

// The single-instance link. On Linux the toolkit's IPC classes run over a
// UNIX socket in the user's private runtime folder.
class stServer : public wxServer {
public:
    wxConnectionBase* OnAcceptConnection(const wxString& topic) override;
};

class stClient : public wxClient {
public:
    wxConnectionBase* OnMakeConnection() override;
};

class stConnection : public wxConnection {
public:
    bool OnExecute(const wxString& topic, const void* data, size_t size, wxIPCFormat format) override;
};

// The application object: one instance per user, the main window shown modally.
class velmora_3App : public wxApp {
public:
    ~velmora_3App() override;
    bool OnInit() override;
    int OnExit() override;
    // The close path's end: stop and join the workers, then release gpCom;
    // over a worker still stuck then, the process ends at once.
    static void ReleaseSharedState();

private:
    std::shared_ptr<stServer> m_server;
};

wxDECLARE_APP(velmora_3App);
