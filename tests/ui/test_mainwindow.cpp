#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/animate.h>
#include <wx/app.h>
#include <wx/modalhook.h>
#include <wx/mstream.h>
#include <wx/snglinst.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include "common/events.h"
#include "common/logwriter.h"
#include "common/programend.h"
#include "common/paramfile.h"
#include "common/resources.h"
#include "common/singleinstance.h"
#include "common/workers.h"
#include "gCommon.h"
#include "net/httpclient.h"
#include "net/scriptserver.h"
#include "platform/codepage.h"
#include "support/guipump.h"
#include "support/screenshot.h"
#include "support/testenv.h"
#include "support/windowtest.h"
#include "ui/pictures.h"
#include "ui/velmora_3Dialog.h"

using namespace std::chrono_literals;

namespace {

using velmora_test::ChildrenOf;
using velmora_test::Pump;
using velmora_test::PumpUntil;
using velmora_test::Screenshot;

// Message boxes are recorded, never shown; the surroundings answer as the
// test says.
class MainWindow : public velmora_test::WindowTest {
protected:
    int parameterReads = 0;
    int adapters = 1;

    void SetUp() override
    {
        WindowTest::SetUp();
        env.countAdapters = [this] { return adapters; };
        env.readParameterFile = [this] { ++parameterReads; };
    }

    // Test again (with a CPU sampler list for the loading state to empty)
    // while a worker of the last test runs until release is kept.
    static bool TestAgainOverAHeldWorker(velmora_3Dialog& w, const char* name, std::promise<void>& release)
    {
        std::shared_future<void> released = release.get_future().share();
        if (!ZUMO::WorkerRegistry::Instance().Start(name, [released] { released.wait(); })) return false;
        w.CpuSampler().start_compute_cpu_loading(2);
        w.vStateAgain();
        return true;
    }

    static bool AllButtonsLoaded(const velmora_3Dialog& w)
    {
        for (int i = 0; i < velmora_3Dialog::BUTTON_PICTURE_COUNT; ++i)
            if (!w.GetButtonPicture(static_cast<velmora_3Dialog::ButtonPicture>(i))) return false;
        return true;
    }
};

bool Inside(int x, int y, const wxRect& r) { return r.Contains(x, y); }

// Share of the picture's opaque pixels found on the screen at (x, y),
// leaving out the places other things cover.
double Match(const wxImage& screen, const wxImage& picture, int x0, int y0, const std::vector<wxRect>& covered = {})
{
    int compared = 0, equal = 0;
    for (int y = 0; y < picture.GetHeight(); ++y)
        for (int x = 0; x < picture.GetWidth(); ++x) {
            if (picture.HasAlpha() && picture.GetAlpha(x, y) < 250) continue;
            if (picture.HasMask() && picture.IsTransparent(x, y)) continue;
            const int sx = x0 + x, sy = y0 + y;
            bool skip = false;
            for (const wxRect& r : covered) skip = skip || Inside(sx, sy, r);
            if (skip) continue;
            ++compared;
            const int dr = std::abs(screen.GetRed(sx, sy) - picture.GetRed(x, y));
            const int dg = std::abs(screen.GetGreen(sx, sy) - picture.GetGreen(x, y));
            const int db = std::abs(screen.GetBlue(sx, sy) - picture.GetBlue(x, y));
            if (dr <= 24 && dg <= 24 && db <= 24) ++equal;
        }
    return compared ? double(equal) / compared : 0.0;
}

std::vector<wxImage> GifFrames(const char* name)
{
    std::vector<wxImage> frames;
    const ResourceBlob* blob = FindResource(name);
    if (!blob) return frames;
    wxMemoryInputStream counted(blob->data, blob->size);
    const int count = wxImage::GetImageCount(counted, wxBITMAP_TYPE_GIF);
    for (int i = 0; i < count; ++i) {
        wxMemoryInputStream in(blob->data, blob->size);
        wxImage frame;
        if (frame.LoadFile(in, wxBITMAP_TYPE_GIF, i)) frames.push_back(frame);
    }
    return frames;
}

} // namespace

