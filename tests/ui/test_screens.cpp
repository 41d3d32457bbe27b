// The main window's screens and input: the order in which posted state
// changes are carried out, what each screen draws where, the result
// screen's digits and labels, clicks, hover, keys, the link rule.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/animate.h>
#include <wx/app.h>
#include <wx/settings.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include "common/events.h"
#include "common/workers.h"
#include "gCommon.h"
#include "ui/pictures.h"
#include "common/requestcode.h"
#include "net/webservice.h"
#include "support/guipump.h"
#include "support/standin.h"
#include "support/markers.h"
#include "support/screenshot.h"
#include "support/windowtest.h"
#include "ui/velmora_3Dialog.h"
#include "velmora_settings.h"

using namespace std::chrono_literals;

namespace {

using velmora_test::ChildrenOf;
using velmora_test::Marker;
using velmora_test::Markers;
using velmora_test::Pump;
using velmora_test::PumpUntil;
using velmora_test::Screenshot;

// Where a picture is expected: its name and its top-left corner; width is
// the drawn width when the picture is drawn scaled.
struct Placed {
    std::string name;
    int x, y;
    // Zero means the picture is drawn at its own size. Otherwise CheckPlaced scales the marker's x
    // by this width over the marker's picture width. The y offset is never scaled.
    int width = 0;
};

// Empty when the picture's marker is on the screen at its place, else what is there.
std::string CheckPlaced(const wxImage& shot, const Placed& p)
{
    // Markers() maps a picture name to one sample pixel, its colour and a tolerance. A name
    // without an entry is reported as a miss, so a typo in an expected name fails instead of
    // passing.
    const auto it = Markers().find(p.name);
    if (it == Markers().end()) return "no marker for " + p.name;
    const Marker& m = it->second;
    // For a scaled picture the sample x is mapped in proportion, with integer division. For
    // example, a marker at x=40 in a picture 80 wide, drawn 91 wide at p.x, is sampled at p.x +
    // 40*91/80 = p.x + 45.
    const int mx = p.x + (p.width ? m.x * p.width / m.width : m.x);
    const int my = p.y + m.y;
    // The tolerance per channel is at least 2, plus 12 when the picture is drawn scaled, to allow
    // for the colour shift that scaling can bring.
    const int tol = std::max(m.tol, 2) + (p.width ? 12 : 0);
    const int r = shot.GetRed(mx, my), g = shot.GetGreen(mx, my), b = shot.GetBlue(mx, my);
    // All three channels must lie within the tolerance. The empty result is how callers tell a
    // match from a miss.
    if (std::abs(r - m.r) <= tol && std::abs(g - m.g) <= tol && std::abs(b - m.b) <= tol) return {};
    // The miss text names the picture, the sampled pixel, its colour and the marker's colour, so a
    // failure shows what was drawn there instead.
    std::ostringstream out;
    out << p.name << " at (" << p.x << ", " << p.y << "): pixel (" << mx << ", " << my << ") is " << r << " " << g
        << " " << b << ", marker " << m.r << " " << m.g << " " << m.b;
    return out.str();
}

// Each miss adds one non-fatal failure, so every missing picture of a screen is reported, not only
// the first.
void ExpectPlaced(const wxImage& shot, const std::vector<Placed>& pictures)
{
    for (const Placed& p : pictures) {
        const std::string miss = CheckPlaced(shot, p);
        EXPECT_TRUE(miss.empty()) << miss;
    }
}

// GTK paints some time after a refresh: waits until the screen shows every
// picture (or the deadline passes) and returns that screen.
wxImage ShotShowing(wxWindow* window, const std::vector<Placed>& pictures,
                    std::chrono::milliseconds bound = 3000ms)
{
    wxImage shot;
    // Takes a fresh screenshot on each pump round until every marker matches. On timeout the last
    // shot is returned, and callers check it again so the misses are reported.
    PumpUntil(
        [&] {
            shot = Screenshot(window);
            for (const Placed& p : pictures)
                if (!CheckPlaced(shot, p).empty()) return false;
            return true;
        },
        bound);
    return shot;
}

void ExpectNotPlaced(const wxImage& shot, const std::vector<Placed>& pictures)
{
    // A picture counts as absent when its marker pixel does not match. A name with no marker entry
    // also passes here, since CheckPlaced then returns a non-empty message.
    for (const Placed& p : pictures) EXPECT_FALSE(CheckPlaced(shot, p).empty()) << p.name << " is drawn";
}

// What the window started through its seams.
struct Calls {
    // Hook names in the order they ran. Tests compare the whole sequence, so both extra calls and
    // a changed order fail.
    std::vector<std::string> log;
    // Each URL handed to launchBrowser, after the link rule has rewritten it.
    std::vector<wxString> urls;
    wxString qrCode;
    wxPoint qrAt;
    // Starts true and is and-ed by each Shift-path hook. One call made on the GUI thread makes it
    // false for the rest of the case.
    bool shiftCallsOffGuiThread = true;
    int count(const std::string& what) const { return int(std::count(log.begin(), log.end(), what)); }
};

// The window's seams record what it started; a test replaces members of
// env before it opens the window.
class Screens : public velmora_test::WindowTest {
protected:
    // Static, so the captureless hooks installed in SetUp can reach it. Because it outlives each
    // test, SetUp resets it.
    static inline Calls calls;
    // Pairs of (previous state, new state), as reported by the window's state observer.
    static inline std::vector<std::pair<int, int>> states;
    std::unique_ptr<velmora_3Dialog> w;
    // Counts the screenshots saved in this test, to number their files.
    int shots = 0;

    void SetUp() override
    {
        WindowTest::SetUp();
        calls = Calls();
        states.clear();
        // Every state change the window carries out is recorded here. Some tests replace this hook
        // before Open to record more.
        env.stateObserver = [](int prev, int state) { states.emplace_back(prev, state); };
        env.stateTest = [](velmora_3Dialog&) { calls.log.push_back("stateTest"); };
        env.stateAgain = [](velmora_3Dialog&) { calls.log.push_back("stateAgain"); };
        env.exitProgram = [](velmora_3Dialog&) { calls.log.push_back("exit"); };
        env.reportUserWanIP = [](ZUMO::ISequenceSink&) {
            // Records whether this hook ran off the GUI thread. The Shift path must not block the
            // window with it.
            calls.shiftCallsOffGuiThread = calls.shiftCallsOffGuiThread && !wxThread::IsMain();
            calls.log.push_back("reportUserWanIP");
        };
        env.getTraceConfig = [](ZUMO::ISequenceSink&) {
            calls.shiftCallsOffGuiThread = calls.shiftCallsOffGuiThread && !wxThread::IsMain();
            calls.log.push_back("getTraceConfig");
        };
        env.tracertDialog = [](velmora_3Dialog&) { calls.log.push_back("tracert"); };
        env.reportDialog = [](velmora_3Dialog&, const reportDialogEnv&) { calls.log.push_back("report"); };
        env.qrcodeDialog = [](velmora_3Dialog&, const wxString& code, const wxPoint& at) {
            calls.log.push_back("qr");
            calls.qrCode = code;
            calls.qrAt = at;
        };
        env.launchBrowser = [](const wxString& url) {
            calls.log.push_back("browser");
            calls.urls.push_back(url);
        };
        // gpCom is process-wide, so the result and text fields are reset for each test.
        ResetResult();
    }

