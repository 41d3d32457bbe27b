#pragma once
// Host names resolved as the system resolver resolves them (getaddrinfo with
// the caller's hints: the hosts file, the name service order, the address
// order and flags all its own), with a wait that ends at the answer, the
// caller's stops, cancel or deadline. getaddrinfo itself
// takes no cancel and may retry each server for seconds, so it runs on a
// thread of its own that owns copies of everything it uses: a lookup given
// up ends alone and its answer is dropped.
#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/stopsignal.h"

namespace ZUMO::Platform {

struct NameAddress {
    int family = 0;
    int socktype = 0;
    int protocol = 0;
    sockaddr_storage address{};
    socklen_t length = 0;
};

struct NameAnswer {
    enum class End {
        Answered,  // getaddrinfo returned: error is its code (0: found)
        Stopped,   // one of the caller's stops (the program's, say)
        Cancelled, // the caller's cancel
        TimedOut,  // the caller's deadline
        Busy,      // too many lookups given up and still under way, or no thread
    };
    End end = End::Answered;
    int error = 0;
    int systemError = 0;                // errno, when error is EAI_SYSTEM
    std::vector<NameAddress> addresses; // in getaddrinfo's order
};

// Asked every kNameCancelPollMs while a wait lasts; a stop signal wakes the
// wait by itself.
using NameCancel = std::function<bool()>;
inline constexpr int kNameCancelPollMs = 20;

// Lookups whose threads may run at once (given-up ones included); one more
// fails at once as Busy instead of starting another thread.
inline constexpr std::size_t kMaxNameLookups = 12;

// Only hints' flags, family, socktype and protocol are used. An empty host
// or service is passed as none, as asio does.
NameAnswer ResolveName(const std::string& host, const std::string& service, const addrinfo& hints,
                       const StopSignals& stops, const NameCancel& cancel = {},
                       std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

// The same with another getaddrinfo (whose list, when it returns 0, goes to
// freeaddrinfo): for tests of resolvers that never answer.
using GetAddrInfoFn = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
NameAnswer ResolveNameWith(GetAddrInfoFn lookup, const std::string& host, const std::string& service,
                           const addrinfo& hints, const StopSignals& stops, const NameCancel& cancel,
                           std::chrono::steady_clock::time_point deadline);

// Lookup threads running now.
std::size_t NameLookupsRunning();

} // namespace ZUMO::Platform
