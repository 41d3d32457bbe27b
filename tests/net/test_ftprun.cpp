// Whole runs against the scripted server on loopback, with the interface
// counters taken from what the server moved.
#include "net/session_support.h"

#include <unistd.h>

#include <cmath>
#include <future>
#include <thread>

#include "common/workers.h"
#include "gCommon.h"
#include "net/ftp_script_server.h"
#include "net/ftprun.h"
#include "net/session_log.h"
#include "support/netns_child.h"

using namespace velmora_test;
using namespace std::chrono;
using namespace ZUMO::NET;

namespace {
class RecordingSink : public ZUMO::IEngineSink {
public:
    void UpdateProgress(int step, int percent) override
    {
        std::lock_guard<std::mutex> l(m);
        progress.emplace_back(step, percent);
    }
    void MessageBox(const wxString& caption, const wxString& message) override
    {
        std::lock_guard<std::mutex> l(m);
        boxes.emplace_back(caption, message);
    }
    void PostState(const wxString&) override {}
    std::mutex m;
    std::vector<std::pair<int, int>> progress;
    std::vector<std::pair<wxString, wxString>> boxes;
};

FtpRunSettings Settings(const std::string& dir, const std::string& family, const FtpScriptServer& srv, int sessions)
{
    FtpRunSettings s;
    s.direction = dir;
    s.family = family;
    s.host = family == "v6" ? "::1" : "127.0.0.1";
    s.port = srv.PortText();
    s.user = "tester";
    s.password = "pw";
    s.sessions = sessions;
    s.bufferSize = 65536;
    s.fileName = "test_2048m.zip";
    // 3 s: ticks 0 and 1 always fail, and with 2 s they alone would end the run.
    s.durationSec = 3;
    s.upbound = 1e12; // loopback is far faster than any line
    s.ifIndex = 1;
    // A transfer longer than this must not be cut (the good runs transfer
    // for over 3 s); each login reply must come within it, which a loaded
    // machine may not manage in 1 s.
    s.replyTimeoutSec = 2;
    s.quitGraceMs = 1000;
    return s;
}

// The interface as the server's traffic plus the headers of Ethernet frames
// (1514 bytes on the wire for 1448 of payload), scaled. The tick reads these
// and then the sessions' counters; a loaded machine may stall it in between
// while the sessions move on, which the headers' share leaves room for, as on
// a real line. Each tick reads the counters once: ticks gets the time of
// every reading (read once the run is over; the run's threads have ended then).
constexpr double kFrameShare = 1514.0 / 1448.0;

FtpRunHooks CountersFrom(FtpScriptServer& srv, double scale, std::atomic<int>* keep = nullptr,
                         std::vector<steady_clock::time_point>* ticks = nullptr)
{
    FtpRunHooks h;
    h.counterBits = 64;
    h.readCounters = [&srv, scale, ticks](DWORD) -> std::optional<IfOctets> {
        if (ticks) ticks->push_back(steady_clock::now());
        IfOctets o;
        o.in = static_cast<u64>(srv.BytesSent() * kFrameShare * scale) + 5000;
        o.out = static_cast<u64>(srv.BytesSunk() * kFrameShare * scale) + 5000;
        return o;
    };
    if (keep) {
        h.keepTrack = [keep] { ++*keep; };
        h.systemResource = [keep] { *keep += 100; };
    }
    return h;
}

double Elapsed(steady_clock::time_point t0)
{
    return duration<double>(steady_clock::now() - t0).count();
}
} // namespace

