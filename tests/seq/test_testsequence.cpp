// The test sequence run headless: hooks record what the sequence calls, a
// sink records the screen changes and the progress. The families' results
// are also checked with the real FTP runs against scripted servers on
// loopback and the real report query.
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/workers.h"
#include "gCommon.h"
#include "net/ftp_script_server.h"
#include "net/ftprun.h"
#include "net/report.h"
#include "seq/testsequence.h"

using namespace ZUMO;
using namespace ZUMO::SEQ;

namespace {

class RecordingSink : public IEngineSink {
public:
    void UpdateProgress(int step, int percent) override
    {
        std::lock_guard<std::mutex> lock(m);
        events.push_back("progress " + std::to_string(step) + "," + std::to_string(percent));
    }
    void MessageBox(const wxString& caption, const wxString&) override
    {
        std::lock_guard<std::mutex> lock(m);
        events.push_back("box " + caption.ToStdString());
    }
    void PostState(const wxString& procedure) override
    {
        std::lock_guard<std::mutex> lock(m);
        events.push_back(procedure.ToStdString());
    }
    std::vector<std::string> States() const
    {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.rfind("progress", 0) != 0) out.push_back(e);
        return out;
    }
    std::vector<std::string> Progress() const
    {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.rfind("progress", 0) == 0) out.push_back(e);
        return out;
    }
    std::mutex m;
    std::vector<std::string> events;
};

// A scripted world around the sequence.
struct World {
    gCommon com;
    RecordingSink sink;
    std::vector<std::string> calls;
    wxString wan4 = "198.51.100.7", wan6 = "2001:db8::7";
    bool permitted = true;
    // Result code and speed of each FTP run in order.
    std::vector<std::pair<int, double>> runs;
    std::size_t nextRun = 0;
    std::atomic<bool> stop{false};
    std::vector<int> exits;
    // Position and interface index the runs were given, in order.
    std::vector<std::pair<DWORD, DWORD>> interfaces;
    struct Figures {
        double dl, ul;
        bool dlOk, ulOk;
        bool operator==(const Figures&) const = default;
    };
    // The family's figures at each report.
    std::vector<Figures> reported;

    SequenceHooks Hooks()
    {
        SequenceHooks h;
        auto note = [this](const char* name) { return [this, name] { calls.push_back(name); }; };
        h.vGetSystemInfo = [] {};
        h.vReportUserWanIP = [this] {
            calls.push_back("vReportUserWanIP");
            com.gszWanIPv4 = wan4;
            com.gszWanIPv6 = wan6;
        };
        h.send_http_a2 = [this] {
            calls.push_back("send_http_a2");
            return permitted;
        };
        h.http_initialize = note("http_initialize");
        h.http_initialize_vspdf = note("http_initialize_vspdf");
        h.get_ftpserver_ip = [this] {
            calls.push_back("get_ftpserver_ip");
            com.gszFtp2ServerIPv4 = "192.0.2.21";
            com.gszFtp2ServerIPv6 = "2001:db8::21";
        };
        h.GetAdapterInfo = note("GetAdapterInfo");
        h.start_compute_cpu_loading = note("cpu");
        h.ftp_test = [this] {
            calls.push_back("ftp " + com.gszFamily.ToStdString() + " " + com.gszDirection.ToStdString() + " " +
                            com.gszFtpServer.ToStdString());
            // The run reads the counters of the interface the family goes out on.
            interfaces.push_back({com.gdwIfIndex.load(), com.gdwIfIndexId.load()});
            auto [code, speed] = nextRun < runs.size() ? runs[nextRun] : std::pair<int, double>{0, 1000};
            ++nextRun;
            const bool dl = com.gszDirection == "DL";
            // As the real run: it starts from nothing measured with its OK
            // flag set; a run that never connected (1 only follows an IPv4
            // run with 2) leaves it so, and only 4 / 5 clear the flag.
            NET::FtpRunReset(com, com.gszDirection.ToStdString());
            if (code == 2 || (code == 1 && com.gszFamily == "v6")) return code;
            (dl ? com.gdDLSpeed : com.gdULSpeed) = speed;
            if (code == 4 || code == 5) (dl ? com.gbDLOk : com.gbULOk) = false;
            return code;
        };
        h.send_http_c = [this](const wxString& family) {
            calls.push_back("report " + family.ToStdString());
            // What the report of the family sends.
            const bool v6 = family == "v6";
            reported.push_back({(v6 ? com.gdDLSpeed_v6 : com.gdDLSpeed_v4).load(),
                                (v6 ? com.gdULSpeed_v6 : com.gdULSpeed_v4).load(),
                                (v6 ? com.gbDLOk_v6 : com.gbDLOk_v4).load(),
                                (v6 ? com.gbULOk_v6 : com.gbULOk_v4).load()});
            const int rec = family == "v4" ? 1 : 2;
            com.gReportInfo[rec].szReply_Isp = family;
            com.bReportOK[rec] = true;
        };
        h.vShowErrorAndExit = [this](unsigned char code) { exits.push_back(code); };
        h.stopRequested = [this] { return stop.load(); };
        return h;
    }
};

} // namespace

