// The speed-test calls and their answer handling against the stand-in
// service on loopback: what each call sends, what it writes into the shared
// state, and what it does when the service fails or answers badly.
#include <utility>

#include <gtest/gtest.h>

#include "common/paramfile.h"
#include "common/workers.h"
#include "net/descramble.h"
#include "net/webservice_support.h"
#include "support/logcapture.h"
#include "velmora_settings.h"

using namespace velmora_test;
using ZUMO::NET::detail::SetRoute;

namespace {

// Each test starts with an empty scenario, app version "3.0.3" and both WAN addresses "null". The
// minimum IPv4 round trip is 1000000, which the session rule treats as not yet measured.
class WebServiceTest : public WebServiceSuite {
protected:
    void SetUp() override
    {
        WebServiceSuite::SetUp();
        if (HasFatalFailure()) return;
        Service().Scenario("{}");
        gpCom->gszAppVersion = "3.0.3";
        gpCom->gszWanIPv4 = "null";
        gpCom->gszWanIPv6 = "null";
        gpCom->gICMPinfo.iMinRTT4 = 1000000;
        // The journal holds every earlier test's requests; its size now is the point from which
        // Calls reads.
        m_journalStart = Service().Journal().size();
    }
    static StandIn& Service() { return s_env->Service(); }
    // Journal lines of this test only.
    std::vector<std::string> Calls(const std::string& path) { return JournalOf(Service(), path, m_journalStart); }

    std::size_t m_journalStart = 0;
    // Records what the calls ask of the dialog, as strings such as "ver_check", "show_agreement"
    // or "exit 10".
    RecordingSequence m_dlg;
};

// ---- first call ---------------------------------------------------------

TEST_F(WebServiceTest, FirstCallFillsTheStateChecksTheVersionAndLooksUpTheProvider)
{
    Service().Scenario(R"({"/app/get_testid2.aspx": {"agreement": "條款一", "keys": {
        "ver_server": "3.0.4", "ver_min": "3.0.1", "update_url": "http://u.example/d", "Ipv6_Enable": "B",
        "announcement": "EMPTY", "Whois_Server1": "127.0.0.2", "Whois_Server2": "127.0.0.3",
        "Whois_Server3": "127.0.0.1", "wan_ip": "198.51.100.7"}},
        "whois": {"netname": "CORVANE-BB"}})");
    send_http_a1(m_dlg);
    // A good answer leads to exactly one dialog call, the version check.
    EXPECT_EQ(m_dlg.calls, std::vector<std::string>{"ver_check"});
    EXPECT_EQ(gpCom->gszAgreement, wxString(L"條款一"));
    EXPECT_EQ(gpCom->gszAgreementShown, wxString(L"條款一"));
    EXPECT_EQ(gpCom->gszVer_server, "3.0.4");
    EXPECT_EQ(gpCom->gszVer_min, "3.0.1");
    EXPECT_EQ(gpCom->gszUpdate_url, "http://u.example/d");
    EXPECT_EQ(gpCom->gszIpv6_Enable, "B");
    // An announcement of "EMPTY" is stored as "".
    EXPECT_EQ(gpCom->gszAnnouncement, "");
    EXPECT_EQ(gpCom->gszWhois_Server[0], "127.0.0.2");
    EXPECT_EQ(gpCom->gszWhois_Server[2], "127.0.0.1");
    EXPECT_EQ(gpCom->gszWan_ip.Get(), "198.51.100.7");
    EXPECT_EQ(gpCom->gszIsp.Get(), "CORVANE-BB");
    auto first = Calls("/app/get_testid2.aspx");
    ASSERT_EQ(first.size(), 1u);
    // The call carries the platform and app version in its query.
    EXPECT_TRUE(Has(first[0], R"("target": "/app/get_testid2.aspx?APP_Platform=windows&App_ver=3.0.3")"));
    auto whois = Calls("whois");
    ASSERT_EQ(whois.size(), 1u) << "the first answering server ends the lookup";
    EXPECT_TRUE(Has(whois[0], s_env->Whois(2)));
    // The WHOIS query is the answer's WAN address followed by CR LF.
    EXPECT_TRUE(Has(whois[0], R"("query": "198.51.100.7\r\n")"));
}