// Good runs in both directions and families end with 0 on time, with the
// measurement block filled and the progress rising to 100.
TEST(FtpRun, GoodRunsEndWithSuccessOnTime)
{
    const struct {
        const char* dir;
        const char* family;
        bool ignoreQuit;
    } cases[] = {{"DL", "v4", false}, {"UL", "v4", false}, {"DL", "v6", false}, {"UL", "v6", true}};
    for (const auto& c : cases) {
        FtpScript script;
        script.rate = 20e6;
        script.dataBuffer = 256 * 1024; // the interface is compared with what the sessions count
        if (c.ignoreQuit) script.replies["QUIT"] = {};
        FtpScriptServer srv(script, std::string(c.family) == "v6" ? "::1" : "127.0.0.1");
        ZUMO::gCommon com;
        com.gbDLOk = com.gbULOk = true;
        RecordingSink sink;
        std::atomic<int> keep{0};
        std::vector<steady_clock::time_point> ticks;
        auto s = Settings(c.dir, c.family, srv, 3);
        // A server that answers the quit ends the sessions at once: far
        // inside a grace time of 20 s. One that ignores it: at the grace time.
        s.quitGraceMs = c.ignoreQuit ? 1000 : 20000;
        // The headers' share alone (4.6 %) is a margin a stall of the tick
        // thread between the two readings can use up; half as much again
        // keeps a good line good unless the stall lasts over half a second.
        FtpRun run(com, sink, s, CountersFrom(srv, 1.5, &keep, &ticks));
        auto t0 = steady_clock::now();
        int rc = run.ftp_test();
        double took = Elapsed(t0);
        // The hooks run on workers of their own that the run does not wait
        // for (and they hold a pointer to this iteration's counter).
        ZUMO::WorkerRegistry::Instance().JoinAll(seconds(10));
        const std::string what = std::string(c.dir) + " " + c.family;
        EXPECT_EQ(rc, 0) << what;
        // Ticks 0, 1 fail, 2..4 succeed (success > 3 s): about 5 s, then the
        // quit (the server's 221, or the grace time of 1 s). A loaded machine
        // stretches the ticks, so the time is taken from the ticks themselves.
        ASSERT_EQ(ticks.size(), 5u) << what;
        EXPECT_GT(took, 4.5) << what;
        const double lastTick = duration<double>(ticks.back() - t0).count();
        if (c.ignoreQuit) {
            EXPECT_GE(took - lastTick, 1.0) << what;
        }
        EXPECT_LT(took - lastTick, 10.0) << what;
        const bool dl = std::string(c.dir) == "DL";
        const double speed = dl ? com.gfDLAvgSpeed.load() : com.gfULAvgSpeed.load();
        EXPECT_GT(speed, 0) << what;
        EXPECT_DOUBLE_EQ(speed, dl ? com.gdDLSpeed.load() : com.gdULSpeed.load());
        EXPECT_GT(dl ? com.gfDLNicSpeed : com.gfULNicSpeed, speed) << what;
        // The times are the ticks' intervals: the failed ones from the start
        // to tick 1, the successful ones from there to tick 4.
        const double failMs = dl ? com.gfDLFailMs : com.gfULFailMs;
        const double successMs = dl ? com.gfDLSuccessMs : com.gfULSuccessMs;
        EXPECT_GT(successMs, 3000) << what;
        EXPECT_GE(failMs, 1990) << what;
        auto msTo = [&](steady_clock::time_point t) { return duration<double, std::milli>(t - t0).count(); };
        EXPECT_LE(failMs, msTo(ticks[1])) << what;
        EXPECT_LE(failMs + successMs, msTo(ticks[4])) << what;
        wxString list = dl ? com.gszDLSpeedInterval : com.gszULSpeedInterval;
        EXPECT_EQ(list.Freq(','), 2) << what << " " << list.utf8_str();
        EXPECT_EQ((dl ? com.gszDLNicInterval : com.gszULNicInterval).Freq(','), 2) << what;
        EXPECT_TRUE(dl ? com.gbDLOk.load() : com.gbULOk.load());
        EXPECT_EQ(srv.Count(dl ? "RETR test_2048m.zip" : "STOR test_8192m.zip"), 3) << what;
        EXPECT_TRUE(srv.WaitCount("QUIT", 3)) << what;
        // ticks 0 and 3: each hook once per third tick
        EXPECT_EQ(keep.load(), 202) << what;
        std::lock_guard<std::mutex> l(sink.m);
        ASSERT_FALSE(sink.progress.empty());
        EXPECT_EQ(sink.progress.front(), std::make_pair(dl ? 1 : 0, 0));
        EXPECT_EQ(sink.progress.back(), std::make_pair(dl ? 1 : 0, 100));
        EXPECT_TRUE(sink.boxes.empty());
    }
}

