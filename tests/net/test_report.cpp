// The report upload: the query built from a filled shared state goes to the
// stand-in, which decodes and stores it; the test reads it back from the
// stand-in's SQLite. Then the reply's fields in the records, the failed
// upload, and the "itime" and "Result_Hide" rules.
#include <utility>

#include <regex>

#include <gtest/gtest.h>

#include "net/report.h"
#include "net/webservice_support.h"

using namespace velmora_test;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Turns each pair of hex digits into one byte, so "41e5" gives 'A' followed by the byte 0xE5. A
// lone trailing digit is dropped because the loop needs two characters, and a non-hex pair makes
// std::stoi throw. Stored reads hex so that keys and values holding spaces, newlines or UTF-8
// survive its one-pair-per-line parsing.
std::string FromHex(const std::string& hex)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// The pairs of a query as the program built it (split at "&", then at the
// first "="), values still encoded.
Pairs QueryPairs(const wxString& query)
{
    Pairs out;
    for (const wxString& item : SplitString(query, L"&")) {
        const auto eq = item.find(L'=');
        // An item without "=" gets an empty value, because find returns npos and substr(0, npos)
        // keeps the whole item; "a=b=c" gives ("a", "b=c").
        out.emplace_back(item.substr(0, eq).utf8_string(), eq == wxString::npos ? "" : item.substr(eq + 1).utf8_string());
    }
    return out;
}

// Keeps every key in query order, duplicates included, so the size check in the family test counts
// entries exactly as they were built.
std::vector<std::string> Keys(const Pairs& pairs)
{
    std::vector<std::string> keys;
    for (const auto& p : pairs) keys.push_back(p.first);
    return keys;
}

// Each test starts from the suite's setup, an empty scenario and the fixed state from Fill, so
// every expected report entry below can be traced back to those values.
class ReportTest : public WebServiceSuite {
protected:
    void SetUp() override
    {
        WebServiceSuite::SetUp();
        // Stops when the suite's own setup has already failed fatally, so the state is not filled
        // on top of it.
        if (HasFatalFailure()) return;
        // An empty scenario keeps any scripted answer of an earlier test from reaching this one.
        s_env->Service().Scenario("{}");
        Fill(*gpCom);
    }

