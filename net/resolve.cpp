/*
 * Translates the platform name lookup into asio's terms. NameError checks how a NameAnswer ended
 * before looking at its getaddrinfo code, and a private category covers the lookup's own failure
 * to get a thread. ResolveTcp sets up the same hints asio's TCP resolver uses and runs the lookup
 * under the worker registry's stop signal and an optional caller flag. It returns endpoints only
 * when NameError reports no error.
 */
#include "net/resolve.h"

#include "common/workers.h"

#include <boost/asio/error.hpp>

namespace ZUMO::NET {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {
class LookupCategoryImpl : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "name lookup"; }
    std::string message(int) const override { return "no thread to be had for the name lookup"; }
};
} // namespace

const boost::system::error_category& LookupCategory()
{
    // One instance for the program's life, built on first use; every error_code made with
    // LookupCategory refers to this object.
    static const LookupCategoryImpl category;
    return category;
}

error_code NameError(const Platform::NameAnswer& answer)
{
    using End = Platform::NameAnswer::End;
    // The ending wins over the code: a stopped or cancelled lookup reports operation_aborted
    // whatever answer.error holds.
    switch (answer.end) {
    case End::Answered: break;
    case End::Stopped:
    case End::Cancelled: return asio::error::operation_aborted;
    case End::TimedOut: return asio::error::timed_out;
    case End::NoThread: return error_code(kNoLookupThread, LookupCategory());
    }
    // asio's own reading of getaddrinfo's codes.
    switch (answer.error) {
    case 0: return error_code();
    case EAI_AGAIN: return asio::error::host_not_found_try_again;
    case EAI_BADFLAGS: return asio::error::invalid_argument;
    case EAI_FAIL: return asio::error::no_recovery;
    case EAI_FAMILY: return asio::error::address_family_not_supported;
    case EAI_MEMORY: return asio::error::no_memory;
    case EAI_NONAME:
    case EAI_ADDRFAMILY:
    case EAI_NODATA: return asio::error::host_not_found;
    case EAI_SERVICE: return asio::error::service_not_found;
    case EAI_SOCKTYPE: return asio::error::socket_type_not_supported;
    // Codes not listed, such as EAI_SYSTEM, carry answer.systemError in the system category.
    default: return error_code(answer.systemError, asio::error::get_system_category());
    }
}

std::vector<asio::ip::tcp::endpoint> ResolveTcp(const std::string& host, const std::string& service,
                                                asio::ip::resolver_base::flags flags, error_code& ec,
                                                const std::atomic<bool>* cancel)
{
    addrinfo hints{};
    hints.ai_flags = static_cast<int>(flags);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    Platform::NameCancel given;
    // Without a flag, given stays empty and only the stop signal can end the lookup early.
    if (cancel) given = [cancel] { return cancel->load(); };
    const Platform::NameAnswer answer = Platform::ResolveName(host, service, hints, {WorkerRegistry::Instance().StopSignal()}, given);
    ec = NameError(answer);
    // On any error the result is empty, so callers test ec rather than the vector's size.
    if (ec) return {};
    return EndpointsOf<asio::ip::tcp::endpoint>(answer);
}

} // namespace ZUMO::NET
