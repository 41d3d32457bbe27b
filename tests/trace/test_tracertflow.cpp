// The diagnostics run without its window: what the typed target becomes, the
// family check, and the order of the steps with a recording sink and fake
// DNS, resolution and trace steps.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gCommon.h"
#include "support/logcapture.h"
#include "support/utf8.h"
#include "trace/tracertflow.h"

using namespace std::chrono_literals;
using ZUMO::Trace::Family;
using ZUMO::Trace::Page;

namespace {

using velmora_test::U;

TEST(TargetHost, WhatTheTypedTextBecomes)
{
    struct Case {
        const char* typed;
        const char* host;
    };
    const Case cases[] = {
        // the window's own examples
        {"www.example", "www.example"},
        {"www.example:80", "www.example"},
        {"測試.example", "xn--g6w251d.example"},
        {"xn--g6w251d.example", "xn--g6w251d.example"},
        {"192.0.2.1", "192.0.2.1"},
        {"2001:db8::1", "2001:db8::1"},
        // schemes, paths, ports, brackets
        {"http://www.example/a/b", "www.example"},
        {"https://www.example:8443/x?y=1", "www.example"},
        {"HTTP://www.example", "www.example"},
        {"myhttp.example/a/b", "myhttp.example"},
        {"httpd.example", "httpd.example"},
        {"www.example?q=1", "www.example"},
        {"192.0.2.1:8080", "192.0.2.1"},
        {"[2001:db8::1]", "2001:db8::1"},
        {"[2001:db8::1]:80", "2001:db8::1"},
        {"http://[2001:db8::1]:80/", "2001:db8::1"},
        {"fe80::1", "fe80::1"},
        {"www.example:http", "www.example:http"},
        {"www.example:", "www.example:"}, // a port is digits
        // another scheme: not a web address, kept whole (it resolves to
        // nothing); the host only when the scheme's name holds "http"
        {"ftp://host.example/x", "ftp://host.example/x"},
        {"ftp://host.example:21", "ftp://host.example:21"},
        {"shttp://host.example:8080/x", "host.example:8080"},
        // IDN after the cutting, label by label
        {"https://測試.tw/路徑", "xn--g6w251d.tw"},
        {"bücher.example:80", "xn--bcher-kva.example"},
        // blanks and nothing
        {"  www.example \t", "www.example"},
        {"", ""},
        {"   ", ""},
        {"http://", ""},
        {"/a/b", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(std::string(ZUMO::Trace::ParseTargetHost(U(c.typed)).utf8_str()), c.host);
    }
}

TEST(FamilyCheck, TargetAgainstTheWanAddresses)
{
    const wxString v6Net = U("偵測到目前網路環境為IPv6，您輸入的測試標的為IPv4無法測試，請重新輸入");
    const wxString v4Net = U("偵測到目前網路環境為IPv4，您輸入的測試標的為IPv6無法測試，請重新輸入");
    struct Case {
        const char *wan4, *wan6, *t4, *t6;
        wxString message;
    };
    const Case cases[] = {
        {"192.0.2.1", "2001:db8::1", "", "", ""}, // both usable: always goes on
        {"192.0.2.1", "2001:db8::1", "198.51.100.1", "", ""},
        {"null", "2001:db8::1", "198.51.100.1", "", v6Net},
        {"", "2001:db8::1", "198.51.100.1", "", v6Net},
        {"null", "2001:db8::1", "198.51.100.1", "2001:db8::2", ""},
        {"null", "2001:db8::1", "", "2001:db8::2", ""},
        {"null", "2001:db8::1", "198.51.100.1", "  ", v6Net}, // blanks are no address
        {"192.0.2.1", "null", "", "2001:db8::2", v4Net},
        {"192.0.2.1", "", "", "2001:db8::2", v4Net},
        {"192.0.2.1", "null", "198.51.100.1", "2001:db8::2", ""},
        {"192.0.2.1", "null", "", "", ""},
        {"null", "null", "", "2001:db8::2", ""}, // neither usable: goes on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.wan4) + " " + c.wan6 + " " + c.t4 + " " + c.t6);
        EXPECT_EQ(ZUMO::Trace::FamilyCheckMessage(U(c.wan4), U(c.wan6), U(c.t4), U(c.t6)), c.message);
    }
}

// ---- the run ----

// Everything the run tells its window, in order, as text.
class RecordingSink : public ZUMO::Trace::ITraceSink {
public:
    void AppendMemo(Page p, const wxString& t) override { Add(wxString::Format("memo%d:", int(p)) + t); }
    void ShowPage(Page p) override { Add(wxString::Format("page%d", int(p))); }
    void UpdateGauge(int v) override { Add(wxString::Format("gauge%d", v)); }
    void GaugePulse() override { Add("pulse"); }
    void StartGaugeTimer(float) override { Add("gaugeTimer"); }
    void StopGaugeTimer() override { Add("gaugeStop"); }
    void MessageBox(const wxString& caption, const wxString& message) override
    {
        Add("box:" + caption + ":" + message);
    }
    void ClearMemo(Page p) override { Add(wxString::Format("clear%d", int(p))); }
    void EnableButtons(bool s, bool r, bool v) override { Add(wxString::Format("buttons%d%d%d", s, r, v)); }
    void SetStartLabel(const wxString& l) override { Add("label:" + l); }
    void SetGridRows(Family f, int rows) override
    {
        Add(wxString::Format("gridrows%d:%d", int(f), rows));
        std::lock_guard<std::mutex> lock(m_mutex);
        m_grid[int(f)].assign(rows, {});
    }
    void SetGridRow(Family f, int row, const std::array<wxString, 9>& cells) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_grid[int(f)].at(row) = cells;
        m_sentSeen[int(f)].push_back(cells[3]);
    }
    // The grid's rows as last set, and every Sent cell of row 0 and 1 as
    // it was set, in order.
    std::vector<std::array<wxString, 9>> Grid(Family f)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_grid[int(f)];
    }
    std::vector<wxString> SentSeen(Family f)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sentSeen[int(f)];
    }

    void Add(const wxString& line)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(line);
        m_cv.notify_all();
    }
    std::vector<wxString> Lines()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    // Waits until a line equals `line`.
    bool WaitFor(const wxString& line, std::chrono::milliseconds bound = 10s)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, bound, [&] {
            for (const auto& l : m_lines)
                if (l == line) return true;
            return false;
        });
    }
    bool Has(const wxString& line)
    {
        for (const auto& l : Lines())
            if (l == line) return true;
        return false;
    }
    int Count(const wxString& line)
    {
        const auto lines = Lines();
        return int(std::count(lines.begin(), lines.end(), line));
    }
    bool WaitForCount(const wxString& line, int n, std::chrono::milliseconds bound = 10s)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, bound,
                             [&] { return int(std::count(m_lines.begin(), m_lines.end(), line)) >= n; });
    }
    // Index of the first line equal to `line`, -1 when none.
    int Index(const wxString& line)
    {
        const auto lines = Lines();
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i] == line) return int(i);
        return -1;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<wxString> m_lines;
    std::vector<std::array<wxString, 9>> m_grid[2];
    std::vector<wxString> m_sentSeen[2];
};

