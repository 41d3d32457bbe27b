// One diagnostics run through the engine against the given target addresses,
// without the DNS steps or the upload: the traceroute of each family, then
// the per-hop rounds. Prints "trace v4 <ms> v6 <ms>", then per family and
// row "hop <family> <row> <address> <loss %> <avg ms>".
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <wx/init.h>
#include <wx/log.h>

#include "common/workers.h"
#include "gCommon.h"
#include "trace/tracertflow.h"

using ZUMO::Trace::Family;

namespace {

// Stands in for the window: it drops gauge and page updates, prints message boxes to standard
// error so standard output keeps only the result lines, and lets main block until the flow
// re-enables the start button.
class EndSink : public ZUMO::Trace::ITraceSink {
public:
    void AppendMemo(ZUMO::Trace::Page, const wxString&) override {}
    void ShowPage(ZUMO::Trace::Page) override {}
    void UpdateGauge(int) override {}
    void GaugePulse() override {}
    void StartGaugeTimer(float) override {}
    void StopGaugeTimer() override {}
    void MessageBox(const wxString& caption, const wxString& message) override
    {
        std::fprintf(stderr, "box %s: %s\n", caption.utf8_str().data(), message.utf8_str().data());
    }
    // Only the first flag is read. The end is taken to be the moment the start button comes back
    // on.
    void EnableButtons(bool start, bool, bool) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Once set, the flag stays set, so a later call with start false cannot undo an end that
        // Wait has not yet seen.
        m_ended = m_ended || start;
        m_cv.notify_all();
    }
    bool Wait(std::chrono::seconds bound)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate makes Wait return at once if the end came before Wait was entered, and it
        // ignores spurious wakeups. The result is false only when 'bound' runs out first.
        return m_cv.wait_for(lock, bound, [this] { return m_ended; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_ended = false;
};

} // namespace

int main(int argc, char** argv)
{
    // Exactly five arguments, in the order the usage line gives; anything else exits with status 2
    // before wx is set up.
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s WAN_V4 WAN_V6 TARGET_V4 TARGET_V6 ROUNDS\n", argv[0]);
        return 2;
    }
    wxInitializer init;
    // With logging off, vSavelog returns before building a record, so the engine's log lines stay
    // out of the output.
    wxLog::EnableLogging(false);
    // gpCom points into 'com'. It is reset to null at the end, before the unique_ptr destroys the
    // object.
    auto com = std::make_unique<ZUMO::gCommon>();
    gpCom = com.get();
    gpCom->gszWanIPv4 = wxString(argv[1]);
    gpCom->gszWanIPv6 = wxString(argv[2]);
    ZUMO::TracertInfo& t = gpCom->gTracertInfo;
    t.iMTR_Size = 64;
    t.iMTR_PL_Timeout = 1000;
    t.iMTR_Interval = 1000; // one round a second, as mtr's default
    // atoi gives 0 for a ROUNDS argument that is not a number, and reports no error.
    t.iMTR_Run_Time = std::atoi(argv[5]);

    const std::string v4 = argv[3], v6 = argv[4];
    // A family whose traceroute never runs keeps -1, and the result line then prints -1 for it.
    double traceMs[2] = {-1, -1};
    ZUMO::Trace::TracertEnv env;
    env.refreshAdapters = [] {};
    env.adapterDns = [] { return std::vector<AdapterDnsInfo>(); };
    env.nslookup = [](Family, ZUMO::Trace::ITraceSink&, const std::vector<wxString>&, const wxString&, int,
                      const std::atomic<bool>&) { return wxString(); };
    // The resolve step ignores the host name it is given and returns the two command-line targets
    // under the keys "IPv4" and "IPv6".
    env.resolve = [&](const std::string&, const std::atomic<bool>&) { return KeyValueMap{{"IPv4", wxString(v4)}, {"IPv6", wxString(v6)}}; };
    // Wraps the real probe run only to time it with the steady clock. Each family's result goes
    // into its own slot of traceMs, captured by reference.
    env.traceProbes = [&](Family f, const std::string& target, const ZUMO::Trace::TraceSettings& s,
                          ZUMO::Trace::HopTable& rows, const std::atomic<bool>& cancel) {
        const auto start = std::chrono::steady_clock::now();
        ZUMO::Trace::RunTraceProbes(f, target, s, rows, cancel);
        traceMs[f == Family::IPv4 ? 0 : 1] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    env.keepAlive = [](const std::atomic<bool>&) {};
    env.tcpConnections = [](Family) { return std::vector<TcpConnectionInfo>(); };
    env.postReport = [](const wxString&, const std::string&, const std::string&, const std::atomic<bool>&) {
        return wxString();
    };

    auto sink = std::make_shared<EndSink>();
    auto flow = ZUMO::Trace::tracertFlow::Create(sink, env);
    flow->OnStartButton("bench.example", true);
    // After 600 seconds without an end, 'ended' is false. The results are still printed, but the
    // exit status becomes 1.
    const bool ended = sink->Wait(std::chrono::seconds(600));
    flow->Stop();
    std::printf("trace v4 %.0f v6 %.0f\n", traceMs[0], traceMs[1]);
    for (Family f : {Family::IPv4, Family::IPv6}) {
        const auto stats = flow->MTRStats(f);
        for (int i = 0; i < flow->MTRHopCount(f); ++i) {
            const auto& s = stats[i];
            // The loss percentage comes from sent and received counts; for example, 10 sent and 7
            // received gives 30.0. A row with nothing sent shows 0.
            const double loss = s.iSent > 0 ? (s.iSent - s.iRecv) * 100.0 / s.iSent : 0;
            std::printf("hop %s %d %s %.1f %d\n", f == Family::IPv4 ? "v4" : "v6", i + 1, s.szIP.utf8_str().data(),
                        loss, s.iAvg);
        }
    }
    // Gives registered workers up to five seconds to finish before gpCom is cleared.
    ZUMO::WorkerRegistry::Instance().JoinAll(std::chrono::seconds(5));
    gpCom = nullptr;
    return ended ? 0 : 1;
}
