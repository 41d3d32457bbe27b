/*
 * Drives one speed test over the shared gCommon state. step_a2 runs the configuration hooks, picks
 * the IP mode from the WAN echo and dispatches to ftp_F, ftp_T or ftp_B_D; vAutoTest skips
 * straight to that dispatch. Each of those clears the report records, restarts CPU sampling and
 * calls RunFamily, which runs a download and, when it connected, an upload through ftp_test, then
 * copies the shared speeds and flags into that family's fields. One family's values are then
 * written back to the shared fields before "showresult" is posted. Between steps Stopped() is
 * checked, and a stop returns at once without posting a result.
 */
#include "seq/testsequence.h"

#include <charconv>
#include <future>
#include <memory>

#include "common/workers.h"
#include "gCommon.h"
#include "net/ftprun.h"

namespace ZUMO {
namespace SEQ {

namespace {

// The leading decimal number of a text ("3.0.3" reads as 3.0); 0 without one.
double LeadingNumber(const wxString& text)
{
    const std::string s = text.ToStdString();
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    double value = 0;
    const char* first = s.data() + i;
    // from_chars rejects a leading plus sign, so it is stepped over; a minus sign is still read.
    if (i < s.size() && s[i] == '+') ++first;
    // The fixed format stops at the second dot, so "3.0.3" yields 3.0 and "12a" yields 12.
    auto res = std::from_chars(first, s.data() + s.size(), value, std::chars_format::fixed);
    // Text with no digits after the blanks, such as "" or "v3", gives 0.
    if (res.ec != std::errc()) return 0;
    return value;
}

} // namespace

bool NoWanAddress(const wxString& wanIPv4, const wxString& wanIPv6)
{
    // Only the exact text "null" counts as missing; an empty family (an echo without the key)
    // keeps the test going.
    return wanIPv4 == "null" && wanIPv6 == "null";
}

wxString ChooseIpMode(const wxString& wanIPv4, const wxString& wanIPv6, const wxString& current)
{
    // An echo that answered without the key leaves "": that family is not
    // known to be missing, so it does not narrow the mode.
    auto address = [](const wxString& a) { return !a.empty() && a.Find("null") == wxNOT_FOUND; };
    if (wanIPv6 == "null" && address(wanIPv4)) return "F";
    if (address(wanIPv6) && wanIPv4 == "null") return "T";
    if (current.empty()) return "D";
    return current;
}

FamilyMode FamilyModeOf(const wxString& ipMode)
{
    // 'T' is tested first, so a mode such as "TF" gives IPv6Only; the search is case-sensitive, so
    // "t" gives Both.
    if (ipMode.Find('T') != wxNOT_FOUND) return FamilyMode::IPv6Only;
    if (ipMode.Find('F') != wxNOT_FOUND) return FamilyMode::IPv4Only;
    return FamilyMode::Both;
}

bool ShowIPv6OfBoth(int resultV4, int resultV6)
{
    // Example: (3, 0) shows IPv6; (3, 4) or (0, 0) shows IPv4, so IPv4 is kept whenever both
    // failed or IPv4 succeeded.
    const bool v4Failed = resultV4 >= 2 && resultV4 <= 5;
    const bool v6Usable = resultV6 == 0 || resultV6 == 1 || resultV6 == 6;
    return v4Failed && v6Usable;
}

void ResetTestState(gCommon& com)
{
    com.gszCookie = wxString();
    com.gcDualStackPass = 0;
    com.gdCpuLoadSum = 0.0;
    com.giAvailMemSum = 0;
    com.giResourceSamples = 0;
    // The same value that vResetReportInfo gives each record's iResult_Hide.
    com.giResultHide = 4;
    // RunFamily's keep later overwrites the per-family flags; it reads the shared gbDLOk and
    // gbULOk as the run left them.
    for (auto* flag : {&com.gbDLOk, &com.gbULOk, &com.gbDLOk_v4, &com.gbULOk_v4, &com.gbDLOk_v6, &com.gbULOk_v6})
        *flag = true;
    // Each run reads the IPv4 code: the last test's must not decide this one's.
    com.gcFtpResultV4 = 0;
    com.gcFtpResultV6 = 0;
    com.gszConnTypeV4 = wxString();
    com.gszConnTypeV6 = wxString();
    // Both values of Publish's flag get an empty IcmpResult.
    com.gICMPinfo.Publish(false, IcmpResult{});
    com.gICMPinfo.Publish(true, IcmpResult{});
    com.giNumberOfLogicalProcessors = 1;
    com.gbTest_Allow = false;
}

void vResetReportInfo(gCommon& com)
{
    // Record 0 is the one shown; records 1 and 2 belong to the IPv4 and IPv6 runs, and CopyReport
    // copies one of them into 0.
    for (int i = 0; i < 3; ++i) {
        com.gReportInfo[i] = ReportInfo{};
        com.gReportInfo[i].iResult_Hide = 4;
        com.bReportOK[i] = false;
    }
}

VersionVerdict CheckVersion(const wxString& appVersion, const wxString& minimum, const wxString& server)
{
    // Only the leading numbers compare: app "3.0.3" against minimum "3.1" fails (3.0 < 3.1);
    // against server "3.0.9" it is Current, since 3.0 is not below 3.0. An empty minimum reads as
    // 0 and never fails.
    const double version = LeadingNumber(appVersion);
    if (version < LeadingNumber(minimum)) return VersionVerdict::Fail;
    if (version < LeadingNumber(server)) return VersionVerdict::Alarm;
    return VersionVerdict::Current;
}

TestSequence::TestSequence(gCommon& com, IEngineSink& sink, SequenceHooks hooks)
    : m_com(com), m_sink(sink), m_hooks(std::move(hooks))
{
}

bool TestSequence::Stopped() const
{
    return m_hooks.stopRequested ? m_hooks.stopRequested() : ZUMO::StopRequested();
}

// Runs fn on a registered worker and waits until it ends: the hooks end on
// their own deadlines (HTTP calls carry them), and send_http_a2's step
// writes into this frame. False when no worker may start.
bool TestSequence::RunAndWait(const char* name, const std::function<void()>& fn)
{
    // Any outcome except NotStarted counts as run, so only a refused start makes this false.
    return WorkerRegistry::Instance().RunStepAndWait(name, fn, WorkerRegistry::kUntilEnded) !=
           WorkerRegistry::StepWait::NotStarted;
}

void TestSequence::WaitForSystemInfo()
{
    // Nothing was started, or an earlier call already took the future.
    if (!m_systemInfo.valid()) return;
    if (m_systemInfo.wait_for(m_hooks.systemInfoWait) != std::future_status::ready)
        vSavelog("[step_a2]vGetSystemInfo still running: the runs go on without it");
    // Cleared even on timeout, so the families' runs go on without waiting again.
    m_systemInfo = {};
}

void TestSequence::ver_check()
{
    switch (CheckVersion(m_com.gszAppVersion, m_com.gszVer_min, m_com.gszVer_server)) {
    case VersionVerdict::Fail:
        m_sink.PostState("vStateVerFail");
        return;
    case VersionVerdict::Alarm:
        // Alarm sets the shown agreement as the Current path does; Fail leaves it unchanged.
        m_com.gszAgreementShown = m_com.gszAgreement;
        m_sink.PostState("vStateVerAlarm");
        return;
    case VersionVerdict::Current:
        break;
    }
    vSavelog("[ver_check]before show_agreement");
    m_com.gszAgreementShown = m_com.gszAgreement;
    show_agreement();
}

void TestSequence::show_agreement()
{
    // The announcement screen comes on the first round or until it has been shown; otherwise the
    // test state is entered directly.
    if (m_com.gbFirstRound || !m_com.gbAnnounceShown) {
        vSavelog("[show_agreement]before vStateAnnounce");
        m_sink.PostState("vStateAnnounce");
        return;
    }
    if (m_hooks.vStateTest) m_hooks.vStateTest();
}

bool TestSequence::run_send_http_a2()
{
    // Starts true, so an empty send_http_a2 hook lets the test continue. The lambda writes it by
    // reference, which needs RunAndWait's wait until the step ends.
    bool permitted = true;
    if (!RunAndWait("send_http_a2", [this, &permitted] {
            if (m_hooks.send_http_a2) permitted = m_hooks.send_http_a2();
        }))
        return false;
    if (!permitted) {
        if (m_hooks.vShowErrorAndExit) m_hooks.vShowErrorAndExit(10);
        return false;
    }
    return true;
}

void TestSequence::step_a2()
{
    vSavelog("step_a2");
    vSavelog("[step_a2]UpdateProgress[CONFIG,20]");
    m_sink.UpdateProgress(2, 20);

    m_systemInfo = {};
    if (m_hooks.vGetSystemInfo)
        m_systemInfo = WorkerRegistry::Instance().StartStep("vGetSystemInfo", m_hooks.vGetSystemInfo);
    m_sink.UpdateProgress(2, 30);
    if (Stopped()) return;

    // Preset to "null" so that a family the echo does not fill counts as missing for NoWanAddress
    // and ChooseIpMode.
    m_com.gszWanIPv4 = wxString("null");
    m_com.gszWanIPv6 = wxString("null");
    if (!RunAndWait("vReportUserWanIP", m_hooks.vReportUserWanIP) || Stopped()) return;
    m_sink.UpdateProgress(2, 50);

    // Error exit 10 ends this test here.
    if (!run_send_http_a2() || Stopped()) return;
    m_sink.UpdateProgress(2, 70);

    if (m_hooks.http_initialize) m_hooks.http_initialize();
    m_sink.UpdateProgress(2, 80);
    if (Stopped()) return;
    if (m_hooks.http_initialize_vspdf) m_hooks.http_initialize_vspdf();
    m_sink.UpdateProgress(2, 90);
    if (Stopped()) return;
    if (m_hooks.get_ftpserver_ip) m_hooks.get_ftpserver_ip();
    if (Stopped()) return;

    const wxString wan4 = m_com.gszWanIPv4;
    const wxString wan6 = m_com.gszWanIPv6;
    if (NoWanAddress(wan4, wan6)) {
        if (m_hooks.vShowErrorAndExit) m_hooks.vShowErrorAndExit(7);
        return;
    }
    // The current mode is kept unless the echo found exactly one family.
    m_com.gszIpv6_Enable = ChooseIpMode(wan4, wan6, m_com.gszIpv6_Enable);

    m_sink.UpdateProgress(2, 100);
    // Waited for only now, after every HTTP step, for at most systemInfoWait (30 s by default),
    // since the runs read the interface indexes it sets.
    WaitForSystemInfo();
    if (Stopped()) return;
    RunFamilyDispatch();
}

void TestSequence::vAutoTest()
{
    // The configuration phase is skipped: the mode already in gszIpv6_Enable decides the dispatch.
    if (m_hooks.GetAdapterInfo) m_hooks.GetAdapterInfo();
    if (Stopped()) return;
    RunFamilyDispatch();
}

void TestSequence::RunFamilyDispatch()
{
    switch (FamilyModeOf(m_com.gszIpv6_Enable)) {
    case FamilyMode::IPv6Only: ftp_T(); break;
    case FamilyMode::IPv4Only: ftp_F(); break;
    case FamilyMode::Both: ftp_B_D(); break;
    }
}

void TestSequence::StartCpuSampling(const char* procedure)
{
    vSavelog(wxString::Format("[%s]start_compute_cpu_loading", procedure));
    if (m_hooks.start_compute_cpu_loading) m_hooks.start_compute_cpu_loading();
    // The sums are zeroed after the sampling hook starts, so each call (ftp_B_D makes two) begins
    // them fresh.
    m_com.giResourceSamples = 0;
    m_com.gdCpuLoadSum = 0.0;
    m_com.giAvailMemSum = 0;
}

namespace {

// Codes 1 and 2: the run never reached the server (1 only follows an IPv4
// run with 2, so an IPv4 run with 1 did connect).
bool RunConnected(bool v6, int result)
{
    // Example: RunConnected(true, 1) is false, RunConnected(false, 1) is true, and code 2 is false
    // for either family.
    return v6 ? (result != 1 && result != 2) : (result != 2);
}

} // namespace

void TestSequence::RunFamily(bool v6)
{
    gCommon& c = m_com;
    const wxString family = v6 ? "v6" : "v4";
    // In automatic mode the server already set elsewhere is kept.
    if (!c.gbAutoTest) c.gszFtpServer = v6 ? c.gszFtp2ServerIPv6 : c.gszFtp2ServerIPv4;
    c.gdwIfIndex = v6 ? c.gdwIfIndex_v6.load() : c.gdwIfIndex_v4.load();
    c.gdwIfIndexId = v6 ? c.gdwIfIndexId_v6.load() : c.gdwIfIndexId_v4.load();

    c.gszFamily = family;
    c.gszDirection = "DL";
    // A run that never connected measured nothing: its direction is 0 and
    // failed, whatever an earlier run (the other family, the last test)
    // left in the shared speeds.
    auto keep = [&](bool upload, int result) {
        const bool measured = RunConnected(v6, result);
        auto& ok = upload ? (v6 ? c.gbULOk_v6 : c.gbULOk_v4) : (v6 ? c.gbDLOk_v6 : c.gbDLOk_v4);
        auto& speed = upload ? (v6 ? c.gdULSpeed_v6 : c.gdULSpeed_v4) : (v6 ? c.gdDLSpeed_v6 : c.gdDLSpeed_v4);
        ok = measured && (upload ? c.gbULOk : c.gbDLOk).load();
        speed = measured ? (upload ? c.gdULSpeed : c.gdDLSpeed).load() : 0.0;
    };
    // With no ftp_test hook the run counts as code 2: nothing measured, no upload.
    int r = m_hooks.ftp_test ? m_hooks.ftp_test() : 2;
    (v6 ? c.gcFtpResultV6 : c.gcFtpResultV4) = static_cast<char>(r);
    keep(false, r);
    if (Stopped()) return;

    // No upload after a download that never connected.
    if (RunConnected(v6, r)) {
        // ftp_test reads family and direction from the shared state, so both are set before each
        // run.
        c.gszFamily = family;
        c.gszDirection = "UL";
        r = m_hooks.ftp_test ? m_hooks.ftp_test() : 2;
        (v6 ? c.gcFtpResultV6 : c.gcFtpResultV4) = static_cast<char>(r);
        keep(true, r);
        if (Stopped()) return;
    } else {
        // The skipped upload measured nothing: the report must not carry
        // what an earlier upload (the other family, the last test) left.
        NET::FtpClearMeasurement(c, "UL");
        keep(true, r);
    }

    // The status screen is posted in automatic mode too; only the report upload is skipped there.
    m_sink.PostState("vUpdateStatus");
    if (!c.gbAutoTest && m_hooks.send_http_c) m_hooks.send_http_c(family);
}

void TestSequence::PutFamilyBack(bool v6)
{
    gCommon& c = m_com;
    // One-family modes show that family's values through the shared fields.
    c.gdDLSpeed = (v6 ? c.gdDLSpeed_v6 : c.gdDLSpeed_v4).load();
    c.gbDLOk = (v6 ? c.gbDLOk_v6 : c.gbDLOk_v4).load();
    c.gdULSpeed = (v6 ? c.gdULSpeed_v6 : c.gdULSpeed_v4).load();
    c.gbULOk = (v6 ? c.gbULOk_v6 : c.gbULOk_v4).load();
}

void TestSequence::CopyReport(int record)
{
    // Automatic mode leaves record 0 as it is.
    if (m_com.gbAutoTest) return;
    m_com.gReportInfo[0] = m_com.gReportInfo[record];
    m_com.bReportOK[0] = m_com.bReportOK[record];
}

void TestSequence::ftp_F()
{
    vSavelog("ftp_F()");
    vResetReportInfo(m_com);
    StartCpuSampling("ftp_F");
    RunFamily(false);
    // A stop leaves the shared fields and the report unset and posts no result screen.
    if (Stopped()) return;
    PutFamilyBack(false);
    CopyReport(1);
    m_sink.PostState("showresult");
}

void TestSequence::ftp_T()
{
    vSavelog("ftp_T()");
    vResetReportInfo(m_com);
    StartCpuSampling("ftp_T");
    RunFamily(true);
    if (Stopped()) return;
    PutFamilyBack(true);
    CopyReport(2);
    m_sink.PostState("showresult");
}

void TestSequence::ftp_B_D()
{
    gCommon& c = m_com;
    vSavelog("ftp_B_D()");
    vResetReportInfo(c);
    StartCpuSampling("ftp_B_D");
    // The pass number is 1 for the IPv4 half and 2 for the IPv6 half; ResetTestState sets it back
    // to 0.
    c.gcDualStackPass = 1;
    RunFamily(false);
    if (Stopped()) return;

    // Restarting the sampling makes the sums cover the IPv6 half only; the log labels it "ftp_T".
    StartCpuSampling("ftp_T");
    // Automatic-test mode calls no web service at all.
    if (!c.gbAutoTest) {
        // Outside automatic mode both HTTP initialisations run again before the IPv6 half.
        if (m_hooks.http_initialize) m_hooks.http_initialize();
        if (m_hooks.http_initialize_vspdf) m_hooks.http_initialize_vspdf();
    }
    c.gcDualStackPass = 2;
    RunFamily(true);
    if (Stopped()) return;

    // Both halves ran, so the result codes decide which family's values and report are shown.
    const bool v6 = ShowIPv6OfBoth(c.gcFtpResultV4.load(), c.gcFtpResultV6.load());
    c.gdDLSpeed = (v6 ? c.gdDLSpeed_v6 : c.gdDLSpeed_v4).load();
    c.gdULSpeed = (v6 ? c.gdULSpeed_v6 : c.gdULSpeed_v4).load();
    c.gbDLOk = (v6 ? c.gbDLOk_v6 : c.gbDLOk_v4).load();
    c.gbULOk = (v6 ? c.gbULOk_v6 : c.gbULOk_v4).load();
    CopyReport(v6 ? 2 : 1);
    m_sink.PostState("showresult");
}

} // namespace SEQ
} // namespace ZUMO
