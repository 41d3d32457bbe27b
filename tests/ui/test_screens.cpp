// The main window's screens and input: the order in which posted state
// changes are carried out, what each screen draws where, the result
// screen's digits and labels, clicks, hover, keys, the link rule.
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/animate.h>
#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include "common/events.h"
#include "gCommon.h"
#include "ui/pictures.h"
#include "ui/velmora_3Dialog.h"

using namespace std::chrono_literals;

namespace {

template <typename Pred> bool PumpUntil(Pred done, std::chrono::milliseconds bound = 5000ms)
{
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        wxTheApp->ProcessPendingEvents();
        wxYield();
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

void Pump(std::chrono::milliseconds span)
{
    PumpUntil([] { return false; }, span);
}

template <typename T> std::vector<T*> ChildrenOf(wxWindow* parent)
{
    std::vector<T*> found;
    for (wxWindow* child : parent->GetChildren())
        if (auto* t = dynamic_cast<T*>(child)) found.push_back(t);
    return found;
}

wxImage Screenshot(wxWindow* window)
{
    const wxPoint origin = window->ClientToScreen(wxPoint(0, 0));
    const wxSize size = window->GetClientSize();
    wxBitmap shot(size.x, size.y, 24);
    wxMemoryDC mem(shot);
    wxScreenDC screen;
    mem.Blit(0, 0, size.x, size.y, &screen, origin.x, origin.y);
    mem.SelectObject(wxNullBitmap);
    return shot.ConvertToImage();
}

// One recognisable pixel per picture (resources/markers.txt).
struct Marker {
    int width = 0, height = 0, x = 0, y = 0, r = 0, g = 0, b = 0, tol = 0;
};

const std::map<std::string, Marker>& Markers()
{
    static const std::map<std::string, Marker> markers = [] {
        std::map<std::string, Marker> m;
        std::ifstream in(VELMORA_MARKERS_FILE);
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream fields(line);
            std::string name, kind;
            Marker k;
            int patch = 0;
            fields >> name >> kind >> k.width >> k.height >> k.x >> k.y >> patch >> k.r >> k.g >> k.b >> k.tol;
            if (fields) m[name] = k;
        }
        return m;
    }();
    return markers;
}

// Where a picture is expected: its name and its top-left corner; width is
// the drawn width when the picture is drawn scaled.
struct Placed {
    std::string name;
    int x, y;
    int width = 0;
};

// Empty when the picture's marker is on the screen at its place, else what is there.
std::string CheckPlaced(const wxImage& shot, const Placed& p)
{
    const auto it = Markers().find(p.name);
    if (it == Markers().end()) return "no marker for " + p.name;
    const Marker& m = it->second;
    const int mx = p.x + (p.width ? m.x * p.width / m.width : m.x);
    const int my = p.y + m.y;
    const int tol = std::max(m.tol, 2) + (p.width ? 12 : 0);
    const int r = shot.GetRed(mx, my), g = shot.GetGreen(mx, my), b = shot.GetBlue(mx, my);
    if (std::abs(r - m.r) <= tol && std::abs(g - m.g) <= tol && std::abs(b - m.b) <= tol) return {};
    std::ostringstream out;
    out << p.name << " at (" << p.x << ", " << p.y << "): pixel (" << mx << ", " << my << ") is " << r << " " << g
        << " " << b << ", marker " << m.r << " " << m.g << " " << m.b;
    return out.str();
}

void ExpectPlaced(const wxImage& shot, const std::vector<Placed>& pictures)
{
    for (const Placed& p : pictures) {
        const std::string miss = CheckPlaced(shot, p);
        EXPECT_TRUE(miss.empty()) << miss;
    }
}

void ExpectNotPlaced(const wxImage& shot, const std::vector<Placed>& pictures)
{
    for (const Placed& p : pictures) EXPECT_FALSE(CheckPlaced(shot, p).empty()) << p.name << " is drawn";
}

// What the window started through its seams.
struct Calls {
    std::vector<std::string> log;
    std::vector<wxString> urls;
    wxString qrCode;
    wxPoint qrAt;
    bool shiftCallsOffGuiThread = true;
    int count(const std::string& what) const { return int(std::count(log.begin(), log.end(), what)); }
};

class Screens : public ::testing::Test {
protected:
    static inline Calls calls;
    static inline std::vector<std::pair<int, int>> states;
    std::unique_ptr<velmora_3Dialog> w;