    // The values let each report entry's formatting be traced. 12345.678 becomes "12345.68" with
    // two decimals, and 10000 ms of download time becomes "10.00" seconds. The sums over three
    // resource samples give CPU_usage 150/3 = "50" and Memory 3000/3 = "1000", beside the total
    // 8192.
    static void Fill(ZUMO::gCommon& g)
    {
        g.gszAppVersion = "3.0.3";
        g.gdDLSpeed = 12345.678;
        g.gdULSpeed = 2048.5;
        g.gfDLNicSpeed = 12500.004;
        g.gfULNicSpeed = 2100.0;
        g.gfULAtDLSpeed = 12.345;
        g.gfDLAtULSpeed = 7.0;
        g.gszOS = "Debian GNU/Linux 12";
        g.gszAntiVirus = "null";
        // gdwIfIndex equals gdwIfIndex_v4, and the report expects the V4 adapter's description,
        // rate and connection type, and MTU text "1492".
        g.gdwIfIndex = 3;
        g.gdwIfIndex_v4 = 3;
        g.gdwIfIndex_v6 = 4;
        // CR, LF, "&" and "%" test the value cleaning. The expected User_nic has the CR LF as two
        // spaces, the "&" as a full-width ampersand and the "%" unchanged.
        g.gszAdapterDescV4 = wxString::FromUTF8("Intel® Ethernet\r\n&x=1%");
        g.gszAdapterDescV6 = "v6 adapter";
        g.gszConnTypeV4 = "PPPoE";
        g.gszConnTypeV6 = "LAN";
        g.gdwSpeed_v4 = 1000000000;
        g.gdwSpeed_v6 = 100000000;
        g.gdwMTU_v4 = 1492;
        // An MTU of 0 is recorded as "-1" when this adapter is the one in use, as the resource
        // test shows.
        g.gdwMTU_v6 = 0;
        g.gszLocalIP = "192.0.2.2,fe80::1%12";
        g.gszNetParameter = "Tcp1323Opts=1,GlobalMaxTcpWindowSize=-1";
        g.gszDLSpeedInterval = "100.00,200.00";
        g.gszULSpeedInterval = "50.00";
        g.gszDLNicInterval = "101.00";
        // An empty interval is sent as an empty value, not left out.
        g.gszULNicInterval = "";
        g.gICMPinfo.szRTT4 = "10,12,15";
        g.gICMPinfo.szRTT6 = "20,22,25";
        g.giUL_session = 4;
        g.giDL_session = 3;
        g.gszProxyServer = "http=h:8080;https=h:8443";
        g.gszCpuName = "Xeon E-2300";
        g.gdCpuLoadSum = 150.0;
        g.giResourceSamples = 3;
        g.giNumberOfLogicalProcessors = 2;
        g.giAvailMemSum = 3000;
        g.giTotalMemMB = 8192;
        g.gfSystemDriveFreeSpace = 123.456f;
        g.gszPowerStatus = "AC";
        // error_code follows the family tested: "0" for v4 here, and "5" for v6 in the family
        // test.
        g.gcFtpResultV4 = 0;
        g.gcFtpResultV6 = 5;
        // Any mode but "T" adds the Test_Seq entry.
        g.gszIpv6_Enable = "B";
        g.gcDualStackPass = 1;
        g.gszIsp = wxString::FromUTF8("CORVANE 寬頻");
        g.gszWanIPv4 = "198.51.100.7";
        g.gszWanIPv6 = "2001:db8::7";
        g.gfDLSuccessMs = 10000;
        g.gfULSuccessMs = 15500;
        g.gszReportCode = "TX123";
        g.gszPcModel = "PC-1";
        // A non-empty gszReportCode, gszHotFixInstalled and gszExe each add one entry (TURAX,
        // HotFix, Exe); the family test empties them case by case.
        g.gszHotFixInstalled = "KB1";
        g.gszHotFix = "KB1,KB2";
        g.gszExe = "velmora-none-a,velmora-none-b";
    }

    // The pairs of the newest stored report, decoded by the stand-in, and
    // whether its auth code checked out.
    Pairs Stored(bool& authOk)
    {
        // The script opens the service's database and takes the report with the highest id. It
        // prints "auth " with that report's auth flag, then one line per pair in seq order, with
        // key and value as hex separated by one space.
        const std::string out = StandIn::Python(
            "import sqlite3\n"
            "c = sqlite3.connect('" + s_env->Service().Dir() + "/reports.sqlite')\n"
            "rid, ok = c.execute('SELECT id, auth_ok FROM reports ORDER BY id DESC LIMIT 1').fetchone()\n"
            "print('auth', ok)\n"
            "for k, v in c.execute('SELECT key, value FROM pairs WHERE report_id=? ORDER BY seq', (rid,)):\n"
            "    print(k.encode().hex(), v.encode().hex())\n");
        Pairs pairs;
        // Stays false when no "auth" line comes back.
        authOk = false;
        std::size_t at = 0;
        while (at < out.size()) {
            std::size_t nl = out.find('\n', at);
            // The last line may lack a newline.
            if (nl == std::string::npos) nl = out.size();
            const std::string line = out.substr(at, nl - at);
            at = nl + 1;
            // rfind at position 0 matches only at the start, so this is a prefix test; only the
            // exact line "auth 1" counts as a good auth code.
            if (line.rfind("auth ", 0) == 0) {
                authOk = line == "auth 1";
                continue;
            }
            const auto sp = line.find(' ');
            // A line with no space is not a pair and is skipped.
            if (sp == std::string::npos) continue;
            pairs.emplace_back(FromHex(line.substr(0, sp)), FromHex(line.substr(sp + 1)));
        }
        return pairs;
    }
};

