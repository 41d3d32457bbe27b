#include "ui/velmora_3Dialog.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <wx/animate.h>
#include <wx/dcbuffer.h>
#include <wx/icon.h>
#include <wx/process.h>
#include <wx/textctrl.h>

#include "common/events.h"
#include "common/logwriter.h"
#include "common/singleinstance.h"
#include "common/workers.h"
#include "gCommon.h"
#include "net/report.h"
#include "platform/codepage.h"
#include "seq/testsequence.h"
#include "src/wxFileVersion.h"
#include "ui/pictures.h"
#include "ui/velmora_3Dialog_engine.h"
#include "ui/windowkit.h"

namespace {

// The shared state exists before the application object does.
ZUMO::gCommon* CreateSharedState()
{
    if (!gpCom) gpCom = new ZUMO::gCommon();
    return gpCom;
}
[[maybe_unused]] ZUMO::gCommon* const gSharedStateAtStart = CreateSharedState();

// Every wait of the workers looks at the stop flag (every 20 ms in the web
// and WHOIS calls), so they end well within this; with the exit's own wait
// the program is gone within 2 s of the close whatever a worker waits on.
constexpr std::chrono::milliseconds kWorkerJoinBound{1200};

const wxSize kClientSize(520, 420);
const wxString kTitle = L"Corvane測速軟體 VELMORA";

struct ButtonSpec {
    const char* name;
    int width;
    int height;
};

// The order and sizes the button thread loads; index = ButtonPicture.
const ButtonSpec kButtonSpecs[velmora_3Dialog::BUTTON_PICTURE_COUNT] = {
    {"BUTTON_C", 97, 41},    {"BUTTON_C_OVER", 97, 41},  {"BUTTON_P", 97, 41},   {"BUTTON_P_OVER", 97, 41},
    {"BUTTON_Q", 97, 41},    {"BUTTON_Q_OVER", 97, 41},  {"BUTTON_Y", 100, 41},  {"BUTTON_Y_OVER", 100, 41},
    {"BUTTON_D", 100, 41},   {"BUTTON_D_OVER", 100, 41}, {"BUTTON_N", 100, 41},  {"BUTTON_N_OVER", 100, 41},
    {"BUTTON_RT", 100, 41},  {"BUTTON_RT_OVER", 100, 41}, {"BUTTON_N", 91, 41},  {"BUTTON_N_OVER", 91, 41},
    {"BUTTON_R", 200, 32},   {"BUTTON_R_OVER", 200, 32},
};

wxString ErrorText(const char* const table[14], unsigned char code)
{
    if (code >= 14 || !table[code]) return wxString();
    return ZUMO::CodePage::FromAnsi(DecodeLetterPairs(table[code]));
}

} // namespace

// The button thread's hand-over: the window it fills (null once the window
// is going away) and whether the thread has ended.
struct velmora_3Dialog::ButtonLoad {
    std::mutex mutex;
    std::condition_variable ended;
    velmora_3Dialog* window = nullptr;
    bool done = false;
};

wxStaticTextTransparent::wxStaticTextTransparent(wxWindow* parent, wxWindowID id, const wxString& label,
                                                 const wxPoint& pos, const wxSize& size, long style,
                                                 const wxString& name)
    : wxStaticText(parent, id, label, pos, size, style, name)
{
}

wxBEGIN_EVENT_TABLE(velmora_3Dialog, wxDialog)
wxEND_EVENT_TABLE()