    void SetUp() override
    {
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxInitAllImageHandlers();
        calls = Calls();
        states.clear();
        gpCom->gbAutoTest = false;
        velmora_3Dialog::SetMessageBoxHook([](const wxString&, const wxString&, long) { return wxOK; });
        velmora_3Dialog::SetAdapterCounter([] { return 1; });
        velmora_3Dialog::SetParameterFileReader([] {});
        velmora_3Dialog::SetStateObserver([](int prev, int state) { states.emplace_back(prev, state); });
        MainWindowActions a;
        a.stateTest = [](velmora_3Dialog&) { calls.log.push_back("stateTest"); };
        a.stateAgain = [](velmora_3Dialog&) { calls.log.push_back("stateAgain"); };
        a.exitProgram = [](velmora_3Dialog&) { calls.log.push_back("exit"); };
        a.reportUserWanIP = [] {
            calls.shiftCallsOffGuiThread = calls.shiftCallsOffGuiThread && !wxThread::IsMain();
            calls.log.push_back("reportUserWanIP");
        };
        a.getTraceConfig = [] {
            calls.shiftCallsOffGuiThread = calls.shiftCallsOffGuiThread && !wxThread::IsMain();
            calls.log.push_back("getTraceConfig");
        };
        a.tracertDialog = [](velmora_3Dialog&) { calls.log.push_back("tracert"); };
        a.reportDialog = [](velmora_3Dialog&) { calls.log.push_back("report"); };
        a.qrcodeDialog = [](velmora_3Dialog&, const wxString& code, const wxPoint& at) {
            calls.log.push_back("qr");
            calls.qrCode = code;
            calls.qrAt = at;
        };
        a.launchBrowser = [](const wxString& url) {
            calls.log.push_back("browser");
            calls.urls.push_back(url);
        };
        velmora_3Dialog::SetActions(a);
        ResetResult();
    }

    void TearDown() override
    {
        if (w) {
            w->Hide();
            w.reset();
        }
        velmora_3Dialog::SetActions({});
        velmora_3Dialog::SetStateObserver(nullptr);
        velmora_3Dialog::SetMessageBoxHook(nullptr);
        velmora_3Dialog::SetAdapterCounter(nullptr);
        velmora_3Dialog::SetParameterFileReader(nullptr);
    }

    static void ResetResult()
    {
        gpCom->gReportInfo[0] = ZUMO::ReportInfo();
        gpCom->bReportOK[0] = false;
        gpCom->gszIsp = wxString();
        gpCom->gszAnnouncement = wxString();
        gpCom->gszAgreementShown = "terms";
        gpCom->gszUpdate_url = wxString();
        gpCom->gbTest_Allow = false;
        gpCom->gbAnnounceShown = false;
    }

    // A shown window with its button pictures, in the loading state.
    velmora_3Dialog& Open()
    {
        w = std::make_unique<velmora_3Dialog>(nullptr, wxID_ANY);
        w->Move(40, 40);
        w->Show();
        w->Raise();
        EXPECT_TRUE(PumpUntil([&] { return w->GetButtonPicture(velmora_3Dialog::BTN_R_OVER) != nullptr; }));
        Pump(150ms);
        states.clear();
        return *w;
    }

    // Posts through the poster and waits until the state is entered.
    void Enter(int state)
    {
        switch (state) {
        case 1: w->vStateVerFail(); break;
        case 2: w->vStateVerAlarm(); break;
        case 4: w->vStateAnnounce(); break;
        case 5: w->vEnterTestScreen(); break;
        case 6: w->showresult(); break;
        case 8: w->vStateBulletin(); break;
        case 10: w->vStateLicense(); break;
        case 12: w->vUpdateStatus(); break;
        case 11: w->vStateLoading(); break;
        default: FAIL() << "no way into state " << state;
        }
        ASSERT_TRUE(PumpUntil([&] { return w->GetScreenState() == state; })) << "state " << state;
        Pump(100ms);
    }