class Run : public ::testing::Test {
protected:
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    ZUMO::Trace::TracertEnv env;
    KeyValueMap resolved;
    std::string resolvedHost;
    std::atomic<int> keepAlives{0};
    std::atomic<int> posts{0};
    std::unique_ptr<ZUMO::gCommon> state = std::make_unique<ZUMO::gCommon>();

    void SetUp() override
    {
        gpCom = state.get();
        gpCom->gszWanIPv4 = wxString("192.0.2.7");
        gpCom->gszWanIPv6 = wxString("2001:db8::7");
        gpCom->gTracertInfo.vDNS_List = {"198.51.100.53"};
        gpCom->gTracertInfo.iTimeout_Nslookup = 3;
        gpCom->gTracertInfo.iMTR_Size = 64;
        gpCom->gTracertInfo.iMTR_PL_Timeout = 700;
        gpCom->gTracertInfo.iMTR_Interval = 100; // 10 short rounds
        gpCom->gTracertInfo.iMTR_Run_Time = 1;
        resolved = {{"IPv4", "198.51.100.1"}, {"IPv6", "2001:db8::1"}};
        env.refreshAdapters = [this] { sink->Add("adapters"); };
        env.adapterDns = [] { return std::vector<AdapterDnsInfo>(); };
        env.resolve = [this](const std::string& host, const std::atomic<bool>&) {
            resolvedHost = host;
            return resolved;
        };
        env.nslookup = [this](Family f, ZUMO::Trace::ITraceSink&, const std::vector<wxString>&, const wxString& host,
                              int timeout, const std::atomic<bool>&) {
            sink->Add(wxString::Format("nslookup%d:%s:%d", int(f), host, timeout));
            return wxString(f == Family::IPv4 ? "s4,a4" : "s6,a6");
        };
        env.traceProbes = [this](Family f, const std::string& target, const ZUMO::Trace::TraceSettings& s,
                                 ZUMO::Trace::HopTable& rows, const std::atomic<bool>&) {
            sink->Add(wxString::Format("probes%d:%s:%d:%d:%s", int(f), target.c_str(), s.probeSize, s.timeoutMs,
                                       rows[3].ReturnIP));
            rows[1].ReturnIP = f == Family::IPv4 ? "192.0.2.254" : "2001:db8::fe";
        };
        // Every hop answers at once from its own address.
        env.mtrProbe = [](Family, const std::string& address, const ZUMO::Trace::TraceSettings&,
                          ZUMO::Trace::MTRProbeResult& r) {
            r.ReturnIP = wxString(address);
            r.ulRoundTrip = 5;
            return true;
        };
        env.keepAlive = [this](const std::atomic<bool>&) { ++keepAlives; };
        env.tcpConnections = [](Family f) {
            auto row = [](const char* addr, int port) {
                TcpConnectionInfo r;
                r.szRemoteAddr = addr;
                r.iRemotePort = port;
                return r;
            };
            if (f == Family::IPv4)
                return std::vector<TcpConnectionInfo>{row("0.0.0.0", 0), row("127.0.0.1", 5000),
                                                      row("198.51.100.80", 443), row("203.0.113.10", 80)};
            return std::vector<TcpConnectionInfo>{row("::", 0), row("::1", 5000), row("2001:db8::80", 443)};
        };
        gpCom->gTracertInfo.szReport_URL = "http://www.example/app/trace_report.aspx";
        env.postReport = [this](const wxString& body, const std::string& host, const std::string& path,
                                const std::atomic<bool>&) {
            sink->Add(wxString::Format("post:%s%s:%s", host.c_str(), path.c_str(),
                                       body.StartsWith("code=") ? "code" : "other"));
            return wxString::Format("Result_Seq=%d", ++posts);
        };
        env.getTestId = [this](const std::atomic<bool>&) {
            sink->Add("gettestid");
            return wxString("ok");
        };
        env.getTraceConfig = [this](const std::atomic<bool>&) { sink->Add("tracecfg"); };
    }

    // Every test stops its flows, so no worker reads the state after this.
    void TearDown() override { gpCom = nullptr; }

    std::shared_ptr<ZUMO::Trace::tracertFlow> Flow()
    {
        return ZUMO::Trace::tracertFlow::Create(sink, env);
    }

    // The IPv4 trace finds routers 192.0.2.1 to 192.0.2.<hops>, the
    // target's address not among them.
    void TraceFinds(int hops)
    {
        resolved = {{"IPv4", "198.51.100.1"}};
        env.traceProbes = [hops](Family, const std::string&, const ZUMO::Trace::TraceSettings&,
                                 ZUMO::Trace::HopTable& rows, const std::atomic<bool>&) {
            for (int hop = 1; hop <= hops; ++hop) {
                rows[hop].index = hop;
                rows[hop].ReturnIP = wxString::Format("192.0.2.%d", hop);
            }
        };
    }

    // A first start on "www.example" waited for to its end, then stopped
    // (stopped either way, so no worker outlives the test). True when the
    // run ended and every worker with it.
    bool RunToTheEnd(std::shared_ptr<ZUMO::Trace::tracertFlow>& flow);
};

// The IPv4 rounds' result lines and the counts of those left out, in the
// memo (between the rounds' page and the listing's) and in the log (from
// the rounds' first line on), and the count of round lines left out.
struct ResultLines {
    long long memo = 0, memoLeftOut = 0, log = 0, logLeftOut = 0, roundLeftOut = 0;
};

ResultLines CountResultLines(const std::vector<wxString>& sinkLines, const std::vector<wxString>& logLines)
{
    ResultLines n;
    // The count in "vMTR_IPv4: <n> <tail>", 0 when the line is none such.
    auto count = [](const wxString& line, const char* tail) {
        long v = 0;
        if (!line.StartsWith("vMTR_IPv4: ") || !line.EndsWith(tail)) return 0L;
        return line.AfterFirst(' ').BeforeFirst(' ').ToLong(&v) ? v : 0L;
    };
    bool in = false;
    for (const wxString& line : sinkLines) {
        in = (in || line == "page4") && line != "page6";
        if (!in || !line.StartsWith("memo4:")) continue;
        const wxString text = line.substr(6);
        if (text.StartsWith("index=")) ++n.memo;
        n.memoLeftOut += count(text, " result lines left out\n");
    }
    in = false;
    for (const wxString& line : logLines) {
        in = in || line == "vMTR_IPv4";
        if (!in) continue;
        if (line.StartsWith("index=")) ++n.log;
        n.logLeftOut += count(line, " result lines left out");
        n.roundLeftOut += count(line, " lines of the rounds left out");
    }
    return n;
}

// A run's end: the start button relabelled, then the buttons back.
const wxString kLabel = "label:" + U("重新測試");
const wxString kEnded = "buttons111";

bool Run::RunToTheEnd(std::shared_ptr<ZUMO::Trace::tracertFlow>& flow)
{
    flow = Flow();
    flow->OnStartButton("www.example", true);
    const bool ended = sink->WaitFor(kEnded, 20s);
    return flow->Stop() && ended;
}

