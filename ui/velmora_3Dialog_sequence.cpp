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
#include "ui/velmora_3Dialog_engine.h"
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

velmora_3Dialog::Engine::Engine(velmora_3Dialog& window)
    : sink(window), chain(&window, window.m_live.Watch()), sequence(*gpCom, sink, MakeSequenceHooks(sink, netsh))
{
    sink.sequence = &sequence;
}

// The hooks run on the sequence's workers: they reach the window only
// through its sink (which lives as long as the sequence does).
ZUMO::SEQ::SequenceHooks velmora_3Dialog::MakeSequenceHooks(Sink& windowSink, const NetshProbe& netsh)
{
    Sink* sink = &windowSink;
    ZUMO::SEQ::SequenceHooks h;
    h.vGetSystemInfo = [probe = &netsh] { ::vGetSystemInfo(probe); };
    h.vReportUserWanIP = [sink] { ::vReportUserWanIP(*sink); };
    h.send_http_a2 = [sink] {
        SettingsCallSink settings(*sink);
        ::send_http_a2(settings);
        return !settings.refused;
    };
    h.http_initialize = [] { ::http_initialize(); };
    h.http_initialize_vspdf = [] { ::http_initialize_vspdf(); };
    h.get_ftpserver_ip = [] { ::get_ftpserver_ip(); };
    h.GetAdapterInfo = [] { ::GetAdapterInfo(); };
    h.start_compute_cpu_loading = [sink] {
        sink->OnWindow([](velmora_3Dialog& w) { w.start_compute_cpu_loading(); });
    };
    h.ftp_test = [sink] { return sink->ftp_test(); };
    h.send_http_c = [sink](const wxString& family) { sink->send_http_c(family.ToStdString()); };
    h.vShowErrorAndExit = [sink](unsigned char code) { sink->vShowErrorAndExit(code); };
    h.vStateTest = [sink] { sink->OnWindow([](velmora_3Dialog& w) { w.vStateTest(); }); };
    return h;
}

std::shared_ptr<ZUMO::SEQ::TestSequence> velmora_3Dialog::Sequence() const
{
    return std::shared_ptr<ZUMO::SEQ::TestSequence>(m_engine, &m_engine->sequence);
}

// ---- the loading state's threads ----

// Returns at once; the probe's value comes from a worker.
void velmora_3Dialog::ProbeNetsh()
{
    if (gpCom->gbVistaOrLater) {
        vSavelog("Get NetshState");
        GetNetshState();
    } else {
        m_engine->netsh.Set(*gpCom, wxString(kNoNetshInfo));
    }
}

void velmora_3Dialog::GetNetshState()
{
    // An earlier child that has not ended yet: its object deletes itself when it does.
    if (m_pNetshProcess) m_pNetshProcess->Detach();
    m_pNetshProcess = new wxProcess(this);
    m_pNetshProcess->Redirect();
    m_engine->netsh.Start(*gpCom, *m_pNetshProcess);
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
    std::shared_ptr<ZUMO::SEQ::TestSequence> seq = Sequence();
    if (c.gbAutoTest) {
        StartWorker("vAutoTest", [seq] { seq->vAutoTest(); });
        return;
    }
    if (c.gbAnnounceShown) ProbeNetsh();
    // The workers hold the engine, never the window itself.
    std::shared_ptr<Engine> engine = m_engine;
    wxEvtHandler* owner = this; // handed on, never used by the collector
    StartWorker("vGetWmiInfo", [engine, owner] {
        ZUMO::WMI::vGetWmiInfo(owner, [engine](wxEvtHandler*) {
            engine->sink.OnWindow([](velmora_3Dialog& w) {
                auto* e = new wxCommandEvent(wxEVT_COMMAND_WMI_FINISH, 0);
                e->SetString("Finish");
                wxQueueEvent(&w, e);
            });
        });
    });
    StartWorker("run_icmp", [engine] { ZUMO::NET::run_icmp(&engine->chain); });
    // The first call; its thread goes on to the version check and the terms.
    StartWorker("start_send_http_a1", [engine] { ZUMO::NET::start_send_http_a1(engine->sink); });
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
    std::shared_ptr<ZUMO::SEQ::TestSequence> seq = Sequence();
    StartWorker("step_a2", [seq] { seq->step_a2(); });
}

