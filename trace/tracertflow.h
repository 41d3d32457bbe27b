#pragma once
// One run of the route diagnostics, from the typed target through the DNS
// steps and the target's resolution to the traceroute of each family, and
// the window's own web-service calls. It knows no window: everything it
// shows goes through an ITraceSink, so it runs headless in tests.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <wx/string.h>

#include "gCommon.h"
#include "sysinfo/tcpconn.h"
#include "trace/dnslookup.h"
#include "trace/mtrrounds.h"
#include "trace/netstat.h"
#include "trace/tracereport.h"
#include "trace/traceresults.h"
#include "trace/traceroute.h"
#include "trace/tracesink.h"

namespace ZUMO::Trace {

// The host to resolve from what the user typed: blanks trimmed, an
// "http://" or "https://" prefix and everything from the first "/", "?" or
// "#" cut, a ":port" (one or more digits) after a host name or IPv4 address
// dropped, the brackets of "[v6]" or "[v6]:port" removed (a bare IPv6
// address stays whole), and only then labels with non-ASCII characters
// turned into their "xn--" form. Behind another scheme ("ftp://...") there
// is no web address: the whole text, which resolves to nothing, or, when
// the scheme's name holds "http", what comes between its "//" and the next
// "/". "" when nothing is left.
wxString ParseTargetHost(const wxString& typed);


// POSTs a diagnostics report through the web-service client: the reply as
// TraceReportReplyText gives it (any body that is not empty is a text, its
// invalid UTF-8 as U+FFFD), or "error_http_report" when its body is empty.
// Setting cancel ends the POST.
wxString http_post_report(const wxString& body, const std::string& host, const std::string& path,
                          const std::atomic<bool>& cancel);

// The family check of a resolved target against the WAN addresses: "" when
// the run may go on, else the message to show (caption "Error code=97").
wxString FamilyCheckMessage(const wxString& wanIPv4, const wxString& wanIPv6, const wxString& targetIPv4,
                            const wxString& targetIPv6);

// What a run reaches outside itself. The defaults are the program's own;
// tests replace single steps. A step given the run's cancel ends soon after
// it is set (closing the window sets it).
struct TracertEnv {
    std::function<void()> refreshAdapters;                            // the outgoing adapter and local address
    std::function<std::vector<AdapterDnsInfo>()> adapterDns;          // adapters with their resolvers
    // First "IPv4" and "IPv6" of a name; its wait ends at the cancel (what
    // it found by then is not used).
    std::function<KeyValueMap(const std::string& host, const std::atomic<bool>& cancel)> resolve;
    std::function<wxString(Family, ITraceSink&, const std::vector<wxString>& servers, const wxString& host,
                           int timeoutSeconds, const std::atomic<bool>& cancel)>
        nslookup;
    std::function<void(Family, const std::string& target, const TraceSettings&, HopTable& rows,
                       const std::atomic<bool>& cancel)>
        traceProbes;
    // One echo of the per-hop rounds straight to a hop's address; false
    // when it produced no result.
    std::function<bool(Family, const std::string& address, const TraceSettings&, MTRProbeResult& result)> mtrProbe;
    std::function<void(const std::atomic<bool>& cancel)> keepAlive; // the web service's keep-alive call
    std::function<std::vector<TcpConnectionInfo>(Family)> tcpConnections;  // the family's TCP table
    // The report's POST: the reply text, or "error_http_report" when the
    // reply body is empty or the exchange failed.
    std::function<wxString(const wxString& body, const std::string& host, const std::string& path,
                           const std::atomic<bool>& cancel)>
        postReport;
    std::function<wxString(const std::atomic<bool>& cancel)> getTestId; // the reply, or "error_http_gettestid2"
    std::function<void(const std::atomic<bool>& cancel)> getTraceConfig; // into gTracertInfo and gbTest_Allow
    // How long closing the window waits for the run's workers. Every wait
    // of theirs sees the cancel, so they end well within it; one that does
    // not is left to end alone, its calls to the window going nowhere.
    std::chrono::milliseconds joinBound{500};

    TracertEnv();
};

// The run's state and steps. Held by shared pointer: the workers hold it
// too, so a worker that outlives the bounded wait at close still finds its
// state (its sink calls go nowhere once the window is gone).
class tracertFlow : public std::enable_shared_from_this<tracertFlow> {
public:
    static std::shared_ptr<tracertFlow> Create(std::shared_ptr<ITraceSink> sink, TracertEnv env = {});
    ~tracertFlow();
    tracertFlow(const tracertFlow&) = delete;
    tracertFlow& operator=(const tracertFlow&) = delete;

    // GUI thread. The start button: the combo box's text as typed, and
    // whether the start button still reads "開始測試" (a first start uses the
    // settings the main window fetched; later ones fetch them afresh).
    // Both buttons are ignored while a run or a re-upload is under way.
    void OnStartButton(const wxString& typed, bool firstStart);
    void OnReUploadButton();
    // From a start or re-upload until its worker hands the buttons back (it
    // touches the results no more after that).
    bool RunActive() const { return m_bRunActive.load(); }

    // Ends the run: the trace stops sending, and the call waits for the
    // workers at most the environment's bound. True when none is left.
    bool Stop();
    // Workers of this flow still running.
    int Running() const;

