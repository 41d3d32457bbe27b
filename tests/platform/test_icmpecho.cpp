// The echo stand-in: parsing of what a raw socket hands over (hostile bytes
// included), and real echoes to loopback over both back-ends, each in a
// namespace of its own.
#include <arpa/inet.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/icmpecho.h"
#include "platform/winerror.h"
#include "support/netns_child.h"

using namespace ZUMO::Platform;
using ZUMO::Platform::icmpdetail::MatchRaw4;
using ZUMO::Platform::icmpdetail::MatchRaw6;

namespace {

// Gives the address in network byte order, as inet_addr returns it; MatchRaw4 takes the target in
// this form and reports from4 in the same form.
in_addr_t A4(const char* s) { return ::inet_addr(s); }

// The address starts zeroed, so text that inet_pton rejects leaves the all-zero address rather
// than garbage.
in6_addr A6(const char* s)
{
    in6_addr a{};
    ::inet_pton(AF_INET6, s, &a);
    return a;
}

using Bytes = std::vector<unsigned char>;

// Builds a 20-byte IPv4 header with no options and a zero checksum, then appends the payload. The
// default TTL of 61 is what RepliesAndErrorsAboutOurEcho expects back in m.ttl.
Bytes Ip4(const char* src, const char* dst, const Bytes& payload, unsigned char ttl = 61)
{
    Bytes p(20, 0);
    // 0x45 is version 4 with a header length of 5 32-bit words, 5 * 4 = 20 bytes, which matches
    // the vector's size.
    p[0] = 0x45;
    p[8] = ttl;
    // Protocol 1 is ICMP.
    p[9] = 1;
    // Both addresses are copied at offsets 12 and 16 in the network order inet_addr gives, so no
    // byte swapping is needed.
    in_addr_t s = A4(src), d = A4(dst);
    std::memcpy(&p[12], &s, 4);
    std::memcpy(&p[16], &d, 4);
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

// Builds an 8-byte ICMP header: type, code, a zero checksum, then identifier and sequence, each
// high byte first. For kId 0x4242 and kSeq 7 that is 42 42 00 07.
Bytes Icmp(unsigned char type, unsigned char code, std::uint16_t id, std::uint16_t seq, std::size_t data = 0)
{
    Bytes b{type, code, 0, 0, static_cast<unsigned char>(id >> 8), static_cast<unsigned char>(id),
            static_cast<unsigned char>(seq >> 8), static_cast<unsigned char>(seq)};
    // Pads the message with data bytes of 'X'; with data 64 it is 72 bytes long.
    b.resize(8 + data, 'X');
    return b;
}

// Takes the first part by value, so the result is a new vector and neither argument changes.
Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Addresses from the documentation ranges: kDest is the echo's target and kRouter the sender of
// errors. kId and kSeq identify the echo the matcher looks for.
const char* kDest = "203.0.113.12";
const char* kRouter = "192.0.2.1";
constexpr std::uint16_t kId = 0x4242, kSeq = 7;

} // namespace

TEST(IcmpRawMatch4, RepliesAndErrorsAboutOurEcho)
{
    // The echo request as it went out, with 4 data bytes. The error cases quote it after their own
    // 8-byte ICMP header, as a router would.
    const Bytes ours = Ip4("192.0.2.2", kDest, Icmp(8, 0, kId, kSeq, 4));
    struct Case {
        const char* what;
        Bytes packet;
        bool matched;
        DWORD status;
        const char* from;
    } cases[] = {
        {"echo reply", Ip4(kDest, "192.0.2.2", Icmp(0, 0, kId, kSeq, 64)), true, IP_SUCCESS, kDest},
        {"reply of another identifier", Ip4(kDest, "192.0.2.2", Icmp(0, 0, kId + 1, kSeq)), false, 0, ""},
        {"reply of an older sequence", Ip4(kDest, "192.0.2.2", Icmp(0, 0, kId, kSeq - 1)), false, 0, ""},
        {"reply from another host", Ip4("203.0.113.99", "192.0.2.2", Icmp(0, 0, kId, kSeq)), false, 0, ""},
        {"time exceeded quoting ours", Ip4(kRouter, "192.0.2.2", Cat(Icmp(11, 0, 0, 0), ours)), true,
         IP_TTL_EXPIRED_TRANSIT, kRouter},
        {"net unreachable quoting ours", Ip4(kRouter, "192.0.2.2", Cat(Icmp(3, 0, 0, 0), ours)), true,
         IP_DEST_NET_UNREACHABLE, kRouter},
        {"host unreachable quoting ours", Ip4(kRouter, "192.0.2.2", Cat(Icmp(3, 1, 0, 0), ours)), true,
         IP_DEST_HOST_UNREACHABLE, kRouter},
        {"fragmentation needed", Ip4(kRouter, "192.0.2.2", Cat(Icmp(3, 4, 0, 0), ours)), true, IP_PACKET_TOO_BIG,
         kRouter},
        {"time exceeded quoting another echo",
         Ip4(kRouter, "192.0.2.2", Cat(Icmp(11, 0, 0, 0), Ip4("192.0.2.2", kDest, Icmp(8, 0, kId, kSeq + 1)))),
         false, 0, ""},
        {"time exceeded quoting a packet to elsewhere",
         Ip4(kRouter, "192.0.2.2", Cat(Icmp(11, 0, 0, 0), Ip4("192.0.2.2", "203.0.113.1", Icmp(8, 0, kId, kSeq)))),
         false, 0, ""},
        {"redirect is no answer", Ip4(kRouter, "192.0.2.2", Cat(Icmp(5, 1, 0, 0), ours)), false, 0, ""},
        {"echo request is no answer", Ip4(kDest, "192.0.2.2", Icmp(8, 0, kId, kSeq)), false, 0, ""},
    };
    // Field checks are skipped when either side is unmatched, so a wrong match is reported once,
    // not again for every field.
    for (const auto& c : cases) {
        const auto m = MatchRaw4(c.packet.data(), c.packet.size(), A4(kDest), kId, kSeq);
        EXPECT_EQ(m.matched, c.matched) << c.what;
        if (!c.matched || !m.matched) continue;
        EXPECT_EQ(m.status, c.status) << c.what;
        EXPECT_EQ(m.from4, A4(c.from)) << c.what;
        // Every case is built with Ip4's default TTL, so the TTL read from the outer header is 61
        // in each matched case.
        EXPECT_EQ(m.ttl, 61) << c.what;
    }
    const Bytes reply = Ip4(kDest, "192.0.2.2", Icmp(0, 0, kId, kSeq, 64));
    // dataSize counts only what follows the 8-byte ICMP header: the 72-byte message gives 64.
    EXPECT_EQ(MatchRaw4(reply.data(), reply.size(), A4(kDest), kId, kSeq).dataSize, 64);
}

TEST(IcmpRawMatch4, HostileBytesNeverMatchOrOverread)
{
    // Options push the ICMP header back; a header length past the packet
    // or below 20 is refused.
    Bytes withOptions = Ip4(kDest, "192.0.2.2", Bytes(8, 1));
    // 0x47 declares a header of 7 words, 28 bytes, so the 8 payload bytes of value 1 become
    // options. The ICMP reply appended after them must still be found at offset 28.
    withOptions[0] = 0x47;
    const Bytes icmp = Icmp(0, 0, kId, kSeq);
    withOptions.insert(withOptions.end(), icmp.begin(), icmp.end());
    EXPECT_TRUE(MatchRaw4(withOptions.data(), withOptions.size(), A4(kDest), kId, kSeq).matched);
    Bytes shortIhl = Ip4(kDest, "192.0.2.2", Icmp(0, 0, kId, kSeq));
    // 0x44 declares 16 bytes, below the IPv4 minimum of 20, so the packet is refused even though a
    // valid reply follows.
    shortIhl[0] = 0x44;
    EXPECT_FALSE(MatchRaw4(shortIhl.data(), shortIhl.size(), A4(kDest), kId, kSeq).matched);

    // Every truncation of a valid error: a copy of exactly that length, so a
    // sanitizer build sees any read past it.
    const Bytes full = Ip4(kRouter, "192.0.2.2", Cat(Icmp(11, 0, 0, 0), Ip4("192.0.2.2", kDest, Icmp(8, 0, kId, kSeq))));
    // The full error is 20 + 8 + 20 + 8 = 56 bytes: outer header, error header, quoted header and
    // quoted echo header. Every prefix from 0 to 55 bytes must fail; only all 56 match, as checked
    // below.
    for (std::size_t n = 0; n < full.size(); ++n) {
        // The cast is needed because iterator arithmetic takes a signed difference, and n is a
        // size_t.
        const Bytes cut(full.begin(), full.begin() + static_cast<long>(n));
        EXPECT_FALSE(MatchRaw4(cut.data(), cut.size(), A4(kDest), kId, kSeq).matched) << n;
    }
    EXPECT_TRUE(MatchRaw4(full.data(), full.size(), A4(kDest), kId, kSeq).matched);
}

// These messages start at the ICMPv6 header. The sender's address is passed to MatchRaw6
// separately, so a reply is judged by that argument and the target.
TEST(IcmpRawMatch6, RepliesAndErrorsAboutOurEcho)
{
    const in6_addr dest = A6("2001:db8:113::12"), router = A6("2001:db8:1::1"), self = A6("2001:db8:1::2");
    // Builds the quoted packet: a 40-byte IPv6 header (0x60 for version 6, next header 58 for
    // ICMPv6, hop limit 1, payload length left zero) from self to `to`, then an echo request (type
    // 128) with 12 data bytes.
    auto quote = [&](const in6_addr& to, std::uint16_t seq) {
        Bytes h(40, 0);
        h[0] = 0x60;
        h[6] = 58;
        h[7] = 1;
        std::memcpy(&h[8], &self, 16);
        std::memcpy(&h[24], &to, 16);
        return Cat(h, Icmp(128, 0, kId, seq, 12));
    };
    struct Case {
        const char* what;
        Bytes msg;
        in6_addr from;
        bool matched;
        DWORD status;
    } cases[] = {
        {"echo reply", Icmp(129, 0, kId, kSeq, 12), dest, true, IP_SUCCESS},
        {"reply of another identifier", Icmp(129, 0, kId ^ 1, kSeq), dest, false, 0},
        {"reply from another host", Icmp(129, 0, kId, kSeq), router, false, 0},
        {"hop limit exceeded", Cat(Icmp(3, 0, 0, 0), quote(dest, kSeq)), router, true, IP_HOP_LIMIT_EXCEEDED},
        {"no route", Cat(Icmp(1, 0, 0, 0), quote(dest, kSeq)), router, true, IP_DEST_NO_ROUTE},
        {"address unreachable", Cat(Icmp(1, 3, 0, 0), quote(dest, kSeq)), router, true, IP_DEST_ADDR_UNREACHABLE},
        {"prohibited", Cat(Icmp(1, 1, 0, 0), quote(dest, kSeq)), router, true, IP_DEST_PROHIBITED},
        {"packet too big", Cat(Icmp(2, 0, 0, 0), quote(dest, kSeq)), router, true, IP_PACKET_TOO_BIG},
        {"error about another sequence", Cat(Icmp(3, 0, 0, 0), quote(dest, kSeq + 1)), router, false, 0},
        {"error about another target", Cat(Icmp(3, 0, 0, 0), quote(router, kSeq)), router, false, 0},
    };
    for (const auto& c : cases) {
        const auto m = MatchRaw6(c.msg.data(), c.msg.size(), c.from, dest, kId, kSeq);
        EXPECT_EQ(m.matched, c.matched) << c.what;
        if (c.matched && m.matched) EXPECT_EQ(m.status, c.status) << c.what;
    }
    // Shorter than error header, quoted IPv6 header and our echo header.
    const Bytes full = Cat(Icmp(3, 0, 0, 0), quote(dest, kSeq));
    // 8 + 40 + 8 = 56 bytes covers the error header, the quoted IPv6 header and the quoted echo
    // header. Every shorter prefix must be refused; lengths from 56 to the full 68 are not tried.
    for (std::size_t n = 0; n < 8 + 40 + 8; ++n) {
        const Bytes cut(full.begin(), full.begin() + static_cast<long>(n));
        EXPECT_FALSE(MatchRaw6(cut.data(), cut.size(), router, dest, kId, kSeq).matched) << n;
    }
}

TEST(IcmpEntryPoints, BothLibraryNamesGiveTheCalls)
{
    // Both library names must load and give the five entry points; IcmpParseReplies must give
    // null, and any other library name loads nothing.
    for (const wchar_t* name : {L"ICMP.DLL", L"Iphlpapi.dll"}) {
        IcmpLibrary lib = LoadIcmpLibrary(name);
        ASSERT_NE(lib, nullptr);
        for (const char* fn : {"IcmpCreateFile", "Icmp6CreateFile", "IcmpCloseHandle", "IcmpSendEcho2",
                               "Icmp6SendEcho2"})
            EXPECT_NE(GetIcmpProcAddress(lib, fn), nullptr) << fn;
        EXPECT_EQ(GetIcmpProcAddress(lib, "IcmpParseReplies"), nullptr);
    }
    EXPECT_EQ(LoadIcmpLibrary(L"other.dll"), nullptr);
}

namespace {

// Echoes to loopback in a fresh namespace with the given back-end; returns
// a failure text or "".
std::string LoopbackEchoes(IcmpBackend backend)
{
    // The handle checks below use IcmpHandleBackend to confirm that handles created after this
    // call use the chosen back-end.
    SetIcmpBackendPreference(backend);
    // Only the first failed expectation is kept, so the message names the earliest step that went
    // wrong.
    std::string fail;
    auto expect = [&](bool ok, const std::string& what) {
        if (!ok && fail.empty()) fail = what;
    };
    // The TTL set here is also the TTL the loopback replies are expected to report.
    IP_OPTION_INFORMATION o;
    o.Ttl = 64;
    o.Flags = IP_FLAG_DF;
    const std::string data(100, 'X');

    DWORD err = 0;
    IcmpHandle h4 = IcmpCreateFile(&err);
    expect(h4 && IcmpHandleBackend(h4) == backend, "v4 handle with the chosen back-end");
    // No further echo can run without a handle; the error number from creation is appended to
    // explain why.
    if (!h4) return fail + " (errno " + std::to_string(err) + ")";
    IcmpEchoReply r;
    DWORD n = IcmpSendEcho2(h4, ::inet_addr("127.0.0.1"), data.data(), 100, &o, r, 1000);
    expect(n == 1 && r.Status == IP_SUCCESS && r.Address == "127.0.0.1" && r.DataSize == 100 && r.Ttl == 64 &&
               r.RoundTripTime < 100,
           "v4 loopback reply: n=" + std::to_string(n) + " status=" + std::to_string(r.Status) + " addr=" +
               r.Address + " size=" + std::to_string(r.DataSize) + " ttl=" + std::to_string(r.Ttl));
    // The same handle again: the second echo gets its own answer.
    n = IcmpSendEcho2(h4, ::inet_addr("127.0.0.1"), data.data(), 0, &o, r, 1000);
    expect(n == 1 && r.DataSize == 0, "v4 second echo on one handle");
    // TTL 0 is refused by the system: no reply, general failure, at once.
    o.Ttl = 0;
    n = IcmpSendEcho2(h4, ::inet_addr("127.0.0.1"), data.data(), 100, &o, r, 1000);
    expect(n == 0 && r.error == IP_GENERAL_FAILURE && r.Address.empty(), "v4 TTL 0 refused");
    // Restores the TTL because the IPv6 echo reuses the same options and expects 64 back.
    o.Ttl = 64;
    IcmpCloseHandle(h4);

    IcmpHandle h6 = Icmp6CreateFile(&err);
    expect(h6 && IcmpHandleBackend(h6) == backend, "v6 handle with the chosen back-end");
    if (!h6) return fail;
    // The all-zero source leaves the choice of source address to the system; the destination is
    // ::1.
    sockaddr_in6 any{}, lo{};
    any.sin6_family = lo.sin6_family = AF_INET6;
    lo.sin6_addr = in6addr_loopback;
    // "Data Buffer" is 11 characters, so the 12 bytes sent include its terminating zero.
    n = Icmp6SendEcho2(h6, any, lo, "Data Buffer", 12, &o, r, 2000);
    expect(n == 1 && r.Status == IP_SUCCESS && r.Address == "::1" && r.DataSize == 12 && r.Ttl == 64,
           "v6 loopback reply: n=" + std::to_string(n) + " status=" + std::to_string(r.Status) + " addr=" + r.Address);
    IcmpCloseHandle(h6);
    return fail;
}

} // namespace

// Each back-end runs in a child of its own, so the preference and the namespace are not shared
// between the two runs. The child's message comes back through msg, and its exit code 0 means
// success.
TEST(IcmpEcho, LoopbackOverEachBackend)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a namespace of its own";
    for (IcmpBackend b : {IcmpBackend::Datagram, IcmpBackend::Raw}) {
        std::string msg;
        const int rc = velmora_test::RunInChild({}, [&](std::string& m) {
            m = LoopbackEchoes(b);
            return m.empty() ? 0 : 1;
        }, &msg);
        EXPECT_EQ(rc, 0) << (b == IcmpBackend::Raw ? "raw: " : "datagram: ") << msg;
    }
}