TEST_F(MainWindow, OpensFixedInTheLoadingState)
{
    velmora_3Dialog w(nullptr, wxID_ANY, env);
    ASSERT_FALSE(w.IsErrorExit());
    EXPECT_EQ(w.GetTitle(), wxString(L"Corvane測速軟體 VELMORA"));
    EXPECT_EQ(w.GetClientSize(), wxSize(520, 420));
    EXPECT_EQ(w.GetScreenState(), 11);
    EXPECT_EQ(w.GetPreviousScreenState(), 9);
    EXPECT_EQ(parameterReads, 1);
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(w.HasFlag(wxRESIZE_BORDER));
    EXPECT_FALSE(w.HasFlag(wxMINIMIZE_BOX));
    EXPECT_TRUE(w.HasFlag(wxCLOSE_BOX));
    EXPECT_EQ(w.GetMaxClientSize(), wxSize(520, 420));
    EXPECT_TRUE(w.IsDoubleBuffered());
    EXPECT_EQ(gpCom->gszVersion, "3.0.3");
    EXPECT_EQ(gpCom->gszAppVersion, "3.0");
    // The loading state's reset of the shared state.
    EXPECT_EQ(gpCom->giResultHide.load(), 4);
    EXPECT_EQ(gpCom->gICMPinfo.iMinRTT4, 1000000);
    EXPECT_EQ(gpCom->gICMPinfo.szRTT6, "0,0,0");

    // Six labels, the text box, two animations; in the loading state only
    // the loading animation is shown, where the layout put it.
    EXPECT_EQ(ChildrenOf<wxStaticTextTransparent>(&w).size(), 6u);
    auto memo = ChildrenOf<wxTextCtrl>(&w);
    ASSERT_EQ(memo.size(), 1u);
    EXPECT_EQ(memo[0]->GetName(), "ID_TEXTCTRL_MemoAnouncement");
    EXPECT_EQ(memo[0]->GetRect(), wxRect(17, 56, 490, 280));
    EXPECT_FALSE(memo[0]->IsShown());
    for (auto* label : ChildrenOf<wxStaticTextTransparent>(&w)) EXPECT_FALSE(label->IsShown());
    // The result labels in creation order: serial, time, ISP, FTP ISP.
    const auto labels = ChildrenOf<wxStaticTextTransparent>(&w);
    const wxRect places[] = {{84, 360, 350, 14}, {84, 346, 350, 14}, {84, 374, 200, 14}, {84, 388, 200, 14}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(labels[i]->GetRect(), places[i]);
        EXPECT_EQ(labels[i]->GetFont().GetPointSize(), 8);
        const wxString face = labels[i]->GetFont().GetFaceName();
        EXPECT_TRUE(face == wxString(L"微軟正黑體") || face == "Noto Sans CJK TC") << face.utf8_str();
    }
    auto animations = ChildrenOf<wxAnimationCtrl>(&w);
    ASSERT_EQ(animations.size(), 2u);
    EXPECT_EQ(animations[0]->GetRect(), wxRect(101, 172, 57, 57));
    EXPECT_TRUE(animations[0]->IsShown());
    EXPECT_TRUE(animations[0]->IsPlaying());
    EXPECT_EQ(animations[1]->GetRect(), wxRect(213, 180, 105, 105));
    EXPECT_FALSE(animations[1]->IsShown());

    // Entering the loading state again (a test again) starts afresh.
    w.CpuSampler().start_compute_cpu_loading(2);
    ASSERT_EQ(w.CpuSampler().CoreCount(), 2u);
    gpCom->giResultHide = 1;
    w.vStateLoading();
    EXPECT_EQ(w.CpuSampler().CoreCount(), 0u);
    EXPECT_EQ(gpCom->giResultHide.load(), 4);
    EXPECT_EQ(w.GetScreenState(), 11);
    EXPECT_EQ(w.GetPreviousScreenState(), 11);
    EXPECT_TRUE(animations[0]->IsShown());

    // The button pictures arrive from their thread, at their sizes.
    ASSERT_TRUE(PumpUntil([&] { return AllButtonsLoaded(w); }));
    EXPECT_EQ(w.GetButtonPicture(velmora_3Dialog::BTN_C)->GetSize(), wxSize(97, 41));
    EXPECT_EQ(w.GetButtonPicture(velmora_3Dialog::BTN_N)->GetSize(), wxSize(100, 41));
    EXPECT_EQ(w.GetButtonPicture(velmora_3Dialog::BTN_N_SMALL)->GetSize(), wxSize(91, 41));
    EXPECT_EQ(w.GetButtonPicture(velmora_3Dialog::BTN_R_OVER)->GetSize(), wxSize(200, 32));
}

