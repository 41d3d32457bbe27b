#include "src/icmp6sendecho2.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/nameresolve.h"

using namespace ZUMO::Platform;

ZUMO_ICMP6SENDECHO2::ZUMO_ICMP6SENDECHO2(wxEvtHandler* owner, ZUMO::Liveness::Weak ownerLife, int eventId)
    : BasicIcmpSendEcho(owner, std::move(ownerLife), eventId)
{
}

namespace ZUMO::Echo {

namespace {
// The IPv6 request carries its own data, whatever the trace settings.
const char kRequestData[12] = "Data Buffer";
} // namespace

void Icmp6Family::Resolve(Request& request, const std::string& host, const IcmpStop& stop)
{
    request.dest.reset();
    // The system resolver knows no empty name (the facility would read it
    // as this machine).
    if (host.empty()) return;
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // The wait ends at the program's stop or the caller's.
    const NameAnswer answer = ResolveName(host, "", hints, stop);
    if (answer.end != NameAnswer::End::Answered || answer.error != 0 || answer.addresses.empty()) return;
    const NameAddress& first = answer.addresses.front();
    if (first.length < sizeof(sockaddr_in6)) return;
    sockaddr_in6 dest{};
    std::memcpy(&dest, &first.address, sizeof dest);
    request.dest = dest;
}

bool Icmp6Family::HasDestination(const Request& request) { return request.dest.has_value(); }

DWORD Icmp6Family::Send(SendEcho2Fn send, IcmpHandle handle, const Request& request,
                        const IP_OPTION_INFORMATION& options, IcmpEchoReply& reply, const IcmpStop& stop)
{
    sockaddr_in6 source{};
    source.sin6_family = AF_INET6; // all zero: the system chooses
    return send(handle, source, *request.dest, kRequestData, sizeof kRequestData, &options, reply,
                static_cast<DWORD>(kTimeoutMs), stop);
}

} // namespace ZUMO::Echo
