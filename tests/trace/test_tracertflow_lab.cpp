// A whole diagnostics run in the lab with the program's own steps: the
// configured resolvers asked for a typed URL's host, the host resolved, and
// the route traced through both routers over both families.
#include <array>
#include <cctype>
#include <chrono>
#include <fstream>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/workers.h"
#include "gCommon.h"
#include "support/icmp_lab.h"
#include "support/utf8.h"
#include "trace/tracertflow.h"

using namespace std::chrono_literals;
using ZUMO::Trace::Family;
using ZUMO::Trace::Page;

namespace {

using velmora_test::N;
using velmora_test::U;

// The pages' texts, and the moment the run gave the start button back.
class PageSink : public ZUMO::Trace::ITraceSink {
public:
    // Every member that touches the pages, boxes or grids takes m_mutex, so the run's calls and
    // the test thread's reads never overlap.
    void AppendMemo(Page p, const wxString& t) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pages[p] += t;
    }
    void ShowPage(Page) override {}
    void UpdateGauge(int) override {}
    void GaugePulse() override {}
    void StartGaugeTimer(float) override {}
    void StopGaugeTimer() override {}
    // Each box is kept as a "caption:message" line, so Boxes() is empty exactly when no box was
    // shown, which the tests compare against "".
    void MessageBox(const wxString& caption, const wxString& message) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_boxes += caption + ":" + message + "\n";
    }
    // m_ended latches: it turns true the first time the start button is enabled and later calls
    // with start false never clear it. The notify wakes WaitEnd.
    void EnableButtons(bool start, bool, bool) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ended = m_ended || start;
        m_cv.notify_all();
    }
    // The predicate form returns at once when the start button came back before the wait began;
    // false means the bound passed first.
    bool WaitEnd(std::chrono::milliseconds bound)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, bound, [this] { return m_ended; });
    }
    // operator[] inserts an empty entry for a page the run never wrote, so such a page reads as
    // the conversion of an empty text.
    std::string Page_(Page p)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return N(m_pages[p]);
    }
    // Resizing drops the family's earlier cells: every row starts empty until SetGridRow fills it.
    void SetGridRows(Family f, int rows) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_grid[f].assign(rows, {});
    }
    // at() throws std::out_of_range for a row at or past the count last given to SetGridRows, so a
    // row written before the grid is sized fails loudly.
    void SetGridRow(Family f, int row, const std::array<wxString, 9>& cells) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_grid[f].at(row) = cells;
    }
    // A grid row's cells joined by "|", "" when there is no such row.
    std::string Row(Family f, size_t row)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A missing row gives "", so the tests' prefix comparisons fail instead of reading past
        // the grid.
        if (row >= m_grid[f].size()) return "";
        std::string out;
        // Cells are joined in order, e.g. "2|<router>|25.0|8|6|…", which the tests match by
        // prefix.
        for (const auto& c : m_grid[f][row]) out += (out.empty() ? "" : "|") + N(c);
        return out;
    }
    std::string Boxes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return N(m_boxes);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::map<Page, wxString> m_pages;
    wxString m_boxes;
    bool m_ended = false;
    // Per family, the grid's rows of nine cells each, as last sized and filled by the run.
    std::map<Family, std::vector<std::array<wxString, 9>>> m_grid;
};

// The shared state of a run from the subscriber's namespace, in gpCom.
std::unique_ptr<ZUMO::gCommon> SubscriberState(std::map<std::string, std::string>& env)
{
    // The caller owns the state; gpCom points into it, so the returned pointer must outlive the
    // run, and each test resets gpCom to nullptr at its end.
    auto state = std::make_unique<ZUMO::gCommon>();
    gpCom = state.get();
    // operator[] on env yields an empty string for a key the lab did not set.
    gpCom->gszWanIPv4 = wxString(env["LAB_SUB_V4"]);
    gpCom->gszWanIPv6 = wxString(env["LAB_SUB_V6"]);
    return state;
}