TEST_F(WebServiceTest, FailedFirstCallFallsBackToBuiltInTermsAndModeDAnErrorPageIsAnAnswer)
{
    wxString terms;
    // The built-in terms are all gServiceTerms parts joined in order.
    for (std::size_t i = 0; i < gServiceTermsCount; ++i) terms += gServiceTerms[i];
    ASSERT_FALSE(terms.empty());
    // Only no body is a failed call; the status is not looked at, so an error
    // page is read as the answer (one without any key).
    for (const char* fault : {"empty", "reset", "404", "500"}) {
        // "empty" and "reset" give no body. 404 and 500 send a page, which is parsed as an answer
        // with no keys.
        const bool failed = std::string(fault) == "empty" || std::string(fault) == "reset";
        for (bool shown : {false, true}) {
            SCOPED_TRACE(std::string(fault) + (shown ? " shown" : " not shown"));
            m_dlg.calls.clear();
            // gbAnnounceShown decides whether a failed call overwrites the agreement with the
            // built-in terms; when it is set, "old" is kept.
            gpCom->gbAnnounceShown = shown;
            gpCom->gszAgreement = "old";
            gpCom->gszAgreementShown = "old";
            // The presets make each outcome visible: "T" becomes "D" on failure and "" when an
            // error page is read.
            gpCom->gszIpv6_Enable = "T";
            gpCom->gszIsp = "before";
            Service().Scenario(std::string(R"({"/app/get_testid2.aspx": {"fault": ")") + fault + "\"}}");
            send_http_a1(m_dlg);
            if (failed) {
                EXPECT_EQ(m_dlg.calls, std::vector<std::string>{"show_agreement"});
                EXPECT_EQ(gpCom->gszIpv6_Enable, "D");
                EXPECT_EQ(gpCom->gszAgreement, shown ? wxString("old") : terms);
                EXPECT_EQ(gpCom->gszAgreementShown, shown ? wxString("old") : terms);
            } else {
                EXPECT_EQ(m_dlg.calls, std::vector<std::string>{"ver_check"});
                EXPECT_EQ(gpCom->gszIpv6_Enable, "");
                EXPECT_EQ(gpCom->gszAgreement, "");
                EXPECT_EQ(gpCom->gszAgreementShown, "");
            }
            // No run changes the ISP, and the check after the loop shows that no WHOIS lookup is
            // made.
            EXPECT_EQ(gpCom->gszIsp.Get(), "before");
        }
    }
    EXPECT_TRUE(Calls("whois").empty());
}

// ---- second call ----------------------------------------------------------

TEST_F(WebServiceTest, SecondCallStoresTheTestParametersAndMasksThePasswordInTheLog)
{
    // Captures the log to check that the password is stored but never logged, while the URL is.
    LogCapture log;
    Service().Scenario(R"({"/app/get_content2.aspx": {"keys": {"test_permission": "TRUE",
        "url": "ftp.corvane.example", "uid": "u1", "pwd": "s3cr3t-pw", "ul_duration": "12", "dl_duration": "8",
        "ul_session": "6", "dl_session": "5", "Test_upbound": "2500.5", "user_rate": "",
        "dl_path": "/d.bin", "ul_path": "/up", "HotFix": "KB1,KB2", "Exe": "a,b"}}})");
    send_http_a2(m_dlg);
    // An accepted answer needs no dialog call.
    EXPECT_TRUE(m_dlg.calls.empty());
    EXPECT_EQ(gpCom->gszFtpServer, "ftp.corvane.example");
    EXPECT_EQ(gpCom->gszFtpUser, "u1");
    EXPECT_EQ(gpCom->gszFtpPassword, "s3cr3t-pw");
    EXPECT_EQ(gpCom->giUl_duration, 12);
    EXPECT_EQ(gpCom->giDl_duration, 8);
    EXPECT_EQ(gpCom->giUL_session, 6);
    EXPECT_EQ(gpCom->giDL_session, 5);
    EXPECT_DOUBLE_EQ(gpCom->gfTest_upbound, 2500.5);
    EXPECT_EQ(gpCom->gszDl_path, "/d.bin");
    EXPECT_EQ(gpCom->gszUl_path, "/up");
    EXPECT_EQ(gpCom->gszHotFix, "KB1,KB2");
    EXPECT_EQ(gpCom->gszExe, "a,b");
    // With no user rate and the round trip not measured, the buffers take the larger sizes 32768
    // and 131072, as in the session rule test.
    EXPECT_EQ(gpCom->giUL_Buffersize, 32768);
    EXPECT_EQ(gpCom->giDL_Buffersize, 131072);
    EXPECT_TRUE(log.Has("send_http_a2"));
    EXPECT_TRUE(log.Has("end send_http_a2"));
    EXPECT_TRUE(log.Mentions("url=ftp.corvane.example"));
    EXPECT_FALSE(log.Mentions("s3cr3t-pw"));
}

