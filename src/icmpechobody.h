#pragma once
// The body the two echo classes share (ZUMO_ICMPSENDECHO2 for IPv4,
// ZUMO_ICMP6SENDECHO2 for IPv6): the library and its entry points, one echo
// with a chosen TTL, its report on standard output, and the result queued to
// the owner as the family's event. A family says how its destination is
// found, what its request carries and what its reply record tells.
#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>

#include <wx/event.h>
#include <wx/object.h>

#include "common/events.h"
#include "common/liveness.h"
#include "platform/icmpecho.h"

namespace ZUMO::Echo {

// The echo's data size and time-out, when the caller has its own rather
// than the shared trace settings.
struct EchoLimits {
    int dataSize = 0;
    int timeoutMs = 1000;
};

struct Icmp4Family {
    using Event = MyTraceRouteFinishEventv4;
    using SendEcho2Fn = DWORD (*)(Platform::IcmpHandle, in_addr_t, const void*, WORD,
                                  const Platform::IP_OPTION_INFORMATION*, Platform::IcmpEchoReply&, DWORD,
                                  const Platform::IcmpStop&);
    static wxEventType EventType() { return wxEVT_TRACEROUTE_FINISH_V4; }
    static constexpr const char* kClassName = "ZUMO_ICMPSENDECHO2";
    static constexpr const char* kCreateFile = "IcmpCreateFile";
    static constexpr const char* kSendEcho2 = "IcmpSendEcho2";
    // The reply record holds the TTL the reply arrived with and its data
    // size; both go into the event.
    static constexpr bool kReplyHasTtlAndSize = true;
    // The report names the sender and the round trip.
    static constexpr bool kReportsSenderAndTime = true;
    static constexpr bool kNotesReturnIp = false;

    // A dotted literal only (no name resolution); the data size and
    // time-out of the caller's limits, else of the shared trace settings.
    struct Request {
        std::uint32_t ipDest = 0xFFFFFFFFu; // network byte order; all bits: not an address
        std::optional<EchoLimits> limits;
    };
    static void Resolve(Request& request, const std::string& host, const Platform::IcmpStop& stop);
    static bool HasDestination(const Request& request);
    static DWORD Send(SendEcho2Fn send, Platform::IcmpHandle handle, const Request& request,
                      const Platform::IP_OPTION_INFORMATION& options, Platform::IcmpEchoReply& reply,
                      const Platform::IcmpStop& stop);
};

struct Icmp6Family {
    using Event = MyTraceRouteFinishEventv6;
    using SendEcho2Fn = DWORD (*)(Platform::IcmpHandle, const sockaddr_in6&, const sockaddr_in6&, const void*, WORD,
                                  const Platform::IP_OPTION_INFORMATION*, Platform::IcmpEchoReply&, DWORD,
                                  const Platform::IcmpStop&);
    static wxEventType EventType() { return wxEVT_TRACEROUTE_FINISH_V6; }
    static constexpr const char* kClassName = "ZUMO_ICMP6SENDECHO2";
    static constexpr const char* kCreateFile = "Icmp6CreateFile";
    static constexpr const char* kSendEcho2 = "Icmp6SendEcho2";
    // The IPv6 reply record carries no hop limit and no data size: the
    // event has the request's hop limit and no size field.
    static constexpr bool kReplyHasTtlAndSize = false;
    static constexpr bool kReportsSenderAndTime = false;
    static constexpr bool kNotesReturnIp = true;
    // Every IPv6 echo waits this long at most, whatever the trace settings.
    static constexpr int kTimeoutMs = 2000;

    // The host's first address (a literal or a name with an IPv6 address);
    // its lookup ends at the stop.
    struct Request {
        std::optional<sockaddr_in6> dest;
    };
    static void Resolve(Request& request, const std::string& host, const Platform::IcmpStop& stop);
    static bool HasDestination(const Request& request);
    static DWORD Send(SendEcho2Fn send, Platform::IcmpHandle handle, const Request& request,
                      const Platform::IP_OPTION_INFORMATION& options, Platform::IcmpEchoReply& reply,
                      const Platform::IcmpStop& stop);
};

template <class Family>
class BasicIcmpSendEcho : public wxObject {
public:
    // The result goes to owner only while ownerLife says it lives (the
    // owner's liveness token, common/liveness.h).
    BasicIcmpSendEcho(wxEvtHandler* owner, Liveness::Weak ownerLife, int eventId);

    // ttl is used modulo 256; host as the family takes it. Blocks until the
    // echo is answered or timed out; queues at most one event.
    void DoTraceroute(int ttl, std::string host, int round, int hop);
    // Besides the program's stop, the caller's own (a run being closed): an
    // echo that any of them ends is not waited out and queues no event.
    void SetStop(Platform::IcmpStop stop) { m_stop = std::move(stop); }

    const std::string& LastMessage() const { return m_szLastMsg; }

protected:
    typename Family::Request m_request;

private:
    void RunEcho();
    Platform::IcmpStop Stops() const;

    Platform::IcmpLibrary m_hIcmpDll = nullptr;
    std::uint8_t m_ucTTL = 0;
    std::string m_szHost;
    std::string m_szLastMsg;
    wxEvtHandler* m_pOwner = nullptr;
    Liveness::Weak m_ownerLife;
    Platform::IcmpStop m_stop;
    int m_iEventId = 0;
    int m_iRound = 0;
    int m_iHop = 0;
};

extern template class BasicIcmpSendEcho<Icmp4Family>;
extern template class BasicIcmpSendEcho<Icmp6Family>;

} // namespace ZUMO::Echo
