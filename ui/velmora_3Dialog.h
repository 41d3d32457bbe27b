#pragma once
// The main window: a fixed 520x420 dialog painted from the program's
// pictures, with its buttons as pictures at fixed places.
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include <wx/bitmap.h>
#include <wx/dialog.h>
#include <wx/stattext.h>

#include "common/enginesink.h"
#include "common/liveness.h"
#include "common/sequencesink.h"
#include "net/latencyprobe.h"
#include "sysinfo/systeminfo.h"
#include "ui/mainwindow_environment.h"

namespace ZUMO::SEQ {
class TestSequence;
struct SequenceHooks;
}

class wxAnimationCtrl;
class wxProcess;
class wxProcessEvent;
class wxTextCtrl;
class MyMessageBoxEvent;
class MyUpdateProgressEvent;
class MyTraceRouteFinishEventv4;
class MyTraceRouteFinishEventv6;

// A label drawn straight over the pictures, with no background of its own.
// GTK draws a label onto its parent's face already; the class tells wx so.
class wxStaticTextTransparent : public wxStaticText {
public:
    wxStaticTextTransparent(wxWindow* parent, wxWindowID id, const wxString& label,
                            const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                            long style = 0, const wxString& name = wxASCII_STR(wxStaticTextNameStr));
    bool HasTransparentBackground() override { return true; }
};

// The window is the test sequence's sink: the engine code's progress, messages
// and screen changes arrive here from worker threads and are queued to the GUI
// thread; the web-service calls hand back the version check, the terms and
// the error exit.
class velmora_3Dialog : public wxDialog, public ZUMO::IEngineSink, public ZUMO::ISequenceSink {
    // The window's life as its workers see it; first, so it exists before
    // anything that hands it out (velmora_3Dialog_engine.h).
    ZUMO::Liveness m_live;
    // What the window reaches outside its own code; the program's own or a test's.
    MainWindowEnvironment m_env;
    class Sink;
    struct Engine;
    std::shared_ptr<Engine> m_engine;

public:
    // The button pictures, in the order the button thread loads them.
    enum ButtonPicture {
        BTN_C, BTN_C_OVER, BTN_P, BTN_P_OVER, BTN_Q, BTN_Q_OVER,
        BTN_Y, BTN_Y_OVER, BTN_D, BTN_D_OVER, BTN_N, BTN_N_OVER, BTN_RT, BTN_RT_OVER,
        BTN_N_SMALL, BTN_N_SMALL_OVER,
        BTN_R, BTN_R_OVER,
        BUTTON_PICTURE_COUNT
    };

    velmora_3Dialog(wxWindow* parent, wxWindowID id = wxID_ANY,
                    MainWindowEnvironment env = MainWindowEnvironment::Program());
    ~velmora_3Dialog() override;

    // True when construction ended in the error exit: the window must not be shown.
    bool IsErrorExit() const { return m_bErrorExit; }

    void vLayoutControls();
    static void vBindKeyDown(velmora_3Dialog* sink, wxWindow* target);

    // Screen states (the loading state's screen; the others' screens come
    // with the test sequence).
    void vStateLoading();
    void DisableAllImg();

    // Posters: each queues one event to this window while it lives. From a
    // worker, reach them through WorkerSink() (or the window's token), never
    // through a bare pointer to the window.
    void vStateVerFail();
    void vStateVerAlarm();
    void vStateAnnounce();
    void vStateBulletin();
    void vStateLicense();
    void vUpdateStatus();
    void showresult();
    void vShowSpeedData();
    void UpdateProgress(int step, int percent) override;
    void MessageBoxByEvent(const wxString& caption, const wxString& message);
    void DisableAllImgByEvent();

    // Error message of the code (7, 8, 10) and the close path; from any thread.
    static void vShowErrorAndExit(velmora_3Dialog* window, unsigned char code);
    void vExitProgram();

    // The test sequence (velmora_3Dialog_sequence.cpp).
    // Test state and the configuration thread; GUI thread or the first call's thread.
    void vStateTest();
    // Test again (the result screen's middle button); GUI thread.
    void vStateAgain();
    // One FTP run as gszFamily/gszDirection say, on the calling worker thread.
    int ftp_test();