TEST_F(MainWindow, LoadingScreenShowsItsPicturesInPlace)
{
    velmora_3Dialog w(nullptr, wxID_ANY, env);
    w.Show();
    w.Raise();
    const wxRect connecting(152, 180, 281, 41), animation(101, 172, 57, 57);
    const wxImage background = LoadJpgImage("BACKGROUND", wxSize(520, 420));
    ASSERT_TRUE(background.IsOk());
    const wxImage connectingPic = LoadPngImage("CONNECTING", wxSize(281, 41));
    ASSERT_TRUE(connectingPic.IsOk());
    // GTK paints some time after the window shows: the shot is taken once
    // both pictures are there (or the bound passes and the checks say what is not).
    wxImage shot;
    PumpUntil(
        [&] {
            shot = Screenshot(&w);
            return shot.GetSize() == wxSize(520, 420) &&
                   Match(shot, background, 0, 0, {connecting, animation}) > 0.97 &&
                   Match(shot, connectingPic, 152, 180, {animation}) > 0.97;
        },
        10000ms);
    ASSERT_EQ(shot.GetSize(), wxSize(520, 420));
    if (const char* keep = std::getenv("VELMORA_KEEP_SCREENSHOT")) shot.SaveFile(keep, wxBITMAP_TYPE_PNG);

    EXPECT_GT(Match(shot, background, 0, 0, {connecting, animation}), 0.97) << "BACKGROUND at (0, 0)";
    EXPECT_GT(Match(shot, connectingPic, 152, 180, {animation}), 0.97) << "CONNECTING at (152, 180)";

    // The animation shows one of its frames at its place.
    const std::vector<wxImage> frames = GifFrames("LOADING");
    ASSERT_FALSE(frames.empty());
    double best = 0;
    for (const wxImage& f : frames) best = std::max(best, Match(shot, f, 101, 172));
    EXPECT_GT(best, 0.9) << "LOADING at (101, 172)";
    w.Hide();
}

TEST_F(MainWindow, KeyInTheTextBoxReachesTheWindowsHandler)
{
    velmora_3Dialog w(nullptr, wxID_ANY, env);
    w.Show();
    auto memo = ChildrenOf<wxTextCtrl>(&w);
    ASSERT_EQ(memo.size(), 1u);
    memo[0]->Show();
    memo[0]->SetFocus();
    Pump(300ms);

    // A real key press through the X server, with the pointer over the box
    // (no window manager gives focus otherwise).
    wxUIActionSimulator sim;
    sim.MouseMove(memo[0]->ClientToScreen(wxPoint(20, 20)));
    Pump(100ms);
    sim.Char('R');
    if (!PumpUntil([&] { return w.GetLastKey() == 'R'; }, 2000ms)) {
        ADD_FAILURE() << "the simulated key did not arrive (last key " << w.GetLastKey() << ")";
    }

    // The same through the box's own event handler, as GTK delivers it.
    wxKeyEvent key(wxEVT_KEY_DOWN);
    key.m_keyCode = WXK_HOME;
    key.SetEventObject(memo[0]);
    memo[0]->GetEventHandler()->ProcessEvent(key);
    EXPECT_EQ(w.GetLastKey(), WXK_HOME);

    // Every other child is bound as well: labels, animations.
    int code = 1000;
    for (wxWindow* child : w.GetChildren()) {
        wxKeyEvent k(wxEVT_KEY_DOWN);
        k.m_keyCode = ++code;
        k.SetEventObject(child);
        child->GetEventHandler()->ProcessEvent(k);
        EXPECT_EQ(w.GetLastKey(), code) << child->GetClassInfo()->GetClassName();
    }
    EXPECT_EQ(code, 1000 + 9);
    w.Hide();
}

TEST_F(MainWindow, NoConnectedAdapterShowsOnlyTheCode8Message)
{
    adapters = 0;
    const std::size_t workersBefore = ZUMO::WorkerRegistry::Instance().Running();
    velmora_3Dialog w(nullptr, wxID_ANY, env);
    EXPECT_TRUE(w.IsErrorExit());
    Pump(300ms);
    EXPECT_FALSE(w.IsShown());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].style, wxOK | wxICON_ERROR);
    EXPECT_EQ(boxes[0].message, ZUMO::CodePage::FromAnsi(DecodeLetterPairs(gErrorMessages[8])));
    EXPECT_EQ(boxes[0].caption, ZUMO::CodePage::FromAnsi(DecodeLetterPairs(gErrorCaptions[8])));
    EXPECT_FALSE(boxes[0].message.empty());
    EXPECT_EQ(parameterReads, 0);
    EXPECT_TRUE(ChildrenOf<wxAnimationCtrl>(&w).empty());
    EXPECT_EQ(ZUMO::WorkerRegistry::Instance().Running(), workersBefore);
    EXPECT_FALSE(w.GetButtonPicture(velmora_3Dialog::BTN_C));
    EXPECT_NE(w.GetScreenState(), 11);
}