// A run by a name of the hosts file: every session looks the name up on its
// own thread as it starts, all of them at once, and every one of the 20 the
// provider's parameters allow reaches the server and logs in, run after run
// and in both directions; a session lost to its lookup would leave the line
// measured with fewer sessions than set.
TEST(FtpRun, EverySessionOfARunByNameLogsIn)
{
    constexpr int kSessions = 20;
    for (int round = 1; round <= 3; ++round) {
        for (std::string dir : {"DL", "UL"}) {
            SCOPED_TRACE(dir + " run " + std::to_string(round));
            FtpScript script;
            script.rate = 2e6; // 20 sessions at once on a loaded machine's loopback
            FtpScriptServer srv(script);
            ZUMO::gCommon com;
            RecordingSink sink;
            auto s = Settings(dir, "v4", srv, kSessions);
            s.host = "localhost";
            LogCapture log;
            FtpRun run(com, sink, s, CountersFrom(srv, 1.5));
            run.ftp_test();
            // The sessions have ended; the server may not have read their last lines yet.
            const bool allLoggedIn = srv.WaitCount("PASS ", kSessions, seconds(5));
            const SessionLog sessions = ReadSessionLog(log);
            EXPECT_EQ(srv.ControlConnections(), kSessions)
                << srv.ControlConnections() << " of " << kSessions << " sessions reached the server; the others logged:"
                << sessions.unconnected;
            EXPECT_TRUE(allLoggedIn) << srv.Count("PASS ") << " of " << kSessions << " sessions logged in";
            EXPECT_TRUE(sessions.failedLookups.empty()) << "lookups failed:" << sessions.failedLookups;
        }
    }
}

// The sessions count more than 1.05 times what the interface counted in
// every tick: every tick fails; 4 / 5 with the OK flag cleared, speeds 0.
TEST(FtpRun, InterfaceBelowFtpFailsEveryTick)
{
    for (std::string dir : {"DL", "UL"}) {
        FtpScript script;
        script.rate = 20e6;
        FtpScriptServer srv(script);
        ZUMO::gCommon com;
        com.gbDLOk = com.gbULOk = true;
        RecordingSink sink;
        std::vector<steady_clock::time_point> ticks;
        FtpRun run(com, sink, Settings(dir, "v4", srv, 2), CountersFrom(srv, 0.5, nullptr, &ticks));
        auto t0 = steady_clock::now();
        int rc = run.ftp_test();
        double took = Elapsed(t0);
        const bool dl = dir == "DL";
        EXPECT_EQ(rc, dl ? 4 : 5);
        EXPECT_EQ(com.gcFtpRunResult.load(), dl ? 4 : 5);
        EXPECT_FALSE(dl ? com.gbDLOk.load() : com.gbULOk.load());
        EXPECT_TRUE(dl ? com.gbULOk.load() : com.gbDLOk.load());
        EXPECT_EQ(dl ? com.gfDLAvgSpeed.load() : com.gfULAvgSpeed.load(), 0.0);
        EXPECT_FALSE(std::isnan(dl ? com.gfDLNicSpeed : com.gfULNicSpeed));
        // Ticks 0..2 fail (3 s), then the quit. A loaded machine stretches
        // the ticks: the end is taken from them.
        ASSERT_EQ(ticks.size(), 3u) << dir;
        EXPECT_LT(took - duration<double>(ticks.back() - t0).count(), 5.0) << dir;
    }
}