TEST_F(Run, FirstStartGoesFromTheTargetThroughBothTraces)
{
    auto flow = Flow();
    flow->m_HopInfoV4[3].ReturnIP = "203.0.113.9"; // a previous trace's row
    flow->OnStartButton(U(" https://測試.example:8080/a "), true);
    ASSERT_TRUE(sink->WaitFor(kEnded));
    const std::vector<wxString> expected = {
        "buttons000",
        "adapters",
        "clear0",
        "page0",
        "memo0:" + U("測試目標 =  https://測試.example:8080/a \n"),
        "page1",
        "nslookup0:xn--g6w251d.example:3",
        "nslookup1:xn--g6w251d.example:3",
        "page2",
        "pulse",
        "memo2:" + U("IP addresses for  https://測試.example:8080/a \n"),
        "memo2: IPv6: 2001:db8::1\n",
        "memo2: IPv4: 198.51.100.1\n",
        "page3",
        "memo3:" + U("開始發送traceroute IPv4封包\n"),
        "probes0:198.51.100.1:64:700:",
        "memo3:" + U("開始發送traceroute IPv6封包\n"),
        "probes1:2001:db8::1:64:700:",
        kLabel,
        kEnded,
    };
    // The flow's own lines in this order; the DNS listing and the trace's
    // rows come between them.
    const auto lines = sink->Lines();
    size_t at = 0;
    for (const wxString& want : expected) {
        while (at < lines.size() && lines[at] != want) ++at;
        EXPECT_LT(at, lines.size()) << "missing or out of order: " << want.utf8_str();
    }
    EXPECT_EQ(lines.back(), kEnded);
    EXPECT_EQ(lines[lines.size() - 2], kLabel); // relabelled before the buttons come back
    EXPECT_EQ(resolvedHost, "xn--g6w251d.example");
    EXPECT_EQ(flow->m_szNslookupIPv4, "s4,a4");
    EXPECT_EQ(flow->m_szNslookupIPv6, "s6,a6");
    EXPECT_EQ(flow->m_szTargetIPv4, "198.51.100.1");
    EXPECT_EQ(flow->m_HopInfoV4[1].ReturnIP, "192.0.2.254");
    EXPECT_NE(flow->m_HopInfoV4[3].ReturnIP, "203.0.113.9"); // cleared at the trace's start
    EXPECT_TRUE(flow->Stop());
}