    void TearDown() override { Close(); }

    void Close()
    {
        if (w) {
            w->Hide();
            w.reset();
        }
    }

    static void ResetResult()
    {
        // The first report entry and its OK flag feed the result screen's labels, hint and link.
        // Clearing them keeps one test's result from appearing in the next.
        gpCom->gReportInfo[0] = ZUMO::ReportInfo();
        gpCom->bReportOK[0] = false;
        gpCom->gszIsp = wxString();
        gpCom->gszAnnouncement = wxString();
        // The terms screen's text box shows this text. The screens test expects exactly "terms" in
        // it.
        gpCom->gszAgreementShown = "terms";
        gpCom->gszUpdate_url = wxString();
        // gbTest_Allow decides where the Shift path goes. gbAnnounceShown decides whether the
        // terms' middle button goes to the bulletin first.
        gpCom->gbTest_Allow = false;
        gpCom->gbAnnounceShown = false;
    }

    // A shown window with its button pictures, in the loading state; it
    // takes env as it is now. One opened before is closed first.
    velmora_3Dialog& Open()
    {
        Close();
        // The window takes env as it is at this moment. Changing env afterwards needs another
        // Open.
        w = std::make_unique<velmora_3Dialog>(nullptr, wxID_ANY, env);
        w->Move(40, 40);
        w->Show();
        w->Raise();
        // The result button's over picture is used as a sign that the button pictures have been
        // loaded.
        EXPECT_TRUE(PumpUntil([&] { return w->GetButtonPicture(velmora_3Dialog::BTN_R_OVER) != nullptr; }));
        Pump(150ms);
        // Drops the state changes made while opening, so a test's recorded states start with its
        // own.
        states.clear();
        return *w;
    }

    // Posts through the poster and waits until the state is entered.
    void Enter(int state)
    {
        // Only these state numbers have an entry method. For example, 5 is reached through
        // vEnterTestScreen, 6 through showresult, 12 through vUpdateStatus and 11 through
        // vStateLoading. Any other number fails the helper.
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
        // The entry method may post the change rather than make it, so the helper pumps until the
        // window reports the state. An ASSERT inside a helper ends only the helper.
        ASSERT_TRUE(PumpUntil([&] { return w->GetScreenState() == state; })) << "state " << state;
        Pump(100ms);
    }

    // A screenshot once the screen shows the expected pictures (or the
    // deadline passed); the pictures are then checked.
    wxImage Shot(const std::vector<Placed>& expected = {})
    {
        // Refresh followed by Update asks for a repaint at once. ShotShowing then waits for GTK to
        // actually paint it.
        w->Refresh();
        w->Update();
        const wxImage shot = ShotShowing(w.get(), expected);
        // When VELMORA_KEEP_SCREENSHOTS names a folder, each shot is saved there as
        // state<state>-<n>.png, with n counting the shots in this test.
        if (const char* keep = std::getenv("VELMORA_KEEP_SCREENSHOTS"))
            shot.SaveFile(wxString::Format("%s/state%d-%d.png", keep, w->GetScreenState(), ++shots),
                          wxBITMAP_TYPE_PNG);
        ExpectPlaced(shot, expected);
        return shot;
    }

    // Children come in the order ChildrenOf returns them, and tests index them by position. The
    // labels are 0 to 5, with 5 the version label. Animations are 0 for loading and 1 for
    // rotation.
    std::vector<wxStaticTextTransparent*> Labels() { return ChildrenOf<wxStaticTextTransparent>(w.get()); }
    wxTextCtrl* Memo() { return ChildrenOf<wxTextCtrl>(w.get()).at(0); }
    std::vector<wxAnimationCtrl*> Animations() { return ChildrenOf<wxAnimationCtrl>(w.get()); }
};

} // namespace

// ---- the order of state changes ----

TEST_F(Screens, ChangesFromAWorkerAreCarriedOutOnTheGuiThreadInOrder)
{
    std::vector<bool> onGui;
    // Replaces the SetUp observer to also record, for each change, whether it ran on the GUI
    // thread.
    env.stateObserver = [&](int prev, int state) {
        states.emplace_back(prev, state);
        onGui.push_back(wxThread::IsMain());
    };
    Open();
    // Open's own changes may have been recorded already. Only those caused by the worker are
    // checked.
    onGui.clear();
    // Both families: test screen, status, the IPv6 test screen, status,
    // result. The worker sleeps nowhere, so every change is queued before
    // the GUI thread runs the first.
    std::thread worker([&] {
        for (int family = 0; family < 2; ++family) {
            w->vEnterTestScreen();
            // Progress updates change no screen state, so they add nothing to states. They only
            // have to be carried out in order between the state changes.
            w->UpdateProgress(1, 0);
            w->UpdateProgress(0, 100);
            w->vUpdateStatus();
        }
        w->showresult();
    });
    worker.join();
    // Five changes are expected: two rounds of test screen and status, then the result screen.
    ASSERT_TRUE(PumpUntil([&] { return states.size() >= 5; }));
    Pump(100ms);
    // Traced: loading (11) to test (5), test to status (12), status back to test for the second
    // family, test to status, and status to result (6).
    const std::vector<std::pair<int, int>> expected = {{11, 5}, {5, 12}, {12, 5}, {5, 12}, {12, 6}};
    EXPECT_EQ(states, expected);
    for (bool gui : onGui) EXPECT_TRUE(gui);
    EXPECT_EQ(w->GetScreenState(), 6);

    // On the GUI thread the change is made at once.
    w->vEnterTestScreen();
    // Called on the GUI thread, the change is carried out inside the call, so no pump is needed
    // before checking. The previous state is the result screen.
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
        // The rewritten address is compared only when the rule accepts. On refusal only the return
        // value counts.
        EXPECT_EQ(IsOpenableUrl(c.url, &opened), c.opens);
        if (c.opens) {
            EXPECT_EQ(opened, wxString(c.opened));
        }
    }
}

// ---- what each screen draws, and which controls it shows ----

