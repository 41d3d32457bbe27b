/*
 * Supplies the IPv4 family's parts of the shared echo body: two constructors that differ only in
 * whether the request carries the caller's limits, plus the family's resolve, destination test and
 * send.
 */
#include "src/icmpsendecho2.h"

#include <arpa/inet.h>

#include <algorithm>
#include <vector>

#include "gCommon.h"

using namespace ZUMO::Platform;

ZUMO_ICMPSENDECHO2::ZUMO_ICMPSENDECHO2(wxEvtHandler* owner, ZUMO::Liveness::Weak ownerLife, int eventId)
    : BasicIcmpSendEcho(owner, std::move(ownerLife), eventId)
{
}

ZUMO_ICMPSENDECHO2::ZUMO_ICMPSENDECHO2(wxEvtHandler* owner, ZUMO::Liveness::Weak ownerLife, int eventId,
                                       EchoLimits limits)
    : BasicIcmpSendEcho(owner, std::move(ownerLife), eventId)
{
    // Set after the base is built, so Send reads these limits instead of the shared trace
    // settings.
    m_request.limits = limits;
}

namespace ZUMO::Echo {

// inet_addr gives INADDR_NONE for text that is not a dotted address, and HasDestination then
// rejects it; the stop goes unused because nothing is looked up.
void Icmp4Family::Resolve(Request& request, const std::string& host, const IcmpStop&) { request.ipDest = ::inet_addr(host.c_str()); }

bool Icmp4Family::HasDestination(const Request& request) { return request.ipDest != INADDR_NONE; }

DWORD Icmp4Family::Send(SendEcho2Fn send, IcmpHandle handle, const Request& request,
                        const IP_OPTION_INFORMATION& options, IcmpEchoReply& reply, const IcmpStop& stop)
{
    // The size comes from the web service: keep it to what an IPv4 echo can
    // carry rather than fail on a huge or negative value.
    int size = request.limits ? request.limits->dataSize : gpCom ? gpCom->gTracertInfo.iMTR_Size : 0;
    // Example: a size of -5 sends no data, and anything above kMaxIcmpData is cut to kMaxIcmpData.
    size = std::clamp(size, 0, static_cast<int>(kMaxIcmpData));
    const int timeout = std::max(
        0, request.limits ? request.limits->timeoutMs : gpCom ? gpCom->gTracertInfo.iMTR_PL_Timeout : 1000);
    const std::vector<char> data(static_cast<std::size_t>(size), 'X');
    return send(handle, request.ipDest, data.data(), static_cast<WORD>(size), &options, reply,
                static_cast<DWORD>(timeout), stop);
}

} // namespace ZUMO::Echo
