// The provider lookup against WHOIS listeners of the stand-in on three
// loopback addresses sharing one port: which servers are asked, what the
// answer's "netname:" line gives, and the bounds of a server that never ends.
#include <utility>

#include <chrono>
#include <thread>
#include <unistd.h>

#include <boost/asio/error.hpp>
#include <gtest/gtest.h>

#include "common/workers.h"
#include "net/isp.h"
#include "net/scriptserver.h"
#include "net/webservice_support.h"

using namespace velmora_test;

namespace {

class IspTest : public WebServiceSuite {
protected:
    void SetUp() override
    {
        WebServiceSuite::SetUp();
        if (HasFatalFailure()) return;
        gpCom->gszWan_ip = "198.51.100.7";
        gpCom->gszIsp = "previous";
        // 127.0.0.4 has no listener: refused at once.
        gpCom->gszWhois_Server[0] = "127.0.0.4";
        gpCom->gszWhois_Server[1] = "127.0.0.2";
        gpCom->gszWhois_Server[2] = "127.0.0.3";
        m_start = s_env->Service().Journal().size();
    }
    // "listener:query" of each WHOIS query this test made.
    std::vector<std::string> Asked()
    {
        auto all = s_env->Service().Journal();
        std::vector<std::string> out;
        for (std::size_t i = m_start; i < all.size(); ++i) {
            if (!Has(all[i], "\"kind\": \"whois\"")) continue;
            for (int n = 1; n <= 3; ++n)
                if (Has(all[i], "\"listener\": \"" + s_env->Whois(n) + "\"")) out.push_back("127.0.0." + std::to_string(n));
        }
        return out;
    }
    // A rule for listener 2 and one for listener 3.
    void Rules(const std::string& second, const std::string& third)
    {
        s_env->Service().Scenario("{\"whois\": {\"listener\": {\"" + s_env->Whois(2) + "\": " + second + ", \"" +
                                  s_env->Whois(3) + "\": " + third + "}}}");
    }

