// The diagnostics report: its type, the per-hop text, the body and its
// request code, the report address and the reply.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "common/requestcode.h"
#include "support/logcapture.h"
#include "support/requestcode_decode.h"
#include "trace/tracereport.h"
#include "trace_fixture.h"

using namespace ZUMO::Trace;

TEST(TraceReportType, LiteralTargetsSendTheirFamilyNamesGoByTheWanAddresses)
{
    struct Case {
        const char* target;
        const char* wan4;
        const char* wan6;
        const char* type;
        std::vector<Family> families;
    };
    const Case cases[] = {
        {"192.0.2.80", "192.0.2.100", "2001:db8::100", "IPv4", {Family::IPv4}},  // dual-stack line
        {"2001:db8::80", "192.0.2.100", "2001:db8::100", "IPv6", {Family::IPv6}},
        {"trace.example", "192.0.2.100", "2001:db8::100", "Both", {Family::IPv4, Family::IPv6}},
        {"trace.example", "192.0.2.100", "null", "IPv4", {Family::IPv4}},
        {"trace.example", "", "2001:db8::100", "IPv6", {Family::IPv6}},
        {"trace.example", "null", "", "None", {}},
        {"192.0.2.80:80", "null", "", "None", {}},  // a port makes it a name
    };
    for (const Case& c : cases) {
        TraceHostFacts host;
        host.gszWanIPv4 = c.wan4;
        host.gszWanIPv6 = c.wan6;
        const wxString type = ChooseReportType(c.target, host);
        EXPECT_EQ(type, c.type) << c.target << " " << c.wan4 << " " << c.wan6;
        EXPECT_EQ(ReportFamilies(type), c.families) << c.type;
    }
}

// GetMTRResult_IPv4 prints each row as its address, its loss and six more figures, with rows
// joined by ";". A row at loss 100 prints -1 for its last four figures. The loss it computes is
// also written back into m_MTRStatV4, and the checks below read it from there.
TEST(TraceReportMTR, LossTruncatedSilentHopsAsMinusOneAndStoredInTheRecords)
{
    TraceRunResults r = velmora_test::FixedTraceRun();
    EXPECT_EQ(GetMTRResult_IPv4(r),
              "192.0.2.1,30,10,7,5,11,30,12;192.0.2.80,33,3,2,8,9,10,10;198.51.100.9,100,3,0,-1,-1,-1,-1");
    EXPECT_EQ(r.m_MTRStatV4[0].iLoss, 30);
    EXPECT_EQ(r.m_MTRStatV4[1].iLoss, 33);
    EXPECT_EQ(r.m_MTRStatV4[2].iLoss, 100);
    EXPECT_EQ(r.m_MTRStatV4[2].iMin, -1);  // what the saved report prints after an upload
    // Row 3 has no address, so the call leaves it at the -1 its record starts with. Only rows up
    // to the first empty address are rows.
    EXPECT_EQ(r.m_MTRStatV4[3].iLoss, -1); // not a row: untouched

    // Rows whose rounds never ran: loss 0, not a division by zero.
    TraceRunResults none;
    // Only the address is set here. The row still prints, with loss 0 and -1 in place of each
    // timing. A results object with no address at all prints "".
    none.m_MTRStatV6[0].szIP = L"2001:db8::1";
    EXPECT_EQ(GetMTRResult_IPv6(none), "2001:db8::1,0,0,0,-1,-1,-1,-1");
    TraceRunResults empty;
    EXPECT_EQ(GetMTRResult_IPv6(empty), "");
}

