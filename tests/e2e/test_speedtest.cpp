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

#include "common/paramfile.h"
#include "gCommon.h"
#include "harness.h"
#include "platform/codepage.h"
#include "screens.h"
#include "support/testenv.h"
#include "velmora_settings.h"
#include "xscreen.h"
#include "xselection.h"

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
// Seconds of each transfer: the first two seconds of a run never count, and
// one upload second the sender counts ahead of the adapter must not end it.
const int kDl = 4, kUl = 5;
// The close path joins its workers for a bounded time; a user waits no longer.
const auto kCloseBound = 5s;

std::string Caption(int code)
{
    return std::string(ZUMO::CodePage::FromAnsi(DecodeLetterPairs(gErrorCaptions[code])).utf8_str());
}

// Payload kbit/s a shaped line leaves after the Ethernet, IP and TCP (with
// timestamps) headers of full frames.
double PayloadLimitKbps(double mbit, bool v6)
{
    return mbit * 1000.0 * (v6 ? 1428.0 : 1448.0) / 1514.0;
}

// ---- scenarios of the stand-in ----

std::string Quoted(const std::string& s)
{
    return "\"" + s + "\"";
}

// "key": "value" pairs of a rule's keys.
std::string Keys(const std::vector<std::pair<std::string, std::string>>& keys)
{
    std::string out;
    for (const auto& [k, v] : keys) out += (out.empty() ? "" : ", ") + Quoted(k) + ": " + Quoted(v);
    return "{" + out + "}";
}

// The address echo answers one family only; the other's echo comes back
// empty, which leaves its WAN address unknown ("null").
std::string EchoOfOneFamily(bool v4)
{
    std::string rules;
    for (const char* host : {"LAB_IPECHO", "LAB_WEB"}) {
        const std::string a = e2e::LabValue(std::string(host) + (v4 ? "_V6" : "_V4"));
        const std::string listener = v4 ? "[" + a + "]:80" : a + ":80";
        rules += (rules.empty() ? "" : ", ") + Quoted(listener) + R"(: {"fault": "empty"})";
    }
    return R"("/app/get_ip.aspx": {"listener": {)" + rules + "}}";
}

// An answer sent a byte at a time: holds the program in the step that waits for it.
std::string Slow(const std::string& path, double secondsPerByte, const std::string& more = "")
{
    char interval[32];
    std::snprintf(interval, sizeof interval, "%.4f", secondsPerByte);
    return Quoted(path) + R"(: {"fault": "trickle", "trickle_interval": )" + interval + (more.empty() ? "" : ", ") +
           more + "}";
}

// The settings call with transfers of `dl` and `ul` seconds (and more keys).
std::string Settings(int dl, int ul, const std::vector<std::pair<std::string, std::string>>& more = {},
                     const std::string& ruleExtra = "")
{
    std::vector<std::pair<std::string, std::string>> keys = {{"dl_duration", std::to_string(dl)},
                                                             {"ul_duration", std::to_string(ul)}};
    keys.insert(keys.end(), more.begin(), more.end());
    return R"("/app/get_content2.aspx": {"keys": )" + Keys(keys) + (ruleExtra.empty() ? "" : ", " + ruleExtra) + "}";
}

std::string FirstCall(const std::vector<std::pair<std::string, std::string>>& keys)
{
    return R"("/app/get_testid2.aspx": {"keys": )" + Keys(keys) + "}";
}

std::string Scenario(const std::vector<std::string>& rules)
{
    std::string out;
    for (const std::string& r : rules) out += (out.empty() ? "" : ",\n ") + r;
    return "{" + out + "}";
}

// What one screen belongs to: the phases of a test.
std::string Phase(const Screen& s)
{
    switch (s.state) {
    case 1: return "version-fail";
    case 2: return "version-alarm";
    case 4: return "terms";
    case 6: return "result";
    case 8: return "bulletin";
    case 11: return "loading";
    case 12: return "status";
    case 5:
        // A run's end picture stays until the next run's first progress: a
        // new run's first moment shows the old one's end, so ends are no phase.
        if (s.step == "TEXT_CONFIG") return "config";
        if (s.step == "TEXT_DOWNLINK") return "download";
        if (s.step == "TEXT_UPLINK") return "upload";
        return "";
    default: return "";
    }
}

// The phases in the order seen, each once per stretch. The loading screen
// may pass before the first look: it is left out unless asked for.
std::vector<std::string> Phases(const std::vector<Screen>& history, bool withLoading = false)
{
    std::vector<std::string> out;
    for (const Screen& s : history) {
        const std::string p = Phase(s);
        if (p == "loading" && !withLoading) continue;
        if (!p.empty() && (out.empty() || out.back() != p)) out.push_back(p);
    }
    return out;
}

// The percent figures seen in one stretch of a phase (the n-th such stretch).
std::vector<int> PercentsOf(const std::vector<Screen>& history, const std::string& phase, int stretch)
{
    std::vector<int> out;
    int seen = -1;
    std::string last;
    for (const Screen& s : history) {
        const std::string p = Phase(s);
        if (p.empty()) continue;
        if (p == phase && last != phase) ++seen;
        if (p == phase && seen == stretch && s.percent >= 0 && (out.empty() || out.back() != s.percent))
            out.push_back(s.percent);
        last = p;
    }
    return out;
}

std::string Numbers(const std::vector<int>& v)
{
    std::string out;
    for (int n : v) out += (out.empty() ? "" : " ") + std::to_string(n);
    return out;
}

double Number(const e2e::Report& r, const std::string& key)
{
    const auto it = r.find(key);
    return it == r.end() ? -1.0 : std::strtod(it->second.c_str(), nullptr);
}