    std::size_t m_start = 0;
};

TEST_F(IspTest, AnswersDecideTheNameAndWhetherTheNextServerIsAsked)
{
    struct Case {
        const char* name;
        std::string second, third;
        wxString isp;
        std::vector<std::string> asked;
    };
    const std::string third = R"({"text": "netname: THIRD\n"})";
    const Case cases[] = {
        {"netname with blanks and CR LF", R"({"text": "inetnum: x\r\nnetname:   \t CORVANE-BB \r\ndescr: y\r\n"})",
         third, "CORVANE-BB", {"127.0.0.2"}},
        {"no netname: no further server", R"({"text": "descr: nothing here\r\n"})", third, "previous",
         {"127.0.0.2"}},
        {"netname in the last line without line end", R"({"text": "descr: a\r\nnetname: LASTLINE"})", third,
         "previous", {"127.0.0.2"}},
        {"marker in another case", R"({"text": "NetName: UPPER\r\nNETNAME: UP\r\n"})", third, "previous",
         {"127.0.0.2"}},
        {"first of two netname lines", R"({"text": "netname: ONE\nnetname: TWO\n"})", third, "ONE",
         {"127.0.0.2"}},
        {"reset: the next server is asked", R"({"fault": "reset"})", third, "THIRD", {"127.0.0.2", "127.0.0.3"}},
        {"empty answer: the next server is asked", R"({"text": ""})", third, "THIRD", {"127.0.0.2", "127.0.0.3"}},
        {"nobody answers", R"({"fault": "reset"})", R"({"text": ""})", "previous", {"127.0.0.2", "127.0.0.3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gpCom->gszIsp = "previous";
        m_start = s_env->Service().Journal().size();
        Rules(c.second, c.third);
        vQueryIsp();
        EXPECT_EQ(gpCom->gszIsp.Get(), c.isp);
        EXPECT_EQ(Asked(), c.asked);
    }
}

TEST_F(IspTest, QueryIsTheWanAddressAndALineEnd)
{
    for (const char* wan : {"198.51.100.7", ""}) {
        SCOPED_TRACE(wan);
        m_start = s_env->Service().Journal().size();
        gpCom->gszWan_ip = wan;
        Rules("{}", "{}");
        vQueryIsp();
        auto all = s_env->Service().Journal();
        ASSERT_GT(all.size(), m_start);
        EXPECT_TRUE(Has(all.back(), std::string("\"query\": \"") + wan + "\\r\\n\"")) << all.back();
    }
}

// A missing server key is no server: nothing goes to this machine's own
// WHOIS port (the stand-in listens on 127.0.0.1 there too).
TEST_F(IspTest, EmptyServerNamesAreSkipped)
{
    gpCom->gszWhois_Server[0] = "";
    gpCom->gszWhois_Server[1] = "";
    Rules("{}", R"({"text": "netname: THIRD\n"})");
    vQueryIsp();
    EXPECT_EQ(Asked(), std::vector<std::string>{"127.0.0.3"});
    EXPECT_EQ(gpCom->gszIsp.Get(), "THIRD");

    boost::system::error_code ec;
    ZUMO::NET::detail::WhoisOptions opt;
    opt.port = s_env->WhoisPort();
    EXPECT_EQ(ZUMO::NET::detail::GetIsp("", "x", ec, opt), "");
    EXPECT_EQ(ec, boost::asio::error::host_not_found);
}

TEST_F(IspTest, NameFromTheCodePage)
{
    // Big5 bytes of "中華" after the marker.
    wxString name;
    ASSERT_TRUE(ZUMO::NET::detail::NetnameOf("netname: \xA4\xA4\xB5\xD8\r\n", name));
    EXPECT_EQ(name, wxString(L"中華"));
    ASSERT_TRUE(ZUMO::NET::detail::NetnameOf("netname:   \r\n", name));
    EXPECT_EQ(name, "");
}

TEST_F(IspTest, AServerThatNeverClosesIsBounded)
{
    // Hangs without a byte, then one that trickles forever (a byte every
    // 50 ms, never a close): both end at the total deadline as a failed
    // read, so a deadline per read would never end the second, and no name
    // is taken from the part that did arrive.
    auto route = s_env->Route();
    route.whoisTotal = std::chrono::milliseconds(1500);
    ZUMO::NET::detail::SetRoute(route);
    Rules(R"({"fault": "hang"})",
          R"({"fault": "trickle", "trickle_interval": 0.05, "trickle_forever": true, "text": "netname: SLOW\n"})");
    const auto start = std::chrono::steady_clock::now();
    vQueryIsp();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(Asked(), (std::vector<std::string>{"127.0.0.2", "127.0.0.3"}));
    EXPECT_LT(took, std::chrono::seconds(8));
    EXPECT_GE(took, std::chrono::milliseconds(2 * 1400));
    EXPECT_EQ(gpCom->gszIsp.Get(), "previous");

    // A trickled answer that is complete within the deadline is taken (its
    // 14 bytes take about a tenth of the deadline).
    Rules(R"({"fault": "hang"})", R"({"fault": "trickle", "trickle_interval": 0.01, "text": "netname: SLOW\n"})");
    vQueryIsp();
    EXPECT_EQ(gpCom->gszIsp.Get(), "SLOW");

    boost::system::error_code ec;
    ZUMO::NET::detail::WhoisOptions opt;
    opt.port = s_env->WhoisPort();
    opt.totalTimeout = std::chrono::milliseconds(500);
    Rules(R"({"fault": "hang"})", "{}");
    EXPECT_EQ(ZUMO::NET::detail::GetIsp("127.0.0.2", "x", ec, opt), "");
    EXPECT_EQ(ec, boost::asio::error::timed_out);
    Rules(R"({"fault": "trickle", "trickle_interval": 0.02, "trickle_forever": true, "text": "a"})", "{}");
    EXPECT_EQ(ZUMO::NET::detail::GetIsp("127.0.0.2", "x", ec, opt), "");
    EXPECT_EQ(ec, boost::asio::error::timed_out);
}

TEST_F(IspTest, AnAnswerBeyondTheSizeBoundIsCutThere)
{
    std::string big(70000, 'a');
    Rules("{\"text\": \"" + big + "\"}", "{}");
    boost::system::error_code ec;
    ZUMO::NET::detail::WhoisOptions opt;
    opt.port = s_env->WhoisPort();
    const std::string answer = ZUMO::NET::detail::GetIsp("127.0.0.2", "x", ec, opt);
    EXPECT_EQ(answer.size(), 64u * 1024u);
    EXPECT_FALSE(ec) << ec.message();

    EXPECT_EQ(ZUMO::NET::detail::GetIsp("127.0.0.4", "x", ec, opt), "");
    EXPECT_EQ(ec, boost::asio::error::connection_refused);
}

// The close path's stop ends a lookup at once, whatever step it waits on,
// long before the step's own deadline, and no further server is asked.
TEST_F(IspTest, TheStopFlagEndsTheLookupWhateverItWaitsOn)
{
    using namespace std::chrono_literals;
    auto& workers = ZUMO::WorkerRegistry::Instance();
    // Set from another thread while the lookup waits.
    auto stopLater = [&workers] {
        return std::thread([&workers] {
            std::this_thread::sleep_for(300ms);
            workers.RequestStop();
        });
    };
    enum class Step { Connect, Read };
    const struct {
        const char* name;
        Step step;
    } cases[] = {{"connect", Step::Connect}, {"read", Step::Read}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A listener that never accepts, its queue full: the connect waits.
        velmora_test::ScriptServer full(AF_INET, 0);
        std::vector<int> fillers;
        ZUMO::NET::detail::WhoisOptions opt;
        opt.connectTimeout = opt.totalTimeout = 30s;
        if (c.step == Step::Connect) {
            fillers = velmora_test::FillBacklog(full.Port());
            opt.port = full.Port();
        } else {
            Rules(R"({"fault": "hang"})", "{}");
            opt.port = s_env->WhoisPort();
        }
        std::thread stopper = stopLater();
        boost::system::error_code ec;
        const auto start = std::chrono::steady_clock::now();
        const std::string answer =
            ZUMO::NET::detail::GetIsp(c.step == Step::Connect ? "127.0.0.1" : "127.0.0.2", "x", ec, opt);
        const auto took = std::chrono::steady_clock::now() - start;
        stopper.join();
        workers.ClearStop();
        for (int fd : fillers) close(fd);
        EXPECT_EQ(answer, "");
        EXPECT_EQ(ec, boost::asio::error::operation_aborted) << ec.message();
        EXPECT_LT(took, 10s);
    }

    // Three servers that accept and stall: the first one's wait ends at the
    // stop and the other two are not asked.
    gpCom->gszWhois_Server[0] = "127.0.0.1";
    s_env->Service().Scenario(R"({"whois": {"fault": "hang"}})");
    auto route = s_env->Route();
    route.whoisTotal = 5s;
    ZUMO::NET::detail::SetRoute(route);
    m_start = s_env->Service().Journal().size();
    std::thread stopper = stopLater();
    const auto start = std::chrono::steady_clock::now();
    vQueryIsp();
    const auto took = std::chrono::steady_clock::now() - start;
    stopper.join();
    workers.ClearStop();
    EXPECT_LT(took, 10s);
    EXPECT_EQ(Asked().size(), 1u);
    EXPECT_EQ(gpCom->gszIsp.Get(), "previous");
}

} // namespace