TEST(TestSequence, StepA2BothFamiliesRunsInOrderAndShowsIPv4)
{
    World w;
    w.runs = {{0, 95000}, {0, 38000}, {0, 94000}, {0, 37000}};
    w.com.gdwIfIndex_v4 = 1;
    w.com.gdwIfIndexId_v4 = 7;
    w.com.gdwIfIndex_v6 = 2;
    w.com.gdwIfIndexId_v6 = 9;
    TestSequence seq(w.com, w.sink, w.Hooks());
    seq.step_a2();

    const std::vector<std::string> expected = {
        "vReportUserWanIP", "send_http_a2", "http_initialize", "http_initialize_vspdf", "get_ftpserver_ip",
        "cpu", "ftp v4 DL 192.0.2.21", "ftp v4 UL 192.0.2.21", "report v4",
        "cpu", "http_initialize", "http_initialize_vspdf",
        "ftp v6 DL 2001:db8::21", "ftp v6 UL 2001:db8::21", "report v6"};
    EXPECT_EQ(w.calls, expected);
    EXPECT_EQ(w.interfaces, (std::vector<std::pair<DWORD, DWORD>>{{1, 7}, {1, 7}, {2, 9}, {2, 9}}));
    EXPECT_EQ(w.sink.Progress(), (std::vector<std::string>{"progress 2,20", "progress 2,30", "progress 2,50",
                                                           "progress 2,70", "progress 2,80", "progress 2,90",
                                                           "progress 2,100"}));
    EXPECT_EQ(w.sink.States(), (std::vector<std::string>{"vUpdateStatus", "vUpdateStatus", "showresult"}));
    EXPECT_EQ(w.com.gszIpv6_Enable, "D");
    EXPECT_DOUBLE_EQ(w.com.gdDLSpeed, 95000);
    EXPECT_DOUBLE_EQ(w.com.gdULSpeed, 38000);
    EXPECT_EQ(w.com.gReportInfo[0].szReply_Isp, "v4");
    EXPECT_TRUE(w.com.bReportOK[0]);
    EXPECT_EQ(w.com.gcDualStackPass.load(), 2);
}

// The runs read the interface positions the system-information worker sets:
// the first run waits for it, and a worker that does not end holds the test
// up only for its bound.
TEST(TestSequence, RunsWaitForTheSystemInformation)
{
    {
        World w;
        auto hooks = w.Hooks();
        hooks.vGetSystemInfo = [&w] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            w.com.gdwIfIndex_v4 = 3;
            w.com.gdwIfIndexId_v4 = 11;
        };
        TestSequence seq(w.com, w.sink, hooks);
        seq.step_a2();
        ASSERT_FALSE(w.interfaces.empty());
        EXPECT_EQ(w.interfaces[0], (std::pair<DWORD, DWORD>{3, 11}));
    }
    {
        World w;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        auto hooks = w.Hooks();
        hooks.vGetSystemInfo = [released] { released.wait(); };
        hooks.systemInfoWait = std::chrono::milliseconds(50);
        TestSequence seq(w.com, w.sink, hooks);
        seq.step_a2();
        EXPECT_EQ(w.nextRun, 4u);
        EXPECT_EQ(w.sink.States().back(), "showresult");
        release.set_value();
        EXPECT_TRUE(ZUMO::WorkerRegistry::Instance().JoinAll(std::chrono::seconds(10)));
    }
}