TEST_F(Run, EarlyEndsAndSkippedFamilies)
{
    const wxString mismatch = U("偵測到目前網路環境與測試標的不同無法測試，請重新輸入測試標的");
    struct Case {
        const char* name;
        const char* typed;
        const char *wan4, *wan6;
        KeyValueMap found;
        std::vector<wxString> present, absent;
        wxString last;
    };
    const Case cases[] = {
        {"empty target", "  ", "192.0.2.7", "2001:db8::7", {},
         {"box:Message:" + U("請輸入測試網址")}, {"clear0", "page1"}, "buttons100"},
        {"name without addresses", "nowhere.example", "192.0.2.7", "2001:db8::7", {},
         {"box:Error code=97:" + mismatch}, {"memo3:" + U("開始發送traceroute IPv4封包\n")}, "buttons100"},
        {"IPv4 target on an IPv6 line", "192.0.2.1", "null", "2001:db8::7", {{"IPv4", "192.0.2.1"}, {"IPv6", ""}},
         {"memo1:" + U("無IPv4 WAN IP\n"),
          "box:Error code=97:" + U("偵測到目前網路環境為IPv6，您輸入的測試標的為IPv4無法測試，請重新輸入")},
         {"page3"}, "buttons100"},
        {"IPv6 target on an IPv4 line", "2001:db8::1", "192.0.2.7", "null", {{"IPv4", ""}, {"IPv6", "2001:db8::1"}},
         {"memo1:" + U("無IPv6 WAN IP\n"),
          "box:Error code=97:" + U("偵測到目前網路環境為IPv4，您輸入的測試標的為IPv6無法測試，請重新輸入")},
         {"page3"}, "buttons100"},
        {"IPv4 line traces only IPv4", "www.example", "192.0.2.7", "", {{"IPv4", "198.51.100.1"}, {"IPv6", "2001:db8::1"}},
         {"probes0:198.51.100.1:64:700:", "memo1:" + U("無IPv6 WAN IP\n")},
         {"probes1:2001:db8::1:64:700:", "nslookup1:www.example:3"}, kEnded},
        {"IPv6 line traces only IPv6", "www.example", "null", "2001:db8::7",
         {{"IPv4", "198.51.100.1"}, {"IPv6", "2001:db8::1"}},
         {"probes1:2001:db8::1:64:700:"}, {"probes0:198.51.100.1:64:700:"}, kEnded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sink = std::make_shared<RecordingSink>();
        gpCom->gszWanIPv4 = wxString(c.wan4);
        gpCom->gszWanIPv6 = wxString(c.wan6);
        resolved = c.found;
        auto flow = Flow();
        flow->OnStartButton(U(c.typed), true);
        ASSERT_TRUE(sink->WaitFor(c.last));
        ASSERT_TRUE(flow->Stop());
        for (const auto& line : c.present) EXPECT_TRUE(sink->Has(line)) << line;
        for (const auto& line : c.absent) EXPECT_FALSE(sink->Has(line)) << line;
        EXPECT_EQ(sink->Lines().back(), c.last);
        // Whatever the end, the gauge is left at a value, not pulsing.
        const auto lines = sink->Lines();
        int pulse = -1, value = -1;
        for (int i = 0; i < int(lines.size()); ++i) {
            if (lines[i] == "pulse") pulse = i;
            if (lines[i].StartsWith("gauge") && lines[i] != "gaugeTimer" && lines[i] != "gaugeStop") value = i;
        }
        if (pulse >= 0) {
            EXPECT_GT(value, pulse);
        }
    }
}

TEST_F(Run, LaterStartsFetchATestIdAndTheSettingsFirst)
{
    {
        auto flow = Flow();
        flow->OnStartButton("www.example", false);
        ASSERT_TRUE(sink->WaitFor(kEnded));
        ASSERT_TRUE(flow->Stop());
        EXPECT_EQ(sink->Index("gettestid"), 1);
        EXPECT_EQ(sink->Index("tracecfg"), 2);
        EXPECT_EQ(sink->Index("adapters"), 3);
    }
    for (const char* reply : {"", "error_http_gettestid2"}) {
        SCOPED_TRACE(reply);
        sink = std::make_shared<RecordingSink>();
        env.getTestId = [reply](const std::atomic<bool>&) { return wxString(reply); };
        auto flow = Flow();
        gpCom->gszCookie = wxString("sid=1");
        flow->OnStartButton("www.example", false);
        ASSERT_TRUE(sink->WaitFor("buttons111"));
        ASSERT_TRUE(flow->Stop());
        const std::vector<wxString> expected = {"buttons000", "box:" + U("錯誤") + ":" + U("取得參數錯誤，測試失敗"),
                                                "buttons111"};
        EXPECT_EQ(sink->Lines(), expected);
        EXPECT_EQ(gpCom->gszCookie.Get(), "");
    }
}

TEST_F(Run, PerHopRoundsFillTheGridsRoundByRound)
{
    // 8 rounds of 250 ms; the first hop loses every fourth probe, the
    // target (not reached by the trace, so given a row of its own) never
    // answers, and the last round's answer comes after the rounds' end.
    gpCom->gTracertInfo.iMTR_Interval = 250;
    gpCom->gTracertInfo.iMTR_Run_Time = 2;
    std::mutex probesMutex;
    std::vector<std::string> probed;
    env.mtrProbe = [&](Family family, const std::string& address, const ZUMO::Trace::TraceSettings& s,
                       ZUMO::Trace::MTRProbeResult& r) {
        {
            std::lock_guard<std::mutex> lock(probesMutex);
            probed.push_back(address + ":" + std::to_string(r.index) + ":" + std::to_string(s.timeoutMs));
        }
        if (address == "198.51.100.1" || address == "2001:db8::1") {
            r.ulStatus = 11010; // timed out
            return true;
        }
        if (r.index % 4 == 0) return false; // posted nothing
        // Held until the family's rounds are over (the tick after the last
        // round shows 8 sent), so the answer comes late however the rounds ran.
        if (r.index == 7) {
            const auto end = std::chrono::steady_clock::now() + 10s;
            while (std::chrono::steady_clock::now() < end) {
                const auto seen = sink->SentSeen(family);
                if (std::find(seen.begin(), seen.end(), wxString("8")) != seen.end()) break;
                std::this_thread::sleep_for(5ms);
            }
        }
        r.ReturnIP = wxString(address);
        r.ulRoundTrip = r.index;
        r.TTL = 64;
        return true;
    };
    auto flow = Flow();
    flow->OnStartButton("www.example", true);
    ASSERT_TRUE(sink->WaitFor(kEnded, 30s));
    ASSERT_TRUE(flow->Stop());

    using Cells = std::array<wxString, 9>;
    const std::vector<Cells> v4 = {{"1", "192.0.2.254", "25.0", "8", "6", "1", "4", "7", "7"},
                                   {"2", "198.51.100.1", "100.0", "8", "0", "--", "--", "--", "--"}};
    const std::vector<Cells> v6 = {{"1", "2001:db8::fe", "25.0", "8", "6", "1", "4", "7", "7"},
                                   {"2", "2001:db8::1", "100.0", "8", "0", "--", "--", "--", "--"}};
    EXPECT_EQ(sink->Grid(Family::IPv4), v4);
    EXPECT_EQ(sink->Grid(Family::IPv6), v6);
    for (Family f : {Family::IPv4, Family::IPv6}) {
        SCOPED_TRACE(int(f));
        EXPECT_EQ(flow->MTRHopCount(f), 2);
        const auto stats = flow->MTRStats(f);
        EXPECT_EQ(stats[0].iSum, 1 + 2 + 3 + 5 + 6 + 7);
        EXPECT_EQ(stats[2].szIP, "");
        // Round by round: a fresh row, then one more probe sent per tick.
        std::vector<wxString> sent = sink->SentSeen(f);
        std::vector<wxString> row0;
        for (size_t i = 0; i < sent.size(); i += 2) row0.push_back(sent[i]);
        std::vector<wxString> rounds;
        for (const auto& c : row0)
            if (rounds.empty() || rounds.back() != c) rounds.push_back(c);
        const std::vector<wxString> expected = {"0", "1", "2", "3", "4", "5", "6", "7", "8"};
        EXPECT_EQ(rounds, expected);
    }
    // Both families' echoes, each row once a round with the echo time-out.
    EXPECT_EQ(probed.size(), 32u);
    EXPECT_EQ(std::count(probed.begin(), probed.end(), "192.0.2.254:7:700"), 1);
    EXPECT_EQ(std::count(probed.begin(), probed.end(), "2001:db8::1:0:700"), 1);
    // The pages, in order: the rounds' lines of answered probes only.
    const std::vector<wxString> order = {"page4", "memo4:vMTR_IPv4\n", "gridrows0:2",
                                         "memo4:" + U("gpCom->gTracertInfo.iMTR_Interval=250\n"),
                                         "memo4:index=1, ReturnIP=192.0.2.254, ulRoundTrip=1 ms, TTL=64\n",
                                         "page5", "memo5:vMTR_IPv6\n", "gridrows1:2",
                                         "memo5:index=1, ReturnIP=2001:db8::fe, ulRoundTrip=1 ms\n",
                                         kLabel, kEnded};
    int at = -1;
    for (const auto& line : order) {
        const int i = sink->Index(line);
        EXPECT_GT(i, at) << "missing or out of order: " << line.utf8_str();
        at = std::max(at, i);
    }
    // Round 0: the target's time-out has its line, the probe that posted
    // nothing has none.
    EXPECT_EQ(sink->Count("memo4:index=0, ReturnIP=, ulRoundTrip=0 ms, TTL=0\n"), 1);
    // Keep-alive on rounds 0, 3 and 6 of each family.
    EXPECT_EQ(keepAlives.load(), 6);
}

// At the intervals providers set (here 500 ms) the log has every tick's
// lines: the tick's name and last round, for IPv6 "Set ListView", then each
// row's address as its echo goes out; nothing is left out.
TEST_F(Run, EveryTickIsLoggedAtUsualIntervals)
{
    wxLog::FlushActive(); // what earlier tests' workers logged is not this run's
    velmora_test::LogCapture log;
    gpCom->gTracertInfo.iMTR_Interval = 500;
    gpCom->gTracertInfo.iMTR_Run_Time = 2; // rounds 0 to 3, ended by the fifth tick
    std::shared_ptr<ZUMO::Trace::tracertFlow> flow;
    ASSERT_TRUE(RunToTheEnd(flow));

    auto rounds = [](const char* name, const char* hop, const char* target, const char* note, bool v6) {
        std::vector<wxString> lines = {name, hop, U(note), target, "gpCom->gTracertInfo.iMTR_Interval=500"};
        for (int tick = 0; tick <= 4; ++tick) {
            lines.push_back(v6 ? "TimerMTRv6Timer" : "TimerMTRTimer");
            lines.push_back("3");
            if (v6) lines.push_back("Set ListView");
            if (tick == 4) break;
            lines.push_back(hop);
            lines.push_back(target);
        }
        return lines;
    };
    std::vector<wxString> expected =
        rounds("vMTR_IPv4", "192.0.2.254", "198.51.100.1",
               "由於traceroute結果未包含目標IP(v4)，新增目標IP至MTR(v4) node pool", false);
    const auto v6 = rounds("vMTR_IPv6", "2001:db8::fe", "2001:db8::1",
                           "由於traceroute結果未包含目標IP(v6)，新增目標IP至MTR(v6) node pool", true);
    expected.insert(expected.end(), v6.begin(), v6.end());
    expected.push_back("go to next step netstat");

    // The rounds' lines, from the first family's start to the listing; the
    // results' lines come as the echoes end, in any order among them.
    std::vector<wxString> logged;
    bool in = false;
    for (const wxString& line : log.Lines()) {
        in = in || line == "vMTR_IPv4";
        if (!in || line.StartsWith("index=")) continue;
        logged.push_back(line);
        if (line == "go to next step netstat") break;
    }
    EXPECT_EQ(logged, expected);
}

// An interval of 1 ms over 256 rows whose hops answer in 400 ms: the rounds
// and their counts stay as set, but the grid and the gauge are refreshed,
// and a round's log lines written, at most every 100 ms; every result is a
// line or counted as left out, and every round's line held back is counted
// in a "left out" line. The last round's figures reach the grid.
TEST_F(Run, ShortIntervalsReachTheWindowAndTheLogBounded)
{
    wxLog::FlushActive(); // what earlier tests' workers logged is not this run's
    velmora_test::LogCapture log;
    gpCom->gszWanIPv6 = wxString("null");
#if defined(__SANITIZE_THREAD__)
    // Each echo is a thread, which costs the sanitizer dearly: fewer rows,
    // answering later, for a shorter time.
    static constexpr int hopCount = 31, runTime = 1;
    static constexpr auto answerIn = 1500ms;
#else
    static constexpr int hopCount = 255, runTime = 2;
    static constexpr auto answerIn = 400ms;
#endif
    gpCom->gTracertInfo.iMTR_Interval = 1;
    gpCom->gTracertInfo.iMTR_Run_Time = runTime;
    gpCom->gTracertInfo.iMTR_PL_Timeout = 3000;
    const int rounds = runTime * 1000, rows = hopCount + 1;
    TraceFinds(hopCount);
    std::atomic<int> results{0};
    env.mtrProbe = [&results](Family, const std::string& address, const ZUMO::Trace::TraceSettings&,
                              ZUMO::Trace::MTRProbeResult& r) {
        std::this_thread::sleep_for(answerIn);
        r.ReturnIP = wxString(address);
        r.ulRoundTrip = int(answerIn.count());
        r.TTL = 60;
        ++results;
        return true;
    };
    const auto start = std::chrono::steady_clock::now();
    auto flow = Flow();
    flow->OnStartButton("198.51.100.1", true);
    const bool ended = sink->WaitFor(kEnded, 240s);
    const double tenths = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 10;
    ASSERT_TRUE(flow->Stop());
    ASSERT_TRUE(ended);

    // The counts as set, and the last figures on the grid.
    const auto grid = sink->Grid(Family::IPv4);
    ASSERT_EQ(int(grid.size()), rows);
    const auto stats = flow->MTRStats(Family::IPv4);
    int answered = 0;
    for (int i = 0; i < rows; ++i) {
        ZUMO::MTRHopStat shown = stats[i];
        if (shown.iRecv == 0) shown.iMin = 99999; // the report wrote -1 for a row never answered
        EXPECT_EQ(grid[i], ZUMO::Trace::MTRRowCells(i, shown)) << i;
        EXPECT_EQ(stats[i].iSent, rounds) << i;
        answered += stats[i].iRecv;
    }
    EXPECT_GT(answered, 0);

    // The window: the fresh rows, a refresh at most every 100 ms, the last
    // tick's and the one after the last echoes.
    const double refreshes = tenths + 4;
    EXPECT_LE(double(sink->SentSeen(Family::IPv4).size()), refreshes * rows);
    const auto lines = sink->Lines();
    const int from = sink->Index("page4"), to = sink->Index("page6");
    ASSERT_GT(to, from);
    int gauges = 0;
    for (int i = from; i < to; ++i)
        if (lines[i].StartsWith("gauge")) ++gauges;
    EXPECT_LE(gauges, refreshes + 2);

    // The memo and the log: every result is a line or counted as left out.
    const std::vector<wxString> logged = log.Lines();
    const ResultLines n = CountResultLines(lines, logged);
    const double seconds = tenths / 10 + 2;
    EXPECT_LE(n.memo, 512 * seconds);
    EXPECT_EQ(n.memo + n.memoLeftOut, results.load());
    EXPECT_EQ(n.log + n.logLeftOut, results.load());
    int ticks = 0, hopLines = 0;
    for (const wxString& line : logged) {
        if (line == "TimerMTRTimer") ++ticks;
        if (line == "192.0.2.9") ++hopLines;
    }
    EXPECT_LE(ticks, refreshes);
    EXPECT_EQ(hopLines, ticks); // once a logged round, and once as the row was made
    // Each tick two lines, each round one per row; ticks 0 to 2000.
    EXPECT_EQ(2LL * ticks + (ticks - 1) * rows + n.roundLeftOut, 2LL * (rounds + 1) + 1LL * rounds * rows);
}

// Ticks far faster than the log's pace (1 ms apart), in both families: a
// tick held back is counted with all the lines it would have written, its
// own (more of them for IPv6) and one per row, so the rounds' lines in the
// log and those said to be left out add up to those of every tick.
TEST_F(Run, RoundLinesLoggedAndLeftOutAddUpToThoseOfEveryTick)
{
    wxLog::FlushActive(); // what earlier tests' workers logged is not this run's
    velmora_test::LogCapture log;
    gpCom->gTracertInfo.iMTR_Interval = 1;
    gpCom->gTracertInfo.iMTR_Run_Time = 1;
    const int rounds = 1000, rows = 2; // the hop the trace found and the target
    auto flow = Flow();
    flow->OnStartButton("www.example", true);
    const bool ended = sink->WaitFor(kEnded, 120s);
    ASSERT_TRUE(flow->Stop());
    ASSERT_TRUE(ended) << "the run did not end within 120 s";

    struct Case {
        const char* family; // as the rounds' lines name it
        const char* next;   // the first line after the family's rounds
        int tickLines;      // a tick's own lines, before the rows'
    };
    const Case cases[] = {
        {"vMTR_IPv4", "vMTR_IPv6", 2},               // the tick's name, the last round
        {"vMTR_IPv6", "go to next step netstat", 3}, // and "Set ListView"
    };
    const std::vector<wxString> lines = log.Lines();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        const wxString leftOutHead = wxString(c.family) + ": ", leftOutTail = " lines of the rounds left out";
        long long logged = 0, leftOut = 0;
        // The family's rounds: after its interval's line, up to the next step.
        int state = 0; // 0 before the family, 1 before its first tick, 2 in its rounds
        for (const wxString& line : lines) {
            if (state == 0) {
                if (line == c.family) state = 1;
                continue;
            }
            if (state == 1) {
                if (line.StartsWith("gpCom->gTracertInfo.iMTR_Interval=")) state = 2;
                continue;
            }
            if (line == c.next) break;
            if (line.StartsWith("index=") || line.EndsWith(" result lines left out")) continue; // the echoes' results
            long n = 0;
            if (line.StartsWith(leftOutHead) && line.EndsWith(leftOutTail) &&
                line.AfterFirst(' ').BeforeFirst(' ').ToLong(&n))
                leftOut += n;
            else
                ++logged;
        }
        ASSERT_EQ(state, 2) << "the family's rounds are not in the log";
        EXPECT_GT(leftOut, 0) << "no tick's lines were left out: the ticks came no faster than the log's pace";
        // Ticks 0 to `rounds`, the last ending the rounds before the rows.
        const long long everyTick = 1LL * c.tickLines * (rounds + 1) + 1LL * rows * rounds;
        EXPECT_EQ(logged + leftOut, everyTick)
            << logged << " lines of the rounds logged and " << leftOut << " said to be left out, where a run "
            << "logging every tick writes " << everyTick << " (" << c.tickLines << " for each of its " << rounds + 1
            << " ticks, " << rows << " for each of its " << rounds << " rounds)";
    }
}