    // The window as a worker holds it: every call goes through the window's
    // liveness token, and the object outlives the window.
    std::shared_ptr<ZUMO::IEngineSink> WorkerSink() const;

    // IEngineSink: each queued to the GUI thread (workers use WorkerSink()).
    void MessageBox(const wxString& caption, const wxString& message) override;
    void PostState(const wxString& procedure) override;
    // ISequenceSink: on the first call's thread.
    void ver_check() override;
    void show_agreement() override;
    void vShowErrorAndExit(int code) override;

    // Enters the test screen (state 5). From the GUI thread at once; from any
    // other thread the change is queued behind the changes asked for before.
    void vEnterTestScreen();

    bool IsResultLinkShown() const { return m_bShowResultLink; }

    int GetScreenState() const { return m_iScreenState.load(); }
    int GetPreviousScreenState() const { return m_iPrevScreenState.load(); }
    int GetLastKey() const { return m_iLastKey; }
    std::shared_ptr<wxBitmap> GetButtonPicture(ButtonPicture which) const { return m_pButtons[which]; }

    // The netsh probe: its child runs on m_pNetshProcess, which stays the
    // window's until the child's end-of-process event (HasNetshChild). It
    // returns at once: a worker reads the child and sets gszNetshInfo, and
    // the system-information thread waits for it.
    void GetNetshState();
    bool HasNetshChild() const { return m_pNetshProcess != nullptr; }
    // The CPU sampler of the FTP runs; the loading state empties its
    // per-processor list.
    CpuLoadSampler& CpuSampler() { return m_CpuLoadSampler; }

private:
    friend struct MainWindowEnvironment; // its Program() starts the window's own loading threads
    struct ButtonLoad;