TEST_F(ReportTest, FilledStateIsStoredEntryByEntryAndTheReplyFillsTheRecords)
{
    // The report is sent only after the first call has left a session cookie, which both
    // assertions require.
    ASSERT_FALSE(http_a1().Contains("error_http_a1")) << "a session cookie first";
    ASSERT_FALSE(gpCom->gszCookie.Get().empty());
    // Scripts the reply to the upload; its keys are what the records below must hold.
    s_env->Service().Scenario(R"({"/app/report.aspx": {"keys": {"envcode": "3", "cntenv": "2",
        "Reply_Isp": "寬頻", "Popout_url": "http://p.example/", "ftp_isp": "FTPISP", "Result_Hide": "1",
        "itime": "2026/12/15 下午 03:25:10", "flags": "CV-1234", "result_url": "http://r.example/x"}}})");
    // A marker on record 2 shows that a v4 report leaves that record alone.
    gpCom->gReportInfo[2].szFlags = "untouched";
    // The expected HotFix and Exe values come from the same list functions the program uses, so
    // the test checks that they reach the report, not their format.
    const wxString hotfix = GetHotFixStatusList(gpCom->gszHotFix);
    const wxString exe = GetExeStatusList(gpCom->gszExe);

    // Core_Usage is each given figure over the 3 resource samples: 30/3 and 120/3 give
    // "10.00,40.00".
    ZUMO::NET::SendReport("v4", {30.0, 120.0});

    bool auth = false;
    const Pairs stored = Stored(auth);
    EXPECT_TRUE(auth) << "the auth code is made of the local address as it went out";
    // The vector comparison checks order as well as content. There are 38 entries: the 34 always
    // sent plus Test_Seq, TURAX, HotFix and Exe.
    const Pairs expect = {
        {"App_ver", "3.0.3"},
        {"DL_FTP_speed", "12345.68"},
        {"UL_FTP_speed", "2048.50"},
        {"DL_NIC_speed", "12500.00"},
        {"UL_NIC_speed", "2100.00"},
        {"UL_at_DL_Test", "12.35"},
        {"DL_at_UL_Test", "7.00"},
        {"User_os", "Debian GNU/Linux 12"},
        {"User_antivir", "null"},
        {"User_nic", "Intel® Ethernet  ＆x=1%"},
        {"user_nic_rate", "1000000000"},
        {"User_pppoe", "PPPoE"},
        {"User_localip", "192.0.2.2,fe80::1%12"},  // the zone as it stands
        {"User_net_parameter", "Tcp1323Opts=1,GlobalMaxTcpWindowSize=-1"},
        {"DL_FTP_speed_interval", "100.00,200.00"},
        {"UL_FTP_speed_interval", "50.00"},
        {"DL_NIC_speed_interval", "101.00"},
        {"UL_NIC_speed_interval", ""},
        {"RTT", "10,12,15"},
        {"Tcp_session", "4,3"},
        {"User_Proxy", "http=h:8080;https=h:8443"},
        {"CPU", "Xeon E-2300"},
        {"CPU_usage", "50"},
        {"Core_Usage", "10.00,40.00"},
        {"Memory", "1000,8192"},
        {"HD_FreeSpace", "123.46"},
        {"Power", "AC"},
        {"error_code", "0"},
        {"User_IPversion", "4"},
        {"Test_Seq", "1"},
        {"User_isp", "CORVANE 寬頻"},
        {"User_wanip", "198.51.100.7"},
        {"DL_Test_Time", "10.00"},
        {"UL_Test_Time", "15.50"},
        {"TURAX", "TX123"},
        {"Pc_Model", "PC-1"},
        {"HotFix", hotfix.utf8_string()},
        {"Exe", exe.utf8_string()},
    };
    EXPECT_EQ(stored, expect);
    // Building the report also records the MTU of the adapter in use as text.
    EXPECT_EQ(gpCom->gszMtuText, "1492");

    // Record 0 takes the reply's fields. itime arrives in 12-hour form with the 下午 marker and is
    // stored as 24-hour "15:25:10".
    const ZUMO::ReportInfo& r = gpCom->gReportInfo[0];
    EXPECT_EQ(r.iEnvcode, 3);
    EXPECT_EQ(r.iCntenv, 2);
    EXPECT_EQ(r.szReply_Isp, wxString(L"寬頻"));
    EXPECT_EQ(r.szPopout_url, "http://p.example/");
    EXPECT_EQ(r.szFtp_isp, "FTPISP");
    EXPECT_EQ(r.iResult_Hide, 1);
    EXPECT_EQ(r.szItime, "2026/12/15 15:25:10");
    EXPECT_EQ(r.szFlags, "CV-1234");
    EXPECT_EQ(r.szResult_url, "http://r.example/x");
    // Records 0 and 1 are marked as answered; record 2, which v6 reports use, stays unmarked.
    EXPECT_TRUE(gpCom->bReportOK[0]);
    EXPECT_TRUE(gpCom->bReportOK[1]);
    EXPECT_FALSE(gpCom->bReportOK[2]);
    // For a v4 report, record 1 gets the same flags, time and environment count as record 0.
    EXPECT_EQ(gpCom->gReportInfo[1].szFlags, "CV-1234");
    EXPECT_EQ(gpCom->gReportInfo[1].szItime, r.szItime);
    EXPECT_EQ(gpCom->gReportInfo[1].iCntenv, 2);
    EXPECT_EQ(gpCom->gReportInfo[2].szFlags, "untouched");
}

