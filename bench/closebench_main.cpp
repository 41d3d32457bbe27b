// bench/close-time's driver of the main-window cases, run inside the lab's subscriber namespace
// on an X display: starts the program, brings the main window to one step
// and closes it there, by "結束" (the right button) or by the window's close;
// prints how long the window took to go and how long the program took to
// end, both from the press, and whether a window of the program showed
// after the close.
//   velmora_closebench_main PROGRAM CASE
//   CASE: whois | download | report, each also with "-close" (the window's
//         close); loading-close, whois-resolve-close, download-noquit-close
//         (the lab set by bench/close-time: a system resolver that never
//         answers, for every name or for the WHOIS host; an FTP server that
//         never answers QUIT)
// Prints what PressAndReport prints (closebenchlib.h); exit code 0 when it
// measured, 1 when the case did not reach its step or the program did not end.
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "closebenchlib.h"
#include "e2e/harness.h"
#include "e2e/xscreen.h"

using namespace closebench;

namespace {

const int kMiddleX = 355, kRightX = 465, kButtonY = 393;

struct Case {
    std::string scenario;                    // the stand-in's scenario
    std::string upTo = "before vStateAnnounce"; // the log line of the screen the case starts from
    bool closeBoxOnly = false;               // the screen has no "結束"
    bool accept = false;                     // the terms accepted (the middle button) first
    std::function<bool(e2e::Program&)> reach; // true once the program waits in the step
    std::string notAfter;                    // a log line that shows the close came too late
    // A line that, logged before the press, shows the step had ended (for a
    // step whose end the stop itself brings about).
    std::string endedBefore;
};

// Waits for the line, then lets the step get under way.
std::function<bool(e2e::Program&)> After(const std::string& line, std::chrono::milliseconds settle)
{
    return [line, settle](e2e::Program& p) {
        if (!WaitForLog(p, line, 120s)) return false;
        Sleep(settle);
        return true;
    };
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PROGRAM whois|download|report[-close] | loading-close | "
                     "whois-resolve-close | download-noquit-close\n", argv[0]);
        return 2;
    }
    const std::string exe = argv[1], which = argv[2];
    const bool closeBox = which.size() > 6 && which.compare(which.size() - 6, 6, "-close") == 0;
    const std::string step = closeBox ? which.substr(0, which.size() - 6) : which;
    if (!xscreen::Open()) {
        std::fprintf(stderr, "no X display\n");
        return 2;
    }
    Case c;
    if (step == "whois") {
        // Every WHOIS server accepts and never answers; the terms screen
        // shows while the lookup waits.
        c.scenario = R"({"whois": {"fault": "hang"}})";
        c.reach = After("before vStateAnnounce", 2000ms);
        c.endedBefore = "[send_http_a1]end";
    } else if (step == "whois-resolve") {
        // The system resolver never answers for the WHOIS host (the lab's
        // names "silent-whois"; the web host still comes from the hosts
        // file): the terms screen shows while the lookup resolves its name,
        // each resolution waiting about 20 s.
        c.reach = After("before vStateAnnounce", 2000ms);
        c.endedBefore = "[send_http_a1]end";
    } else if (step == "loading") {
        // The system resolver never answers at all (the lab's names
        // "silent"): the loading screen shows while the first web-service
        // call resolves the web host.
        c.upTo = "[send_http_a1]";
        c.closeBoxOnly = true;
        c.reach = [](e2e::Program& p) { return p.Running(); }; // StartTo waited for the call
        c.endedBefore = "[send_http_a1]end";
    } else if (step == "download" || step == "download-noquit") {
        // "-noquit": the FTP servers never see QUIT nor answer the abort
        // (bench/close-time's rule), so no goodbye ever comes.
        c.scenario = R"({"/app/get_content2.aspx": {"keys": {"dl_duration": "30", "ul_duration": "2"}}})";
        c.accept = true;
        c.reach = After("[ftp_test]after judge if ftp is connected", 1500ms);
        c.notAfter = "[ftp_test]UpdateProgress[UL,0]";
    } else if (step == "report") {
        // A service that takes the report and never answers.
        c.scenario = R"({"/app/get_content2.aspx": {"keys": {"dl_duration": "2", "ul_duration": "2"}},)"
                     R"( "/app/report.aspx": {"fault": "hang"}})";
        c.accept = true;
        c.reach = After("Compare process info.", 1500ms);
        c.notAfter = "response==>";
    } else {
        std::fprintf(stderr, "unknown case %s\n", which.c_str());
        return 2;
    }

    if (c.closeBoxOnly && !closeBox) {
        std::fprintf(stderr, "%s: that screen has no \"結束\": only %s-close\n", which.c_str(), step.c_str());
        return 2;
    }
    CaseRun run(which);
    std::string why;
    const xscreen::Id main = run.StartTo(exe, c.scenario, c.upTo, "the screen of the case did not come", why);
    if (!main) return run.Fail(why);
    e2e::Program& program = run.program;
    if (c.accept && !ClickAt(main, kMiddleX, kButtonY)) return run.Fail("no accepting click");
    if (!c.reach(program)) return run.Fail("the step was not reached");

    // The press: the pointer is on "結束" before the clock starts.
    if (!closeBox && !MoveTo(main, kRightX, kButtonY)) return run.Fail("the window went before the press");
    const int rc = PressAndReport(
        program, which, kMainTitle, run.dir,
        [&] {
            if (closeBox)
                xscreen::RequestClose(main);
            else
                e2e::Run({"xdotool", "click", "1"});
        },
        [&c](const std::string& before, const std::string& after) {
            return (c.notAfter.empty() || after.find(c.notAfter, before.size()) == std::string::npos) &&
                   (c.endedBefore.empty() || before.find(c.endedBefore) == std::string::npos);
        });
    run.standin.Scenario("");
    return rc;
}
