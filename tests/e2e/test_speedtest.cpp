// One whole speed test of the real program in the lab: the program runs in
// the subscriber's namespace against the provider stand-in and the lab's FTP
// servers, on this test's X display; the test clicks its buttons, recognises
// its screens by their pictures, and reads what the stand-in saw.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <wx/string.h>

#include "gCommon.h"
#include "harness.h"
#include "platform/codepage.h"
#include "screens.h"
#include "support/testenv.h"
#include "xscreen.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using e2e::Screen;

namespace {

const std::string kMainTitle = "Corvane測速軟體 VELMORA";
// Client coordinates of the painted buttons' centres.
const int kButtonY = 393;
const int kMiddleX = 355, kRightX = 465, kLeftX = 240;
// Transfers of a few seconds keep a whole test short; the line is shaped
// low enough that a busy machine still fills it.
const char* const kRate = "20";
// The close path joins its workers for a bounded time; a user waits no longer.
const auto kCloseBound = 5s;

std::string Caption(int code)
{
    return std::string(ZUMO::CodePage::FromAnsi(DecodeLetterPairs(gErrorCaptions[code])).utf8_str());
}

// Payload kbit/s a shaped line leaves after the Ethernet, IP and TCP (with
// timestamps) headers of full frames.
[[maybe_unused]] double PayloadLimitKbps(double mbit, bool v6)
{
    return mbit * 1000.0 * (v6 ? 1428.0 : 1448.0) / 1514.0;
}

// The lab is usable once per run: root, and a lab that is up.
bool gLabChecked = false;
std::string gLabMissing;

// Puts the subscriber's line and its loopback down (no connected adapter
// at all) and brings them back as they were.
class AdapterGone {
public:
    AdapterGone()
    {
        const std::string r1 = e2e::LabValue("LAB_NS_R1"), sub = e2e::LabValue("LAB_NS_SUB");
        // The router keeps its addresses over the down and up.
        e2e::Run({"ip", "netns", "exec", r1, "sysctl", "-qw", "net.ipv6.conf.to-sub.keep_addr_on_down=1"});
        m_ok = e2e::Run({"ip", "-n", r1, "link", "set", "to-sub", "down"}) == 0 &&
               e2e::Run({"ip", "-n", sub, "link", "set", "lo", "down"}) == 0;
    }
    ~AdapterGone()
    {
        const std::string r1 = e2e::LabValue("LAB_NS_R1"), sub = e2e::LabValue("LAB_NS_SUB");
        e2e::Run({"ip", "-n", sub, "link", "set", "lo", "up"});
        e2e::Run({"ip", "-n", r1, "link", "set", "to-sub", "up"});
    }
    bool Ok() const { return m_ok; }

private:
    bool m_ok = false;
};

class SpeedTest : public ::testing::Test {
protected:
    fs::path dir;
    e2e::Program program;
    e2e::StandIn standin;
    xscreen::Id main = 0;
    std::vector<Screen> history;           // distinct screens in the order seen
    std::vector<std::string> boxesSeen;    // titles of the program's other windows
    std::set<std::string> stoppedServices;

    void SetUp() override
    {
        if (!gLabChecked) {
            gLabChecked = true;
            if (!e2e::LabUsable(gLabMissing)) gLabMissing = gLabMissing.empty() ? "no lab" : gLabMissing;
        }
        if (!gLabMissing.empty()) GTEST_SKIP() << gLabMissing;
        ASSERT_TRUE(xscreen::Open()) << "no X display";
        char tmpl[] = "/tmp/velmora-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        standin.Scenario("");
        ASSERT_EQ(e2e::LabCommand({"set", "--reset", "--rate", kRate}), 0);
        standin.Mark();
    }

