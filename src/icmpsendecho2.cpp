#include "src/icmpsendecho2.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

#include <boost/format.hpp>

#include "common/events.h"
#include "gCommon.h"
#include "platform/osversion.h"

using namespace ZUMO::Platform;

#define ICMP_MSG(fmt) (boost::format(fmt) % "icmpsendecho2.cpp" % __LINE__)

namespace {

using CreateFileFn = IcmpHandle (*)(DWORD*);
using CloseHandleFn = bool (*)(IcmpHandle);
using SendEcho2Fn = DWORD (*)(IcmpHandle, in_addr_t, const void*, WORD, const IP_OPTION_INFORMATION*,
                              IcmpEchoReply&, DWORD);

// Shared by every instance, filled once by the first constructor that has
// the library.
struct EntryPoints {
    CreateFileFn pIcmpCreateFile = nullptr;
    CloseHandleFn pIcmpCloseHandle = nullptr;
    SendEcho2Fn pIcmpSendEcho2 = nullptr;
};
EntryPoints g_entry;
std::once_flag g_entryOnce;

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

ZUMO_ICMPSENDECHO2::ZUMO_ICMPSENDECHO2(wxEvtHandler* owner, ZUMO::Liveness::Weak ownerLife, int eventId)
    : m_pOwner(owner), m_ownerLife(std::move(ownerLife)), m_iEventId(eventId)
{
    m_szLastMsg = (ICMP_MSG("%1%<%2%>:Initial ZUMO_ICMPSENDECHO2")).str();
    // No socket library to start on this system.
    const OsVersion v = GetOsVersion();
    const bool win2000 = v.major == 5 && v.minor == 0;
    m_hIcmpDll = LoadIcmpLibrary(win2000 ? L"ICMP.DLL" : L"Iphlpapi.dll");
    if (!m_hIcmpDll) {
        std::printf(win2000 ? "Failed: Unable to locate ICMP.DLL!\n" : "Failed: Unable to locate Iphlpapi.dll!\n");
        return;
    }
    std::call_once(g_entryOnce, [this] {
        g_entry.pIcmpCreateFile = reinterpret_cast<CreateFileFn>(GetIcmpProcAddress(m_hIcmpDll, "IcmpCreateFile"));
        g_entry.pIcmpCloseHandle =
            reinterpret_cast<CloseHandleFn>(GetIcmpProcAddress(m_hIcmpDll, "IcmpCloseHandle"));
        g_entry.pIcmpSendEcho2 = reinterpret_cast<SendEcho2Fn>(GetIcmpProcAddress(m_hIcmpDll, "IcmpSendEcho2"));
    });
}

ZUMO_ICMPSENDECHO2::ZUMO_ICMPSENDECHO2(wxEvtHandler* owner, ZUMO::Liveness::Weak ownerLife, int eventId,
                                       EchoLimits limits)
    : ZUMO_ICMPSENDECHO2(owner, std::move(ownerLife), eventId)
{
    m_limits = limits;
}

ZUMO_ICMPSENDECHO2::~ZUMO_ICMPSENDECHO2() = default;

void ZUMO_ICMPSENDECHO2::DoTraceroute(int ttl, std::string host, int round, int hop)
{
    m_szLastMsg = (ICMP_MSG("%1%<%2%>:start DoTraceroute")).str();
    m_ucTTL = static_cast<std::uint8_t>(ttl & 0xFF);
    m_iRound = round;
    m_iHop = hop;
    m_szHost = std::move(host);
    m_ipDest = ::inet_addr(m_szHost.c_str());
    RunEcho();
}

void ZUMO_ICMPSENDECHO2::RunEcho()
{
    if (!g_entry.pIcmpCreateFile || !g_entry.pIcmpCloseHandle || !g_entry.pIcmpSendEcho2) return;

    // The size comes from the web service: keep it to what an IPv4 echo can
    // carry rather than fail on a huge or negative value.
    int size = m_limits ? m_limits->dataSize : gpCom ? gpCom->gTracertInfo.iMTR_Size : 0;
    size = std::clamp(size, 0, static_cast<int>(kMaxIcmpData));
    const int timeout =
        std::max(0, m_limits ? m_limits->timeoutMs : gpCom ? gpCom->gTracertInfo.iMTR_PL_Timeout : 1000);
    const std::vector<char> data(static_cast<std::size_t>(size), 'X');

    if (m_ipDest == INADDR_NONE) return;

    DWORD err = 0;
    IcmpHandle h = g_entry.pIcmpCreateFile(&err);
    if (!h) {
        std::printf("\tUnable to open handle.\n");
        std::printf("IcmpCreatefile returned error: %ld\n", static_cast<long>(err));
        return;
    }

    IP_OPTION_INFORMATION options;
    options.Ttl = m_ucTTL;
    options.Tos = 0;
    options.Flags = IP_FLAG_DF;

    const wxString szTime = TimeText();
    IcmpEchoReply reply;
    const DWORD n = g_entry.pIcmpSendEcho2(h, m_ipDest, data.data(), static_cast<WORD>(size), &options, reply,
                                           static_cast<DWORD>(timeout));
    g_entry.pIcmpCloseHandle(h);

    MyTraceRouteFinishEventv4 ev(wxEVT_TRACEROUTE_FINISH_V4, m_iEventId);
    ev.index = m_iRound;
    ev.iHop = m_iHop;
    ev.szTime = szTime;
    ev.szTarget = wxString::FromUTF8(m_szHost.c_str());
    if (n > 0) {
        const wxString returnIp = wxString::FromUTF8(reply.Address.c_str());
        if (n == 1) {
            std::printf("\tReceived %ld icmp message response\n", static_cast<long>(n));
            std::printf("\tInformation from this response:\n");
        } else {
            std::printf("\tReceived %ld icmp message responses\n", static_cast<long>(n));
            std::printf("\tInformation from the first response:\n");
        }
        std::printf("\t  Received from %s\n", reply.Address.c_str());
        std::printf("\t  Status = %ld  ", static_cast<long>(reply.Status));
        std::printf("%s", StatusNote(reply.Status));
        std::printf("\t  Roundtrip time = %ld milliseconds\n", static_cast<long>(reply.RoundTripTime));
        ev.TTL = reply.Ttl;
        ev.ulStatus = reply.Status;
        ev.ulRoundTrip = reply.RoundTripTime;
        ev.usDataSize = reply.DataSize;
        ev.ReturnIP = returnIp;
    } else {
        const DWORD e = reply.error;
        std::printf("Call to IcmpSendEcho2 failed.\n");
        if (e == IP_BUF_TOO_SMALL) std::printf("\tReplyBufferSize to small\n");
        else if (e == IP_REQ_TIMED_OUT) std::printf("\tRequest timed out\n");
        else std::printf("\tExtended error returned: %ld\n", static_cast<long>(e));
        ev.TTL = m_ucTTL;
        ev.ulStatus = e;
        ev.ulRoundTrip = 0;
        ev.usDataSize = 0;
        ev.ReturnIP = "";
    }
    std::fflush(stdout);
    m_ownerLife.IfAlive([&] {
        if (m_pOwner) m_pOwner->QueueEvent(ev.Clone());
    });
}
