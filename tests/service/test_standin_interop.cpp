// The program's client, request code and descrambler against the stand-in
// service, and what the log of such a session holds.
#include <utility>

#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/paramfile.h"
#include "common/requestcode.h"
#include "gCommon.h"
#include "net/descramble.h"
#include "net/httpclient.h"
#include "support/logcapture.h"
#include "support/standin.h"
#include "velmora_settings.h"

using velmora_test::LogCapture;
using velmora_test::StandIn;
using ZUMO::NET::detail::ExchangeOptions;

namespace {

class InteropTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_standin = new StandIn({"--http", "127.0.0.1:0", "--whois", "127.0.0.1:0"}); }
    static void TearDownTestSuite()
    {
        delete s_standin;
        s_standin = nullptr;
    }
    void SetUp() override
    {
        // The ASSERT stops the test at once when the suite-level start failed, rather than letting
        // every request wait out its timeouts.
        ASSERT_TRUE(s_standin->Ok()) << "the stand-in did not start";
        s_standin->Scenario("{}");
        m_state = std::make_unique<ZUMO::gCommon>();
        // The client code reads and writes the global gpCom; the session cookie, for example,
        // lands in its gszCookie. The global points at this test's state until TearDown clears it,
        // and m_state frees that state with the fixture.
        gpCom = m_state.get();
        m_opt.port = s_standin->HttpPort();
        m_opt.connectTimeout = m_opt.writeTimeout = m_opt.readTimeout = std::chrono::milliseconds(5000);
    }
    void TearDown() override { gpCom = nullptr; }

    // Transport errors go to ecOut when the caller passes it; otherwise they are dropped, and the
    // caller sees only the body, which may be empty.
    std::string Get(const std::string& target, boost::system::error_code* ecOut = nullptr)
    {
        boost::system::error_code ec;
        std::string body = ZUMO::NET::detail::HttpGet("127.0.0.1", target, ec, m_opt);
        if (ecOut) *ecOut = ec;
        return body;
    }
    std::string Post(const std::string& target, const wxString& code)
    {
        boost::system::error_code ec;
        return ZUMO::NET::detail::HttpPost("127.0.0.1", target, code.utf8_string(), ec, m_opt);
    }
    std::string LastJournal() const
    {
        auto j = s_standin->Journal();
        return j.empty() ? std::string() : j.back();
    }

    static StandIn* s_standin;
    std::unique_ptr<ZUMO::gCommon> m_state;
    ExchangeOptions m_opt;
};
StandIn* InteropTest::s_standin = nullptr;

TEST_F(InteropTest, FirstCallCookieAndScrambledCodeReadInTheProgram)
{
    s_standin->Scenario(R"({"/app/get_testid2.aspx": {"cookie": "sess0123456789abcdef",
        "keys": {"announcement": "系統維護公告", "Ipv6_Enable": "D"}}})");
    const std::string body = Get("/app/get_testid2.aspx?APP_Platform=windows&App_ver=3.0.3");
    EXPECT_EQ(gpCom->gszCookie.Get(), "CVSID=sess0123456789abcdef");
    KeyValueMap outer = ParseKeyValues(wxString::FromUTF8(body));
    KeyValueMap inner = ParseKeyValues(DescrambleReply(MapValueOrEmpty(outer, "code")));
    EXPECT_EQ(MapValueOrEmpty(inner, "announcement"), wxString(L"系統維護公告"));
    EXPECT_EQ(MapValueOrEmpty(inner, "Ipv6_Enable"), "D");
    EXPECT_EQ(MapValueOrEmpty(inner, "wan_ip"), "127.0.0.1");
    EXPECT_FALSE(MapValueOrEmpty(outer, "agreement").empty());

    // The cookie goes back on the next request.
    Get("/keeptrack.aspx");
    // The journal records each header as a JSON pair, so the search is for that exact text.
    EXPECT_NE(LastJournal().find(R"(["Cookie", "CVSID=sess0123456789abcdef"])"), std::string::npos) << LastJournal();
}

TEST_F(InteropTest, ScrambledAnswersOfEveryLengthDescramble)
{
    // The lengths run from empty to 500 characters and include runs of neighbouring lengths. Each
    // value must come back from the round trip with no character lost or added.
    for (int len : {0, 1, 2, 3, 17, 18, 19, 20, 21, 40, 41, 500}) {
        const std::string value(static_cast<std::size_t>(len), 'v');
        s_standin->Scenario(R"({"/app/get_ip.aspx": {"plain": "wan_ipv4=)" + value + R"("}})");
        const wxString plain = DescrambleReply(wxString::FromUTF8(Get("/app/get_ip.aspx")));
        EXPECT_EQ(plain, "wan_ipv4=" + wxString(value)) << len;
    }
    // With the trailing_newline fault, DescrambleReply does not decode the reply; it returns the
    // text error:wrong string type.
    s_standin->Scenario(R"({"/app/get_content2.aspx": {"fault": "trailing_newline"}})");
    EXPECT_EQ(DescrambleReply(wxString::FromUTF8(Get("/app/get_content2.aspx"))), L"error:wrong string type");
}