std::string Value(const e2e::Report& r, const std::string& key)
{
    const auto it = r.find(key);
    return it == r.end() ? "(absent)" : it->second;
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
        // A down drops every link-local address, the lab's resolvers at two
        // of them too, whatever keep_addr_on_down says.
        for (const char* key : {"LAB_DNS_LINK_V6", "LAB_DNS_LINK_LONG_V6"}) {
            const std::string linkDns = e2e::LabValue(key);
            if (!linkDns.empty())
                e2e::Run({"ip", "-n", r1, "addr", "replace", linkDns + "/64", "dev", "to-sub", "nodad"});
        }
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
        // What the window showed when the test failed, beside its log.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const fs::path kept = fs::path(velmora_test::BinaryDir()) / "tests" / "e2e" / (info ? info->name() : "test");
        if (HasFailure() && main && program.Running()) e2e::SavePng(Shot(), kept.string() + ".png");
        program.Kill();
        if (HasFailure()) {
            std::cerr << "--- screens seen:";
            for (const Screen& s : history) std::cerr << " [" << s.Text() << "]";
            std::cerr << "\n--- other windows:";
            for (const std::string& t : boxesSeen) std::cerr << " [" << t << "]";
            // The whole log stays beside the test for a look afterwards.
            std::error_code copyError;
            fs::copy_file(dir / "program.log", kept.string() + ".log", fs::copy_options::overwrite_existing,
                          copyError);
            const auto lines = e2e::Lines(program.Log());
            std::cerr << "\n--- the program's log and last screen: " << (copyError ? "lost" : kept.string())
                      << ".log, .png; its last lines (" << lines.size() << " in all):\n";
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
    // The right button ends the program.
    void ClickRight()
    {
        program.CloseRequested();
        Click(kRightX, kButtonY);
    }
    void RequestClose(xscreen::Id window)
    {
        program.CloseRequested();
        xscreen::RequestClose(window);
    }

    // The program ends within the bound after a close request (from the
    // moment of the last CloseRequested) and without a crash.
    void ExpectEnds(std::chrono::milliseconds bound, const std::string& after)
    {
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
        RequestClose(main);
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

    xscreen::Image Shot()
    {
        xscreen::Image shot;
        if (main) xscreen::Shot(main, shot);
        return shot;
    }

    // The screen once `ready` holds for it, or the last one when the bound
    // passes first: a paint that comes late is waited for, not slept for.
    xscreen::Image ShotWhen(const std::function<bool(const xscreen::Image&)>& ready,
                            std::chrono::milliseconds bound = 10s)
    {
        const auto end = Clock::now() + bound;
        xscreen::Image shot = Shot();
        while (!ready(shot) && Clock::now() < end) {
            std::this_thread::sleep_for(50ms);
            shot = Shot();
        }
        return shot;
    }

    // Terms (and the bulletin when there is one) accepted with the middle
    // button; then the test runs to its result screen.
    void AcceptAndRunToResult(bool bulletin, std::chrono::seconds bound)
    {
        ASSERT_TRUE(WaitForState(4, 20s));
        ClickMiddle();
        if (bulletin) {
            ASSERT_TRUE(WaitForState(8, 10s));
            ClickMiddle();
        }
        ASSERT_TRUE(WaitForState(6, bound));
    }

    // The result screen shows the speeds of this report, with the report's
    // serial and provider labels and its link when the report came back. A
    // family whose runs never reached a server measured nothing: its rows
    // show dashes.
    void ExpectResultShows(const e2e::Report& report, bool reportAnswered, bool measured = true)
    {
        const std::string dlText = measured ? e2e::SpeedTextFor(Value(report, "DL_FTP_speed")) : "-.-- MBPS";
        const std::string ulText = measured ? e2e::SpeedTextFor(Value(report, "UL_FTP_speed")) : "-.-- KBPS";
        auto linkShown = [](const xscreen::Image& shot) {
            return e2e::Shows(shot, "BUTTON_R", 94, 286) || e2e::Shows(shot, "BUTTON_R_OVER", 94, 286);
        };
        // The labels come with the screen's last paint: wait for the screen
        // the report calls for.
        xscreen::Image shot = ShotWhen([&](const xscreen::Image& s) {
            return e2e::Classify(s).state == 6 && e2e::ResultSpeedText(s, false) == dlText &&
                   e2e::ResultSpeedText(s, true) == ulText && e2e::Shows(s, "BACKGROUND_FIN1", 0, 0) &&
                   (e2e::ResultLabelPixels(s) > 100) == reportAnswered && linkShown(s) == reportAnswered;
        });
        // Labels or a link that must not come get a moment to show up anyway.
        if (!reportAnswered) {
            std::this_thread::sleep_for(500ms);
            shot = Shot();
        }
        ASSERT_EQ(e2e::Classify(shot).state, 6);
        EXPECT_EQ(e2e::ResultSpeedText(shot, false), dlText)
            << "download row; report DL_FTP_speed " << Value(report, "DL_FTP_speed");
        EXPECT_EQ(e2e::ResultSpeedText(shot, true), ulText)
            << "upload row; report UL_FTP_speed " << Value(report, "UL_FTP_speed");
        EXPECT_TRUE(e2e::Shows(shot, "BACKGROUND_FIN1", 0, 0)) << "not the background of a reported test";
        const int labels = e2e::ResultLabelPixels(shot);
        const bool link = linkShown(shot);
        if (reportAnswered) {
            EXPECT_GT(labels, 100) << "no time, serial or provider label drawn";
            EXPECT_TRUE(link) << "no result link";
        } else {
            EXPECT_EQ(labels, 0) << "labels drawn without a report answer";
            EXPECT_FALSE(link) << "a result link without a report answer";
        }
    }

    // Every call after the first one carries the session cookie that the
    // latest first call issued (the address echo goes to an address, not the service).
    void ExpectCookieEchoed(const std::vector<e2e::JournalEntry>& journal)
    {
        std::string cookie;
        for (const auto& e : journal) {
            if (e.kind != "http") continue;
            if (e.path == "/app/get_testid2.aspx") {
                const auto semi = e.cookieIssued.find(';');
                cookie = e.cookieIssued.substr(0, semi);
                continue;
            }
            if (e.path == "/app/get_ip.aspx") continue;
            EXPECT_FALSE(cookie.empty()) << e.path << " before any first call";
            EXPECT_NE(e.cookieSent.find(cookie), std::string::npos)
                << e.path << " (call " << e.call << ") sent cookie \"" << e.cookieSent << "\"";
        }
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

std::string Join(const std::vector<std::string>& v)
{
    std::string out;
    for (const auto& s : v) out += (out.empty() ? "" : " ") + s;
    return out;
}

} // namespace

// ---- start-up ----

// The expected digits of a report's figure, for figures worked out by hand:
// the unit's bounds, a speed without tens, and one where the window's single
// precision lifts the last digit (32768.999 is nearer 32769 there).
TEST(ResultDigits, ExpectedFromTheReportsFigure)
{
    const std::pair<const char*, const char*> cases[] = {
        {"123456.79", "123.45 MBPS"}, {"999.99", "999.99 KBPS"},  {"1000.00", "1.00 MBPS"},
        {"999990.00", "999.99 MBPS"}, {"1500000.00", "1.50 GBPS"}, {"5.50", "5.50 KBPS"},
        {"0.00", "0.00 KBPS"},        {"95640.12", "95.64 MBPS"},  {"327689.99", "327.69 MBPS"},
        {"40.07", "40.07 KBPS"},      {"x", "(not a figure: x)"},
    };
    for (const auto& [figure, shown] : cases) EXPECT_EQ(e2e::SpeedTextFor(figure), shown) << figure;
}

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
    RequestClose(box);
    ExpectEnds(kCloseBound, "closing the code 8 message");
    EXPECT_TRUE(standin.Journal().empty()) << "a request reached the stand-in";
}

// ---- whole tests ----

// Takes about 55 s (twice that on a machine too busy for the speeds): two
// families, a download of 6 s and an upload of 8 s each.
TEST_F(SpeedTest, BothFamiliesOnAShapedLineFromTheTermsToTheResult)
{
    // Slow answers hold each configuration step long enough to be seen.
    // Long enough that one slow second (a run's slow start may reach into
    // its first counted second) keeps the average within the 2 %.
    standin.Scenario(Scenario({FirstCall({{"announcement", "E2E: maintenance on Sunday"}}),
                               Settings(6, 8, {}, R"("fault": "trickle", "trickle_interval": 0.001)"),
                               Slow("/app/get_ip.aspx", 0.004), Slow("/initialize.aspx", 0.008),
                               Slow("/initialize_vspdf.aspx", 0.008), Slow("/app/report.aspx", 0.004)}));
    Start();
    AcceptAndRunToResult(true, 120s);
    if (HasFatalFailure()) return;

    // The screens: terms, bulletin, configuration, then per family a
    // download, an upload and the status screen of its report.
    EXPECT_EQ(Join(Phases(history)),
              "terms bulletin config download upload status download upload status result");
    const std::vector<int> config = PercentsOf(history, "config", 0);
    const std::vector<int> allowed = {0, 20, 30, 50, 70, 80, 90, 100};
    EXPECT_TRUE(std::includes(allowed.begin(), allowed.end(), config.begin(), config.end()))
        << "configuration progress " << Numbers(config);
    for (int held : {30, 50, 70, 80})
        EXPECT_NE(std::find(config.begin(), config.end(), held), config.end())
            << held << " % not shown; configuration progress " << Numbers(config);
    for (const char* phase : {"download", "upload"})
        for (int stretch : {0, 1}) {
            const std::vector<int> p = PercentsOf(history, phase, stretch);
            EXPECT_TRUE(std::is_sorted(p.begin(), p.end())) << phase << " " << stretch << ": " << Numbers(p);
            EXPECT_FALSE(p.empty() || p.back() < 30) << phase << " " << stretch << ": " << Numbers(p);
        }
    const auto log = e2e::Lines(program.Log());
    const int p0 = e2e::FindLine(log, "[step_a2]UpdateProgress[CONFIG,0]");
    EXPECT_GE(p0, 0);
    EXPECT_GT(e2e::FindLine(log, "[step_a2]UpdateProgress[CONFIG,20]", p0), p0);

    // The calls in their order, the cookie of the first call on every later one.
    const auto journal = standin.Journal();
    EXPECT_EQ(Join(CallPaths(journal)),
              "/app/get_testid2.aspx /app/get_ip.aspx /app/get_ip.aspx /app/get_content2.aspx /initialize.aspx "
              "/initialize_vspdf.aspx /app/report.aspx /initialize.aspx /initialize_vspdf.aspx /app/report.aspx");
    ExpectCookieEchoed(journal);
    int echoV4 = -1, echoV6 = -1;
    for (std::size_t i = 0; i < journal.size(); ++i)
        if (journal[i].path == "/app/get_ip.aspx") (journal[i].listener[0] == '[' ? echoV6 : echoV4) = int(i);
    EXPECT_TRUE(echoV4 >= 0 && echoV6 > echoV4) << "the IPv4 echo first, then the IPv6 echo";

    // Two reports, IPv4 then IPv6, each near the line's payload limit both ways.
    const auto reports = standin.Reports();
    ASSERT_EQ(reports.size(), 2u);
    const double rate = std::atof(kRate);
    for (int i = 0; i < 2; ++i) {
        const e2e::Report& r = reports[i];
        const bool v6 = i == 1;
        SCOPED_TRACE(v6 ? "IPv6 report" : "IPv4 report");
        EXPECT_EQ(Value(r, "_auth_ok"), "1");
        EXPECT_EQ(Value(r, "_session_known"), "1");
        EXPECT_EQ(Value(r, "User_IPversion"), v6 ? "6" : "4");
        EXPECT_EQ(Value(r, "Test_Seq"), v6 ? "2" : "1");
        EXPECT_EQ(Value(r, "error_code"), "0");
        EXPECT_EQ(Value(r, "User_wanip"), e2e::LabValue(v6 ? "LAB_SUB_V6" : "LAB_SUB_V4"));
    }
    // A busy machine can starve a sender or a receiver for a moment, and
    // with it a few seconds' speed: a second whole run gets one more try.
    auto speedMisses = [rate](const std::vector<e2e::Report>& rs) {
        std::vector<std::string> misses;
        for (std::size_t i = 0; i < rs.size() && i < 2; ++i) {
            const double limit = PayloadLimitKbps(rate, i == 1);
            for (const char* key : {"DL_FTP_speed", "UL_FTP_speed"})
                if (std::abs(Number(rs[i], key) - limit) > limit * 0.02)
                    misses.push_back(std::string(i == 1 ? "IPv6 " : "IPv4 ") + key + " " + Value(rs[i], key) +
                                     " kbit/s, more than 2 % off the payload limit " + std::to_string(limit));
        }
        return misses;
    };
    std::vector<std::string> misses = speedMisses(reports);
    // Both families succeeded: the result screen shows IPv4.
    ExpectResultShows(reports[0], true);
    ExpectNoSecrets();
    ClickRight();
    ExpectEnds(kCloseBound, "the right button on the result screen");
    if (!misses.empty()) {
        std::cerr << "  first try: " << Join(misses) << "; a second try\n";
        standin.Mark();
        Start();
        AcceptAndRunToResult(true, 120s);
        if (HasFatalFailure()) return;
        const auto again = standin.Reports();
        ASSERT_EQ(again.size(), 2u);
        misses = speedMisses(again);
        ClickRight();
        ExpectEnds(kCloseBound, "the right button on the second try's result screen");
    }
    for (const std::string& m : misses) ADD_FAILURE() << m;
}

// Takes about 30 s: two rounds of one family.
TEST_F(SpeedTest, OnlyAnIPv4AddressRunsIPv4AndTestingAgainSkipsTheTerms)
{
    standin.Scenario(Scenario({EchoOfOneFamily(true),
                               Settings(kDl, kUl, {}, R"("fault": "trickle", "trickle_interval": 0.001)"),
                               Slow("/app/report.aspx", 0.004)}));
    Start();
    AcceptAndRunToResult(false, 60s);
    if (HasFatalFailure()) return;
    EXPECT_EQ(Join(Phases(history)), "terms config download upload status result");
    auto reports = standin.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(Value(reports[0], "User_IPversion"), "4");
    EXPECT_EQ(Value(reports[0], "error_code"), "0");
    EXPECT_EQ(Value(reports[0], "Test_Seq"), "(absent)") << "IPv4 only is no dual-stack pass";
    ExpectResultShows(reports[0], true);
    {
        const auto log = e2e::Lines(program.Log());
        EXPECT_EQ(e2e::CountLines(log, "ftp_F()"), 1);
        EXPECT_EQ(e2e::CountLines(log, "ftp_T()") + e2e::CountLines(log, "ftp_B_D()"), 0);
    }

    // Test again: loading, straight to the test (the terms were accepted), result.
    history.clear();
    ClickMiddle();
    ASSERT_TRUE(WaitFor([](const Screen& s) { return s.state != 6 && s.state != 0; }, 10s, "the result screen to go"));
    ASSERT_TRUE(WaitForState(6, 60s));
    const std::vector<std::string> again = Phases(history);
    EXPECT_EQ(std::find(again.begin(), again.end(), "terms"), again.end()) << Join(again);
    EXPECT_NE(std::find(again.begin(), again.end(), "download"), again.end()) << Join(again);
    reports = standin.Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(Value(reports[1], "User_IPversion"), "4");
    ExpectResultShows(reports[1], true);

    const auto journal = standin.Journal();
    EXPECT_EQ(Join(CallPaths(journal)),
              "/app/get_testid2.aspx /app/get_ip.aspx /app/get_ip.aspx /app/get_content2.aspx /initialize.aspx "
              "/initialize_vspdf.aspx /app/report.aspx "
              "/app/get_testid2.aspx /app/get_ip.aspx /app/get_ip.aspx /app/get_content2.aspx /initialize.aspx "
              "/initialize_vspdf.aspx /app/report.aspx");
    ExpectCookieEchoed(journal);
    // The second round runs the netsh probe in the loading state, not in the test state.
    const auto log = e2e::Lines(program.Log());
    const int again1 = e2e::FindLine(log, "vStateAgain()");
    const int init = e2e::FindLine(log, "TestInit()", again1);
    ASSERT_GE(again1, 0);
    ASSERT_GT(init, again1);
    const int netsh = e2e::FindLine(log, "Get NetshState", init);
    const int firstCall = e2e::FindLine(log, "[send_http_a1]", init);
    EXPECT_GT(netsh, init) << "no netsh probe after the test again";
    EXPECT_TRUE(netsh >= 0 && firstCall > netsh) << "the probe runs before the first call of the second round";
    const int test2 = e2e::FindLine(log, "vStateTest", init);
    const int config20 = e2e::FindLine(log, "[step_a2]UpdateProgress[CONFIG,20]", test2);
    ASSERT_GT(test2, init);
    for (int i = test2; i < (config20 < 0 ? int(log.size()) : config20); ++i)
        EXPECT_EQ(log[i].find("Get NetshState"), std::string::npos) << "netsh probe in the second test state";
    ExpectNoSecrets();
    ClickRight();
    ExpectEnds(kCloseBound, "the right button on the second result screen");
}

// Takes about 20 s.
TEST_F(SpeedTest, OnlyAnIPv6AddressRunsIPv6AndTheAdapterGoneAtTestAgainEndsWithCode8)
{
    standin.Scenario(Scenario({EchoOfOneFamily(false), Settings(kDl, kUl)}));
    Start();
    AcceptAndRunToResult(false, 60s);
    if (HasFatalFailure()) return;
    const auto reports = standin.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(Value(reports[0], "User_IPversion"), "6");
    EXPECT_EQ(Value(reports[0], "User_wanip"), e2e::LabValue("LAB_SUB_V6"));
    EXPECT_EQ(Value(reports[0], "Test_Seq"), "(absent)");
    ExpectResultShows(reports[0], true);
    const auto log = e2e::Lines(program.Log());
    EXPECT_EQ(e2e::CountLines(log, "ftp_T()"), 1);
    EXPECT_EQ(e2e::CountLines(log, "ftp_F()") + e2e::CountLines(log, "ftp_B_D()"), 0);
    ExpectNoSecrets();

    AdapterGone gone;
    ASSERT_TRUE(gone.Ok());
    standin.Mark();
    ClickMiddle();
    const xscreen::Id box = WaitForBox(Caption(8), 10s);
    ASSERT_NE(box, 0u);
    RequestClose(box);
    ExpectEnds(kCloseBound, "closing the code 8 message at test again");
    EXPECT_TRUE(standin.Journal().empty()) << "a second round started";
}

// Error exits of the configuration phase: the message of the code, no
// transfer, and the program ends when the message is closed.
TEST_F(SpeedTest, ConfigurationErrorsShowTheirMessageAndEndTheTest)
{
    struct Case {
        const char* name;
        std::string rule;
        int code;
        const char* lastCall;  // the configuration goes no further than this call
    };
    const Case cases[] = {
        {"no WAN address of either family", R"("/app/get_ip.aspx": {"fault": "empty"})", 7,
         "/initialize_vspdf.aspx"},
        {"test not permitted", Settings(kDl, kUl, {{"test_permission", "F"}}), 10, "/app/get_content2.aspx"},
        // An error page is read as the settings, and it grants no permission.
        {"settings answered by an error page", R"("/app/get_content2.aspx": {"fault": "500"})", 10,
         "/app/get_content2.aspx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        standin.Mark();
        standin.Scenario(Scenario({c.rule}));
        Start();
        ASSERT_TRUE(WaitForState(4, 20s));
        ClickMiddle();
        const xscreen::Id box = WaitForBox(Caption(c.code), 20s);
        ASSERT_NE(box, 0u);
        RequestClose(box);
        ExpectEnds(kCloseBound, std::string("closing the code ") + std::to_string(c.code) + " message");
        // Ended: every worker is done, so all the program did is in.
        const auto paths = CallPaths(standin.Journal());
        ASSERT_FALSE(paths.empty());
        EXPECT_EQ(paths.back(), c.lastCall) << Join(paths);
        EXPECT_EQ(program.Log().find("[ftp_test]"), std::string::npos) << "a transfer ran";
        EXPECT_TRUE(standin.Reports().empty());
        program.Kill();
    }
}

TEST_F(SpeedTest, VersionsDecideBetweenTheVersionScreensAndTheTerms)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> keys;
        int screen;
    };
    const Case cases[] = {
        {"program older than the minimum", {{"ver_min", "3.1"}, {"ver_server", "3.2"}}, 1},
        {"program older than the server's", {{"ver_min", "3.0.0"}, {"ver_server", "3.1"}}, 2},
        // 3.0.1, 3.0.3 and 3.0.9 all read as 3.0.
        {"only the third places differ", {{"ver_min", "3.0.1"}, {"ver_server", "3.0.9"}}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        standin.Mark();
        standin.Scenario(Scenario({FirstCall(c.keys)}));
        Start();
        ASSERT_TRUE(WaitFor([](const Screen& s) { return s.state != 0 && s.state != 11; }, 20s, "a screen after loading"));
        std::this_thread::sleep_for(1s);
        EXPECT_EQ(Look().state, c.screen);
        if (c.screen == 2) {
            // The alarm's left button goes on to the terms.
            Click(kLeftX, kButtonY);
            EXPECT_TRUE(WaitForState(4, 5s));
        }
        const auto paths = CallPaths(standin.Journal());
        EXPECT_EQ(std::count(paths.begin(), paths.end(), "/app/get_content2.aspx"), 0) << Join(paths);
        const int shown = Look().state;
        ClickRight();
        ExpectEnds(kCloseBound, "the right button on screen " + std::to_string(shown));
        program.Kill();
    }
}

// Takes about 25 s: the IPv4 download waits 10 s for a server that is not there.
TEST_F(SpeedTest, AFailedFirstCallTestsBothFamiliesAndShowsIPv6WhenIPv4FoundNoServer)
{
    standin.Scenario(Scenario({R"("/app/get_testid2.aspx": {"fault": "empty"})", Settings(kDl, kUl)}));
    StopService("ftp4");
    Start();
    // The built-in terms, no announcement after them.
    AcceptAndRunToResult(false, 90s);
    if (HasFatalFailure()) return;
    const auto journal = standin.Journal();
    for (const auto& e : journal) EXPECT_NE(e.kind, "whois") << "provider lookup after a failed first call";
    const auto reports = standin.Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(Value(reports[0], "User_IPversion"), "4");
    EXPECT_EQ(Value(reports[0], "error_code"), "2");
    EXPECT_EQ(Value(reports[1], "User_IPversion"), "6");
    EXPECT_EQ(Value(reports[1], "error_code"), "0");
    // Mode "D": both reports are passes of the dual-stack sequence.
    EXPECT_EQ(Value(reports[0], "Test_Seq"), "1");
    EXPECT_EQ(Value(reports[1], "Test_Seq"), "2");
    const auto log = e2e::Lines(program.Log());
    EXPECT_EQ(e2e::CountLines(log, "[ftp_test]UpdateProgress[UL,0]"), 1) << "only IPv6 uploads";
    EXPECT_EQ(e2e::CountLines(log, "[ftp_test]ftp is not connected"), 1);
    ExpectResultShows(reports[1], true);
    EXPECT_TRUE(boxesSeen.empty()) << boxesSeen.front();
    ExpectNoSecrets();
}

// Takes about 50 s: each case waits 10 s per family for an FTP server.
TEST_F(SpeedTest, WithoutFtpServersNeitherFamilyUploadsAndIPv6SaysWhetherPingsCameBack)
{
    struct Case {
        const char* name;
        bool pingAnswers;
        int v6code;
    };
    const Case cases[] = {{"pings answered", true, 2}, {"pings unanswered", false, 1}};
    StopService("ftp");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        standin.Mark();
        standin.Scenario(Scenario({Settings(kDl, kUl)}));
        // Echo replies within a millisecond read as 0 ms, which counts as no
        // answer; the lab's responder answers late by a set time.
        if (c.pingAnswers)
            ASSERT_EQ(e2e::LabCommand({"set", "--delay", "20"}), 0);
        else
            StopService("echo");
        Start();
        ASSERT_TRUE(WaitForState(4, 20s));
        ClickMiddle();
        const xscreen::Id box = WaitForBox("Error code=" + std::to_string(c.v6code), 45s);
        ASSERT_NE(box, 0u);
        xscreen::RequestClose(box);
        ASSERT_TRUE(WaitForState(6, 20s));
        const auto reports = standin.Reports();
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(Value(reports[0], "error_code"), "2");
        EXPECT_EQ(Value(reports[1], "error_code"), std::to_string(c.v6code));
        EXPECT_EQ(e2e::CountLines(e2e::Lines(program.Log()), "[ftp_test]UpdateProgress[UL,0]"), 0);
        // IPv6 is shown only when it has a result of its own (code 1 counts);
        // either family shown found no server.
        EXPECT_EQ(Value(reports[0], "DL_FTP_speed"), "0.00");
        EXPECT_EQ(Value(reports[1], "DL_FTP_speed"), "0.00");
        ExpectResultShows(reports[c.v6code == 1 ? 1 : 0], true, false);
        ClickRight();
        ExpectEnds(kCloseBound, "the right button on the result screen");
        program.Kill();
    }
}

// Takes about 15 s.
TEST_F(SpeedTest, AutomaticTestFromTheParameterFileAsksTheServiceNothing)
{
    // The program reads its parameter file from its own folder.
    const fs::path folder = fs::path(velmora_test::BinaryDir()) / ("e2e-auto-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    struct Remove {
        fs::path p;
        ~Remove()
        {
            std::error_code ec;
            fs::remove_all(p, ec);
        }
    } remove{folder};
    for (const char* file : {"velmora_3", "netsh"}) {
        std::error_code ec;
        fs::create_hard_link(fs::path(velmora_test::BinaryDir()) / file, folder / file, ec);
        if (ec) fs::copy_file(fs::path(velmora_test::BinaryDir()) / file, folder / file);
    }
    {
        std::ofstream par(folder / ZUMO::kParameterFileName);
        par << "AutoTest Y\nIPv6_Enable F\nFtpServer " << e2e::LabValue("LAB_FTP_V4") << "\nFtpUser "
            << ZUMO::Settings::kFtpUser << "\nFtpPassword " << ZUMO::Settings::kFtpPassword << "\nDownloadFile test_2048m.zip\nUploadPath /uploads\nTestSec " << kUl << "," << kDl << "\nSession 2,2\n"
            // Without a bound every second counts as implausible (the bound starts at 0).
            << "Test_upbound 1000000\n";
    }
    Start((folder / "velmora_3").string());
    ASSERT_TRUE(WaitForState(6, 60s));
    // No terms; the loading and the status screen may pass before a look
    // (nothing to wait for, no report to send).
    std::vector<std::string> phases = Phases(history);
    phases.erase(std::remove(phases.begin(), phases.end(), "status"), phases.end());
    EXPECT_EQ(Join(phases), "download upload result");
    EXPECT_TRUE(standin.Journal().empty()) << "a request reached the stand-in";
    xscreen::Image shot = ShotWhen([](const xscreen::Image& s) {
        const std::string dl = e2e::ResultSpeedText(s, false);
        return e2e::Shows(s, "BACKGROUND_FIN2", 0, 0) && dl.find_first_of("-?") == std::string::npos &&
               dl.find("MBPS") != std::string::npos;
    });
    // Labels that must not come get a moment to show up anyway.
    std::this_thread::sleep_for(500ms);
    shot = Shot();
    EXPECT_TRUE(e2e::Shows(shot, "BACKGROUND_FIN2", 0, 0)) << "the background of a reported test";
    EXPECT_EQ(e2e::ResultLabelPixels(shot), 0) << "labels without a report";
    const std::string dl = e2e::ResultSpeedText(shot, false);
    EXPECT_EQ(dl.find_first_of("-?"), std::string::npos) << dl;
    EXPECT_NE(dl.find("MBPS"), std::string::npos) << dl;
    ExpectNoSecrets();
    ClickRight();
    ExpectEnds(kCloseBound, "the right button on the result screen");
}

// Takes about 80 s: ten starts of the program.
TEST_F(SpeedTest, TheCloseBoxEndsTheProgramOnEveryScreen)
{
    struct Case {
        const char* name;
        std::string scenario;
        std::function<bool()> reach;
    };
    auto acceptThen = [this](std::function<bool(const Screen&)> done, const char* what) {
        return [this, done, what] {
            if (!WaitForState(4, 20s)) return false;
            ClickMiddle();
            return WaitFor(done, 60s, what);
        };
    };
    auto phaseIs = [](const char* phase) { return [phase](const Screen& s) { return Phase(s) == phase; }; };
    const std::string v4 = EchoOfOneFamily(true);
    const Case cases[] = {
        {"loading", Scenario({R"("/app/get_testid2.aspx": {"fault": "hang"})"}),
         [this] { return WaitForState(11, 20s); }},
        {"terms", "", [this] { return WaitForState(4, 20s); }},
        {"bulletin", Scenario({FirstCall({{"announcement", "E2E bulletin"}})}),
         [this] { return WaitForState(4, 20s) && (ClickMiddle(), WaitForState(8, 10s)); }},
        {"version alarm", Scenario({FirstCall({{"ver_server", "3.1"}})}),
         [this] { return WaitForState(2, 20s); }},
        {"configuration", Scenario({v4, Slow("/app/get_ip.aspx", 0.05)}), acceptThen(phaseIs("config"), "config")},
        {"download", Scenario({v4, Settings(10, kUl)}), acceptThen(phaseIs("download"), "download")},
        {"upload", Scenario({v4, Settings(kDl, 10)}), acceptThen(phaseIs("upload"), "upload")},
        {"status", Scenario({v4, Settings(kDl, kUl), Slow("/app/report.aspx", 0.2)}),
         acceptThen(phaseIs("status"), "status")},
        {"result", Scenario({v4, Settings(kDl, kUl)}), acceptThen(phaseIs("result"), "result")},
        {"status, the report never answered", Scenario({v4, Settings(kDl, kUl), R"("/app/report.aspx": {"fault": "hang"})"}),
         acceptThen(phaseIs("status"), "status")},
    };
    // The program built under AddressSanitizer, when the build has one: a
    // use after free on the close path shows there.
    const char* asan = std::getenv("VELMORA_ASAN_PROGRAM");
    const std::string exe = asan && access(asan, X_OK) == 0 ? asan : Exe();
    std::cerr << "  the program: " << exe << "\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        standin.Scenario(c.scenario);
        Start(exe);
        const bool reached = c.reach();
        EXPECT_TRUE(reached);
        if (!reached) {
            program.Kill();
            continue;
        }
        // Mid-step: the transfer or the held answer is under way.
        std::this_thread::sleep_for(1500ms);
        CloseMainAndExpectEnd(c.name);
        program.Kill();
    }
}