// Results faster than the memo takes them (64 rows answering at once, a
// round every 5 ms): at most 512 result lines a second reach the memo and
// the log, and every one held back is counted in a "left out" line.
TEST_F(Run, ResultLinesBeyondTheCapAreCountedLeftOut)
{
    wxLog::FlushActive(); // what earlier tests' workers logged is not this run's
    velmora_test::LogCapture log;
    gpCom->gszWanIPv6 = wxString("null");
    gpCom->gTracertInfo.iMTR_Interval = 5;
    gpCom->gTracertInfo.iMTR_Run_Time = 1;
#if defined(__SANITIZE_THREAD__)
    TraceFinds(15); // each echo's thread costs the sanitizer dearly
#else
    TraceFinds(63);
#endif
    std::atomic<int> results{0};
    env.mtrProbe = [&results](Family, const std::string& address, const ZUMO::Trace::TraceSettings&,
                              ZUMO::Trace::MTRProbeResult& r) {
        r.ReturnIP = wxString(address);
        r.ulRoundTrip = 1;
        ++results;
        return true;
    };
    const auto start = std::chrono::steady_clock::now();
    auto flow = Flow();
    flow->OnStartButton("198.51.100.1", true);
    const bool ended = sink->WaitFor(kEnded, 120s);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(flow->Stop());
    ASSERT_TRUE(ended);

    const ResultLines n = CountResultLines(sink->Lines(), log.Lines());
    const long long all = results.load();
    std::cerr << "  " << all << " results in " << elapsed << " s, " << n.memoLeftOut << " left out of the memo\n";
    EXPECT_EQ(n.memo + n.memoLeftOut, all);
    EXPECT_EQ(n.log + n.logLeftOut, all);
    // The cap counts whole seconds from the rounds' start, so the results
    // span at most this many of them.
    const double seconds = elapsed + 1;
    EXPECT_LE(n.memo, 512 * seconds);
    EXPECT_LE(n.log, 512 * seconds);
    // However slowly the loaded machine let the results come, all beyond
    // what the cap lets through were left out.
    EXPECT_GE(n.memoLeftOut, all - 512 * seconds);
    EXPECT_GE(n.logLeftOut, all - 512 * seconds);
}