velmora_3Dialog::velmora_3Dialog(wxWindow* parent, wxWindowID id, MainWindowEnvironment env)
    : m_env(std::move(env)), m_engine(std::make_shared<Engine>(*this)), m_icmpChain(m_engine->chain)
{

    // Every log record goes to the standard error stream, to the program's end.
    InstallProgramLog();

    Create(parent, wxID_ANY, kTitle, wxDefaultPosition, wxDefaultSize,
           wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxFULL_REPAINT_ON_RESIZE, "wxID_ANY");
    SetClientSize(kClientSize);
    // No resize border; the hints keep a window manager from resizing anyway.
    SetMinClientSize(kClientSize);
    SetMaxClientSize(kClientSize);

    Bind(wxEVT_PAINT, &velmora_3Dialog::OnPaint, this);
    Bind(wxEVT_ERASE_BACKGROUND, &velmora_3Dialog::OnEraseBackground, this);
    Bind(wxEVT_KEY_DOWN, &velmora_3Dialog::OnKeyDown, this);
    Bind(wxEVT_LEFT_DOWN, &velmora_3Dialog::OnLeftDown, this);
    Bind(wxEVT_LEFT_UP, &velmora_3Dialog::OnLeftUp, this);
    Bind(wxEVT_MOTION, &velmora_3Dialog::OnMouseMove, this);
    Bind(wxEVT_LEAVE_WINDOW, &velmora_3Dialog::OnMouseLeave, this);
    Bind(wxEVT_CLOSE_WINDOW, &velmora_3Dialog::OnCloseWindow, this);

    SetTitle(kTitle);
    if (auto icon = LoadPngBitmap("aaaa", wxSize(48, 48))) {
        wxIcon frameIcon;
        frameIcon.CopyFromBitmap(*icon);
        SetIcon(frameIcon);
    }
    SetDoubleBuffered(true);

    for (wxStaticTextTransparent** label :
         {&labelResultSerial, &m_pLabelTime, &m_pLabelIsp, &m_pLabelFtpIsp, &m_pLabelUnused, &m_pLabelVersion})
        *label = new wxStaticTextTransparent(this, wxID_ANY, "Label", wxDefaultPosition, wxDefaultSize,
                                             wxTRANSPARENT_WINDOW);
    memoAnnouncement = new wxTextCtrl(this, wxID_ANY, "Text", wxDefaultPosition, wxDefaultSize,
                                      wxTE_MULTILINE | wxTE_READONLY | wxVSCROLL, wxDefaultValidator,
                                      "ID_TEXTCTRL_MemoAnouncement");

    vInitVersionInfo(gpCom);

    if (m_env.countAdapters() == 0) {
        m_bErrorExit = true;
        vShowErrorAndExit(this, 8);
        return;
    }

    gpCom->gbAutoTest = false;
    m_env.readParameterFile();

    m_pLoadingAnimation = new wxAnimationCtrl(this, wxID_ANY, wxNullAnimation, wxDefaultPosition, wxDefaultSize,
                                              wxAC_DEFAULT_STYLE, "animationctrl");
    m_pRotationAnimation = new wxAnimationCtrl(this, wxID_ANY, wxNullAnimation, wxDefaultPosition, wxDefaultSize,
                                               wxAC_DEFAULT_STYLE, "animationctrl");

    Bind(wxEVT_COMMAND_WMI_FINISH, &velmora_3Dialog::OnWmiFinish, this);
    Bind(wxEVT_END_PROCESS, &velmora_3Dialog::OnNetshProcessEnd, this);
    Bind(wxEVT_COMMAND_UPDATE_PROGRESS, &velmora_3Dialog::OnUpdateProgress, this);
    Bind(wxEVT_COMMAND_STATE_VER_FAIL, &velmora_3Dialog::OnStateVerFail, this);
    Bind(wxEVT_COMMAND_STATE_VER_ALARM, &velmora_3Dialog::OnStateVerAlarm, this);
    Bind(wxEVT_COMMAND_STATE_ANNOUNCE, &velmora_3Dialog::OnStateAnnounce, this);
    Bind(wxEVT_COMMAND_STATE_BULLETIN, &velmora_3Dialog::OnStateBulletin, this);
    Bind(wxEVT_COMMAND_STATE_LICENSE, &velmora_3Dialog::OnStateLicense, this);
    Bind(wxEVT_COMMAND_UPDATE_STATUS, &velmora_3Dialog::OnUpdateStatus, this);
    Bind(wxEVT_COMMAND_SHOW_SPEED_DATA, &velmora_3Dialog::OnShowSpeedData, this);
    Bind(wxEVT_COMMAND_SHOW_RESULT, &velmora_3Dialog::OnShowResult, this);
    Bind(wxEVT_MY_MESSAGE_BOX, &velmora_3Dialog::OnMessageBox, this);
    Bind(wxEVT_THREAD_DISABLE_ALL_IMG, &velmora_3Dialog::OnDisableAllImg, this);
    Bind(wxEVT_TRACEROUTE_FINISH_V4, &velmora_3Dialog::OnICMPRx_v4, this, 1);
    Bind(wxEVT_TRACEROUTE_FINISH_V6, &velmora_3Dialog::OnICMPRx_v6, this, 2);

    StartButtonLoader();
    vBindKeyDown(this, this);

    m_iScreenState = 9;
    m_iPrevScreenState = 9;
    vStateLoading();
}

