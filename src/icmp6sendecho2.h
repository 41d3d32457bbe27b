#pragma once
// One IPv6 ICMP echo with a chosen hop limit, reported to a window as a
// MyTraceRouteFinishEventv6. Used like ZUMO_ICMPSENDECHO2: one object, one
// DoTraceroute, then dropped.
#include <cstdint>
#include <string>

#include <wx/event.h>
#include <wx/object.h>

#include "common/liveness.h"
#include "platform/icmpecho.h"

struct addrinfo;

class ZUMO_ICMP6SENDECHO2 : public wxObject {
public:
    // Every IPv6 echo waits this long at most.
    static constexpr int kTimeoutMs = 2000;

    // The result goes to owner only while ownerLife says it lives (the
    // owner's liveness token, common/liveness.h).
    ZUMO_ICMP6SENDECHO2(wxEvtHandler* owner, ZUMO::Liveness::Weak ownerLife, int eventId);
    ~ZUMO_ICMP6SENDECHO2() override;

    // host: an IPv6 address text or a name with an IPv6 address.
    void DoTraceroute(int ttl, std::string host, int round, int hop);

    const std::string& LastMessage() const { return m_szLastMsg; }

private:
    void RunEcho();

    ZUMO::Platform::IcmpLibrary m_hIcmpDll = nullptr;
    std::uint8_t m_ucTTL = 0;
    addrinfo* m_pAddrInfo = nullptr;
    std::string m_szHost;
    std::string m_szLastMsg;
    wxEvtHandler* m_pOwner = nullptr;
    ZUMO::Liveness::Weak m_ownerLife;
    int m_iEventId = 0;
    int m_iRound = 0;
    int m_iHop = 0;
};