// Which codes show a message, with which style, with and without the
// automatic-test mode; every code closes the window.
TEST_F(MainWindow, ErrorExitMessagesByCode)
{
    struct Case {
        unsigned char code;
        bool autoTest;
        long style; // 0: no message
    };
    const Case cases[] = {
        {8, false, wxOK | wxICON_ERROR}, {8, true, 0},  {10, false, wxOK | wxICON_INFORMATION},
        {10, true, 0}, {7, false, wxOK | wxICON_INFORMATION}, {7, true, wxOK | wxICON_INFORMATION},
        {3, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << int(c.code) << " autotest " << c.autoTest);
        velmora_3Dialog w(nullptr, wxID_ANY, env);
        w.Show();
        Pump(50ms);
        boxes.clear();
        gpCom->gbAutoTest = c.autoTest;
        velmora_3Dialog::vShowErrorAndExit(&w, c.code);
        if (c.style) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].style, c.style);
        } else {
            EXPECT_TRUE(boxes.empty());
        }
        EXPECT_FALSE(w.IsShown());
        gpCom->gbAutoTest = false;
    }
}

// The program's own environment fills every seam: the window calls them
// without looking first.
TEST(MainWindowEnvironment, ProgramFillsEverySeam)
{
    const MainWindowEnvironment env = MainWindowEnvironment::Program();
    EXPECT_TRUE(env.stateTest && env.stateAgain && env.exitProgram && env.closeBegins);
    EXPECT_TRUE(env.reportUserWanIP && env.getTraceConfig);
    EXPECT_TRUE(env.tracertDialog && env.reportDialog && env.qrcodeDialog && env.launchBrowser);
    EXPECT_TRUE(env.messageBox && env.report.messageBox);
    EXPECT_TRUE(env.countAdapters && env.readParameterFile && env.loadingThreads && env.stateObserver);

    // Its parameter reading is the program's: the file beside the program.
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string path = exe.substr(0, exe.rfind('/')) + "/" + ZUMO::kParameterFileName;
    ZUMO::gCommon state;
    ZUMO::gCommon* const saved = gpCom;
    gpCom = &state;
    std::ofstream(path) << "FtpServer beside.example\nTestSec 21,31\n";
    env.readParameterFile();
    std::filesystem::remove(path);
    gpCom = saved;
    EXPECT_EQ(state.gszFtpServer, "beside.example");
    EXPECT_EQ(state.giUl_duration, 21);
    EXPECT_EQ(state.giDl_duration, 31);
}

// Two windows at once, each with its own surroundings: what one shows or
// reads never reaches the other's.
TEST_F(MainWindow, EachWindowKeepsItsOwnEnvironment)
{
    std::vector<velmora_test::ShownBox> otherBoxes;
    int otherReads = 0;
    MainWindowEnvironment other = velmora_test::WindowEnvironment(otherBoxes);
    other.readParameterFile = [&otherReads] { ++otherReads; };
    velmora_3Dialog first(nullptr, wxID_ANY, env);
    velmora_3Dialog second(nullptr, wxID_ANY, other);
    EXPECT_EQ(parameterReads, 1);
    EXPECT_EQ(otherReads, 1);
    velmora_3Dialog::vShowErrorAndExit(&second, 7);
    EXPECT_TRUE(boxes.empty());
    ASSERT_EQ(otherBoxes.size(), 1u);
    EXPECT_EQ(otherBoxes[0].message, ZUMO::CodePage::FromAnsi(DecodeLetterPairs(gErrorMessages[7])));
    first.MessageBoxByEvent(L"標題", L"內文");
    ASSERT_TRUE(PumpUntil([&] { return !boxes.empty(); }));
    EXPECT_EQ(otherBoxes.size(), 1u);
}

TEST_F(MainWindow, ErrorExitFromAWorkerRunsOnTheGuiThread)
{
    velmora_3Dialog w(nullptr, wxID_ANY, env);
    w.Show();
    Pump(50ms);
    std::thread worker([&] { velmora_3Dialog::vShowErrorAndExit(&w, 7); });
    worker.join();
    EXPECT_TRUE(boxes.empty()) << "shown before the GUI thread ran";
    ASSERT_TRUE(PumpUntil([&] { return !boxes.empty(); }));
    EXPECT_TRUE(boxes[0].onGuiThread);
    EXPECT_EQ(boxes[0].message, ZUMO::CodePage::FromAnsi(DecodeLetterPairs(gErrorMessages[7])));
    EXPECT_TRUE(PumpUntil([&] { return !w.IsShown(); }));
}

// A window destroyed while its button thread still works: the thread ends
// without touching it, and nothing arrives later.
TEST_F(MainWindow, ClosingWhileButtonsLoadIsSafe)
{
    for (int i = 0; i < 5; ++i) {
        auto w = std::make_unique<velmora_3Dialog>(nullptr, wxID_ANY, env);
        w.reset();
    }
    Pump(300ms);
    EXPECT_TRUE(ZUMO::WorkerRegistry::Instance().JoinAll(5s));
}