TEST_F(ReportTest, ConditionalEntriesAndTheFamilyChoices)
{
    // Each case sets the family, the IPv6 mode and which optional entries should appear.
    struct Case {
        const char* family;
        const char* ipv6Enable;
        bool reportCode, hotfixInstalled, exe;
    };
    const Case cases[] = {
        {"v6", "T", false, false, false},
        {"v4", "D", true, true, true},
        {"", "B", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.family) + " " + c.ipv6Enable);
        gpCom->gszIpv6_Enable = c.ipv6Enable;
        gpCom->gszReportCode = c.reportCode ? "TX1" : "";
        gpCom->gszHotFixInstalled = c.hotfixInstalled ? "KB1" : "";
        gpCom->gszExe = c.exe ? "p1" : "";
        // BuildReportQuery only builds the query, so nothing is uploaded.
        const Pairs pairs = QueryPairs(ZUMO::NET::BuildReportQuery(c.family, {30.0, 120.0}));
        const auto keys = Keys(pairs);
        auto has = [&](const char* k) { return std::find(keys.begin(), keys.end(), k) != keys.end(); };
        EXPECT_EQ(has("Test_Seq"), std::string(c.ipv6Enable) != "T");
        EXPECT_EQ(has("TURAX"), c.reportCode);
        EXPECT_EQ(has("HotFix"), c.hotfixInstalled);
        EXPECT_EQ(has("Exe"), c.exe);
        // 34 entries are always present, and each optional one adds one.
        EXPECT_EQ(keys.size(), 34u + has("Test_Seq") + has("TURAX") + has("HotFix") + has("Exe"));
        std::map<std::string, std::string> m(pairs.begin(), pairs.end());
        const std::string fam = c.family;
        // The empty family gives "-1", RTT "0,0,0" and error_code "0". Only "v4" uses the IPv4 WAN
        // address, so "" reports the IPv6 one.
        EXPECT_EQ(m["User_IPversion"], fam == "v6" ? "6" : fam == "v4" ? "4" : "-1");
        EXPECT_EQ(m["RTT"], fam == "v6" ? "20,22,25" : fam == "v4" ? "10,12,15" : "0,0,0");
        EXPECT_EQ(m["error_code"], fam == "v6" ? "5" : "0");
        EXPECT_EQ(m["User_wanip"], fam == "v4" ? "198.51.100.7" : "2001:db8::7");
    }
}

