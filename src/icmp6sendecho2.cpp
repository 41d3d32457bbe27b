#include "src/icmp6sendecho2.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include <boost/format.hpp>

#include "common/events.h"
#include "platform/osversion.h"

using namespace ZUMO::Platform;

#define ICMP_MSG(fmt) (boost::format(fmt) % "icmp6sendecho2.cpp" % __LINE__)

namespace {

using CreateFileFn = IcmpHandle (*)(DWORD*);
using CloseHandleFn = bool (*)(IcmpHandle);
using SendEcho2Fn = DWORD (*)(IcmpHandle, const sockaddr_in6&, const sockaddr_in6&, const void*, WORD,
                              const IP_OPTION_INFORMATION*, IcmpEchoReply&, DWORD);

// Shared by every instance, filled once by the first constructor that has
// the library. Replies come back parsed, so no parse entry point is needed.
struct EntryPoints {
    CreateFileFn pIcmp6CreateFile = nullptr;
    CloseHandleFn pIcmpCloseHandle = nullptr;
    SendEcho2Fn pIcmp6SendEcho2 = nullptr;
};
EntryPoints g_entry;
std::once_flag g_entryOnce;

const char kRequestData[12] = "Data Buffer";

wxString TimeText()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return wxString::Format("%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

const char* StatusNote(DWORD status)
{
    switch (status) {
    case IP_DEST_HOST_UNREACHABLE: return "(Destination host was unreachable)\n";
    case IP_REQ_TIMED_OUT: return "(Request timed out)\n";
    case IP_DEST_NET_UNREACHABLE: return "(Destination Network was unreachable)\n";
    default: return "\n";
    }
}

} // namespace

ZUMO_ICMP6SENDECHO2::ZUMO_ICMP6SENDECHO2(wxEvtHandler* owner, ZUMO::Liveness::Weak ownerLife, int eventId)
    : m_pOwner(owner), m_ownerLife(std::move(ownerLife)), m_iEventId(eventId)
{
    m_szLastMsg = (ICMP_MSG("%1%<%2%>:Initial ZUMO_ICMP6SENDECHO2")).str();
    const OsVersion v = GetOsVersion();
    const bool win2000 = v.major == 5 && v.minor == 0;
    m_hIcmpDll = LoadIcmpLibrary(win2000 ? L"ICMP.DLL" : L"Iphlpapi.dll");
    if (!m_hIcmpDll) {
        std::printf(win2000 ? "Failed: Unable to locate ICMP.DLL!\n" : "Failed: Unable to locate Iphlpapi.dll!\n");
        return;
    }
    std::call_once(g_entryOnce, [this] {
        g_entry.pIcmp6CreateFile =
            reinterpret_cast<CreateFileFn>(GetIcmpProcAddress(m_hIcmpDll, "Icmp6CreateFile"));
        g_entry.pIcmpCloseHandle =
            reinterpret_cast<CloseHandleFn>(GetIcmpProcAddress(m_hIcmpDll, "IcmpCloseHandle"));
        g_entry.pIcmp6SendEcho2 = reinterpret_cast<SendEcho2Fn>(GetIcmpProcAddress(m_hIcmpDll, "Icmp6SendEcho2"));
    });
}

ZUMO_ICMP6SENDECHO2::~ZUMO_ICMP6SENDECHO2()
{
    if (m_pAddrInfo) ::freeaddrinfo(m_pAddrInfo);
}

void ZUMO_ICMP6SENDECHO2::DoTraceroute(int ttl, std::string host, int round, int hop)
{
    m_szLastMsg = (ICMP_MSG("%1%<%2%>:start DoTraceroute")).str();
    m_ucTTL = static_cast<std::uint8_t>(ttl & 0xFF);
    m_iRound = round;
    m_iHop = hop;
    m_szHost = std::move(host);
    if (m_pAddrInfo) ::freeaddrinfo(m_pAddrInfo);
    m_pAddrInfo = nullptr;
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    if (::getaddrinfo(m_szHost.c_str(), nullptr, &hints, &m_pAddrInfo) != 0) m_pAddrInfo = nullptr;
    RunEcho();
}

void ZUMO_ICMP6SENDECHO2::RunEcho()
{
    if (!m_pAddrInfo || !m_pAddrInfo->ai_addr || m_pAddrInfo->ai_addrlen < sizeof(sockaddr_in6)) return;
    if (!g_entry.pIcmp6CreateFile || !g_entry.pIcmpCloseHandle || !g_entry.pIcmp6SendEcho2) return;

    DWORD err = 0;
    IcmpHandle h = g_entry.pIcmp6CreateFile(&err);
    if (!h) {
        std::printf("\tUnable to open handle.\n");
        std::printf("IcmpCreatefile returned error: %ld\n", static_cast<long>(err));
        return;
    }

    sockaddr_in6 source{};
    source.sin6_family = AF_INET6;
    sockaddr_in6 dest{};
    std::memcpy(&dest, m_pAddrInfo->ai_addr, sizeof dest);

    IP_OPTION_INFORMATION options;
    options.Ttl = m_ucTTL;
    options.Tos = 0;
    options.Flags = IP_FLAG_DF;

    const wxString szTime = TimeText();
    IcmpEchoReply reply;
    const DWORD n = g_entry.pIcmp6SendEcho2(h, source, dest, kRequestData, sizeof kRequestData, &options, reply,
                                            static_cast<DWORD>(kTimeoutMs));
    g_entry.pIcmpCloseHandle(h);
    ::freeaddrinfo(m_pAddrInfo);
    m_pAddrInfo = nullptr;

    MyTraceRouteFinishEventv6 ev(wxEVT_TRACEROUTE_FINISH_V6, m_iEventId);
    ev.index = m_iRound;
    ev.iHop = m_iHop;
    // The reply's hop limit is not reported: the event carries the request's.
    ev.TTL = m_ucTTL;
    ev.szTime = szTime;
    ev.szTarget = wxString::FromUTF8(m_szHost.c_str());
    if (n > 0) {
        m_szLastMsg = (ICMP_MSG("%1%<%2%>: ReutrnIP = [%3%]") % reply.Address).str();
        if (n == 1) {
            std::printf("\tReceived %ld icmp message response\n", static_cast<long>(n));
            std::printf("\tInformation from this response:\n");
        } else {
            std::printf("\tReceived %ld icmp message responses\n", static_cast<long>(n));
            std::printf("\tInformation from the first response:\n");
        }
        std::printf("\t  Status = %ld  ", static_cast<long>(reply.Status));
        std::printf("%s", StatusNote(reply.Status));
        ev.ulStatus = reply.Status;
        ev.ulRoundTrip = reply.RoundTripTime;
        ev.ReturnIP = wxString::FromUTF8(reply.Address.c_str());
    } else {
        const DWORD e = reply.error;
        std::printf("Call to IcmpSendEcho2 failed.\n");
        if (e == IP_BUF_TOO_SMALL) std::printf("\tReplyBufferSize to small\n");
        else if (e == IP_REQ_TIMED_OUT) std::printf("\tRequest timed out\n");
        else std::printf("\tExtended error returned: %ld\n", static_cast<long>(e));
        ev.ulStatus = e;
        ev.ulRoundTrip = 0;
        ev.ReturnIP = "";
    }
    std::fflush(stdout);
    m_ownerLife.IfAlive([&] {
        if (m_pOwner) m_pOwner->QueueEvent(ev.Clone());
    });
}