TEST_F(WebServiceTest, RefusedTestExitsWithCode10AndWritesNothing)
{
    struct Case {
        const char* scenario;
        bool permitted;
    };
    const Case cases[] = {
        {R"({"/app/get_content2.aspx": {"keys": {"test_permission": "F", "url": "x.example"}}})", false},
        {R"({"/app/get_content2.aspx": {"keys": {"test_permission": null, "url": "x.example"}}})", false},
        {R"({"/app/get_content2.aspx": {"fault": "garbage"}})", false},
        // An error page is an answer too, and one without the permission.
        {R"({"/app/get_content2.aspx": {"fault": "500"}})", false},
        {R"({"/app/get_content2.aspx": {"fault": "404"}})", false},
        {R"({"/app/get_content2.aspx": {"keys": {"test_permission": "TRUE", "url": "x.example"}}})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        m_dlg.calls.clear();
        // A refused test must leave both of these values untouched.
        gpCom->gszFtpServer = "unchanged";
        gpCom->giUL_session = -7;
        Service().Scenario(c.scenario);
        send_http_a2(m_dlg);
        if (c.permitted) {
            EXPECT_TRUE(m_dlg.calls.empty());
            EXPECT_EQ(gpCom->gszFtpServer, "x.example");
        } else {
            // Each refused answer asks the dialog to exit with code 10.
            EXPECT_EQ(m_dlg.calls, std::vector<std::string>{"exit 10"});
            EXPECT_EQ(gpCom->gszFtpServer, "unchanged");
            EXPECT_EQ(gpCom->giUL_session, -7);
        }
    }
}

TEST_F(WebServiceTest, SecondCallNumbersThatAreNotNumbersTakeTheirDefaults)
{
    Service().Scenario(R"({"/app/get_content2.aspx": {"keys": {"ul_duration": "-5", "dl_duration": "10s",
        "ul_session": "abc", "dl_session": "", "Test_upbound": "1e5", "user_rate": ""}}})");
    send_http_a2(m_dlg);
    // A negative duration and non-number session counts fall back: -5 gives 15, "abc" gives 4 and
    // "" gives 3.
    EXPECT_EQ(gpCom->giUl_duration, 15);
    EXPECT_EQ(gpCom->giDl_duration, 10);
    EXPECT_EQ(gpCom->giUL_session, 4);
    EXPECT_EQ(gpCom->giDL_session, 3);
    // "1e5" is not read as 100000; Test_upbound takes 1000000.0 instead.
    EXPECT_DOUBLE_EQ(gpCom->gfTest_upbound, 1000000.0);

    Service().Scenario(R"({"/app/get_content2.aspx": {"keys": {"Test_upbound": "0", "ul_session": "-2",
        "user_rate": ""}}})");
    send_http_a2(m_dlg);
    // 0 is stored as an upload bound, not replaced by a default.
    EXPECT_DOUBLE_EQ(gpCom->gfTest_upbound, 0.0);
    EXPECT_EQ(gpCom->giUL_session, -2) << "sessions are read as signed numbers";
}

