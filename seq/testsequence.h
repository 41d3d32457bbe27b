#pragma once
// The speed test's sequence after the loading screen: the configuration
// phase, the choice of families, the FTP runs with their reports, and the
// automatic-test mode. Engine code: it knows no window; the screen changes go
// through an IEngineSink and everything it calls out to is a hook, so a test
// runs it headless with recording stand-ins.
#include <chrono>
#include <functional>
#include <future>

#include <wx/string.h>

#include "common/enginesink.h"

namespace ZUMO {
class gCommon;

namespace SEQ {

// The WAN echo leaves "null" for a family it could not reach; only both
// "null" end the program (error exit 7).
bool NoWanAddress(const wxString& wanIPv4, const wxString& wanIPv6);

// The IP mode from the WAN addresses; `current` is the mode the web service
// or the parameter file set.
wxString ChooseIpMode(const wxString& wanIPv4, const wxString& wanIPv6, const wxString& current);

// The shared state's reset at every test start (the loading state): the
// per-test sums, flags, result codes and ping results of the last test go.
void ResetTestState(gCommon& com);

enum class FamilyMode { IPv6Only, IPv4Only, Both };
// "T" anywhere: IPv6 only; else "F": IPv4 only; else both.
FamilyMode FamilyModeOf(const wxString& ipMode);

// Both families: show IPv6 when IPv4 ended without a usable result and IPv6 with one.
bool ShowIPv6OfBoth(int resultV4, int resultV6);

// Clears the three report records and their flags.
void vResetReportInfo(gCommon& com);

// The version check: `alarm`/`fail` screens or the terms.
enum class VersionVerdict { Fail, Alarm, Current };
VersionVerdict CheckVersion(const wxString& appVersion, const wxString& minimum, const wxString& server);

// What the sequence calls out to. Empty hooks are skipped (a default is
// noted where there is one).
struct SequenceHooks {
    // Started on a worker of its own; the families' runs read the interface
    // positions it sets, so the first run waits for it, at most systemInfoWait.
    std::function<void()> vGetSystemInfo;
    std::chrono::milliseconds systemInfoWait{30000};
    std::function<void()> vReportUserWanIP;          // run on a worker, waited for
    // The settings call; returns false when the service refused the test
    // (the sequence then raises error exit 10).
    std::function<bool()> send_http_a2;
    std::function<void()> http_initialize;
    std::function<void()> http_initialize_vspdf;
    std::function<void()> get_ftpserver_ip;
    std::function<void()> GetAdapterInfo;
    std::function<void()> start_compute_cpu_loading;
    // One FTP run as gszFamily/gszDirection say; returns its result code.
    std::function<int()> ftp_test;
    // The report upload of a family ("v4"/"v6"); its reply goes to record 1/2.
    std::function<void(const wxString& family)> send_http_c;
    // Error message of the code and the close path (posted to the GUI thread).
    std::function<void(unsigned char code)> vShowErrorAndExit;
    // The test state; called by show_agreement on a test again.
    std::function<void()> vStateTest;
    // True when the program is closing; default: the worker registry's stop flag.
    std::function<bool()> stopRequested;
};

class TestSequence {
public:
    TestSequence(gCommon& com, IEngineSink& sink, SequenceHooks hooks);

    // Called with the first call's reply parsed: a version screen, or show_agreement.
    void ver_check();
    // The terms screen, or straight to the test on a test again.
    void show_agreement();

    // The configuration thread: progress 20..100, then the families' runs.
    void step_a2();
    // The automatic-test thread.
    void vAutoTest();

    void ftp_T();
    void ftp_F();
    void ftp_B_D();
    // Runs the settings call on a worker and waits for it; false: the test ends.
    bool run_send_http_a2();

private:
    bool Stopped() const;
    void RunFamilyDispatch();
    // Steps 3 to 7 of one family: server and interface, download, upload
    // when the download connected, the status screen, the report.
    void RunFamily(bool v6);
    void PutFamilyBack(bool v6);
    void CopyReport(int record);
    void StartCpuSampling(const char* procedure);
    bool RunAndWait(const char* name, const std::function<void()>& fn);
    void WaitForSystemInfo();

    gCommon& m_com;
    IEngineSink& m_sink;
    SequenceHooks m_hooks;
    std::future<void> m_systemInfo;
};

} // namespace SEQ
} // namespace ZUMO