velmora_3Dialog::~velmora_3Dialog()
{
    // From here on no worker reaches this window; one under way ends first.
    m_live.Revoke();
    // The workers of the test end next. The stop flag stays set if one is
    // stuck, so it ends without us; the engine it may still use stays with it.
    auto& workers = ZUMO::WorkerRegistry::Instance();
    workers.RequestStop();
    // A test-again's waiter holds the engine and reaches the window only
    // through its token: it may end after us, no wait of its own here.
    if (m_againWaiter.joinable()) m_againWaiter.detach();
    const bool allEnded = workers.JoinAll(kWorkerJoinBound);
    // What the workers logged comes before what the close says of them.
    FlushProgramLog();
    if (allEnded) {
        workers.ClearStop();
    } else {
        vSavelog(wxString::FromUTF8("[~velmora_3Dialog]workers still running: " + workers.RunningNames()));
        new std::shared_ptr<Engine>(m_engine); // kept for the stuck worker: its sink finds the window gone
    }
    // A netsh child still running: its object deletes itself when it ends.
    if (m_pNetshProcess) m_pNetshProcess->Detach();
    // The button thread must not outlive the window it fills. It never
    // waits for the GUI thread, so this wait is short.
    if (m_pButtonLoad) {
        std::unique_lock<std::mutex> lock(m_pButtonLoad->mutex);
        m_pButtonLoad->window = nullptr;
        m_pButtonLoad->ended.wait_for(lock, std::chrono::seconds(10), [this] { return m_pButtonLoad->done; });
    }

    ReleaseInstanceChecker();

    m_pBackground.reset();
    m_pConnecting.reset();
    m_pAppLogo.reset();
    m_pMakerLogo.reset();
    m_pHeading.reset();
    m_pNotice.reset();
    m_pStepText.reset();
    m_pPercentBar.reset();
    m_pPercentFigure.reset();
    m_pDownlinkCaption.reset();
    m_pUplinkCaption.reset();
    m_pAnalysis.reset();
    m_pVersionBanner.reset();
    m_pDownloadPicture.reset();
    m_pVersionLink.reset();
    for (auto& d : m_pDLDigits) d.reset();
    for (auto& d : m_pULDigits) d.reset();
    m_pResultHint.reset();
    m_pHintUnits.reset();
    m_pHintTens.reset();
    for (auto& b : m_pButtons) b.reset();
}

void velmora_3Dialog::QueueIfLive(wxEvent* event)
{
    if (!m_live.Watch().IfAlive([&] { wxQueueEvent(this, event); })) delete event;
}

void velmora_3Dialog::CallAfterIfLive(std::function<void()> fn)
{
    m_live.Watch().IfAlive([&] { CallAfter(std::move(fn)); });
}

std::shared_ptr<ZUMO::IEngineSink> velmora_3Dialog::WorkerSink() const
{
    return std::shared_ptr<ZUMO::IEngineSink>(m_engine, &m_engine->sink);
}

bool velmora_3Dialog::StartWorker(const char* name, std::function<void()> fn)
{
    if (ZUMO::WorkerRegistry::Instance().Start(name, std::move(fn))) return true;
    vSavelog(wxString::Format("%s not started: the program is closing", name));
    return false;
}

// ---- layout ----

void velmora_3Dialog::vLayoutControls()
{
    memoAnnouncement->SetSize(17, 56, 490, 280);
    if (m_pLoadingAnimation) m_pLoadingAnimation->SetSize(101, 172, 57, 57);
    if (m_pRotationAnimation) m_pRotationAnimation->SetSize(213, 180, 105, 105);

    struct Place {
        wxStaticTextTransparent* label;
        int x, y, w, h;
    };
    const Place labels[] = {
        {m_pLabelTime, 84, 346, 350, 14},
        {labelResultSerial, 84, 360, 350, 14},
        {m_pLabelIsp, 84, 374, 200, 14},
        {m_pLabelFtpIsp, 84, 388, 200, 14},
    };
    const wxFont font = WindowFont(8);
    for (const Place& p : labels) {
        // The font first: a label fits itself to a new font.
        p.label->SetFont(font);
        p.label->SetSize(p.x, p.y, p.w, p.h);
        p.label->Hide();
    }
}

void velmora_3Dialog::vBindKeyDown(velmora_3Dialog* sink, wxWindow* target)
{
    target->Bind(wxEVT_KEY_DOWN, &velmora_3Dialog::OnKeyDown, sink);
    for (wxWindow* child : target->GetChildren()) vBindKeyDown(sink, child);
}

// ---- button pictures ----

void velmora_3Dialog::StartButtonLoader()
{
    m_pButtonLoad = std::make_shared<ButtonLoad>();
    m_pButtonLoad->window = this;
    std::shared_ptr<ButtonLoad> load = m_pButtonLoad;
    const bool started =
        ZUMO::WorkerRegistry::Instance().Start("vLoadButtonImages", [load] { vLoadButtonImages(load); });
    if (!started) {
        std::lock_guard<std::mutex> lock(m_pButtonLoad->mutex);
        m_pButtonLoad->done = true;
    }
}

