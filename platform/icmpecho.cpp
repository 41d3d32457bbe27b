/*
 * Sends one ICMP or ICMPv6 echo on a Linux socket and waits for its answer, behind handle-based
 * create, send and close entry points that can also be looked up by name. A handle holds one
 * non-blocking socket: a datagram (ping) socket when the system grants one, otherwise a raw one,
 * unless SetIcmpBackendPreference narrows the choice. SendEcho applies the IP options, builds the
 * echo with a fresh identifier and sequence, drains stale messages, sends, then polls the socket
 * and the stop entries until its deadline. ReadMessage (through MatchRaw4/MatchRaw6) and
 * ReadErrorQueue turn what arrives into the reply via Answer, and Fail resets it with an error;
 * the number returned is the count of answers, 1 or 0.
 */
#include "platform/icmpecho.h"

#include "platform/winerror.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <linux/icmpv6.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>

namespace ZUMO::Platform {

// The state behind an IcmpHandle: created by CreateHandle, closed and freed by IcmpCloseHandle.
struct IcmpHandleData {
    int family = AF_INET;
    int fd = -1;
    IcmpBackend backend = IcmpBackend::None;
};

namespace {

// Backend that CreateHandle is limited to; None lets it try Datagram first, then Raw.
std::atomic<IcmpBackend> g_only{IcmpBackend::None};

// Raw sockets see every ICMP packet of the host: each echo gets its own
// identifier, so concurrent echoes (a traceroute sends 255 at once) and
// other programs' pings never answer each other's.
std::atomic<std::uint16_t> g_nextId{static_cast<std::uint16_t>(::getpid() * 2654435761u >> 16)};
// Each echo takes the next sequence; it is the only field a datagram socket's reply is matched on,
// since the kernel owns the identifier there.
std::atomic<std::uint16_t> g_nextSeq{1};

using Clock = std::chrono::steady_clock;

// One receive buffer big enough for a full-size IP packet, so a raw read is not cut short.
constexpr std::size_t kReceiveMax = 65536 + 512;

// The Internet checksum: one's-complement sum of big-endian 16-bit words, an odd last byte padded
// with zero, carries folded back in. For the header 08 00 00 00 12 34 00 01 the words sum to
// 0x1A35 and the result is 0xE5CA.
std::uint16_t Checksum(const unsigned char* p, std::size_t n)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < n; i += 2) sum += (p[i] << 8) | p[i + 1];
    if (n & 1) sum += p[n - 1] << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

// Reads a big-endian 16-bit field; the caller must have checked two bytes are there.
std::uint16_t Be16(const unsigned char* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// Datagram sockets are the unprivileged ping sockets; raw ones need the privilege to open them.
int OpenSocket(int family, IcmpBackend backend)
{
    const int type = backend == IcmpBackend::Datagram ? SOCK_DGRAM : SOCK_RAW;
    const int proto = family == AF_INET ? int(IPPROTO_ICMP) : int(IPPROTO_ICMPV6);
    return ::socket(family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, proto);
}

void SetInt(int fd, int level, int name, int value) { ::setsockopt(fd, level, name, &value, sizeof value); }

// Opens the first backend the system grants, in the order Datagram, Raw. On total failure `error`
// gets the errno of the last attempt, or 0 when the preference skipped every backend.
IcmpHandle CreateHandle(int family, DWORD* error)
{
    const IcmpBackend only = g_only.load();
    int lastErr = 0;
    for (IcmpBackend b : {IcmpBackend::Datagram, IcmpBackend::Raw}) {
        if (only != IcmpBackend::None && only != b) continue;
        const int fd = OpenSocket(family, b);
        if (fd < 0) {
            lastErr = errno;
            continue;
        }
        if (family == AF_INET6 && b == IcmpBackend::Raw) {
            // Only echo replies and the errors that can quote our echo.
            // (a set bit blocks its type)
            icmp6_filter f;
            // All bits set blocks every type; the loop then clears one bit per wanted type, e.g.
            // ICMPV6_ECHO_REPLY (129) clears bit 1 of word 4.
            std::memset(&f, 0xFF, sizeof f);
            for (int t : {ICMPV6_ECHO_REPLY, ICMPV6_DEST_UNREACH, ICMPV6_PKT_TOOBIG, ICMPV6_TIME_EXCEED,
                          ICMPV6_PARAMPROB})
                f.data[t >> 5] &= ~(1u << (t & 31));
            ::setsockopt(fd, IPPROTO_ICMPV6, ICMPV6_FILTER, &f, sizeof f);
        }
        if (family == AF_INET && b == IcmpBackend::Raw) {
            icmp_filter f{};
            // For IPv4 the filter is one 32-bit mask: the complement of the wanted types' bits.
            f.data = ~((1u << ICMP_ECHOREPLY) | (1u << ICMP_DEST_UNREACH) | (1u << ICMP_SOURCE_QUENCH) |
                       (1u << ICMP_TIME_EXCEEDED) | (1u << ICMP_PARAMETERPROB));
            ::setsockopt(fd, SOL_RAW, ICMP_FILTER, &f, sizeof f);
        }
        if (b == IcmpBackend::Datagram) {
            // Errors about our echoes (a router's Time Exceeded, an
            // unreachable) come on the socket's error queue.
            if (family == AF_INET) SetInt(fd, IPPROTO_IP, IP_RECVERR, 1);
            else SetInt(fd, IPPROTO_IPV6, IPV6_RECVERR, 1);
        }
        // Asks for the TTL / hop limit as ancillary data, which TtlFromControl reads back.
        if (family == AF_INET) SetInt(fd, IPPROTO_IP, IP_RECVTTL, 1);
        else SetInt(fd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, 1);
        auto* h = new IcmpHandleData;
        h->family = family;
        h->fd = fd;
        h->backend = b;
        return h;
    }
    if (error) *error = static_cast<DWORD>(lastErr);
    return nullptr;
}

// Applies TTL, TOS and don't-fragment; false (errno set) when the system
// refuses one, as Linux does for an IPv4 TTL of 0.
bool ApplyOptions(const IcmpHandleData& h, const IP_OPTION_INFORMATION* o)
{
    // Without options the echo goes out with TTL 128, TOS 0 and fragmentation allowed; IPv6 has no
    // TOS here.
    const int ttl = o ? o->Ttl : 128;
    const bool df = o && (o->Flags & IP_FLAG_DF);
    if (h.family == AF_INET) {
        if (::setsockopt(h.fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) != 0) return false;
        const int tos = o ? o->Tos : 0;
        if (::setsockopt(h.fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos) != 0) return false;
        const int pmtu = df ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;
        if (::setsockopt(h.fd, IPPROTO_IP, IP_MTU_DISCOVER, &pmtu, sizeof pmtu) != 0) return false;
    } else {
        if (::setsockopt(h.fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &ttl, sizeof ttl) != 0) return false;
        const int pmtu = df ? IPV6_PMTUDISC_DO : IPV6_PMTUDISC_DONT;
        if (::setsockopt(h.fd, IPPROTO_IPV6, IPV6_MTU_DISCOVER, &pmtu, sizeof pmtu) != 0) return false;
    }
    return true;
}

// Every failure returns 0 answers with the reply cleared, so no field of an earlier answer stays
// in it.
DWORD Fail(IcmpEchoReply& reply, DWORD error)
{
    reply = IcmpEchoReply{};
    reply.error = error;
    return 0;
}

std::string AddrText(int family, const void* addr)
{
    // Zeroed so a failed conversion yields an empty text.
    char buf[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(family, addr, buf, sizeof buf);
    return buf;
}

// Ancillary TTL / hop limit of a received message.
BYTE TtlFromControl(msghdr& msg)
{
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if ((c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) ||
            (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT)) {
            int v = 0;
            // Copies no more than the cmsg holds nor than an int holds; the value is then cut to a
            // byte.
            std::memcpy(&v, CMSG_DATA(c), std::min<std::size_t>(sizeof v, c->cmsg_len - CMSG_LEN(0)));
            return static_cast<BYTE>(v);
        }
    }
    // 0 when the message carried no TTL / hop limit.
    return 0;
}

// What one echo in flight is matched by: the answer's identifier, sequence and, for raw sockets,
// its destination; `sent` is the start of the round-trip time.
struct Pending {
    int family;
    std::uint16_t id;  // raw only; the kernel picks it on a datagram socket
    std::uint16_t seq;
    sockaddr_storage dest;
    Clock::time_point sent;
};

DWORD Elapsed(const Pending& p)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - p.sent).count();
    // A negative duration is clamped to 0.
    return static_cast<DWORD>(std::max<long long>(0, ms));
}