TEST_F(InteropTest, ReportsFromBothBuildersDecodeAndPassTheAuthCheck)
{
    s_standin->Scenario(R"({"/app/get_testid2.aspx": {"cookie": "k9x8c7v6b5n4m3a2s1d0"}})");
    Get("/app/get_testid2.aspx?APP_Platform=windows&App_ver=3.0.3");
    // A zone stays in the address: the service reads it, and derives the
    // auth code from it, as it was sent.
    const wxString localIp = "192.0.2.10,fe80::10%12";
    const wxString query = L"App_ver=3.0.3&User_nic=乙太網路介面卡&User_localip=" + localIp + "&User_isp=中華";
    // BuildRequestCode takes the query and the local address separately. The service checks the
    // address in the query against the address the auth code was built from.
    std::string reply = Post("/app/report.aspx", BuildRequestCode(query, localIp));
    EXPECT_NE(reply.find("envcode="), std::string::npos) << reply;
    std::string j = LastJournal();
    EXPECT_NE(j.find(R"("auth": true)"), std::string::npos) << j;
    // The decoded query must appear in the journal unchanged, followed by its auth code. This
    // shows that the zone suffix and the Chinese text survive the encoding.
    EXPECT_NE(j.find(query.utf8_string() + "&auth_code="), std::string::npos) << j;

    const wxString trace = L"App_ver=3.0.3&User_IPversion=4&User_Test_Domain=測試.example&User_LocalIP=" + localIp;
    reply = Post("/app/trace_report.aspx", BuildRequestCodeUcs2(trace, localIp));
    // The trace report uses the UCS-2 builder. An rfind at position 0 acts as a starts-with test
    // on Result_Seq=.
    EXPECT_EQ(reply.rfind("Result_Seq=", 0), 0u) << reply;
    j = LastJournal();
    EXPECT_NE(j.find(R"("auth": true)"), std::string::npos) << j;
    EXPECT_NE(j.find(trace.utf8_string()), std::string::npos) << j;

    // A wrong address in the report fails the check; the client returns the
    // body of that 403 as it returns any other.
    reply = Post("/app/report.aspx", BuildRequestCode("App_ver=1&User_localip=198.51.100.1", localIp));
    EXPECT_EQ(reply, "auth_code check failed");
    EXPECT_NE(LastJournal().find(R"("auth": false)"), std::string::npos);
}

// Faulty cookies without a key=value shape must still leave a non-empty cookie, and reports built
// with it must still pass the check. Clearing the cookie first makes sure the cookie checked comes
// from this round.
TEST_F(InteropTest, CookiesWithoutAKeyStillGiveReportsBothSidesRead)
{
    for (const char* fault : {"short_cookie", "cookie_no_equals"}) {
        s_standin->Scenario(std::string(R"({"/app/get_testid2.aspx": {"fault": ")") + fault + R"("}})");
        gpCom->gszCookie.Clear();
        Get("/app/get_testid2.aspx");
        ASSERT_FALSE(gpCom->gszCookie.Get().empty()) << fault;
        Post("/app/report.aspx", BuildRequestCode("App_ver=1&User_localip=192.0.2.9", "192.0.2.9"));
        EXPECT_NE(LastJournal().find(R"("auth": true)"), std::string::npos) << fault << " " << LastJournal();
    }
}

// The log is captured while a parameter file holding a password is read, a session is opened and
// request codes are built and posted. No captured line may contain any value in the secrets list.
TEST_F(InteropTest, NoPasswordCookieOrCookieDerivedValueReachesTheLog)
{
    LogCapture log;
    const std::string sid = "topsecretsession4242";
    s_standin->Scenario(R"({"/app/get_testid2.aspx": {"cookie": ")" + sid + R"("}})");
    char tmpl[] = "/tmp/velmora-par-XXXXXX";
    // mkdtemp fills in the XXXXXX of tmpl in place. The file and its folder are removed right
    // after ReadParameterFile, so only what the program kept from the file can appear later.
    const std::string dir = mkdtemp(tmpl);
    const std::string par = dir + "/" + ZUMO::kParameterFileName;
    std::ofstream(par) << "FtpUser tester\nFtpPassword filepass77\n";
    ZUMO::ReadParameterFile(par);
    std::remove(par.c_str());
    rmdir(dir.c_str());
    vSetDefaultTest(nullptr);

    Get("/app/get_testid2.aspx?APP_Platform=windows&App_ver=3.0.3");
    const wxString cookie = gpCom->gszCookie.Get();
    ASSERT_EQ(cookie, "CVSID=" + sid);
    const wxString localIp = "192.0.2.10";
    const wxString code = BuildRequestCode("App_ver=3.0.3&User_localip=192.0.2.10", localIp);
    const wxString code2 = BuildRequestCodeUcs2(L"App_ver=3.0.3&User_LocalIP=192.0.2.10&d=測", localIp);
    Post("/app/report.aspx", code);
    XorEncodeUcs2Text(ZUMO::Settings::kQrKey, "12.5,3.2");

    // The list covers both passwords, the cookie and its raw session id, and the values
    // MakeAuthCode and PickSubCode derive from that id. It also holds 24-character slices from
    // near the start of both request codes and from the end of one, so a partial leak of an
    // encoded code also fails.
    const wxString secrets[] = {
        "filepass77", ZUMO::Settings::kFtpPassword, cookie, wxString(sid), PickSubCode(wxString(sid)),
        MakeAuthCode(localIp, wxString(sid)), code.Mid(5, 24), code2.Mid(5, 24), code.Mid(code.length() - 24)};
    // More than 20 lines shows the capture really saw the session; an empty capture would let the
    // search pass without checking anything.
    ASSERT_GT(log.Lines().size(), 20u);
    for (const wxString& s : secrets)
        for (const wxString& line : log.Lines())
            EXPECT_EQ(line.find(s), wxString::npos) << "secret in log line: " << line.utf8_string();
}

} // namespace