// The first echoes towards neighbours not yet resolved may be dropped when
// 255 go at once; any earlier traffic of a line resolves them.
void ResolveNeighbours(std::map<std::string, std::string>& env)
{
    // Never raised, so both traces run to their end; the rows are thrown away, only the traffic
    // matters.
    std::atomic<bool> cancel{false};
    ZUMO::Trace::HopTable rows{};
    ZUMO::Trace::RunTraceProbes(Family::IPv4, env["LAB_TRACE3_V4"], {64, 1000}, rows, cancel);
    ZUMO::Trace::RunTraceProbes(Family::IPv6, env["LAB_TRACE3_V6"], {64, 1000}, rows, cancel);
}

TEST(TracertFlowLab, TypedUrlToBothRoutes)
{
    auto env = icmp_lab::Env();
    // Without the lab's variables there is nothing to trace, so the test is skipped rather than
    // failed.
    if (env["LAB_TRACE3_V4"].empty()) GTEST_SKIP() << "no lab";
    const auto state = SubscriberState(env);
    ZUMO::TracertInfo& t = gpCom->gTracertInfo;
    // One resolver of each family; both are asked for the typed host.
    t.vDNS_List = {wxString(env["LAB_DNS_V4"]), wxString(env["LAB_DNS_V6"])};
    t.iTimeout_Nslookup = 3;
    t.iMTR_Size = 64;
    t.iMTR_PL_Timeout = 1000;
    t.iMTR_Interval = 100; // short rounds
    t.iMTR_Run_Time = 1;
    ASSERT_TRUE(icmp_lab::Set("--silent-hop 0"));

    // Run before the flow starts, so the trace's first burst of echoes is not lost to unresolved
    // neighbours.
    ResolveNeighbours(env);

    const std::string host = "video3.corvane.example";
    auto sink = std::make_shared<PageSink>();
    ZUMO::Trace::TracertEnv steps; // the program's own
    steps.refreshAdapters = [] {};
    std::map<Family, long long> traceMs;
    // The program's own trace, wrapped only to time it per family; traceMs is captured by
    // reference and read after the run ended.
    steps.traceProbes = [&traceMs](Family f, const std::string& target, const ZUMO::Trace::TraceSettings& s,
                                   ZUMO::Trace::HopTable& rows, const std::atomic<bool>& cancel) {
        const auto start = std::chrono::steady_clock::now();
        ZUMO::Trace::RunTraceProbes(f, target, s, rows, cancel);
        traceMs[f] = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                         .count();
    };
    auto flow = ZUMO::Trace::tracertFlow::Create(sink, steps);
    const auto t0 = std::chrono::steady_clock::now();
    // The target is typed as a whole URL with scheme, port and path; the checks below expect the
    // host's addresses and the URL echoed unchanged on the IP page.
    flow->OnStartButton(U(("http://" + host + ":80/index.html").c_str()), true);
    // The run has ended once it gives the start button back; 60 s bounds a run that never does.
    ASSERT_TRUE(sink->WaitEnd(60s));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    // The run has already ended, so the close has nothing to wait for and returns true.
    EXPECT_TRUE(flow->Stop());
    EXPECT_EQ(sink->Boxes(), "");

    // The configured resolvers answered for the host alone.
    const std::string dns = sink->Page_(Page::DNSTest);
    EXPECT_NE(dns.find(env["LAB_TRACE3_V4"]), std::string::npos) << dns;
    EXPECT_NE(dns.find(env["LAB_TRACE3_V6"]), std::string::npos) << dns;
    EXPECT_NE(N(flow->m_szNslookupIPv4).find(env["LAB_DNS_V4"] + "," + env["LAB_TRACE3_V6"]), std::string::npos)
        << N(flow->m_szNslookupIPv4);
    EXPECT_EQ(N(flow->m_szTargetIPv4), env["LAB_TRACE3_V4"]);
    EXPECT_EQ(N(flow->m_szTargetIPv6), env["LAB_TRACE3_V6"]);
    const std::string info = sink->Page_(Page::IPInfo);
    // The whole page is compared: the IPv6 line comes before the IPv4 one.
    EXPECT_EQ(info, "IP addresses for http://" + host + ":80/index.html\n IPv6: " + env["LAB_TRACE3_V6"] +
                        "\n IPv4: " + env["LAB_TRACE3_V4"] + "\n");

    // Both routes: the two routers, then the target.
    for (Family family : {Family::IPv4, Family::IPv6}) {
        const bool v4 = family == Family::IPv4;
        SCOPED_TRACE(v4 ? "IPv4" : "IPv6");
        const char* suffix = v4 ? "_V4" : "_V6";
        // Hop arrays are indexed from 1: routers at 1 and 2, the target at 3, matching a trace end
        // of 3.
        const ZUMO::TraceHopInfo* shared = v4 ? gpCom->gHopInfoV4 : gpCom->gHopInfoV6;
        EXPECT_EQ(v4 ? flow->m_iTraceEndV4 : flow->m_iTraceEndV6, 3);
        EXPECT_EQ(N(shared[1].ReturnIP), env[std::string("LAB_R1") + suffix]);
        EXPECT_EQ(N(shared[2].ReturnIP), env[std::string("LAB_R2") + suffix]);
        EXPECT_EQ(N(shared[3].ReturnIP), env[std::string("LAB_TRACE3") + suffix]);
    }
    const std::string route = sink->Page_(Page::Traceroute);
    // Positions of each family's start and finish lines; npos for a missing line makes the order
    // checks fail.
    const size_t v4 = route.find("開始發送traceroute IPv4封包\n"), done4 = route.find("完成Traceroute IPv4\n\n");
    const size_t v6 = route.find("開始發送traceroute IPv6封包\n"), done6 = route.find("完成Traceroute IPv6\n");
    // The IPv4 trace opens the page and finishes before the IPv6 trace starts, so the families run
    // one after the other.
    EXPECT_EQ(v4, 0u) << route;
    EXPECT_LT(done4, v6) << route;
    EXPECT_LT(v6, done6) << route;
    std::printf("[run] whole run %lld ms; IPv4 trace %lld ms, IPv6 trace %lld ms\n",
                static_cast<long long>(ms.count()), traceMs[Family::IPv4], traceMs[Family::IPv6]);
    // Joined before gpCom is cleared, since an ending worker may still read the shared state.
    ZUMO::WorkerRegistry::Instance().JoinAll(10s);
    gpCom = nullptr;
}