TEST_F(MainWindow, MessageBoxEventShowsItsTexts)
{
    velmora_3Dialog w(nullptr, wxID_ANY, env);
    std::thread worker([&] { w.MessageBoxByEvent(L"標題", L"內文"); });
    worker.join();
    ASSERT_TRUE(PumpUntil([&] { return !boxes.empty(); }));
    EXPECT_EQ(boxes[0].caption, wxString(L"標題"));
    EXPECT_EQ(boxes[0].message, wxString(L"內文"));
    EXPECT_EQ(boxes[0].style, wxCLOSE);
}

// Every poster queues its own type with its own name, to the window itself.
TEST_F(MainWindow, PostersQueueTheirTypes)
{
    velmora_3Dialog w(nullptr, wxID_ANY, env);
    struct Case {
        void (velmora_3Dialog::*poster)();
        wxEventType type;
        const char* name;
    };
    const Case cases[] = {
        {&velmora_3Dialog::vStateVerFail, wxEVT_COMMAND_STATE_VER_FAIL, "vStateVerFail"},
        {&velmora_3Dialog::vStateVerAlarm, wxEVT_COMMAND_STATE_VER_ALARM, "vStateVerAlarm"},
        {&velmora_3Dialog::vStateAnnounce, wxEVT_COMMAND_STATE_ANNOUNCE, "vStateAnnounce"},
        {&velmora_3Dialog::vStateBulletin, wxEVT_COMMAND_STATE_BULLETIN, "vStateBulletin"},
        {&velmora_3Dialog::vStateLicense, wxEVT_COMMAND_STATE_LICENSE, "vStateLicense"},
        {&velmora_3Dialog::vUpdateStatus, wxEVT_COMMAND_UPDATE_STATUS, "vUpdateStatus"},
        {&velmora_3Dialog::showresult, wxEVT_COMMAND_SHOW_RESULT, "showresult"},
        {&velmora_3Dialog::vShowSpeedData, wxEVT_COMMAND_SHOW_SPEED_DATA, "vShowSpeedData"},
        {&velmora_3Dialog::DisableAllImgByEvent, wxEVT_THREAD_DISABLE_ALL_IMG, "[DisableAllImgByEvent]"},
    };
    std::vector<std::pair<wxEventType, wxString>> seen;
    auto record = [&](wxEvent& e) {
        wxString text;
        if (auto* c = dynamic_cast<wxCommandEvent*>(&e)) text = c->GetString();
        if (auto* t = dynamic_cast<wxThreadEvent*>(&e)) text = t->GetString();
        seen.emplace_back(e.GetEventType(), text);
        // Not passed on: the window's own handlers post further events
        // (the result screen posts its speed digits).
    };
    for (const Case& c : cases) w.Bind(wxEventTypeTag<wxEvent>(c.type), record);
    // Posted from a worker, as the test sequence does.
    std::thread worker([&] {
        for (const Case& c : cases) (w.*c.poster)();
    });
    worker.join();
    ASSERT_TRUE(PumpUntil([&] { return seen.size() >= std::size(cases); }));
    ASSERT_EQ(seen.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(seen[i].first, cases[i].type) << cases[i].name;
        EXPECT_EQ(seen[i].second, cases[i].name);
    }

    int step = -1, percent = -1, id = 0;
    wxObject* object = nullptr;
    w.Bind(wxEVT_COMMAND_UPDATE_PROGRESS, [&](MyUpdateProgressEvent& e) {
        step = e.iStep;
        percent = e.iPercent;
        id = e.GetId();
        object = e.GetEventObject();
        e.Skip();
    });
    std::thread progress([&] { w.UpdateProgress(1, 95); });
    progress.join();
    ASSERT_TRUE(PumpUntil([&] { return step != -1; }));
    EXPECT_EQ(step, 1);
    EXPECT_EQ(percent, 95);
    EXPECT_EQ(id, w.GetId());
    EXPECT_EQ(object, &w);
}