TEST_F(Screens, EachStateDrawsItsPicturesInPlace)
{
    Open();
    // Set after Open, so the bulletin screen (8) has text to show. The terms text comes from
    // ResetResult.
    gpCom->gszAnnouncement = "bulletin";
    struct Case {
        int state;
        std::vector<Placed> drawn;
        std::vector<Placed> absent;
    };
    // The cases run in order on one window, so each state is entered from the one before it. The
    // absent lists hold pictures of earlier screens, which must no longer show at their places.
    const std::vector<Case> cases = {
        {1,
         {{"BACKGROUND", 0, 0}, {"UNUSE", 0, 56}, {"DOWNLOAD", 72, 146}, {"OVT", 10, 375}, {"BUTTON_C", 420, 375},
          {"BUTTON_D", 310, 375}},
         {{"BUTTON_N", 190, 375, 91}}},
        {2,
         {{"ALARMVER", 0, 56}, {"DOWNLOAD", 72, 146}, {"OVT", 10, 375}, {"BUTTON_C", 420, 375},
          {"BUTTON_D", 310, 375}, {"BUTTON_N", 190, 375, 91}},
         {}},
        {4,
         {{"BACKGROUND", 0, 0}, {"APPLOGO", 0, 0}, {"OVT", 10, 375}, {"ANNOUNCEMENT", 194, 18},
          {"OPENCR", 400, 350}, {"BUTTON_C", 420, 375}, {"BUTTON_Y", 310, 375}},
         {}},
        {8,
         {{"BACKGROUND", 0, 0}, {"APPLOGO", 0, 0}, {"TEXT_BULLETIN", 293, 18}, {"BUTTON_C", 420, 375},
          {"BUTTON_N", 310, 375}},
         {{"OVT", 10, 375}, {"OPENCR", 400, 350}}},
        {10, {{"BACKGROUND_CR", 0, 0}, {"BUTTON_P", 420, 375}}, {{"BUTTON_Y", 310, 375}}},
        {12, {{"BACKGROUND_CR", 0, 0}, {"ANALYSIS", 152, 123}}, {{"BUTTON_P", 420, 375}}},
        {11, {{"BACKGROUND", 0, 0}, {"CONNECTING", 152, 180}}, {{"ANALYSIS", 152, 123}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        Enter(c.state);
        const wxImage shot = Shot(c.drawn);
        ExpectNotPlaced(shot, c.absent);
        switch (c.state) {
        case 4:
            EXPECT_TRUE(Memo()->IsShown());
            EXPECT_EQ(Memo()->GetValue(), "terms");
            break;
        case 8:
            EXPECT_TRUE(Memo()->IsShown());
            EXPECT_EQ(Memo()->GetValue(), "bulletin");
            break;
        case 10: {
            // Label 5 is the version label, which only the version view shows. The checks pin its
            // rectangle, its font size and its text, built from gszVersion and gszReleaseDate.
            wxStaticTextTransparent* version = Labels()[5];
            EXPECT_TRUE(version->IsShown());
            EXPECT_EQ(version->GetRect(), wxRect(188, 240, 300, 120));
            EXPECT_EQ(version->GetFont().GetPointSize(), 10);
            EXPECT_EQ(version->GetLabel(),
                      "Ver " + gpCom->gszVersion + "\nRelease Date:" + gpCom->gszReleaseDate + "\n");
            break;
        }
        case 12:
            // Animation 1 is the rotation, which the status screen shows and starts itself.
            EXPECT_TRUE(Animations()[1]->IsShown());
            EXPECT_TRUE(Animations()[1]->IsPlaying());
            break;
        default:
            break;
        }
    }
}

// What entering a state hides depends on the state before it.
TEST_F(Screens, EnteringAStateHidesByThePreviousState)
{
    Open();
    struct Case {
        std::vector<int> path; // states entered; the last one is checked
        std::vector<int> stillShown; // 0-5 labels, 6 text box, 7 loading, 8 rotation
    };
    const std::vector<Case> cases = {
        {{10, 12}, {0, 1, 2, 3, 4, 6, 7, 8}}, // from the version view: the version label only
        {{4, 12}, {0, 1, 2, 3, 4, 5, 7, 8}},  // from the terms: the text box only
        {{11, 12}, {0, 1, 2, 3, 4, 5, 6, 8}}, // from loading: the loading animation only
        {{5, 12}, {}},                        // from anything else: all
    };
    for (const Case& c : cases) {
        // Enters every state of the path but the last. This sets the previous state that the last
        // entry's hiding depends on.
        for (int s : std::vector<int>(c.path.begin(), c.path.end() - 1)) Enter(s);
        const auto labels = Labels();
        std::vector<wxWindow*> controls(labels.begin(), labels.end());
        controls.push_back(Memo());
        for (auto* a : Animations()) controls.push_back(a);
        // Shows every control first, so the last entry's hiding can be seen. A control left shown
        // was not hidden by it.
        for (wxWindow* control : controls) control->Show();
        // The status screen shows its rotation itself; hide what it draws on entry.
        Enter(c.path.back());
        for (std::size_t i = 0; i < controls.size(); ++i) {
            if (i == 8) continue; // the status screen shows its rotation again
            // Controls are indexed in the order collected: labels 0 to 5, the text box 6, then the
            // animations, loading 7 and rotation 8.
            const bool expected = std::count(c.stillShown.begin(), c.stillShown.end(), int(i)) != 0;
            EXPECT_EQ(controls[i]->IsShown(), expected) << "from " << c.path.front() << ", control " << i;
        }
    }
}

TEST_F(Screens, ProgressPicturesByStepAndPercent)
{
    Open();
    Enter(5);
    struct Case {
        int step, percent;
        const char *notice, *text, *bar, *figure;
    };
    // Step 1 is the download (NOTICE_P2), 0 the upload (NOTICE_P3) and 2 the configuration
    // (NOTICE_P1). Bar and figure use the percent rounded to tens, so 44 gives 40, 55 gives 60, 94
    // gives 90, and 95 or 99 give 100. The download and upload texts change to their _END form at
    // 95 and 100 here. The configuration text has no end form.
    const Case cases[] = {
        {1, 0, "NOTICE_P2", "TEXT_DOWNLINK", "PERCENT_BAR_0", "PERCENT_0"},
        {1, 44, "NOTICE_P2", "TEXT_DOWNLINK", "PERCENT_BAR_40", "PERCENT_40"},
        {1, 94, "NOTICE_P2", "TEXT_DOWNLINK", "PERCENT_BAR_90", "PERCENT_90"},
        {1, 95, "NOTICE_P2", "TEXT_DOWNLINK_END", "PERCENT_BAR_100", "PERCENT_100"},
        {0, 0, "NOTICE_P3", "TEXT_UPLINK", "PERCENT_BAR_0", "PERCENT_0"},
        {0, 100, "NOTICE_P3", "TEXT_UPLINK_END", "PERCENT_BAR_100", "PERCENT_100"},
        {2, 0, "NOTICE_P1", "TEXT_CONFIG", "PERCENT_BAR_0", "PERCENT_0"},
        {2, 55, "NOTICE_P1", "TEXT_CONFIG", "PERCENT_BAR_60", "PERCENT_60"},
        {2, 99, "NOTICE_P1", "TEXT_CONFIG", "PERCENT_BAR_100", "PERCENT_100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "step " << c.step << " percent " << c.percent);
        // The update comes from another thread, like a real worker. The pump afterwards lets the
        // queued update be carried out and drawn.
        std::thread worker([&] { w->UpdateProgress(c.step, c.percent); });
        worker.join();
        Pump(100ms);
        Shot({
                              {c.notice, 0, 0},
                              {c.text, 15, 320},
                              {c.bar, 15, 340},
                              {c.figure, 440, 320},
                              {"BUTTON_Q", 420, 375}});
        // A progress update redraws the test screen without changing the state.
        EXPECT_EQ(w->GetScreenState(), 5);
    }
}

// ---- the result screen ----

TEST_F(Screens, SpeedDigitsUnitsAndHiding)
{
    Open();
    struct Case {
        double dl, ul;
        int hide;
        bool dlOk, ulOk;
        std::vector<Placed> drawn;
        std::vector<Placed> absent;
        double dlBack, ulBack;
    };
    // The cases trace the display. 123456.789 and 999.994 are written back as 123456.79 and
    // 999.99, then drawn as 123.45 Mbps and 999.99 Kbps. Integer digits are right-aligned on
    // x=129, with no leading zero at x=24. 2345678 is drawn as 2.34 Gbps and 1234567890 as 1234.56
    // Gbps, so further decimals are dropped, not rounded. A hide value of 3 dashes both speeds, 1
    // only the upload, and a failed download dashes the download.
    const std::vector<Case> cases = {
        {123456.789, 999.994, 0, true, true,
         {{"DIGIT_1", 59, 88}, {"DIGIT_2", 94, 88}, {"DIGIT_3", 129, 88}, {"POINT", 164, 128},
          {"DIGIT_4", 179, 88}, {"DIGIT_5", 214, 88}, {"MBPS", 260, 118},
          {"DIGIT_9", 59, 192}, {"DIGIT_9", 94, 192}, {"DIGIT_9", 129, 192}, {"DIGIT_9", 179, 192},
          {"DIGIT_9", 214, 192}, {"KBPS", 260, 224}},
         {{"DIGIT_0", 24, 88}},
         123456.79, 999.99},
        {1500000, 5.5, 0, true, true,
         {{"DIGIT_1", 129, 88}, {"DIGIT_5", 179, 88}, {"DIGIT_0", 214, 88}, {"GBPS", 260, 118},
          {"DIGIT_5", 129, 192}, {"POINT", 164, 232}, {"DIGIT_5", 179, 192}, {"DIGIT_0", 214, 192},
          {"KBPS", 260, 224}},
         {{"DIGIT_0", 94, 88}, {"DIGIT_0", 94, 192}},
         1500000, 5.5},
        {2345678.0, 61000.0, 0, true, true,
         {{"DIGIT_2", 129, 88}, {"DIGIT_3", 179, 88}, {"DIGIT_4", 214, 88}, {"GBPS", 260, 118},
          {"DIGIT_6", 94, 192}, {"DIGIT_1", 129, 192}, {"DIGIT_0", 179, 192}, {"MBPS", 260, 224}},
         {},
         2345678.0, 61000.0},
        {1234567.0, 1234567890.0, 0, true, true, // thousands of Gbps
         {{"DIGIT_1", 24, 192}, {"DIGIT_2", 59, 192}, {"DIGIT_3", 94, 192}, {"DIGIT_4", 129, 192},
          {"DIGIT_5", 179, 192}, {"DIGIT_6", 214, 192}, {"GBPS", 260, 224}},
         {}, 1234567.0, 1234567890.0},
        {100, 200, 3, true, true,
         {{"DASH", 129, 88}, {"DASH", 179, 88}, {"DASH", 214, 88}, {"POINT", 164, 128}, {"MBPS", 260, 118},
          {"DASH", 129, 192}, {"DASH", 214, 192}, {"KBPS", 260, 224}},
         {}, 100, 200},
        {100, 200, 1, true, true, {{"DIGIT_1", 59, 88}, {"DASH", 129, 192}, {"KBPS", 260, 224}}, {}, 100, 200},
        {100, 200, 0, false, true, {{"DASH", 129, 88}, {"MBPS", 260, 118}, {"DIGIT_2", 59, 192}}, {}, 100, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dl << " / " << c.ul << " hide " << c.hide);
        // Each case passes through loading, so the result screen is entered anew with this case's
        // values.
        Enter(11);
        gpCom->gdDLSpeed = c.dl;
        gpCom->gdULSpeed = c.ul;
        gpCom->gbDLOk = c.dlOk;
        gpCom->gbULOk = c.ulOk;
        gpCom->gReportInfo[0].iResult_Hide = c.hide;
        Enter(6);
        Pump(100ms);
        // Pictures every result screen has, whatever the speeds: background, both row titles and
        // the two buttons.
        std::vector<Placed> drawn = {{"BACKGROUND_FIN2", 0, 0}, {"DOWNLINK", 0, 56}, {"UPLINK", 0, 160},
                                     {"BUTTON_Q", 420, 375}, {"BUTTON_RT", 310, 375}};
        drawn.insert(drawn.end(), c.drawn.begin(), c.drawn.end());
        const wxImage shot = Shot(drawn);
        ExpectNotPlaced(shot, c.absent);
        // Entering the result screen copies the hide value into giResultHide and writes the speeds
        // back rounded to two decimals.
        EXPECT_EQ(gpCom->giResultHide.load(), c.hide);
        EXPECT_DOUBLE_EQ(gpCom->gdDLSpeed.load(), c.dlBack);
        EXPECT_DOUBLE_EQ(gpCom->gdULSpeed.load(), c.ulBack);
    }
}

TEST_F(Screens, ResultLabelsHintAndLink)
{
    Open();
    // A serial of exactly 29 characters changes the provider label, as the second case shows.
    const wxString serial29(29, 'S');
    struct Case {
        const char* what;
        bool reportOk;
        wxString flags, itime, replyIsp, ftpIsp, isp, url;
        int cntenv;
        // Labels: serial, time, ISP, FTP ISP; nullptr = hidden, "*" = local
        // time, "=" = the serial itself.
        const char* shown[4];
        bool link;
        std::vector<Placed> drawn;
        std::vector<Placed> absent;
    };
    // With a report, label 0 shows szFlags and label 1 shows szItime, or the local time when that
    // is empty. Label 2 shows szReply_Isp, else "Corvane" for a 29-character serial, else gszIsp,
    // and is hidden when that is empty too. Label 3 shows szFtp_isp, else "Corvane FTP". An empty
    // serial blanks labels 0 and 1, hides 2 and 3, and draws BACKGROUND_FIN2 with no hint. A
    // failed report hides all four labels.
    const std::vector<Case> cases = {
        {"service texts", true, "A123", "2026/12/15 10:00:00", "Net & Co", "Ftp & Co", "whois", "http://r.example/1",
         7, {"A123", "2026/12/15 10:00:00", "Net & Co", "Ftp & Co"}, true,
         {{"BACKGROUND_FIN1", 0, 0}, {"RESULT_HINT", 0, 0}, {"RESULT_HINT_7", 80, 253}, {"BUTTON_R", 94, 286}},
         {}},
        {"29-character serial", true, serial29, "", "", "", "whois", "NULL", 42,
         {"=", "*", "Corvane", "Corvane FTP"}, false,
         {{"RESULT_HINT_4", 71, 253}, {"RESULT_HINT_2", 80, 253}}, {{"BUTTON_R", 94, 286}}},
        {"other serial", true, "B7", "", "", "", "whois", "NULL0000", 150, {"B7", "*", "whois", "Corvane FTP"}, false,
         {{"RESULT_HINT_9", 71, 253}, {"RESULT_HINT_9", 80, 253}}, {}},
        {"no serial", true, "", "t", "", "", "whois", "", 0, {"", "", nullptr, nullptr}, false,
         {{"BACKGROUND_FIN2", 0, 0}}, {{"RESULT_HINT", 0, 0}}},
        {"no provider name", true, "C1", "t", "", "", "", "file:///etc/passwd", -3, {"C1", "t", nullptr, "Corvane FTP"},
         false, {}, {{"RESULT_HINT", 0, 0}, {"BUTTON_R", 94, 286}}},
        {"report failed", false, "D1", "t", "isp", "ftp", "whois", "http://r.example/", 5,
         {nullptr, nullptr, nullptr, nullptr}, false, {{"BACKGROUND_FIN1", 0, 0}},
         {{"RESULT_HINT", 0, 0}, {"BUTTON_R", 94, 286}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Enter(11);
        ZUMO::ReportInfo& r = gpCom->gReportInfo[0];
        r = ZUMO::ReportInfo();
        gpCom->bReportOK[0] = c.reportOk;
        r.szFlags = c.flags;
        r.szItime = c.itime;
        r.szReply_Isp = c.replyIsp;
        r.szFtp_isp = c.ftpIsp;
        r.szResult_url = c.url;
        r.iCntenv = c.cntenv;
        gpCom->gszIsp = c.isp;
        Enter(6);
        const wxImage shot = Shot(c.drawn);
        const auto labels = Labels();
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            if (!c.shown[i]) {
                EXPECT_FALSE(labels[i]->IsShown());
                continue;
            }
            EXPECT_TRUE(labels[i]->IsShown());
            // "=" compares against the serial because the 29-character string is built at run
            // time, not written in the table.
            if (std::string(c.shown[i]) == "=")
                EXPECT_EQ(labels[i]->GetLabelText(), c.flags);
            else if (std::string(c.shown[i]) == "*")
                EXPECT_TRUE(labels[i]->GetLabelText().Matches("????" "/??" "/?? ??:??:??")) << labels[i]->GetLabelText();
            else
                EXPECT_EQ(labels[i]->GetLabelText(), wxString(c.shown[i]));
        }
        // Only the http address with a report shown opens a link. "NULL", "NULL0000", an empty
        // address, a file address or a failed report leave it hidden.
        EXPECT_EQ(w->IsResultLinkShown(), c.link);
        ExpectNotPlaced(shot, c.absent);
    }
}

// ---- clicks, hover, cursor ----

namespace {
// The three button points lie at y=392, in the row whose pictures start at y=375, to the right of
// x=420, 310 and 190. The link points lie over the version link and the result link.
const wxPoint kRight(460, 392), kMiddle(350, 392), kLeft(240, 392), kVersionLink(450, 362), kResultLink(190, 300),
    kNowhere(150, 342); // under the text box, beside the labels, over no rectangle
} // namespace

// The stand-in of the provider's service with one scenario; the web-service
// calls go to it while the object lives.
struct ServiceRoute {
    velmora_test::StandIn service;
    explicit ServiceRoute(const std::string& scenario)
    {
        if (!service.Ok()) return;
        service.Scenario(scenario);
        ZUMO::NET::detail::WebRoute route = ZUMO::NET::detail::DefaultRoute();
        route.webHost = "127.0.0.1";
        route.options.port = service.HttpPort();
        ZUMO::NET::detail::SetRoute(route);
    }
    ~ServiceRoute() { ZUMO::NET::detail::SetRoute(ZUMO::NET::detail::DefaultRoute()); }
};

class Input : public Screens {
protected:
    wxUIActionSimulator sim;
    // What of the simulated mouse the window has handled so far: each step
    // waits for its event instead of a fixed time.
    wxPoint lastMotion{-1, -1};
    // Counts of handled presses and releases. Press and Release wait for them to grow instead of
    // sleeping.
    int downs = 0, ups = 0;

    velmora_3Dialog& Open()
    {
        velmora_3Dialog& opened = Screens::Open();
        // The counters belong to the window just opened, so they start afresh with it.
        lastMotion = {-1, -1};
        downs = ups = 0;
        // The window's own handlers skip the events on, so both run.
        opened.Bind(wxEVT_MOTION, [this](wxMouseEvent& e) {
            // Skip lets the window's own motion handler run after this one.
            lastMotion = e.GetPosition();
            e.Skip();
        });
        opened.Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& e) {
            ++downs;
            e.Skip();
        });
        opened.Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& e) {
            ++ups;
            e.Skip();
        });
        return opened;
    }
    void MoveTo(const wxPoint& client)
    {
        // There means the pointer already rests on the point and the window has seen it there.
        // Moving to the same spot makes no motion event, so the wait for one is skipped.
        const bool there = w->ScreenToClient(wxGetMousePosition()) == client && lastMotion == client;
        sim.MouseMove(w->ClientToScreen(client));
        // First waits for the pointer itself to arrive, then below for the window to handle a
        // motion event at that point.
        PumpUntil([&] { return w->ScreenToClient(wxGetMousePosition()) == client; }, 5000ms);
        // A pointer that did not move makes no motion event.
        if (!there) PumpUntil([&] { return lastMotion == client; }, 5000ms);
    }
    // A press within the double-click time of the last one comes as a double
    // click, which the window does not take as a press: it waits that out.
    void Press()
    {
        // The wait is the system's double-click time plus a margin of 50 ms.
        Pump(std::chrono::milliseconds(wxSystemSettings::GetMetric(wxSYS_DCLICK_MSEC)) + 50ms);
        const int before = downs;
        sim.MouseDown();
        ASSERT_TRUE(PumpUntil([&] { return downs > before; }, 5000ms)) << "the press was not handled";
    }
    // The release and what its handler queued.
    void Release()
    {
        const int before = ups;
        sim.MouseUp();
        ASSERT_TRUE(PumpUntil([&] { return ups > before; }, 5000ms)) << "the release was not handled";
        // Runs handlers the release queued, such as a posted state change, before the caller looks
        // at calls.
        wxTheApp->ProcessPendingEvents();
    }
    void Click(const wxPoint& client)
    {
        MoveTo(client);
        Press();
        Release();
    }
    // Opens a window (with env as it is now) on the terms screen and clicks
    // its middle button with Shift held.
    void ShiftClickOnTheTerms()
    {
        Open();
        // Parks the pointer over no rectangle before the state changes, so the later move onto the
        // button is a real motion.
        MoveTo(kNowhere);
        Enter(4);
        // The log is cleared after entering the terms, so only the Shift click's calls are
        // compared.
        calls = Calls();
        MoveTo(kMiddle);
        sim.KeyDown(WXK_SHIFT);
        // Waits until the key is seen as down, so the press carries Shift.
        ASSERT_TRUE(PumpUntil([] { return wxGetKeyState(WXK_SHIFT); }, 5000ms));
        Press();
        Release();
        sim.KeyUp(WXK_SHIFT);
        ASSERT_TRUE(PumpUntil([] { return !wxGetKeyState(WXK_SHIFT); }, 5000ms));
    }
};