// Thread body: decodes the button pictures (no GUI objects here) and hands
// them to the GUI thread, which makes the bitmaps and fills the slots in one
// step, so a paint sees a slot either empty or complete.
void velmora_3Dialog::vLoadButtonImages(const std::shared_ptr<ButtonLoad>& load)
{
    // However the body ends, the destructor waiting for it must hear so.
    struct Ended {
        ButtonLoad& load;
        ~Ended()
        {
            std::lock_guard<std::mutex> lock(load.mutex);
            load.done = true;
            load.ended.notify_all();
        }
    } ended{*load};

    auto images = std::make_shared<std::array<wxImage, BUTTON_PICTURE_COUNT>>();
    bool wanted = true;
    for (int i = 0; i < BUTTON_PICTURE_COUNT && wanted; ++i) {
        (*images)[i] = LoadPngImage(kButtonSpecs[i].name, wxSize(kButtonSpecs[i].width, kButtonSpecs[i].height));
        std::lock_guard<std::mutex> lock(load->mutex);
        wanted = load->window != nullptr;
    }
    std::lock_guard<std::mutex> lock(load->mutex);
    if (velmora_3Dialog* window = load->window) {
        // Runs on the GUI thread only while the window lives: a destroyed
        // window's pending calls are dropped with it.
        window->CallAfter([window, images] {
            for (int i = 0; i < BUTTON_PICTURE_COUNT; ++i) {
                wxImage& image = (*images)[i];
                window->m_pButtons[i] = image.IsOk() ? std::make_shared<wxBitmap>(image) : nullptr;
                image = wxImage();
            }
        });
    }
}

// ---- posters ----

void velmora_3Dialog::PostCommand(wxEventType type, const char* name)
{
    m_live.Watch().IfAlive([&] { PostNamedCommand(this, type, name); });
}

void velmora_3Dialog::vStateVerFail() { PostCommand(wxEVT_COMMAND_STATE_VER_FAIL, "vStateVerFail"); }
void velmora_3Dialog::vStateVerAlarm() { PostCommand(wxEVT_COMMAND_STATE_VER_ALARM, "vStateVerAlarm"); }
void velmora_3Dialog::vStateAnnounce() { PostCommand(wxEVT_COMMAND_STATE_ANNOUNCE, "vStateAnnounce"); }
void velmora_3Dialog::vStateBulletin() { PostCommand(wxEVT_COMMAND_STATE_BULLETIN, "vStateBulletin"); }
void velmora_3Dialog::vStateLicense() { PostCommand(wxEVT_COMMAND_STATE_LICENSE, "vStateLicense"); }
void velmora_3Dialog::vUpdateStatus() { PostCommand(wxEVT_COMMAND_UPDATE_STATUS, "vUpdateStatus"); }
void velmora_3Dialog::showresult() { PostCommand(wxEVT_COMMAND_SHOW_RESULT, "showresult"); }
void velmora_3Dialog::vShowSpeedData() { PostCommand(wxEVT_COMMAND_SHOW_SPEED_DATA, "vShowSpeedData"); }

// Each poster looks at the window (its id) only once the token says it lives.
void velmora_3Dialog::UpdateProgress(int step, int percent)
{
    m_live.Watch().IfAlive([&] {
        auto* event = new MyUpdateProgressEvent(wxEVT_COMMAND_UPDATE_PROGRESS, GetId());
        event->SetEventObject(this);
        event->iStep = step;
        event->iPercent = percent;
        wxQueueEvent(this, event);
    });
}

void velmora_3Dialog::MessageBoxByEvent(const wxString& caption, const wxString& message)
{
    m_live.Watch().IfAlive([&] { PostMessageBoxEvent(this, caption, message); });
}

void velmora_3Dialog::DisableAllImgByEvent()
{
    m_live.Watch().IfAlive([&] {
        auto* event = new wxThreadEvent(wxEVT_THREAD_DISABLE_ALL_IMG, wxID_ANY);
        event->SetString("[DisableAllImgByEvent]");
        wxQueueEvent(this, event);
    });
}

// ---- states ----

void velmora_3Dialog::EnterState(int state)
{
    m_iPrevScreenState = m_iScreenState.load();
    m_iScreenState = state;
}

// A new state's screen shows none of the controls of the one before.
void velmora_3Dialog::EnterScreen(int state)
{
    EnterState(state);
    DisableAllImg();
}