TEST_F(Run, TheRoundsTheRunTimeAndIntervalGive)
{
    // No round at all, and a single one: the run goes on to the listing and
    // the upload either way.
    struct Case {
        int runTime, interval, rounds;
    };
    const Case cases[] = {{0, 1000, 0}, {1, 1000, 1}, {1, 600, 1}, {-2, 1000, 0}, {1, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.runTime) + " s at " + std::to_string(c.interval) + " ms");
        sink = std::make_shared<RecordingSink>();
        gpCom->gTracertInfo.iMTR_Run_Time = c.runTime;
        gpCom->gTracertInfo.iMTR_Interval = c.interval;
        std::atomic<int> probes{0};
        env.mtrProbe = [&probes](Family, const std::string& address, const ZUMO::Trace::TraceSettings&,
                                 ZUMO::Trace::MTRProbeResult& r) {
            ++probes;
            r.ReturnIP = wxString(address);
            r.ulRoundTrip = 5;
            return true;
        };
        std::shared_ptr<ZUMO::Trace::tracertFlow> flow;
        ASSERT_TRUE(RunToTheEnd(flow));
        // Two rows (the hop and the target) in each family.
        EXPECT_EQ(probes.load(), 2 * 2 * c.rounds);
        for (Family f : {Family::IPv4, Family::IPv6}) {
            const auto grid = sink->Grid(f);
            ASSERT_EQ(grid.size(), 2u);
            for (const auto& row : grid) EXPECT_EQ(row[3], wxString::Format("%d", c.rounds)) << int(f);
        }
        EXPECT_GT(sink->Index("page6"), sink->Index("page5"));
        EXPECT_GT(sink->Index("page7"), sink->Index("page6"));
        EXPECT_EQ(sink->Count("post:www.example/app/trace_report.aspx:code"), 2);
    }
}

TEST_F(Run, AProbeThatPostsNothingLeavesItsRowAsItStood)
{
    // Four rounds on an IPv4 line. The hop's last probe posts nothing: it is
    // lost, and its row keeps the replies' Last. The target's echoes time
    // out: a result, which shows as "--".
    gpCom->gszWanIPv6 = wxString("null");
    gpCom->gTracertInfo.iMTR_Interval = 250;
    gpCom->gTracertInfo.iMTR_Run_Time = 1;
    env.mtrProbe = [](Family, const std::string& address, const ZUMO::Trace::TraceSettings&,
                      ZUMO::Trace::MTRProbeResult& r) {
        if (address != "192.0.2.254") {
            r.ulStatus = 11010;
            return true;
        }
        if (r.index == 3) return false;
        r.ReturnIP = wxString(address);
        r.ulRoundTrip = 12;
        return true;
    };
    std::shared_ptr<ZUMO::Trace::tracertFlow> flow;
    ASSERT_TRUE(RunToTheEnd(flow));
    using Cells = std::array<wxString, 9>;
    const std::vector<Cells> v4 = {{"1", "192.0.2.254", "25.0", "4", "3", "12", "12", "12", "12"},
                                   {"2", "198.51.100.1", "100.0", "4", "0", "--", "--", "--", "--"}};
    EXPECT_EQ(sink->Grid(Family::IPv4), v4);
    const auto stats = flow->MTRStats(Family::IPv4);
    EXPECT_EQ(stats[0].iLast, 12);
    EXPECT_EQ(stats[0].iSum, 36);
    EXPECT_EQ(stats[1].iLast, -1);
    // The time-out has its line, the probe that posted nothing none.
    EXPECT_EQ(sink->Count("memo4:index=3, ReturnIP=, ulRoundTrip=0 ms, TTL=0\n"), 1);
}

TEST_F(Run, EchoesUnderWayAreBoundedPerRowAndInAll)
{
    // Echoes that never end by themselves, 20 rounds of 50 ms on an IPv4
    // line: a row holds at most 4 of them, the run at most 256; the rounds
    // over the bound are sent and lost.
    gpCom->gszWanIPv6 = wxString("null");
    gpCom->gTracertInfo.iMTR_Interval = 50;
    gpCom->gTracertInfo.iMTR_Run_Time = 1;
    struct Case {
        const char* name;
        int hops;        // routers the trace found; the target gets a row too
        int maxInFlight; // at once, in all
        int started;     // per row, in all
    };
    const Case cases[] = {{"two rows", 1, 8, 8}, {"256 rows", 255, 256, 256}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sink = std::make_shared<RecordingSink>();
        env.traceProbes = [hops = c.hops](Family, const std::string&, const ZUMO::Trace::TraceSettings&,
                                          ZUMO::Trace::HopTable& rows, const std::atomic<bool>&) {
            for (int hop = 1; hop <= hops; ++hop) {
                rows[hop].index = hop;
                rows[hop].ReturnIP = hop < 255 ? wxString::Format("192.0.2.%d", hop) : wxString("203.0.113.255");
            }
        };
        std::mutex mutex;
        std::condition_variable cv;
        bool released = false;
        int inFlight = 0, maxInFlight = 0, started = 0;
        std::map<std::string, int> perRow;
        env.mtrProbe = [&](Family, const std::string& address, const ZUMO::Trace::TraceSettings&,
                           ZUMO::Trace::MTRProbeResult&) {
            std::unique_lock<std::mutex> lock(mutex);
            ++started;
            ++perRow[address];
            maxInFlight = std::max(maxInFlight, ++inFlight);
            cv.wait(lock, [&] { return released; });
            --inFlight;
            return false;
        };
        auto flow = Flow();
        flow->OnStartButton("www.example", true);
        const bool ended = sink->WaitFor(kEnded, 30s);
        {
            std::lock_guard<std::mutex> lock(mutex);
            released = true;
            cv.notify_all();
        }
        ASSERT_TRUE(flow->Stop());
        ASSERT_TRUE(ended);
        EXPECT_EQ(maxInFlight, c.maxInFlight);
        EXPECT_EQ(started, c.started);
        for (const auto& [address, n] : perRow) EXPECT_LE(n, 4) << address;
        const auto grid = sink->Grid(Family::IPv4);
        ASSERT_EQ(int(grid.size()), c.hops + 1);
        for (const auto& row : grid) {
            EXPECT_EQ(row[2], "100.0") << row[1].utf8_str();
            EXPECT_EQ(row[3], "20") << row[1].utf8_str();
        }
    }
}