TEST_F(Input, EachRectangleInEachState)
{
    Open();
    struct Case {
        int state;
        wxPoint at;
        std::vector<std::string> calls;
        int stateAfter; // 0: unchanged
    };
    // States 1 and 2 exit on the right button and open the browser then exit on the middle one. In
    // state 2 the left button leads to the terms (4). In the terms, the version link leads to the
    // version view (10), whose right button returns to 4. In the test screen (5) and the status
    // screen (12), only the right button acts. The terms' middle button calls stateTest because
    // ResetResult left no announcement.
    const std::vector<Case> cases = {
        {1, kRight, {"exit"}, 0},
        {1, kMiddle, {"browser", "exit"}, 0},
        {1, kLeft, {}, 0},
        {1, kVersionLink, {}, 0},
        {2, kRight, {"exit"}, 0},
        {2, kMiddle, {"browser", "exit"}, 0},
        {2, kLeft, {}, 4},
        {4, kRight, {"exit"}, 0},
        {4, kMiddle, {"stateTest"}, 0},
        {4, kLeft, {}, 0},
        {4, kVersionLink, {}, 10},
        {5, kRight, {"exit"}, 0},
        {5, kMiddle, {}, 0},
        {5, kVersionLink, {}, 0},
        {6, kRight, {"exit"}, 0},
        {6, kMiddle, {"stateAgain"}, 0},
        {6, kResultLink, {"browser"}, 0},
        {8, kRight, {"exit"}, 0},
        {8, kMiddle, {"stateTest"}, 0},
        {8, kLeft, {}, 0},
        {10, kRight, {}, 4},
        {10, kMiddle, {}, 0},
        {12, kRight, {"exit"}, 0},
        {12, kMiddle, {}, 0},
    };
    gpCom->bReportOK[0] = true;
    gpCom->gReportInfo[0].szResult_url = "r.example/result?id=9";
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << c.state << " at " << c.at.x << "," << c.at.y);
        // Each case parks the pointer first, so entering a state happens with no rectangle under
        // it.
        MoveTo(kNowhere);
        Enter(c.state);
        calls = Calls();
        Click(c.at);
        if (c.stateAfter) {
            // The state change after a click may be posted, so it is waited for rather than read
            // at once.
            EXPECT_TRUE(PumpUntil([&] { return w->GetScreenState() == c.stateAfter; }, 2000ms))
                << "state " << w->GetScreenState();
        } else {
            EXPECT_EQ(w->GetScreenState(), c.state);
        }
        EXPECT_EQ(calls.log, c.calls);
    }
}