namespace {

// Longer than the longest step's own deadline once the stop flag is set.
constexpr std::chrono::seconds kAgainJoinBound{15};

const wchar_t kLastTestStillRunning[] = L"上一次的測試尚未結束，請稍後再按一次重新測試。";

} // namespace

void velmora_3Dialog::vStateAgain()
{
    vSavelog("vStateAgain()");
    if (m_bClosePathTaken || m_bAgainPending) return;
    if (m_env.countAdapters() == 0) {
        vShowErrorAndExit(this, 8);
        return;
    }
    vSavelog("TestInit()");
    gpCom->gbFirstRound = false;
    gpCom->gbAnnounceShown = true;
    auto& workers = ZUMO::WorkerRegistry::Instance();
    if (workers.Running() == 0) {
        workers.JoinAll(std::chrono::milliseconds(0));
        ContinueStateAgain(true);
        return;
    }
    // Stragglers of the last test (a keep-track call, a late probe) must not
    // write into the new test's state. They are waited for on a thread of
    // this window's own (not a registered worker: it would wait for itself),
    // and the GUI thread goes on meanwhile.
    m_bAgainPending = true;
    workers.RequestStop();
    if (m_againWaiter.joinable()) m_againWaiter.join();
    m_againWaiter = std::thread([engine = m_engine] {
        const bool joined = ZUMO::WorkerRegistry::Instance().JoinAll(kAgainJoinBound);
        engine->sink.OnWindow([joined](velmora_3Dialog& w) {
            w.CallAfter([&w, joined] { w.ContinueStateAgain(joined); });
        });
    });
}

void velmora_3Dialog::ContinueStateAgain(bool joined)
{
    m_bAgainPending = false;
    if (m_bClosePathTaken) return;
    if (!joined) {
        // The stop flag stays set until they have ended; the user may try again.
        vSavelog("[vStateAgain]workers of the last test still running");
        MessageBoxByEvent(L"Velmora", kLastTestStillRunning);
        return;
    }
    ZUMO::WorkerRegistry::Instance().ClearStop();
    vStateLoading();
}

// ---- one FTP run ----

int velmora_3Dialog::ftp_test()
{
    return m_engine->sink.ftp_test();
}

int velmora_3Dialog::Sink::ftp_test()
{
    // The first run of an automatic test leaves the loading screen here.
    OnWindow([](velmora_3Dialog& w) { w.vEnterTestScreen(); });
    ZUMO::NET::FtpRunHooks hooks = ZUMO::NET::DefaultFtpRunHooks();
    // The automatic test calls no web service at all.
    if (!gpCom->gbAutoTest) hooks.keepTrack = [] { ::http_keeptrack(); };
    hooks.systemResource = [this] { OnWindow([](velmora_3Dialog& w) { w.vGetSystemResource(); }); };
    ZUMO::NET::FtpRun run(*gpCom, *this, ZUMO::NET::FtpRunSettings::FromCommon(*gpCom), std::move(hooks));
    return run.ftp_test();
}

void velmora_3Dialog::Sink::send_http_c(const std::string& family)
{
    std::vector<double> coreSums;
    if (!OnWindow([&](velmora_3Dialog& w) { coreSums = w.m_CpuLoadSampler.CoreSums(); })) return;
    ZUMO::NET::SendReport(family, coreSums);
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
    m_engine->sequence.ver_check();
}

void velmora_3Dialog::show_agreement()
{
    m_engine->sequence.show_agreement();
}

void velmora_3Dialog::vShowErrorAndExit(int code)
{
    vShowErrorAndExit(this, static_cast<unsigned char>(code));
}
