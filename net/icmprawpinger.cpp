#include "net/icmprawpinger.h"

#include <unistd.h>

#include <cstdio>
#include <exception>

#include "common/workers.h"
#include "net/asiothreadpool.h"
#include "net/resolve.h"

namespace ZUMO::NET {

namespace {
const char kBody[] = "\"Hello!\" from OVT Velmora ping.";
constexpr std::size_t kBodySize = sizeof kBody - 1; // without the terminating zero
} // namespace

namespace {

IcmpFamilyStats FamilyStats(ICMPInfo& i, bool v6)
{
    IcmpFamilyStats s;
    static_cast<IcmpResult&>(s) = i.Result(v6);
    s.info = &i;
    s.v6 = v6;
    s.rttTag = v6 ? "RTT6:" : "RTT4:";
    s.finishLog = v6 ? "gpCom->gICMPinfo.bICMP6Finish = true" : "gpCom->gICMPinfo.bICMP4Finish = true";
    s.countLog = v6 ? "gpCom->gICMPinfo.iPingCnt6 = %d, status = %ld, roundtriptime = %ld"
                    : "gpCom->gICMPinfo.iPingCnt4 = %d, status = %ld, roundtriptime = %ld";
    return s;
}

} // namespace

IcmpFamilyStats Icmp4Stats(ICMPInfo& i) { return FamilyStats(i, false); }
IcmpFamilyStats Icmp6Stats(ICMPInfo& i) { return FamilyStats(i, true); }

void ResetIcmpFamily(IcmpFamilyStats& s)
{
    static_cast<IcmpResult&>(s) = IcmpResult{};
    PublishIcmpFamily(s);
}

void PublishIcmpFamily(const IcmpFamilyStats& s)
{
    if (s.info) s.info->Publish(s.v6, s);
}

void FinishIcmpFamily(IcmpFamilyStats& s)
{
    s.szRTT = wxString::Format("%d,%.0f,%d", s.iMinRTT, static_cast<double>(s.fAvgRTT), s.iMaxRTT);
    vSavelog(wxString(s.rttTag) + s.szRTT);
    s.bFinish = true;
    PublishIcmpFamily(s);
    vSavelog(s.finishLog);
}

void ComputeIcmpChecksum(unsigned char (&header)[8], const unsigned char* bodyBegin, const unsigned char* bodyEnd)
{
    std::uint32_t sum = (header[0] << 8) + header[1] + (header[4] << 8) + header[5] + (header[6] << 8) + header[7];
    const unsigned char* p = bodyBegin;
    for (; p + 1 < bodyEnd; p += 2) sum += (p[0] << 8) + p[1];
    if (p < bodyEnd) sum += p[0] << 8;
    sum = (sum >> 16) + (sum & 0xFFFF);
    sum += sum >> 16;
    const std::uint16_t c = static_cast<std::uint16_t>(~sum);
    header[2] = static_cast<unsigned char>(c >> 8);
    header[3] = static_cast<unsigned char>(c);
}

namespace detail {

bool AcceptReply(const unsigned char* p, std::size_t n, bool hasIpHeader, unsigned char replyType,
                 bool checkIdentifier, std::uint16_t identifier, std::uint16_t sequence)
{
    std::size_t off = 0;
    if (hasIpHeader) {
        if (n < 20 || (p[0] >> 4) != 4) return false;
        off = (p[0] & 0x0F) * 4u;
        if (off < 20) return false;
    }
    if (n < off + 8) return false;
    const unsigned char* h = p + off;
    if (h[0] != replyType) return false;
    const std::uint16_t id = static_cast<std::uint16_t>((h[4] << 8) | h[5]);
    const std::uint16_t seq = static_cast<std::uint16_t>((h[6] << 8) | h[7]);
    return (!checkIdentifier || id == identifier) && seq == sequence;
}

template <class Traits>
BasicIcmpRawPinger<Traits>::BasicIcmpRawPinger(boost::asio::io_context& io, const char* host,
                                               const PingerOptions& options)
    : m_socket(io), m_datagramSocket(io), m_timer(io), m_options(options), m_watch(io),
      m_stats(Traits::Stats(gpCom->gICMPinfo))
{
    m_identifier = static_cast<std::uint16_t>(::getpid() & 0xFFFF);
    ResetIcmpFamily(m_stats);
    boost::system::error_code ec;
    m_socket.open(Traits::Raw(), ec);
    if (ec == boost::asio::error::access_denied || ec == boost::system::errc::operation_not_permitted) {
        // No raw sockets for this user: the datagram socket measures the same.
        m_datagram = true;
        ec.clear();
        m_datagramSocket.open(Traits::Datagram(), ec);
    }
    if (ec) {
        GiveUp("no ICMP socket: " + ec.message());
        return;
    }
    // No address-configured filter: it would refuse even a literal on a host
    // with loopback alone. The wait ends at the program's stop.
    addrinfo hints{};
    hints.ai_family = Traits::Raw().family();
    hints.ai_socktype = Traits::Raw().type();
    hints.ai_protocol = Traits::Raw().protocol();
    const Platform::NameAnswer answer =
        Platform::ResolveName(host ? host : "", "", hints, {WorkerRegistry::Instance().StopSignal()});
    ec = NameError(answer);
    const auto results = ec ? std::vector<typename Traits::protocol::endpoint>()
                            : EndpointsOf<typename Traits::protocol::endpoint>(answer);
    if (ec || results.empty()) {
        GiveUp(std::string("cannot resolve ") + (host ? host : "") + ": " + (ec ? ec.message() : "no address"));
        return;
    }
    m_destination = results.front();
    if (m_datagram) m_datagramSocket.connect(IcmpDatagram::endpoint(m_destination.address(), 0), ec);
    else m_socket.connect(m_destination, ec);
    if (ec) {
        GiveUp("cannot connect to " + m_destination.address().to_string() + ": " + ec.message());
        return;
    }
    m_runDeadline = std::chrono::steady_clock::now() + m_options.runBound;
    // The first request goes out on the pool's thread, like every later one,
    // so no member is touched by two threads.
    boost::asio::post(io, [this] {
        StartSend();
        Watch();
    });
}

template <class Traits>
void BasicIcmpRawPinger<Traits>::GiveUp(const std::string& why)
{
    vSavelog(wxString::FromUTF8(("[IcmpRawPinger]" + why).c_str()));
    ResetIcmpFamily(m_stats);
    Stop();
}

template <class Traits>
void BasicIcmpRawPinger<Traits>::Watch()
{
    if (m_stop) return;
    m_watch.expires_after(std::chrono::milliseconds(100));
    m_watch.async_wait([this](const boost::system::error_code& ec) {
        if (m_stop || ec == boost::asio::error::operation_aborted) return;
        if (ZUMO::StopRequested()) {
            GiveUp("stopped: the program is closing");
            return;
        }
        if (std::chrono::steady_clock::now() >= m_runDeadline) {
            vSavelog(wxString::FromUTF8(
                ("[IcmpRawPinger]no sixth reply within " + std::to_string(m_options.runBound.count()) + " ms").c_str()));
            // What was measured stands (a lossy line is still measured);
            // without a measured reply the family keeps its unfinished
            // "0,0,0", as one never measured.
            if (m_measured > 0) Finish();
            else Stop();
            return;
        }
        Watch();
    });
}

template <class Traits>
void BasicIcmpRawPinger<Traits>::StartSend()
{
    if (m_stop) return;
    unsigned char header[8] = {Traits::kRequest, 0, 0, 0};
    ++m_sequence;
    header[4] = static_cast<unsigned char>(m_identifier >> 8);
    header[5] = static_cast<unsigned char>(m_identifier);
    header[6] = static_cast<unsigned char>(m_sequence >> 8);
    header[7] = static_cast<unsigned char>(m_sequence);
    const auto* body = reinterpret_cast<const unsigned char*>(kBody);
    // Only an IPv4 raw socket sends this as it stands: the kernel puts its
    // own in ICMPv6 requests (theirs covers the addresses) and in those of
    // datagram sockets.
    ComputeIcmpChecksum(header, body, body + kBodySize);
    const std::array<boost::asio::const_buffer, 2> request = {boost::asio::buffer(header),
                                                              boost::asio::buffer(kBody, kBodySize)};
    m_timeSent = std::chrono::steady_clock::now();
    boost::system::error_code ec;
    if (m_datagram) m_datagramSocket.send(request, 0, ec);
    else m_socket.send(request, 0, ec);
    if (ec) {
        GiveUp("send failed: " + ec.message());
        return;
    }
    m_numReplies = 0;
    m_receiveFailed = false;
    if (!m_receiving) StartReceive();
    m_timer.expires_at(m_timeSent + m_options.roundTimeout);
    m_timer.async_wait([this](const boost::system::error_code& e) { HandleTimeout(e); });
}

template <class Traits>
void BasicIcmpRawPinger<Traits>::StartReceive()
{
    m_receiving = true;
    m_replyBuffer.consume(m_replyBuffer.size());
    auto handler = [this](const boost::system::error_code& ec, std::size_t n) { HandleReceive(ec, n); };
    if (m_datagram) m_datagramSocket.async_receive(m_replyBuffer.prepare(Traits::kReceiveSize), handler);
    else m_socket.async_receive(m_replyBuffer.prepare(Traits::kReceiveSize), handler);
}

template <class Traits>
void BasicIcmpRawPinger<Traits>::HandleReceive(const boost::system::error_code& ec, std::size_t length)
{
    m_receiving = false;
    if (m_stop) return;
    if (ec) {
        // A connected socket hands an ICMP error about one of our requests
        // (a filter's "prohibited", a rate limit's unreachable) to its next
        // receive, once: that request's round goes unanswered, no more.
        // Failing again before the next request is the socket's own doing
        // and would fail at once again: receiving waits for that request
        // (a socket that is gone ends at the run's bound).
        vSavelog(wxString::FromUTF8(("[IcmpRawPinger]receive: " + ec.message()).c_str()));
        if (!std::exchange(m_receiveFailed, true)) StartReceive();
        return;
    }
    m_receiveFailed = false;
    m_replyBuffer.commit(length);
    const auto data = m_replyBuffer.data();
    const auto* p = static_cast<const unsigned char*>(data.data());
    // The kernel rewrites the identifier of a datagram socket's requests.
    if (AcceptReply(p, data.size(), Traits::kRawHasIpHeader && !m_datagram, Traits::kReply, !m_datagram,
                    m_identifier, m_sequence)) {
        if (++m_numReplies == 1) m_timer.cancel();
        ++m_stats.iPingCnt;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                            m_timeSent).count();
        const int elapsed = static_cast<int>(ns / 1000000);
        vSavelog(wxString::Format("time=%i", elapsed));
        // The run's first reply is a warm-up, not measured.
        if (elapsed >= 0 && m_stats.iPingCnt > 1) {
            m_stats.iMaxRTT = std::max(m_stats.iMaxRTT, elapsed);
            m_stats.iMinRTT = std::min(m_stats.iMinRTT, elapsed);
            m_stats.iSumRTT += elapsed;
            ++m_measured;
        }
        PublishIcmpFamily(m_stats);
    }
    if (!m_stop) StartReceive();
}

template <class Traits>
void BasicIcmpRawPinger<Traits>::HandleTimeout(const boost::system::error_code&)
{
    if (m_stop) return;
    if (m_numReplies == 0) {
        // Silent rounds before the second reply are not counted.
        if (m_stats.iPingCnt <= 1) {
            StartSend();
            return;
        }
        ++m_stats.iTimeoutCnt;
        PublishIcmpFamily(m_stats);
        std::printf("Request timed out\n");
        std::fflush(stdout);
    } else if (m_stats.iPingCnt <= 1) {
        StartSend();
        return;
    }
    if (m_stats.iPingCnt <= 5) {
        StartSend();
        return;
    }
    // Six or more: a duplicate reply can carry the count past six.
    Finish();
}

template <class Traits>
void BasicIcmpRawPinger<Traits>::Finish()
{
    // The average is over the replies measured, whatever the silent rounds.
    m_stats.fAvgRTT = m_measured > 0 ? static_cast<float>(m_stats.iSumRTT / m_measured) : -1.0f;
    FinishIcmpFamily(m_stats);
    // Nothing more is counted once the result stands.
    Stop();
}

template <class Traits>
void BasicIcmpRawPinger<Traits>::Stop()
{
    std::printf("Stop...\n");
    std::fflush(stdout);
    m_stop = true;
    boost::system::error_code ec;
    if (m_socket.is_open()) m_socket.close(ec);
    if (m_datagramSocket.is_open()) m_datagramSocket.close(ec);
    m_timer.cancel();
    m_watch.cancel();
}

template class BasicIcmpRawPinger<Icmp4Traits>;
template class BasicIcmpRawPinger<Icmp6Traits>;

template <class Pinger>
void RunPinger(const wxString& target, const PingerOptions& options, const char* name)
{
    try {
        AsioThreadPool pool(1, name);
        {
            const std::string host(target.utf8_str());
            Pinger pinger(pool.GetIoContext(), host.c_str(), options);
            pool.Stop();
        }
    } catch (const std::exception& e) {
        vSavelog(wxString::FromUTF8((std::string("[IcmpRawPinger]failed: ") + e.what()).c_str()));
    } catch (...) {
        vSavelog("[IcmpRawPinger]failed");
    }
}

} // namespace detail

void run_icmp_v4(const PingerOptions& options)
{
    detail::RunPinger<IcmpRawPinger>(gpCom->gszFtp1ServerIPv4, options, "icmp-v4");
}

void run_icmp_v6(const PingerOptions& options)
{
    detail::RunPinger<Icmp6RawPinger>(gpCom->gszFtp1ServerIPv6, options, "icmp-v6");
}

void run_icmp_v4() { run_icmp_v4(PingerOptions{}); }
void run_icmp_v6() { run_icmp_v6(PingerOptions{}); }

} // namespace ZUMO::NET
