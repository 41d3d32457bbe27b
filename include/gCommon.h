#pragma once
// The one process-wide state object, its records, and the common functions
// and log writer that every subsystem uses.
#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <wx/string.h>

#include "common/guardedtext.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/wintypes.h"

namespace ZUMO {

// One traceroute hop.
struct TraceHopInfo {
    int index = 0;
    wxString szTime;
    DWORD ulStatus = 0;
    int ulRoundTrip = 0;
    WORD usDataSize = 0;
    int TTL = 0;
    wxString szTarget;
    wxString ReturnIP;
};

// Per-hop statistics of the repeated rounds; a record with an empty szIP is
// not a row.
struct MTRHopStat {
    wxString szIP;
    int iSent = 0;
    int iRecv = 0;
    int iMax = -1;
    int iMin = 99999;
    int iLast = -1;
    int iAvg = -1;
    int iSum = 0;
    int iLoss = -1;
};

// One family's ping result as a reader gets it: a copy taken whole.
// The defaults are the values of a run that has not measured anything.
struct IcmpResult {
    int iPingCnt = 0;
    int iTimeoutCnt = 0;
    int iMaxRTT = -1;
    int iMinRTT = 1000000;
    int iSumRTT = 0;
    float fAvgRTT = -1.0f;
    wxString szRTT = "0,0,0";
    bool bFinish = false;
};

// Ping statistics, IPv4 part then IPv6 part. The pinger of a family works
// on a copy of its own and publishes it whole; other threads read a family
// through Result(), so they see an old or a new result, never a mix. The
// plain fields are what was published last (read them directly only where
// no probe can run).
struct ICMPInfo {
    int iPingCnt4 = 0;
    int iTimeoutCnt4 = 0;
    int iMaxRTT4 = 0;
    int iMinRTT4 = 0;
    int iSumRTT4 = 0;
    float fAvgRTT4 = 0;
    wxString szRTT4;
    std::atomic<bool> bICMP4Finish{false};

    int iPingCnt6 = 0;
    int iTimeoutCnt6 = 0;
    int iMaxRTT6 = 0;
    int iMinRTT6 = 0;
    int iSumRTT6 = 0;
    float fAvgRTT6 = 0;
    wxString szRTT6;
    std::atomic<bool> bICMP6Finish{false};

    void Publish(bool v6, const IcmpResult& result);
    IcmpResult Result(bool v6) const;

private:
    mutable std::mutex m_mutex;
};

// Trace settings from the trace-configuration reply.
struct TracertInfo {
    std::vector<wxString> vDefault_URL;
    std::vector<wxString> vDNS_List;
    int iMTR_Interval = 0;
    int iMTR_Run_Time = 0;
    int iMTR_Size = 0;
    int iMTR_PL_Timeout = 0;
    int iTimeout_Nslookup = 0;
    wxString szReport_URL;
};

// One parsed reply of the report upload.
struct ReportInfo {
    int iEnvcode = 0;
    int iCntenv = 0;
    wxString szReply_Isp;
    wxString szPopout_url;
    wxString szFtp_isp;
    int iResult_Hide = 0;
    wxString szFlags;
    wxString szItime;
    wxString szResult_url;
};

class gCommon {
public:
    gCommon();
    virtual ~gCommon();
    gCommon(const gCommon&) = delete;
    gCommon& operator=(const gCommon&) = delete;

    // 1. Addresses resolved for the test
    wxString gszFtp1ServerIPv4;
    wxString gszFtp1ServerIPv6;
    wxString gszWebServerIpV4;
    wxString gszWebServerIpV6;
    wxString gszFtp2ServerIPv4;
    wxString gszFtp2ServerIPv6;

    // 2. Program version
    wxString gszAppVersion;
    wxString gszVersion;
    wxString gszReleaseDate;

    // 3. Trace permission
    std::atomic<bool> gbTest_Allow{false};

