#include "src/icmp6sendecho2.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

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

void Icmp6Family::Resolve(Request& request, const std::string& host)
{
    Release(request);
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &request.addrInfo) != 0) request.addrInfo = nullptr;
}

bool Icmp6Family::HasDestination(const Request& request)
{
    const addrinfo* a = request.addrInfo;
    return a && a->ai_addr && a->ai_addrlen >= sizeof(sockaddr_in6);
}

DWORD Icmp6Family::Send(SendEcho2Fn send, IcmpHandle handle, const Request& request,
                        const IP_OPTION_INFORMATION& options, IcmpEchoReply& reply, const IcmpStop& stop)
{
    sockaddr_in6 source{};
    source.sin6_family = AF_INET6; // all zero: the system chooses
    sockaddr_in6 dest{};
    std::memcpy(&dest, request.addrInfo->ai_addr, sizeof dest);
    return send(handle, source, dest, kRequestData, sizeof kRequestData, &options, reply,
                static_cast<DWORD>(kTimeoutMs), stop);
}

void Icmp6Family::Release(Request& request)
{
    if (request.addrInfo) ::freeaddrinfo(request.addrInfo);
    request.addrInfo = nullptr;
}

} // namespace ZUMO::Echo