// Three good ticks, then the interface stops counting: the failure time
// runs out with more than 3 s of success, so the run ends with 7 (8 for the
// upload), and the speeds of the good ticks and the OK flag stand.
TEST(FtpRun, FailureAfterThreeSecondsOfSuccessKeepsTheSpeeds)
{
    for (std::string dir : {"DL", "UL"}) {
        SCOPED_TRACE(dir);
        const bool dl = dir == "DL";
        FtpScript script;
        script.rate = 20e6;
        FtpScriptServer srv(script);
        ZUMO::gCommon com;
        com.gbDLOk = com.gbULOk = true;
        RecordingSink sink;
        auto s = Settings(dir, "v4", srv, 2);
        // 5 s: the three good ticks (about 3 s) stay short of a success stop
        // unless each of them comes two thirds of a second late.
        s.durationSec = 5;
        // Ticks 0..4 read the server's traffic with a wide margin; from
        // tick 5 on the interface stands still, so every tick fails.
        FtpRunHooks hooks = CountersFrom(srv, 1.5);
        int reads = 0;
        IfOctets last;
        hooks.readCounters = [inner = hooks.readCounters, &reads, &last](DWORD index) -> std::optional<IfOctets> {
            if (reads++ < 5) last = *inner(index);
            return last;
        };
        FtpRun run(com, sink, s, hooks);
        const int rc = run.ftp_test();
        EXPECT_EQ(rc, dl ? 7 : 8);
        EXPECT_EQ(com.gcFtpRunResult.load(), dl ? 7 : 8);
        EXPECT_TRUE(dl ? com.gbDLOk.load() : com.gbULOk.load());
        EXPECT_TRUE(dl ? com.gbULOk.load() : com.gbDLOk.load());
        const double successMs = dl ? com.gfDLSuccessMs : com.gfULSuccessMs;
        const double failMs = dl ? com.gfDLFailMs : com.gfULFailMs;
        EXPECT_GE(successMs, 3000);
        EXPECT_LT(successMs, 5000);
        EXPECT_GT(failMs, 5000);
        // The three good ticks alone make the speeds.
        const wxString list = dl ? com.gszDLSpeedInterval : com.gszULSpeedInterval;
        EXPECT_EQ(list.Freq(','), 2) << list.utf8_str();
        const double speed = dl ? com.gfDLAvgSpeed.load() : com.gfULAvgSpeed.load();
        EXPECT_GT(speed, 0);
        EXPECT_DOUBLE_EQ(speed, dl ? com.gdDLSpeed.load() : com.gdULSpeed.load());
        const u64 kbits = dl ? com.gullDLKbits : com.gullULKbits;
        EXPECT_DOUBLE_EQ(speed, kbits * 1000.0 / successMs);
        EXPECT_GT(dl ? com.gfDLNicSpeed : com.gfULNicSpeed, speed);
        std::lock_guard<std::mutex> l(sink.m);
        ASSERT_FALSE(sink.progress.empty());
        EXPECT_EQ(sink.progress.back(), std::make_pair(dl ? 1 : 0, 100));
    }
}

// The run samples the interface that the shared state's interface index
// names (not its row position), in both directions: counters are there only,
// so a run that looked elsewhere would fail every tick.
TEST(FtpRun, SamplesTheInterfaceOfTheSharedStatesIndex)
{
    for (std::string dir : {"DL", "UL"}) {
        SCOPED_TRACE(dir);
        FtpScript script;
        script.rate = 20e6;
        FtpScriptServer srv(script);
        ZUMO::gCommon com;
        com.gbDLOk = com.gbULOk = true;
        com.gszDirection = wxString(dir);
        com.gszFamily = "v4";
        com.gszFtpServer = "127.0.0.1";
        com.gszFtpUser = "tester";
        com.gszFtpPassword = "pw";
        com.giDL_session = com.giUL_session = 2;
        com.giDL_Buffersize = com.giUL_Buffersize = 65536;
        com.gszDl_path = "/test_2048m.zip";
        com.giDl_duration = com.giUl_duration = 3;
        com.gfTest_upbound = 1e12;
        com.gdwIfIndex = 2;    // a row position
        com.gdwIfIndexId = 7;  // the interface's index
        com.gdwIfIndexId_v4 = 5;
        com.gdwIfIndexId_v6 = 6;
        FtpRunSettings s = FtpRunSettings::FromCommon(com);
        EXPECT_EQ(s.ifIndex, 7u);
        s.port = srv.PortText();
        s.replyTimeoutSec = 2;
        s.quitGraceMs = 1000;
        FtpRunHooks hooks = CountersFrom(srv, 1.5);
        std::vector<DWORD> asked;
        hooks.readCounters = [inner = hooks.readCounters, &asked](DWORD index) -> std::optional<IfOctets> {
            asked.push_back(index);
            if (index != 7) return std::nullopt;
            return inner(index);
        };
        RecordingSink sink;
        FtpRun run(com, sink, s, hooks);
        EXPECT_EQ(run.ftp_test(), 0);
        ASSERT_FALSE(asked.empty());
        for (DWORD index : asked) EXPECT_EQ(index, 7u);
    }
}