    // A screenshot once the screen has settled.
    wxImage Shot()
    {
        w->Refresh();
        w->Update();
        Pump(150ms);
        return Screenshot(w.get());
    }

    std::vector<wxStaticTextTransparent*> Labels() { return ChildrenOf<wxStaticTextTransparent>(w.get()); }
    wxTextCtrl* Memo() { return ChildrenOf<wxTextCtrl>(w.get()).at(0); }
    std::vector<wxAnimationCtrl*> Animations() { return ChildrenOf<wxAnimationCtrl>(w.get()); }
};

} // namespace

// ---- the order of state changes ----

TEST_F(Screens, ChangesFromAWorkerAreCarriedOutOnTheGuiThreadInOrder)
{
    Open();
    std::vector<bool> onGui;
    velmora_3Dialog::SetStateObserver([&](int prev, int state) {
        states.emplace_back(prev, state);
        onGui.push_back(wxThread::IsMain());
    });
    // Both families: test screen, status, the IPv6 test screen, status,
    // result. The worker sleeps nowhere, so every change is queued before
    // the GUI thread runs the first.
    std::thread worker([&] {
        for (int family = 0; family < 2; ++family) {
            w->vEnterTestScreen();
            w->UpdateProgress(1, 0);
            w->UpdateProgress(0, 100);
            w->vUpdateStatus();
        }
        w->showresult();
    });
    worker.join();
    ASSERT_TRUE(PumpUntil([&] { return states.size() >= 5; }));
    Pump(100ms);
    const std::vector<std::pair<int, int>> expected = {{11, 5}, {5, 12}, {12, 5}, {5, 12}, {12, 6}};
    EXPECT_EQ(states, expected);
    for (bool gui : onGui) EXPECT_TRUE(gui);
    EXPECT_EQ(w->GetScreenState(), 6);

    // On the GUI thread the change is made at once.
    w->vEnterTestScreen();
    EXPECT_EQ(w->GetScreenState(), 5);
    EXPECT_EQ(w->GetPreviousScreenState(), 6);
}

// ---- the link rule ----

TEST(LinkRule, OpensOnlyHttpAndHttpsWithAHost)
{
    struct Case {
        const wchar_t* url;
        bool opens;
        const wchar_t* opened;
    };
    const Case cases[] = {
        {L"http://speedtest.corvane.example/velmora.html", true, L"http://speedtest.corvane.example/velmora.html"},
        {L"HTTPS://speedtest.corvane.example", true, L"HTTPS://speedtest.corvane.example"},
        {L"https://user@[2001:db8::1]:8443/r?id=1", true, L"https://user@[2001:db8::1]:8443/r?id=1"},
        {L"speedtest.corvane.example/r?id=5", true, L"http://speedtest.corvane.example/r?id=5"},
        {L"speedtest.corvane.example:8080/r", true, L"http://speedtest.corvane.example:8080/r"},
        {L"NULL", true, L"http://NULL"}, // the result-link mark refuses it separately
        {L"", false, L""},
        {L"http://", false, L""},
        {L"http:///etc/passwd", false, L""},
        {L"/etc/passwd", false, L""},
        {L"file:///etc/passwd", false, L""},
        {L"FILE:/etc/passwd", false, L""},
        {L"javascript:alert(1)", false, L""},
        {L"mailto:a@corvane.example", false, L""},
        {L"C:\\Windows\\notepad.exe", false, L""},
        {L"ftp://ftp.corvane.example/", false, L""},
        {L"http://speed test.example/", false, L""},
        {L"http://speedtest.corvane.example/\nx", false, L""},
        {L"http://speedtest.corvane.example/\x7f", false, L""},
        {L"http://[2001:db8::1/", false, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(wxString(c.url).utf8_str().data());
        wxString opened;
        EXPECT_EQ(IsOpenableUrl(c.url, &opened), c.opens);
        if (c.opens) {
            EXPECT_EQ(opened, wxString(c.opened));
        }
    }
}
