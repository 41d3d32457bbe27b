// bench/close-time's driver, run inside the lab's subscriber namespace on an
// X display: starts the program, opens the route diagnostics from the terms
// screen (Shift with the middle button), starts a run and presses "結束"
// while the run waits in one step; prints how long the window took to go and
// how long the program took to end, both from the press, and whether a
// window of the program showed after the close.
//   velmora_closebench PROGRAM CASE
//   CASE: dns | testid | report | silenthop | rounds | silenthop10 | rounds10 | slowresolve
// Prints what PressAndReport prints (closebenchlib.h); exit code 0 when it
// measured, 1 when the case did not reach its step or the program did not end.
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "closebenchlib.h"
#include "e2e/harness.h"
#include "e2e/xscreen.h"

using namespace std::chrono_literals;
using namespace closebench;

namespace {

const std::string kDiagTitle = "TraceRoute量測工具";
const int kMiddleX = 355, kButtonY = 393;                   // the main window's middle button
const int kStartX = 737, kStartY = 35, kExitX = 737, kExitY = 570; // the diagnostics' buttons

struct Case {
    std::string scenario;  // the stand-in's scenario from the start
    std::string later;     // written once the diagnostics are open ("" none)
    std::function<bool(e2e::Program&)> reach;
    std::string notAfter;  // a log line that shows the close came too late
};


} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PROGRAM dns|testid|report|silenthop|rounds|silenthop10|rounds10|slowresolve\n",
                     argv[0]);
        return 2;
    }
    const std::string exe = argv[1], which = argv[2];
    if (!xscreen::Open()) {
        std::fprintf(stderr, "no X display\n");
        return 2;
    }
    // Short rounds where a case needs a whole run first.
    const std::string shortRounds = R"("/app/get_trace_cfg.aspx": {"keys": {"MTR_Run_Time": "2", "MTR_Interval": "500"}})";
    Case c;
    if (which == "dns") {
        // The silent resolver after the subscriber's own: each of its
        // queries waits out the 5 s limit.
        c.scenario = R"({"/app/get_trace_cfg.aspx": {"keys": {"DNS_List": "203.0.113.54,2001:db8:113::54"}}})";
        c.reach = [](e2e::Program& p) {
            if (!WaitForLog(p, "[IPv4]將伺服器指定的DNS加入DNSList", 30s)) return false;
            Sleep(1500ms);
            return true;
        };
        c.notAfter = "[bDNSResolveByBoostAsio]";
    } else if (which == "testid") {
        // One whole run, then "重新測試": its test id call is held.
        c.scenario = "{" + shortRounds + "}";
        c.later = "{" + shortRounds + R"(, "/app/get_testid2.aspx": {"fault": "hang"}})";
        c.reach = [](e2e::Program& p) {
            if (!WaitForLog(p, "m_iIfReportOKIPv4 = ", 90s)) return false;
            Sleep(1000ms); // the buttons come back through the GUI thread
            const std::size_t from = Log(p).size();
            const xscreen::Id dlg = WaitForWindow(p, kDiagTitle, 1s);
            if (!dlg || !ClickAt(dlg, kStartX, kStartY)) return false;
            if (!WaitForLog(p, "send_http_gettestid2", 10s, from)) return false;
            Sleep(500ms);
            return true;
        };
        c.notAfter = "end send_http_gettestid2";
    } else if (which == "report") {
        c.scenario = "{" + shortRounds + R"(, "/app/trace_report.aspx": {"fault": "hang"}})";
        c.reach = [](e2e::Program& p) {
            if (!WaitForLog(p, "測試結果回報至下列Server", 90s)) return false;
            Sleep(500ms);
            return true;
        };
        c.notAfter = "m_iIfReportOKIPv4 = ";
    } else if (which == "silenthop") {
        // The first router answers no probe of its own (bench/close-time
        // sets the lab so): the trace waits for that hop.
        c.scenario = "{" + shortRounds + "}";
        c.reach = [](e2e::Program& p) { return WaitForLog(p, " IPv4: ", 30s); };
        c.notAfter = "vMTR_IPv4";
    } else if (which == "silenthop10") {
        // The same with the longest echo time-out the configuration may set:
        // the silent hop's probe would wait 10 s.
        c.scenario = R"({"/app/get_trace_cfg.aspx": {"keys": {"MTR_Run_Time": "2", "MTR_Interval": "500", )"
                     R"("MTR_PL_Timeout": "10000"}}})";
        c.reach = [](e2e::Program& p) {
            if (!WaitForLog(p, " IPv4: ", 30s)) return false;
            Sleep(1500ms); // every hop but the silent one has answered
            return true;
        };
        c.notAfter = "vMTR_IPv4";
    } else if (which == "rounds10") {
        // Rounds whose echoes go unanswered (bench/close-time has r1 drop
        // every echo to the second router and the provider answer its
        // echoes a minute late), each waiting up to the 10 s time-out.
        c.scenario = R"({"/app/get_trace_cfg.aspx": {"keys": {"MTR_Run_Time": "60", "MTR_Interval": "500", )"
                     R"("MTR_PL_Timeout": "10000"}}})";
        c.reach = [](e2e::Program& p) {
            if (!WaitForLog(p, "TimerMTRTimer", 90s)) return false;
            Sleep(2500ms);
            return true;
        };
        c.notAfter = "[netstat -n]";
    } else if (which == "slowresolve") {
        // The target's name, whose queries the lab's resolvers never answer
        // (bench/close-time drops them): the DNS step gives up on each after
        // 1 s, and the system resolver retries on every server for seconds.
        c.scenario = R"({"/app/get_trace_cfg.aspx": {"keys": {"Default_URL": "slow.corvane.example", )"
                     R"("Timeout_Nslookup": "1"}}})";
        c.reach = [](e2e::Program& p) {
            if (!WaitForLog(p, "[bDNSResolveByBoostAsio]", 90s)) return false;
            Sleep(1000ms);
            return true;
        };
        c.notAfter = " IPv4: ";
    } else if (which == "rounds") {
        c.scenario = R"({"/app/get_trace_cfg.aspx": {"keys": {"MTR_Run_Time": "30", "MTR_Interval": "500"}}})";
        c.reach = [](e2e::Program& p) {
            if (!WaitForLog(p, "TimerMTRTimer", 60s)) return false;
            Sleep(1200ms);
            return true;
        };
        c.notAfter = "[netstat -n]";
    } else {
        std::fprintf(stderr, "unknown case %s\n", which.c_str());
        return 2;
    }

    CaseRun run(which);
    std::string why;
    const xscreen::Id main = run.StartToTerms(exe, c.scenario, why);
    if (!main) return run.Fail(why);
    e2e::Program& program = run.program;
    if (!MoveTo(main, kMiddleX, kButtonY)) return run.Fail("no main window");
    e2e::Run({"xdotool", "keydown", "shift", "click", "1", "keyup", "shift"});
    const xscreen::Id dlg = WaitForWindow(program, kDiagTitle, 30s);
    if (!dlg) return run.Fail("the diagnostics did not open");
    if (!c.later.empty()) run.standin.Scenario(c.later);
    Sleep(500ms);
    if (!ClickAt(dlg, kStartX, kStartY)) return run.Fail("no start click");
    if (!c.reach(program)) return run.Fail("the step was not reached");

    // The press: the pointer is on "結束" before the clock starts.
    const xscreen::Id now = WaitForWindow(program, kDiagTitle, 1s);
    if (!now || !MoveTo(now, kExitX, kExitY)) return run.Fail("the diagnostics went before the press");
    // Where the run was: the close came in the step when the step after it
    // never began.
    const int rc = PressAndReport(program, which, kDiagTitle, run.dir, [] { e2e::Run({"xdotool", "click", "1"}); },
                                  [&c](const std::string& before, const std::string& after) {
                                      return after.find(c.notAfter, before.size()) == std::string::npos;
                                  });
    run.standin.Scenario("");
    return rc;
}