    // 4. Facts about the computer
    GuardedText gszOS;
    GuardedText gszOSVersion;
    std::atomic<bool> gbVistaOrLater{false};
    GuardedText gszAntiVirus;
    std::atomic<std::uint8_t> giNumberOfLogicalProcessors{0};
    GuardedText gszSystemDrive;
    std::atomic<float> gfSystemDriveFreeSpace{0};
    GuardedText gszHotFixInstalled;
    wxString gszHotFix;
    wxString gszExe;
    GuardedText gszPcModel;
    std::atomic<int> giAvailMemSum{0};
    std::atomic<int> giTotalMemMB{0};
    std::atomic<int> giResourceSamples{0};
    std::atomic<double> gdCpuLoadSum{0};
    GuardedText gszCpuName;

    // 5. Web-service session and replies
    GuardedText gszCookie;
    wxString gszAgreement;
    wxString gszAgreementShown;
    wxString gszVer_server;
    wxString gszVer_min;
    wxString gszAnnouncement;
    wxString gszIpv6_Enable;
    wxString gszUpdate_url;
    wxString gszWhois_Server[3];
    GuardedText gszWan_ip;
    GuardedText gszWanIPv4;
    GuardedText gszWanIPv6;
    GuardedText gszIsp;

    // 6. Run flags
    std::atomic<bool> gbFirstRound{false};
    std::atomic<bool> gbAnnounceShown{false};
    std::atomic<bool> gbAutoTest{false};

    // 7. Adapter facts
    GuardedText gszConnTypeV4;
    GuardedText gszConnTypeV6;
    GuardedText gszAdapterDescV4;
    GuardedText gszAdapterDescV6;
    std::atomic<DWORD> gdwMTU_v4{0};
    std::atomic<DWORD> gdwMTU_v6{0};
    wxString gszMtuText;
    std::atomic<DWORD> gdwSpeed_v4{0};
    std::atomic<DWORD> gdwSpeed_v6{0};
    GuardedText gszLocalIP;
    GuardedText gszLocalIPV4;
    GuardedText gszLocalIPV6;
    std::atomic<DWORD> gdwIfIndex_v4{0};
    std::atomic<DWORD> gdwIfIndex_v6{0};
    std::atomic<DWORD> gdwIfIndex{0};
    // Interface index (not row position) of the rows chosen above, so the
    // sampling tick finds its row again if the table shifts mid-test.
    std::atomic<DWORD> gdwIfIndexId_v4{0};
    std::atomic<DWORD> gdwIfIndexId_v6{0};
    std::atomic<DWORD> gdwIfIndexId{0};

    // 8. Results of the current test
    std::atomic<int> giResultHide{0};
    std::atomic<bool> gbDLOk{false};
    std::atomic<bool> gbULOk{false};
    std::atomic<bool> gbDLOk_v4{false}, gbULOk_v4{false}, gbDLOk_v6{false}, gbULOk_v6{false};
    std::atomic<double> gdDLSpeed{0};
    std::atomic<double> gdULSpeed{0};
    std::atomic<double> gdDLSpeed_v4{0}, gdULSpeed_v4{0}, gdDLSpeed_v6{0}, gdULSpeed_v6{0};

    // 9. System-information texts
    GuardedText gszNetParameter;
    GuardedText gszPowerStatus;
    GuardedText gszNetshInfo;
    wxString gszReportCode;

    // 10. Transfer totals of the sampling tick
    u64 gullDLTotalBytes = 0;
    u64 gullULTotalBytes = 0;

    // 11. Test parameters
    wxString gszFtpServer;
    wxString gszFtpUser;
    wxString gszFtpPassword;
    int giUL_session = 0;
    int giDL_session = 0;
    int giUL_Buffersize = 0;
    int giDL_Buffersize = 0;
    wxString gszUl_path;
    wxString gszDl_path;
    int giUl_duration = 0;
    int giDl_duration = 0;
    wxString gszUser_rate;
    double gfTest_upbound = 0;
    wxString gszDirection;
    wxString gszFamily;

