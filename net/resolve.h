#pragma once
// The asio callers' names, resolved through Platform::ResolveName: the
// endpoints asio's resolver would give for the same query, in the same
// order, and its error codes; a lookup given up at the program's stop or the
// caller's cancel reports operation_aborted.
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "platform/nameresolve.h"

namespace ZUMO::NET {

// The lookup's own failure, apart from the resolver's: no thread could be
// had for it (the system ran out).
const boost::system::error_category& LookupCategory();
inline constexpr int kNoLookupThread = 1;

// ec as asio names the answer's error.
boost::system::error_code NameError(const Platform::NameAnswer& answer);

// The answer's IPv4 and IPv6 addresses as endpoints of Endpoint's protocol.
template <class Endpoint>
std::vector<Endpoint> EndpointsOf(const Platform::NameAnswer& answer)
{
    std::vector<Endpoint> out;
    for (const Platform::NameAddress& a : answer.addresses) {
        if (a.family != AF_INET && a.family != AF_INET6) continue;
        Endpoint e;
        e.resize(a.length);
        std::memcpy(e.data(), &a.address, a.length);
        out.push_back(e);
    }
    return out;
}

// host:service as asio's tcp resolver asks for it: any family, stream
// sockets, TCP, the given flags (address_configured, numeric_host...).
std::vector<boost::asio::ip::tcp::endpoint> ResolveTcp(const std::string& host, const std::string& service,
                                                        boost::asio::ip::resolver_base::flags flags,
                                                        boost::system::error_code& ec,
                                                        const std::atomic<bool>* cancel = nullptr);

} // namespace ZUMO::NET
