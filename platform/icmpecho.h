#pragma once
// Our stand-in of the system's ICMP echo interface: one echo request with a
// chosen TTL, answered by one reply record (the replying address, its status,
// round trip, TTL and data size) or by an error number.
//
// Back-ends: the ICMP datagram ("ping") socket, which needs no privilege when
// net.ipv4.ping_group_range covers the caller's group; else a raw socket
// (root or CAP_NET_RAW). A handle opens its socket once; with neither
// available, creating the handle fails.
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/stopsignal.h"
#include "platform/wintypes.h"

namespace ZUMO::Platform {

// The system's documented IP_STATUS numbers.
constexpr DWORD IP_SUCCESS = 0;
constexpr DWORD IP_BUF_TOO_SMALL = 11001;
constexpr DWORD IP_DEST_NET_UNREACHABLE = 11002;
constexpr DWORD IP_DEST_HOST_UNREACHABLE = 11003;
constexpr DWORD IP_DEST_PROT_UNREACHABLE = 11004;
constexpr DWORD IP_DEST_PORT_UNREACHABLE = 11005;
constexpr DWORD IP_NO_RESOURCES = 11006;
constexpr DWORD IP_BAD_OPTION = 11007;
constexpr DWORD IP_HW_ERROR = 11008;
constexpr DWORD IP_PACKET_TOO_BIG = 11009;
constexpr DWORD IP_REQ_TIMED_OUT = 11010;
constexpr DWORD IP_BAD_REQ = 11011;
constexpr DWORD IP_BAD_ROUTE = 11012;
constexpr DWORD IP_TTL_EXPIRED_TRANSIT = 11013;
constexpr DWORD IP_TTL_EXPIRED_REASSEM = 11014;
constexpr DWORD IP_PARAM_PROBLEM = 11015;
constexpr DWORD IP_SOURCE_QUENCH = 11016;
constexpr DWORD IP_BAD_DESTINATION = 11018;
constexpr DWORD IP_DEST_UNREACHABLE = 11040;
constexpr DWORD IP_DEST_SCOPE_MISMATCH = 11045;
constexpr DWORD IP_GENERAL_FAILURE = 11050;
// IPv6 names of shared numbers.
constexpr DWORD IP_DEST_NO_ROUTE = 11002;
constexpr DWORD IP_DEST_ADDR_UNREACHABLE = 11003;
constexpr DWORD IP_DEST_PROHIBITED = 11004;
constexpr DWORD IP_HOP_LIMIT_EXCEEDED = 11013;

// Flags of the request options: 2 sets don't-fragment.
constexpr BYTE IP_FLAG_DF = 0x2;

struct IP_OPTION_INFORMATION {
    BYTE Ttl = 0;
    BYTE Tos = 0;
    BYTE Flags = 0;
};

// What one echo produced. replies is 0 or 1; with 0, error says why
// (IP_REQ_TIMED_OUT, or a local failure) and nothing else is set.
struct IcmpEchoReply {
    DWORD replies = 0;
    DWORD error = 0;
    DWORD Status = 0;
    std::string Address;   // text of the replying host
    DWORD RoundTripTime = 0; // ms, truncated
    BYTE Ttl = 0;          // TTL / hop limit of the reply as it arrived
    WORD DataSize = 0;     // echoed data bytes (0 for an error reply)
};

enum class IcmpBackend { None, Datagram, Raw };

struct IcmpHandleData;
using IcmpHandle = IcmpHandleData*;

// The handle calls. Create returns nullptr when neither back-end can open a
// socket; *error (when given) then holds the reason (the errno of the raw
// attempt).
IcmpHandle IcmpCreateFile(DWORD* error = nullptr);
IcmpHandle Icmp6CreateFile(DWORD* error = nullptr);
bool IcmpCloseHandle(IcmpHandle handle);
IcmpBackend IcmpHandleBackend(IcmpHandle handle);

// The stops an echo's wait is woken by: any of them raised ends the wait at
// once, with no reply and error ERROR_CANCELLED (a closing caller does not
// wait out the time-out). Their descriptors share the wait's poll with the
// socket, so a wait costs nothing until its answer, its time-out or a stop.
using IcmpStop = StopSignals;

// One echo to dest (network byte order), waiting at most timeoutMs or until
// a stop is raised. Returns reply.replies.
DWORD IcmpSendEcho2(IcmpHandle handle, in_addr_t dest, const void* data, WORD size,
                    const IP_OPTION_INFORMATION* options, IcmpEchoReply& reply, DWORD timeoutMs,
                    const IcmpStop& stop = {});
// source all-zero: the system chooses.
DWORD Icmp6SendEcho2(IcmpHandle handle, const sockaddr_in6& source, const sockaddr_in6& dest, const void* data,
                     WORD size, const IP_OPTION_INFORMATION* options, IcmpEchoReply& reply, DWORD timeoutMs,
                     const IcmpStop& stop = {});

// The library the echo classes load and look their entry points up in.
// Both of the system's names give the same library; any other name none.
using IcmpLibrary = const void*;
IcmpLibrary LoadIcmpLibrary(const wchar_t* name);
void* GetIcmpProcAddress(IcmpLibrary library, const char* name);

// Tests force one back-end (None: datagram first, raw as fallback).
void SetIcmpBackendPreference(IcmpBackend only);

// Largest data an IPv4 echo can carry (65535 - IP header - ICMP header).
constexpr std::size_t kMaxIcmpData = 65507;

namespace icmpdetail {

// IP_STATUS of an ICMP error by type and code, 0 when the type is no error
// about our echo (redirects and the like).
DWORD StatusFromIcmp4(int type, int code);
DWORD StatusFromIcmp6(int type, int code);
// IP_STATUS of a local failure (an errno).
DWORD StatusFromErrno(int err);

// A packet read from a raw socket, checked against the echo we sent.
struct RawMatch {
    bool matched = false;
    DWORD status = 0;
    BYTE ttl = 0;       // IPv4 only; IPv6 reads it from the ancillary data
    WORD dataSize = 0;
    in_addr_t from4 = 0; // IPv4: the sender from the IP header
};
// IPv4 raw packet (IP header first).
RawMatch MatchRaw4(const unsigned char* p, std::size_t n, in_addr_t dest, std::uint16_t id, std::uint16_t seq);
// ICMPv6 message (no IP header), sent by from.
RawMatch MatchRaw6(const unsigned char* p, std::size_t n, const in6_addr& from, const in6_addr& dest,
                   std::uint16_t id, std::uint16_t seq);

} // namespace icmpdetail

} // namespace ZUMO::Platform