    // 12. Ping statistics
    ICMPInfo gICMPinfo;

    // 13. FTP measurement (written by the sampling tick; read by the GUI
    // thread for the screen, hence atomics for the speeds)
    std::atomic<double> gfDLAvgSpeed{0};
    std::atomic<double> gfDLInstantKbps{0};
    u64 gullDLPrevTotalBytes = 0;
    u64 gullDLKbits = 0;
    std::atomic<double> gfULAvgSpeed{0};
    std::atomic<double> gfULInstantKbps{0};
    u64 gullULPrevTotalBytes = 0;
    u64 gullULKbits = 0;
    double gfDLSuccessMs = 0, gfDLFailMs = 0;
    double gfULSuccessMs = 0, gfULFailMs = 0;
    u64 gullDLNicKbits = 0, gullULNicKbits = 0;
    u64 gullULAtDLKbits = 0, gullDLAtULKbits = 0;
    double gfDLNicSpeed = 0, gfULNicSpeed = 0, gfULAtDLSpeed = 0, gfDLAtULSpeed = 0;
    u64 gullNicOutOctets = 0, gullNicInOctets = 0;
    u64 gullPrevTickTime = 0;
    wxString gszDLSpeedInterval, gszDLNicInterval;
    wxString gszULSpeedInterval, gszULNicInterval;

    // 14. Run codes
    std::atomic<bool> gbFtpConnected{false};
    std::atomic<char> gcDualStackPass{0};
    std::atomic<char> gcFtpRunResult{0};
    std::atomic<char> gcFtpResultV4{0};
    std::atomic<char> gcFtpResultV6{0};

    // 15. Report replies
    ReportInfo gReportInfo[3];
    bool bReportOK[3] = {false, false, false};

    // 16. TCP settings from the registry
    GuardedText gszTcp1323Opts;
    GuardedText gszGlobalMaxTcpWindowSize;
    GuardedText gszTcpWindowSize;
    GuardedText gszEnablePMTUDiscovery;
    GuardedText gszDefaultReceiveWindows;
    GuardedText gszProxyServer;
    GuardedText gszEnableWsd;

    // 17. Trace settings
    TracertInfo gTracertInfo;

    // 18. DNS answers
    std::vector<wxString> gvDnsAAAA;
    std::vector<wxString> gvDnsA;

    // 19. Hop tables
    TraceHopInfo gHopInfoV4[256];
    TraceHopInfo gHopInfoV6[256];
};

} // namespace ZUMO

extern ZUMO::gCommon* gpCom;

// Built-in service terms (51 lines) and the encoded error-box texts.
extern const wchar_t* const gServiceTerms[51];
extern const std::size_t gServiceTermsCount;
extern const char* const gErrorCaptions[14];
extern const char* const gErrorMessages[14];

// ---- Log writer and common text functions ----
// Keys ordered as UTF-16 code-unit sequences, case-sensitive.
struct Utf16KeyLess {
    bool operator()(const wxString& a, const wxString& b) const;
};
typedef std::map<wxString, wxString, Utf16KeyLess> KeyValueMap;

void vSavelog(const wxString& message);
KeyValueMap ParseKeyValues(const wxString& text);
wxString MapValueOrEmpty(const KeyValueMap& map, const wxString& key);
std::vector<wxString> SplitString(const wxString& text, const wxString& delimiter);
namespace ZUMO {
wxString TrimBlank(const wxString& text);
}
bool bIsIPv4Address(const char* text);
bool bIsIPv6Address(const char* text);
// ReadRegistryValue and ListRunningProcesses: platform/registry.h and
// platform/processes.h, included above.
wxString GetExeStatusList(const wxString& names);
wxString GetHotFixStatusList(const wxString& ids);
std::string DecodeLetterPairs(const std::string& letters);
