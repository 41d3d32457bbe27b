#pragma once
// One IPv6 ICMP echo with a chosen hop limit, reported to a window as a
// MyTraceRouteFinishEventv6. Used like ZUMO_ICMPSENDECHO2 (whose body it
// shares, src/icmpechobody.h): one object, one DoTraceroute, then dropped.
#include "src/icmpechobody.h"

class ZUMO_ICMP6SENDECHO2 : public ZUMO::Echo::BasicIcmpSendEcho<ZUMO::Echo::Icmp6Family> {
public:
    // Every IPv6 echo waits this long at most.
    static constexpr int kTimeoutMs = ZUMO::Echo::Icmp6Family::kTimeoutMs;

    // DoTraceroute's host: an IPv6 address text or a name with an IPv6 address.
    ZUMO_ICMP6SENDECHO2(wxEvtHandler* owner, ZUMO::Liveness::Weak ownerLife, int eventId);
};