// The provider lookup waits on WHOIS servers that accept and never answer
// while the terms screen shows: the close ends the program at once, and a
// start of the same user right after the window went becomes the instance
// (shows its own window) instead of asking the copy that is closing.
TEST_F(SpeedTest, ClosingDuringTheProviderLookupEndsAtOnceAndAStartMeanwhileBecomesTheInstance)
{
    standin.Scenario(Scenario({R"("whois": {"fault": "hang"})"}));
    Start();
    ASSERT_TRUE(WaitForState(4, 20s));
    auto asked = [this] {
        for (const auto& e : standin.Journal())
            if (e.kind == "whois") return true;
        return false;
    };
    const auto until = Clock::now() + 10s;
    while (!asked() && Clock::now() < until) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(asked()) << "no WHOIS query";
    std::this_thread::sleep_for(500ms);

    RequestClose(main);
    const auto gone = Clock::now() + 10s;
    auto shows = [](e2e::Program& p) {
        for (xscreen::Id w : xscreen::WindowsOf(p.Pid()))
            if (xscreen::Title(w) == kMainTitle) return true;
        return false;
    };
    while (program.Running() && shows(program) && Clock::now() < gone) std::this_thread::sleep_for(2ms);
    e2e::Program second;
    ASSERT_TRUE(second.Start(Exe(), dir.string(), "second.log"));
    ExpectEnds(kCloseBound, "the close box during the provider lookup");

    const auto shown = Clock::now() + 30s;
    while (second.Running() && !shows(second) && Clock::now() < shown) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(shows(second)) << "the start during the close was turned away (running: " << second.Running() << ")";
    second.Kill();
}