TEST_F(WebServiceTest, SessionAndBufferRuleByUserRateAndMinimumRoundTrip)
{
    // The answer asks for 25 upload and 7 download sessions.
    struct Case {
        const char* userRate;
        int minRtt;
        const char* stored;
        int ulSession, dlSession, ulBuffer, dlBuffer;
    };
    // Without a user rate, a minimum round trip above 60 (999999 included) marks a slow line: 1
    // session each way, buffers 8192 and 16384. 60 or less, or the unmeasured 1000000, gives the 7
    // download sessions asked, the 25 upload sessions capped at 20, and buffers 32768 and 131072.
    const Case cases[] = {
        {"", 61, "", 1, 1, 8192, 16384},
        {"", 60, "", 20, 7, 32768, 131072},
        {"", 1000000, "", 20, 7, 32768, 131072}, // not measured yet: not a slow line
        {"", 999999, "", 1, 1, 8192, 16384},
        // A user rate decides whatever the round trip: the sessions at most 20.
        {"  12288,4096", 61, "12288,4096", 20, 7, 32768, 131072},
        {"1024,64", 10, "1024,64", 1, 1, 8192, 4096},
        {"5000", 61, "5000", 20, 1, 32768, 16384},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("rate '") + c.userRate + "' rtt " + std::to_string(c.minRtt));
        gpCom->gICMPinfo.iMinRTT4 = c.minRtt;
        Service().Scenario(std::string(R"({"/app/get_content2.aspx": {"keys": {"ul_session": "25",
            "dl_session": "7", "user_rate": ")") + c.userRate + "\"}}}");
        send_http_a2(m_dlg);
        EXPECT_EQ(gpCom->gszUser_rate, c.stored);
        EXPECT_EQ(gpCom->giUL_session, c.ulSession);
        EXPECT_EQ(gpCom->giDL_session, c.dlSession);
        EXPECT_EQ(gpCom->giUL_Buffersize, c.ulBuffer);
        EXPECT_EQ(gpCom->giDL_Buffersize, c.dlBuffer);
    }
}

// Counts no line needs are clamped and logged here too, as for the file.
TEST_F(WebServiceTest, AbsurdSessionCountsAreClampedAndLogged)
{
    LogCapture log;
    // A fast round trip, so the clamp below is not the slow-line rule.
    gpCom->gICMPinfo.iMinRTT4 = 30;
    Service().Scenario(R"({"/app/get_content2.aspx": {"keys": {"ul_session": "100000", "dl_session": "2147483647",
        "user_rate": ""}}})");
    send_http_a2(m_dlg);
    // Both counts end at 20, while the log names 64 as the limit they exceeded.
    EXPECT_EQ(gpCom->giUL_session, 20);
    EXPECT_EQ(gpCom->giDL_session, 20);
    EXPECT_TRUE(log.Mentions("ul_session=100000 exceeds 64"));
    EXPECT_TRUE(log.Mentions("dl_session=2147483647 exceeds 64"));
}

TEST_F(WebServiceTest, FailedSecondCallUsesTheBuiltInParameters)
{
    // The expected values come from running vSetDefaultTest on a separate state. gpCom is switched
    // to it and switched back before the call under test.
    ZUMO::gCommon expect;
    {
        ZUMO::gCommon* mine = gpCom;
        gpCom = &expect;
        vSetDefaultTest(nullptr);
        gpCom = mine;
    }
    Service().Scenario(R"({"/app/get_content2.aspx": {"fault": "empty"}})");
    // An empty answer loads the built-in parameters with no dialog call.
    send_http_a2(m_dlg);
    EXPECT_TRUE(m_dlg.calls.empty());
    EXPECT_EQ(gpCom->gszFtpServer, expect.gszFtpServer);
    EXPECT_EQ(gpCom->giUL_session, expect.giUL_session);
    EXPECT_EQ(gpCom->giDL_Buffersize, expect.giDL_Buffersize);
    EXPECT_EQ(gpCom->giUl_duration, expect.giUl_duration);
}

// ---- query ------------------------------------------------------------------

