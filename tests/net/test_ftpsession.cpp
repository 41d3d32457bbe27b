// The FTP session against the scripted server on loopback.
#include "net/session_support.h"

#include <algorithm>
#include <functional>
#include <future>

#include "net/ftp_script_server.h"

using namespace velmora_test;
using namespace std::chrono;
using ZUMO::NET::ClampFtpBufferSize;
using ZUMO::NET::ParseEpsvReply;
using ZUMO::NET::ParsePasvReply;

namespace {
std::vector<std::string> Verbs(FtpScriptServer& srv)
{
    std::vector<std::string> v;
    for (auto& c : srv.Commands()) v.push_back(c);
    return v;
}
} // namespace

TEST(FtpReplyParsers, PasvTexts)
{
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        const char* port;
    } cases[] = {
        {"Entering Passive Mode (192,0,2,10,19,137).", true, "192.0.2.10", "5001"},
        {"Entering Passive Mode (192,0,2,10,19,137)\r", true, "192.0.2.10", "5001"},
        {"=(198,51,100,7,0,21)", true, "198.51.100.7", "21"},
        {"Entering Passive Mode 192,0,2,10,19,137", false, "", ""},  // no parentheses
        {"Entering Passive Mode (192,0,2,10,19)", false, "", ""},    // a field missing
        {"Entering Passive Mode (192,0,2,10,19,)", false, "", ""},   // an empty field
        {"Entering Passive Mode (192,0,2,10,x,1)", false, "", ""},   // not a number
        {"Entering Passive Mode (192,0,2,300,19,137)", false, "", ""},
        {"Entering Passive Mode (192,0,2,10,0,0)", false, "", ""},   // port 0
        {"Entering Passive Mode (99999999999999999999,0,2,10,1,1)", false, "", ""},
        {"(", false, "", ""},
    };
    for (const auto& c : cases) {
        std::string host, port;
        EXPECT_EQ(ParsePasvReply(c.text, host, port), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

TEST(FtpReplyParsers, EpsvTexts)
{
    struct Case {
        const char* text;
        bool ok;
        const char* port;
    } cases[] = {
        {"Entering Extended Passive Mode (|||6446|)", true, "6446"},
        {"Entering Extended Passive Mode (|||6446|)\r", true, "6446"},
        {"Entering Extended Passive Mode |||6446|", false, ""},  // no parentheses
        {"Entering Extended Passive Mode (||6446|)", false, ""}, // port in the wrong field
        {"Entering Extended Passive Mode (|||)", false, ""},
        {"Entering Extended Passive Mode (|||0|)", false, ""},
        {"Entering Extended Passive Mode (|||65536|)", false, ""},
        {"Entering Extended Passive Mode (|||64a|)", false, ""},
    };
    for (const auto& c : cases) {
        std::string port;
        EXPECT_EQ(ParseEpsvReply(c.text, port), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

TEST(FtpReplyParsers, ReplyLines)
{
    struct Case {
        const char* line;
        bool ok;
        int code;
        bool more;
        const char* text;
    } cases[] = {
        {"220 Ready\r", true, 220, false, "Ready\r"},
        {"220-Welcome", true, 220, true, "Welcome"},
        {"220", true, 220, false, ""},
        {"999999 six digits", true, 999999, false, "six digits"},
        {"1234567 seven digits", false, 0, false, ""},
        {"99999999999999999999 x", false, 0, false, ""},  // would overflow the code
        {" 220 Ready", false, 0, false, ""},
        {"220x", false, 0, false, ""},
        {"Ready", false, 0, false, ""},
    };
    for (const auto& c : cases) {
        const auto r = ZUMO::NET::ParseReplyLine(c.line);
        ASSERT_EQ(r.has_value(), c.ok) << c.line;
        if (!r) continue;
        EXPECT_EQ(r->code, c.code) << c.line;
        EXPECT_EQ(r->more, c.more) << c.line;
        EXPECT_EQ(r->text, c.text) << c.line;
    }
}

TEST(FtpReplyParsers, BufferSizeClamp)
{
    const std::pair<long long, u64> cases[] = {{-5, 32768},   {0, 32768},         {1, 1},
                                               {65536, 65536}, {4 << 20, 4 << 20}, {(4 << 20) + 1, 4 << 20},
                                               {1LL << 40, 4 << 20}};
    for (auto [in, out] : cases) EXPECT_EQ(ClampFtpBufferSize(in), out) << in;
}

// The whole exchange of a download, over IPv4 and IPv6, with a multi-line
// greeting and FEAT; the password never reaches the log.
TEST(FtpSession, DownloadExchangeBothFamilies)
{
    for (std::string mode : {"v4", "v6"}) {
        FtpScript script;
        script.greeting = {"220-Welcome to the test server", "220-second line", "220 Ready"};
        FtpScriptServer srv(script, mode == "v6" ? "::1" : "127.0.0.1");
        LogCapture log;
        SessionRun run;
        // The server's 221 ends the session, far inside the grace time.
        run.s->m_ullQuitGraceMs = 30000;
        run.Start(srv.PortText(), mode, "download");
        ASSERT_TRUE(run.WaitBytes(1 << 20)) << mode;
        EXPECT_TRUE(run.connected.load());
        run.s->PostQuit();
        double t = run.SecondsToEnd();
        EXPECT_GE(t, 0) << mode;
        EXPECT_LT(t, 10.0) << mode;
        srv.WaitCount("QUIT", 1);
        std::vector<std::string> want = {"USER tester", "PASS s3cr3t-pw", "FEAT",
                                         "TYPE I",      "SIZE test_8192m.zip",
                                         mode == "v4" ? "PASV" : "EPSV", "RETR test_8192m.zip", "QUIT"};
        EXPECT_EQ(Verbs(srv), want) << mode;
        EXPECT_EQ(srv.DataConnections(), 1);
        for (int i = 0; i < 500 && srv.BytesSent() < run.Received(); ++i) std::this_thread::sleep_for(milliseconds(10));
        EXPECT_LE(run.Received(), srv.BytesSent());
        auto lines = log.Lines();
        bool sessionLines = false;
        for (auto& l : lines) {
            EXPECT_EQ(l.find("s3cr3t"), std::string::npos) << l;
            if (l.rfind("(thread" + std::to_string(run.s->m_ullSessionNo) + ") ", 0) == 0) sessionLines = true;
        }
        EXPECT_TRUE(sessionLines);
    }
}

TEST(FtpSession, UploadStoresIntoUploadsAndCountsWhatWasSent)
{
    FtpScriptServer srv(FtpScript{});
    SessionRun run(65536);
    run.s->m_szFileName = "ignored_for_upload.bin";
    run.s->m_ullQuitGraceMs = 30000; // the server's 221 ends it, far inside
    run.Start(srv.PortText(), "v4", "upload");
    ASSERT_TRUE(run.WaitBytes(4 << 20));
    run.s->PostQuit();
    double t = run.SecondsToEnd();
    EXPECT_GE(t, 0);
    EXPECT_LT(t, 10.0);
    srv.WaitCount("QUIT", 1);
    std::vector<std::string> want = {"USER tester", "PASS s3cr3t-pw", "FEAT", "TYPE I", "CWD uploads",
                                     "PASV",        "STOR test_8192m.zip", "QUIT"};
    EXPECT_EQ(Verbs(srv), want);
    // Counted are only bytes the server took: the sink got at least that
    // (give it a moment to drain), and the count is not far behind it.
    for (int i = 0; i < 500 && srv.BytesSunk() < run.Sent(); ++i) std::this_thread::sleep_for(milliseconds(10));
    EXPECT_LE(run.Sent(), srv.BytesSunk());
    EXPECT_GE(run.Sent(), 4u << 20);
}

// A download of a known size is counted to the byte; its end of data makes
// the session quit by itself.
TEST(FtpSession, FiniteDownloadCountedExactlyThenQuits)
{
    FtpScript script;
    script.downloadBytes = 3 * 1000 * 1000 + 17;
    FtpScriptServer srv(script);
    SessionRun run(10000);
    run.s->m_szFileName = "test_2048m.zip";
    run.s->m_ullQuitGraceMs = 30000; // the server's 221 ends it, far inside
    run.Start(srv.PortText(), "v4", "download");
    double t = run.SecondsToEnd();
    EXPECT_GE(t, 0);
    EXPECT_LT(t, 10.0);
    EXPECT_EQ(run.Received(), script.downloadBytes);
    EXPECT_EQ(srv.Count("RETR test_2048m.zip"), 1);
    EXPECT_EQ(srv.Count("SIZE test_2048m.zip"), 1);
    EXPECT_TRUE(srv.WaitCount("QUIT", 1));
}

// A download whose reads fall behind: what has arrived but waits in the
// receive queue is counted at once, and the count ends at the file's size,
// no byte counted twice.
TEST(FtpSession, DownloadCountsWhatArrivedBeforeItIsRead)
{
    FtpScript script;
    script.downloadBytes = 40000; // fits the receive queue's first window
    FtpScriptServer srv(script);
    const u64 buffer = 1000;
    SessionRun run(buffer);
    run.s->m_szFileName = "test_2048m.zip";
    // Hold the session's only thread once its data connection reads: no
    // read completes from then on, the rest of the file stays queued.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> held;
    std::atomic<bool> giveUp{false};
    std::function<void()> hold = [&] {
        if (giveUp) return;
        if (run.s->State() != "startdltest") {
            std::this_thread::sleep_for(milliseconds(1));
            boost::asio::post(run.pool.Context(0), hold);
            return;
        }
        held.set_value();
        released.wait();
    };
    boost::asio::post(run.pool.Context(0), hold);
    run.Start(srv.PortText(), "v4", "download");
    const bool wasHeld = held.get_future().wait_for(seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(wasHeld);
    if (wasHeld) {
        // At most one read's worth is between the queue and the count.
        u64 arrived = 0;
        for (int i = 0; i < 500 && (arrived = run.Arrived()) < script.downloadBytes - buffer; ++i)
            std::this_thread::sleep_for(milliseconds(10));
        EXPECT_GE(arrived, script.downloadBytes - buffer);
        EXPECT_LE(arrived, script.downloadBytes);
        EXPECT_LT(run.Received(), script.downloadBytes - buffer);
    }
    giveUp = true;
    release.set_value();
    EXPECT_GE(run.SecondsToEnd(), 0);
    EXPECT_EQ(run.Received(), script.downloadBytes);
    EXPECT_EQ(run.Arrived(), script.downloadBytes);
}

// Any reply may come as several lines; its commands must go out once.
TEST(FtpSession, MultiLineRepliesActedOnOnce)
{
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"PASS", {"230-Welcome, tester", "230-230 lines that look like replies", "230 Login successful."}},
        {"TYPE", {"200-Switching", "200 Switching to Binary mode."}},
        {"SIZE", {"213-size follows", "213 8589934592"}},
        {"PASV", {"227-Entering Passive Mode ({PASV}).", "227 Entering Passive Mode (127,0,0,1,0,9)."}},
        {"FEAT", {"211-Features:", " PASV", "211-End of what looks like an end", "211 End"}},
        {"USER", {"331-Password", "331 Please specify the password."}},
    };
    for (const auto& [verb, lines] : cases) {
        FtpScript script;
        script.replies[verb] = lines;
        FtpScriptServer srv(script);
        SessionRun run;
        run.Start(srv.PortText(), "v4", "download");
        ASSERT_TRUE(run.WaitBytes(1 << 16)) << verb;
        run.s->PostQuit();
        EXPECT_GE(run.SecondsToEnd(), 0) << verb;
        srv.WaitCount("QUIT", 1);
        for (const char* c : {"USER", "PASS", "FEAT", "TYPE", "SIZE", "PASV", "RETR", "QUIT"})
            EXPECT_EQ(srv.Count(c), 1) << c << " after multi-line " << verb;
        EXPECT_EQ(srv.DataConnections(), 1) << verb;
    }
}

// Refusals and closes at chosen points: the session ends on its own and
// sends nothing after the refusal but QUIT. Where the server's answer ends
// the session, the reply deadline (30 s) is far off, and the bound shows it
// did not run out; where the deadline (1 s) ends it, the bound shows it was
// that one and not the default of 60 s.
TEST(FtpSession, RefusalsEndTheSession)
{
    struct Case {
        const char* name;
        std::vector<std::string> greeting;
        const char* verb;
        std::vector<std::string> reply;
        const char* notSent;
        bool quitSent;
        u64 replyTimeoutSec;
        double bound;
    } cases[] = {
        {"530 on PASS", {"220 Ready"}, "PASS", {"530 Login incorrect."}, "FEAT", true, 30, 10.0},
        {"421 greeting", {"421 Too many users"}, "", {}, "USER", true, 30, 10.0},
        {"421 after FEAT", {"220 Ready"}, "FEAT", {"421 Timeout."}, "TYPE", true, 30, 10.0},
        {"closed after USER", {"220 Ready"}, "USER", {"!close"}, "PASS", false, 30, 10.0},
        // 550 gets no reaction: the reply deadline (1 s here) closes the
        // control connection, so no QUIT can go out any more.
        {"550 on SIZE", {"220 Ready"}, "SIZE", {"550 Could not get file size."}, "PASV", false, 1, 8.0},
        {"550 on CWD", {"220 Ready"}, "CWD", {"550 Failed to change directory."}, "PASV", false, 1, 8.0},
        // No data endpoint: STOR/RETR still go out, nothing comes back.
        {"PASV without parentheses", {"220 Ready"}, "PASV", {"227 Entering Passive Mode 127,0,0,1,4,1"}, "", false, 1,
         8.0},
        {"PASV missing a field", {"220 Ready"}, "PASV", {"227 Entering Passive Mode (127,0,0,1,4)"}, "", false, 1, 8.0},
    };
    for (const auto& c : cases) {
        FtpScript script;
        script.greeting = c.greeting;
        if (*c.verb) script.replies[c.verb] = c.reply;
        FtpScriptServer srv(script);
        SessionRun run;
        run.s->m_ullReplyTimeoutSec = c.replyTimeoutSec;
        run.Start(srv.PortText(), "v4", std::string(c.name).find("CWD") != std::string::npos ? "upload" : "download");
        double t = run.SecondsToEnd(seconds(15));
        EXPECT_GE(t, 0) << c.name;
        EXPECT_LT(t, c.bound) << c.name;
        if (*c.notSent) {
            EXPECT_EQ(srv.Count(c.notSent), 0) << c.name;
        }
        EXPECT_EQ(run.Received(), 0u) << c.name;
        EXPECT_EQ(srv.DataConnections(), 0) << c.name;
        if (c.quitSent) srv.WaitCount("QUIT", 1);
        EXPECT_EQ(srv.Count("QUIT"), c.quitSent ? 1 : 0) << c.name;
    }
}

// Silence after connect: connected at once, closed by the reply deadline.
TEST(FtpSession, SilentServerEndsAtReplyDeadline)
{
    FtpScript script;
    script.greeting = {};
    FtpScriptServer srv(script);
    SessionRun run;
    run.s->m_ullReplyTimeoutSec = 1;
    run.Start(srv.PortText(), "v4", "download");
    double t = run.SecondsToEnd();
    EXPECT_TRUE(run.connected.load());
    // The deadline of 1 s, far from the default of 60 s.
    EXPECT_GT(t, 0.8);
    EXPECT_LT(t, 8.0);
    EXPECT_EQ(srv.Count("USER"), 0);
}

// A hostile control line that never ends is bounded.
TEST(FtpSession, EndlessReplyLineIsBounded)
{
    FtpScript script;
    script.greeting = {std::string(200000, '2')};
    FtpScriptServer srv(script);
    SessionRun run;
    run.Start(srv.PortText(), "v4", "download");
    double t = run.SecondsToEnd();
    // At the bound, not at the reply deadline of 60 s.
    EXPECT_GE(t, 0);
    EXPECT_LT(t, 8.0);
    EXPECT_EQ(srv.Count("USER"), 0);
}

// However the server answers QUIT, the session ends within its grace time:
// an answer ends it at once (far inside a grace time of 30 s), silence at
// the grace time (1 s, not before).
TEST(FtpSession, QuitEndsOnTimeWhateverTheServerDoes)
{
    struct Case {
        const char* name;
        std::vector<std::string> quitReply;
        const char* dataBroken;
        u64 graceMs;
        double atLeast;
    } cases[] = {
        {"221 and close", {"221 Goodbye.", "!close"}, "", 30000, 0},
        {"426 and close", {"426 Connection closed; transfer aborted.", "!close"}, "", 30000, 0},
        {"426 on the broken data connection, QUIT ignored", {}, "426 Failure writing network stream.", 30000, 0},
        {"ignored", {}, "", 1000, 0.99},
        {"221 but kept open", {"221 Goodbye."}, "", 30000, 0},
    };
    for (const auto& c : cases) {
        FtpScript script;
        script.replies["QUIT"] = c.quitReply;
        script.dataBrokenReply = c.dataBroken;
        FtpScriptServer srv(script);
        SessionRun run;
        run.s->m_ullQuitGraceMs = c.graceMs;
        run.Start(srv.PortText(), "v4", "download");
        ASSERT_TRUE(run.WaitBytes(1 << 20)) << c.name;
        const auto quitAt = steady_clock::now();
        run.s->PostQuit();
        // QUIT on the wire: the data connection is closed, and what its last
        // read brought has been counted once the handlers queued so far ran.
        ASSERT_TRUE(srv.WaitCount("QUIT", 1)) << c.name;
        ASSERT_TRUE(run.Settle()) << c.name;
        const u64 atQuit = run.Received();
        double t = run.SecondsToEnd();
        EXPECT_GE(t, 0) << c.name;
        EXPECT_GE(duration<double>(steady_clock::now() - quitAt).count(), c.atLeast) << c.name;
        EXPECT_LT(t, 10.0) << c.name;
        // The session waited for the server's answer without counting more.
        EXPECT_EQ(run.Received(), atQuit) << c.name;
    }
}

// A quit that comes before the session's control connect has begun (a run
// that stops while a session's start still waits for its thread): no
// connection is owed a QUIT, and none begins after the quit.
TEST(FtpSession, QuitBeforeTheConnectBeganMakesNoConnection)
{
    FtpScriptServer srv(FtpScript{});
    LogCapture log;
    SessionRun run;
    run.s->m_ullQuitGraceMs = 30000;
    // The session's thread is held, so the start and the quit are queued
    // together and the start's own steps come after the quit.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    boost::asio::post(run.pool.Context(0), [released] { released.wait(); });
    run.Start(srv.PortText(), "v4", "download");
    run.s->PostQuit();
    release.set_value();
    const double t = run.SecondsToEnd();
    // At once, far inside the quit's grace time.
    EXPECT_GE(t, 0);
    EXPECT_LT(t, 10.0);
    EXPECT_FALSE(run.connected.load());
    for (const auto& l : log.Lines()) EXPECT_EQ(l.find("Start the asynchronous connect"), std::string::npos) << l;
    EXPECT_EQ(srv.ControlConnections(), 0);
}

// The reply deadline does not run during a transfer. (2 s: each login
// reply must come within it, which a loaded machine may not manage in 1.)
TEST(FtpSession, TransferOutlastsReplyDeadline)
{
    FtpScriptServer srv(FtpScript{});
    SessionRun run;
    run.s->m_ullReplyTimeoutSec = 2;
    run.Start(srv.PortText(), "v4", "download");
    ASSERT_TRUE(run.WaitBytes(1, seconds(10)));
    std::this_thread::sleep_for(milliseconds(3500));
    u64 before = run.Received();
    EXPECT_TRUE(run.WaitBytes(before + (1 << 20), seconds(10))) << "transfer was cut";
    run.s->PostQuit();
    EXPECT_GE(run.SecondsToEnd(), 0);
}

// The server killed mid-transfer: data and control end, the session ends.
TEST(FtpSession, ServerKilledMidTransfer)
{
    for (std::string dir : {"download", "upload"}) {
        auto srv = std::make_unique<FtpScriptServer>(FtpScript{});
        SessionRun run;
        // The closed connections end it, far inside the quit's grace time.
        run.s->m_ullQuitGraceMs = 30000;
        run.Start(srv->PortText(), "v4", dir);
        ASSERT_TRUE(run.WaitBytes(1 << 20)) << dir;
        srv->Shutdown();
        double t = run.SecondsToEnd();
        EXPECT_GE(t, 0) << dir;
        EXPECT_LT(t, 10.0) << dir;
    }
}

// A passive reply during a transfer (a server's stray or repeated 227/229)
// is not acted on: the transfer goes on over its one data connection, and no
// second RETR/STOR goes out.
TEST(FtpSession, PassiveReplyDuringTransferIsIgnored)
{
    const struct {
        const char* mode;
        const char* direction;
        const char* line;
    } cases[] = {
        {"v4", "download", "227 Entering Passive Mode (127,0,0,1,0,9)."},
        {"v4", "upload", "227 Entering Passive Mode (127,0,0,1,0,9)."},
        {"v6", "download", "229 Entering Extended Passive Mode (|||9|)"},
        {"v6", "upload", "229 Entering Extended Passive Mode (|||9|)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.direction);
        const bool v6 = std::string(c.mode) == "v6";
        FtpScriptServer srv(FtpScript{}, v6 ? "::1" : "127.0.0.1");
        LogCapture log;
        SessionRun run;
        run.Start(srv.PortText(), c.mode, c.direction);
        ASSERT_TRUE(run.WaitBytes(1 << 16));
        srv.Say(c.line);
        // Handled once it is logged: the reply is acted on in the same step.
        bool seen = false;
        for (int i = 0; i < 1000 && !seen; ++i) {
            for (const auto& l : log.Lines()) seen = seen || l.find(std::string("Received: ") + c.line) != std::string::npos;
            if (!seen) std::this_thread::sleep_for(milliseconds(5));
        }
        ASSERT_TRUE(seen);
        const u64 after = run.Received() + run.Sent();
        EXPECT_TRUE(run.WaitBytes(after + (1 << 20))) << "the transfer ended";
        EXPECT_EQ(srv.DataConnections(), 1);
        EXPECT_EQ(srv.Count(std::string(c.direction) == "download" ? "RETR" : "STOR"), 1);
        run.s->PostQuit();
        EXPECT_GE(run.SecondsToEnd(), 0);
    }
}

TEST(FtpSession, NoServerStopsWithoutConnection)
{
    unsigned short port;
    {
        FtpScriptServer gone(FtpScript{});
        port = gone.Port();
    }
    SessionRun run;
    run.Start(std::to_string(port), "v4", "download");
    double t = run.SecondsToEnd(seconds(20));
    // At the refusal, not at the connect deadline of 10 s.
    EXPECT_GE(t, 0);
    EXPECT_LT(t, 5.0);
    EXPECT_FALSE(run.connected.load());
}

// The family filter: an IPv6 address in mode v4 is skipped, nothing is tried.
TEST(FtpSession, ModeFiltersTheFamily)
{
    FtpScriptServer srv(FtpScript{}, "::1");
    SessionRun run;
    run.Start(srv.PortText(), "v4", "download", "::1");
    double t = run.SecondsToEnd();
    EXPECT_GE(t, 0);
    EXPECT_FALSE(run.connected.load());
    EXPECT_EQ(srv.ControlConnections(), 0);
}

// A value with a line end in it would send commands of its own: the session
// refuses it before it connects, says which value, and never shows it. An
// empty host name is no host: the resolver must not make it this machine.
TEST(FtpSession, UnusableValuesNeverReachTheServer)
{
    struct Case {
        const char* name;
        std::string host, user, password, file, direction;
        const char* logged;
    } cases[] = {
        {"user", "127.0.0.1", "tester\r\nDELE test_8192m.zip", "s3cr3t-pw", "", "download",
         "refused to log in: the user name"},
        {"password", "127.0.0.1", "tester", "s3cr3t-pw\r\nRMD uploads", "", "upload",
         "refused to log in: the password"},
        {"tab in the password", "127.0.0.1", "tester", "s3cr3t\tpw", "", "download", "refused to log in: the password"},
        {"file name", "127.0.0.1", "tester", "s3cr3t-pw", "test.zip\nDELE other.zip", "download",
         "refused to log in: the file name"},
        {"DEL in the file name", "127.0.0.1", "tester", "s3cr3t-pw", "test\x7f.zip", "download",
         "refused to log in: the file name"},
        {"empty host", "", "tester", "s3cr3t-pw", "", "download", "handle_resolve_cmd Error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FtpScriptServer srv(FtpScript{});
        LogCapture log;
        SessionRun run;
        run.s->m_szFileName = c.file;
        run.s->PostStart(c.host, srv.PortText(), "v4", c.user, c.password, c.direction);
        const double t = run.SecondsToEnd(seconds(20));
        // At once, not at a connect deadline of 10 s.
        EXPECT_GE(t, 0);
        EXPECT_LT(t, 5.0);
        EXPECT_FALSE(run.connected.load());
        EXPECT_EQ(srv.ControlConnections(), 0);
        bool logged = false;
        for (auto& l : log.Lines()) {
            EXPECT_EQ(l.find("s3cr3t"), std::string::npos) << l;
            if (l.find(c.logged) != std::string::npos) logged = true;
        }
        EXPECT_TRUE(logged);
    }
    // An upload sends no file name, so a file name does not stop it.
    FtpScriptServer srv(FtpScript{});
    SessionRun run;
    run.s->m_szFileName = "x\r\ny";
    run.Start(srv.PortText(), "v4", "upload");
    EXPECT_TRUE(run.WaitBytes(1));
}