TEST(TestSequence, IpModeFromWanAddresses)
{
    struct Case {
        const char* wan4;
        const char* wan6;
        const char* current;
        const char* mode;
    } cases[] = {
        {"198.51.100.7", "null", "B", "F"},
        {"null", "2001:db8::7", "", "T"},
        {"198.51.100.7", "2001:db8::7", "", "D"},
        {"198.51.100.7", "2001:db8::7", "B", "B"},
        // An echo that answers without the key (an error page, say) leaves
        // "": that family is not known to be missing, and the mode stays.
        {"198.51.100.7", "", "B", "B"},
        {"", "2001:db8::7", "", "D"},
        {"", "null", "", "D"},
        {"null", "", "T", "T"},
        // Only "null" itself is the missing family.
        {"error_http_wan_ipv4null", "2001:db8::7", "", "D"},
        {"null", "null-ish", "", "D"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.wan4) + " / " + c.wan6);
        EXPECT_EQ(ChooseIpMode(c.wan4, c.wan6, c.current), c.mode);
    }
    EXPECT_EQ(FamilyModeOf("T"), FamilyMode::IPv6Only);
    EXPECT_EQ(FamilyModeOf("F"), FamilyMode::IPv4Only);
    EXPECT_EQ(FamilyModeOf("D"), FamilyMode::Both);
    EXPECT_EQ(FamilyModeOf(""), FamilyMode::Both);
}