TEST_F(ReportTest, ResourceFiguresWithoutSamplesAndTheOtherAdapter)
{
    // With no samples nothing is averaged. CPU_usage and each core figure become "-1", and Memory
    // sends the raw sum 3000.
    gpCom->giResourceSamples = 0;
    gpCom->gdwIfIndex = 4; // the IPv6 adapter, MTU unknown
    // Three core figures give three "-1" values, one per figure.
    Pairs pairs = QueryPairs(ZUMO::NET::BuildReportQuery("v6", {30.0, 120.0, -1.0}));
    std::map<std::string, std::string> m(pairs.begin(), pairs.end());
    EXPECT_EQ(m["CPU_usage"], "-1");
    EXPECT_EQ(m["Memory"], "3000,8192");
    EXPECT_EQ(m["Core_Usage"], "-1,-1,-1");
    EXPECT_EQ(m["User_nic"], "v6 adapter");
    EXPECT_EQ(m["user_nic_rate"], "100000000");
    EXPECT_EQ(m["User_pppoe"], "LAN");
    // gdwMTU_v6 is 0 and is recorded as "-1".
    EXPECT_EQ(gpCom->gszMtuText, "-1");

    gpCom->giResourceSamples = 2;
    // A load sum of 0 also gives CPU_usage "-1", even with samples.
    gpCom->gdCpuLoadSum = 0;
    gpCom->giNumberOfLogicalProcessors = 1;
    pairs = QueryPairs(ZUMO::NET::BuildReportQuery("v4", {10.0}));
    m = std::map<std::string, std::string>(pairs.begin(), pairs.end());
    EXPECT_EQ(m["CPU_usage"], "-1");
    EXPECT_EQ(m["Core_Usage"], "-1") << "one processor: the total usage";
    // The memory sum is divided by the 2 samples: 3000/2 = 1500.
    EXPECT_EQ(m["Memory"], "1500,8192");
}

TEST_F(ReportTest, ReportValuesGoInAsTheyStandButCannotAddOrBreakKeys)
{
    // CR, LF, DEL and 0x01 each become one space, and "&" becomes a full-width ampersand. "=",
    // "%25", non-ASCII text and U+0085 pass through unchanged, so no value can end its pair or
    // start another.
    EXPECT_EQ(ZUMO::NET::ReportValue(wxString::FromUTF8("a%25b&c\r\n\x7f\x01=d 寬\u0085")),
              wxString::FromUTF8("a%25b＆c    =d 寬\u0085"));
    // The percent sign of an address zone is kept.
    EXPECT_EQ(ZUMO::NET::ReportValue(L"fe80::1%12"), L"fe80::1%12");
    const Pairs pairs = QueryPairs(ZUMO::NET::BuildReportQuery("v4", {}));
    // Fill's adapter description holds "&x=1", yet no key "x" may come out of it.
    for (const auto& p : pairs) EXPECT_NE(p.first, "x");
}

TEST_F(ReportTest, FailedUploadOrBareReplyKeepsTheLocalSerialAndTime)
{
    // When the reply gives no flags or time, record 0 gets a serial of this form and the local
    // time.
    const std::regex serial("AP-[0-9A-F]{11}-X");
    const std::regex localTime(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2})");
    http_a1();

    // Records 1 and 2 are preset so the failed v4 upload can be seen to clear only record 1's
    // mark.
    gpCom->gReportInfo[1].szFlags = "kept-1";
    gpCom->bReportOK[1] = true;
    gpCom->bReportOK[2] = true;
    // An empty answer makes the upload fail.
    s_env->Service().Scenario(R"({"/app/report.aspx": {"fault": "empty"}})");
    ZUMO::NET::SendReport("v4", {});
    EXPECT_FALSE(gpCom->bReportOK[0]);
    EXPECT_FALSE(gpCom->bReportOK[1]);
    EXPECT_TRUE(gpCom->bReportOK[2]);
    // A failed upload copies nothing into record 1.
    EXPECT_EQ(gpCom->gReportInfo[1].szFlags, "kept-1");
    EXPECT_TRUE(std::regex_match(gpCom->gReportInfo[0].szFlags.utf8_string(), serial))
        << gpCom->gReportInfo[0].szFlags;
    EXPECT_TRUE(std::regex_match(gpCom->gReportInfo[0].szItime.utf8_string(), localTime));

    // Null keys are left out of the reply. Flags and itime fall back to the local serial and time,
    // Result_Hide to 4, and the non-number envcode gives 0.
    s_env->Service().Scenario(R"({"/app/report.aspx": {"keys": {"flags": null, "itime": null,
        "Result_Hide": null, "envcode": "x"}}})");
    ZUMO::NET::SendReport("v6", {});
    const ZUMO::ReportInfo& r = gpCom->gReportInfo[0];
    EXPECT_TRUE(gpCom->bReportOK[0]);
    EXPECT_TRUE(gpCom->bReportOK[2]);
    EXPECT_TRUE(std::regex_match(r.szFlags.utf8_string(), serial)) << r.szFlags;
    EXPECT_TRUE(std::regex_match(r.szItime.utf8_string(), localTime));
    EXPECT_EQ(r.iResult_Hide, 4);
    EXPECT_EQ(r.iEnvcode, 0);
    // A v6 report copies into record 2 and leaves record 1 as it was.
    EXPECT_EQ(gpCom->gReportInfo[2].szFlags, r.szFlags);
    EXPECT_EQ(gpCom->gReportInfo[1].szFlags, "kept-1");
}

