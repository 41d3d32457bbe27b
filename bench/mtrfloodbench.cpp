// The route-diagnostics window through one IPv4 run whose per-hop rounds go
// out every RUN_INTERVAL ms over 256 rows (255 hops the trace is told of,
// 127.0.1.1 to 127.0.1.255, and the target 127.0.0.1): real echoes on the
// loopback. Logs to LOG_FILE as the program does (a stream log). Prints once
// a second "t <s> rss_kb <kB> log_bytes <bytes> sent <row 1's Sent cell>",
// then "end ran_s <s> finished <0|1> max_rss_kb <kB> log_bytes <bytes>
// sent <cell>". Gives up BOUND seconds after the start when the run has not
// finished by then.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/timer.h>

#include "gCommon.h"
#include "ui/tracertDialog.h"

using ZUMO::Trace::Family;

namespace {

long RssKb()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kb = 0;
            status >> kb;
            return kb;
        }
        status.ignore(4096, '\n');
    }
    return -1;
}

long FileBytes(const char* path)
{
    struct stat st {};
    return ::stat(path, &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s RUN_TIME_S INTERVAL_MS BOUND_S LOG_FILE\n", argv[0]);
        return 2;
    }
    const int runTime = std::atoi(argv[1]), interval = std::atoi(argv[2]), bound = std::atoi(argv[3]);
    const char* logPath = argv[4];
    wxApp::SetInstance(new wxApp);
    int wxArgc = 1;
    if (!wxEntryStart(wxArgc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    FILE* log = std::fopen(logPath, "w");
    if (!log) return 1;
    delete wxLog::SetActiveTarget(new wxLogStderr(log));
    wxLog::SetLogLevel(wxLOG_Max);

    auto com = std::make_unique<ZUMO::gCommon>();
    gpCom = com.get();
    gpCom->gszWanIPv4 = wxString("192.0.2.7");
    gpCom->gszWanIPv6 = wxString("null");
    ZUMO::TracertInfo& t = gpCom->gTracertInfo;
    t.iMTR_Size = 64;
    t.iMTR_PL_Timeout = 1000;
    t.iMTR_Interval = interval;
    t.iMTR_Run_Time = runTime;
    t.vDefault_URL = {"127.0.0.1"};

    tracertDialogEnv env = tracertDialogEnv::Program();
    env.messageBox = [](const wxString& caption, const wxString& message, long, wxWindow*) {
        std::fprintf(stderr, "box %s: %s\n", caption.utf8_str().data(), message.utf8_str().data());
    };
    ZUMO::Trace::TracertEnv& e = env.trace;
    e.refreshAdapters = [] {};
    e.adapterDns = [] { return std::vector<AdapterDnsInfo>(); };
    e.nslookup = [](Family, ZUMO::Trace::ITraceSink&, const std::vector<wxString>&, const wxString&, int,
                    const std::atomic<bool>&) { return wxString(); };
    e.resolve = [](const std::string&, const std::atomic<bool>&) { return KeyValueMap{{"IPv4", "127.0.0.1"}}; };
    e.traceProbes = [](Family, const std::string&, const ZUMO::Trace::TraceSettings&, ZUMO::Trace::HopTable& rows,
                       const std::atomic<bool>&) {
        for (int hop = 1; hop <= 255; ++hop) {
            rows[hop].index = hop;
            rows[hop].ReturnIP = wxString::Format("127.0.1.%d", hop);
        }
    };
    e.keepAlive = [](const std::atomic<bool>&) {};
    e.tcpConnections = [](Family) { return std::vector<TcpConnectionInfo>(); };
    e.postReport = [](const wxString&, const std::string&, const std::string&, const std::atomic<bool>&) {
        return wxString("Result_Seq=1");
    };

    const auto start = std::chrono::steady_clock::now();
    long maxRss = 0;
    bool finished = false;
    {
        tracertDialog d(env);
        d.Show();
        wxCommandEvent click(wxEVT_BUTTON, d.GetStartButton()->GetId());
        click.SetEventObject(d.GetStartButton());
        d.GetStartButton()->ProcessWindowEvent(click);

        wxEventLoop loop;
        auto sent = [&d] {
            return d.GetGridV4()->GetNumberRows() > 0 ? d.GetGridV4()->GetCellValue(0, 3) : wxString("-");
        };
        wxTimer sample;
        sample.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const long rss = RssKb();
            if (rss > maxRss) maxRss = rss;
            std::fflush(log);
            std::printf("t %.0f rss_kb %ld log_bytes %ld sent %s\n", s, rss, FileBytes(logPath),
                        sent().utf8_str().data());
            std::fflush(stdout);
            finished = d.GetSaveButton()->IsEnabled();
            if (finished || s > bound) loop.Exit();
        });
        sample.Start(1000);
        loop.Run();
        sample.Stop();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fflush(log);
        std::printf("end ran_s %.1f finished %d max_rss_kb %ld log_bytes %ld sent %s\n", s, finished ? 1 : 0,
                    maxRss, FileBytes(logPath), sent().utf8_str().data());
        std::fflush(stdout);
        d.Close(true);
    }
    wxLog::FlushActive();
    std::_Exit(0); // what is still queued or running is of no interest here
}
