#pragma once
// Host names resolved as the system resolver resolves them (getaddrinfo with
// the caller's hints: the hosts file, the name service order, the address
// order and flags all its own), with a wait that ends at the answer, the
// caller's stops, cancel or deadline. getaddrinfo itself takes no cancel and
// may retry each server for seconds, so a name is looked up on a lookup
// thread that owns copies of everything it uses: a lookup given up ends alone
// and its answer is dropped. An address text needs no resolver and is
// answered on the caller's thread.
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
        NoThread,  // no lookup thread could be started, and none runs to take it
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

// Lookup threads that may run at once, given-up ones included. The program's
// busiest moment needs about 30 (20 FTP sessions each resolving the server,
// with the web-service, WHOIS and echo calls beside them; trace probes are
// address texts and take none), so no ordinary lookup waits. A lookup beyond
// the bound waits for a thread to come free. On a resolver that never
// answers, a lookup asked again while a given-up one of the same query is
// still under way waits for that one's answer, so the threads held stay
// within what was asked at once.
inline constexpr std::size_t kMaxNameLookups = 64;

// Only hints' flags, family, socktype and protocol are used. An empty host
// or service is passed as none, as asio does.
NameAnswer ResolveName(const std::string& host, const std::string& service, const addrinfo& hints,
                       const StopSignals& stops, const NameCancel& cancel = {},
                       std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

// The same with another getaddrinfo for the names (whose list, when it
// returns 0, goes to freeaddrinfo): for tests of resolvers that never
// answer. Address texts are still answered by the system's own call.
using GetAddrInfoFn = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
NameAnswer ResolveNameWith(GetAddrInfoFn lookup, const std::string& host, const std::string& service,
                           const addrinfo& hints, const StopSignals& stops, const NameCancel& cancel,
                           std::chrono::steady_clock::time_point deadline);

// Lookup threads running now.
std::size_t NameLookupsRunning();

} // namespace ZUMO::Platform
