#pragma once
// One IPv4 ICMP echo with a chosen TTL, reported to a window as a
// MyTraceRouteFinishEventv4. Each object serves one echo: create it with
// std::make_shared, call DoTraceroute once (it blocks until the echo is
// answered or timed out), drop it. The body is the IPv6 class's too
// (src/icmpechobody.h).
#include "src/icmpechobody.h"

class ZUMO_ICMPSENDECHO2 : public ZUMO::Echo::BasicIcmpSendEcho<ZUMO::Echo::Icmp4Family> {
public:
    using EchoLimits = ZUMO::Echo::EchoLimits;

    // DoTraceroute's host: a dotted IPv4 address (no name resolution).
    ZUMO_ICMPSENDECHO2(wxEvtHandler* owner, ZUMO::Liveness::Weak ownerLife, int eventId);
    // With the caller's data size and time-out instead of the shared trace
    // settings.
    ZUMO_ICMPSENDECHO2(wxEvtHandler* owner, ZUMO::Liveness::Weak ownerLife, int eventId, EchoLimits limits);
};