// No control connection: 2 after the connect wait; the IPv6 run after an
// IPv4 "2" tells the user, with 1 when no ping got through.
TEST(FtpRun, NotConnectedCodes)
{
    unsigned short port;
    {
        FtpScriptServer gone(FtpScript{});
        port = gone.Port();
    }
    const struct {
        const char* family;
        char v4Result;
        bool ping4;
        int sessions;
        int code;
        const char* caption;
    } cases[] = {
        {"v4", 0, false, 2, 2, ""},
        {"v4", 0, false, 0, 2, ""}, // no session at all
        {"v6", 0, false, 2, 2, ""},
        {"v6", 2, true, 2, 2, "Error code=2"},
        {"v6", 2, false, 2, 1, "Error code=1"},
    };
    for (const auto& c : cases) {
        ZUMO::gCommon com;
        RecordingSink sink;
        FtpRunSettings s;
        s.direction = "DL";
        s.family = c.family;
        s.host = std::string(c.family) == "v6" ? "::1" : "127.0.0.1";
        s.port = std::to_string(port);
        s.sessions = c.sessions;
        s.durationSec = 2;
        s.connectWaitMs = 1000;
        s.ftpResultV4 = c.v4Result;
        ZUMO::IcmpResult ping4;
        ping4.bFinish = c.ping4;
        ping4.fAvgRTT = c.ping4 ? 25.0f : -1.0f;
        com.gICMPinfo.Publish(false, ping4);
        FtpRun run(com, sink, s, FtpRunHooks{});
        auto t0 = steady_clock::now();
        int rc = run.ftp_test();
        double took = Elapsed(t0);
        EXPECT_EQ(rc, c.code) << c.family << c.sessions;
        // The connect wait of 1 s, and neither the default wait of 10 s nor
        // a session's connect deadline of 10 s.
        EXPECT_GT(took, 0.9);
        EXPECT_LT(took, 5.0);
        std::lock_guard<std::mutex> l(sink.m);
        if (*c.caption) {
            ASSERT_EQ(sink.boxes.size(), 1u);
            EXPECT_EQ(sink.boxes[0].first, c.caption);
            EXPECT_TRUE(sink.boxes[0].second.StartsWith("Velmora"));
        } else {
            EXPECT_TRUE(sink.boxes.empty());
        }
    }
}

