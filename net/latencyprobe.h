#pragma once
// The latency probe of every test start: resolves the probe host and
// measures the round trip to it over IPv4 and IPv6, with the pingers on
// current systems and, on older ones, with a chain of single echoes that
// the main window's reply handlers drive.
#include <functional>
#include <string>

#include <boost/system/error_code.hpp>
#include <wx/event.h>
#include <wx/string.h>

#include "common/liveness.h"
#include "gCommon.h"
#include "net/icmprawpinger.h"

class MyTraceRouteFinishEvent;
class MyTraceRouteFinishEventv4;
class MyTraceRouteFinishEventv6;

namespace ZUMO::NET {

// The echo-interface path. The main window owns one and forwards to it:
// its pingv4_win7/pingv6_win7, SendEcho_v4/_v6 and OnICMPRx_v4/_v6 members
// call the ones here. The echo results are posted to owner (event ids 1 and
// 2) while it lives, so owner's handlers for wxEVT_TRACEROUTE_FINISH_V4/_V6 must call
// OnICMPRx_v4/_v6; they run on the GUI thread and send the next echo there.
class IcmpEchoChain {
public:
    // The echo results reach owner only while ownerLife says it lives.
    IcmpEchoChain(wxEvtHandler* owner, Liveness::Weak ownerLife);

    void pingv4_win7();
    void pingv6_win7();
    void SendEcho_v4(const wxString& target);
    void SendEcho_v6(const wxString& target);
    void OnICMPRx_v4(const MyTraceRouteFinishEventv4& event);
    void OnICMPRx_v6(const MyTraceRouteFinishEventv6& event);

    wxString m_szPingTarget_v4;
    wxString m_szPingTarget_v6;

    // Tests replace how one echo is sent (round = the event's index).
    using Sender = std::function<void(bool v6, const wxString& target, int round)>;
    void SetSender(Sender sender) { m_sender = std::move(sender); }

private:
    // One body for both families; the names above are its entry points.
    void StartFamily(bool v6);
    void SendEcho(bool v6, const wxString& target);
    void OnEchoResult(bool v6, const MyTraceRouteFinishEvent& event);

    wxEvtHandler* m_owner;
    Liveness::Weak m_ownerLife;
    Sender m_sender;
    // Each family's chain in progress (started on the probe's thread, then
    // driven by the reply handlers on the GUI thread).
    IcmpFamilyStats m_stats4, m_stats6;
};

// Thread body started by the test sequence (registered as a worker).
void run_icmp(IcmpEchoChain* window);
// With the pingers' bound, for tests.
void run_icmp(IcmpEchoChain* window, const PingerOptions& options);

// How run_icmp resolves the probe host: keys "IPv4" and "IPv6".
using ProbeResolver =
    std::function<KeyValueMap(const std::string& host, const std::string& service, boost::system::error_code& ec)>;
// Tests put their own in place; an empty one restores the web-service client's.
void SetProbeResolver(ProbeResolver resolver);
// The probe host's name (decoded from the deployment settings).
std::string ProbeHostName();

} // namespace ZUMO::NET