// The netsh probe runs its child on the window's process object and returns
// at once: a worker parses the output, and the child's end-of-process event
// lets the object go. A second probe takes a new one.
TEST_F(MainWindow, NetshProbeRunsItsChildOnTheWindowsProcessObject)
{
    // The program finds the stand-in beside itself: put it beside this test.
    const std::filesystem::path beside = std::filesystem::path(NetshStandInPath());
    std::error_code ec;
    std::filesystem::copy_file(velmora_test::BinaryDir() + "/netsh", beside,
                               std::filesystem::copy_options::overwrite_existing, ec);
    ASSERT_FALSE(ec) << ec.message();
    velmora_3Dialog w(nullptr, wxID_ANY, env);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        gpCom->gszNetshInfo = wxString("unset");
        w.GetNetshState();
        EXPECT_TRUE(PumpUntil([&] { return gpCom->gszNetshInfo.Get() != "unset"; }, 10000ms));
        // The stand-in beside the program always reports Chimney disabled;
        // without the child every value would be -1.
        EXPECT_TRUE(gpCom->gszNetshInfo.Get().StartsWith("-1,0,")) << gpCom->gszNetshInfo.Get();
        EXPECT_TRUE(PumpUntil([&] { return !w.HasNetshChild(); }, 10000ms))
            << "no end-of-process event for the netsh child";
    }
}

// A worker holds the window's sink, never the window: while the window lives
// its calls arrive; once the window is gone they are dropped, so a worker
// that outlives the bounded join at close touches nothing.
TEST_F(MainWindow, WorkerSinkReachesTheWindowOnlyWhileItLives)
{
    auto w = std::make_unique<velmora_3Dialog>(nullptr, wxID_ANY, env);
    std::shared_ptr<ZUMO::IEngineSink> sink = w->WorkerSink();
    int percent = -1;
    w->Bind(wxEVT_COMMAND_UPDATE_PROGRESS, [&](MyUpdateProgressEvent& e) {
        percent = e.iPercent;
        e.Skip();
    });
    std::thread([&] {
        sink->UpdateProgress(1, 40);
        sink->MessageBox(L"標題", L"內文");
    }).join();
    ASSERT_TRUE(PumpUntil([&] { return percent == 40 && boxes.size() == 1; }));
    w.reset();
    std::thread([&] {
        sink->UpdateProgress(1, 60);
        sink->MessageBox(L"late", L"late");
        sink->PostState("showresult");
    }).join();
    Pump(200ms);
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(percent, 40);
}

// Test again while a worker of the last test still runs: the GUI thread goes
// on while the worker is waited for, and the new test's loading state (which
// empties the CPU sampler's list) follows once it has ended.
TEST_F(MainWindow, TestAgainWaitsForTheLastTestOffTheGuiThread)
{
    auto& workers = ZUMO::WorkerRegistry::Instance();
    velmora_3Dialog w(nullptr, wxID_ANY, env);
    std::promise<void> release;
    ASSERT_TRUE(TestAgainOverAHeldWorker(w, "straggler", release));
    bool guiRan = false;
    w.CallAfter([&] { guiRan = true; });
    ASSERT_TRUE(PumpUntil([&] { return guiRan; }));
    EXPECT_EQ(w.CpuSampler().CoreCount(), 2u) << "a new test over the last one's worker";
    EXPECT_TRUE(workers.StopRequested());
    release.set_value();
    ASSERT_TRUE(PumpUntil([&] { return w.CpuSampler().CoreCount() == 0; }, 10000ms));
    EXPECT_FALSE(workers.StopRequested());
    EXPECT_EQ(w.GetScreenState(), 11);
    EXPECT_TRUE(boxes.empty());
}