    void OnPaint(wxPaintEvent& event);
    void OnEraseBackground(wxEraseEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnMouseMove(wxMouseEvent& event);
    void OnMouseLeave(wxMouseEvent& event);

    void OnWmiFinish(wxCommandEvent& event);
    void OnUpdateProgress(MyUpdateProgressEvent& event);
    void OnStateVerFail(wxCommandEvent& event);
    void OnStateVerAlarm(wxCommandEvent& event);
    void OnStateAnnounce(wxCommandEvent& event);
    void OnStateBulletin(wxCommandEvent& event);
    void OnStateLicense(wxCommandEvent& event);
    void OnUpdateStatus(wxCommandEvent& event);
    void OnShowSpeedData(wxCommandEvent& event);
    void OnShowResult(wxCommandEvent& event);
    void OnMessageBox(MyMessageBoxEvent& event);
    void OnDisableAllImg(wxThreadEvent& event);
    void OnICMPRx_v4(MyTraceRouteFinishEventv4& event);
    void OnICMPRx_v6(MyTraceRouteFinishEventv6& event);

    void OnCloseWindow(wxCloseEvent& event);
    void EnterTestScreenNow();
    void NotifyState();
    void LoadSpeedDigits(bool shown, bool upload);
    // The picture of a speed digit: "DIGIT_%d".
    static wxString DigitResourceName(int digit);
    wxPoint PointerPosition() const;
    void RunRightButton();
    void RunMiddleButton();
    void RunTermsShiftPath();
    void FinishTermsShiftPath(bool callsRan);
    void RunStateTest();
    void AcceptTerms();
    void EnterVersionScreen(int state, const char* banner);
    void RunExitProgram();
    void RunKeyAction();

    void HideControlsFor(int previousState);
    void PostCommand(wxEventType type, const char* name);
    void EnterState(int state);
    void EnterScreen(int state);
    void ScreenReady();
    void ShowMemoText(const wxString& text);
    void StartButtonLoader();
    static void vLoadButtonImages(const std::shared_ptr<ButtonLoad>& load);
    void StartLoadingThreads();
    void StartOwnLoadingThreads();
    void ProbeNetsh();
    // Test again once the previous test's workers have ended (GUI thread;
    // joined: false when some still run after the bound).
    void ContinueStateAgain(bool joined);
    // Queue to this window only while it lives (workers may outlast it on a
    // stuck deadline); the event is dropped otherwise.
    void QueueIfLive(wxEvent* event);
    void CallAfterIfLive(std::function<void()> fn);
    bool StartWorker(const char* name, std::function<void()> fn);
    static ZUMO::SEQ::SequenceHooks MakeSequenceHooks(Sink& sink, const NetshProbe& netsh);
    std::shared_ptr<ZUMO::SEQ::TestSequence> Sequence() const;

    std::atomic<int> m_iScreenState{9};
    std::atomic<int> m_iPrevScreenState{9};
    int m_iLastKey = 0;
    // Set once the close path has begun; later close events pass through.
    bool m_bClosePathTaken = false;
    // The Shift path's calls are under way (GUI thread only).
    bool m_bShiftPathRunning = false;
    bool m_bErrorExit = false;
    // A test again waits for the last test's workers on this thread.
    std::thread m_againWaiter;
    bool m_bAgainPending = false;

    wxStaticTextTransparent* labelResultSerial = nullptr;
    wxStaticTextTransparent* m_pLabelTime = nullptr;
    wxStaticTextTransparent* m_pLabelIsp = nullptr;
    wxStaticTextTransparent* m_pLabelFtpIsp = nullptr;
    wxStaticTextTransparent* m_pLabelUnused = nullptr;
    wxStaticTextTransparent* m_pLabelVersion = nullptr;
    wxTextCtrl* memoAnnouncement = nullptr;
    wxAnimationCtrl* m_pLoadingAnimation = nullptr;
    wxAnimationCtrl* m_pRotationAnimation = nullptr;

    // Marks of the result screen.
    bool m_bShowDLThousands = false, m_bShowDLHundreds = false, m_bShowDLTens = false;
    bool m_bShowULThousands = false, m_bShowULHundreds = false, m_bShowULTens = false;
    bool m_bShowResultHint = false, m_bShowHintUnits = false, m_bShowHintTens = false;
    bool m_bShowResultLink = false;
    bool m_bRotationLoaded = false;

    // Pointer marks of the five click rectangles: right, middle, left,
    // version link, result link.
    std::array<int, 5> m_iPressed{};
    std::array<int, 5> m_iInside{};
    std::array<int, 4> m_iHover{};

    // The latency probe's echo-interface path; it holds the ping targets,
    // and the echo handlers forward to it.
    ZUMO::NET::IcmpEchoChain& m_icmpChain;
    void pingv4_win7() { m_icmpChain.pingv4_win7(); }
    void pingv6_win7() { m_icmpChain.pingv6_win7(); }
    CpuLoadSampler m_CpuLoadSampler;
    // The members over the system-information and report engine code.
    void OnNetshProcessEnd(wxProcessEvent& event);
    wxProcess* m_pNetshProcess = nullptr;
    void start_compute_cpu_loading() { m_CpuLoadSampler.start_compute_cpu_loading(gpCom->giNumberOfLogicalProcessors); }
    void vGetSystemResource() { ::vGetSystemResource(*gpCom, m_CpuLoadSampler); }
    void send_http_c(const std::string& family);

    // Picture slots; drawn only when they hold a picture. GUI thread only.
    std::shared_ptr<wxBitmap> m_pBackground, m_pConnecting, m_pAppLogo, m_pMakerLogo, m_pHeading;
    std::shared_ptr<wxBitmap> m_pNotice, m_pStepText, m_pPercentBar, m_pPercentFigure;
    std::shared_ptr<wxBitmap> m_pDownlinkCaption, m_pUplinkCaption, m_pAnalysis;
    std::shared_ptr<wxBitmap> m_pVersionBanner, m_pDownloadPicture, m_pVersionLink;
    std::array<std::shared_ptr<wxBitmap>, 8> m_pDLDigits, m_pULDigits;
    std::shared_ptr<wxBitmap> m_pResultHint, m_pHintUnits, m_pHintTens;
    std::array<std::shared_ptr<wxBitmap>, BUTTON_PICTURE_COUNT> m_pButtons;

    std::shared_ptr<ButtonLoad> m_pButtonLoad;

    wxDECLARE_EVENT_TABLE();
};