// One recvmsg that keeps the sender and the ancillary data (TTL / hop
// limit, queued errors) beside the data.
struct Received {
    sockaddr_storage from{};
    unsigned char control[512];
    iovec iov;
    msghdr msg{};
    ssize_t n;

    // The receive happens in the constructor; `n` is its result, negative on error or when nothing
    // is waiting.
    Received(int fd, void* data, std::size_t size, int flags) : iov{data, size}
    {
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        n = ::recvmsg(fd, &msg, flags);
    }
    // msg points at this object's own members, so a copy would read into the original's buffers.
    Received(const Received&) = delete;
    Received& operator=(const Received&) = delete;
};

// The record of one answer to our echo (a reply or an ICMP error about
// it); 1, the answer's count.
int Answer(IcmpEchoReply& reply, const Pending& p, DWORD status, std::string address, BYTE ttl, WORD dataSize)
{
    reply = IcmpEchoReply{};
    reply.replies = 1;
    reply.Status = status;
    reply.Address = std::move(address);
    reply.RoundTripTime = Elapsed(p);
    reply.Ttl = ttl;
    reply.DataSize = dataSize;
    return 1;
}

// One message of the error queue of a datagram socket. 1: a reply was
// filled in; 0: nothing of ours; -1: a local failure (reply.error set).
int ReadErrorQueue(const IcmpHandleData& h, const Pending& p, IcmpEchoReply& reply)
{
    // Room for the quoted request the error carries; longer quotes are cut.
    unsigned char data[576];
    Received r(h.fd, data, sizeof data, MSG_ERRQUEUE | MSG_DONTWAIT);
    const ssize_t n = r.n;
    // An empty queue is not a failure, only nothing of ours yet.
    if (n < 0) return 0;
    const sock_extended_err* ee = nullptr;
    for (cmsghdr* c = CMSG_FIRSTHDR(&r.msg); c; c = CMSG_NXTHDR(&r.msg, c)) {
        if ((c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR) ||
            (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_RECVERR))
            ee = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
    }
    if (!ee) return 0;
    // The quoted request starts with our ICMP header: its sequence tells
    // whether the error is about this echo.
    if (n >= 8 && Be16(data + 6) != p.seq) return 0;
    // A local error (for example EMSGSIZE) ends the echo as a failure rather than as an answer
    // from a router.
    if (ee->ee_origin == SO_EE_ORIGIN_LOCAL) {
        reply = IcmpEchoReply{};
        reply.error = icmpdetail::StatusFromErrno(static_cast<int>(ee->ee_errno));
        return -1;
    }
    DWORD status = 0;
    if (ee->ee_origin == SO_EE_ORIGIN_ICMP) status = icmpdetail::StatusFromIcmp4(ee->ee_type, ee->ee_code);
    else if (ee->ee_origin == SO_EE_ORIGIN_ICMP6) status = icmpdetail::StatusFromIcmp6(ee->ee_type, ee->ee_code);
    // Types StatusFromIcmp maps to 0 are not answers and are skipped.
    if (status == 0) return 0;
    // The offender is the node that sent the error, such as the router whose Time Exceeded
    // answered a low-TTL echo; the reply's Address is its address.
    const auto* off = SO_EE_OFFENDER(ee);
    std::string address;
    if (off->sa_family == AF_INET)
        address = AddrText(AF_INET, &reinterpret_cast<const sockaddr_in*>(off)->sin_addr);
    else if (off->sa_family == AF_INET6)
        address = AddrText(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(off)->sin6_addr);
    return Answer(reply, p, status, std::move(address), TtlFromControl(r.msg), 0);
}