TEST_F(WebServiceTest, QueryCarriesItsValuesInOrderPercentEncoded)
{
    // With the state as set up, the query has no Isp entry, and the "null" WAN values still go in.
    EXPECT_EQ(ZUMO::NET::QueryQ(), "?App_ver=3.0.3&wan_ipv4=null&wan_ipv6=null");
    gpCom->gszIsp = wxString::FromUTF8("Corvane 寬頻\r\nX: y&z=1");
    gpCom->gszWanIPv4 = "192.0.2.9";
    gpCom->gszWanIPv6 = "2001:db8::5";
    // Values are UTF-8 and percent-encoded: space becomes %20, CR LF %0D%0A, ":" %3A, "&" %26 and
    // "=" %3D. The ISP text therefore cannot split into further keys.
    EXPECT_EQ(ZUMO::NET::QueryQ(), "?App_ver=3.0.3&Isp=Corvane%20%E5%AF%AC%E9%A0%BB%0D%0AX%3A%20y%26z%3D1"
                                   "&wan_ipv4=192.0.2.9&wan_ipv6=2001%3Adb8%3A%3A5");

    // The service reads back exactly the values, for both calls that carry Q.
    send_http_a2(m_dlg);
    // The trace configuration request carries the same query.
    send_http_GetTraceConfig(m_dlg);
    for (const char* path : {"/app/get_content2.aspx", "/app/get_trace_cfg.aspx"}) {
        auto calls = Calls(path);
        ASSERT_EQ(calls.size(), 1u) << path;
        // The service decodes the query back into the original values, in the same order.
        EXPECT_TRUE(Has(calls[0], R"("query": [["App_ver", "3.0.3"], ["Isp", "Corvane 寬頻\r\nX: y&z=1"], )"
                                  R"(["wan_ipv4", "192.0.2.9"], ["wan_ipv6", "2001:db8::5"]])"))
            << calls[0];
    }
}

// ---- address echo -------------------------------------------------------------

TEST_F(WebServiceTest, AddressEchoForBothFamiliesWithTheIPv6HostBracketed)
{
    LogCapture log;
    // One echo call per family. The web server addresses and WAN addresses all come back as the
    // loopback address of each family.
    vReportUserWanIP(m_dlg);
    EXPECT_EQ(gpCom->gszWebServerIpV4, "127.0.0.1");
    EXPECT_EQ(gpCom->gszWebServerIpV6, "::1");
    EXPECT_EQ(gpCom->gszWanIPv4.Get(), "127.0.0.1");
    EXPECT_EQ(gpCom->gszWanIPv6.Get(), "::1");
    auto calls = Calls("/app/get_ip.aspx");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(Has(calls[0], R"(["Host", "127.0.0.1"])")) << calls[0];
    // An IPv6 host goes into the Host header in brackets.
    EXPECT_TRUE(Has(calls[1], R"(["Host", "[::1]"])")) << calls[1];
    EXPECT_TRUE(log.Has("WebServerIpV6:::1"));
    EXPECT_TRUE(log.Has("WanIPv4=127.0.0.1"));
    EXPECT_TRUE(log.Has("WanIPv6=::1"));
}

TEST_F(WebServiceTest, FailedOrSkippedEchoLeavesNull)
{
    // IPv4 answers nothing; IPv6 answers without its key (stored as "").
    Service().Scenario("{\"/app/get_ip.aspx\": {\"listener\": {\"127.0.0.1:" +
                       std::to_string(Service().HttpPort(0)) + "\": {\"fault\": \"empty\"}, \"[::1]:" +
                       std::to_string(Service().HttpPort(1)) + "\": {\"keys\": {\"wan_ipv6\": null}}}}}");
    vReportUserWanIP(m_dlg);
    // A failed echo keeps "null", and an answer without the key stores "".
    EXPECT_EQ(gpCom->gszWanIPv4.Get(), "null");
    EXPECT_EQ(gpCom->gszWanIPv6.Get(), "");

    // An error page is an answer: it descrambles to no key, so "".
    Service().Scenario(R"({"/app/get_ip.aspx": {"fault": "500"}})");
    gpCom->gszWanIPv4 = "null";
    gpCom->gszWanIPv6 = "null";
    vReportUserWanIP(m_dlg);
    EXPECT_EQ(gpCom->gszWanIPv4.Get(), "");
    EXPECT_EQ(gpCom->gszWanIPv6.Get(), "");

    // No address for a family: its echo is not asked at all.
    auto route = s_env->Route();
    route.echoV6.clear();
    SetRoute(route);
    gpCom->gszWanIPv6 = "null";
    Service().Scenario("{}");
    const std::size_t before = Calls("/app/get_ip.aspx").size();
    vReportUserWanIP(m_dlg);
    EXPECT_EQ(Calls("/app/get_ip.aspx").size(), before + 1);
    EXPECT_EQ(gpCom->gszWanIPv4.Get(), "127.0.0.1");
    EXPECT_EQ(gpCom->gszWanIPv6.Get(), "null");
}