// A line whose resolver never answers holds the first call in the system's
// name lookup on the loading screen. The close takes the window away and
// ends the program with no other window, whatever that lookup still waits
// on; what the end has to say is in the program's log, and a start right
// after the window went becomes the instance.
TEST_F(SpeedTest, ClosingWhileTheResolverNeverAnswersEndsWithoutAnotherWindow)
{
    ASSERT_EQ(e2e::LabCommand({"set", "--names", "silent"}), 0);
    Start();
    ASSERT_TRUE(WaitForState(11, 20s));
    // Well into the first lookup, which waits about 20 s.
    std::this_thread::sleep_for(1500ms);
    ASSERT_EQ(Look().state, 11);

    RequestClose(main);
    e2e::Program second;
    bool mainGone = false;
    std::vector<std::string> afterClose; // titles of the windows shown since the close, the main one's once gone
    const auto until = Clock::now() + kCloseBound + 10s;
    while (program.Running() && Clock::now() < until) {
        bool mainShows = false;
        for (xscreen::Id w : xscreen::WindowsOf(program.Pid())) {
            const std::string t = xscreen::Title(w);
            if (t == kMainTitle && !mainGone) {
                mainShows = true;
            } else if (std::find(afterClose.begin(), afterClose.end(), t) == afterClose.end()) {
                afterClose.push_back(t);
            }
        }
        if (!mainShows && !mainGone) {
            mainGone = true;
            ASSERT_TRUE(second.Start(Exe(), dir.string(), "second.log"));
        }
        std::this_thread::sleep_for(5ms);
    }
    ExpectEnds(kCloseBound, "the close box on the loading screen of a line whose resolver never answers");
    EXPECT_TRUE(afterClose.empty()) << "a window after the close: \"" << afterClose.front() << "\"";

    // A worker the window could not wait for is named by the exit's own line.
    const auto lines = e2e::Lines(program.Log());
    if (e2e::FindLine(lines, "[~velmora_3Dialog]workers still running") >= 0) {
        const int exitLine = e2e::FindLine(lines, "[vExitProgram]workers still running: ");
        ASSERT_GE(exitLine, 0) << "the exit's line is not in the log";
        std::cerr << "  " << lines[exitLine] << "\n";
    }

    ASSERT_TRUE(mainGone);
    const auto shown = Clock::now() + 30s;
    auto shows = [&second] {
        for (xscreen::Id w : xscreen::WindowsOf(second.Pid()))
            if (xscreen::Title(w) == kMainTitle) return true;
        return false;
    };
    while (second.Running() && !shows() && Clock::now() < shown) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(shows()) << "the start during the close was turned away (running: " << second.Running() << ")";
    second.Kill();
}

