// The main window's painted buttons and hidden keys: pointer marks, the
// actions of the five click rectangles, the key sequences and the link rule.
#include <wx/cursor.h>
#include <wx/utils.h>

#include "common/requestcode.h"
#include "common/workers.h"
#include "gCommon.h"
#include "ui/velmora_3Dialog.h"
#include "ui/velmora_3Dialog_engine.h"
#include "velmora_settings.h"

namespace {

// Right, middle, left, version link, result link; bounds included.
enum { R_RIGHT, R_MIDDLE, R_LEFT, R_VERSION, R_RESULT };
const wxRect kRects[5] = {
    wxRect(wxPoint(421, 376), wxPoint(508, 410)), wxRect(wxPoint(311, 376), wxPoint(399, 410)),
    wxRect(wxPoint(191, 376), wxPoint(289, 410)), wxRect(wxPoint(401, 351), wxPoint(513, 374)),
    wxRect(wxPoint(95, 287), wxPoint(293, 317)),
};
// Hover mark of each rectangle (the version link has none).
const int kHoverOf[5] = {0, 1, 2, -1, 3};

bool IsPureModifier(int key)
{
    switch (key) {
    case WXK_SHIFT:
    case WXK_ALT:
    case WXK_CONTROL:
    case WXK_WINDOWS_LEFT:
    case WXK_WINDOWS_RIGHT:
        return true;
    default:
        return false;
    }
}

bool SchemeChar(wxUniChar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

// Runs fn on a registered thread of its own and waits for it to end: each
// web-service call of the Shift path ends on its own deadlines or at the
// stop. False when it could not start (the program is closing).
bool RunOnThreadAndJoin(const char* name, const std::function<void()>& fn)
{
    return ZUMO::WorkerRegistry::Instance().RunStepAndWait(name, fn, ZUMO::WorkerRegistry::kUntilEnded) ==
           ZUMO::WorkerRegistry::StepWait::Ended;
}

wxString DownloadPage()
{
    return wxString("http://") + ZUMO::Settings::kWebHost + "/velmora.html";
}

} // namespace

bool IsOpenableUrl(const wxString& url, wxString* toOpen)
{
    if (url.empty()) return false;
    for (wxUniChar c : url)
        if (c < 0x20 || c == 0x7f) return false;

    // A scheme is letters, digits, '+', '-', '.' before the first ':', not
    // followed by a port number ("host:8080/..." has no scheme).
    wxString full = url;
    const size_t colon = url.find(':');
    bool hasScheme = false;
    if (colon != wxString::npos && colon > 0 && wxIsalpha(url[0])) {
        hasScheme = true;
        for (size_t i = 0; i < colon; ++i) hasScheme = hasScheme && SchemeChar(url[i]);
        if (hasScheme) {
            size_t end = colon + 1;
            while (end < url.length() && wxIsdigit(url[end])) ++end;
            const bool port = end > colon + 1 && (end == url.length() || url[end] == '/');
            if (port) hasScheme = false;
        }
    }
    if (!hasScheme) full = "http://" + url;

    const size_t sep = full.find("://");
    if (sep == wxString::npos) return false;
    const wxString scheme = full.substr(0, sep).Lower();
    if (scheme != "http" && scheme != "https") return false;
    wxString authority = full.substr(sep + 3);
    const size_t pathAt = authority.find_first_of("/?#");
    if (pathAt != wxString::npos) authority = authority.substr(0, pathAt);
    const size_t at = authority.rfind('@');
    if (at != wxString::npos) authority = authority.substr(at + 1);
    wxString host = authority;
    if (host.StartsWith("[")) {
        const size_t close = host.find(']');
        if (close == wxString::npos) return false;
        host = host.substr(1, close - 1);
    } else {
        const size_t port = host.find(':');
        if (port != wxString::npos) host = host.substr(0, port);
    }
    if (host.empty() || host.find(' ') != wxString::npos) return false;
    if (toOpen) *toOpen = full;
    return true;
}

// Client coordinates of the pointer. The event's own position is not used:
// a press can be followed by a release outside the window.
wxPoint velmora_3Dialog::PointerPosition() const
{
    return ScreenToClient(wxGetMousePosition());
}

// ---- mouse ----

void velmora_3Dialog::OnLeftDown(wxMouseEvent& event)
{
    const wxPoint p = PointerPosition();
    for (int i = 0; i < 5; ++i) m_iPressed[i] = kRects[i].Contains(p) ? 1 : 0;
    event.Skip();
}

void velmora_3Dialog::OnLeftUp(wxMouseEvent& event)
{
    event.Skip();
    const wxPoint p = PointerPosition();
    auto released = [&](int r) { return kRects[r].Contains(p) && m_iPressed[r]; };
    if (released(R_RIGHT)) RunRightButton();
    if (released(R_MIDDLE)) RunMiddleButton();
    if (released(R_LEFT) && m_iScreenState.load() == 2) vStateAnnounce();
    if (released(R_VERSION) && m_iScreenState.load() == 4) vStateLicense();
    if (m_bShowResultLink && released(R_RESULT) && m_iScreenState.load() == 6) {
        wxString url;
        if (IsOpenableUrl(gpCom->gReportInfo[0].szResult_url, &url))
            m_env.launchBrowser(url);
        else
            vSavelog("result link refused");
    }
}

void velmora_3Dialog::OnMouseMove(wxMouseEvent& event)
{
    event.Skip();
    const wxPoint p = PointerPosition();
    for (int i = 0; i < 5; ++i) {
        const bool in = kRects[i].Contains(p);
        if (in && !m_iInside[i]) {
            m_iInside[i] = 1;
            // The painter draws the over picture once and clears the mark:
            // GTK paints later, not inside Update, so the mark must wait for it.
            if (kHoverOf[i] >= 0) m_iHover[kHoverOf[i]] = 1;
            Refresh();
            Update();
        } else if (!in && m_iInside[i]) {
            m_iInside[i] = 0;
            if (kHoverOf[i] >= 0) m_iHover[kHoverOf[i]] = 0;
            Refresh();
            Update();
        }
    }

    auto in = [&](int r) { return kRects[r].Contains(p); };
    bool hand = false;
    switch (m_iScreenState.load()) {
    case 1:
    case 8:
        hand = in(R_RIGHT) || in(R_MIDDLE);
        break;
    case 2:
        hand = in(R_RIGHT) || in(R_MIDDLE) || in(R_LEFT);
        break;
    case 4:
        hand = in(R_RIGHT) || in(R_MIDDLE) || in(R_VERSION);
        break;
    case 5:
    case 10:
        hand = in(R_RIGHT);
        break;
    case 6:
        hand = in(R_RIGHT) || in(R_MIDDLE) || (m_bShowResultLink && in(R_RESULT));
        break;
    default:
        break;
    }
    // The window keeps a cursor once set, so outside the buttons the normal
    // one is put back.
    static const wxCursor handCursor(wxCURSOR_HAND);
    SetCursor(hand ? handCursor : wxNullCursor);
}

void velmora_3Dialog::OnMouseLeave(wxMouseEvent& event)
{
    event.Skip();
    if (m_iInside[R_RIGHT] || m_iInside[R_MIDDLE]) {
        Refresh();
        Update();
    }
    m_iInside.fill(0);
}

// ---- button actions ----

void velmora_3Dialog::RunStateTest()
{
    m_env.stateTest(*this);
}

// The terms accepted: the bulletin when there is an announcement, else the test.
void velmora_3Dialog::AcceptTerms()
{
    gpCom->gbAnnounceShown = true;
    if (gpCom->gszAnnouncement.empty())
        RunStateTest();
    else
        vStateBulletin();
}

void velmora_3Dialog::RunExitProgram()
{
    m_env.exitProgram(*this);
}

void velmora_3Dialog::RunRightButton()
{
    if (m_iScreenState.load() == 10) {
        vStateAnnounce();
        return;
    }
    RunExitProgram();
}

void velmora_3Dialog::RunMiddleButton()
{
    switch (m_iScreenState.load()) {
    case 1:
    case 2: {
        wxString url;
        if (!IsOpenableUrl(gpCom->gszUpdate_url, &url)) {
            if (!gpCom->gszUpdate_url.empty()) vSavelog("update address refused; the download page instead");
            url = DownloadPage();
        }
        m_env.launchBrowser(url);
        RunExitProgram();
        break;
    }
    case 4:
        // The Shift path's echo may still write the addresses the test reads.
        if (m_bShiftPathRunning) break;
        if (wxGetKeyState(WXK_SHIFT)) {
            RunTermsShiftPath();
            break;
        }
        AcceptTerms();
        break;
    case 6:
        m_env.stateAgain(*this);
        break;
    case 8:
        RunStateTest();
        break;
    default:
        break;
    }
}

// The two calls run on a worker, so the terms screen keeps painting; the
// route diagnostics (or the ordinary acceptance) follow on the GUI thread
// once both have ended.
void velmora_3Dialog::RunTermsShiftPath()
{
    if (m_bShiftPathRunning) return;
    gpCom->gszWanIPv4 = wxString("null");
    gpCom->gszWanIPv6 = wxString("null");
    // The window may go while the calls run: they reach it only through its sink.
    std::shared_ptr<Engine> engine = m_engine;
    const std::function<void()> wanIp = [engine, call = m_env.reportUserWanIP] { call(engine->sink); };
    const std::function<void()> traceConfig = [engine, call = m_env.getTraceConfig] { call(engine->sink); };
    m_bShiftPathRunning = true;
    const bool started = StartWorker("vReportUserWanIP", [engine, wanIp, traceConfig] {
        // Both are waited for to their ends: the test the path may lead to
        // runs an echo of its own, which would write the same addresses, and
        // the diagnostics read the configuration the settings call writes.
        const bool ran = RunOnThreadAndJoin("vReportUserWanIP", wanIp) &&
                         RunOnThreadAndJoin("send_http_GetTraceConfig", traceConfig);
        engine->sink.OnWindow([ran](velmora_3Dialog& w) { w.CallAfter([&w, ran] { w.FinishTermsShiftPath(ran); }); });
    });
    if (!started) m_bShiftPathRunning = false;
}

void velmora_3Dialog::FinishTermsShiftPath(bool callsRan)
{
    m_bShiftPathRunning = false;
    // The user left the terms meanwhile, or closed the window (whose stop
    // ended the calls).
    if (m_bClosePathTaken || m_iScreenState.load() != 4) return;
    if (callsRan && gpCom->gbTest_Allow.load()) {
        m_env.tracertDialog(*this);
        RunExitProgram();
        return;
    }
    // Not allowed (or the settings could not be read): an ordinary acceptance.
    AcceptTerms();
}

// ---- the title-bar close box ----

void velmora_3Dialog::OnCloseWindow(wxCloseEvent& event)
{
    if (m_bClosePathTaken || !event.CanVeto()) {
        event.Skip();
        return;
    }
    // The close box goes the right button's way: the close path.
    event.Veto();
    RunExitProgram();
}

// ---- keys ----

void velmora_3Dialog::OnKeyDown(wxKeyEvent& event)
{
    event.Skip();
    const int k = event.GetKeyCode();
    const int p = m_iLastKey;
    if (event.GetModifiers() == 0 && event.GetUnicodeKey() != 0) {
        if (k > 32 && (p == WXK_DELETE || p == WXK_BACK) && k == 'R') RunKeyAction();
    } else if (k == WXK_HOME && p == 'R') {
        RunKeyAction();
    }
    // A modifier pressed alone is no key of a sequence.
    if (!IsPureModifier(k)) m_iLastKey = k;
}

void velmora_3Dialog::RunKeyAction()
{
    switch (m_iScreenState.load()) {
    case 4:
        m_env.reportDialog(*this, m_env.report);
        break;
    case 6: {
        const ZUMO::ReportInfo& r = gpCom->gReportInfo[0];
        const wxString line = r.szFlags + ";" + r.szItime + ";" + wxString::Format("%.2f", gpCom->gdDLSpeed.load()) +
                              ";" + wxString::Format("%.2f", gpCom->gdULSpeed.load());
        vSavelog(line);
        const wxPoint at = GetPosition();
        const wxString code = XorEncodeUcs2Text(ZUMO::Settings::kQrKey, line);
        vSavelog(code);
        m_env.qrcodeDialog(*this, code, wxPoint(at.x + 320, at.y + 100));
        break;
    }
    default:
        break;
    }
}