// Ping sockets are disallowed and privileges dropped in the child, so neither the datagram nor the
// raw back-end should open. Both creators must give null, and the IPv4 one must also set an error
// number.
TEST(IcmpEcho, NeitherBackendMeansNoHandle)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a namespace of its own";
    velmora_test::ChildOptions o;
    o.allowPingSockets = false;
    o.dropPrivileges = true;
    std::string msg;
    const int rc = velmora_test::RunInChild(o, [](std::string& m) {
        // ping_group_range of a new namespace allows no group; nobody may not open raw sockets.
        if (::access("/proc/sys/net/ipv4/ping_group_range", R_OK) != 0) return 0;
        DWORD err = 0;
        IcmpHandle h = IcmpCreateFile(&err);
        if (h) {
            m = "got a handle";
            return 1;
        }
        if (err == 0) {
            m = "no error number";
            return 1;
        }
        // Exits with 1 if an IPv6 handle is still obtained.
        return Icmp6CreateFile() ? 1 : 0;
    }, &msg);
    EXPECT_EQ(rc, 0) << msg;
}

TEST(IcmpEcho, SilentTargetTimesOut)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a namespace of its own";
    std::string msg;
    const int rc = velmora_test::RunInChild({}, [](std::string& m) {
        // A documentation address routed onto loopback's link, where nothing answers.
        if (std::system("ip route add 192.0.2.77/32 dev lo 2>/dev/null") != 0) {
            m = "no route added";
            // Exit code 77 marks a setup failure; the parent turns it into a skip rather than a
            // failure.
            return 77;
        }
        DWORD err = 0;
        IcmpHandle h = IcmpCreateFile(&err);
        IP_OPTION_INFORMATION o;
        o.Ttl = 64;
        IcmpEchoReply r;
        // Not a local address and no forwarding: the echo is dropped unanswered.
        const auto t0 = std::chrono::steady_clock::now();
        // The time-out is 300 ms. The check below accepts 290 to 1000 ms, so the wait must last
        // about its full time-out and not much longer.
        const DWORD n = IcmpSendEcho2(h, ::inet_addr("192.0.2.77"), "x", 1, &o, r, 300);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        IcmpCloseHandle(h);
        if (n != 0 || r.error != IP_REQ_TIMED_OUT || ms < 290 || ms > 1000) {
            m = "n=" + std::to_string(n) + " error=" + std::to_string(r.error) + " ms=" + std::to_string(ms);
            return 1;
        }
        return 0;
    }, &msg);
    if (rc == 77) GTEST_SKIP() << msg;
    EXPECT_EQ(rc, 0) << msg;
}

