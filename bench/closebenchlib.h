#pragma once
// What the close benchmarks' drivers share: waiting for the program's log
// and windows, and the pointer moved and clicked on a window's client point.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include "e2e/harness.h"
#include "e2e/xscreen.h"

namespace closebench {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline std::string Log(const e2e::Program& p) { return p.Log(); }

inline bool WaitForLog(e2e::Program& p, const std::string& line, std::chrono::milliseconds bound, std::size_t from = 0)
{
    const auto end = Clock::now() + bound;
    while (Clock::now() < end) {
        const std::string log = Log(p);
        if (log.size() > from && log.find(line, from) != std::string::npos) return true;
        if (!p.Running()) return false;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

inline xscreen::Id WaitForWindow(e2e::Program& p, const std::string& title, std::chrono::milliseconds bound)
{
    const auto end = Clock::now() + bound;
    while (Clock::now() < end) {
        for (xscreen::Id w : xscreen::WindowsOf(p.Pid()))
            if (xscreen::Title(w) == title) return w;
        if (!p.Running()) return 0;
        std::this_thread::sleep_for(20ms);
    }
    return 0;
}

inline bool MoveTo(xscreen::Id window, int x, int y)
{
    int wx = 0, wy = 0, w = 0, h = 0;
    if (!xscreen::Geometry(window, wx, wy, w, h)) return false;
    return e2e::Run({"xdotool", "mousemove", "--sync", std::to_string(wx + x), std::to_string(wy + y)}) == 0;
}

inline bool ClickAt(xscreen::Id window, int x, int y)
{
    return MoveTo(window, x, y) && e2e::Run({"xdotool", "click", "1"}) == 0;
}

inline void Sleep(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

// How long a case watches the program after the press: a program that has
// not ended by then (one that waits on a box nobody answers, or on a worker
// that is stuck) is ended here and its exit counted as this bound.
constexpr std::chrono::milliseconds kAfterPressBound = 30s;

inline long MsSince(Clock::time_point t)
{
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// The press and what follows it: `press` runs with the clock started; until
// the program ends (kAfterPressBound at most) the window titled `title` is
// watched until it goes, and every top-level window of the program's
// process is looked at: one that was not showing at the press showed after
// the close (a box after the window went, say). Prints
//   close CASE window_ms N gone yes|no exit_ms M ended yes|no step STEP shown yes|no
// (N and M the bound when the window did not go or the program did not
// end), the step "held" when held(log at the press, log at the end) says the
// press came in the step, and "shown CASE TITLE" for the first window shown
// after the close. The driver's exit code: 0 when measured in the step and
// the program ended, 1 otherwise; the folder goes when the program ended,
// else the log stays and the program is killed.
inline int PressAndReport(e2e::Program& program, const std::string& which, const std::string& title,
                          const std::filesystem::path& dir, const std::function<void()>& press,
                          const std::function<bool(const std::string&, const std::string&)>& held)
{
    const std::string logAtPress = Log(program);
    const pid_t pid = program.Pid();
    const std::vector<xscreen::Id> atPress = xscreen::WindowsOf(pid);
    auto showedAtPress = [&atPress](xscreen::Id w) {
        return std::find(atPress.begin(), atPress.end(), w) != atPress.end();
    };
    program.CloseRequested();
    const auto pressed = Clock::now();
    press();
    long windowMs = -1;
    bool ended = false;
    std::string shownAfter; // the title of the first window shown after the press
    bool anyShownAfter = false;
    while (MsSince(pressed) < kAfterPressBound.count()) {
        if (!program.Running()) {
            ended = true;
            break;
        }
        bool showing = false;
        for (xscreen::Id w : xscreen::WindowsOf(pid)) {
            const std::string t = xscreen::Title(w);
            if (showedAtPress(w)) {
                if (t == title) showing = true;
            } else if (!anyShownAfter) {
                anyShownAfter = true;
                shownAfter = t.empty() ? "(no title)" : t;
            }
        }
        if (windowMs < 0 && !showing) windowMs = MsSince(pressed);
        std::this_thread::sleep_for(2ms);
    }
    const long exitMs = ended ? long(program.ExitTook().count()) : long(kAfterPressBound.count());
    // A window still seen at the last look went with the program.
    if (windowMs < 0 && ended) windowMs = exitMs;
    const bool gone = windowMs >= 0;
    if (!gone) windowMs = long(kAfterPressBound.count());
    const bool inStep = held(logAtPress, Log(program));
    std::printf("close %s window_ms %ld gone %s exit_ms %ld ended %s step %s shown %s\n", which.c_str(), windowMs,
                gone ? "yes" : "no", exitMs, ended ? "yes" : "no", inStep ? "held" : "passed",
                anyShownAfter ? "yes" : "no");
    if (anyShownAfter) std::printf("shown %s %s\n", which.c_str(), shownAfter.c_str());
    std::fflush(stdout);
    if (!gone || !ended) {
        std::fprintf(stderr, "%s: %s; log kept at %s\n", which.c_str(),
                     !gone ? "the window did not go" : "the program did not end", (dir / "program.log").c_str());
        program.Kill();
        return 1;
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return inStep ? 0 : 1;
}

const std::string kMainTitle = "Corvane測速軟體 VELMORA";

// One case's program: a folder of its own, the stand-in on the case's
// scenario, and the program started there up to its terms screen.
struct CaseRun {
    std::string which;
    std::filesystem::path dir;
    e2e::StandIn standin;
    e2e::Program program;

    explicit CaseRun(std::string name) : which(std::move(name)) {}
    // Says why the case failed, ends the program and clears the scenario;
    // returns the driver's exit code.
    int Fail(const std::string& why)
    {
        std::fprintf(stderr, "%s: %s (log %s)\n", which.c_str(), why.c_str(), (dir / "program.log").c_str());
        program.Kill();
        standin.Scenario("");
        return 1;
    }
    // The main window once the terms screen is up; 0 when it did not come,
    // with `why` saying so.
    xscreen::Id StartToTerms(const std::string& exe, const std::string& scenario, std::string& why)
    {
        return StartTo(exe, scenario, "before vStateAnnounce", "no terms screen", why);
    }
    // The same once the program has logged `line` ("missing" the why when
    // it did not).
    xscreen::Id StartTo(const std::string& exe, const std::string& scenario, const std::string& line,
                        const std::string& missing, std::string& why)
    {
        char tmpl[] = "/tmp/velmora-closebench-XXXXXX";
        if (!mkdtemp(tmpl)) {
            why = "no temporary folder";
            return 0;
        }
        dir = tmpl;
        standin.Scenario(scenario);
        if (!program.Start(exe, dir.string())) {
            why = "the program did not start";
            return 0;
        }
        if (!WaitForLog(program, line, 60s)) {
            why = missing;
            return 0;
        }
        std::this_thread::sleep_for(1500ms);
        const xscreen::Id main = WaitForWindow(program, kMainTitle, 5s);
        if (!main) why = "no main window";
        return main;
    }
};

} // namespace closebench