// ---- a line whose resolver does not answer ----

// The subscriber's system resolver asks only a silent server (each lookup
// would wait about 20 s): a close while a worker waits for a name ends the
// program at once, and no worker is left waiting for the resolver.
class SilentResolver : public SpeedTest {
protected:
    void CloseDuringTheLookup(const char* names, int screen, const std::string& step)
    {
        ASSERT_EQ(e2e::LabCommand({"set", "--names", names}), 0);
        Start();
        ASSERT_TRUE(WaitForState(screen, 20s));
        // The screen's worker is in its lookup by now (it has 20 s to go).
        std::this_thread::sleep_for(1500ms);
        RequestClose(main);
        ExpectEnds(kCloseBound, "the close box during " + step);
        EXPECT_EQ(program.Log().find("workers still running"), std::string::npos)
            << "a worker still waited for the resolver after the close during " << step;
    }
};

TEST_F(SilentResolver, ClosingOnTheLoadingScreenDuringTheFirstCallsLookupEndsAtOnce)
{
    CloseDuringTheLookup("silent", 11, "the web service's lookup on the loading screen");
}

TEST_F(SilentResolver, ClosingOnTheTermsScreenDuringTheWhoisHostsLookupEndsAtOnce)
{
    CloseDuringTheLookup("silent-whois", 4, "the WHOIS host's lookup on the terms screen");
}