// One ordinary message. 1: our reply; 0: not ours.
int ReadMessage(const IcmpHandleData& h, const Pending& p, std::vector<unsigned char>& buf, IcmpEchoReply& reply)
{
    Received r(h.fd, buf.data(), buf.size(), MSG_DONTWAIT);
    if (r.n < 0) return 0;
    const std::size_t n = std::min(static_cast<std::size_t>(r.n), buf.size());
    const unsigned char* d = buf.data();
    const auto& from4 = reinterpret_cast<const sockaddr_in&>(r.from);
    const auto& from6 = reinterpret_cast<const sockaddr_in6&>(r.from);
    if (h.backend == IcmpBackend::Datagram) {
        // The kernel hands over only echo replies to this socket's
        // identifier, without the IP header.
        const int replyType = h.family == AF_INET ? ICMP_ECHOREPLY : ICMPV6_ECHO_REPLY;
        // Eight bytes of ICMP header are needed before the sequence at offset 6 can be read;
        // DataSize is what follows them.
        if (n < 8 || d[0] != replyType || Be16(d + 6) != p.seq) return 0;
        return Answer(reply, p, IP_SUCCESS,
                      h.family == AF_INET ? AddrText(AF_INET, &from4.sin_addr) : AddrText(AF_INET6, &from6.sin6_addr),
                      TtlFromControl(r.msg), static_cast<WORD>(std::min<std::size_t>(n - 8, 0xFFFF)));
    }
    if (h.family == AF_INET) {
        // The sender and the TTL are the IP header's.
        const icmpdetail::RawMatch m =
            icmpdetail::MatchRaw4(d, n, reinterpret_cast<const sockaddr_in&>(p.dest).sin_addr.s_addr, p.id, p.seq);
        if (!m.matched) return 0;
        return Answer(reply, p, m.status, AddrText(AF_INET, &m.from4), m.ttl, m.dataSize);
    }
    // ICMPv6 comes without its IP header: the sender is the socket's, the
    // hop limit the ancillary data's.
    if (r.from.ss_family != AF_INET6) return 0;
    const icmpdetail::RawMatch m = icmpdetail::MatchRaw6(
        d, n, from6.sin6_addr, reinterpret_cast<const sockaddr_in6&>(p.dest).sin6_addr, p.id, p.seq);
    if (!m.matched) return 0;
    return Answer(reply, p, m.status, AddrText(AF_INET6, &from6.sin6_addr), TtlFromControl(r.msg), m.dataSize);
}