// ---- trace configuration ---------------------------------------------------

TEST_F(WebServiceTest, TraceConfigurationTakesItsListsAndNumbers)
{
    LogCapture log;
    Service().Scenario(R"({"/app/get_trace_cfg.aspx": {"keys": {"Test_Allow": "T", "Default_URL": "a,,b",
        "DNS_List": "a,b,", "MTR_Interval": "500ms", "MTR_Run_Time": "60", "MTR_Size": "",
        "MTR_PL_Timeout": "x", "Timeout_Nslookup": "3", "Report_URL": "http://r.example/t"}}})");
    send_http_GetTraceConfig(m_dlg);
    const auto& t = gpCom->gTracertInfo;
    EXPECT_TRUE(gpCom->gbTest_Allow.load());
    // Inner empty items are kept ("a,,b" gives three), but a trailing empty one is dropped ("a,b,"
    // gives two).
    EXPECT_EQ(t.vDefault_URL, (std::vector<wxString>{"a", "", "b"}));
    EXPECT_EQ(t.vDNS_List, (std::vector<wxString>{"a", "b"}));
    // Numbers that do not parse take defaults: "500ms" and "x" give 1000, "" gives 64, while "60"
    // and "3" are taken as given.
    EXPECT_EQ(t.iMTR_Interval, 1000);
    EXPECT_EQ(t.iMTR_Run_Time, 60);
    EXPECT_EQ(t.iMTR_Size, 64);
    EXPECT_EQ(t.iMTR_PL_Timeout, 1000);
    EXPECT_EQ(t.iTimeout_Nslookup, 3);
    EXPECT_EQ(t.szReport_URL, "http://r.example/t");
    EXPECT_TRUE(log.Has("Test_Allow=T"));
    EXPECT_TRUE(log.Has(wxString::FromUTF8("完成擷取get_trace_cfg參數")));

    // A second parse appends again; empty lists append the built-in ones.
    Service().Scenario(R"({"/app/get_trace_cfg.aspx": {"keys": {"Test_Allow": "T", "Default_URL": "",
        "DNS_List": "", "Report_URL": ""}}})");
    send_http_GetTraceConfig(m_dlg);
    // The second parse appends to the lists instead of replacing them. Empty lists and an empty
    // Report_URL bring in the built-in targets, resolvers and report address.
    std::vector<wxString> urls{"a", "", "b"};
    for (const char* h : ZUMO::Settings::kTraceTargets) urls.push_back(h);
    std::vector<wxString> dns{"a", "b"};
    for (const char* h : ZUMO::Settings::kResolvers) dns.push_back(h);
    EXPECT_EQ(t.vDefault_URL, urls);
    EXPECT_EQ(t.vDNS_List, dns);
    EXPECT_EQ(t.szReport_URL, wxString("http://") + ZUMO::Settings::kWebHost + "/app/trace_report.aspx");
}

// The flag that lets the diagnostics open comes only once the lists and
// numbers are all written: at every record the parse logs on its way (each
// list item, the closing line) it is still off, also on a second parse.
TEST_F(WebServiceTest, TraceConfigurationIsAllowedOnlyWhenWhole)
{
    // Notes whether the trace flag was on at each log record, then passes the record on.
    class FlagAtEachRecord : public LogCapture {
    public:
        std::vector<std::pair<wxString, bool>> seen;

    protected:
        void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override
        {
            seen.emplace_back(msg, gpCom->gbTest_Allow.load());
            LogCapture::DoLogRecord(level, msg, info);
        }
    };
    Service().Scenario(R"({"/app/get_trace_cfg.aspx": {"keys": {"Test_Allow": "T", "Default_URL": "a,b",
        "DNS_List": "c", "Report_URL": "http://r.example/t"}}})");
    for (int parse = 0; parse < 2; ++parse) {
        SCOPED_TRACE(parse);
        FlagAtEachRecord log;
        send_http_GetTraceConfig(m_dlg);
        EXPECT_TRUE(gpCom->gbTest_Allow.load());
        int writes = 0;
        for (const auto& [msg, allowed] : log.seen) {
            if (!msg.StartsWith("Default_URL:") && !msg.StartsWith("DNS_List:") &&
                msg != wxString::FromUTF8("完成擷取get_trace_cfg參數"))
                continue;
            ++writes;
            EXPECT_FALSE(allowed) << msg;
        }
        // Each parse logs every item of the whole list. The first logs 2 URLs, 1 resolver and the
        // closing line, which is 4. The second appends again, so 4 URLs, 2 resolvers and the
        // closing line make 7.
        EXPECT_EQ(writes, parse == 0 ? 4 : 7);
    }
}