// Test again after a dual-stack test whose runs ended 4 and 5: the loading
// state puts back everything it resets, before the new test's first call,
// and that call leaves without the last test's cookie.
TEST_F(MainWindow, TestAgainAfterFailedRunsStartsFromTheLoadingStatesReset)
{
    std::vector<std::string> firstCalls; // the first call's request, per loading state
    env.loadingThreads = [&firstCalls](velmora_3Dialog&) {
        velmora_test::ScriptServer server;
        server.Serve(velmora_test::ScriptServer::Action::Reply, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        ZUMO::NET::detail::ExchangeOptions options;
        options.port = server.Port();
        options.connectTimeout = options.writeTimeout = options.readTimeout = 10000ms;
        boost::system::error_code ec;
        ZUMO::NET::detail::HttpGet("127.0.0.1", "/app/get_testid2.aspx", ec, options);
        const auto requests = server.Requests();
        firstCalls.push_back(requests.empty() ? std::string("(none)") : requests[0]);
    };
    velmora_3Dialog w(nullptr, wxID_ANY, env);
    ASSERT_EQ(firstCalls.size(), 1u);

    // What that test left: its runs cleared the OK flags, the probes and the
    // settings call filled in their figures, the cookie is the last session's.
    ZUMO::gCommon& c = *gpCom;
    c.gszCookie = wxString("ASP.NET_SessionId=last-test");
    c.gcDualStackPass = 2;
    c.gdCpuLoadSum = 123.5;
    c.giAvailMemSum = 4096;
    c.giResourceSamples = 7;
    c.giResultHide = 1;
    c.gcFtpResultV4 = 4;
    c.gcFtpResultV6 = 5;
    for (auto* flag : {&c.gbDLOk, &c.gbULOk, &c.gbDLOk_v4, &c.gbULOk_v4, &c.gbDLOk_v6, &c.gbULOk_v6}) *flag = false;
    c.gszConnTypeV4 = wxString("PPPoE");
    c.gszConnTypeV6 = wxString("DHCPv6");
    ZUMO::IcmpResult ping;
    ping.iPingCnt = 5;
    ping.iTimeoutCnt = 1;
    ping.iMaxRTT = 30;
    ping.iMinRTT = 20;
    ping.iSumRTT = 125;
    ping.fAvgRTT = 25;
    ping.szRTT = "20,25,30";
    ping.bFinish = true;
    c.gICMPinfo.Publish(false, ping);
    c.gICMPinfo.Publish(true, ping);
    c.giNumberOfLogicalProcessors = 8;
    c.gbTest_Allow = true;

    w.vStateAgain();
    ASSERT_TRUE(PumpUntil([&] { return firstCalls.size() == 2; }, 15000ms));
    EXPECT_EQ(w.GetScreenState(), 11);
    EXPECT_EQ(firstCalls[1].find("Cookie"), std::string::npos) << firstCalls[1];
    EXPECT_NE(firstCalls[1].find("GET /app/get_testid2.aspx "), std::string::npos) << firstCalls[1];
    EXPECT_EQ(c.gszCookie.Get(), "");
    EXPECT_EQ(c.gcDualStackPass.load(), 0);
    EXPECT_EQ(c.gdCpuLoadSum.load(), 0.0);
    EXPECT_EQ(c.giAvailMemSum.load(), 0);
    EXPECT_EQ(c.giResourceSamples.load(), 0);
    EXPECT_EQ(c.giResultHide.load(), 4);
    for (auto* flag : {&c.gbDLOk, &c.gbULOk, &c.gbDLOk_v4, &c.gbULOk_v4, &c.gbDLOk_v6, &c.gbULOk_v6})
        EXPECT_TRUE(flag->load());
    EXPECT_EQ(c.gszConnTypeV4.Get(), "");
    EXPECT_EQ(c.gszConnTypeV6.Get(), "");
    for (bool v6 : {false, true}) {
        SCOPED_TRACE(v6 ? "IPv6 ping" : "IPv4 ping");
        const ZUMO::IcmpResult r = c.gICMPinfo.Result(v6);
        EXPECT_EQ(r.iMaxRTT, -1);
        EXPECT_EQ(r.iMinRTT, 1000000);
        EXPECT_EQ(r.iPingCnt, 0);
        EXPECT_EQ(r.iTimeoutCnt, 0);
        EXPECT_EQ(r.iSumRTT, 0);
        EXPECT_EQ(r.fAvgRTT, -1.0f);
        EXPECT_FALSE(r.bFinish);
        EXPECT_EQ(r.szRTT, "0,0,0");
    }
    // The plain fields the report reads.
    EXPECT_EQ(c.gICMPinfo.iMinRTT4, 1000000);
    EXPECT_EQ(c.gICMPinfo.fAvgRTT6, -1.0f);
    EXPECT_FALSE(c.gICMPinfo.bICMP4Finish.load());
    EXPECT_FALSE(c.gICMPinfo.bICMP6Finish.load());
    EXPECT_EQ(c.giNumberOfLogicalProcessors.load(), 1);
    EXPECT_FALSE(c.gbTest_Allow.load());
    EXPECT_TRUE(boxes.empty());
}

// A worker of the last test that does not end within the wait: the user is
// told, no test starts over it, and the next click takes effect once it ended.
TEST_F(MainWindow, TestAgainTellsTheUserWhenTheLastTestDoesNotEnd)
{
    auto& workers = ZUMO::WorkerRegistry::Instance();
    velmora_3Dialog w(nullptr, wxID_ANY, env);
    std::promise<void> release;
    ASSERT_TRUE(TestAgainOverAHeldWorker(w, "stuck", release));
    w.vStateAgain(); // a second click while waiting starts no second wait
    ASSERT_TRUE(PumpUntil([&] { return !boxes.empty(); }, 30000ms));
    Pump(100ms);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].onGuiThread);
    EXPECT_EQ(boxes[0].caption, "Velmora");
    EXPECT_EQ(w.CpuSampler().CoreCount(), 2u);
    release.set_value();
    ASSERT_TRUE(workers.JoinAll(5s));
    w.vStateAgain();
    EXPECT_EQ(w.CpuSampler().CoreCount(), 0u);
    EXPECT_FALSE(workers.StopRequested());
}

