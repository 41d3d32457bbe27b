// The test sequence run headless: hooks record what the sequence calls, a
// sink records the screen changes and the progress.
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/workers.h"
#include "gCommon.h"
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
            // A run that never connected (1 only follows an IPv4 run with 2)
            // leaves the shared figures as they were.
            if (code == 2 || (code == 1 && com.gszFamily == "v6")) return code;
            (dl ? com.gdDLSpeed : com.gdULSpeed) = speed;
            (dl ? com.gbDLOk : com.gbULOk) = code == 0;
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
        // An echo without the key leaves "": not an address.
        {"198.51.100.7", "", "B", "F"},
        {"", "2001:db8::7", "", "T"},
        {"error_http_wan_ipv4null", "2001:db8::7", "", "T"},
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
        {"echo replies without the key", "", "", true, 7},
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

// Both families, the IPv6 server gone: the IPv6 report carries no IPv4
// figures, and an upload that never connects counts as 0 and failed too.
TEST(TestSequence, FamilyWithoutConnectionReportsNothingMeasured)
{
    using F = World::Figures;
    struct Case {
        const char* name;
        std::vector<std::pair<int, double>> runs;
        std::vector<F> reported;
    } cases[] = {
        {"IPv6 finds no server", {{0, 95000}, {0, 38000}, {2, 0}}, {{95000, 38000, true, true}, {0, 0, false, false}}},
        {"IPv6 upload finds no server",
         {{0, 95000}, {0, 38000}, {0, 94000}, {2, 0}},
         {{95000, 38000, true, true}, {94000, 0, true, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        w.runs = c.runs;
        TestSequence seq(w.com, w.sink, w.Hooks());
        seq.step_a2();
        EXPECT_EQ(w.reported, c.reported);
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
