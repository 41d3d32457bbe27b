// One diagnostics run: the typed target, the DNS steps, the target's
// resolution and family check, and the traceroute of each usable family.
#include "trace/tracertflow.h"

#include <Poco/Net/DNS.h>

#include <thread>

#include "common/sequencesink.h"
#include "common/workers.h"
#include "net/httpclient.h"
#include "net/webservice.h"
#include "sysinfo/adapters.h"
#include "sysinfo/tcpconn.h"

namespace ZUMO::Trace {

namespace {

wxString U(const char* utf8) { return wxString::FromUTF8(utf8); }

// The digits of a port: at least one, nothing else.
bool IsPort(const wxString& s)
{
    if (s.empty()) return false;
    for (wxUniChar c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Where the "://" after a scheme's name at the start of the text begins;
// npos when the text starts with none.
size_t SchemeEnd(const wxString& s)
{
    const size_t end = s.find("://");
    if (end == wxString::npos || end == 0) return wxString::npos;
    for (size_t i = 0; i < end; ++i) {
        const wxUniChar c = s[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!letter && (i == 0 || !other)) return wxString::npos;
    }
    return end;
}

// Labels with non-ASCII characters in their "xn--" form.
wxString EncodedHost(const wxString& host)
{
    if (host.empty()) return host;
    try {
        return wxString::FromUTF8(Poco::Net::DNS::encodeIDN(std::string(host.utf8_str())).c_str());
    } catch (...) {
        // Not encodable: resolved as typed, which finds no address.
        return host;
    }
}

// The trace-configuration call reports nothing back to a window.
class NoSequenceSink : public ISequenceSink {
public:
    void ver_check() override {}
    void show_agreement() override {}
    void vShowErrorAndExit(int) override {}
};

bool HasAddress(const wxString& text)
{
    wxString t = text;
    return !t.Trim(true).empty();
}

// The shared WAN address of a family is one the run can go out from.
bool WanUsable(Family family)
{
    return bIsUsableAddress((family == Family::IPv4 ? gpCom->gszWanIPv4 : gpCom->gszWanIPv6).Get());
}

// Echo size and time-out of the traceroute and the rounds, as the trace
// configuration set them; a time-out beyond what an echo may wait is
// clamped, and the clamp logged, once per step that applies it.
TraceSettings SharedTraceSettings()
{
    TraceSettings settings;
    settings.probeSize = gpCom->gTracertInfo.iMTR_Size;
    const int asked = gpCom->gTracertInfo.iMTR_PL_Timeout;
    settings.timeoutMs = ProbeTimeoutMs(Family::IPv4, TraceSettings{settings.probeSize, asked});
    if (asked > settings.timeoutMs)
        vSavelog(wxString::Format("gpCom->gTracertInfo.iMTR_PL_Timeout=%d exceeds %d, clamped", asked,
                                  settings.timeoutMs));
    return settings;
}

} // namespace

wxString ParseTargetHost(const wxString& typed)
{
    wxString s = typed;
    s.Trim(true).Trim(false);
    const size_t schemeEnd = SchemeEnd(s);
    if (schemeEnd != wxString::npos) {
        const wxString scheme = s.substr(0, schemeEnd), rest = s.substr(schemeEnd + 3);
        // Behind another scheme there is no web address to cut out: the text
        // goes to the lookup whole, which finds nothing.
        if (scheme.Lower() != "http" && scheme.Lower() != "https")
            return EncodedHost(scheme.Contains("http") ? rest.BeforeFirst('/') : s);
        s = rest;
    }
    const size_t pathAt = s.find_first_of("/?#");
    if (pathAt != wxString::npos) s = s.substr(0, pathAt);

    wxString host = s;
    if (s.StartsWith("[")) {
        const size_t close = s.find(']');
        if (close != wxString::npos) {
            const wxString rest = s.substr(close + 1);
            if (rest.empty() || (rest[0] == ':' && IsPort(rest.substr(1)))) host = s.substr(1, close - 1);
        }
    } else {
        const size_t colon = s.find(':');
        // One colon: a host name or IPv4 address with its port. More: a bare
        // IPv6 address, kept whole.
        if (colon != wxString::npos && s.find(':', colon + 1) == wxString::npos && IsPort(s.substr(colon + 1)))
            host = s.substr(0, colon);
    }
    return EncodedHost(host);
}

wxString FamilyCheckMessage(const wxString& wanIPv4, const wxString& wanIPv6, const wxString& targetIPv4,
                            const wxString& targetIPv6)
{
    const bool v4 = bIsUsableAddress(wanIPv4), v6 = bIsUsableAddress(wanIPv6);
    const bool t4 = HasAddress(targetIPv4), t6 = HasAddress(targetIPv6);
    if (v4 && v6) return {};
    if (v6 && t4 && !t6) return U("偵測到目前網路環境為IPv6，您輸入的測試標的為IPv4無法測試，請重新輸入");
    if (v4 && !v6 && !t4 && t6) return U("偵測到目前網路環境為IPv4，您輸入的測試標的為IPv6無法測試，請重新輸入");
    return {};
}

wxString http_post_report(const wxString& body, const std::string& host, const std::string& path,
                          const std::atomic<bool>& cancel)
{
    boost::system::error_code ec;
    ZUMO::NET::detail::ExchangeOptions options;
    options.cancel = &cancel;
    const std::string reply = ZUMO::NET::detail::HttpPost(host, path, std::string(body.utf8_str()), ec, options);
    return TraceReportReplyText(reply);
}

TracertEnv::TracertEnv()
    : refreshAdapters([] { ::GetAdapterInfo(); }),
      adapterDns([] { return ::GetAdapterDnsInfo(); }),
      resolve([](const std::string& host, const std::atomic<bool>& cancel) {
          boost::system::error_code ec;
          return ZUMO::NET::httpclient().dnsresolve(host, "80", ec, &cancel);
      }),
      nslookup([](Family family, ITraceSink& sink, const std::vector<wxString>& servers, const wxString& host,
                  int timeoutSeconds, const std::atomic<bool>& cancel) {
          return family == Family::IPv4 ? vNslookup_IPv4(sink, servers, host, timeoutSeconds, cancel)
                                        : vNslookup_IPv6(sink, servers, host, timeoutSeconds, cancel);
      }),
      traceProbes([](Family family, const std::string& target, const TraceSettings& settings, HopTable& rows,
                     const std::atomic<bool>& cancel) { RunTraceProbes(family, target, settings, rows, cancel); }),
      mtrProbe([](Family family, const std::string& address, const TraceSettings& settings, MTRProbeResult& r) {
          TraceHopInfo row;
          if (!SendTraceProbe(family, 255, address, settings, row)) return false;
          r.ReturnIP = row.ReturnIP;
          r.ulStatus = row.ulStatus;
          r.ulRoundTrip = row.ulRoundTrip;
          r.TTL = row.TTL;
          return true;
      }),
      keepAlive([](const std::atomic<bool>& cancel) { ::http_keepalive(cancel); }),
      tcpConnections([](Family family) {
          return family == Family::IPv4 ? ::GetTcpConnections_v4() : ::GetTcpConnections_v6();
      }),
      postReport(&http_post_report),
      getTestId([](const std::atomic<bool>& cancel) { return ::http_gettestid2(cancel); }),
      getTraceConfig([](const std::atomic<bool>& cancel) {
          NoSequenceSink none;
          ::send_http_GetTraceConfig(none, &cancel);
      })
{
}

std::shared_ptr<tracertFlow> tracertFlow::Create(std::shared_ptr<ITraceSink> sink, TracertEnv env)
{
    return std::shared_ptr<tracertFlow>(new tracertFlow(std::move(sink), std::move(env)));
}

tracertFlow::tracertFlow(std::shared_ptr<ITraceSink> sink, TracertEnv env)
    : m_pSink(std::move(sink)), m_env(std::move(env))
{
}

tracertFlow::~tracertFlow() = default;

bool tracertFlow::Spawn(const char* name, std::function<void()> fn)
{
    {
        // Checked with the count under one lock: Stop sets the flag before it
        // counts, so no worker starts after Stop found none.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (Cancelled()) return false;
        ++m_iRunning;
    }
    auto self = shared_from_this();
    const bool started = WorkerRegistry::Instance().Start(name, [self, fn = std::move(fn), name] {
        try {
            fn();
        } catch (...) {
            vSavelog(wxString::Format("%s ended with an exception", name));
        }
        std::lock_guard<std::mutex> lock(self->m_mutex);
        --self->m_iRunning;
        self->m_cv.notify_all();
    });
    if (!started) {
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_iRunning;
        m_cv.notify_all();
    }
    return started;
}

bool tracertFlow::Stop()
{
    m_bCancel.store(true);
    m_cancelSignal->Raise();
    {
        std::lock_guard<std::mutex> lock(m_statMutex);
        m_statCv.notify_all();
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, m_env.joinBound, [this] { return m_iRunning == 0; });
}

int tracertFlow::Running() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_iRunning;
}

// ---- the buttons (GUI thread) ----

void tracertFlow::OnStartButton(const wxString& typed, bool firstStart)
{
    if (m_bRunActive.exchange(true)) return;
    m_szAction = "StartTest";
    m_pSink->EnableButtons(false, false, false);
    if (firstStart) {
        vStartTest(typed);
        return;
    }
    const wxString action = m_szAction;
    if (!Spawn("send_http_gettestid2", [this, action, typed] { send_http_gettestid2(action, typed); }))
        vButtonsBack(false, false);
}

void tracertFlow::OnReUploadButton()
{
    if (m_bRunActive.exchange(true)) return;
    m_szAction = "ReUploadReport";
    m_pSink->AppendMemo(Page::Upload, U("\n\n【重新上傳】\n"));
    m_pSink->EnableButtons(false, false, false);
    vSavelog(U("【重新上傳】"));
    gpCom->gszCookie = wxString();
    const wxString action = m_szAction;
    if (!Spawn("send_http_gettestid2", [this, action] { send_http_gettestid2(action, wxString()); }))
        vButtonsBack(true, true);
}

// ---- web-service calls ----

void tracertFlow::send_http_gettestid2(const wxString& action, const wxString& typed)
{
    vSavelog("send_http_gettestid2");
    gpCom->gszCookie = wxString();
    const wxString reply = m_env.getTestId(m_bCancel);
    if (Cancelled()) return; // closed: no box, no buttons
    if (reply.empty() || reply.find("error_http_gettestid2") != wxString::npos) {
        m_pSink->MessageBox(U("錯誤"), U("取得參數錯誤，測試失敗"));
        vSavelog(U("get test id失敗:Webservice連接失敗"));
        vButtonsBack(true, true);
    } else {
        m_env.getTraceConfig(m_bCancel);
        if (Cancelled()) return;
        if (action.find("ReUploadReport") != wxString::npos)
            vUploadReport();
        else if (action.find("StartTest") != wxString::npos)
            vStartTest(typed);
    }
    vSavelog("end send_http_gettestid2");
}

// ---- the run ----

void tracertFlow::vStartTest(const wxString& typed)
{
    m_env.refreshAdapters();
    m_szTargetInput = typed;
    m_szTargetHost = ParseTargetHost(typed);
    m_iIfReportOKIPv4 = -1;
    m_iIfReportOKIPv6 = -1;
    m_szResultSeqIPv4.clear();
    m_szResultSeqIPv6.clear();
    m_szDNSListIPv4.clear();
    m_szDNSListIPv6.clear();
    m_szNetstatIPv4.clear();
    m_szNetstatIPv6.clear();
    m_szReportType.clear();
    {
        // A run that skips a family shows and reports nothing of an earlier one.
        std::lock_guard<std::mutex> lock(m_statMutex);
        m_MTRStatV4.fill(MTRHopStat{});
        m_MTRStatV6.fill(MTRHopStat{});
        m_iMTRHopCountV4 = m_iMTRHopCountV6 = 0;
        ++m_iMTRGeneration;
    }
    if (m_szTargetHost.empty()) {
        m_pSink->MessageBox("Message", U("請輸入測試網址"));
        vButtonsBack(false, false);
        return;
    }
    m_pSink->ClearMemo(Page::DNSSetting);
    m_pSink->ShowPage(Page::DNSSetting);
    const wxString line = U("測試目標 = ") + m_szTargetInput + "\n";
    vSavelog(line);
    m_pSink->AppendMemo(Page::DNSSetting, line);
    vListLocalDNS(*m_pSink, m_env.adapterDns(), m_DNSServers);
    vMergeDNSList(gpCom->gTracertInfo.vDNS_List, m_DNSServers);
    m_pSink->ShowPage(Page::DNSTest);
    if (!Spawn("vDNSTestThread", [this] { vDNSTestThread(); })) vButtonsBack(false, false);
}

void tracertFlow::vDNSTestThread()
{
    const int timeout = gpCom->gTracertInfo.iTimeout_Nslookup;
    for (Family family : {Family::IPv4, Family::IPv6}) {
        const bool v4 = family == Family::IPv4;
        if (WanUsable(family))
            (v4 ? m_szNslookupIPv4 : m_szNslookupIPv6) =
                m_env.nslookup(family, *m_pSink, v4 ? m_DNSServers.v4 : m_DNSServers.v6, m_szTargetHost, timeout,
                               m_bCancel);
        else
            m_pSink->AppendMemo(Page::DNSTest, v4 ? U("無IPv4 WAN IP\n") : U("無IPv6 WAN IP\n"));
        if (Cancelled()) return;
    }
    vResolveAndTrace();
}

void tracertFlow::vResolveAndTrace()
{
    if (Cancelled()) return;
    m_pSink->ShowPage(Page::IPInfo);
    if (bDNSResolveByBoostAsio()) {
        vStartTraceroute();
    } else if (!Cancelled()) {
        vGaugeAtRest();
        vButtonsBack(false, false);
    }
}

// The resolution put the gauge into its pulse; a run that ends there
// leaves it at a value, not pulsing in an idle window.
void tracertFlow::vGaugeAtRest() { m_pSink->UpdateGauge(0); }

bool tracertFlow::bDNSResolveByBoostAsio()
{
    m_pSink->GaugePulse();
    vSavelog("[bDNSResolveByBoostAsio]");
    m_szTargetIPv4.clear();
    m_szTargetIPv6.clear();
    auto say = [this](const wxString& text) {
        m_pSink->AppendMemo(Page::IPInfo, text);
        vSavelog(text);
    };
    say(wxString::Format("IP addresses for %s\n", m_szTargetInput));
    // The lookup's wait ends at the close.
    const KeyValueMap found = m_env.resolve(std::string(m_szTargetHost.utf8_str()), m_bCancel);
    if (Cancelled()) return false; // closed: no box, no trace
    m_szTargetIPv4 = MapValueOrEmpty(found, "IPv4");
    m_szTargetIPv6 = MapValueOrEmpty(found, "IPv6");
    say(wxString::Format(" IPv6: %s\n", m_szTargetIPv6));
    say(wxString::Format(" IPv4: %s\n", m_szTargetIPv4));
    const wxString message =
        FamilyCheckMessage(gpCom->gszWanIPv4.Get(), gpCom->gszWanIPv6.Get(), m_szTargetIPv4, m_szTargetIPv6);
    if (message.empty()) return true;
    m_pSink->MessageBox("Error code=97", message);
    return false;
}

void tracertFlow::vStartTraceroute()
{
    if (Cancelled()) return;
    m_pSink->ShowPage(Page::Traceroute);
    if (!m_szTargetIPv4.empty() && WanUsable(Family::IPv4)) {
        vTraceroute_IPv4();
    } else if (!m_szTargetIPv6.empty() && WanUsable(Family::IPv6)) {
        vTraceroute_IPv6();
    } else {
        m_pSink->MessageBox("Error code=97", U("偵測到目前網路環境與測試標的不同無法測試，請重新輸入測試標的"));
        vGaugeAtRest();
        vButtonsBack(false, false);
    }
}

// One family's trace; the rows are cleared first, so a row that never
// arrives counts as silent instead of showing the previous trace.
void tracertFlow::vTraceroute(Family family)
{
    if (Cancelled()) return;
    const bool v4 = family == Family::IPv4;
    m_pSink->AppendMemo(Page::Traceroute, v4 ? U("開始發送traceroute IPv4封包\n") : U("開始發送traceroute IPv6封包\n"));
    HopTable& rows = v4 ? m_HopInfoV4 : m_HopInfoV6;
    rows.fill(TraceHopInfo());
    const wxString& target = v4 ? m_szTargetIPv4 : m_szTargetIPv6;
    const TraceSettings settings = SharedTraceSettings();
    m_env.traceProbes(family, std::string(target.utf8_str()), settings, rows, m_bCancel);
    if (Cancelled()) return;
    const int end = v4 ? vTraceResult_IPv4(*m_pSink, rows, target) : vTraceResult_IPv6(*m_pSink, rows, target);
    (v4 ? m_iTraceEndV4 : m_iTraceEndV6) = end;
    vAfterTrace(family);
}

void tracertFlow::vAfterTrace(Family family)
{
    const bool wan4 = WanUsable(Family::IPv4), wan6 = WanUsable(Family::IPv6);
    if (family == Family::IPv4) {
        if (!m_szTargetIPv6.empty() && wan6)
            vTraceroute_IPv6();
        else
            vMTR_IPv4();
        return;
    }
    if (!m_szTargetIPv4.empty() && wan4)
        vMTR_IPv4();
    else
        vMTR_IPv6();
}

MTRStatTable tracertFlow::MTRStats(Family family) const
{
    std::lock_guard<std::mutex> lock(m_statMutex);
    return family == Family::IPv4 ? m_MTRStatV4 : m_MTRStatV6;
}

int tracertFlow::MTRHopCount(Family family) const
{
    std::lock_guard<std::mutex> lock(m_statMutex);
    return family == Family::IPv4 ? m_iMTRHopCountV4 : m_iMTRHopCountV6;
}

void tracertFlow::vRefreshGrid(Family family, int rows)
{
    const MTRStatTable stats = MTRStats(family);
    for (int i = 0; i < rows; ++i) m_pSink->SetGridRow(family, i, MTRRowCells(i, stats[i]));
}

// At most one keep-alive call at a time, on a worker of its own, so a slow
// web service neither holds up the rounds nor piles up calls.
void tracertFlow::vKeepAlive()
{
    if (m_bKeepAliveBusy.exchange(true)) return;
    if (!Spawn("http_keepalive", [this] {
            try {
                m_env.keepAlive(m_bCancel);
            } catch (...) {
                vSavelog("http_keepalive ended with an exception");
            }
            m_bKeepAliveBusy = false;
        }))
        m_bKeepAliveBusy = false;
}

void tracertFlow::vMTRProbe(Family family, const std::string& address, const TraceSettings& settings, int round,
                            int row, int generation)
{
    MTRProbeResult result;
    result.index = round;
    bool got = false;
    try {
        got = m_env.mtrProbe(family, address, settings, result);
    } catch (...) {
        got = false;
    }
    // A probe that produced nothing was sent and lost: no handler runs, and
    // the row keeps what it had. A result counts before the probe ends, so
    // the wait for the last round's echoes sees it.
    try {
        if (got && family == Family::IPv4)
            OnMTRHop_IPv4(row, result, generation);
        else if (got)
            OnMTRHop_IPv6(row, result, generation);
    } catch (...) {
        vSavelog("OnMTRHop ended with an exception");
    }
    std::lock_guard<std::mutex> lock(m_statMutex);
    --m_iMTRRowInFlight[family == Family::IPv4 ? 0 : 1][row];
    --m_iMTRInFlight;
    m_statCv.notify_all();
}

void tracertFlow::OnMTRHop(Family family, int row, const MTRProbeResult& result, int generation)
{
    MTRLineCap::Admission line;
    {
        std::lock_guard<std::mutex> lock(m_statMutex);
        if (generation == m_iMTRGeneration) {
            MTRStatTable& stats = family == Family::IPv4 ? m_MTRStatV4 : m_MTRStatV6;
            stats[row] = MTRHopAfter(stats[row], result);
        }
        line = m_resultLines[family == Family::IPv4 ? 0 : 1].Admit(std::chrono::steady_clock::now());
    }
    vResultLinesLeftOut(family, line.leftOut);
    if (!line.admit) return;
    const wxString text = MTRResultLine(family, result);
    vSavelog(text);
    m_pSink->AppendMemo(family == Family::IPv4 ? Page::MTRv4 : Page::MTRv6, text);
}

void tracertFlow::vResultLinesLeftOut(Family family, int count)
{
    if (count <= 0) return;
    const wxString text = MTRResultLinesLeftOut(family, count);
    vSavelog(text);
    m_pSink->AppendMemo(family == Family::IPv4 ? Page::MTRv4 : Page::MTRv6, text + "\n");
}

// One family's rounds on the run's worker: every row gets one echo per round,
// each on a worker of its own, so the rounds keep their interval however
// long the echoes take.
void tracertFlow::vMTR(Family family)
{
    using Clock = std::chrono::steady_clock;
    const bool v4 = family == Family::IPv4;
    const Page page = v4 ? Page::MTRv4 : Page::MTRv6;
    const char* name = v4 ? "vMTR_IPv4" : "vMTR_IPv6";
    m_pSink->ShowPage(page);
    vSavelog(name);
    m_pSink->AppendMemo(page, wxString(name) + "\n");
    m_pSink->UpdateGauge(0);
    const MTRSchedule schedule = MTRScheduleFor(gpCom->gTracertInfo.iMTR_Run_Time, gpCom->gTracertInfo.iMTR_Interval);
    const wxString& target = v4 ? m_szTargetIPv4 : m_szTargetIPv6;
    int rows = 0, generation = 0;
    std::vector<std::string> addresses;
    {
        std::lock_guard<std::mutex> lock(m_statMutex);
        MTRStatTable& stats = v4 ? m_MTRStatV4 : m_MTRStatV6;
        rows = PrepareMTRRows(family, v4 ? gpCom->gHopInfoV4 : gpCom->gHopInfoV6, target, stats).count;
        (v4 ? m_iMTRHopCountV4 : m_iMTRHopCountV6) = rows;
        generation = ++m_iMTRGeneration;
        for (int i = 0; i < rows; ++i) addresses.emplace_back(stats[i].szIP.utf8_str());
    }
    m_pSink->SetGridRows(family, rows);
    vRefreshGrid(family, rows);
    TraceSettings settings = SharedTraceSettings();
    settings.stop.push_back(m_cancelSignal);
    const wxString interval = wxString::Format("gpCom->gTracertInfo.iMTR_Interval=%d", schedule.iMTR_Interval);
    vSavelog(interval);
    m_pSink->AppendMemo(page, interval + "\n");

    const char* probeName = v4 ? "vMTRProbe_IPv4" : "vMTRProbe_IPv6";
    std::array<int, 256>& rowInFlight = m_iMTRRowInFlight[v4 ? 0 : 1];
    auto next = Clock::now();
    int resultsLeftOut = 0;
    {
        std::lock_guard<std::mutex> lock(m_statMutex);
        resultsLeftOut = m_resultLines[v4 ? 0 : 1].TakeLeftOut();
        m_resultLines[v4 ? 0 : 1].Restart(next);
    }
    // A previous run's late results held back are said before this one's.
    vResultLinesLeftOut(family, resultsLeftOut);
    // However short the interval, the window and the log get the latest
    // figures at a bounded rate; the rounds and their counts stay as set.
    MTRPacer show(schedule.iMTR_Interval, kMTRShowPeriod);
    MTRPacer logRound(schedule.iMTR_Interval, kMTRShowPeriod);
    const int tickLines = v4 ? 2 : 3;
    int roundLinesLeftOut = 0;
    for (int round = 0;; ++round) {
        {
            std::unique_lock<std::mutex> lock(m_statMutex);
            m_statCv.wait_until(lock, next, [this] { return Cancelled(); });
        }
        if (Cancelled()) return;
        const MTRTick tick = MTRTickFor(round, schedule);
        const auto now = Clock::now();
        const bool logged = logRound.Due(now) || tick.roundsOver;
        if (show.Due(now) || tick.roundsOver) {
            m_pSink->UpdateGauge(tick.gauge);
            vRefreshGrid(family, rows);
        }
        if (logged) {
            if (roundLinesLeftOut > 0) vSavelog(MTRRoundLinesLeftOut(family, roundLinesLeftOut));
            roundLinesLeftOut = 0;
            vSavelog(v4 ? "TimerMTRTimer" : "TimerMTRv6Timer");
            vSavelog(wxString::Format("%d", schedule.last));
            if (!v4) vSavelog("Set ListView");
        } else {
            roundLinesLeftOut += tickLines + rows; // the tick's own and one per row
        }
        if (tick.keepAlive) vKeepAlive();
        if (tick.roundsOver) break;
        for (int j = 0; j < rows; ++j) {
            if (logged) vSavelog(wxString::FromUTF8(addresses[j].c_str()));
            bool send = false;
            {
                // Counted as sent either way; one over the bounds is lost
                // without a thread or a socket.
                std::lock_guard<std::mutex> lock(m_statMutex);
                (v4 ? m_MTRStatV4 : m_MTRStatV6)[j].iSent += 1;
                send = rowInFlight[j] < kMaxMTRProbesPerRow && m_iMTRInFlight < kMaxMTRProbesInFlight;
                if (send) {
                    ++rowInFlight[j];
                    ++m_iMTRInFlight;
                }
            }
            if (!send) continue;
            const std::string address = addresses[j];
            const bool started = Spawn(probeName, [this, v4, address, settings, round, j, generation] {
                if (v4)
                    vMTRProbe_IPv4(address, settings, round, j, generation);
                else
                    vMTRProbe_IPv6(address, settings, round, j, generation);
            });
            if (!started) {
                std::lock_guard<std::mutex> lock(m_statMutex);
                --rowInFlight[j];
                --m_iMTRInFlight;
                m_statCv.notify_all();
            }
        }
        next += std::chrono::milliseconds(schedule.iMTR_Interval);
    }

    // The last round's echoes still under way are waited for (at most their
    // time-out), so the statistics that go on are not short of them.
    const auto bound =
        Clock::now() + std::chrono::milliseconds(ProbeTimeoutMs(family, settings)) + std::chrono::seconds(1);
    {
        std::unique_lock<std::mutex> lock(m_statMutex);
        m_statCv.wait_until(lock, bound, [this] { return Cancelled() || m_iMTRInFlight == 0; });
        ++m_iMTRGeneration; // late echoes no longer change the figures
        resultsLeftOut = m_resultLines[v4 ? 0 : 1].TakeLeftOut();
    }
    if (Cancelled()) return;
    vResultLinesLeftOut(family, resultsLeftOut);
    vRefreshGrid(family, rows);
    m_pSink->UpdateGauge(100);
    if (v4) {
        if (!m_szTargetIPv6.empty() && WanUsable(Family::IPv6)) {
            vMTR_IPv6();
            return;
        }
    } else {
        vSavelog("go to next step netstat");
    }
    vListConnections();
}

void tracertFlow::vListConnections()
{
    m_pSink->ShowPage(Page::PortStatus);
    m_pSink->UpdateGauge(0);
    if (WanUsable(Family::IPv4))
        vNetstat_IPv4();
    else
        m_pSink->AppendMemo(Page::PortStatus, U("No IPv4 IP，不進行IPv4 netstat\n"));
    m_pSink->UpdateGauge(50);
    if (WanUsable(Family::IPv6)) {
        vNetstat_IPv6();
    } else {
        m_pSink->AppendMemo(Page::PortStatus, U("No IPv6 IP，不進行IPv6 netstat\n"));
        m_pSink->UpdateGauge(100);
    }
    vUploadReport();
}

void tracertFlow::vNetstat(Family family)
{
    const bool v4 = family == Family::IPv4;
    const wxString name = v4 ? "IPv4" : "IPv6";
    if (v4) m_pSink->UpdateGauge(0);
    (v4 ? m_szNetstatIPv4 : m_szNetstatIPv6).clear();
    vSavelog("[netstat -n] " + name);
    std::vector<TcpConnectionInfo> rows;
    try {
        rows = m_env.tcpConnections(family);
    } catch (...) {
        rows.clear(); // an unreadable table lists nothing
    }
    m_pSink->UpdateGauge(v4 ? 25 : 75);
    const NetstatListing listing = ListConnections(family, rows);
    for (const wxString& entry : listing.entries) vSavelog(entry);
    (v4 ? m_szNetstatIPv4 : m_szNetstatIPv6) = listing.text;
    m_pSink->AppendMemo(Page::PortStatus, NetstatMemoText(family, listing));
    vSavelog(U("完成[netstat -n] ") + name);
    m_pSink->UpdateGauge(v4 ? 50 : 100);
}

TraceRunResults tracertFlow::Results() const
{
    TraceRunResults r;
    r.m_szTargetInput = m_szTargetInput;
    r.m_szTargetHost = m_szTargetHost;
    r.m_szTargetIPv4 = m_szTargetIPv4;
    r.m_szTargetIPv6 = m_szTargetIPv6;
    r.m_vDNSServerV4 = m_DNSServers.v4;
    r.m_vDNSServerV6 = m_DNSServers.v6;
    r.m_szDNSListIPv4 = m_szDNSListIPv4;
    r.m_szDNSListIPv6 = m_szDNSListIPv6;
    r.m_szNslookupIPv4 = m_szNslookupIPv4;
    r.m_szNslookupIPv6 = m_szNslookupIPv6;
    r.m_MTRStatV4 = MTRStats(Family::IPv4);
    r.m_MTRStatV6 = MTRStats(Family::IPv6);
    r.m_szNetstatIPv4 = m_szNetstatIPv4;
    r.m_szNetstatIPv6 = m_szNetstatIPv6;
    r.m_szReportType = m_szReportType;
    r.m_iIfReportOKIPv4 = m_iIfReportOKIPv4;
    r.m_iIfReportOKIPv6 = m_iIfReportOKIPv6;
    r.m_szResultSeqIPv4 = m_szResultSeqIPv4;
    r.m_szResultSeqIPv6 = m_szResultSeqIPv6;
    return r;
}

// On the run's worker (or the re-upload's): the POSTs never hold up the
// window, and the run completes once each report has its outcome.
void tracertFlow::vUploadReport()
{
    m_pSink->UpdateGauge(0);
    m_pSink->ShowPage(Page::Upload);
    m_szReportType = ChooseReportType(m_szTargetHost, TraceHostFacts::FromShared(*gpCom)); // logs it
    // Each upload starts without an outcome, so nothing reads a stale one
    // while its POST is under way.
    for (Family family : ReportFamilies(m_szReportType)) (family == Family::IPv4 ? m_iIfReportOKIPv4 : m_iIfReportOKIPv6) = -1;
    for (Family family : ReportFamilies(m_szReportType)) {
        if (Cancelled()) return;
        vSendReport(family);
    }
    if (Cancelled()) return;
    vSavelog(wxString::Format("m_iIfReportOKIPv4 = %d", m_iIfReportOKIPv4));
    vSavelog(wxString::Format("m_iIfReportOKIPv6 = %d", m_iIfReportOKIPv6));
    vSavelog("m_szReportType = " + m_szReportType);
    vRunEnded(bReportsComplete(m_iIfReportOKIPv4, m_iIfReportOKIPv6, m_szReportType));
}

void tracertFlow::vSendReport(Family family)
{
    const bool v4 = family == Family::IPv4;
    TraceRunResults r = Results();
    const TraceReportRequest req =
        PrepareTraceReport(family, r, TraceHostFacts::FromShared(*gpCom), gpCom->gTracertInfo.szReport_URL);
    m_pSink->AppendMemo(Page::Upload, req.memoText);
    wxString reply = kReportErrorTag;
    if (req.addressOk) {
        try {
            reply = m_env.postReport(req.body, req.address.host, req.address.path, m_bCancel);
        } catch (...) {
            reply = kReportErrorTag;
        }
    }
    if (Cancelled()) return; // closed mid-POST: no outcome to record
    const wxString text = ApplyTraceReportReply(family, r, reply);
    (v4 ? m_szDNSListIPv4 : m_szDNSListIPv6) = DNSListOf(r, family);
    (v4 ? m_iIfReportOKIPv4 : m_iIfReportOKIPv6) = ReportOKOf(r, family);
    (v4 ? m_szResultSeqIPv4 : m_szResultSeqIPv6) = ResultSeqOf(r, family);
    {
        // The loss and the never-answered minimum the report filled in.
        std::lock_guard<std::mutex> lock(m_statMutex);
        (v4 ? m_MTRStatV4 : m_MTRStatV6) = MTRStatOf(r, family);
    }
    m_pSink->AppendMemo(Page::Upload, text);
}

// The label first: a click on the enabled start button then fetches a
// fresh test id.
void tracertFlow::vRunEnded(bool all)
{
    m_pSink->SetStartLabel(U("重新測試"));
    vButtonsBack(all, all);
}

// The run's last word: from here the next start or re-upload may go.
void tracertFlow::vButtonsBack(bool reUpload, bool save)
{
    m_bRunActive.store(false);
    m_pSink->EnableButtons(true, reUpload, save);
}

} // namespace ZUMO::Trace