// Settings that must not reach a server (a line end inside a login value, a
// server name missing from the answer) end the run as not connected, with
// its log line, while a server listens on loopback.
TEST(FtpRun, UnusableSettingsEndAsNotConnected)
{
    const struct {
        const char* name;
        std::string host, user, password, file;
    } cases[] = {
        {"line end in the user", "127.0.0.1", "tester\r\nDELE test_2048m.zip", "pw", "test_2048m.zip"},
        {"line end in the password", "127.0.0.1", "tester", "pw\r\nRMD uploads", "test_2048m.zip"},
        {"line end in the file name", "127.0.0.1", "tester", "pw", "test_2048m.zip\r\nDELE x"},
        {"no server name", "", "tester", "pw", "test_2048m.zip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FtpScriptServer srv(FtpScript{});
        ZUMO::gCommon com;
        RecordingSink sink;
        auto s = Settings("DL", "v4", srv, 2);
        s.host = c.host;
        s.user = c.user;
        s.password = c.password;
        s.fileName = c.file;
        s.connectWaitMs = 1000;
        LogCapture log;
        FtpRun run(com, sink, s, CountersFrom(srv, 1.0));
        EXPECT_EQ(run.ftp_test(), 2);
        EXPECT_EQ(srv.ControlConnections(), 0);
        bool notConnected = false;
        for (auto& l : log.Lines()) {
            EXPECT_EQ(l.find("RMD"), std::string::npos) << l;
            if (l == "[ftp_test]ftp is not connected") notConnected = true;
        }
        EXPECT_TRUE(notConnected);
    }
}

// An IPv6 run after an IPv4 run without a connection judges the ping by the
// result that stands when the connect wait is over: the probe finishes
// during the wait (published from its own thread, which goes on publishing
// while the run reads it), and the code is 2, not the 1 of the unfinished
// result the run started with.
TEST(FtpRun, PingResultIsReadAfterTheConnectWait)
{
    unsigned short port;
    {
        FtpScriptServer gone(FtpScript{});
        port = gone.Port();
    }
    ZUMO::gCommon com;
    com.gICMPinfo.Publish(false, ZUMO::IcmpResult{});
    com.gICMPinfo.Publish(true, ZUMO::IcmpResult{});
    std::promise<void> waitBegun, finished;
    std::atomic<bool> done{false};
    std::thread pinger([&] {
        waitBegun.get_future().wait();
        ZUMO::IcmpResult r;
        for (int reply = 1; reply <= 6; ++reply) {
            r.iPingCnt = reply;
            r.iMinRTT = 20;
            r.iMaxRTT = 30;
            r.iSumRTT += 25;
            com.gICMPinfo.Publish(false, r);
        }
        r.fAvgRTT = 25;
        r.szRTT = "20,25,30";
        r.bFinish = true;
        com.gICMPinfo.Publish(false, r);
        finished.set_value();
        while (!done.load()) com.gICMPinfo.Publish(false, r);
    });
    FtpRunHooks hooks;
    bool first = true;
    hooks.stopRequested = [&] {
        if (first) {
            first = false;
            waitBegun.set_value();
            finished.get_future().wait();
        }
        return false;
    };
    RecordingSink sink;
    FtpRunSettings s;
    s.direction = "DL";
    s.family = "v6";
    s.host = "::1";
    s.port = std::to_string(port);
    s.sessions = 1;
    s.connectWaitMs = 300;
    s.ftpResultV4 = 2;
    FtpRun run(com, sink, s, hooks);
    const int rc = run.ftp_test();
    done = true;
    pinger.join();
    EXPECT_EQ(rc, 2);
    std::lock_guard<std::mutex> l(sink.m);
    ASSERT_EQ(sink.boxes.size(), 1u);
    EXPECT_EQ(sink.boxes[0].first, "Error code=2");
}

// A server that accepts and stays silent: connected, but no bytes ever move;
// the run fails on time and the silent sessions end with it.
TEST(FtpRun, SilentServerFailsOnTime)
{
    FtpScript script;
    script.greeting = {};
    FtpScriptServer srv(script);
    ZUMO::gCommon com;
    RecordingSink sink;
    auto s = Settings("DL", "v4", srv, 2);
    s.replyTimeoutSec = 60;
    std::vector<steady_clock::time_point> ticks;
    FtpRun run(com, sink, s, CountersFrom(srv, 1.0, nullptr, &ticks));
    auto t0 = steady_clock::now();
    EXPECT_EQ(run.ftp_test(), 4);
    const double took = Elapsed(t0);
    // Ticks 0..2 fail (3 s), then the sessions get the quit's grace time
    // (1 s). A loaded machine stretches the ticks: the end is taken from them.
    ASSERT_EQ(ticks.size(), 3u);
    EXPECT_LT(took - duration<double>(ticks.back() - t0).count(), 2.0);
}

// A server that answers everything but QUIT, and never closes (its goodbye
// lost on a bad line). The program's stop ends the run at once, during the
// transfer as while the sessions wait for that goodbye, and each session's
// control connection is closed (the server sees it end). Without the stop
// the run's end is as always: every session sends QUIT and waits its grace
// time for the goodbye.
TEST(FtpRun, ProgramStopEndsTheRunAtOnceWhateverTheServerDoes)
{
    enum class Stop { DuringTransfer, DuringGoodbyeWait, Never };
    const struct {
        const char* name;
        Stop stop;
    } moments[] = {
        {"stop during the transfer", Stop::DuringTransfer},
        {"stop while waiting for the goodbye", Stop::DuringGoodbyeWait},
        {"no stop", Stop::Never},
    };
    constexpr int kSessions = 2;
    for (std::string dir : {"DL", "UL"}) {
        for (const auto& m : moments) {
            SCOPED_TRACE(dir + " " + m.name);
            FtpScript script;
            script.rate = 20e6;
            script.dataBuffer = 256 * 1024;
            script.replies["QUIT"] = {};
            script.dataBrokenReply = ""; // nor does the download's end answer
            FtpScriptServer srv(script);
            ZUMO::gCommon com;
            com.gbDLOk = com.gbULOk = true;
            RecordingSink sink;
            auto s = Settings(dir, "v4", srv, kSessions);
            s.quitGraceMs = 2500; // the program's own
            // Stopped during the transfer: a run that would go on for long.
            if (m.stop == Stop::DuringTransfer) s.durationSec = 60;
            std::atomic<bool> stop{false};
            std::vector<steady_clock::time_point> ticks;
            FtpRunHooks hooks = CountersFrom(srv, 1.5, nullptr, &ticks);
            hooks.stopRequested = [&stop] { return stop.load(); };
            FtpRun run(com, sink, s, hooks);
            auto ended = std::async(std::launch::async, [&run] { return run.ftp_test(); });
            const bool dl = dir == "DL";
            auto moving = [&] {
                return srv.DataConnections() == kSessions && (dl ? srv.BytesSent() : srv.BytesSunk()) > (1u << 20);
            };
            steady_clock::time_point stopAt{};
            if (m.stop == Stop::DuringTransfer) {
                for (int i = 0; i < 2000 && !moving(); ++i) std::this_thread::sleep_for(milliseconds(5));
                EXPECT_TRUE(moving());
            } else if (m.stop == Stop::DuringGoodbyeWait) {
                EXPECT_TRUE(srv.WaitCount("QUIT", kSessions, seconds(30)));
            }
            if (m.stop != Stop::Never) {
                stopAt = steady_clock::now();
                stop = true;
            }
            ASSERT_EQ(ended.wait_for(seconds(30)), std::future_status::ready);
            const auto end = steady_clock::now();
            const int rc = ended.get();
            // The server sees each control connection end, by the program's
            // stop or after the grace time.
            for (int i = 0; i < 1000 && srv.ControlClosedByClient() < kSessions; ++i)
                std::this_thread::sleep_for(milliseconds(5));
            EXPECT_EQ(srv.ControlClosedByClient(), kSessions);
            EXPECT_EQ(srv.ControlConnections(), kSessions);
            if (m.stop == Stop::Never) {
                EXPECT_EQ(rc, 0);
                EXPECT_EQ(srv.Count("QUIT"), kSessions);
                // The goodbye that never comes is waited for: the grace time
                // runs from the quit, which comes after the last tick.
                ASSERT_FALSE(ticks.empty());
                EXPECT_GE(duration<double>(end - ticks.back()).count(), 2.5);
            } else {
                // Far inside the grace time of 2.5 s and the tick's second.
                EXPECT_LT(duration<double>(end - stopAt).count(), 0.6);
                if (m.stop == Stop::DuringTransfer) {
                    EXPECT_NE(rc, 0);
                } else {
                    EXPECT_EQ(rc, 0);
                }
            }
        }
    }
}

// A run starts from nothing measured in its direction, with the
// direction's OK flag set (the run only clears it): an earlier run's
// speeds, including those only a stop writes, and its failure go.
TEST(FtpRun, ResetClearsOnlyTheNamedDirection)
{
    ZUMO::gCommon com;
    com.gfDLAvgSpeed = 5;
    com.gdDLSpeed = 5;
    com.gszDLSpeedInterval = "1,2";
    com.gfDLNicSpeed = 9;
    com.gfULAtDLSpeed = 4;
    com.gbDLOk = false;
    com.gfULAvgSpeed = 7;
    com.gdULSpeed = 7;
    com.gszULNicInterval = "3";
    com.gfULNicSpeed = 8;
    com.gbULOk = false;
    com.gbFtpConnected = true;
    com.gcFtpRunResult = 7;
    FtpRunReset(com, "DL");
    EXPECT_EQ(com.gfDLAvgSpeed.load(), 0);
    EXPECT_EQ(com.gdDLSpeed.load(), 0);
    EXPECT_TRUE(com.gszDLSpeedInterval.empty());
    EXPECT_EQ(com.gfDLNicSpeed, 0);
    EXPECT_EQ(com.gfULAtDLSpeed, 0);
    EXPECT_TRUE(com.gbDLOk.load());
    EXPECT_EQ(com.gfULAvgSpeed.load(), 7);
    EXPECT_EQ(com.gdULSpeed.load(), 7);
    EXPECT_EQ(com.gszULNicInterval, "3");
    EXPECT_EQ(com.gfULNicSpeed, 8);
    EXPECT_FALSE(com.gbULOk.load());
    EXPECT_FALSE(com.gbFtpConnected.load());
    EXPECT_EQ(com.gcFtpRunResult.load(), 0);
}

// A run whose pools cannot get their threads (a thread or process limit)
// fails, 4 / 5 with the OK flag cleared and nothing measured, and ends: a
// tick that cannot run would neither measure nor tell the sessions to quit.
// The limit is real: a child of a user of its own may start the main
// thread and `threads` more.
TEST(FtpRun, PoolsWithoutThreadsFailTheRun)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become a user of its own";
#if defined(__SANITIZE_THREAD__)
    // The child is forked while the server's threads run, and a child of a
    // threaded process may start no thread under ThreadSanitizer.
    GTEST_SKIP() << "no threads in a forked child under ThreadSanitizer";
#endif
    const struct {
        const char* name;
        int threads; // besides the child's own
        bool sessionsStart;
    } cases[] = {
        {"the tick pool gets no thread", 2, true},
        {"a session gets no thread", 1, false},
    };
    for (const auto& c : cases) {
        for (std::string dir : {"DL", "UL"}) {
            SCOPED_TRACE(std::string(c.name) + " " + dir);
            FtpScript script;
            script.rate = 20e6;
            FtpScriptServer srv(script);
            // No worker thread of an earlier test may be left half-ended in the copy.
            ASSERT_TRUE(ZUMO::WorkerRegistry::Instance().JoinAll(seconds(10)));
            velmora_test::ChildOptions o;
            o.freshNetns = false;
            o.allowPingSockets = false;
            std::string msg;
            const int rc = velmora_test::RunInChild(o, [&](std::string& m) {
                ::alarm(30); // the run must end on its own
                if (!velmora_test::LimitThreads(c.threads)) {
                    m = "no user of its own";
                    return 77;
                }
                ZUMO::gCommon com;
                com.gdDLSpeed = com.gdULSpeed = 1234; // an earlier run's
                RecordingSink sink;
                FtpRun run(com, sink, Settings(dir, "v4", srv, 2), FtpRunHooks{});
                const int code = run.ftp_test();
                const bool dl = dir == "DL";
                m = "code " + std::to_string(code) + " ok " + std::to_string((dl ? com.gbDLOk : com.gbULOk).load()) +
                    " speed " + std::to_string((dl ? com.gdDLSpeed : com.gdULSpeed).load());
                return code == (dl ? 4 : 5) && !(dl ? com.gbDLOk : com.gbULOk).load() &&
                               (dl ? com.gdDLSpeed : com.gdULSpeed).load() == 0
                           ? 0
                           : 1;
            }, &msg);
            if (rc == 77) GTEST_SKIP() << msg;
            EXPECT_EQ(rc, 0) << msg;
            if (c.sessionsStart) {
                // The sessions were told to quit: the one whose connection
                // let the run go on has its QUIT, and so has every other
                // connection made. A session told before its connect began
                // makes none.
                EXPECT_TRUE(srv.WaitCount("QUIT", 1, seconds(10))) << msg;
                const int made = srv.ControlConnections();
                EXPECT_TRUE(srv.WaitCount("QUIT", made, seconds(10)))
                    << msg << ": control connections " << made << " QUITs " << srv.Count("QUIT");
            } else {
                EXPECT_EQ(srv.ControlConnections(), 0);
            }
        }
    }
}