// The program's stream log is the target from the window's construction to
// the process's end: vSavelog lines reach standard error, a worker's too,
// and so do the lines logged once the window has gone (the close path's own
// and a stuck worker's), which must never make the toolkit open a log window
// of its own. The destructor releases the checker.
TEST_F(MainWindow, LogsToStandardErrorForTheRestOfTheProgram)
{
    std::ostringstream captured;
    std::streambuf* old = std::cerr.rdbuf(captured.rdbuf());
    wxLog* own = nullptr;
    {
        gpInstanceChecker = new wxSingleInstanceChecker(wxString::Format("velmora-test-%d", int(getpid())));
        velmora_3Dialog w(nullptr, wxID_ANY, env);
        own = wxLog::GetActiveTarget();
        vSavelog(L"[test] 100% 測速");
    }
    EXPECT_EQ(gpInstanceChecker, nullptr);
    EXPECT_EQ(wxLog::GetActiveTarget(), own);
    std::thread([] { vSavelog("[test]a worker after the window"); }).join();
    vSavelog("[test]the GUI thread after the window");
    {
        velmora_3Dialog again(nullptr, wxID_ANY, env);
        EXPECT_EQ(wxLog::GetActiveTarget(), own) << "a second window replaced the program's log";
    }
    wxLog::FlushActive();
    std::cerr.rdbuf(old);
    const std::string text = captured.str();
    for (const std::string& line : {std::string("after loading background"),
                                   wxString(L"[test] 100% 測速").ToStdString(wxConvUTF8),
                                   std::string("[test]a worker after the window"),
                                   std::string("[test]the GUI thread after the window")})
        EXPECT_NE(text.find(line), std::string::npos) << line << " is not in the log:\n" << text;
}

namespace {

// The modal boxes the toolkit opens meanwhile, recorded and never shown.
class ToolkitBoxes : public wxModalDialogHook {
public:
    std::vector<std::string> shown;
    ToolkitBoxes() { Register(); }
    ~ToolkitBoxes() override { Unregister(); }

protected:
    int Enter(wxDialog* dialog) override
    {
        wxString text = dialog->GetTitle();
        if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) text = box->GetCaption() + ": " + box->GetMessage();
        shown.push_back(text.utf8_string());
        return wxID_OK;
    }
};

} // namespace

// The toolkit's clean-up deletes the program's log first and cleans up the
// application after it (objects pending deletion and windows left go then),
// so a record logged there finds no target. It must not make the toolkit create
// its own, a log window that shows what it holds in a box at the clean-up's
// last flush, with the main window gone and the program still running.
TEST(ProgramLog, ARecordWithNoTargetMakesTheToolkitCreateNone)
{
    ToolkitBoxes boxes;
    // The harness makes sure of this for every window test; here the
    // program's log must do it alone.
    wxLog::DoCreateOnDemand();
    InstallProgramLog();
    delete wxLog::SetActiveTarget(nullptr);
    vSavelog("[test]logged with no target");
    wxLog::FlushActive();
    const bool made = wxLog::GetActiveTarget() != nullptr;
    // The harness's own protection again, for the tests after this one.
    wxLog::DontCreateOnDemand();
    delete wxLog::SetActiveTarget(new wxLogStderr);
    EXPECT_FALSE(made) << "a record with no target active made the toolkit create a log target of its own";
    EXPECT_EQ(boxes.shown, std::vector<std::string>{}) << "the toolkit showed the record in its log box";
}

// A step that ignores the stop outlives the window's wait and the exit's:
// the close path's end names it in the log and ends the process there, the
// log flushed, instead of waiting for it (the process's own statics stay, as
// the step may still use them).
TEST_F(MainWindow, TheCloseEndsTheProcessOverAStepThatIgnoresTheStop)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto waits = std::make_shared<std::atomic<bool>>(false);
    env.loadingThreads = [waits](velmora_3Dialog&) {
        ZUMO::WorkerRegistry::Instance().Start("send_http_a1", [waits] {
            vSavelog("[test]the step waits");
            waits->store(true);
            for (;;) std::this_thread::sleep_for(1h);
        });
    };
    EXPECT_EXIT(
        {
            {
                velmora_3Dialog w(nullptr, wxID_ANY, env);
                while (!waits->load()) std::this_thread::sleep_for(5ms);
            }
            ZUMO::EndWorkersAndReleaseSharedState(300ms, 3);
        },
        ::testing::ExitedWithCode(3),
        "\\[test\\]the step waits.*\\[~velmora_3Dialog\\]workers still running: send_http_a1.*"
        "\\[vExitProgram\\]workers still running: send_http_a1");
}
