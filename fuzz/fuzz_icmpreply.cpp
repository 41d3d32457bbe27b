// What a raw or datagram ICMP socket hands over is hostile: the echo
// stand-in's and the pinger's reply checks must never read past it, and
// only an answer to our own echo may match.
#include <arpa/inet.h>

#include <cstring>
#include <vector>

#include "net/icmprawpinger.h"
#include "platform/icmpecho.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Exactly as long as the input, so any over-read is caught.
    const std::vector<unsigned char> p(data, data + size);
    const unsigned char* d = p.empty() ? nullptr : p.data();
    in_addr_t dest;
    ::inet_pton(AF_INET, "203.0.113.12", &dest);
    in6_addr dest6{}, from6{};
    ::inet_pton(AF_INET6, "2001:db8:113::12", &dest6);
    ::inet_pton(AF_INET6, "2001:db8:1::1", &from6);
    const std::uint16_t id = 0x4242, seq = 7;

    const auto m4 = ZUMO::Platform::icmpdetail::MatchRaw4(d, p.size(), dest, id, seq);
    if (m4.matched && p.size() < 28) __builtin_trap();
    const auto m6 = ZUMO::Platform::icmpdetail::MatchRaw6(d, p.size(), from6, dest6, id, seq);
    if (m6.matched && m6.status == 0) __builtin_trap(); // a reply never comes from a router
    const auto m6d = ZUMO::Platform::icmpdetail::MatchRaw6(d, p.size(), dest6, dest6, id, seq);
    if (m6d.matched && p.size() < 8) __builtin_trap();
    for (bool ip : {false, true}) {
        const bool ok = ZUMO::NET::detail::AcceptReply(d, p.size(), ip, ip ? 0 : 129, true, id, seq);
        if (ok && p.size() < (ip ? 28u : 8u)) __builtin_trap();
    }
    return 0;
}
