/*
 * Builds and sends the test report. BuildReportQuery gathers the shared results (speeds, resource
 * averages, adapter, RTT, error code) into an ampersand-joined query, and its free-text values
 * pass through ReportValue. SendReport signs the query with BuildRequestCode, posts it through
 * http_c and stamps a local time and serial into report slot 0. On success, getpara_c fills that
 * slot from the server's key-value answer, and the slot is then copied to the family's slot 1
 * (IPv4) or 2 (IPv6). RebuildItime turns the server's AM/PM time text into 24-hour form.
 */
#include <utility>

#include <ctime>

#include "common/requestcode.h"
#include "gCommon.h"
#include "net/httpclient.h"
#include "net/report.h"
#include "net/webservice.h"
#include "platform/codepage.h"

namespace ZUMO::NET {

// Keeps a value from breaking the query: '&' becomes kReportAmpersand so it cannot start a new
// field, and control characters and DEL become spaces. For example, "A&B\n" turns into A, that
// character, B and a space.
wxString ReportValue(const wxString& value)
{
    wxString out;
    out.reserve(value.length());
    for (wxUniChar c : value) {
        const wxUint32 v = c.GetValue();
        if (v == '&') out += wxUniChar(kReportAmpersand);
        else if (v < 0x20 || v == 0x7F) out += L' ';
        else out += c;
    }
    return out;
}

namespace {

wxString Fmt(const char* format, double v) { return wxString::Format(format, v); }

int ToIntOr(const wxString& text, int fallback) { return detail::WholeOr(text, fallback); }

} // namespace

// Expects exactly "date marker time"; any other shape comes back unchanged.
wxString RebuildItime(const wxString& value)
{
    const std::vector<wxString> parts = SplitString(value, L" ");
    if (parts.size() != 3) return value;
    const wxString& date = parts[0];
    const wxString& marker = parts[1];
    const wxString& time = parts[2];
    // The markers are the AM and PM texts. AM is tested first, so a marker containing both counts
    // as AM.
    const bool morning = marker.find(wxString::FromUTF8("上午")) != wxString::npos;
    const bool afternoon = !morning && marker.find(wxString::FromUTF8("下午")) != wxString::npos;
    if (!morning && !afternoon) return value;
    const std::vector<wxString> hms = time.find(L":") != wxString::npos ? SplitString(time, L":")
                                                                         : std::vector<wxString>();
    // For example, "d 上午 12:05:00" gives "d 00:05:00", while "d 上午 9:05:00" keeps "9:05:00" as it
    // is, with no leading zero added.
    if (morning) {
        // 12 in the morning is the first hour of the day.
        if (hms.size() == 3 && ToIntOr(hms[0], 0) == 12) return date + L" 00:" + hms[1] + L":" + hms[2];
        return date + L" " + time;
    }
    if (hms.size() != 3) return value;
    // For example, "d 下午 3:04:05" gives "d 15:04:05" and 12 PM stays 12. An unreadable hour counts
    // as 0 and so becomes 12.
    int hour = ToIntOr(hms[0], 0);
    if (hour != 12) hour += 12;
    return date + L" " + wxString::Format("%d:%s:%s", hour, hms[1], hms[2]);
}

wxString BuildReportQuery(const std::string& family, const std::vector<double>& coreSums)
{
    ZUMO::gCommon& g = *gpCom;
    const int samples = g.giResourceSamples.load();
    const double cpuSum = g.gdCpuLoadSum.load();
    // -1 marks no data. For example, a sum of 250 over 10 samples gives 25, truncated toward zero.
    const int cpuUsage = (cpuSum == 0 || samples == 0) ? -1 : static_cast<int>(cpuSum / samples);
    vSavelog(wxString::Format("ResourceCnt : %d", samples));

    const int availSum = g.giAvailMemSum.load();
    // The text is "average available, total"; without samples the raw sum is sent in place of the
    // average.
    const wxString memory =
        wxString::Format("%d,%d", samples != 0 ? availSum / samples : availSum, g.giTotalMemMB.load());
    vSavelog(L"[send_http_c]Memoryinfo:" + memory);

    wxString cores;
    const int processors = g.giNumberOfLogicalProcessors.load();
    // With one processor, the core list is just the overall CPU usage.
    if (processors <= 1) {
        vSavelog(L"numberoflogicalprocessors <=1");
        cores = wxString::Format("%d", cpuUsage);
    } else {
        vSavelog(wxString::Format("number of logical processor : %d", processors));
        for (std::size_t i = 0; i < coreSums.size(); ++i) {
            if (!cores.empty()) cores += L",";
            vSavelog(wxString::Format("sequence : %zu", i));
            // For example, sums {30, -1} over 10 samples give "3.00,-1".
            if (samples == 0 || coreSums[i] < 0) {
                cores += L"-1";
                vSavelog(L"coreloading = -1");
            } else {
                vSavelog(wxString::Format("%d", samples));
                vSavelog(wxString::Format("%f", coreSums[i]));
                const wxString item = wxString::Format("%.2f", coreSums[i] / samples);
                cores += item;
                vSavelog(item);
            }
        }
    }

    wxString rtt = L"0,0,0", errorCode = L"0";
    int ipVersion = -1;
    // "v6" is tested first. A family naming neither keeps RTT "0,0,0", error code "0" and version
    // -1, and the WAN address below then takes the IPv6 one, since the version is not 4.
    if (family.find("v6") != std::string::npos) {
        rtt = g.gICMPinfo.Result(true).szRTT;
        errorCode = wxString::Format("%d", static_cast<int>(g.gcFtpResultV6.load()));
        ipVersion = 6;
    } else if (family.find("v4") != std::string::npos) {
        rtt = g.gICMPinfo.Result(false).szRTT;
        errorCode = wxString::Format("%d", static_cast<int>(g.gcFtpResultV4.load()));
        ipVersion = 4;
    }

    vSavelog(L"[send_http_c]combine IfIndex info");
    // An adapter index equal to the IPv4 one picks the IPv4 description, type, speed and MTU; any
    // other index picks the IPv6 set.
    const bool v4Adapter = g.gdwIfIndex.load() == g.gdwIfIndex_v4.load();
    const wxString nic = v4Adapter ? g.gszAdapterDescV4.Get() : g.gszAdapterDescV6.Get();
    const wxString connType = v4Adapter ? g.gszConnTypeV4.Get() : g.gszConnTypeV6.Get();
    const DWORD speed = v4Adapter ? g.gdwSpeed_v4.load() : g.gdwSpeed_v6.load();
    const DWORD mtu = v4Adapter ? g.gdwMTU_v4.load() : g.gdwMTU_v6.load();
    const wxString mtuText = wxString::Format("%u", static_cast<unsigned>(mtu));
    vSavelog(mtuText);
    // Stored for other readers: an MTU of 0 is kept as "-1".
    g.gszMtuText = mtu == 0 ? wxString(L"-1") : mtuText;
    const wxString localIp = g.gszLocalIP.Get();
    vSavelog(L"LocalIP:" + localIp);

    // Keys go in as written, and only values pass through ReportValue. Numeric fields are
    // formatted directly, since a formatted number holds no '&'.
    auto S = [](const wchar_t* key, const wxString& v) { return wxString(key) + ReportValue(v); };
    wxString q;
    q += S(L"App_ver=", g.gszAppVersion);
    q += Fmt("&DL_FTP_speed=%.02f", g.gdDLSpeed.load());
    q += Fmt("&UL_FTP_speed=%.02f", g.gdULSpeed.load());
    q += Fmt("&DL_NIC_speed=%.02f", g.gfDLNicSpeed);
    q += Fmt("&UL_NIC_speed=%.02f", g.gfULNicSpeed);
    q += Fmt("&UL_at_DL_Test=%.02f", g.gfULAtDLSpeed);
    q += Fmt("&DL_at_UL_Test=%.02f", g.gfDLAtULSpeed);
    q += S(L"&User_os=", g.gszOS.Get());
    q += S(L"&User_antivir=", g.gszAntiVirus.Get());
    q += S(L"&User_nic=", nic);
    q += wxString::Format("&user_nic_rate=%ld", static_cast<long>(speed));
    q += S(L"&User_pppoe=", connType);
    q += S(L"&User_localip=", localIp);
    q += S(L"&User_net_parameter=", g.gszNetParameter.Get());
    q += S(L"&DL_FTP_speed_interval=", g.gszDLSpeedInterval);
    q += S(L"&UL_FTP_speed_interval=", g.gszULSpeedInterval);
    q += S(L"&DL_NIC_speed_interval=", g.gszDLNicInterval);
    q += S(L"&UL_NIC_speed_interval=", g.gszULNicInterval);
    q += S(L"&RTT=", rtt);
    q += S(L"&Tcp_session=", wxString::Format("%d,%d", g.giUL_session, g.giDL_session));
    q += S(L"&User_Proxy=", g.gszProxyServer.Get());
    q += S(L"&CPU=", g.gszCpuName.Get());
    q += wxString::Format("&CPU_usage=%d", cpuUsage);
    q += S(L"&Core_Usage=", cores);
    q += S(L"&Memory=", memory);
    q += Fmt("&HD_FreeSpace=%.02f", static_cast<double>(g.gfSystemDriveFreeSpace.load()));
    q += S(L"&Power=", g.gszPowerStatus.Get());
    q += S(L"&error_code=", errorCode);
    q += wxString::Format("&User_IPversion=%d", ipVersion);
    // The sequence field is sent only in the "B" and "D" modes of gszIpv6_Enable.
    if (g.gszIpv6_Enable == L"B" || g.gszIpv6_Enable == L"D")
        q += wxString::Format("&Test_Seq=%d", static_cast<int>(g.gcDualStackPass.load()));
    q += S(L"&User_isp=", g.gszIsp.Get());
    q += S(L"&User_wanip=", ipVersion == 4 ? g.gszWanIPv4.Get() : g.gszWanIPv6.Get());
    // Milliseconds become seconds; for example, 1500 gives "1.50".
    q += wxString::Format("&DL_Test_Time=%.2f&UL_Test_Time=%.2f", g.gfDLSuccessMs / 1000, g.gfULSuccessMs / 1000);
    if (!g.gszReportCode.empty()) q += S(L"&TURAX=", g.gszReportCode);
    q += S(L"&Pc_Model=", g.gszPcModel.Get());
    vSavelog(L"Compare hotfix info.");
    // HotFix is added only when the installed list is non-empty, and Exe only when gszExe is
    // non-empty.
    if (!g.gszHotFixInstalled.IsEmpty()) q += S(L"&HotFix=", GetHotFixStatusList(g.gszHotFix));
    vSavelog(L"Compare process info.");
    if (!g.gszExe.empty()) q += S(L"&Exe=", GetExeStatusList(g.gszExe));
    return q;
}

void SendReport(const std::string& family, const std::vector<double>& coreSums)
{
    ZUMO::gCommon& g = *gpCom;
    const wxString query = BuildReportQuery(family, coreSums);
    vSavelog(query);
    // The auth code covers the local address exactly as the query carries it.
    const wxString code = BuildRequestCode(query, ReportValue(g.gszLocalIP.Get()));
    const wxString answer = http_c(code);

    // Local time stamps both the serial's input and szItime, so the two agree to the second.
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    const wxString stamp = wxString::Format("%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                                            t.tm_hour, t.tm_min, t.tm_sec);
    const int r = iRandom(0, 9999);
    // The serial is "AP-", then the first 11 hex digits of the MD5 of stamp, a random number and
    // the local address, uppercased, then "-X". The random part keeps two reports from the same
    // second apart.
    const wxString digest = Md5Hex(wxString::Format("%s-%d-%s", stamp, r, g.gszLocalIP.Get()));
    const wxString serial = wxString::Format("AP-%s-X", digest.Left(11)).Upper();
    // Set before the answer is parsed, so getpara_c replaces these two only when the server sends
    // a non-empty itime or flags.
    g.gReportInfo[0].szItime = wxString::Format("%04d/%02d/%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                                                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    g.gReportInfo[0].szFlags = serial;

    const bool v6 = family.find("v6") != std::string::npos;
    const bool v4 = !v6 && family.find("v4") != std::string::npos;
    // Any answer containing the marker text counts as a failure, whether http_c produced it or the
    // server did.
    if (answer.find(L"error_http_c") == wxString::npos) {
        getpara_c(answer);
        g.bReportOK[0] = true;
        if (v6) {
            // The family's slot gets a copy of slot 0, including the server fields just parsed.
            g.gReportInfo[2] = g.gReportInfo[0];
            g.bReportOK[2] = true;
        } else if (v4) {
            g.gReportInfo[1] = g.gReportInfo[0];
            g.bReportOK[1] = true;
        }
    } else {
        // On failure, slot 0 keeps the local stamp and serial but is flagged as not OK.
        g.bReportOK[0] = false;
        if (v6) g.bReportOK[2] = false;
        else if (v4) g.bReportOK[1] = false;
    }
}

} // namespace ZUMO::NET

wxString http_c(const wxString& code)
{
    const auto route = ZUMO::NET::detail::CurrentRoute();
    boost::system::error_code ec;
    // The signed query goes out as ISO-8859-1 bytes. An empty body, for any reason, becomes the
    // failure marker that SendReport looks for.
    const std::string body = ZUMO::NET::detail::HttpPost(route.webHost, "/app/report.aspx",
                                                         std::string(code.mb_str(wxConvISO8859_1)), ec,
                                                         route.options);
    if (body.empty()) return L"error_http_c";
    return ZUMO::NET::AnswerText(body);
}

void getpara_c(const wxString& answer)
{
    using ZUMO::NET::RebuildItime;
    ZUMO::ReportInfo& rec = gpCom->gReportInfo[0];
    vSavelog(L"response==>" + answer);
    // Missing keys read as empty. The texts become empty, Result_Hide falls back to 4, and the two
    // environment codes fall back to 0.
    const KeyValueMap m = ParseKeyValues(answer);
    const wxString envcode = MapValueOrEmpty(m, L"envcode");
    vSavelog(L"envcode:" + envcode);
    const wxString cntenv = MapValueOrEmpty(m, L"cntenv");
    vSavelog(L"cntenv:" + cntenv);
    rec.szReply_Isp = MapValueOrEmpty(m, L"Reply_Isp");
    vSavelog(L"ReplyISP:" + rec.szReply_Isp);
    rec.szPopout_url = MapValueOrEmpty(m, L"Popout_url");
    vSavelog(L"Popout_url:" + rec.szPopout_url);
    rec.szFtp_isp = MapValueOrEmpty(m, L"ftp_isp");
    vSavelog(L"ftp_isp:" + rec.szFtp_isp);
    const wxString hide = MapValueOrEmpty(m, L"Result_Hide");
    vSavelog(L"Result_Hide:" + hide);
    rec.iResult_Hide = ZUMO::NET::detail::WholeOr(hide, 4);
    rec.iEnvcode = ZUMO::NET::detail::WholeOr(envcode, 0);
    rec.iCntenv = ZUMO::NET::detail::WholeOr(cntenv, 0);
    const wxString itime = MapValueOrEmpty(m, L"itime");
    if (!itime.empty()) {
        // The text passes through the ANSI code page, as the 8-bit form does.
        rec.szItime = RebuildItime(ZUMO::CodePage::FromAnsi(ZUMO::CodePage::ToAnsi(itime)));
    }
    vSavelog(L"itime:" + rec.szItime);
    const wxString flags = MapValueOrEmpty(m, L"flags");
    if (!flags.empty()) rec.szFlags = flags;
    vSavelog(L"flags:" + rec.szFlags);
    rec.szResult_url = MapValueOrEmpty(m, L"result_url");
    vSavelog(L"result_url:" + rec.szResult_url);
}