// ---- the route diagnostics from the terms screen ----

namespace {
// Client points of the diagnostics window's start and exit buttons.
const int kDiagStartX = 737, kDiagStartY = 35, kDiagExitX = 737, kDiagExitY = 570;
const std::string kDiagTitle = "TraceRoute量測工具";
} // namespace

class Diagnostics : public SpeedTest {
protected:
    // Shift held over a click of the middle button.
    void ShiftClickMiddle()
    {
        ASSERT_EQ(e2e::Run({"xdotool", "keydown", "shift"}), 0);
        Click(kMiddleX, kButtonY);
        ASSERT_EQ(e2e::Run({"xdotool", "keyup", "shift"}), 0);
    }
    void ClickIn(xscreen::Id window, int x, int y)
    {
        int wx = 0, wy = 0, w = 0, h = 0;
        ASSERT_TRUE(xscreen::Geometry(window, wx, wy, w, h));
        ASSERT_EQ(e2e::Run({"xdotool", "mousemove", "--sync", std::to_string(wx + x), std::to_string(wy + y), "click",
                            "1"}),
                  0);
    }
    bool WaitForLog(const std::string& line, std::chrono::milliseconds bound)
    {
        const auto end = Clock::now() + bound;
        while (Clock::now() < end) {
            if (program.Log().find(line) != std::string::npos) return true;
            if (!program.Running()) return false;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // The program started, the diagnostics opened from the terms screen and
    // their start button pressed.
    void OpenAndStart(const std::string& exe, xscreen::Id& dlg)
    {
        Start(exe);
        ASSERT_TRUE(WaitForState(4, 20s));
        ShiftClickMiddle();
        dlg = WaitForBox(kDiagTitle, 20s);
        ASSERT_NE(dlg, 0u);
        std::this_thread::sleep_for(500ms);
        ClickIn(dlg, kDiagStartX, kDiagStartY);
    }
    int Calls(const std::string& path)
    {
        int n = 0;
        for (const auto& e : standin.Journal()) n += e.path == path;
        return n;
    }
};

TEST_F(Diagnostics, ShiftOpensThemAndARunTracesBothFamiliesToTheTarget)
{
    xscreen::Id dlg = 0;
    ASSERT_NO_FATAL_FAILURE(OpenAndStart(Exe(), dlg));
    ASSERT_TRUE(WaitForLog("完成Traceroute IPv6", 60s)) << "no IPv6 trace";
    const std::string log = program.Log();
    const auto& lab = e2e::LabEnv();
    for (const std::string& line :
         {std::string("測試目標 = video1.corvane.example"), std::string("IP addresses for video1.corvane.example"),
          " IPv4: " + lab.at("LAB_TRACE1_V4"), " IPv6: " + lab.at("LAB_TRACE1_V6"),
          "index=3, ReturnIP=" + lab.at("LAB_TRACE1_V4"), "index=3, ReturnIP=" + lab.at("LAB_TRACE1_V6"),
          std::string("完成Traceroute IPv4")})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    EXPECT_EQ(log.find("traceroute的端點沒有回應"), std::string::npos);
    // The diagnostics, not the speed test: one settings call, no test settings.
    EXPECT_EQ(Calls("/app/get_trace_cfg.aspx"), 1);
    EXPECT_EQ(Calls("/app/get_content2.aspx"), 0);
    program.CloseRequested();
    ClickIn(dlg, kDiagExitX, kDiagExitY);
    ExpectEnds(kCloseBound, "結束 in the route diagnostics");
}

TEST_F(Diagnostics, ClosingThemMidRunEndsTheProgram)
{
    // On the AddressSanitizer build when there is one: a worker reaching the
    // closed window shows there.
    const char* asan = std::getenv("VELMORA_ASAN_PROGRAM");
    const std::string exe = asan && access(asan, X_OK) == 0 ? asan : Exe();
    std::cerr << "  the program: " << exe << "\n";
    // Rounds of 8 s: a close in one family's rounds comes well before the next step.
    standin.Scenario(R"({"/app/get_trace_cfg.aspx": {"keys": {"MTR_Run_Time": "8", "MTR_Interval": "500"}}})");
    // Closed as soon as the DNS steps, the resolution before the traces, or
    // either family's rounds (their echoes under way) began; a run stopped
    // in its rounds goes no further.
    const struct {
        const char* step;
        const char* notAfter;
    } cases[] = {{"列舉本機DNS", nullptr},
                 {"[bDNSResolveByBoostAsio]", nullptr},
                 {"TimerMTRTimer", "vMTR_IPv6"},
                 {"TimerMTRv6Timer", "[netstat -n]"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        xscreen::Id dlg = 0;
        ASSERT_NO_FATAL_FAILURE(OpenAndStart(exe, dlg));
        ASSERT_TRUE(WaitForLog(c.step, 90s));
        RequestClose(dlg);
        ExpectEnds(kCloseBound, std::string("the close box of the route diagnostics after ") + c.step);
        if (c.notAfter) {
            EXPECT_EQ(program.Log().find(c.notAfter), std::string::npos) << c.notAfter;
        }
        program.Kill();
    }
}

TEST_F(Diagnostics, RefusedByTheSettingsShiftAcceptsTheTerms)
{
    standin.Scenario(R"({"/app/get_trace_cfg.aspx": {"keys": {"Test_Allow": "F"}}})");
    Start();
    ASSERT_TRUE(WaitForState(4, 20s));
    ShiftClickMiddle();
    ASSERT_TRUE(WaitForState(5, 20s));
    EXPECT_TRUE(std::find(boxesSeen.begin(), boxesSeen.end(), kDiagTitle) == boxesSeen.end());
    ClickRight();
    ExpectEnds(kCloseBound, "the right button in the test");
}

// ---- a whole run of the route diagnostics, as a user does it ----

namespace {
// Client points of the re-upload and save buttons (the bottom row), and one
// inside the memo of the page shown.
const int kDiagReUploadX = 500, kDiagSaveX = 620, kDiagButtonsY = 570, kDiagMemoX = 480, kDiagMemoY = 330;
const std::string kCustomerNumberTitle = "【QX/專線號碼】";

// Rounds of 3 s at 500 ms: 6 echoes per hop and family.
const int kShortRounds = 6;
const std::string kShortRoundsScenario =
    R"({"/app/get_trace_cfg.aspx": {"keys": {"MTR_Run_Time": "3", "MTR_Interval": "500"}}})";

// The n-th time the run completed: its last outcome logged, then the report type once more.
bool RunEnded(const std::vector<std::string>& lines, int n)
{
    int at = -1;
    for (int i = 0; i < n; ++i)
        if ((at = e2e::FindLine(lines, "m_iIfReportOKIPv6 = ", at + 1)) < 0) return false;
    return e2e::FindLine(lines, "m_szReportType = ", at + 1) >= 0;
}

// What the stand-in journaled of each diagnostics report: its stored id,
// whether its auth code checked out, and the sequence number it answered.
struct TraceUpload {
    long reportId = -1;
    bool auth = false;
    std::string seq;
};

std::vector<TraceUpload> TraceUploads(const std::string& standinDir, std::size_t fromLine)
{
    std::vector<TraceUpload> out;
    std::ifstream in(standinDir + "/journal.jsonl");
    std::string line;
    for (std::size_t n = 0; std::getline(in, line); ++n) {
        if (n < fromLine || line.find(R"("path": "/app/trace_report.aspx")") == std::string::npos) continue;
        TraceUpload u;
        auto field = [&line](const std::string& key) {
            const auto at = line.find("\"" + key + "\": ");
            if (at == std::string::npos) return std::string();
            std::string v = line.substr(at + key.size() + 4);
            return v.substr(0, v.find_first_of(",}"));
        };
        const std::string id = field("report_id");
        u.reportId = id.empty() ? -1 : std::atol(id.c_str());
        u.auth = field("auth") == "true";
        u.seq = field("result_seq");
        u.seq.erase(std::remove(u.seq.begin(), u.seq.end(), '"'), u.seq.end());
        out.push_back(u);
    }
    return out;
}

std::size_t LineCount(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::size_t n = 0;
    while (std::getline(in, line)) ++n;
    return n;
}

std::vector<std::string> SplitOn(const std::string& s, char sep)
{
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string piece; std::getline(in, piece, sep);) out.push_back(piece);
    return out;
}

// The rows of a report's "ip,loss,sent,recv,min,avg,max,last;..." as
// "ip loss sent recv min avg max last".
std::vector<std::string> MTRRowsOfReport(const std::string& mtr)
{
    std::vector<std::string> rows;
    for (const std::string& hop : SplitOn(mtr, ';')) {
        std::string row;
        for (const std::string& f : SplitOn(hop, ',')) row += (row.empty() ? "" : " ") + f;
        rows.push_back(row);
    }
    return rows;
}

// The grid rows of the saved report's n-th "[目標網路診斷]" section, in the
// same form: the lines after its heading up to the blank line.
std::vector<std::string> MTRRowsOfFile(const std::vector<std::string>& lines, int section)
{
    int at = -1;
    for (int i = 0; i <= section; ++i)
        if ((at = e2e::FindLine(lines, "[目標網路診斷]", at + 1)) < 0) return {};
    std::vector<std::string> rows;
    for (std::size_t i = static_cast<std::size_t>(at) + 2; i < lines.size() && !lines[i].empty(); ++i) {
        std::istringstream words(lines[i]);
        std::string w, row;
        while (words >> w) row += (row.empty() ? "" : " ") + w;
        rows.push_back(row);
    }
    return rows;
}
} // namespace

TEST_F(Diagnostics, AWholeDualStackRunUploadsBothReportsSavesTheCustomersFileAndStartsAgain)
{
    standin.Scenario(kShortRoundsScenario);
    const auto& lab = e2e::LabEnv();
    const std::size_t journalStart = LineCount(standin.Dir() + "/journal.jsonl");
    // The report goes beside the program, under a number of this run's own.
    const std::string number = "E2E" + std::to_string(getpid());
    const fs::path saved = fs::path(velmora_test::BinaryDir()) / ("CorvaneTraceLog_" + number + ".txt");
    std::error_code ec;
    fs::remove(saved, ec);
    struct Removed {
        fs::path path;
        ~Removed()
        {
            std::error_code e;
            fs::remove(path, e);
        }
    } removeAfter{saved};

    const auto started = Clock::now();
    xscreen::Id dlg = 0;
    ASSERT_NO_FATAL_FAILURE(OpenAndStart(Exe(), dlg));
    // The trace, both families' rounds, the listing and both uploads.
    const auto runEnd = Clock::now() + 180s;
    while (Clock::now() < runEnd && program.Running() && !RunEnded(e2e::Lines(program.Log()), 1))
        std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(RunEnded(e2e::Lines(program.Log()), 1)) << "the run did not complete within 180 s";
    std::cerr << "  the run took " << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count()
              << " s\n";
    {
        const auto lines = e2e::Lines(program.Log());
        int at = 0;
        for (const std::string& step :
             {std::string("測試目標 = video1.corvane.example"), std::string("完成Traceroute IPv4"),
              std::string("完成Traceroute IPv6"), std::string("vMTR_IPv4"),
              std::string("gpCom->gTracertInfo.iMTR_Interval=500"), std::string("vMTR_IPv6"),
              std::string("[netstat -n] IPv4"), std::string("完成[netstat -n] IPv6"),
              std::string("m_szReportType = Both"), std::string("IPv4測試結果上傳成功"),
              std::string("IPv6測試結果上傳成功"), std::string("m_iIfReportOKIPv4 = 1"),
              std::string("m_iIfReportOKIPv6 = 1")}) {
            const int found = e2e::FindLine(lines, step, at);
            EXPECT_GE(found, 0) << "\"" << step << "\" missing, or out of order";
            if (found >= 0) at = found;
        }
    }

    // Both reports arrived, decoded, passed their auth code and were stored.
    const std::vector<TraceUpload> uploads = TraceUploads(standin.Dir(), journalStart);
    ASSERT_EQ(uploads.size(), 2u);
    std::vector<e2e::Report> reports;
    for (const e2e::Report& r : standin.Reports())
        if (Value(r, "_path") == "/app/trace_report.aspx") reports.push_back(r);
    ASSERT_EQ(reports.size(), 2u);
    const char* const family[2] = {"4", "6"};
    std::vector<std::string> reportRows[2];
    for (int f = 0; f < 2; ++f) {
        SCOPED_TRACE(std::string("IPv") + family[f]);
        EXPECT_TRUE(uploads[f].auth);
        EXPECT_GT(uploads[f].reportId, 0);
        EXPECT_FALSE(uploads[f].seq.empty());
        EXPECT_EQ(Value(reports[f], "_auth_ok"), "1");
        EXPECT_EQ(Value(reports[f], "_session_known"), "1");
        EXPECT_EQ(Value(reports[f], "User_IPversion"), family[f]);
        EXPECT_EQ(Value(reports[f], "User_Test_Domain"), "video1.corvane.example");
        // One row per hop of the lab's path, each with every round's echo sent.
        const std::string suffix = f == 0 ? "_V4" : "_V6";
        reportRows[f] = MTRRowsOfReport(Value(reports[f], "User_MTR_Result"));
        ASSERT_EQ(reportRows[f].size(), 3u) << Value(reports[f], "User_MTR_Result");
        const std::string hops[3] = {lab.at("LAB_R1" + suffix), lab.at("LAB_R2" + suffix),
                                     lab.at("LAB_TRACE1" + suffix)};
        for (int h = 0; h < 3; ++h) {
            const auto cells = SplitOn(reportRows[f][h], ' ');
            ASSERT_EQ(cells.size(), 8u) << reportRows[f][h];
            EXPECT_EQ(cells[0], hops[h]);
            EXPECT_EQ(cells[2], std::to_string(kShortRounds)) << reportRows[f][h];
            EXPECT_GT(std::atoi(cells[3].c_str()), 0) << "no echo came back: " << reportRows[f][h];
        }
    }

    // "儲存": enabled once the run completed, so its dialog comes (a click
    // that found it still disabled is made again).
    xscreen::Id ask = 0;
    for (auto end = Clock::now() + 60s; !ask && Clock::now() < end && program.Running();) {
        ClickIn(dlg, kDiagSaveX, kDiagButtonsY);
        for (auto wait = Clock::now() + 5s; !ask && Clock::now() < wait; std::this_thread::sleep_for(50ms))
            for (const auto& [w, t] : Boxes())
                if (t == kCustomerNumberTitle) ask = w;
    }
    ASSERT_NE(ask, 0u) << "\"儲存\" asked for no customer number";
    {
        int x = 0, y = 0, w = 0, h = 0;
        ASSERT_TRUE(xscreen::Geometry(ask, x, y, w, h));
        // Keys go to the window under the pointer when no window manager runs.
        e2e::Run({"xdotool", "mousemove", "--sync", std::to_string(x + w / 2), std::to_string(y + h / 2)});
        e2e::Run({"xdotool", "windowfocus", "--sync", std::to_string(ask)});
        ASSERT_EQ(e2e::Run({"xdotool", "type", "--delay", "30", number}), 0);
        ASSERT_EQ(e2e::Run({"xdotool", "key", "Return"}), 0);
    }
    const xscreen::Id told = WaitForBox("資訊", 30s);
    ASSERT_NE(told, 0u) << "no success message after \"儲存\"";
    xscreen::RequestClose(told);
    EXPECT_TRUE(std::find(boxesSeen.begin(), boxesSeen.end(), "錯誤") == boxesSeen.end());
    // Gone before the next click, which its modal loop would swallow.
    auto shown = [this](xscreen::Id box) {
        for (const auto& [w, t] : Boxes())
            if (w == box) return true;
        return false;
    };
    for (auto end = Clock::now() + 20s; shown(told) && Clock::now() < end;) std::this_thread::sleep_for(50ms);
    ASSERT_FALSE(shown(told)) << "the success message stayed open";

    // The file: code page 950 text with CR LF line ends, the customer
    // number, and each family's grid rows as the report uploaded them.
    std::string bytes;
    {
        std::ifstream in(saved, std::ios::binary);
        ASSERT_TRUE(in) << saved << " not written";
        std::stringstream ss;
        ss << in.rdbuf();
        bytes = ss.str();
    }
    ASSERT_FALSE(bytes.empty());
    int bareLf = 0, bareCr = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) ++bareLf;
        if (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n')) ++bareCr;
    }
    EXPECT_EQ(bareLf, 0);
    EXPECT_EQ(bareCr, 0);
    // "【用戶資訊】" as code page 950 has it (iconv's table), not as UTF-8.
    EXPECT_EQ(bytes.rfind("\xA1\x69\xA5\xCE\xA4\xE1\xB8\xEA\xB0\x54\xA1\x6A\r\n", 0), 0u) << "the file's first line";
    EXPECT_EQ(bytes.find("用戶資訊"), std::string::npos) << "UTF-8 text in the file";
    const std::string text(ZUMO::CodePage::FromAnsi(bytes).utf8_str());
    std::string plain = text;
    plain.erase(std::remove(plain.begin(), plain.end(), '\r'), plain.end());
    const auto fileLines = e2e::Lines(plain);
    EXPECT_NE(plain.find("[QX/專線號碼]\n" + number + "\n"), std::string::npos);
    EXPECT_NE(plain.find("[WAN IP/IPv6資訊]\n" + lab.at("LAB_SUB_V4") + " " + lab.at("LAB_SUB_V6") + "\n"),
              std::string::npos);
    for (int f = 0; f < 2; ++f) {
        SCOPED_TRACE(std::string("IPv") + family[f]);
        EXPECT_NE(plain.find(std::string("【IPv") + family[f] + "測試結果】\n\n[測試序號]\n" + uploads[f].seq + "\n"),
                  std::string::npos);
        EXPECT_EQ(MTRRowsOfFile(fileLines, f), reportRows[f]);
    }

    // The "資料上傳" page (shown at the end of the run) names both sequence
    // numbers the stand-in answered: selected as a user would, and read as a
    // paste would read it.
    std::string memo;
    for (auto end = Clock::now() + 30s; Clock::now() < end && program.Running();) {
        ClickIn(dlg, kDiagMemoX, kDiagMemoY);
        e2e::Run({"xdotool", "key", "ctrl+a"});
        memo = xselection::Primary(3s);
        if (memo.find("IPv6測試結果上傳成功") != std::string::npos) break;
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_NE(memo.find("IPv4測試結果上傳成功，序號 = " + uploads[0].seq), std::string::npos) << memo;
    EXPECT_NE(memo.find("IPv6測試結果上傳成功，序號 = " + uploads[1].seq), std::string::npos) << memo;

    // "重新上傳": enabled too; it sends the stored results again, under new numbers.
    ClickIn(dlg, kDiagReUploadX, kDiagButtonsY);
    ASSERT_TRUE(WaitForLog("【重新上傳】", 30s)) << "\"重新上傳\" did nothing";
    const auto reEnd = Clock::now() + 60s;
    while (Clock::now() < reEnd && program.Running() && !RunEnded(e2e::Lines(program.Log()), 2))
        std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(RunEnded(e2e::Lines(program.Log()), 2)) << "the re-upload did not complete";
    const std::vector<TraceUpload> again = TraceUploads(standin.Dir(), journalStart);
    ASSERT_EQ(again.size(), 4u);
    reports.clear();
    for (const e2e::Report& r : standin.Reports())
        if (Value(r, "_path") == "/app/trace_report.aspx") reports.push_back(r);
    ASSERT_EQ(reports.size(), 4u);
    for (int f = 0; f < 2; ++f) {
        SCOPED_TRACE(std::string("re-upload IPv") + family[f]);
        EXPECT_TRUE(again[2 + f].auth);
        EXPECT_NE(again[2 + f].seq, uploads[f].seq);
        EXPECT_EQ(Value(reports[2 + f], "User_IPversion"), family[f]);
        EXPECT_EQ(MTRRowsOfReport(Value(reports[2 + f], "User_MTR_Result")), reportRows[f]);
    }

    // The start button, now "重新測試": a new run asks the service for a
    // session first (the first start goes straight to the target).
    const int testIds = Calls("/app/get_testid2.aspx");
    auto runs = [this] { return e2e::CountLines(e2e::Lines(program.Log()), "測試目標 = "); };
    for (auto end = Clock::now() + 60s; runs() < 2 && Clock::now() < end && program.Running();) {
        ClickIn(dlg, kDiagStartX, kDiagStartY);
        for (auto wait = Clock::now() + 5s; runs() < 2 && Clock::now() < wait;) std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(runs(), 2) << "no second run";
    EXPECT_EQ(Calls("/app/get_testid2.aspx"), testIds + 1);
    ExpectNoSecrets();
    // Closed during the second run's first steps.
    RequestClose(dlg);
    ExpectEnds(kCloseBound, "the close box of the route diagnostics in a second run");
}