TEST(ReportReply, ItimeAndResultHideRules)
{
    ZUMO::gCommon state;
    // getpara_c writes through gpCom, so gpCom points at this local state and is cleared before
    // that state ends.
    gpCom = &state;
    // The 下午 marker adds 12 to hours 1 to 11 and keeps 12, and the 上午 marker turns 12 into 00. A
    // non-number hour gives 12 with 下午. Text that is not exactly "date marker hh:mm:ss" is stored
    // as it came: a one-digit hour, a Latin marker or a double space.
    const struct {
        const char* itime;
        const char* stored;
    } times[] = {
        {"2026/12/15 下午 03:25:10", "2026/12/15 15:25:10"},
        {"2026/12/15 下午 12:05:00", "2026/12/15 12:05:00"},
        {"2026/12/15 下午 11:59:59", "2026/12/15 23:59:59"},
        {"2026/12/15 上午 09:05:00", "2026/12/15 09:05:00"},
        {"2026/12/15 上午 12:05:00", "2026/12/15 00:05:00"},
        {"2026/12/15 下午 xx:25:10", "2026/12/15 12:25:10"},
        {"2026/12/15 15:25:10", "2026/12/15 15:25:10"},
        {"2026/12/15 下午 3:25", "2026/12/15 下午 3:25"},
        {"2026/12/15 PM 03:25:10", "2026/12/15 PM 03:25:10"},
        {"2026/12/15  下午 03:25:10", "2026/12/15  下午 03:25:10"},
    };
    for (const auto& t : times) {
        SCOPED_TRACE(t.itime);
        // A fresh value each round shows that the parse overwrote it.
        state.gReportInfo[0].szItime = "local";
        getpara_c(wxString::FromUTF8("itime=") + wxString::FromUTF8(t.itime));
        EXPECT_EQ(state.gReportInfo[0].szItime, wxString::FromUTF8(t.stored));
    }
    // Result_Hide becomes 4 when the key is missing or empty, is not a number, or has a leading
    // space; "2" and "0" are stored as given.
    const struct {
        const char* answer;
        int hide;
    } hides[] = {{"Result_Hide=abc", 4}, {"x=1", 4}, {"Result_Hide=", 4}, {"Result_Hide=2", 2},
                 {"Result_Hide= 2", 4}, {"Result_Hide=0", 0}};
    for (const auto& h : hides) {
        SCOPED_TRACE(h.answer);
        // Each reply sets the field anew: "Result_Hide= 2" after "2" gives 4, so an unreadable
        // value does not keep the previous one.
        getpara_c(h.answer);
        EXPECT_EQ(state.gReportInfo[0].iResult_Hide, h.hide);
    }
    // Leaves no pointer to the local state once the test ends.
    gpCom = nullptr;
}

} // namespace