TEST_F(WebServiceTest, TraceNotAllowedOrFailedLeavesTheSettingsAlone)
{
    auto& t = gpCom->gTracertInfo;
    // Values the rejected configurations must not touch.
    t.vDefault_URL = {"kept"};
    t.iMTR_Interval = 777;
    for (const char* scenario : {R"({"/app/get_trace_cfg.aspx": {"keys": {"Test_Allow": "F"}}})",
                                 R"({"/app/get_trace_cfg.aspx": {"fault": "empty"}})",
                                 R"({"/app/get_trace_cfg.aspx": {"fault": "garbage"}})",
                                 R"({"/app/get_trace_cfg.aspx": {"fault": "404"}})"}) {
        SCOPED_TRACE(scenario);
        LogCapture log;
        // Set first so that clearing it can be seen.
        gpCom->gbTest_Allow = true;
        Service().Scenario(scenario);
        send_http_GetTraceConfig(m_dlg);
        EXPECT_FALSE(gpCom->gbTest_Allow.load());
        EXPECT_EQ(t.vDefault_URL, std::vector<wxString>{"kept"});
        EXPECT_EQ(t.iMTR_Interval, 777);
        // Only an empty answer is a failed call; an error page is read.
        const bool empty = std::string(scenario).find("empty") != std::string::npos;
        // Only an empty answer logs the connection failure. The other three log "Test_Allow=F",
        // since they are read as answers without permission.
        EXPECT_EQ(log.Has(wxString::FromUTF8("get trace cfg失敗:Webservice連接失敗")), empty);
        EXPECT_EQ(log.Has("Test_Allow=F"), !empty);
    }
}

// ---- calls without an answer ----------------------------------------------------

TEST_F(WebServiceTest, InitialiseAndKeepTrackCallsReachTheServiceAndIgnoreFailures)
{
    // A cookie shows which calls carry it.
    gpCom->gszCookie = "CVSID=abc";
    http_initialize();
    http_initialize_vspdf();
    // Each start returns true and runs keeptrack on a registered worker; JoinAll waits up to 20 s
    // for both.
    ASSERT_TRUE(ZUMO::NET::StartKeepTrack());
    ASSERT_TRUE(ZUMO::NET::StartKeepTrack());
    EXPECT_TRUE(ZUMO::WorkerRegistry::Instance().JoinAll(std::chrono::seconds(20)));
    EXPECT_EQ(Calls("/initialize.aspx").size(), 1u);
    EXPECT_EQ(Calls("/initialize_vspdf.aspx").size(), 1u);
    auto kt = Calls("/keeptrack.aspx");
    ASSERT_EQ(kt.size(), 2u);
    // Keeptrack sends the session cookie as a Cookie header.
    EXPECT_TRUE(Has(kt[0], R"(["Cookie", "CVSID=abc"])"));

    // A reset connection changes nothing: no cookie lost, nothing logged,
    // and each call still went out once and returned.
    Service().Scenario(R"({"*": {"fault": "reset"}})");
    LogCapture log;
    http_initialize();
    http_initialize_vspdf();
    ASSERT_TRUE(ZUMO::NET::StartKeepTrack());
    EXPECT_TRUE(ZUMO::WorkerRegistry::Instance().JoinAll(std::chrono::seconds(20)));
    // A direct call on top of the worker run brings keeptrack to 4 journal entries: 2 before, 1
    // from the worker, 1 here.
    http_keeptrack();
    EXPECT_EQ(Calls("/initialize.aspx").size(), 2u);
    EXPECT_EQ(Calls("/initialize_vspdf.aspx").size(), 2u);
    EXPECT_EQ(Calls("/keeptrack.aspx").size(), 4u);
    EXPECT_EQ(gpCom->gszCookie.Get(), "CVSID=abc");
    EXPECT_TRUE(log.Lines().empty()) << log.Lines().front();
}

} // namespace
