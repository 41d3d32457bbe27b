#pragma once
// Shared pieces of the web-service tests: a fresh shared state, a window
// stand-in that records what the calls ask of it, and the route of the
// calls pointed at a loopback stand-in.
#include <utility>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/sequencesink.h"
#include "gCommon.h"
#include "net/webservice.h"
#include "support/standin.h"

namespace velmora_test {

struct RecordingSequence : ZUMO::ISequenceSink {
    std::vector<std::string> calls;
    void ver_check() override { calls.push_back("ver_check"); }
    void show_agreement() override { calls.push_back("show_agreement"); }
    void vShowErrorAndExit(int code) override { calls.push_back("exit " + std::to_string(code)); }
};

// A port that is free on loopback right now (for listeners that must share one).
inline unsigned short FreeLoopbackPort()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    unsigned short port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

// Journal lines of one request path (or of the WHOIS listeners: "whois"),
// from line `from` of the journal on.
inline std::vector<std::string> JournalOf(const StandIn& s, const std::string& path, std::size_t from = 0)
{
    std::vector<std::string> out;
    const std::string needle = path == "whois" ? "\"kind\": \"whois\"" : "\"path\": \"" + path + "\"";
    const auto all = s.Journal();
    for (std::size_t i = from; i < all.size(); ++i)
        if (all[i].find(needle) != std::string::npos) out.push_back(all[i]);
    return out;
}

inline bool Has(const std::string& line, const std::string& part) { return line.find(part) != std::string::npos; }

// Runs the calls against a stand-in with two web listeners (IPv4, IPv6) and
// three WHOIS listeners on 127.0.0.1..3 sharing one port.
class WebServiceEnv {
public:
    WebServiceEnv()
        : m_whoisPort(FreeLoopbackPort()),
          m_standin({"--http", "127.0.0.1:0", "--http", "[::1]:0", "--whois", Whois(1), "--whois", Whois(2),
                     "--whois", Whois(3)})
    {
    }
    bool Ok() const { return m_standin.Ok(); }
    StandIn& Service() { return m_standin; }
    unsigned short WhoisPort() const { return m_whoisPort; }
    std::string Whois(int n) const { return "127.0.0." + std::to_string(n) + ":" + std::to_string(m_whoisPort); }

    ZUMO::NET::detail::WebRoute Route() const
    {
        ZUMO::NET::detail::WebRoute r;
        r.webHost = "127.0.0.1";
        r.echoFixed = true;
        r.echoV4 = "127.0.0.1";
        r.echoV6 = "::1";
        r.options.port = m_standin.HttpPort(0);
        r.echoPortV4 = m_standin.HttpPort(0);
        r.echoPortV6 = m_standin.HttpPort(1);
        r.options.connectTimeout = r.options.writeTimeout = r.options.readTimeout = std::chrono::milliseconds(5000);
        r.whoisPort = m_whoisPort;
        r.whoisConnect = std::chrono::milliseconds(3000);
        r.whoisTotal = std::chrono::milliseconds(10000);
        return r;
    }

private:
    unsigned short m_whoisPort;
    StandIn m_standin;
};

// A suite of calls against one stand-in: each test gets a fresh shared state
// and the calls' route pointed at the stand-in, and leaves the program's own
// route behind. A suite's SetUp calls this one first and stops on its failure.
class WebServiceSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_env = new WebServiceEnv(); }
    static void TearDownTestSuite()
    {
        delete s_env;
        s_env = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_env->Ok()) << "the stand-in did not start";
        m_state = std::make_unique<ZUMO::gCommon>();
        gpCom = m_state.get();
        ZUMO::NET::detail::SetRoute(s_env->Route());
    }
    void TearDown() override
    {
        ZUMO::NET::detail::SetRoute(ZUMO::NET::detail::DefaultRoute());
        gpCom = nullptr;
    }

    static inline WebServiceEnv* s_env = nullptr;
    std::unique_ptr<ZUMO::gCommon> m_state;
};

} // namespace velmora_test