TEST(TestSequence, ErrorExitsEndTheTest)
{
    struct Case {
        const char* name;
        const char* wan4;
        const char* wan6;
        bool permitted;
        int code;
    } cases[] = {
        {"no WAN address", "null", "null", true, 7},
        {"service refuses", "198.51.100.7", "null", false, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        w.wan4 = c.wan4;
        w.wan6 = c.wan6;
        w.permitted = c.permitted;
        TestSequence seq(w.com, w.sink, w.Hooks());
        seq.step_a2();
        EXPECT_EQ(w.exits, std::vector<int>{c.code});
        for (const auto& call : w.calls) EXPECT_NE(call.rfind("ftp", 0), 0u) << call;
        EXPECT_TRUE(w.sink.States().empty());
        EXPECT_NE(w.sink.Progress().back(), "progress 2,100");
    }
}

// Echo services that answer without the key (an error page) leave "": only
// both "null" end the program, so the test runs, with both families when
// neither address is "null".
TEST(TestSequence, EchoAnswersWithoutTheKeyStillTest)
{
    struct Case {
        const char* wan4;
        const char* wan6;
        std::vector<std::string> runs;
    } cases[] = {
        {"", "", {"ftp v4 DL", "ftp v4 UL", "ftp v6 DL", "ftp v6 UL"}},
        {"", "null", {"ftp v4 DL", "ftp v4 UL", "ftp v6 DL", "ftp v6 UL"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.wan4) + " / " + c.wan6);
        World w;
        w.wan4 = c.wan4;
        w.wan6 = c.wan6;
        TestSequence seq(w.com, w.sink, w.Hooks());
        seq.step_a2();
        EXPECT_TRUE(w.exits.empty());
        std::vector<std::string> runs;
        for (const auto& call : w.calls)
            if (call.rfind("ftp", 0) == 0) runs.push_back(call.substr(0, call.rfind(' ')));
        EXPECT_EQ(runs, c.runs);
        EXPECT_EQ(w.sink.States(), (std::vector<std::string>{"vUpdateStatus", "vUpdateStatus", "showresult"}));
    }
}

TEST(TestSequence, OneFamilySkipsUploadAfterNoConnection)
{
    struct Case {
        const char* name;
        const char* wan4;
        const char* wan6;
        int dlCode;
        bool upload;
    } cases[] = {
        {"v4 code 2", "198.51.100.7", "null", 2, false},
        {"v4 code 1 still uploads", "198.51.100.7", "null", 1, true},
        {"v6 code 1", "null", "2001:db8::7", 1, false},
        {"v6 code 2", "null", "2001:db8::7", 2, false},
        {"v6 code 3", "null", "2001:db8::7", 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        w.wan4 = c.wan4;
        w.wan6 = c.wan6;
        // Left from an earlier test: a run that never connected measured nothing.
        w.com.gdDLSpeed = 456;
        w.com.gdULSpeed = 123;
        w.com.gbDLOk = w.com.gbULOk = true;
        w.runs = {{c.dlCode, 10}, {0, 20}};
        TestSequence seq(w.com, w.sink, w.Hooks());
        seq.step_a2();
        EXPECT_EQ(w.nextRun, c.upload ? 2u : 1u);
        EXPECT_EQ(w.sink.States(), (std::vector<std::string>{"vUpdateStatus", "showresult"}));
        EXPECT_DOUBLE_EQ(w.com.gdDLSpeed, c.upload ? 10 : 0);
        EXPECT_DOUBLE_EQ(w.com.gdULSpeed, c.upload ? 20 : 0);
        EXPECT_EQ(w.com.gbULOk.load(), c.upload);
        if (!c.upload) {
            EXPECT_FALSE(w.com.gbDLOk.load());
            ASSERT_EQ(w.reported.size(), 1u);
            EXPECT_EQ(w.reported[0], (World::Figures{0, 0, false, false}));
        }
    }
}

namespace {

// Real runs: scripted FTP servers on loopback, one of each kind per family.
// "No passive data": the control connection comes up but no data
// connection does (a home router blocking passive data); "gone": nothing
// listens.
enum class Server { Works, NoPassiveData, Gone };

struct LiveWorld : World {
    std::unique_ptr<velmora_test::FtpScriptServer> works4, works6, blocked4, blocked6;
    std::string gone4, gone6;
    // The server of each run, by family and direction.
    Server dl4 = Server::Works, ul4 = Server::Works, dl6 = Server::Works, ul6 = Server::Works;
    std::vector<int> codes;
    std::vector<std::pair<std::string, wxString>> queries; // family, the report query

    LiveWorld()
    {
        gpCom = &com; // the report query reads the shared state
        velmora_test::FtpScript good;
        good.rate = 20e6;
        good.dataBuffer = 256 * 1024; // the interface is compared with what the sessions count
        velmora_test::FtpScript blocked;
        blocked.replies["PASV"] = {"227 Entering Passive Mode (127,0,0,1,0,1)."};
        blocked.replies["EPSV"] = {"229 Entering Extended Passive Mode (|||1|)"};
        works4 = std::make_unique<velmora_test::FtpScriptServer>(good, "127.0.0.1");
        works6 = std::make_unique<velmora_test::FtpScriptServer>(good, "::1");
        blocked4 = std::make_unique<velmora_test::FtpScriptServer>(blocked, "127.0.0.1");
        blocked6 = std::make_unique<velmora_test::FtpScriptServer>(blocked, "::1");
        gone4 = velmora_test::FtpScriptServer(velmora_test::FtpScript{}, "127.0.0.1").PortText();
        gone6 = velmora_test::FtpScriptServer(velmora_test::FtpScript{}, "::1").PortText();
        com.giDL_session = com.giUL_session = 2;
        com.giDL_Buffersize = com.giUL_Buffersize = 65536;
        com.gszDl_path = "/test_2048m.zip";
        // 3 s: ticks 0 and 1 always fail, and with 2 s they alone would end a run.
        com.giDl_duration = com.giUl_duration = 3;
        com.gfTest_upbound = 1e12; // loopback is far faster than any line
        com.gszFtpUser = "tester";
        com.gszFtpPassword = "pw";
    }
    ~LiveWorld()
    {
        ZUMO::WorkerRegistry::Instance().JoinAll(std::chrono::seconds(10));
        gpCom = nullptr;
    }

    std::string PortOf(Server server, bool v6) const
    {
        switch (server) {
        case Server::Works: return (v6 ? works6 : works4)->PortText();
        case Server::NoPassiveData: return (v6 ? blocked6 : blocked4)->PortText();
        case Server::Gone: break;
        }
        return v6 ? gone6 : gone4;
    }

    SequenceHooks LiveHooks()
    {
        SequenceHooks h = Hooks();
        h.get_ftpserver_ip = [this] {
            com.gszFtp2ServerIPv4 = "127.0.0.1";
            com.gszFtp2ServerIPv6 = "::1";
        };
        h.ftp_test = [this] {
            NET::FtpRunSettings s = NET::FtpRunSettings::FromCommon(com);
            const bool v6 = com.gszFamily == "v6", ul = com.gszDirection == "UL";
            s.port = PortOf(v6 ? (ul ? ul6 : dl6) : (ul ? ul4 : dl4), v6);
            s.connectWaitMs = 1000;
            // Each login reply must come within it, which a loaded machine
            // may not manage in 1 s.
            s.replyTimeoutSec = 2;
            s.quitGraceMs = 1000;
            NET::FtpRunHooks hooks;
            // The interface as what the servers moved, with the headers of
            // Ethernet frames (1514 bytes on the wire for 1448 of payload).
            hooks.readCounters = [this](DWORD) -> std::optional<NET::IfOctets> {
                NET::IfOctets o;
                for (auto* srv : {works4.get(), works6.get(), blocked4.get(), blocked6.get()}) {
                    o.in += static_cast<u64>(srv->BytesSent() * 1514.0 / 1448.0);
                    o.out += static_cast<u64>(srv->BytesSunk() * 1514.0 / 1448.0);
                }
                return o;
            };
            NET::FtpRun run(com, sink, s, hooks);
            const int r = run.ftp_test();
            codes.push_back(r);
            return r;
        };
        auto record = h.send_http_c;
        h.send_http_c = [this, record](const wxString& family) {
            queries.emplace_back(family.ToStdString(), NET::BuildReportQuery(family.ToStdString(), {}));
            record(family);
        };
        return h;
    }
};

std::map<std::string, std::string> QueryPairs(const wxString& query)
{
    std::map<std::string, std::string> out;
    for (const wxString& item : SplitString(query, L"&")) {
        const auto eq = item.find(L'=');
        out[item.substr(0, eq).utf8_string()] = eq == wxString::npos ? "" : item.substr(eq + 1).utf8_string();
    }
    return out;
}

} // namespace

// Real runs and the real report query: each direction's figures and OK flag
// are its own run's. A family that did not measure a direction (no server,
// no data connection) reports that direction as nothing measured, whatever
// the other family or the last test measured; the family shown says what
// it measured; a test again starts from no result codes of the last test.
TEST(TestSequence, FamilyWithoutConnectionReportsNothingMeasured)
{
    using S = Server;
    struct Report {
        const char* family;
        const char* errorCode;
        bool dlMeasured, ulMeasured;
    };
    struct Round {
        const char* name;
        bool testAgain; // follows the round before, after the test start's reset
        S dl4, ul4, dl6, ul6;
        const char* wan4;
        std::vector<int> codes;
        const char* shown;
        bool dlOk, ulOk;
        std::vector<Report> reports;
    } rounds[] = {
        {"IPv4 passive data blocked, IPv6 works", false, S::NoPassiveData, S::NoPassiveData, S::Works, S::Works,
         "198.51.100.7", {4, 5, 0, 0}, "v6", true, true, {{"v4", "5", false, false}, {"v6", "0", true, true}}},
        {"IPv6 finds no server", false, S::Works, S::Works, S::Gone, S::Gone, "198.51.100.7", {0, 0, 2}, "v4", true,
         true, {{"v4", "0", true, true}, {"v6", "2", false, false}}},
        {"IPv6 upload finds no server", false, S::Works, S::Works, S::Works, S::Gone, "198.51.100.7", {0, 0, 0, 2},
         "v4", true, true, {{"v4", "0", true, true}, {"v6", "2", true, false}}},
        {"IPv4 finds no server", false, S::Gone, S::Gone, S::Works, S::Works, "198.51.100.7", {2, 0, 0}, "v6", true,
         true, {{"v4", "2", false, false}, {"v6", "0", true, true}}},
        // IPv6 only now: no IPv4 run of this test, so no message box and
        // code 2, not the 1 of the last test's IPv4 code.
        {"test again, the server gone", true, S::Gone, S::Gone, S::Gone, S::Gone, "null", {2}, "v6", false, false,
         {{"v6", "2", false, false}}},
    };
    std::unique_ptr<LiveWorld> w;
    for (const Round& r : rounds) {
        SCOPED_TRACE(r.name);
        if (!r.testAgain) {
            w.reset();
            w = std::make_unique<LiveWorld>();
        } else {
            w->codes.clear();
            w->queries.clear();
            std::lock_guard<std::mutex> lock(w->sink.m);
            w->sink.events.clear();
        }
        ResetTestState(w->com); // the loading state of every test start
        w->dl4 = r.dl4;
        w->ul4 = r.ul4;
        w->dl6 = r.dl6;
        w->ul6 = r.ul6;
        w->wan4 = r.wan4;
        TestSequence seq(w->com, w->sink, w->LiveHooks());
        seq.step_a2();

        EXPECT_EQ(w->codes, r.codes);
        ASSERT_FALSE(w->sink.States().empty());
        EXPECT_EQ(w->sink.States().back(), "showresult");
        for (const auto& e : w->sink.events) EXPECT_NE(e.rfind("box", 0), 0u) << e;
        // What the result screen shows: the digits of a flag set, else dashes.
        EXPECT_EQ(w->com.gReportInfo[0].szReply_Isp, r.shown);
        EXPECT_EQ(w->com.gbDLOk.load(), r.dlOk);
        EXPECT_EQ(w->com.gbULOk.load(), r.ulOk);
        if (r.dlOk) {
            EXPECT_GT(w->com.gdDLSpeed.load(), 0);
        }
        if (r.ulOk) {
            EXPECT_GT(w->com.gdULSpeed.load(), 0);
        }

        ASSERT_EQ(w->queries.size(), r.reports.size());
        for (std::size_t i = 0; i < r.reports.size(); ++i) {
            const Report& want = r.reports[i];
            SCOPED_TRACE(want.family);
            EXPECT_EQ(w->queries[i].first, want.family);
            auto q = QueryPairs(w->queries[i].second);
            EXPECT_EQ(q["error_code"], want.errorCode);
            EXPECT_EQ(q["User_IPversion"], std::string(want.family) == "v6" ? "6" : "4");
            for (const bool ul : {false, true}) {
                const std::string d = ul ? "UL" : "DL", other = ul ? "DL" : "UL";
                const std::vector<std::string> figures = {d + "_FTP_speed", d + "_NIC_speed",
                                                          other + "_at_" + d + "_Test", d + "_Test_Time"};
                if (ul ? want.ulMeasured : want.dlMeasured) {
                    EXPECT_GT(std::stod(q[d + "_FTP_speed"]), 0) << d;
                    EXPECT_GE(std::stod(q[d + "_Test_Time"]), 3) << d; // over the 3 s duration
                    EXPECT_FALSE(q[d + "_FTP_speed_interval"].empty()) << d;
                } else {
                    for (const auto& key : figures) EXPECT_EQ(q[key], "0.00") << key;
                    EXPECT_EQ(q[d + "_FTP_speed_interval"], "") << d;
                    EXPECT_EQ(q[d + "_NIC_speed_interval"], "") << d;
                }
            }
        }
    }
}

TEST(TestSequence, BothFamiliesChooseTheFamilyToShow)
{
    struct Case {
        int r4, r6;
        bool v6;
    } cases[] = {
        {2, 0, true}, {5, 6, true}, {3, 1, true}, {0, 0, false}, {0, 2, false}, {2, 2, false}, {1, 0, false}, {6, 0, false},
    };
    for (const auto& c : cases) EXPECT_EQ(ShowIPv6OfBoth(c.r4, c.r6), c.v6) << c.r4 << "," << c.r6;

    World w;
    w.runs = {{2, 0}, {0, 90000}, {0, 35000}};
    TestSequence seq(w.com, w.sink, w.Hooks());
    seq.step_a2();
    EXPECT_DOUBLE_EQ(w.com.gdDLSpeed, 90000);
    EXPECT_DOUBLE_EQ(w.com.gdULSpeed, 35000);
    EXPECT_EQ(w.com.gReportInfo[0].szReply_Isp, "v6");
}

TEST(TestSequence, AutomaticTestCallsNoWebService)
{
    World w;
    w.com.gbAutoTest = true;
    w.com.gszFtpServer = "192.0.2.99";
    w.com.gszIpv6_Enable = "B";
    TestSequence seq(w.com, w.sink, w.Hooks());
    seq.vAutoTest();
    const std::vector<std::string> expected = {"GetAdapterInfo",     "cpu", "ftp v4 DL 192.0.2.99",
                                               "ftp v4 UL 192.0.2.99", "cpu", "ftp v6 DL 192.0.2.99",
                                               "ftp v6 UL 192.0.2.99"};
    EXPECT_EQ(w.calls, expected);
    EXPECT_FALSE(w.com.bReportOK[0]);
    EXPECT_TRUE(w.com.gReportInfo[0].szReply_Isp.empty());
    EXPECT_EQ(w.sink.States(), (std::vector<std::string>{"vUpdateStatus", "vUpdateStatus", "showresult"}));
}

TEST(TestSequence, StopEndsTheSequenceBetweenSteps)
{
    World w;
    auto hooks = w.Hooks();
    auto ftp = hooks.ftp_test;
    hooks.ftp_test = [&w, ftp] {
        const int r = ftp();
        w.stop = true; // the window closes during the first run
        return r;
    };
    TestSequence seq(w.com, w.sink, hooks);
    seq.step_a2();
    EXPECT_EQ(w.nextRun, 1u);
    EXPECT_TRUE(w.sink.States().empty());
}

TEST(TestSequence, VersionCheckAndTerms)
{
    struct Case {
        const char *app, *min, *server;
        VersionVerdict verdict;
    } cases[] = {
        {"3.0.3", "3.0.1", "3.0.9", VersionVerdict::Current}, // all read as 3.0
        {"3.0.3", "3.1", "3.1", VersionVerdict::Fail},
        {"3.0.3", "2.9", "3.1", VersionVerdict::Alarm},
        {"3.0.3", "", "abc", VersionVerdict::Current},
        {"", "1.0", "1.0", VersionVerdict::Fail},
    };
    for (const auto& c : cases) EXPECT_EQ(CheckVersion(c.app, c.min, c.server), c.verdict) << c.min << " " << c.server;

    struct Flow {
        const char* server;
        bool firstRound, announceShown;
        std::vector<std::string> states;
        bool test;
    } flows[] = {
        {"3.0", true, false, {"vStateAnnounce"}, false},
        {"3.0", false, true, {}, true},
        {"9.0", false, true, {"vStateVerAlarm"}, false},
    };
    for (const auto& f : flows) {
        World w;
        w.com.gszAppVersion = "3.0.3";
        w.com.gszVer_min = "1.0";
        w.com.gszVer_server = f.server;
        w.com.gszAgreement = L"條款";
        w.com.gbFirstRound = f.firstRound;
        w.com.gbAnnounceShown = f.announceShown;
        bool tested = false;
        auto hooks = w.Hooks();
        hooks.vStateTest = [&tested] { tested = true; };
        TestSequence seq(w.com, w.sink, hooks);
        seq.ver_check();
        EXPECT_EQ(w.sink.States(), f.states);
        EXPECT_EQ(tested, f.test);
        EXPECT_EQ(w.com.gszAgreementShown, wxString(L"條款"));
    }
}

TEST(TestSequence, ResetReportInfoClearsAllRecords)
{
    gCommon com;
    for (int i = 0; i < 3; ++i) {
        com.gReportInfo[i].iEnvcode = 5;
        com.gReportInfo[i].szResult_url = "http://www.example/r";
        com.bReportOK[i] = true;
    }
    vResetReportInfo(com);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(com.gReportInfo[i].iEnvcode, 0);
        EXPECT_EQ(com.gReportInfo[i].iResult_Hide, 4);
        EXPECT_TRUE(com.gReportInfo[i].szResult_url.empty());
        EXPECT_FALSE(com.bReportOK[i]);
    }
}