TEST(FtpRun, SettingsFromSharedState)
{
    ZUMO::gCommon com;
    com.gszDirection = "DL";
    com.gszDl_path = "/test_2048m.zip";
    com.giDL_session = 4;
    com.giDL_Buffersize = 131072;
    com.giDl_duration = 12;
    FtpRunSettings s = FtpRunSettings::FromCommon(com);
    EXPECT_EQ(s.fileName, "test_2048m.zip");
    EXPECT_EQ(s.sessions, 4);
    EXPECT_EQ(s.bufferSize, 131072);
    EXPECT_EQ(s.durationSec, 12);
    EXPECT_EQ(s.port, "21");
    com.gbAutoTest = true;
    EXPECT_EQ(FtpRunSettings::FromCommon(com).fileName, "/test_2048m.zip");
}

// An upload whose server stops reading: the sessions' writes then wait on a
// full send queue while acknowledgements still come in. Every tick counts
// what the server had acknowledged by then, so once the line is still the
// last tick's total is exactly what reached the server, and the run fails on
// time with nothing moving.
TEST(FtpRun, UploadTickCountsWhatWasAcknowledged)
{
    for (const char* family : {"v4", "v6"}) {
        FtpScript script;
        script.dataBuffer = 64 * 1024;
        script.sinkStopAfter = 3 * 1024 * 1024 + 12345;
        FtpScriptServer srv(script, std::string(family) == "v6" ? "::1" : "127.0.0.1");
        ZUMO::gCommon com;
        com.gbULOk = true;
        RecordingSink sink;
        FtpRun run(com, sink, Settings("UL", family, srv, 1), CountersFrom(srv, 1.0));
        EXPECT_EQ(run.ftp_test(), 5) << family;
        EXPECT_EQ(srv.BytesSunk(), script.sinkStopAfter) << family;
        EXPECT_GT(srv.BytesArrived(), srv.BytesSunk()) << family;
        EXPECT_EQ(com.gullULTotalBytes, srv.BytesArrived()) << family;
    }
}