DWORD SendEcho(IcmpHandle h, const sockaddr_storage& dest, socklen_t destLen, const void* data, WORD size,
               const IP_OPTION_INFORMATION* options, IcmpEchoReply& reply, DWORD timeoutMs, const IcmpStop& stop)
{
    // A null or closed handle fails here, which also covers the null handles the public wrappers
    // pass through.
    if (!h || h->fd < 0) return Fail(reply, IP_GENERAL_FAILURE);
    if (size > kMaxIcmpData) return Fail(reply, IP_GENERAL_FAILURE);
    // Linux refuses an IPv4 TTL of 0 (EINVAL): the system's refusal.
    if (!ApplyOptions(*h, options)) return Fail(reply, IP_GENERAL_FAILURE);

    Pending p{};
    p.family = h->family;
    // Identifier and sequence are both taken fresh for every echo, so two echoes never share a
    // pair until the counters wrap at 65536.
    p.id = g_nextId.fetch_add(1);
    p.seq = g_nextSeq.fetch_add(1);
    p.dest = dest;

    // Header layout: type at 0, code 0 at 1, checksum 2-3, identifier 4-5, sequence 6-7, then the
    // caller's data.
    std::vector<unsigned char> packet(8 + size);
    packet[0] = h->family == AF_INET ? ICMP_ECHO : ICMPV6_ECHO_REQUEST;
    packet[4] = static_cast<unsigned char>(p.id >> 8);
    packet[5] = static_cast<unsigned char>(p.id);
    packet[6] = static_cast<unsigned char>(p.seq >> 8);
    packet[7] = static_cast<unsigned char>(p.seq);
    if (size) std::memcpy(packet.data() + 8, data, size);
    // ICMPv6 and datagram sockets get their checksum from the kernel.
    if (h->family == AF_INET && h->backend == IcmpBackend::Raw) {
        // Computed with the checksum bytes still zero, as the checksum requires.
        const std::uint16_t c = Checksum(packet.data(), packet.size());
        packet[2] = static_cast<unsigned char>(c >> 8);
        packet[3] = static_cast<unsigned char>(c);
    }

    // Whatever an earlier echo on this handle left behind is not ours.
    std::vector<unsigned char> buf(kReceiveMax);
    // Reads until the socket reports nothing left; a stale reply would otherwise be checked first,
    // and an old queued error would keep POLLERR raised.
    while (::recv(h->fd, buf.data(), buf.size(), MSG_DONTWAIT) >= 0) {}
    while (::recv(h->fd, buf.data(), buf.size(), MSG_DONTWAIT | MSG_ERRQUEUE) >= 0) {}

    // Taken just before sendto, so the round-trip time and the deadline both count from the send.
    p.sent = Clock::now();
    if (::sendto(h->fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&dest), destLen) < 0)
        return Fail(reply, icmpdetail::StatusFromErrno(errno));

    // The socket first, then one entry per stop: a raised stop makes its
    // entry readable and ends the poll.
    std::vector<pollfd> fds{{h->fd, POLLIN, 0}};
    // True when some stop has no descriptor to wake the poll; the poll then waits at most
    // kStopSignalPollMs so that stop is still noticed.
    const bool stopWithoutFd = AppendStopFds(stop, fds);
    const auto deadline = p.sent + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Checked before the deadline, so a stop raised at the last moment still reports
        // ERROR_CANCELLED.
        if (AnyRaised(stop)) return Fail(reply, ERROR_CANCELLED);
        const auto now = Clock::now();
        if (now >= deadline) break;
        // One millisecond more than the remainder, since the cast rounds down and a poll ending
        // just short of the deadline would loop once more for nothing.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        for (auto& f : fds) f.revents = 0;
        const int r = ::poll(fds.data(), fds.size(),
                             static_cast<int>(std::min<long long>(left, stopWithoutFd ? kStopSignalPollMs : 60000)));
        if (r < 0) {
            if (errno == EINTR) continue;
            return Fail(reply, IP_GENERAL_FAILURE);
        }
        // A timeout of the poll itself only sends the loop back to the stop and deadline checks.
        if (r == 0) continue;
        const pollfd& pfd = fds[0];
        if (pfd.revents & POLLERR) {
            const int e = ReadErrorQueue(*h, p, reply);
            // A positive result is an ICMP error about this echo, which counts as its one answer.
            if (e > 0) return 1;
            if (e < 0) {
                const DWORD err = reply.error;
                return Fail(reply, err);
            }
            if (h->backend == IcmpBackend::Raw) {
                // A raw socket's pending error is not for one echo: drop it.
                int soerr = 0;
                socklen_t len = sizeof soerr;
                ::getsockopt(h->fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
            }
        }
        // A message that is not ours leaves the loop waiting for the next one until the deadline.
        if (pfd.revents & POLLIN) {
            if (ReadMessage(*h, p, buf, reply)) return 1;
        }
    }
    // The deadline passed with no answer: 0 answers and IP_REQ_TIMED_OUT.
    return Fail(reply, IP_REQ_TIMED_OUT);
}

} // namespace