// The body always has the same nine keys in this order, joined by eight "&". The family picks
// which DNS, nslookup, MTR and netstat values go in. User_LocalIP is the same for both families,
// and User_tracetcp_Result stays empty.
TEST(TraceReportBody, KeysInOrderValuesOfTheFamilyAndTheDnsListKept)
{
    TraceRunResults r = velmora_test::FixedTraceRun();
    const TraceHostFacts host = velmora_test::FixedTraceHost();
    EXPECT_EQ(TraceReportBody(Family::IPv4, r, host),
              L"App_ver=3.0.3&User_IPversion=4&User_Test_Domain=trace.example"
              L"&User_DNS=192.0.2.53,198.51.100.53"
              L"&User_nslookup_Result=192.0.2.53,2001:db8::80,192.0.2.80;198.51.100.53,192.0.2.80"
              L"&User_tracetcp_Result="
              L"&User_MTR_Result=192.0.2.1,30,10,7,5,11,30,12;192.0.2.80,33,3,2,8,9,10,10;"
              L"198.51.100.9,100,3,0,-1,-1,-1,-1"
              L"&User_Netstat_Result=192.0.2.7:80;10.127.0.1:443"
              L"&User_LocalIP=192.0.2.50,2001:db8::50");
    // Building the IPv4 body also stores the joined IPv4 resolver list in the run. The IPv6 list
    // stays empty until an IPv6 body is built.
    EXPECT_EQ(r.m_szDNSListIPv4, "192.0.2.53,198.51.100.53");
    EXPECT_TRUE(r.m_szDNSListIPv6.empty());

    EXPECT_EQ(TraceReportBody(Family::IPv6, r, host),
              L"App_ver=3.0.3&User_IPversion=6&User_Test_Domain=trace.example&User_DNS=2001:db8::53"
              L"&User_nslookup_Result=2001:db8::53,2001:db8::80&User_tracetcp_Result="
              L"&User_MTR_Result=2001:db8::1,0,4,4,20,22,25,21;2001:db8::80,50,2,1,30,30,30,-1"
              L"&User_Netstat_Result=[2001:db8::5]:443&User_LocalIP=192.0.2.50,2001:db8::50");
    EXPECT_EQ(r.m_szDNSListIPv6, "2001:db8::53");

    // Values go in as they stand: a typed target cannot add a key of its
    // own, a line end cannot break the text, and a zone stays.
    r.m_szTargetHost = L"x.example&User_LocalIP=203.0.113.1";
    r.m_szNetstatIPv4 = L"192.0.2.7:80\r\n%41";
    TraceHostFacts zoned = host;
    zoned.gszLocalIP = L"192.0.2.50,fe80::1%12";
    const wxString body = TraceReportBody(Family::IPv4, r, zoned);
    EXPECT_NE(body.find(L"&User_Test_Domain=x.example＆User_LocalIP=203.0.113.1&User_DNS="), wxString::npos)
        << body.utf8_string();
    // The "\r\n" becomes two spaces. "%41" is not decoded, and the "%12" zone id stays.
    EXPECT_TRUE(body.EndsWith(L"&User_Netstat_Result=192.0.2.7:80  %41&User_LocalIP=192.0.2.50,fe80::1%12"))
        << body.utf8_string();
    // Nine keys need exactly eight separators. A ninth "&" would mean an injected one got through.
    EXPECT_EQ(body.Freq('&'), 8);
}

// Each test gets a fresh gCommon that m_state owns, published through the global gpCom. TearDown
// clears the pointer so no later test reaches the freed state.
class TraceReportRequestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_state = std::make_unique<ZUMO::gCommon>();
        gpCom = m_state.get();
        gpCom->gszCookie = wxString("CVSID=abcdefghijkl");  // key: d g j
    }
    void TearDown() override { gpCom = nullptr; }
    std::unique_ptr<ZUMO::gCommon> m_state;
};