    void TearDown() override
    {
        if (dir.empty()) return;
        program.Kill();
        if (HasFailure()) {
            std::cerr << "--- screens seen:";
            for (const Screen& s : history) std::cerr << " [" << s.Text() << "]";
            std::cerr << "\n--- other windows:";
            for (const std::string& t : boxesSeen) std::cerr << " [" << t << "]";
            const auto lines = e2e::Lines(program.Log());
            std::cerr << "\n--- last lines of the program's log (" << lines.size() << " lines):\n";
            for (std::size_t i = lines.size() > 80 ? lines.size() - 80 : 0; i < lines.size(); ++i)
                std::cerr << lines[i] << "\n";
        }
        standin.Scenario("");
        for (const std::string& s : stoppedServices) e2e::LabCommand({"service", "start", s});
        e2e::LabCommand({"set", "--reset"});
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    std::string Exe() const { return velmora_test::BinaryDir() + "/velmora_3"; }

    void Start(const std::string& exe = "")
    {
        main = 0;
        history.clear();
        boxesSeen.clear();
        ASSERT_TRUE(program.Start(exe.empty() ? Exe() : exe, dir.string()));
    }

    void StopService(const std::string& name)
    {
        ASSERT_EQ(e2e::LabCommand({"service", "stop", name}), 0);
        stoppedServices.insert(name);
    }

    // The program's windows other than the main window, by title.
    std::vector<std::pair<xscreen::Id, std::string>> Boxes()
    {
        std::vector<std::pair<xscreen::Id, std::string>> out;
        for (xscreen::Id w : xscreen::WindowsOf(program.Pid())) {
            const std::string t = xscreen::Title(w);
            if (t == kMainTitle) {
                if (!main) main = w;
                continue;
            }
            out.emplace_back(w, t);
            if (std::find(boxesSeen.begin(), boxesSeen.end(), t) == boxesSeen.end()) boxesSeen.push_back(t);
        }
        return out;
    }

    // One look at the main window; a new screen goes into the history.
    Screen Look()
    {
        Boxes();
        Screen s;
        xscreen::Image shot;
        if (main && xscreen::Shot(main, shot)) s = e2e::Classify(shot);
        if (s.state != 0 && (history.empty() || !(history.back() == s))) history.push_back(s);
        return s;
    }

    // Looks until `done` holds; false (and a failure naming `what`) when the
    // bound passes or the program ends first.
    bool WaitFor(const std::function<bool(const Screen&)>& done, std::chrono::milliseconds bound, const std::string& what)
    {
        const auto end = Clock::now() + bound;
        while (Clock::now() < end) {
            if (done(Look())) return true;
            if (!program.Running()) {
                ADD_FAILURE() << "the program ended while waiting for " << what << " (status " << program.Status()
                              << ")";
                return false;
            }
            std::this_thread::sleep_for(15ms);
        }
        ADD_FAILURE() << "no " << what << " within " << bound.count() << " ms";
        return false;
    }

    bool WaitForState(int state, std::chrono::milliseconds bound)
    {
        return WaitFor([state](const Screen& s) { return s.state == state; }, bound,
                       "screen " + std::to_string(state));
    }

    // The program's window of that title, once it shows one.
    xscreen::Id WaitForBox(const std::string& title, std::chrono::milliseconds bound)
    {
        const auto end = Clock::now() + bound;
        while (Clock::now() < end) {
            for (const auto& [w, t] : Boxes())
                if (t == title) return w;
            if (main) Look();
            if (!program.Running()) break;
            std::this_thread::sleep_for(20ms);
        }
        ADD_FAILURE() << "no window titled \"" << title << "\" within " << bound.count() << " ms";
        return 0;
    }

    // A click of the left mouse button at a client point of the main window.
    void Click(int x, int y)
    {
        int wx = 0, wy = 0, w = 0, h = 0;
        ASSERT_TRUE(main && xscreen::Geometry(main, wx, wy, w, h)) << "no main window to click";
        ASSERT_EQ(e2e::Run({"xdotool", "mousemove", "--sync", std::to_string(wx + x), std::to_string(wy + y), "click",
                            "1"}),
                  0);
        // The window reads the pointer when it handles the release: it must still be there.
        std::this_thread::sleep_for(300ms);
        e2e::Run({"xdotool", "mousemove", "--sync", "1270", "1015"});
    }
    void ClickMiddle() { Click(kMiddleX, kButtonY); }
    void ClickRight() { Click(kRightX, kButtonY); }

    // The program ends within the bound after a close request and without a crash.
    void ExpectEnds(std::chrono::milliseconds bound, const std::string& after)
    {
        program.CloseRequested();
        const bool ended = program.WaitExit(bound + 10s);
        ASSERT_TRUE(ended) << "still running 15 s after " << after;
        std::cerr << "  ended " << program.ExitTook().count() << " ms after " << after << "\n";
        EXPECT_LE(program.ExitTook().count(), std::chrono::duration_cast<std::chrono::milliseconds>(bound).count())
            << "ended " << program.ExitTook().count() << " ms after " << after;
        const int st = program.Status();
        EXPECT_TRUE(WIFEXITED(st)) << "ended by signal " << (WIFSIGNALED(st) ? WTERMSIG(st) : 0) << " after " << after;
        const std::string log = program.Log();
        for (const char* crash : {"terminate called", "AddressSanitizer", "runtime error:", "Segmentation fault",
                                  "Assertion", "assert \""})
            EXPECT_EQ(log.find(crash), std::string::npos) << "\"" << crash << "\" in the log after " << after;
        for (const std::string& t : boxesSeen)
            EXPECT_EQ(t.find("Alert"), std::string::npos) << "an assertion window showed: " << t;
    }

    void CloseMainAndExpectEnd(const std::string& where)
    {
        ASSERT_NE(main, 0u);
        xscreen::RequestClose(main);
        ExpectEnds(kCloseBound, "the close box in " + where);
    }

    // Nothing the log holds is a secret of this run.
    void ExpectNoSecrets()
    {
        const std::string log = program.Log();
        ASSERT_FALSE(log.empty());
        for (const auto& [label, value] : standin.Secrets())
            for (const std::string& leak : e2e::SecretLeaks(log, value))
                ADD_FAILURE() << "the log holds the " << label << ": " << leak;
    }

    // Paths of the web-service calls in order, without the keep-track calls.
    std::vector<std::string> CallPaths(const std::vector<e2e::JournalEntry>& journal)
    {
        std::vector<std::string> out;
        for (const auto& e : journal)
            if (e.kind == "http" && e.path != "/keeptrack.aspx") out.push_back(e.path);
        return out;
    }
};

[[maybe_unused]] std::string Join(const std::vector<std::string>& v)
{
    std::string out;
    for (const auto& s : v) out += (out.empty() ? "" : " ") + s;
    return out;
}

} // namespace

// ---- start-up ----

TEST_F(SpeedTest, StartsOnTheLoadingScreenAndTheCloseBoxEndsIt)
{
    // The first call is held, so the loading screen stays while the close comes.
    standin.Scenario(R"({"/app/get_testid2.aspx": {"fault": "hang"}})");
    Start();
    ASSERT_TRUE(WaitFor([](const Screen& s) { return s.state != 0; }, 20s, "a first screen"));
    EXPECT_EQ(history.front().state, 11) << history.front().Text();
    int w = 0, h = 0, x = 0, y = 0;
    ASSERT_TRUE(xscreen::Geometry(main, x, y, w, h));
    EXPECT_EQ(w, 520);
    EXPECT_EQ(h, 420);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(Look().state, 11);
    CloseMainAndExpectEnd("the loading screen");
    EXPECT_TRUE(boxesSeen.empty()) << boxesSeen.front();
    ExpectNoSecrets();
}

TEST_F(SpeedTest, WithoutAConnectedAdapterOnlyTheCode8MessageShowsAndItsCloseEndsTheProgram)
{
    AdapterGone gone;
    ASSERT_TRUE(gone.Ok());
    Start();
    const xscreen::Id box = WaitForBox(Caption(8), 20s);
    ASSERT_NE(box, 0u);
    EXPECT_EQ(main, 0u) << "the main window showed";
    std::this_thread::sleep_for(500ms);
    Boxes();
    EXPECT_EQ(main, 0u) << "the main window showed";
    xscreen::RequestClose(box);
    ExpectEnds(kCloseBound, "closing the code 8 message");
    EXPECT_TRUE(standin.Journal().empty()) << "a request reached the stand-in";
}