TEST_F(Run, AnEchoTimeOutBeyondTheBoundIsClamped)
{
    velmora_test::LogCapture log;
    gpCom->gTracertInfo.iMTR_PL_Timeout = 60000;
    std::atomic<int> longer{0};
    env.mtrProbe = [&longer](Family, const std::string& address, const ZUMO::Trace::TraceSettings& s,
                             ZUMO::Trace::MTRProbeResult& r) {
        if (s.timeoutMs != 10000) ++longer;
        r.ReturnIP = wxString(address);
        return true;
    };
    std::shared_ptr<ZUMO::Trace::tracertFlow> flow;
    ASSERT_TRUE(RunToTheEnd(flow));
    EXPECT_TRUE(sink->Has("probes0:198.51.100.1:64:10000:"));
    EXPECT_TRUE(sink->Has("probes1:2001:db8::1:64:10000:"));
    EXPECT_EQ(longer.load(), 0);
    // Logged once by each trace and each family's rounds.
    int clamps = 0;
    for (const auto& line : log.Lines())
        if (line == "gpCom->gTracertInfo.iMTR_PL_Timeout=60000 exceeds 10000, clamped") ++clamps;
    EXPECT_EQ(clamps, 4);
}

TEST_F(Run, ARunWithoutAFamilyKeepsNoneOfAnEarlierRunsRounds)
{
    auto flow = Flow();
    flow->OnStartButton("www.example", true);
    ASSERT_TRUE(sink->WaitFor(kEnded));
    ASSERT_EQ(flow->MTRHopCount(Family::IPv6), 2);
    // The same window again, now without an IPv6 line.
    gpCom->gszWanIPv6 = wxString("null");
    const int pages5 = sink->Count("page5");
    flow->OnStartButton("www.example", true);
    ASSERT_TRUE(sink->WaitForCount(kEnded, 2));
    ASSERT_TRUE(flow->Stop());
    EXPECT_EQ(flow->MTRHopCount(Family::IPv4), 2);
    EXPECT_EQ(flow->MTRHopCount(Family::IPv6), 0);
    EXPECT_EQ(flow->MTRStats(Family::IPv6)[0].szIP, "");
    EXPECT_EQ(flow->MTRStats(Family::IPv6)[0].iSent, 0);
    EXPECT_EQ(sink->Count("page5"), pages5);
}

TEST_F(Run, TheConnectionListingFollowsTheRounds)
{
    const wxString no4 = "memo6:" + U("No IPv4 IP，不進行IPv4 netstat\n");
    const wxString no6 = "memo6:" + U("No IPv6 IP，不進行IPv6 netstat\n");
    const wxString list4 = "memo6:" + U("[netstat -n] IPv4\n198.51.100.80:443\n203.0.113.10:80\n完成[netstat -n] IPv4\n");
    const wxString list6 = "memo6:" + U("  \n  \n[netstat -n] IPv6\n[::1]:5000\n[2001:db8::80]:443\n完成[netstat -n] IPv6\n");
    struct Case {
        const char *wan4, *wan6;
        std::vector<wxString> memo;
        const char *netstat4, *netstat6;
    };
    const Case cases[] = {
        {"192.0.2.7", "2001:db8::7", {list4, list6}, "198.51.100.80:443;203.0.113.10:80", "[::1]:5000;[2001:db8::80]:443"},
        {"192.0.2.7", "null", {list4, no6}, "198.51.100.80:443;203.0.113.10:80", ""},
        {"", "2001:db8::7", {no4, list6}, "", "[::1]:5000;[2001:db8::80]:443"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.wan4) + " " + c.wan6);
        sink = std::make_shared<RecordingSink>();
        gpCom->gszWanIPv4 = wxString(c.wan4);
        gpCom->gszWanIPv6 = wxString(c.wan6);
        auto flow = Flow();
        flow->m_szNetstatIPv6 = "[2001:db8::9]:1"; // an earlier run's
        flow->OnStartButton("www.example", true);
        ASSERT_TRUE(sink->WaitFor(kEnded));
        ASSERT_TRUE(flow->Stop());
        std::vector<wxString> memo;
        for (const auto& l : sink->Lines())
            if (l.StartsWith("memo6:")) memo.push_back(l);
        EXPECT_EQ(memo, c.memo);
        EXPECT_EQ(flow->m_szNetstatIPv4, c.netstat4);
        EXPECT_EQ(flow->m_szNetstatIPv6, c.netstat6);
        // The listing's gauge, between its page and the upload's (which
        // sets it back to 0 first).
        const auto lines = sink->Lines();
        const int page = sink->Index("page6"), upload = sink->Index("page7");
        ASSERT_GE(page, 0);
        ASSERT_GT(upload, page);
        std::vector<wxString> gauges;
        for (int i = page; i < upload; ++i)
            if (lines[i].StartsWith("gauge")) gauges.push_back(lines[i]);
        const std::vector<wxString> both = {"gauge0", "gauge0", "gauge25", "gauge50", "gauge50", "gauge75", "gauge100", "gauge0"};
        if (std::string(c.wan6) != "null" && std::string(c.wan4) != "") {
            EXPECT_EQ(gauges, both);
        }
        ASSERT_GE(gauges.size(), 2u);
        EXPECT_EQ(gauges[gauges.size() - 2], "gauge100");
    }
}

