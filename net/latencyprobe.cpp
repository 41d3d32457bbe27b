/*
 * Runs the latency probe. run_icmp resolves the probe host into the IPv4 and IPv6 server
 * addresses. On versions after 6.1 it calls the blocking pingers for each family in turn; on older
 * ones it starts an IcmpEchoChain. The chain sends one echo at a time, and each result comes back
 * through OnICMPRx_v4/_v6, is counted into the family's stats, published, and triggers the next
 * echo until the run closes. The resolver hook for tests sits in a mutex-guarded global, and the
 * sender hook replaces how one echo goes out.
 */
#include "net/latencyprobe.h"

#include <exception>
#include <memory>
#include <mutex>

#include "common/events.h"
#include "platform/osversion.h"
#include "src/icmp6sendecho2.h"
#include "src/icmpsendecho2.h"

#include "net/httpclient.h"
#include "velmora_settings.h"

namespace ZUMO::NET {

namespace {

std::mutex g_resolverMutex;
ProbeResolver g_resolver;

KeyValueMap DefaultResolve(const std::string& host, const std::string& service, boost::system::error_code& ec)
{
    httpclient client;
    return client.dnsresolve(host, service, ec);
}

// For example, 6.1 counts as old, while 6.2 and 10.0 count as modern.
bool ModernVersion()
{
    const Platform::OsVersion v = Platform::GetOsVersion();
    return v.major > 6 || (v.major == 6 && v.minor > 1);
}

} // namespace

void SetProbeResolver(ProbeResolver resolver)
{
    std::lock_guard<std::mutex> lock(g_resolverMutex);
    g_resolver = std::move(resolver);
}

std::string ProbeHostName()
{
    return DecodeLetterPairs(ZUMO::Settings::kPingHostEncoded);
}

IcmpEchoChain::IcmpEchoChain(wxEvtHandler* owner, Liveness::Weak ownerLife)
    : m_owner(owner), m_ownerLife(std::move(ownerLife))
{
}

void IcmpEchoChain::pingv4_win7() { StartFamily(false); }
void IcmpEchoChain::pingv6_win7() { StartFamily(true); }
void IcmpEchoChain::SendEcho_v4(const wxString& target) { SendEcho(false, target); }
void IcmpEchoChain::SendEcho_v6(const wxString& target) { SendEcho(true, target); }
void IcmpEchoChain::OnICMPRx_v4(const MyTraceRouteFinishEventv4& event) { OnEchoResult(false, event); }
void IcmpEchoChain::OnICMPRx_v6(const MyTraceRouteFinishEventv6& event) { OnEchoResult(true, event); }

void IcmpEchoChain::StartFamily(bool v6)
{
    gpCom->gTracertInfo.iMTR_Size = 64;
    gpCom->gTracertInfo.iMTR_PL_Timeout = 1000;
    wxString& target = v6 ? m_szPingTarget_v6 : m_szPingTarget_v4;
    target = v6 ? gpCom->gszFtp1ServerIPv6 : gpCom->gszFtp1ServerIPv4;
    IcmpFamilyStats& s = v6 ? m_stats6 : m_stats4;
    // Binds s to the family's block of gICMPinfo; the reset publishes the starting values before
    // the first echo goes out.
    s = v6 ? Icmp6Stats(gpCom->gICMPinfo) : Icmp4Stats(gpCom->gICMPinfo);
    ResetIcmpFamily(s);
    vSavelog(wxString::Format(v6 ? "[pingv6_win7]Target_v6:%s" : "[pingv4_win7]Target_v4:%s", target));
    SendEcho(v6, target);
}

void IcmpEchoChain::SendEcho(bool v6, const wxString& target)
{
    // Round numbers start at 1 and follow the count, so each echo carries the index of the result
    // it will produce.
    const int round = (v6 ? m_stats6 : m_stats4).iPingCnt + 1;
    if (m_sender) {
        m_sender(v6, target, round);
        return;
    }
    const std::string host(target.utf8_str());
    if (v6) std::make_shared<ZUMO_ICMP6SENDECHO2>(m_owner, m_ownerLife, 2)->DoTraceroute(255, host, round, 1);
    else std::make_shared<ZUMO_ICMPSENDECHO2>(m_owner, m_ownerLife, 1)->DoTraceroute(255, host, round, 1);
}

namespace {

// One echo result of the chain; true when the family's run finished with it.
bool CountEchoResult(IcmpFamilyStats& s, DWORD status, DWORD rt)
{
    vSavelog(wxString::Format(s.countLog, s.iPingCnt, static_cast<long>(status), static_cast<long>(rt)));
    // Example for the average: a sum of 100 with one timeout gives 100 / 4 = 25. The division is
    // integer, so 101 / 4 also gives 25. With five timeouts the average keeps its reset value.
    if (s.iPingCnt >= 6) {
        // The seventh result only closes the run: five counted, the first a warm-up.
        if (s.iTimeoutCnt < 5) s.fAvgRTT = static_cast<float>(s.iSumRTT / (5 - s.iTimeoutCnt));
        FinishIcmpFamily(s);
        return true;
    }
    // Trace: results arriving with iPingCnt 0..5 raise it to 1..6. Count 1 is skipped as the
    // warm-up, so counts 2..6 give five measured results, and each is either a timeout or an RTT
    // folded into max, min and sum.
    ++s.iPingCnt;
    if (status != 0 && s.iPingCnt > 1) ++s.iTimeoutCnt;
    if (status == 0 && s.iPingCnt > 1) {
        const int r = static_cast<int>(rt);
        s.iMaxRTT = std::max(s.iMaxRTT, r);
        s.iMinRTT = std::min(s.iMinRTT, r);
        s.iSumRTT += r;
    }
    PublishIcmpFamily(s);
    vSavelog(wxString::Format("Min:%d, Max:%d", s.iMinRTT, s.iMaxRTT));
    return false;
}

} // namespace

void IcmpEchoChain::OnEchoResult(bool v6, const MyTraceRouteFinishEvent& event)
{
    IcmpFamilyStats& s = v6 ? m_stats6 : m_stats4;
    if (CountEchoResult(s, event.ulStatus, event.ulRoundTrip)) {
        // On these systems IPv6 follows IPv4 rather than running beside it.
        if (!v6 && !gpCom->gszFtp1ServerIPv6.empty()) {
            vSavelog("[run_icmp]before pingv6_win7");
            pingv6_win7();
        }
        return;
    }
    // CountEchoResult returned false only after raising the count to at most 6, so this always
    // sends the next echo.
    if (s.iPingCnt <= 6) SendEcho(v6, v6 ? m_szPingTarget_v6 : m_szPingTarget_v4);
}

void run_icmp(IcmpEchoChain* window) { run_icmp(window, PingerOptions{}); }

void run_icmp(IcmpEchoChain* window, const PingerOptions& options)
{
    try {
        vSavelog("[run_icmp]");
        const std::string host = ProbeHostName();
        // The resolver is copied under the lock and called outside it, so a slow lookup does not
        // hold the mutex against SetProbeResolver.
        ProbeResolver resolver;
        {
            std::lock_guard<std::mutex> lock(g_resolverMutex);
            resolver = g_resolver;
        }
        boost::system::error_code ec;
        // The resolution error is not consulted; a missing key gives an empty address, and that
        // family is then skipped below.
        const KeyValueMap addresses = resolver ? resolver(host, "21", ec) : DefaultResolve(host, "21", ec);
        vSavelog("[run_icmp]after resolve");
        gpCom->gszFtp1ServerIPv4 = MapValueOrEmpty(addresses, "IPv4");
        gpCom->gszFtp1ServerIPv6 = MapValueOrEmpty(addresses, "IPv6");
        vSavelog("[run_icmp]Ftp1ServerIPv4=" + gpCom->gszFtp1ServerIPv4);
        vSavelog("[run_icmp]Ftp1ServerIPv6=" + gpCom->gszFtp1ServerIPv6);

        if (ModernVersion()) {
            if (!gpCom->gszFtp1ServerIPv4.empty()) {
                vSavelog("[run_icmp]before run_icmp_v4");
                // Blocking, so IPv6 starts only after the IPv4 run returns.
                run_icmp_v4(options);
            }
            if (!gpCom->gszFtp1ServerIPv6.empty()) {
                vSavelog("[run_icmp]before run_icmp_v6");
                run_icmp_v6(options);
            }
        } else if (window) {
            if (!gpCom->gszFtp1ServerIPv4.empty()) {
                vSavelog("[run_icmp]before pingv4_win7");
                window->pingv4_win7();
            } else if (!gpCom->gszFtp1ServerIPv6.empty()) {
                vSavelog("[run_icmp]before pingv6_win7");
                window->pingv6_win7();
            }
        }
    } catch (const std::exception& e) {
        vSavelog(wxString::FromUTF8((std::string("[run_icmp]failed: ") + e.what()).c_str()));
    } catch (...) {
        vSavelog("[run_icmp]failed");
    }
}

} // namespace ZUMO::NET