// The stand-in's journal in the lab, one JSON object per line.
std::vector<std::string> Journal()
{
    // The journal's directory comes from the lab tool's "path state" output; a missing file yields
    // no lines.
    std::ifstream in(icmp_lab::Run(icmp_lab::Lab() + " path state") + "/journal.jsonl");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A TCP connection from this namespace, -1 when none could be made.
int ConnectTcp(const std::string& addr, int port)
{
    sockaddr_storage ss{};
    socklen_t len = 0;
    // A colon marks an IPv6 address; anything inet_pton rejects gives -1 before a socket is made.
    if (addr.find(':') == std::string::npos) {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        if (inet_pton(AF_INET, addr.c_str(), &a->sin_addr) != 1) return -1;
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        if (inet_pton(AF_INET6, addr.c_str(), &a->sin6_addr) != 1) return -1;
        len = sizeof *a;
    }
    const int fd = socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // A blocking connect; on failure the socket is closed so only a connected descriptor is handed
    // back, owned by the caller.
    if (connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A listener on the loopback address with one connection to it.
struct LoopbackPair {
    int listener = -1, client = -1, server = -1;
    // Fields stay -1 on any failed step; tests check server before use.
    LoopbackPair()
    {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel pick a free port; getsockname then reads it back for the connect.
        socklen_t len = sizeof a;
        if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(listener, 1) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        client = ConnectTcp("127.0.0.1", ntohs(a.sin_port));
        // accept returns at once: the backlog of 1 already holds the completed connection.
        server = accept(listener, nullptr, nullptr);
    }
    ~LoopbackPair()
    {
        // Only the descriptors that were opened are closed.
        for (int fd : {listener, client, server})
            if (fd >= 0) close(fd);
    }
};

// The per-hop rounds over the lab's route: every fourth echo to the second
// router dropped shows 25.0 on its row of both grids, a router that drops
// them all shows no time at all, and the target's times include the
// responder's delay.
TEST(TracertFlowLab, PerHopRoundsShowTheHopsLoss)
{
    auto env = icmp_lab::Env();
    if (env["LAB_TRACE3_V4"].empty()) GTEST_SKIP() << "no lab";
    const auto state = SubscriberState(env);
    ZUMO::TracertInfo& t = gpCom->gTracertInfo;
    t.iMTR_Size = 64;
    t.iMTR_PL_Timeout = 1000;
    // 2000 ms of rounds at one echo each 250 ms: 8 echoes per hop, the 8 sent on every row below.
    t.iMTR_Interval = 250; // 8 rounds
    t.iMTR_Run_Time = 2;
    ResolveNeighbours(env);
    struct Case {
        const char* settings;
        std::string r2Cells; // after No and IP
    };
    // With every fourth echo dropped, 2 of 8 are lost: 2/8 = 25.0 % loss and 6 received. Dropping
    // every echo gives 100.0 %, 0 received and "--" for each time.
    const Case cases[] = {
        {"--silent-hop 0 --delay 40 --hop-drop 4", "25.0|8|6|"},
        {"--silent-hop 0 --delay 40 --hop-drop 1", "100.0|8|0|--|--|--|--"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        ASSERT_TRUE(icmp_lab::Set(c.settings));
        auto sink = std::make_shared<PageSink>();
        ZUMO::Trace::TracertEnv steps;
        steps.refreshAdapters = [] {};
        steps.nslookup = [](Family, ZUMO::Trace::ITraceSink&, const std::vector<wxString>&, const wxString&, int,
                           const std::atomic<bool>&) { return wxString(); };
        steps.getTraceConfig = [](const std::atomic<bool>&) {}; // the rounds' short settings stay
        // The local address the run reports, set to the subscriber's IPv4 one.
        gpCom->gszLocalIP = wxString(env["LAB_SUB_V4"]);
        t.szReport_URL = "http://" + wxString(env["LAB_WEB_V4"]) + "/app/trace_report.aspx";
        // Only journal lines written after this point belong to this case.
        const size_t journalAt = Journal().size();
        // The listing after the rounds: the connections to the web service
        // of both families, not the loopback one nor the listener.
        const int web4 = ConnectTcp(env["LAB_WEB_V4"], 80), web6 = ConnectTcp(env["LAB_WEB_V6"], 80);
        ASSERT_GE(web4, 0);
        ASSERT_GE(web6, 0);
        LoopbackPair loopback;
        ASSERT_GE(loopback.server, 0);
        auto flow = ZUMO::Trace::tracertFlow::Create(sink, steps);
        // A later start: a test id (and its cookie) from the stand-in first.
        flow->OnStartButton(U("video3.corvane.example"), false);
        ASSERT_TRUE(sink->WaitEnd(60s));
        EXPECT_TRUE(flow->Stop());
        close(web4);
        close(web6);
        EXPECT_EQ(sink->Boxes(), "");
        const std::string n4 = N(flow->m_szNetstatIPv4), n6 = N(flow->m_szNetstatIPv6);
        // Entries are ";"-separated; wrapping the list in ";" lets one find match a whole entry at
        // either end.
        EXPECT_NE((";" + n4 + ";").find(";" + env["LAB_WEB_V4"] + ":80;"), std::string::npos) << n4;
        EXPECT_EQ(n4.find("127.0.0.1"), std::string::npos) << n4;
        EXPECT_EQ(n4.find("0.0.0.0"), std::string::npos) << n4;
        EXPECT_NE((";" + n6 + ";").find(";[" + env["LAB_WEB_V6"] + "]:80;"), std::string::npos) << n6;
        EXPECT_NE(sink->Page_(Page::PortStatus).find(env["LAB_WEB_V4"] + ":80\n"), std::string::npos);
        for (Family family : {Family::IPv4, Family::IPv6}) {
            const bool v4 = family == Family::IPv4;
            SCOPED_TRACE(v4 ? "IPv4" : "IPv6");
            const char* suffix = v4 ? "_V4" : "_V6";
            EXPECT_EQ(flow->MTRHopCount(family), 3);
            // The first router answers all 8 echoes: 0.0 % loss, 8 sent, 8 received.
            const std::string r1 = "1|" + env[std::string("LAB_R1") + suffix] + "|0.0|8|8|";
            EXPECT_EQ(sink->Row(family, 0).substr(0, r1.size()), r1);
            const std::string r2 = "2|" + env[std::string("LAB_R2") + suffix] + "|" + c.r2Cells;
            EXPECT_EQ(sink->Row(family, 1).substr(0, r2.size()), r2);
            // Zero-based: index 2 is the target, the third hop.
            const auto stats = flow->MTRStats(family);
            EXPECT_EQ(N(stats[2].szIP), env[std::string("LAB_TRACE3") + suffix]);
            EXPECT_EQ(stats[2].iRecv, 8);
            // The lab's --delay 40 holds each answer, so no round trip can be under 40 ms.
            EXPECT_GE(stats[2].iMin, 40) << "the responder's delay";
        }
        // Both reports reached the stand-in, decoded, passed their auth code
        // and were stored; their sequence numbers are on the upload page.
        std::vector<std::string> reports;
        int keepAlives = 0;
        const auto journal = Journal();
        for (size_t i = journalAt; i < journal.size(); ++i) {
            if (journal[i].find("\"path\": \"/app/trace_report.aspx\"") != std::string::npos) reports.push_back(journal[i]);
            keepAlives += journal[i].find("\"path\": \"/app/keepalive.aspx\"") != std::string::npos;
        }
        // One report per family, IPv4 first, which the suffix below relies on.
        ASSERT_EQ(reports.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            const std::string suffix = i == 0 ? "_V4" : "_V6";
            EXPECT_NE(reports[i].find("\"auth\": true"), std::string::npos) << reports[i];
            EXPECT_NE(reports[i].find("\"report_id\": "), std::string::npos) << reports[i];
            EXPECT_NE(reports[i].find("User_IPversion=" + std::string(i == 0 ? "4" : "6")), std::string::npos);
            // The first case's cells start with '2'; the report carries whole-number loss and -1
            // where the grid shows "--".
            const std::string r2 = env["LAB_R2" + suffix] + "," + (c.r2Cells[0] == '2' ? "25,8,6," : "100,8,0,-1,-1,-1,-1");
            EXPECT_NE(reports[i].find(r2), std::string::npos) << r2 << " in " << reports[i];
        }
        const std::string upload = sink->Page_(Page::Upload);
        for (const char* family : {"IPv4", "IPv6"}) {
            // The success line must be followed by a digit, the start of the report's sequence
            // number.
            const std::string ok = std::string(family) + "測試結果上傳成功，序號 = ";
            const size_t at = upload.find(ok);
            ASSERT_NE(at, std::string::npos) << upload;
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(upload[at + ok.size()]))) << upload;
        }
        // stoi throws if the IPv4 number is not numeric; the IPv6 report is expected to get the
        // next number.
        EXPECT_EQ(N(flow->m_szResultSeqIPv6), std::to_string(std::stoi(N(flow->m_szResultSeqIPv4)) + 1));
        // Keep-alive calls from both families' rounds.
        EXPECT_GE(keepAlives, 2);
        EXPECT_LE(keepAlives, 6);
    }
    // Resets the lab's delay and drops so later tests do not inherit them.
    ASSERT_TRUE(icmp_lab::Set("--delay 0 --hop-drop 0"));
    ZUMO::WorkerRegistry::Instance().JoinAll(10s);
    gpCom = nullptr;
}

} // namespace