IcmpHandle IcmpCreateFile(DWORD* error) { return CreateHandle(AF_INET, error); }

IcmpHandle Icmp6CreateFile(DWORD* error) { return CreateHandle(AF_INET6, error); }

bool IcmpCloseHandle(IcmpHandle handle)
{
    // False for a null handle; otherwise the socket is closed and the handle freed, so it must not
    // be used again.
    if (!handle) return false;
    if (handle->fd >= 0) ::close(handle->fd);
    delete handle;
    return true;
}

IcmpBackend IcmpHandleBackend(IcmpHandle handle) { return handle ? handle->backend : IcmpBackend::None; }

// dest is an IPv4 address in network byte order, as in_addr_t is stored in sin_addr.
DWORD IcmpSendEcho2(IcmpHandle handle, in_addr_t dest, const void* data, WORD size,
                    const IP_OPTION_INFORMATION* options, IcmpEchoReply& reply, DWORD timeoutMs,
                    const IcmpStop& stop)
{
    // A handle of the other family fails here before any packet is built.
    if (handle && handle->family != AF_INET) return Fail(reply, IP_GENERAL_FAILURE);
    sockaddr_storage ss{};
    auto& sin = reinterpret_cast<sockaddr_in&>(ss);
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = dest;
    return SendEcho(handle, ss, sizeof sin, data, size, options, reply, timeoutMs, stop);
}