TEST_F(Input, BrowserAddresses)
{
    Open();
    struct Case {
        int state;
        const char* update;
        const char* result;
        const char* opened; // nullptr: nothing opened
    };
    const Case cases[] = {
        {1, "", "", "http://speedtest.corvane.example/velmora.html"},
        {2, "https://dl.corvane.example/new", "", "https://dl.corvane.example/new"},
        {1, "dl.corvane.example/new", "", "http://dl.corvane.example/new"},
        {2, "file:///bin/sh", "", "http://speedtest.corvane.example/velmora.html"},
        {6, "", "https://r.example/x", "https://r.example/x"},
        {6, "", "NULL", nullptr},
        {6, "", "NULL1234", nullptr},
        {6, "", "javascript:alert(1)", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.update << c.result);
        MoveTo(kNowhere);
        gpCom->gszUpdate_url = c.update;
        gpCom->bReportOK[0] = true;
        gpCom->gReportInfo[0].szResult_url = c.result;
        Enter(c.state);
        calls = Calls();
        Click(c.state == 6 ? kResultLink : kMiddle);
        if (c.opened) {
            ASSERT_EQ(calls.urls.size(), 1u);
            EXPECT_EQ(calls.urls[0], c.opened);
        } else {
            EXPECT_TRUE(calls.urls.empty());
        }
    }
}