void velmora_3Dialog::HideControlsFor(int previousState)
{
    switch (previousState) {
    case 10:
        m_pLabelVersion->Hide();
        break;
    case 11:
        if (m_pLoadingAnimation) m_pLoadingAnimation->Hide();
        break;
    case 4:
        memoAnnouncement->Hide();
        break;
    default:
        if (m_pLoadingAnimation) m_pLoadingAnimation->Hide();
        if (m_pRotationAnimation) m_pRotationAnimation->Hide();
        for (wxWindow* label : {labelResultSerial, m_pLabelTime, m_pLabelIsp, m_pLabelFtpIsp, m_pLabelUnused,
                                m_pLabelVersion})
            label->Hide();
        memoAnnouncement->Hide();
        break;
    }
}

void velmora_3Dialog::DisableAllImg()
{
    vSavelog("[DisableAllImg]");
    HideControlsFor(m_iPrevScreenState.load());
}

void velmora_3Dialog::OnDisableAllImg(wxThreadEvent&)
{
    vSavelog("[OnDisableAllImg]");
    HideControlsFor(m_iPrevScreenState.load());
}

void velmora_3Dialog::vStateLoading()
{
    EnterScreen(11);
    vLayoutControls();
    m_CpuLoadSampler.Clear();

    ZUMO::SEQ::ResetTestState(*gpCom);

    m_bShowDLThousands = m_bShowDLHundreds = m_bShowDLTens = false;
    m_bShowULThousands = m_bShowULHundreds = m_bShowULTens = false;
    m_bShowResultHint = m_bShowHintUnits = m_bShowHintTens = false;
    m_bShowResultLink = false;
    m_bRotationLoaded = false;

    m_pBackground = LoadJpgBitmap("BACKGROUND", kClientSize);
    m_pConnecting = LoadPngBitmap("CONNECTING", wxSize(281, 41));
    LoadAnimationFromResource(m_pLoadingAnimation, "LOADING");
    m_pLoadingAnimation->Raise();
    m_pLoadingAnimation->Show();
    Refresh();
    Update();
    vSavelog("after loading background");

    StartLoadingThreads();
}

void velmora_3Dialog::StartLoadingThreads()
{
    m_env.loadingThreads(*this);
}

// ---- error exit and close ----

void velmora_3Dialog::vShowErrorAndExit(velmora_3Dialog* window, unsigned char code)
{
    if (!wxThread::IsMain()) {
        // Workers come here through the window's sink, which holds its token.
        if (window) window->CallAfterIfLive([window, code] { vShowErrorAndExit(window, code); });
        return;
    }
    long style = 0;
    switch (code) {
    case 8:
        if (!gpCom->gbAutoTest) style = wxOK | wxICON_ERROR;
        break;
    case 10:
        if (!gpCom->gbAutoTest) style = wxOK | wxICON_INFORMATION;
        break;
    case 7:
        style = wxOK | wxICON_INFORMATION;
        break;
    default:
        break;
    }
    if (style) {
        // The window's own message box; a call with no window has only the toolkit's.
        const MessageBoxFn show = window ? window->m_env.messageBox : ToolkitMessageBox();
        show(ErrorText(gErrorMessages, code), ErrorText(gErrorCaptions, code), style);
    }
    if (window) window->vExitProgram();
}

void velmora_3Dialog::vExitProgram()
{
    // Long steps poll the flag: the FTP runs end their sessions, the
    // sequence goes no further.
    ZUMO::WorkerRegistry::Instance().RequestStop();
    if (!m_bClosePathTaken) m_env.closeBegins();
    m_bClosePathTaken = true;
    Close();
}

// ---- painting and input: velmora_3Dialog_states.cpp, velmora_3Dialog_input.cpp ----

void velmora_3Dialog::OnEraseBackground(wxEraseEvent&)
{
    // The paint handler covers the whole face.
}

// ---- handlers of the events ----

void velmora_3Dialog::OnWmiFinish(wxCommandEvent&) {}

void velmora_3Dialog::OnMessageBox(MyMessageBoxEvent& event)
{
    m_env.messageBox(event.szMessage, event.szCaption, wxCLOSE);
}

void velmora_3Dialog::OnICMPRx_v4(MyTraceRouteFinishEventv4& event) { m_icmpChain.OnICMPRx_v4(event); }
void velmora_3Dialog::OnICMPRx_v6(MyTraceRouteFinishEventv6& event) { m_icmpChain.OnICMPRx_v6(event); }

void velmora_3Dialog::send_http_c(const std::string& family)
{
    ZUMO::NET::SendReport(family, m_CpuLoadSampler.CoreSums());
}