// PrepareTraceReport marks the family's upload as pending and splits the URL into host and path.
// It returns the memo line, logs the server, and encodes the body as a request code keyed from the
// cookie.
TEST_F(TraceReportRequestTest, TheBodyTravelsAsTheCodePageRequestCodeToTheUrlsHostAndPath)
{
    TraceRunResults r = velmora_test::FixedTraceRun();
    r.m_szNslookupIPv4 = L"192.0.2.53,測試\U0001F600";  // what code page 950 lacks becomes "?"
    r.m_szTargetHost = L"a&b.example";                  // its stand-in "＆" code page 950 holds
    r.m_iIfReportOKIPv4 = 1;                             // from an earlier upload
    TraceHostFacts host = velmora_test::FixedTraceHost();
    host.gszLocalIP = L"192.0.2.50,fe80::1%12";
    velmora_test::LogCapture log;
    const TraceReportRequest req =
        PrepareTraceReport(Family::IPv4, r, host, L"http://www.example:8080/app/trace_report.aspx");
    EXPECT_EQ(r.m_iIfReportOKIPv4, -1);  // under way: no outcome yet
    EXPECT_TRUE(req.addressOk);
    EXPECT_EQ(req.address.host, "www.example:8080");
    EXPECT_EQ(req.address.path, "/app/trace_report.aspx");
    EXPECT_EQ(req.memoText, L"測試完成，正在上傳IPv4測試結果...\n");
    EXPECT_TRUE(log.Has(L"將IPv4測試結果回報至下列Server"));
    EXPECT_FALSE(log.Mentions(req.body.Mid(5, 16)));  // the code is computed from the cookie: not logged

    // Decoding gives "Null=", then "&" and the body, then "&auth_code=" and the MakeAuthCode
    // value. That value is computed from the local IP and the cookie text after "CVSID=", which
    // here is "abcdefghijkl".
    const wxString combined = velmora_test::DecodeRequestCode(req.body, "dgj");
    // The expected body is rebuilt from a fresh run. The nslookup text already holds the "?" that
    // the code page 950 round trip leaves, so any other difference would fail the suffix check.
    TraceRunResults again = velmora_test::FixedTraceRun();
    again.m_szNslookupIPv4 = L"192.0.2.53,測試?";
    again.m_szTargetHost = r.m_szTargetHost;
    const wxString expectBody = TraceReportBody(Family::IPv4, again, host);
    EXPECT_TRUE(combined.StartsWith(L"Null="));
    EXPECT_TRUE(combined.EndsWith(L"&" + expectBody + L"&auth_code=" +
                                  MakeAuthCode(host.gszLocalIP, L"abcdefghijkl")))
        << combined.utf8_string();
    EXPECT_TRUE(expectBody.EndsWith(L"&User_LocalIP=192.0.2.50,fe80::1%12")) << expectBody.utf8_string();
    EXPECT_TRUE(combined.Contains(L"&User_Test_Domain=a＆b.example&")) << combined.utf8_string();

    // A URL without a scheme still gives the memo line; an IPv6 memo starts with two blank lines.
    // addressOk is false and host and path are empty.
    const TraceReportRequest v6 = PrepareTraceReport(Family::IPv6, r, host, L"www.example/app/trace_report.aspx");
    EXPECT_EQ(v6.memoText, L"\n\n測試完成，正在上傳IPv6測試結果...\n");
    EXPECT_FALSE(v6.addressOk);
    EXPECT_TRUE(v6.address.host.empty());
    EXPECT_TRUE(v6.address.path.empty());
}

TEST(TraceReportURL, SchemeSlashesHostAndPath)
{
    struct Case {
        const char* url;
        bool ok;
        const char* host;
        const char* path;
    };
    const Case cases[] = {
        {"http://www.example/app/trace_report.aspx", true, "www.example", "/app/trace_report.aspx"},
        {"http://www.example/app/", true, "www.example", "/app/"},
        {"http://www.example", true, "www.example", "/"},
        {"https://www.example/a//b", true, "www.example", "/a//b"},
        {"http://[2001:db8::1]:8080/r", true, "[2001:db8::1]:8080", "/r"},
        {"www.example/app/trace_report.aspx", false, "", ""},
        {"http:/www.example/app", false, "", ""},
        {"ftp://www.example/app", false, "", ""},
        {"http:///app", false, "", ""},
        {"", false, "", ""},
    };
    for (const Case& c : cases) {
        ReportAddress a;
        // The stale host proves that a failing split clears the field instead of leaving the old
        // value.
        a.host = "stale";
        EXPECT_EQ(SplitReportURL(c.url, a), c.ok) << c.url;
        EXPECT_EQ(a.host, c.host) << c.url;
        EXPECT_EQ(a.path, c.path) << c.url;
    }
}

