#pragma once
// One IPv4 ICMP echo with a chosen TTL, reported to a window as a
// MyTraceRouteFinishEventv4. Each object serves one echo: create it with
// std::make_shared, call DoTraceroute once (it blocks until the echo is
// answered or timed out), drop it.
#include <cstdint>
#include <optional>
#include <string>

#include <wx/event.h>
#include <wx/object.h>

#include "common/liveness.h"
#include "platform/icmpecho.h"

class ZUMO_ICMPSENDECHO2 : public wxObject {
public:
    // The echo's data size and time-out, when the caller has its own rather
    // than the shared trace settings.
    struct EchoLimits {
        int dataSize = 0;
        int timeoutMs = 1000;
    };

    // The result goes to owner only while ownerLife says it lives (the
    // owner's liveness token, common/liveness.h).
    ZUMO_ICMPSENDECHO2(wxEvtHandler* owner, ZUMO::Liveness::Weak ownerLife, int eventId);
    ZUMO_ICMPSENDECHO2(wxEvtHandler* owner, ZUMO::Liveness::Weak ownerLife, int eventId, EchoLimits limits);
    ~ZUMO_ICMPSENDECHO2() override;

    // host: a dotted IPv4 address (no name resolution); ttl is used modulo 256.
    void DoTraceroute(int ttl, std::string host, int round, int hop);

    const std::string& LastMessage() const { return m_szLastMsg; }

private:
    void RunEcho();

    ZUMO::Platform::IcmpLibrary m_hIcmpDll = nullptr;
    std::uint32_t m_ipDest = 0xFFFFFFFFu; // network byte order; all bits: not an address
    std::uint8_t m_ucTTL = 0;
    std::string m_szHost;
    std::string m_szLastMsg;
    wxEvtHandler* m_pOwner = nullptr;
    ZUMO::Liveness::Weak m_ownerLife;
    int m_iEventId = 0;
    int m_iRound = 0;
    int m_iHop = 0;
    std::optional<EchoLimits> m_limits;
};