DWORD Icmp6SendEcho2(IcmpHandle handle, const sockaddr_in6& source, const sockaddr_in6& dest, const void* data,
                     WORD size, const IP_OPTION_INFORMATION* options, IcmpEchoReply& reply, DWORD timeoutMs,
                     const IcmpStop& stop)
{
    if (handle && handle->family != AF_INET6) return Fail(reply, IP_GENERAL_FAILURE);
    // An unspecified source leaves the choice of source address to the system.
    if (handle && !IN6_IS_ADDR_UNSPECIFIED(&source.sin6_addr)) {
        sockaddr_in6 src = source;
        src.sin6_family = AF_INET6;
        src.sin6_port = 0;
        // A socket bound by an earlier echo refuses a second bind with EINVAL; that is let pass,
        // so the first binding stays.
        if (::bind(handle->fd, reinterpret_cast<const sockaddr*>(&src), sizeof src) != 0 && errno != EINVAL)
            return Fail(reply, icmpdetail::StatusFromErrno(errno));
    }
    sockaddr_storage ss{};
    auto& sin6 = reinterpret_cast<sockaddr_in6&>(ss);
    // Copied whole so the scope id picks the interface for link-local destinations; the port must
    // be 0 for ICMPv6.
    sin6 = dest;
    sin6.sin6_family = AF_INET6;
    sin6.sin6_port = 0;
    return SendEcho(handle, ss, sizeof sin6, data, size, options, reply, timeoutMs, stop);
}

namespace {
// Its address is the only library handle LoadIcmpLibrary gives out; its value is never read.
const char kLibraryTag = 0;
struct EntryPoint {
    const char* name;
    void* fn;
};
// The names GetIcmpProcAddress resolves, each to the function of the same name.
const EntryPoint kEntryPoints[] = {
    {"IcmpCreateFile", reinterpret_cast<void*>(&IcmpCreateFile)},
    {"Icmp6CreateFile", reinterpret_cast<void*>(&Icmp6CreateFile)},
    {"IcmpCloseHandle", reinterpret_cast<void*>(&IcmpCloseHandle)},
    {"IcmpSendEcho2", reinterpret_cast<void*>(&IcmpSendEcho2)},
    {"Icmp6SendEcho2", reinterpret_cast<void*>(&Icmp6SendEcho2)},
};
} // namespace

IcmpLibrary LoadIcmpLibrary(const wchar_t* name)
{
    if (!name) return nullptr;
    const std::wstring n(name);
    // Names are matched exactly, case included; both return the same handle.
    if (n == L"ICMP.DLL" || n == L"Iphlpapi.dll") return &kLibraryTag;
    return nullptr;
}