// A reply equal to kReportErrorTag, or an empty one, sets the flag to 0 and keeps the earlier
// sequence "77". Any other reply sets it to 1. The sequence is the text after "Result_Seq=" up to
// ";", so "A=1;Result_Seq=9;B=2" gives "9". A reply without that key gives "".
TEST(TraceReportReply, OutcomeSequenceAndUploadPageText)
{
    struct Case {
        Family family;
        const wchar_t* reply;
        int ok;
        const wchar_t* seq;
        const wchar_t* text;
    };
    const Case cases[] = {
        {Family::IPv4, L"Result_Seq=123", 1, L"123", L"IPv4測試結果上傳成功，序號 = 123"},
        {Family::IPv6, L"A=1;Result_Seq=9;B=2", 1, L"9", L"IPv6測試結果上傳成功，序號 = 9"},
        {Family::IPv4, L"whatever the service says", 1, L"", L"IPv4測試結果上傳成功，序號 = "},
        {Family::IPv4, kReportErrorTag, 0, L"77", L"IPv4測試結果上傳失敗\n"},  // earlier sequence kept
        {Family::IPv6, L"", 0, L"77", L"IPv6測試結果上傳失敗\n"},
    };
    for (const Case& c : cases) {
        TraceRunResults r;
        r.m_szResultSeqIPv4 = r.m_szResultSeqIPv6 = L"77";
        const wxString text = ApplyTraceReportReply(c.family, r, c.reply);
        EXPECT_EQ(text, c.text) << wxString(c.reply).utf8_string();
        EXPECT_EQ(ReportOKOf(r, c.family), c.ok) << wxString(c.reply).utf8_string();
        EXPECT_EQ(ResultSeqOf(r, c.family), c.seq) << wxString(c.reply).utf8_string();
        // The other family's flag keeps its initial -1; a reply only touches its own family.
        const Family other = c.family == Family::IPv4 ? Family::IPv6 : Family::IPv4;
        EXPECT_EQ(ReportOKOf(r, other), -1);
    }
}

// TraceReportReplyText never returns empty text. An empty body becomes text holding
// kReportErrorTag, and any other bytes, in any encoding or none, count as a success.
TEST(TraceReportReply, AnyBodyThatIsNotEmptyIsASuccessWhateverItsBytes)
{
    struct Case {
        const char* name;
        std::string body;
        int ok;
        const wchar_t* seq;
    };
    const Case cases[] = {
        {"UTF-8", "Result_Seq=123;note=\xe6\xb8\xac\xe8\xa9\xa6", 1, L"123"},
        {"separators", "Result_Seq\x1f" "45\x1e" "a\x1f" "1", 1, L"45"},
        {"code page 950 text", "Result_Seq=7;note=\xb4\xfa\xb8\xd5", 1, L"7"},
        {"garbage", std::string("\xff\xfe\x80\x00\xc3", 5), 1, L""},
        {"an error page of a proxy", "<html><body>502 Bad Gateway</body></html>", 1, L""},
        {"empty", "", 0, L"77"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const wxString text = TraceReportReplyText(c.body);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.Contains(kReportErrorTag), c.body.empty());
        TraceRunResults r;
        r.m_szResultSeqIPv4 = L"77";
        ApplyTraceReportReply(Family::IPv4, r, text);
        EXPECT_EQ(r.m_iIfReportOKIPv4, c.ok);
        EXPECT_EQ(r.m_szResultSeqIPv4.utf8_string(), wxString(c.seq).utf8_string());
    }
}

// ResetForRun clears the per-run texts, the MTR rows, the target, the report type, the outcome
// flags (back to -1) and the sequences. The resolver lists stay as they were.
TEST(TraceRunResults, ANewRunKeepsOnlyTheResolvers)
{
    // A run without IPv6 must not upload or save the last run's IPv6 rows.
    TraceRunResults r = velmora_test::FixedTraceRun();
    r.m_szReportType = L"Both";
    r.m_iIfReportOKIPv6 = 1;
    r.m_szResultSeqIPv6 = L"124";
    r.ResetForRun();
    EXPECT_EQ(GetMTRResult_IPv6(r), "");
    EXPECT_TRUE(r.m_szNslookupIPv4.empty());
    EXPECT_TRUE(r.m_szNetstatIPv6.empty());
    EXPECT_TRUE(r.m_szTargetHost.empty());
    EXPECT_TRUE(r.m_szReportType.empty());
    EXPECT_EQ(r.m_iIfReportOKIPv6, -1);
    EXPECT_TRUE(r.m_szResultSeqIPv6.empty());
    // The lists are compared with a fresh fixture run, which shows they came through the reset
    // unchanged.
    EXPECT_EQ(r.m_vDNSServerV4, velmora_test::FixedTraceRun().m_vDNSServerV4);
    EXPECT_EQ(r.m_vDNSServerV6, velmora_test::FixedTraceRun().m_vDNSServerV6);
}