TEST_F(Run, TheReportsGoUpByTheTargetAndTheLine)
{
    const wxString up4 = "memo7:" + U("測試完成，正在上傳IPv4測試結果...\n");
    const wxString up6 = "memo7:" + U("\n\n測試完成，正在上傳IPv6測試結果...\n");
    const wxString post = "post:www.example/app/trace_report.aspx:code";
    struct Case {
        const char* name;
        const char* typed;
        const char* url;
        bool fail;
        std::vector<wxString> upload; // the upload page's and the posts' lines in order
        int ok4, ok6;
        const char *seq4, *seq6;
        const char* type;
    };
    const Case cases[] = {
        {"a name on a dual-stack line", "www.example", "http://www.example/app/trace_report.aspx", false,
         {up4, post, "memo7:" + U("IPv4測試結果上傳成功，序號 = 1"), up6, post,
          "memo7:" + U("IPv6測試結果上傳成功，序號 = 2")},
         1, 1, "1", "2", "Both"},
        {"an IPv4 literal", "198.51.100.1", "http://www.example/app/trace_report.aspx", false,
         {up4, post, "memo7:" + U("IPv4測試結果上傳成功，序號 = 1")}, 1, -1, "1", "", "IPv4"},
        {"the service fails", "www.example", "http://www.example/app/trace_report.aspx", true,
         {up4, post, "memo7:" + U("IPv4測試結果上傳失敗\n"), up6, post, "memo7:" + U("IPv6測試結果上傳失敗\n")},
         0, 0, "", "", "Both"},
        {"no host in the URL", "www.example", "www.example/app/trace_report.aspx", false,
         {up4, "memo7:" + U("IPv4測試結果上傳失敗\n"), up6, "memo7:" + U("IPv6測試結果上傳失敗\n")}, 0, 0, "", "",
         "Both"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sink = std::make_shared<RecordingSink>();
        posts = 0;
        gpCom->gTracertInfo.szReport_URL = c.url;
        if (c.fail)
            env.postReport = [this](const wxString&, const std::string& host, const std::string& path,
                                    const std::atomic<bool>&) {
                sink->Add(wxString::Format("post:%s%s:code", host.c_str(), path.c_str()));
                return wxString("error_http_report");
            };
        wxLog::FlushActive();
        velmora_test::LogCapture log;
        auto flow = Flow();
        flow->OnStartButton(c.typed, true);
        ASSERT_TRUE(sink->WaitFor(kEnded));
        // The report type said once as it is chosen, each report's server,
        // and the outcomes with the type once the uploads are done.
        const wxString type = wxString("m_szReportType = ") + c.type;
        std::vector<wxString> said, expectSaid = {type};
        for (const char* family : {"IPv4", "IPv6"})
            if (std::string(c.type) == "Both" || c.type == std::string(family))
                expectSaid.push_back(U("將") + family + U("測試結果回報至下列Server"));
        expectSaid.push_back(wxString::Format("m_iIfReportOKIPv4 = %d", c.ok4));
        expectSaid.push_back(wxString::Format("m_iIfReportOKIPv6 = %d", c.ok6));
        expectSaid.push_back(type);
        for (const wxString& line : log.Lines())
            if (line.StartsWith("m_szReportType") || line.StartsWith("m_iIfReportOK") || line.StartsWith(U("將")))
                said.push_back(line);
        EXPECT_EQ(said, expectSaid);
        std::vector<wxString> upload;
        for (const auto& l : sink->Lines())
            if (l.StartsWith("memo7:") || l.StartsWith("post:")) upload.push_back(l);
        EXPECT_EQ(upload, c.upload);
        EXPECT_EQ(flow->m_iIfReportOKIPv4, c.ok4);
        EXPECT_EQ(flow->m_iIfReportOKIPv6, c.ok6);
        EXPECT_EQ(flow->m_szResultSeqIPv4, c.seq4);
        EXPECT_EQ(flow->m_szResultSeqIPv6, c.seq6);
        // Every upload has its outcome: all three buttons back.
        EXPECT_LT(sink->Index("page7"), sink->Index("buttons111"));
        EXPECT_EQ(sink->Lines().back(), kEnded);
        // The loss the report computed stays with the statistics.
        EXPECT_EQ(flow->MTRStats(Family::IPv4)[0].iLoss, 0);
        ASSERT_TRUE(flow->Stop());
    }
}

// A second click of "重新上傳" before the first one's worker has gone (a
// double click, key repeat) starts no second upload.
TEST_F(Run, ReUploadSendsTheStoredResultsAgain)
{
    auto flow = Flow();
    flow->OnStartButton("198.51.100.1", true);
    ASSERT_TRUE(sink->WaitFor(kEnded));
    ASSERT_EQ(posts.load(), 1);
    const wxString nslookup = flow->m_szNslookupIPv4;
    const int runLines = int(sink->Lines().size());
    flow->OnReUploadButton();
    flow->OnReUploadButton();
    ASSERT_TRUE(sink->WaitForCount(kEnded, 2));
    std::this_thread::sleep_for(200ms); // room for a second upload to show
    ASSERT_TRUE(flow->Stop());
    const auto lines = sink->Lines();
    const std::vector<wxString> tail(lines.begin() + runLines, lines.end());
    const std::vector<wxString> expected = {"memo7:" + U("\n\n【重新上傳】\n"),
                                            "buttons000",
                                            "gettestid",
                                            "tracecfg",
                                            "gauge0",
                                            "page7",
                                            "memo7:" + U("測試完成，正在上傳IPv4測試結果...\n"),
                                            "post:www.example/app/trace_report.aspx:code",
                                            "memo7:" + U("IPv4測試結果上傳成功，序號 = 2"),
                                            kLabel,
                                            kEnded};
    EXPECT_EQ(tail, expected);
    EXPECT_EQ(posts.load(), 2);
    EXPECT_EQ(flow->m_szResultSeqIPv4, "2");
    EXPECT_EQ(flow->m_szNslookupIPv4, nslookup); // no new run
    EXPECT_EQ(sink->Count("probes0:198.51.100.1:64:700:"), 1);
}

// While a run's worker lives, neither button starts anything: the run goes
// on alone and ends once. Afterwards both work again.
TEST_F(Run, ARunUnderWayIgnoresStartAndReUpload)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> inLookup{false};
    env.nslookup = [&, released](Family f, ZUMO::Trace::ITraceSink&, const std::vector<wxString>&, const wxString&,
                                 int, const std::atomic<bool>&) {
        inLookup = true;
        released.wait();
        return wxString(f == Family::IPv4 ? "s4,a4" : "s6,a6");
    };
    auto flow = Flow();
    flow->OnStartButton("www.example", true);
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!inLookup.load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(inLookup.load());
    flow->OnStartButton("www.example", true);
    flow->OnStartButton("www.example", false);
    flow->OnReUploadButton();
    release.set_value();
    ASSERT_TRUE(sink->WaitFor(kEnded));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(sink->Count("adapters"), 1);
    EXPECT_EQ(sink->Count("buttons000"), 1);
    EXPECT_EQ(sink->Count("gettestid"), 0);
    EXPECT_EQ(sink->Count(kEnded), 1);
    EXPECT_EQ(posts.load(), 2);
    // The run handed the buttons back: a re-upload goes.
    flow->OnReUploadButton();
    ASSERT_TRUE(sink->WaitForCount(kEnded, 2));
    EXPECT_EQ(sink->Count("gettestid"), 1);
    EXPECT_EQ(posts.load(), 4);
    ASSERT_TRUE(flow->Stop());
}

TEST_F(Run, StopEndsATraceUnderWay)
{
    std::atomic<bool> inTrace{false};
    env.traceProbes = [&](Family, const std::string&, const ZUMO::Trace::TraceSettings&, ZUMO::Trace::HopTable&,
                          const std::atomic<bool>& cancel) {
        inTrace = true;
        while (!cancel.load()) std::this_thread::sleep_for(1ms);
    };
    env.joinBound = 10s;
    auto flow = Flow();
    flow->OnStartButton("www.example", true);
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!inTrace.load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(inTrace.load());
    EXPECT_TRUE(flow->Stop());
    EXPECT_EQ(flow->Running(), 0);
    // Nothing of the run follows the stop: no second trace, no run end.
    EXPECT_FALSE(sink->Has("memo3:" + U("開始發送traceroute IPv6封包\n")));
    EXPECT_FALSE(sink->Has(kEnded));
    // A stopped flow starts nothing new.
    flow->OnStartButton("www.example", false);
    EXPECT_FALSE(sink->Has("gettestid"));
}

} // namespace