void* GetIcmpProcAddress(IcmpLibrary library, const char* name)
{
    // Any handle but the tag's address resolves nothing.
    if (library != &kLibraryTag || !name) return nullptr;
    for (const auto& e : kEntryPoints)
        if (std::strcmp(e.name, name) == 0) return e.fn;
    return nullptr;
}

// Takes effect for handles created afterwards; open handles keep their backend.
void SetIcmpBackendPreference(IcmpBackend only) { g_only.store(only); }

namespace icmpdetail {

// Maps an ICMPv4 type and code to the reply status; 0 means the message is neither a reply nor an
// error about an echo, and callers skip it.
DWORD StatusFromIcmp4(int type, int code)
{
    switch (type) {
    case ICMP_ECHOREPLY: return IP_SUCCESS;
    case ICMP_DEST_UNREACH:
        switch (code) {
        case ICMP_NET_UNREACH: case ICMP_NET_UNKNOWN: case ICMP_NET_ANO: case ICMP_NET_UNR_TOS:
            return IP_DEST_NET_UNREACHABLE;
        case ICMP_PROT_UNREACH: return IP_DEST_PROT_UNREACHABLE;
        case ICMP_PORT_UNREACH: return IP_DEST_PORT_UNREACHABLE;
        case ICMP_FRAG_NEEDED: return IP_PACKET_TOO_BIG;
        case ICMP_SR_FAILED: return IP_BAD_ROUTE;
        // Host unreachable also stands for every other unreachable code not listed above.
        default: return IP_DEST_HOST_UNREACHABLE;
        }
    case ICMP_SOURCE_QUENCH: return IP_SOURCE_QUENCH;
    case ICMP_TIME_EXCEEDED: return code == ICMP_EXC_FRAGTIME ? IP_TTL_EXPIRED_REASSEM : IP_TTL_EXPIRED_TRANSIT;
    case ICMP_PARAMETERPROB: return IP_PARAM_PROBLEM;
    default: return 0;
    }
}

DWORD StatusFromIcmp6(int type, int code)
{
    switch (type) {
    case ICMPV6_ECHO_REPLY: return IP_SUCCESS;
    case ICMPV6_DEST_UNREACH:
        switch (code) {
        case ICMPV6_NOROUTE: return IP_DEST_NO_ROUTE;
        case ICMPV6_ADM_PROHIBITED: case ICMPV6_POLICY_FAIL: case ICMPV6_REJECT_ROUTE: return IP_DEST_PROHIBITED;
        case ICMPV6_NOT_NEIGHBOUR: return IP_DEST_SCOPE_MISMATCH;
        case ICMPV6_ADDR_UNREACH: return IP_DEST_ADDR_UNREACHABLE;
        case ICMPV6_PORT_UNREACH: return IP_DEST_PORT_UNREACHABLE;
        default: return IP_DEST_UNREACHABLE;
        }
    case ICMPV6_PKT_TOOBIG: return IP_PACKET_TOO_BIG;
    case ICMPV6_TIME_EXCEED: return code == ICMPV6_EXC_FRAGTIME ? IP_TTL_EXPIRED_REASSEM : IP_HOP_LIMIT_EXCEEDED;
    case ICMPV6_PARAMPROB: return IP_PARAM_PROBLEM;
    default: return 0;
    }
}

// Errors with no closer status become IP_GENERAL_FAILURE.
DWORD StatusFromErrno(int err)
{
    switch (err) {
    case ENETUNREACH: return IP_DEST_NET_UNREACHABLE;
    case EHOSTUNREACH: return IP_DEST_HOST_UNREACHABLE;
    case EMSGSIZE: return IP_PACKET_TOO_BIG;
    case ENOBUFS: case ENOMEM: return IP_NO_RESOURCES;
    case ETIMEDOUT: return IP_REQ_TIMED_OUT;
    default: return IP_GENERAL_FAILURE;
    }
}

// Matches one raw IPv4 packet, IP header included, to our echo: a reply from the destination with
// our identifier and sequence, or an error quoting our echo to that destination.
RawMatch MatchRaw4(const unsigned char* p, std::size_t n, in_addr_t dest, std::uint16_t id, std::uint16_t seq)
{
    RawMatch m;
    if (n < 20 || (p[0] >> 4) != 4) return m;
    // The header length is in 32-bit words: an IHL of 5 gives 20 bytes, the smallest allowed.
    const std::size_t ihl = (p[0] & 0x0F) * 4u;
    if (ihl < 20 || n < ihl + 8 || p[9] != IPPROTO_ICMP) return m;
    in_addr_t src;
    // The source address sits at byte 12 of the IP header, the protocol at 9 and the destination
    // at 16.
    std::memcpy(&src, p + 12, 4);
    const unsigned char* icmp = p + ihl;
    const std::size_t icmpLen = n - ihl;
    if (icmp[0] == ICMP_ECHOREPLY) {
        if (src != dest || Be16(icmp + 4) != id || Be16(icmp + 6) != seq) return m;
        m.matched = true;
        m.status = IP_SUCCESS;
        m.dataSize = static_cast<WORD>(std::min<std::size_t>(icmpLen - 8, 0xFFFF));
    } else {
        const DWORD status = StatusFromIcmp4(icmp[0], icmp[1]);
        if (status == 0) return m;
        // The error quotes our IP header and the first 8 bytes of our echo.
        const unsigned char* q = icmp + 8;
        const std::size_t qn = icmpLen - 8;
        // The quoted header is checked as fully as the outer one before its destination and the
        // echo after it are read.
        if (qn < 20 || (q[0] >> 4) != 4) return m;
        const std::size_t qihl = (q[0] & 0x0F) * 4u;
        if (qihl < 20 || qn < qihl + 8 || q[9] != IPPROTO_ICMP) return m;
        in_addr_t qdst;
        std::memcpy(&qdst, q + 16, 4);
        const unsigned char* qi = q + qihl;
        if (qdst != dest || qi[0] != ICMP_ECHO || Be16(qi + 4) != id || Be16(qi + 6) != seq) return m;
        m.matched = true;
        m.status = status;
    }
    // The TTL is byte 8 of the received packet's IP header, for replies and errors alike.
    m.ttl = p[8];
    m.from4 = src;
    return m;
}

// Matches one raw ICMPv6 message, which arrives without its IPv6 header, so the sender comes from
// `from` and the caller adds the hop limit.
RawMatch MatchRaw6(const unsigned char* p, std::size_t n, const in6_addr& from, const in6_addr& dest,
                   std::uint16_t id, std::uint16_t seq)
{
    RawMatch m;
    if (n < 8) return m;
    if (p[0] == ICMPV6_ECHO_REPLY) {
        // A reply counts only when it comes from the address the echo was sent to.
        if (std::memcmp(&from, &dest, sizeof dest) != 0 || Be16(p + 4) != id || Be16(p + 6) != seq) return m;
        m.matched = true;
        m.status = IP_SUCCESS;
        m.dataSize = static_cast<WORD>(std::min<std::size_t>(n - 8, 0xFFFF));
        return m;
    }
    const DWORD status = StatusFromIcmp6(p[0], p[1]);
    if (status == 0) return m;
    // The quoted IPv6 header (40 bytes) and our echo's header after it.
    if (n < 8 + 40 + 8) return m;
    const unsigned char* q = p + 8;
    // Only a quote whose next header is ICMPv6 directly is matched; its destination is at byte 24.
    if ((q[0] >> 4) != 6 || q[6] != IPPROTO_ICMPV6 || std::memcmp(q + 24, &dest, 16) != 0) return m;
    const unsigned char* qi = q + 40;
    if (qi[0] != ICMPV6_ECHO_REQUEST || Be16(qi + 4) != id || Be16(qi + 6) != seq) return m;
    m.matched = true;
    m.status = status;
    return m;
}

} // namespace icmpdetail

} // namespace ZUMO::Platform
