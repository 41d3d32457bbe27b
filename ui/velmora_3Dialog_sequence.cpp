// The main window's part of the speed test: the threads of the loading
// state, the test state, test again, the FTP run of one family and direction,
// and the window as the sink of the engine code. The steps themselves are
// the sequence's (seq/testsequence); this file only connects them.
#include <utility>
#include <boost/asio.hpp>
#include <wx/app.h>
#include <wx/process.h>

#include "common/events.h"
#include "common/workers.h"
#include "gCommon.h"
#include "net/ftprun.h"
#include "net/latencyprobe.h"
#include "net/report.h"
#include "net/webservice.h"
#include "seq/testsequence.h"
#include "sysinfo/adapters.h"
#include "sysinfo/systeminfo.h"
#include "ui/velmora_3Dialog.h"
#include "wmi.h"

namespace {

const char* const kNoNetshInfo = "-1,-1,-1,-1,-1,-1,-1";

// The settings call reports a refusal as error exit 10 through its sink; the
// sequence raises that exit itself once the call has ended, so the refusal
// is only noted here.
class SettingsCallSink : public ZUMO::ISequenceSink {
public:
    explicit SettingsCallSink(ZUMO::ISequenceSink& window) : m_window(window) {}
    void ver_check() override { m_window.ver_check(); }
    void show_agreement() override { m_window.show_agreement(); }
    void vShowErrorAndExit(int code) override
    {
        if (code == 10)
            refused = true;
        else
            m_window.vShowErrorAndExit(code);
    }
    bool refused = false;

private:
    ZUMO::ISequenceSink& m_window;
};

} // namespace

ZUMO::SEQ::SequenceHooks velmora_3Dialog::MakeSequenceHooks()
{
    ZUMO::SEQ::SequenceHooks h;
    h.vGetSystemInfo = [] { ::vGetSystemInfo(); };
    h.vReportUserWanIP = [this] { ::vReportUserWanIP(*this); };
    h.send_http_a2 = [this] {
        SettingsCallSink sink(*this);
        ::send_http_a2(sink);
        return !sink.refused;
    };
    h.http_initialize = [] { ::http_initialize(); };
    h.http_initialize_vspdf = [] { ::http_initialize_vspdf(); };
    h.get_ftpserver_ip = [] { ::get_ftpserver_ip(); };
    h.GetAdapterInfo = [] { ::GetAdapterInfo(); };
    h.start_compute_cpu_loading = [this] { start_compute_cpu_loading(); };
    h.ftp_test = [this] { return ftp_test(); };
    h.send_http_c = [this](const wxString& family) { send_http_c(family.ToStdString()); };
    h.vShowErrorAndExit = [this](unsigned char code) { vShowErrorAndExit(this, code); };
    h.vStateTest = [this] { vStateTest(); };
    return h;
}

// ---- the loading state's threads ----

// On this thread: it returns when the child's output has ended.
void velmora_3Dialog::ProbeNetsh()
{
    if (gpCom->gbVistaOrLater) {
        vSavelog("Get NetshState");
        GetNetshState();
    } else {
        gpCom->gszNetshInfo = wxString(kNoNetshInfo);
    }
}

void velmora_3Dialog::GetNetshState()
{
    // An earlier child that has not ended yet: its object deletes itself when it does.
    if (m_pNetshProcess) m_pNetshProcess->Detach();
    m_pNetshProcess = new wxProcess(this);
    m_pNetshProcess->Redirect();
    ::GetNetshState(*gpCom, *m_pNetshProcess);
}

void velmora_3Dialog::OnNetshProcessEnd(wxProcessEvent& event)
{
    if (!m_pNetshProcess || event.GetPid() != m_pNetshProcess->GetPid()) {
        event.Skip();
        return;
    }
    // The child may end while the probe still reads its pipe (even inside
    // wxExecute), so the object goes once the GUI thread is idle again.
    wxTheApp->ScheduleForDestruction(m_pNetshProcess);
    m_pNetshProcess = nullptr;
}

void velmora_3Dialog::StartOwnLoadingThreads()
{
    ZUMO::gCommon& c = *gpCom;
    std::shared_ptr<ZUMO::SEQ::TestSequence> seq = m_sequence;
    if (c.gbAutoTest) {
        StartWorker("vAutoTest", [seq] { seq->vAutoTest(); });
        return;
    }
    if (c.gbAnnounceShown) ProbeNetsh();
    StartWorker("vGetWmiInfo", [this] {
        ZUMO::WMI::vGetWmiInfo(this, [this](wxEvtHandler*) {
            auto* e = new wxCommandEvent(wxEVT_COMMAND_WMI_FINISH, 0);
            e->SetString("Finish");
            QueueIfLive(e);
        });
    });
    StartWorker("run_icmp", [this] { ZUMO::NET::run_icmp(&m_icmpChain); });
    // The first call; its thread goes on to the version check and the terms.
    StartWorker("start_send_http_a1", [this] { ZUMO::NET::start_send_http_a1(*this); });
}