namespace {

// One echo to an address of the fresh namespace where nothing answers, with
// a 10 s time-out and a stop raised 500 ms into its wait; a failure text or
// "". The waiting thread must sleep until the stop: its voluntary context
// switches count its wake-ups (one that looked at the stop every 20 ms would
// have some 25).
std::string EchoEndedByItsStop(IcmpBackend backend, bool v6)
{
    SetIcmpBackendPreference(backend);
    const std::string fam = v6 ? "v6" : "v4";
    IcmpHandle h = v6 ? Icmp6CreateFile() : IcmpCreateFile();
    if (!h || IcmpHandleBackend(h) != backend) return fam + ": no handle of the back-end";
    const auto stop = std::make_shared<StopSignal>();
    // A stop never raised beside it, as the program's stop is.
    const IcmpStop stops{std::make_shared<StopSignal>(), stop};
    std::thread raiser([stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        stop->Raise();
    });
    IP_OPTION_INFORMATION o;
    o.Ttl = 64;
    IcmpEchoReply r;
    // RUSAGE_THREAD counts only this thread, so the raiser thread's own sleeps and wake-ups are
    // not included.
    rusage before{}, after{};
    ::getrusage(RUSAGE_THREAD, &before);
    const auto t0 = std::chrono::steady_clock::now();
    DWORD n = 0;
    if (v6) {
        sockaddr_in6 any{}, dest{};
        any.sin6_family = dest.sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, "2001:db8::77", &dest.sin6_addr);
        n = Icmp6SendEcho2(h, any, dest, "Data Buffer", 12, &o, r, 10000, stops);
    } else {
        n = IcmpSendEcho2(h, ::inet_addr("192.0.2.77"), "x", 1, &o, r, 10000, stops);
    }
    const auto took = std::chrono::steady_clock::now() - t0;
    ::getrusage(RUSAGE_THREAD, &after);
    // The join comes after the second getrusage so that waiting for the raiser adds no switches to
    // the count.
    raiser.join();
    IcmpCloseHandle(h);
    const long wakeups = after.ru_nvcsw - before.ru_nvcsw;
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    // The stop comes at 500 ms against a 10 s time-out. Ending under 5000 ms with ERROR_CANCELLED
    // shows the stop ended the wait, and more than 10 voluntary switches shows the thread woke to
    // poll.
    if (n != 0 || r.error != ERROR_CANCELLED || ms >= 5000 || wakeups > 10)
        return fam + ": n=" + std::to_string(n) + " error=" + std::to_string(r.error) + " ms=" + std::to_string(ms) +
               " voluntary switches=" + std::to_string(wakeups) + "; ";
    return "";
}

} // namespace

TEST(IcmpEcho, AWaitSleepsUntilItsStop)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a namespace of its own";
    for (IcmpBackend b : {IcmpBackend::Datagram, IcmpBackend::Raw}) {
        std::string msg;
        const int rc = velmora_test::RunInChild({}, [&](std::string& m) {
            // Documentation addresses where nothing answers: IPv4 routed onto
            // loopback's link; IPv6 (which loopback would call unreachable) an
            // address of this namespace, whose kernel answers no echo.
            if (std::system("ip route add 192.0.2.77/32 dev lo && ip -6 addr add 2001:db8::77/128 dev lo nodad && "
                            "sysctl -qw net.ipv6.icmp.echo_ignore_all=1") != 0) {
                m = "no silent addresses set up";
                return 77;
            }
            // Both families run even if the first fails; each failure text ends in "; ", so the
            // two read apart.
            m = EchoEndedByItsStop(b, false) + EchoEndedByItsStop(b, true);
            return m.empty() ? 0 : 1;
        }, &msg);
        if (rc == 77) GTEST_SKIP() << msg;
        EXPECT_EQ(rc, 0) << (b == IcmpBackend::Raw ? "raw: " : "datagram: ") << msg;
    }
}
