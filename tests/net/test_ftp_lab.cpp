// Whole FTP runs against the lab's vsftpd over the shaped link, both
// families and directions, and the faults that must still end on time.
#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "gCommon.h"
#include "support/icmp_lab.h"
#include "net/ftprun.h"
#include "net/session_log.h"

using namespace ZUMO::NET;
using namespace std::chrono;

namespace {
class Sink : public ZUMO::IEngineSink {
public:
    void UpdateProgress(int, int) override {}
    void MessageBox(const wxString& caption, const wxString&) override
    {
        std::lock_guard<std::mutex> l(m);
        captions.push_back(std::string(caption.utf8_str()));
    }
    void PostState(const wxString&) override {}
    std::mutex m;
    std::vector<std::string> captions;
};

std::map<std::string, std::string> Deployment()
{
    std::map<std::string, std::string> d;
    std::ifstream in(velmora_test::SourceDir() + "/config/deployment.env");
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos && line[0] != '#') d[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return d;
}

bool Service(const std::string& what, const std::string& name)
{
    return std::system((icmp_lab::Lab() + " service " + what + " " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Stopping the service ends vsftpd's listener and its session processes at
// once, as a crash would: the runs in progress lose both connections.
bool KillFtpServer(const std::string& service)
{
    return Service("stop", service);
}

// What a vsftpd logged of one client since `from` (a size of its log):
// connections and logins.
struct FtpServerLog {
    int connects = 0, logins = 0;
};
FtpServerLog FtpServerLogSince(const std::string& path, std::streamoff from, const std::string& client)
{
    FtpServerLog seen;
    std::ifstream in(path);
    in.seekg(from);
    const std::string quoted = "Client \"" + client + "\"";
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("CONNECT: " + quoted) != std::string::npos) ++seen.connects;
        if (line.find("OK LOGIN: " + quoted) != std::string::npos) ++seen.logins;
    }
    return seen;
}

class FtpLab : public ::testing::Test {
protected:
    void SetUp() override
    {
        env = icmp_lab::Env();
        ASSERT_FALSE(env["LAB_FTP_V4"].empty()) << "lab.env not found";
        ASSERT_TRUE(icmp_lab::Set("--reset"));
    }
    void TearDown() override
    {
        Service("start", "ftp4");
        Service("start", "ftp6");
        icmp_lab::Set("--reset");
    }
    FtpRunSettings Settings(const std::string& dir, const std::string& family, int sessions, int duration)
    {
        auto dep = Deployment();
        FtpRunSettings s;
        s.direction = dir;
        s.family = family;
        s.host = env[family == "v6" ? "LAB_FTP_V6" : "LAB_FTP_V4"];
        s.user = dep["FTP_USER"];
        s.password = dep["FTP_PASSWORD"];
        s.sessions = sessions;
        s.bufferSize = 65536;
        s.fileName = "test_8192m.zip";
        s.durationSec = duration;
        s.upbound = 1200000;
        s.ifIndex = ::if_nametoindex(env["LAB_SUB_IF"].c_str());
        return s;
    }
    int Run(const FtpRunSettings& s, ZUMO::gCommon& com, Sink& sink, double& took)
    {
        FtpRun run(com, sink, s, DefaultFtpRunHooks());
        auto t0 = steady_clock::now();
        int rc = run.ftp_test();
        took = duration<double>(steady_clock::now() - t0).count();
        return rc;
    }
    std::map<std::string, std::string> env;
};
} // namespace

// 100 Mbit/s link: about 95.6 Mbit/s of IPv4 payload, 94.3 of IPv6.
TEST_F(FtpLab, ShapedRunsSucceedOnTime)
{
    const struct {
        const char* dir;
        const char* family;
        int sessions;
    } cases[] = {{"DL", "v4", 4}, {"UL", "v4", 3}, {"DL", "v6", 4}, {"UL", "v6", 3}};
    for (const auto& c : cases) {
        ZUMO::gCommon com;
        com.gbDLOk = com.gbULOk = true;
        Sink sink;
        double took = 0;
        const int duration = 5;
        int rc = Run(Settings(c.dir, c.family, c.sessions, duration), com, sink, took);
        const std::string what = std::string(c.dir) + " " + c.family;
        EXPECT_EQ(rc, 0) << what;
        EXPECT_LT(took, duration + 2 + 3) << what;
        const bool dl = std::string(c.dir) == "DL";
        const double kbps = dl ? com.gfDLAvgSpeed.load() : com.gfULAvgSpeed.load();
        EXPECT_GT(kbps, 85000) << what;
        EXPECT_LT(kbps, 100000) << what;
        EXPECT_GT(dl ? com.gfDLNicSpeed : com.gfULNicSpeed, kbps) << what;
    }
}

// The server killed mid-run: the failure time runs out on time.
TEST_F(FtpLab, ServerKilledMidRun)
{
    for (std::string dir : {"DL", "UL"}) {
        ZUMO::gCommon com;
        Sink sink;
        const int duration = 5;
        auto s = Settings(dir, "v4", 3, duration);
        double took = 0;
        auto f = std::async(std::launch::async, [&] { return Run(s, com, sink, took); });
        std::this_thread::sleep_for(milliseconds(4500));
        ASSERT_TRUE(KillFtpServer("ftp4"));
        int rc = f.get();
        Service("start", "ftp4");
        if (dir == "DL")
            EXPECT_TRUE(rc == 7 || rc == 4) << rc;
        else
            EXPECT_TRUE(rc == 8 || rc == 5) << rc;
        EXPECT_LT(took, 2 * duration + 2 + 3) << dir;
    }
}

// No FTP server: 2 after the 10 s wait; then the IPv6 run after that IPv4
// "2" tells the user (2 with a ping average, 1 without).
TEST_F(FtpLab, NoServerGivesTwoThenOneOrTwo)
{
    ASSERT_TRUE(Service("stop", "ftp4"));
    ASSERT_TRUE(Service("stop", "ftp6"));
    ZUMO::gCommon com;
    Sink sink;
    double took = 0;
    EXPECT_EQ(Run(Settings("DL", "v4", 3, 5), com, sink, took), 2);
    EXPECT_GT(took, 9.9);
    EXPECT_LT(took, 11.5);
    for (bool pinged : {false, true}) {
        auto s = Settings("DL", "v6", 3, 5);
        s.ftpResultV4 = 2;
        ZUMO::IcmpResult ping6;
        ping6.bFinish = pinged;
        ping6.fAvgRTT = pinged ? 3.0f : -1.0f;
        com.gICMPinfo.Publish(true, ping6);
        Sink box;
        EXPECT_EQ(Run(s, com, box, took), pinged ? 2 : 1);
        EXPECT_LT(took, 11.5);
        std::lock_guard<std::mutex> l(box.m);
        ASSERT_EQ(box.captions.size(), 1u);
        EXPECT_EQ(box.captions[0], pinged ? "Error code=2" : "Error code=1");
    }
}

// A line whose first resolver is silent: every lookup of the FTP host waits
// for it (3 s) before the second answers, so the lookups of all 20 sessions
// the provider's parameters allow are under way at once, and every session
// still logs in.
TEST_F(FtpLab, EverySessionLogsInWhenTheFirstResolverIsSilent)
{
    ASSERT_TRUE(icmp_lab::Set("--names silent-first"));
    constexpr int kSessions = 20;
    auto s = Settings("DL", "v4", kSessions, 5);
    s.host = Deployment()["FTP_HOST"];
    // The lab's names as this test needs them: the name is found, by the
    // second resolver, only after the first one's time-out.
    {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        const auto t0 = steady_clock::now();
        ASSERT_EQ(::getaddrinfo(s.host.c_str(), "21", &hints, &list), 0) << s.host;
        const double took = duration<double>(steady_clock::now() - t0).count();
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr, text, sizeof text);
        ::freeaddrinfo(list);
        EXPECT_EQ(text, env["LAB_FTP_V4"]);
        ASSERT_GT(took, 2.5) << "the lookup did not wait for the silent resolver";
    }
    const std::string serverLog = env["LAB_LOG"] + "/vsftpd4-xfer.log";
    std::streamoff from = 0;
    {
        std::ifstream in(serverLog, std::ios::ate);
        if (in) from = in.tellg();
    }
    ZUMO::gCommon com;
    Sink sink;
    double took = 0;
    velmora_test::LogCapture log;
    Run(s, com, sink, took);
    // vsftpd's session processes write their lines themselves, maybe after
    // the run has ended.
    FtpServerLog seen = FtpServerLogSince(serverLog, from, env["LAB_SUB_V4"]);
    for (int i = 0; i < 100 && seen.logins < kSessions; ++i) {
        std::this_thread::sleep_for(milliseconds(50));
        seen = FtpServerLogSince(serverLog, from, env["LAB_SUB_V4"]);
    }
    const velmora_test::SessionLog sessions = velmora_test::ReadSessionLog(log);
    EXPECT_EQ(seen.connects, kSessions) << seen.connects << " of " << kSessions
                                        << " sessions reached the server; the others logged:" << sessions.unconnected;
    EXPECT_EQ(seen.logins, kSessions) << seen.logins << " of " << kSessions
                                      << " sessions logged in (looked for until 5 s after the run)";
    EXPECT_TRUE(sessions.failedLookups.empty()) << "lookups failed:" << sessions.failedLookups;
}

// A run longer than the 60 s control-reply deadline is not cut.
TEST_F(FtpLab, LongRunIsNotCut)
{
    ZUMO::gCommon com;
    Sink sink;
    double took = 0;
    const int duration = 65;
    EXPECT_EQ(Run(Settings("DL", "v4", 2, duration), com, sink, took), 0);
    EXPECT_GT(com.gfDLSuccessMs, duration * 1000.0);
    EXPECT_LT(took, duration + 2 + 4);
    EXPECT_GT(com.gfDLAvgSpeed.load(), 85000);
}