// ---- test state, test again ----

void velmora_3Dialog::vStateTest()
{
    vSavelog("vStateTest");
    // State 5 at once on the GUI thread; from the first call's thread queued,
    // so it cannot overtake the screens asked for before it.
    vEnterTestScreen();
    vSavelog("step_a2");
    vSavelog("[step_a2]UpdateProgress[CONFIG,0]");
    UpdateProgress(2, 0);
    if (gpCom->gbFirstRound) ProbeNetsh();
    std::shared_ptr<ZUMO::SEQ::TestSequence> seq = m_sequence;
    StartWorker("step_a2", [seq] { seq->step_a2(); });
}

void velmora_3Dialog::JoinTestWorkers()
{
    auto& workers = ZUMO::WorkerRegistry::Instance();
    if (workers.Running() == 0) {
        workers.JoinAll(std::chrono::milliseconds(0));
        return;
    }
    // Stragglers of the last test (a keep-track call, a late probe) must not
    // write into the new test's state.
    workers.RequestStop();
    if (workers.JoinAll(std::chrono::seconds(15)))
        workers.ClearStop();
    else
        vSavelog("[vStateAgain]workers of the last test still running");
}

void velmora_3Dialog::vStateAgain()
{
    vSavelog("vStateAgain()");
    if (CountConnectedAdapters() == 0) {
        vShowErrorAndExit(this, 8);
        return;
    }
    vSavelog("TestInit()");
    gpCom->gbFirstRound = false;
    gpCom->gbAnnounceShown = true;
    JoinTestWorkers();
    if (ZUMO::WorkerRegistry::Instance().StopRequested()) return;
    vStateLoading();
}

// ---- one FTP run ----

int velmora_3Dialog::ftp_test()
{
    // The first run of an automatic test leaves the loading screen here.
    vEnterTestScreen();
    ZUMO::NET::FtpRunHooks hooks = ZUMO::NET::DefaultFtpRunHooks();
    // The automatic test calls no web service at all.
    if (!gpCom->gbAutoTest) hooks.keepTrack = [] { ::http_keeptrack(); };
    hooks.systemResource = [this] { vGetSystemResource(); };
    ZUMO::NET::FtpRun run(*gpCom, *this, ZUMO::NET::FtpRunSettings::FromCommon(*gpCom), std::move(hooks));
    return run.ftp_test();
}

// ---- the window as the engine's sink ----

void velmora_3Dialog::MessageBox(const wxString& caption, const wxString& message)
{
    MessageBoxByEvent(caption, message);
}

void velmora_3Dialog::PostState(const wxString& procedure)
{
    static const std::pair<const char*, void (velmora_3Dialog::*)()> kPosters[] = {
        {"vStateVerFail", &velmora_3Dialog::vStateVerFail},
        {"vStateVerAlarm", &velmora_3Dialog::vStateVerAlarm},
        {"vStateAnnounce", &velmora_3Dialog::vStateAnnounce},
        {"vStateBulletin", &velmora_3Dialog::vStateBulletin},
        {"vStateLicense", &velmora_3Dialog::vStateLicense},
        {"vUpdateStatus", &velmora_3Dialog::vUpdateStatus},
        {"showresult", &velmora_3Dialog::showresult},
        {"vShowSpeedData", &velmora_3Dialog::vShowSpeedData},
        {"vEnterTestScreen", &velmora_3Dialog::vEnterTestScreen},
        {"DisableAllImgByEvent", &velmora_3Dialog::DisableAllImgByEvent},
    };
    for (const auto& [name, poster] : kPosters) {
        if (procedure == name) {
            (this->*poster)();
            return;
        }
    }
    vSavelog("[PostState]no such screen: " + procedure);
}

void velmora_3Dialog::ver_check()
{
    m_sequence->ver_check();
}

void velmora_3Dialog::show_agreement()
{
    m_sequence->show_agreement();
}

void velmora_3Dialog::vShowErrorAndExit(int code)
{
    vShowErrorAndExit(this, static_cast<unsigned char>(code));
}