    // Steps, public for their callers in the window and in tests.
    void vStartTest(const wxString& typed);
    void send_http_gettestid2(const wxString& action, const wxString& typed);
    void vDNSTestThread();
    void vResolveAndTrace();
    bool bDNSResolveByBoostAsio();
    void vStartTraceroute();
    void vTraceroute_IPv4() { vTraceroute(Family::IPv4); }
    void vTraceroute_IPv6() { vTraceroute(Family::IPv6); }
    void vMTR_IPv4() { vMTR(Family::IPv4); }
    void vMTR_IPv6() { vMTR(Family::IPv6); }
    void vNetstat_IPv4() { vNetstat(Family::IPv4); }
    void vNetstat_IPv6() { vNetstat(Family::IPv6); }

    // A copy of a family's per-hop statistics, row 0 first; whole once the
    // family's rounds have ended.
    MTRStatTable MTRStats(Family family) const;
    int MTRHopCount(Family family) const;
    // What the run found, as the report and the saved file read it.
    TraceRunResults Results() const;

    // The run's results; written by the run's one worker at a time, read on
    // the GUI thread once the sink was told the run ended.
    DnsServers m_DNSServers;
    wxString m_szTargetInput;
    wxString m_szTargetHost;
    wxString m_szTargetIPv4;
    wxString m_szTargetIPv6;
    int m_iIfReportOKIPv4 = -1;
    int m_iIfReportOKIPv6 = -1;
    wxString m_szResultSeqIPv4;
    wxString m_szResultSeqIPv6;
    wxString m_szDNSListIPv4;
    wxString m_szDNSListIPv6;
    HopTable m_HopInfoV4{};
    HopTable m_HopInfoV6{};
    int m_iTraceEndV4 = 0; // hop that answered from the target, 0 none
    int m_iTraceEndV6 = 0;
    wxString m_szNslookupIPv4;
    wxString m_szNslookupIPv6;
    wxString m_szNetstatIPv4;  // the listed connections joined by ";"
    wxString m_szNetstatIPv6;
    wxString m_szReportType;
    // The pending action, GUI thread only: workers get it as an argument.
    wxString m_szAction;

private:
    tracertFlow(std::shared_ptr<ITraceSink> sink, TracertEnv env);
    // Runs fn on a registered worker counted as this flow's; false when the
    // program is closing or the flow was stopped.
    bool Spawn(const char* name, std::function<void()> fn);
    void vTraceroute(Family family);
    void vAfterTrace(Family family);
    void vMTR(Family family);
    // One echo of the rounds, on a worker of its own; its result goes to the
    // row through the family's handler.
    void vMTRProbe(Family family, const std::string& address, const TraceSettings& settings, int round, int row,
                   int generation);
    void vMTRProbe_IPv4(const std::string& address, const TraceSettings& settings, int round, int row, int generation)
    {
        vMTRProbe(Family::IPv4, address, settings, round, row, generation);
    }
    void vMTRProbe_IPv6(const std::string& address, const TraceSettings& settings, int round, int row, int generation)
    {
        vMTRProbe(Family::IPv6, address, settings, round, row, generation);
    }
    void OnMTRHop(Family family, int row, const MTRProbeResult& result, int generation);
    void OnMTRHop_IPv4(int row, const MTRProbeResult& result, int generation)
    {
        OnMTRHop(Family::IPv4, row, result, generation);
    }
    void OnMTRHop_IPv6(int row, const MTRProbeResult& result, int generation)
    {
        OnMTRHop(Family::IPv6, row, result, generation);
    }
    void vRefreshGrid(Family family, int rows);
    // The memo and log line saying how many result lines were held back.
    void vResultLinesLeftOut(Family family, int count);
    void vNetstat(Family family);
    void vListConnections();
    void vKeepAlive();
    void vUploadReport();
    void vSendReport(Family family);
    void vRunEnded(bool all);
    void vButtonsBack(bool reUpload, bool save);
    void vGaugeAtRest();
    bool Cancelled() const { return m_bCancel.load(); }

    std::shared_ptr<ITraceSink> m_pSink;
    TracertEnv m_env;
    std::atomic<bool> m_bCancel{false};
    // Raised with the cancel: it wakes the echoes under way, which hold it.
    const std::shared_ptr<Platform::StopSignal> m_cancelSignal = std::make_shared<Platform::StopSignal>();
    std::atomic<bool> m_bRunActive{false};
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_iRunning = 0;

    // The per-hop rounds' statistics, written by the probes' workers.
    // A probe counts only for the rounds that started it (generation).
    mutable std::mutex m_statMutex;
    std::condition_variable m_statCv;
    MTRStatTable m_MTRStatV4{};
    MTRStatTable m_MTRStatV6{};
    int m_iMTRHopCountV4 = 0;
    int m_iMTRHopCountV6 = 0;
    int m_iMTRGeneration = 0;
    int m_iMTRInFlight = 0;                           // echoes of the rounds under way, both families
    std::array<std::array<int, 256>, 2> m_iMTRRowInFlight{};  // the same per family (IPv4 first) and row
    std::atomic<bool> m_bKeepAliveBusy{false};
    // The result lines each family's rounds may write per second (IPv4 first).
    std::array<MTRLineCap, 2> m_resultLines{MTRLineCap(kMaxMTRResultLinesPerSecond),
                                            MTRLineCap(kMaxMTRResultLinesPerSecond)};
};

} // namespace ZUMO::Trace
