#pragma once
// The client of the provider's web service: name resolution and one HTTP/1.1
// exchange per call, each on a private I/O context on the calling thread.
#include <atomic>
#include <chrono>
#include <string>

#include <boost/system/error_code.hpp>

#include "gCommon.h"

namespace ZUMO::NET {

class httpclient {
public:
    // First IPv4 and first IPv6 address of host (keys "IPv4", "IPv6"; "" for
    // a family without one). Only families configured on a local interface.
    // The wait ends at the program's stop or a set `cancel` (operation_aborted).
    KeyValueMap dnsresolve(const std::string& host, const std::string& service, boost::system::error_code& ec,
                           const std::atomic<bool>* cancel = nullptr);

    // The body of a complete response, whatever its status; "" on a failed
    // exchange (ec then says which) or an empty body.
    // A GET stores the response's cookie in the shared state.
    std::string http_get(const std::string& host, const std::string& target, boost::system::error_code& ec);
    std::string http_post(const std::string& host, const std::string& target, std::string body,
                          boost::system::error_code& ec);
};

namespace detail {

// Port and deadlines of one exchange; the public calls use port 80 and
// 10/30/30 s. Tests talk to servers on free ports with short deadlines.
struct ExchangeOptions {
    unsigned short port = 80;
    std::chrono::milliseconds connectTimeout{10000};
    std::chrono::milliseconds writeTimeout{30000};
    std::chrono::milliseconds readTimeout{30000};
    // The caller's cancel (a window's run): once set, the exchange ends
    // within kCancelPollMs with operation_aborted, like the program's stop.
    const std::atomic<bool>* cancel = nullptr;
};

std::string HttpGet(const std::string& host, const std::string& target, boost::system::error_code& ec,
                    const ExchangeOptions& options);
std::string HttpPost(const std::string& host, const std::string& target, std::string body,
                     boost::system::error_code& ec, const ExchangeOptions& options);

// Errors of the exchange that are not the network's own: a refused request
// target.
const boost::system::error_category& HttpCategory();
enum HttpError { kBadTarget = 1 };

} // namespace detail
} // namespace ZUMO::NET
