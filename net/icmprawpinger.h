#pragma once
// The latency probe's pingers: echo requests to one host over a raw ICMP
// socket (or, where the system refuses raw sockets, an ICMP datagram
// socket), one at a time, until six replies came back; the statistics go
// to the family's part of gICMPinfo.
#include <utility>
#include <boost/asio.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>

#include "gCommon.h"

namespace ZUMO::NET {

// ICMP over a datagram ("ping") socket. Asio's icmp protocol is SOCK_RAW;
// this one is SOCK_DGRAM, which needs no privilege where
// net.ipv4.ping_group_range allows the caller's group. The kernel picks the
// identifier and hands over replies without an IP header.
class IcmpDatagram {
public:
    using endpoint = boost::asio::ip::basic_endpoint<IcmpDatagram>;
    using socket = boost::asio::basic_datagram_socket<IcmpDatagram>;

    static IcmpDatagram v4() { return IcmpDatagram(IPPROTO_ICMP, AF_INET); }
    static IcmpDatagram v6() { return IcmpDatagram(IPPROTO_ICMPV6, AF_INET6); }
    int type() const { return SOCK_DGRAM; }
    int protocol() const { return m_protocol; }
    int family() const { return m_family; }
    friend bool operator==(const IcmpDatagram& a, const IcmpDatagram& b)
    {
        return a.m_protocol == b.m_protocol && a.m_family == b.m_family;
    }
    friend bool operator!=(const IcmpDatagram& a, const IcmpDatagram& b) { return !(a == b); }

private:
    IcmpDatagram(int protocol, int family) : m_protocol(protocol), m_family(family) {}
    int m_protocol;
    int m_family;
};

// A family's run in progress: its own counts, published whole to the
// family's part of gICMPinfo (the IPv4 and IPv6 members have names of their
// own) so no reader sees a half-updated result.
struct IcmpFamilyStats : IcmpResult {
    ICMPInfo* info = nullptr;
    bool v6 = false;
    const char* rttTag = "";    // "RTT4:" / "RTT6:"
    const char* finishLog = ""; // "gpCom->gICMPinfo.bICMP4Finish = true"
    const char* countLog = "";  // "gpCom->gICMPinfo.iPingCnt4 = %d, status = %ld, roundtriptime = %ld"
};
IcmpFamilyStats Icmp4Stats(ICMPInfo& info);
IcmpFamilyStats Icmp6Stats(ICMPInfo& info);

// Reset values: counts 0, max -1, min 1000000, sum 0, average -1.0, text
// "0,0,0", finish flag false; published.
void ResetIcmpFamily(IcmpFamilyStats& s);
// The counts so far, published (the finish flag stays clear).
void PublishIcmpFamily(const IcmpFamilyStats& s);
// Result text and the finish flag, published together.
void FinishIcmpFamily(IcmpFamilyStats& s);

// Internet checksum over the 8-byte header (checksum field taken as zero)
// and the body; stored big-endian in bytes 2 and 3 of the header.
void ComputeIcmpChecksum(unsigned char (&header)[8], const unsigned char* bodyBegin, const unsigned char* bodyEnd);

struct PingerOptions {
    // The run ends after this long with the replies measured so far (none
    // measured: the family's reset values). The target might answer fewer
    // than six requests, and the program's close waits for the probe.
    std::chrono::milliseconds runBound{20000};
    std::chrono::milliseconds roundTimeout{5000};
};

// Blocking: pings gszFtp1ServerIPv4 / gszFtp1ServerIPv6 on a pool of one
// thread; returns when the run finished, gave up, or failed (every failure is
// logged and leaves the reset values).
void run_icmp_v4();
void run_icmp_v6();
void run_icmp_v4(const PingerOptions& options);
void run_icmp_v6(const PingerOptions& options);

namespace detail {

// What a pinger needs of its family, the two side by side.
template <bool V6>
struct IcmpTraits {
    using protocol = boost::asio::ip::icmp;
    static protocol Raw() { return V6 ? protocol::v6() : protocol::v4(); }
    static IcmpDatagram Datagram() { return V6 ? IcmpDatagram::v6() : IcmpDatagram::v4(); }
    static constexpr unsigned char kRequest = V6 ? 128 : 8;
    static constexpr unsigned char kReply = V6 ? 129 : 0;
    static constexpr std::size_t kReceiveSize = V6 ? 65575 : 65536;
    // An IPv4 raw socket hands over the IP header, an ICMPv6 one does not.
    static constexpr bool kRawHasIpHeader = !V6;
    static IcmpFamilyStats Stats(ICMPInfo& i) { return V6 ? Icmp6Stats(i) : Icmp4Stats(i); }
};
using Icmp4Traits = IcmpTraits<false>;
using Icmp6Traits = IcmpTraits<true>;

template <class Traits>
class BasicIcmpRawPinger;
} // namespace detail

using IcmpRawPinger = detail::BasicIcmpRawPinger<detail::Icmp4Traits>;
using Icmp6RawPinger = detail::BasicIcmpRawPinger<detail::Icmp6Traits>;

namespace detail {

// Checks one received datagram against the last request: true for an echo
// reply with its identifier (raw sockets only) and sequence.
bool AcceptReply(const unsigned char* p, std::size_t n, bool hasIpHeader, unsigned char replyType,
                 bool checkIdentifier, std::uint16_t identifier, std::uint16_t sequence);

template <class Traits>
class BasicIcmpRawPinger {
public:
    // Resets the family's block, opens and connects the socket and starts
    // the first round on io. A failure is logged and leaves the pinger
    // stopped (nothing queued on io).
    BasicIcmpRawPinger(boost::asio::io_context& io, const char* host, const PingerOptions& options = {});
    BasicIcmpRawPinger(const BasicIcmpRawPinger&) = delete;
    BasicIcmpRawPinger& operator=(const BasicIcmpRawPinger&) = delete;

    bool UsesDatagramSocket() const { return m_datagram; }

    void StartSend();
    void StartReceive();
    void HandleReceive(const boost::system::error_code& ec, std::size_t length);
    void HandleTimeout(const boost::system::error_code& ec);
    void Stop();

private:
    void Watch();
    // The result text and the finish flag from the replies measured; stops.
    void Finish();
    void GiveUp(const std::string& why);

    bool m_stop = false;
    typename Traits::protocol::endpoint m_destination;
    typename Traits::protocol::socket m_socket;
    IcmpDatagram::socket m_datagramSocket;
    bool m_datagram = false;
    boost::asio::steady_timer m_timer;
    std::uint16_t m_sequence = 0;
    std::chrono::steady_clock::time_point m_timeSent;
    boost::asio::streambuf m_replyBuffer;
    std::size_t m_numReplies = 0;
    // A receive is under way; the last one failed (see HandleReceive).
    bool m_receiving = false;
    bool m_receiveFailed = false;

    // Replies measured (the second onwards); the average's divisor.
    int m_measured = 0;
    std::uint16_t m_identifier = 0;
    PingerOptions m_options;
    std::chrono::steady_clock::time_point m_runDeadline;
    boost::asio::steady_timer m_watch;
    IcmpFamilyStats m_stats;
};

} // namespace detail
} // namespace ZUMO::NET