TEST_F(Input, PressAndReleaseMustBeOnTheSameRectangle)
{
    Open();
    Enter(1);
    struct Case {
        const char* what;
        wxPoint pressed;
        std::vector<wxPoint> movedTo; // the last is where the button is released
        std::vector<std::string> calls;
    };
    // A release acts only on the rectangle that was pressed. Moving off and back before releasing
    // still counts, but a release on another button does nothing.
    const Case cases[] = {
        {"pressed on the right button, released elsewhere", kRight, {kNowhere}, {}},
        {"pressed there, moved off and back", kRight, {kNowhere, kRight}, {"exit"}},
        {"pressed on one button, released on another", kMiddle, {kRight}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        calls = Calls();
        MoveTo(c.pressed);
        Press();
        for (const wxPoint& p : c.movedTo) MoveTo(p);
        Release();
        EXPECT_EQ(calls.log, c.calls);
    }
}

TEST_F(Input, TermsWithAnAnnouncementShowTheBulletinFirst)
{
    Open();
    // An announcement not yet shown sends the terms' middle button to the bulletin (8), which is
    // marked as shown. No hook is called, and the bulletin's own middle button starts the test.
    gpCom->gszAnnouncement = "notice";
    Enter(4);
    Click(kMiddle);
    EXPECT_TRUE(PumpUntil([&] { return w->GetScreenState() == 8; }, 2000ms));
    EXPECT_TRUE(gpCom->gbAnnounceShown.load());
    EXPECT_TRUE(calls.log.empty());
}

TEST_F(Input, ShiftOnTheTermsScreen)
{
    struct Case {
        bool allowed;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {true, {"reportUserWanIP", "getTraceConfig", "tracert", "exit"}},
        {false, {"reportUserWanIP", "getTraceConfig", "stateTest"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.allowed ? "allowed" : "not allowed");
        // Stands in for the settings call and sets gbTest_Allow as its reply would, choosing
        // between the route diagnostics and the test.
        env.getTraceConfig = [allowed = c.allowed](ZUMO::ISequenceSink&) {
            calls.shiftCallsOffGuiThread = calls.shiftCallsOffGuiThread && !wxThread::IsMain();
            gpCom->gbTest_Allow = allowed;
            calls.log.push_back("getTraceConfig");
        };
        // Non-empty addresses are set first, so the "null" values checked at the end come from the
        // Shift path.
        gpCom->gszWanIPv4 = wxString("192.0.2.1");
        gpCom->gszWanIPv6 = wxString("2001:db8::1");
        ASSERT_NO_FATAL_FAILURE(ShiftClickOnTheTerms());
        // The joined calls' outcome comes through the event loop.
        PumpUntil([&] { return calls.log.size() >= c.calls.size(); }, 10000ms);
        // Joins the Shift path's workers, so none of them runs into the next case.
        EXPECT_TRUE(ZUMO::WorkerRegistry::Instance().JoinAll(5000ms));
        EXPECT_EQ(calls.log, c.calls);
        EXPECT_TRUE(calls.shiftCallsOffGuiThread);
        // The Shift path leaves both stored WAN addresses as "null", whatever they held before.
        EXPECT_EQ(gpCom->gszWanIPv4.Get(), "null");
        EXPECT_EQ(gpCom->gszWanIPv6.Get(), "null");
    }
}

// The trace settings are waited for as long as their call may take (its own
// deadlines: 30 s for the reply): a reply the stand-in holds for 16 s still
// opens the route diagnostics. Takes about 17 s.
TEST_F(Input, ShiftPathWaitsForALateTraceSettingsReply)
{
    const ServiceRoute route(R"({"/app/get_trace_cfg.aspx": {"delay": 16}})");
    ASSERT_TRUE(route.service.Ok()) << "the stand-in did not start";
    env.getTraceConfig = MainWindowEnvironment::Program().getTraceConfig;

    const auto clicked = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(ShiftClickOnTheTerms());
    EXPECT_TRUE(PumpUntil([] { return calls.count("exit") + calls.count("stateTest") > 0; }, 45000ms));
    // The program's call logs nothing itself, so the log holds the stubbed echo and what followed
    // the reply.
    EXPECT_EQ(calls.log, (std::vector<std::string>{"reportUserWanIP", "tracert", "exit"}));
    EXPECT_GE(std::chrono::steady_clock::now() - clicked, 16s);
    EXPECT_EQ(route.service.Journal().size(), 1u);
    EXPECT_TRUE(ZUMO::WorkerRegistry::Instance().JoinAll(5000ms));
}

// Closing the window while the Shift path waits for a settings reply that
// does not come ends the wait (the stop ends the call), and nothing follows
// it: neither the route diagnostics nor the test.
TEST_F(Input, ClosingEndsTheShiftPathsWait)
{
    const ServiceRoute route(R"({"/app/get_trace_cfg.aspx": {"fault": "hang"}})");
    ASSERT_TRUE(route.service.Ok()) << "the stand-in did not start";
    // Closing sets the worker registry's stop. This guard clears it when the test ends, on any
    // path, so later tests' workers run normally.
    struct StopCleared {
        ~StopCleared() { ZUMO::WorkerRegistry::Instance().ClearStop(); }
    } stopCleared;
    env.getTraceConfig = MainWindowEnvironment::Program().getTraceConfig;
    // Keeps the log entry, then runs the program's own exit, which closes the window.
    env.exitProgram = [logExit = env.exitProgram](velmora_3Dialog& window) {
        logExit(window);
        MainWindowEnvironment::Program().exitProgram(window);
    };

    ASSERT_NO_FATAL_FAILURE(ShiftClickOnTheTerms());
    ASSERT_TRUE(PumpUntil([&] { return route.service.Journal().size() == 1; }, 10000ms))
        << "no settings request came";
    w->Close();
    // Unstopped, the held call would run to its 30 s reply deadline.
    EXPECT_TRUE(ZUMO::WorkerRegistry::Instance().JoinAll(10000ms));
    Pump(300ms);
    // Only the echo ran before the close, and the close's exit follows. Neither tracert nor
    // stateTest may appear.
    EXPECT_EQ(calls.log, (std::vector<std::string>{"reportUserWanIP", "exit"}));
}

// The Shift path's calls may take their full deadlines: the terms screen
// keeps handling events meanwhile, a further click, with Shift or without,
// starts nothing (an ordinary one would start the test, whose own address
// echo would run beside the Shift path's), and the dialog follows once both
// calls are done.
TEST_F(Input, ShiftPathKeepsTheTermsScreenResponsive)
{
    std::atomic<bool> release{false};
    // Holds the address echo on its worker until release is set, or for at most 10 s.
    env.reportUserWanIP = [&release](ZUMO::ISequenceSink&) {
        calls.log.push_back("reportUserWanIP");
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!release.load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    };
    env.getTraceConfig = [](ZUMO::ISequenceSink&) {
        gpCom->gbTest_Allow = true;
        calls.log.push_back("getTraceConfig");
    };
    Open();
    MoveTo(kNowhere);
    Enter(4);
    calls = Calls();
    MoveTo(kMiddle);
    // Three clicks on the middle button while the echo is held. Only the first may start anything.
    for (const bool shift : {true, false, true}) {
        SCOPED_TRACE(shift ? "with Shift" : "without Shift");
        if (shift) {
            sim.KeyDown(WXK_SHIFT);
            ASSERT_TRUE(PumpUntil([] { return wxGetKeyState(WXK_SHIFT); }, 5000ms));
        }
        Press();
        Release();
        if (shift) {
            sim.KeyUp(WXK_SHIFT);
            ASSERT_TRUE(PumpUntil([] { return !wxGetKeyState(WXK_SHIFT); }, 5000ms));
        }
    }
    // The GUI thread still runs queued work while the first call is held.
    bool ran = false;
    // Queued work still runs, which shows the GUI thread is not blocked in the Shift path.
    w->CallAfter([&ran] { ran = true; });
    EXPECT_TRUE(PumpUntil([&] { return ran; }, 2000ms));
    // While the echo is held the settings call has not begun, and the two later clicks added
    // nothing.
    EXPECT_EQ(calls.log, std::vector<std::string>{"reportUserWanIP"});
    release = true;
    EXPECT_TRUE(PumpUntil([] { return calls.count("exit") == 1; }, 5000ms));
    Pump(100ms);
    // After release, the settings call runs and allows the diagnostics, so tracert and exit follow
    // once.
    EXPECT_EQ(calls.log, (std::vector<std::string>{"reportUserWanIP", "getTraceConfig", "tracert", "exit"}));
}

// An address echo that takes long (here 16 s) is waited for: the test the
// refusal leads to runs an echo of its own, and it starts only once this one
// can no longer write the addresses. Takes about 16 s.
TEST_F(Input, ShiftPathStartsTheTestOnlyOnceItsEchoHasEnded)
{
    std::atomic<bool> echoEnded{false};
    // The echo takes 16 s and sets echoEnded at its end.
    env.reportUserWanIP = [&echoEnded](ZUMO::ISequenceSink&) {
        std::this_thread::sleep_for(16s);
        echoEnded = true;
    };
    // The refusal sends the Shift path to the test instead of the diagnostics.
    env.getTraceConfig = [](ZUMO::ISequenceSink&) { gpCom->gbTest_Allow = false; };
    bool echoEndedAtTheTest = false;
    // Wraps the logging hook to note whether the echo had already ended when the test was started.
    env.stateTest = [&echoEndedAtTheTest, &echoEnded, logTest = env.stateTest](velmora_3Dialog& window) {
        echoEndedAtTheTest = echoEnded.load();
        logTest(window);
    };
    ASSERT_NO_FATAL_FAILURE(ShiftClickOnTheTerms());
    // The bound covers the 16 s echo with room to spare.
    EXPECT_TRUE(PumpUntil([] { return calls.count("stateTest") == 1; }, 30000ms));
    EXPECT_TRUE(echoEndedAtTheTest);
    EXPECT_TRUE(ZUMO::WorkerRegistry::Instance().JoinAll(20000ms));
}

TEST_F(Input, HoverShowsTheOverPictureAndTheHandCursor)
{
    Open();
    gpCom->bReportOK[0] = true;
    gpCom->gReportInfo[0].szResult_url = "http://r.example/";
    struct Case {
        int state;
        wxPoint at;
        Placed over; // name empty: no over picture
        bool hand;
    };
    // A valid cursor means the hand is set, and no cursor is set off the rectangles. The terms'
    // version link shows the hand without an over picture. The version view's middle point and the
    // status screen's right point show neither.
    const std::vector<Case> cases = {
        {1, kRight, {"BUTTON_C_OVER", 420, 375}, true},
        {1, kMiddle, {"BUTTON_D_OVER", 310, 375}, true},
        {1, kLeft, {"", 0, 0}, false},
        {2, kLeft, {"BUTTON_N_OVER", 190, 375, 91}, true},
        {4, kMiddle, {"BUTTON_Y_OVER", 310, 375}, true},
        {4, kVersionLink, {"", 0, 0}, true},
        {6, kMiddle, {"BUTTON_RT_OVER", 310, 375}, true},
        {6, kResultLink, {"BUTTON_R_OVER", 94, 286}, true},
        {8, kMiddle, {"BUTTON_N_OVER", 310, 375}, true},
        {10, kRight, {"BUTTON_P_OVER", 420, 375}, true},
        {10, kMiddle, {"", 0, 0}, false},
        {12, kRight, {"", 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << c.state << " at " << c.at.x << "," << c.at.y);
        MoveTo(kNowhere);
        Enter(c.state);
        // Parked over no rectangle, the window has no cursor set.
        EXPECT_FALSE(w->GetCursor().IsOk());
        MoveTo(c.at);
        // The over picture stays until the next repaint: no refresh here.
        if (!c.over.name.empty()) ExpectPlaced(ShotShowing(w.get(), {c.over}), {c.over});
        EXPECT_EQ(w->GetCursor().IsOk(), c.hand);
        MoveTo(kNowhere);
        // Leaving the rectangle removes the hand again.
        EXPECT_FALSE(w->GetCursor().IsOk());
    }
}

TEST_F(Input, TestScreenKeepsTheOverPictureWhileInside)
{
    Open();
    Enter(5);
    MoveTo(kRight);
    // The test screen redraws often, so both shots check the over picture survives repaints while
    // the pointer is inside. After leaving, the plain button picture returns.
    Shot({{"BUTTON_Q_OVER", 420, 375}});
    Shot({{"BUTTON_Q_OVER", 420, 375}}); // a later repaint too, while inside
    MoveTo(kNowhere);
    Shot({{"BUTTON_Q", 420, 375}});
}

TEST_F(Input, CloseBoxTakesTheClosePath)
{
    bool ownClosePath = false;
    // Logs the exit only, until ownClosePath is set. Then it runs the program's own exit.
    env.exitProgram = [&ownClosePath, logExit = env.exitProgram](velmora_3Dialog& window) {
        if (ownClosePath)
            MainWindowEnvironment::Program().exitProgram(window);
        else
            logExit(window);
    };
    Open();
    Enter(4);
    // GTK turns the close box into a close request like this one.
    w->Close();
    Pump(50ms);
    // The close request went through exitProgram. With only the logging hook, the window stays
    // shown.
    EXPECT_EQ(calls.log, std::vector<std::string>{"exit"});
    EXPECT_TRUE(w->IsShown());

    // With the program's own close path the window closes, once.
    ownClosePath = true;
    w->Close();
    // The program's own exit hides the window, and the close box leads there.
    EXPECT_TRUE(PumpUntil([&] { return !w->IsShown(); }, 2000ms));
}

// ---- keys ----

namespace {
struct Key {
    int code;
    // The character the key event carries. It is 0 for keys without one, and 'R' for the shifted
    // letter.
    int uni;
    bool shift = false, ctrl = false;
};
const Key kBack{WXK_BACK, WXK_BACK}, kDel{WXK_DELETE, WXK_DELETE}, kR{'R', 'r'}, kShiftR{'R', 'R', true},
    kHome{WXK_HOME, 0}, kCtrlHome{WXK_HOME, 0, false, true}, kShift{WXK_SHIFT, 0, true}, kCtrl{WXK_CONTROL, 0, false, true},
    kA{'A', 'a'};
} // namespace

TEST_F(Screens, HiddenKeySequences)
{
    Open();
    // Builds a key-down event and hands it straight to the window's handler, without a real
    // keyboard.
    auto press = [&](const Key& k) {
        wxKeyEvent e(wxEVT_KEY_DOWN);
        e.m_keyCode = k.code;
        e.m_uniChar = k.uni;
        e.m_shiftDown = k.shift;
        e.m_controlDown = k.ctrl;
        e.SetEventObject(w.get());
        w->GetEventHandler()->ProcessEvent(e);
    };
    struct Case {
        std::vector<Key> keys;
        bool opens;
    };
    // A sequence opens when Back or Delete is followed by r, or when r is followed by Home, with
    // or without Ctrl. Shift+R does not count, and any other key in between breaks the sequence. A
    // Shift or Ctrl pressed alone is skipped.
    const std::vector<Case> cases = {
        {{kBack, kR}, true},
        {{kDel, kR}, true},
        {{kR, kHome}, true},
        {{kR, kCtrlHome}, true},
        {{kBack, kShiftR}, false},
        {{kBack, kShift, kR}, true}, // a modifier alone is not a key of the sequence
        {{kR, kCtrl, kHome}, true},
        {{kBack, kA, kR}, false},
        {{kR, kA, kHome}, false},
        {{kHome}, false},
        {{kR, kR}, false},
    };
    // The terms screen (4) opens the report dialog and the result screen (6) the QR dialog. The
    // version-failure screen (1) opens nothing for any sequence.
    for (int state : {4, 6, 1}) {
        Enter(state);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "state " << state << ", case " << (&c - cases.data()));
            // A leading unrelated key makes each case start after a key that is not part of any
            // sequence.
            press(kA);
            calls = Calls();
            for (const Key& k : c.keys) press(k);
            const char* action = state == 4 ? "report" : state == 6 ? "qr" : nullptr;
            if (c.opens && action)
                EXPECT_EQ(calls.log, std::vector<std::string>{action});
            else
                EXPECT_TRUE(calls.log.empty());
        }
    }
    // The last key pressed, that of the final case, is kept in its upper-case code 'R'.
    EXPECT_EQ(w->GetLastKey(), 'R');
}

TEST_F(Screens, QrCodeCarriesTheResultLine)
{
    Open();
    gpCom->gReportInfo[0].szFlags = "A1";
    gpCom->gReportInfo[0].szItime = "2026/12/15 21:00:00";
    gpCom->bReportOK[0] = true;
    gpCom->gdDLSpeed = 123456.789;
    gpCom->gdULSpeed = 5.5;
    Enter(6);
    velmora_test::PressBackThenR(*w);
    ASSERT_EQ(calls.log, std::vector<std::string>{"qr"});
    // The speeds as the result screen wrote them back.
    const wxString line = "A1;2026/12/15 21:00:00;123456.79;5.50";
    // The QR text is the line encoded with XorEncodeUcs2Text and the settings' kQrKey.
    EXPECT_EQ(calls.qrCode, XorEncodeUcs2Text(ZUMO::Settings::kQrKey, line));
    EXPECT_FALSE(calls.qrCode.empty());
    // The QR dialog is placed 320 right and 100 down from the window's position.
    EXPECT_EQ(calls.qrAt, w->GetPosition() + wxPoint(320, 100));
}
