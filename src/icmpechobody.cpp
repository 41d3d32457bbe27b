/*
 * Holds the body shared by the IPv4 and IPv6 echo classes. BasicIcmpSendEcho<Family> loads the
 * system ICMP library per instance, looks up the family's three entry points once per family, and
 * resolves the host through Family::Resolve. It then sends one echo with the chosen TTL and the
 * don't-fragment flag and prints a console account of the reply. Finally it queues a Family::Event
 * to the owner while the owner is alive. The Family type supplies the names, resolution, the send
 * call and compile-time switches for what the reply carries.
 */
#include "src/icmpechobody.h"

#include <cstdio>
#include <ctime>
#include <locale>
#include <mutex>

#include <boost/format.hpp>

#include "common/workers.h"
#include "platform/osversion.h"
#include "platform/winerror.h"

using namespace ZUMO::Platform;

// %1% is the file name and %2% the line, so a caller's own arguments start at %3%.
#define ICMP_MSG(fmt) (boost::format(fmt) % "icmpechobody.cpp" % __LINE__)

namespace ZUMO::Echo {

namespace {

// boost::format narrows each character of its format through the global
// locale's ctype facet, which caches a character on its first use without
// a lock; echoes start on many threads at once, so the cache is filled
// once before the first of them formats a message.
void FillNarrowCache()
{
    // A function-local static is initialised once even when constructors race, and later threads
    // wait for it.
    static const bool filled = [] {
        const auto& ctype = std::use_facet<std::ctype<char>>(std::locale());
        for (int c = 0; c < 256; ++c) ctype.narrow(static_cast<char>(c), '\0');
        return true;
    }();
    (void)filled;
}

using CreateFileFn = IcmpHandle (*)(DWORD*);
using CloseHandleFn = bool (*)(IcmpHandle);

// Each class has its own set, shared by every instance and filled once by
// the first constructor that has the library.
template <class Family>
struct EntryPoints {
    // The pointers stay null until call_once fills them; Ready needs all three.
    CreateFileFn pCreateFile = nullptr;
    CloseHandleFn pIcmpCloseHandle = nullptr;
    typename Family::SendEcho2Fn pSendEcho2 = nullptr;
    std::once_flag once;

    bool Ready() const { return pCreateFile && pIcmpCloseHandle && pSendEcho2; }
};

template <class Family>
EntryPoints<Family>& Entry()
{
    // One static per Family instantiation, so IPv4 and IPv6 each have their own pointers and once
    // flag.
    static EntryPoints<Family> entry;
    return entry;
}

// No socket library to start on this system: only the library to load.
IcmpLibrary LoadLibraryOfThisSystem()
{
    const OsVersion v = GetOsVersion();
    // Version 5.0 loads ICMP.DLL; every other version loads Iphlpapi.dll.
    const bool win2000 = v.major == 5 && v.minor == 0;
    const IcmpLibrary library = LoadIcmpLibrary(win2000 ? L"ICMP.DLL" : L"Iphlpapi.dll");
    if (!library)
        std::printf(win2000 ? "Failed: Unable to locate ICMP.DLL!\n" : "Failed: Unable to locate Iphlpapi.dll!\n");
    return library;
}

wxString TimeText()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    // localtime_r writes into the local tm, so concurrent echoes do not share a buffer.
    localtime_r(&now, &tm);
    return wxString::Format("%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

const char* StatusNote(DWORD status)
{
    switch (status) {
    case IP_DEST_HOST_UNREACHABLE: return "(Destination host was unreachable)\n";
    case IP_REQ_TIMED_OUT: return "(Request timed out)\n";
    case IP_DEST_NET_UNREACHABLE: return "(Destination Network was unreachable)\n";
    // Other status codes print only the line break.
    default: return "\n";
    }
}

void PrintReply(DWORD n, const IcmpEchoReply& reply, bool senderAndTime)
{
    // With several replies only the first one's details are printed.
    if (n == 1) {
        std::printf("\tReceived %ld icmp message response\n", static_cast<long>(n));
        std::printf("\tInformation from this response:\n");
    } else {
        std::printf("\tReceived %ld icmp message responses\n", static_cast<long>(n));
        std::printf("\tInformation from the first response:\n");
    }
    // The sender and round-trip lines appear only for families whose kReportsSenderAndTime is set.
    if (senderAndTime) std::printf("\t  Received from %s\n", reply.Address.c_str());
    std::printf("\t  Status = %ld  ", static_cast<long>(reply.Status));
    std::printf("%s", StatusNote(reply.Status));
    if (senderAndTime)
        std::printf("\t  Roundtrip time = %ld milliseconds\n", static_cast<long>(reply.RoundTripTime));
}

// Both families say the IPv4 call's name here.
void PrintFailure(DWORD e)
{
    std::printf("Call to IcmpSendEcho2 failed.\n");
    if (e == IP_BUF_TOO_SMALL) std::printf("\tReplyBufferSize to small\n");
    else if (e == IP_REQ_TIMED_OUT) std::printf("\tRequest timed out\n");
    else std::printf("\tExtended error returned: %ld\n", static_cast<long>(e));
}

} // namespace

template <class Family>
BasicIcmpSendEcho<Family>::BasicIcmpSendEcho(wxEvtHandler* owner, Liveness::Weak ownerLife, int eventId)
    : m_pOwner(owner), m_ownerLife(std::move(ownerLife)), m_iEventId(eventId)
{
    FillNarrowCache();
    m_szLastMsg = (ICMP_MSG("%1%<%2%>:Initial %3%") % Family::kClassName).str();
    m_hIcmpDll = LoadLibraryOfThisSystem();
    // Without the library the entry points are never looked up and RunEcho returns early.
    if (!m_hIcmpDll) return;
    EntryPoints<Family>& entry = Entry<Family>();
    // The first instance that loaded the library does the lookup; a name that yields null is not
    // looked up again by later instances.
    std::call_once(entry.once, [&] {
        entry.pCreateFile = reinterpret_cast<CreateFileFn>(GetIcmpProcAddress(m_hIcmpDll, Family::kCreateFile));
        entry.pIcmpCloseHandle =
            reinterpret_cast<CloseHandleFn>(GetIcmpProcAddress(m_hIcmpDll, "IcmpCloseHandle"));
        entry.pSendEcho2 =
            reinterpret_cast<typename Family::SendEcho2Fn>(GetIcmpProcAddress(m_hIcmpDll, Family::kSendEcho2));
    });
}

// The caller's stops and the program's.
template <class Family>
Platform::IcmpStop BasicIcmpSendEcho<Family>::Stops() const
{
    // A copy: the instance's own stops plus the worker registry's stop signal.
    Platform::IcmpStop stop = m_stop;
    stop.push_back(WorkerRegistry::Instance().StopSignal());
    return stop;
}

template <class Family>
void BasicIcmpSendEcho<Family>::DoTraceroute(int ttl, std::string host, int round, int hop)
{
    m_szLastMsg = (ICMP_MSG("%1%<%2%>:start DoTraceroute")).str();
    // Only the low byte is kept: 300 becomes 44.
    m_ucTTL = static_cast<std::uint8_t>(ttl & 0xFF);
    m_iRound = round;
    m_iHop = hop;
    m_szHost = std::move(host);
    Family::Resolve(m_request, m_szHost, Stops());
    RunEcho();
}

template <class Family>
void BasicIcmpSendEcho<Family>::RunEcho()
{
    const EntryPoints<Family>& entry = Entry<Family>();
    // No entry points or no destination: nothing is sent and no event reaches the owner.
    if (!entry.Ready() || !Family::HasDestination(m_request)) return;

    DWORD err = 0;
    IcmpHandle h = entry.pCreateFile(&err);
    if (!h) {
        std::printf("\tUnable to open handle.\n");
        std::printf("IcmpCreatefile returned error: %ld\n", static_cast<long>(err));
        return;
    }

    IP_OPTION_INFORMATION options;
    options.Ttl = m_ucTTL;
    options.Tos = 0;
    options.Flags = IP_FLAG_DF;

    // Taken before the send, so the event carries the send time.
    const wxString szTime = TimeText();
    IcmpEchoReply reply;
    const DWORD n = Family::Send(entry.pSendEcho2, h, m_request, options, reply, Stops());
    // The handle is closed right after the send, whatever it returned.
    entry.pIcmpCloseHandle(h);
    // A cancelled send queues no event.
    if (n == 0 && reply.error == ERROR_CANCELLED) return; // stopped: nobody waits for it

    typename Family::Event ev(Family::EventType(), m_iEventId);
    ev.index = m_iRound;
    ev.iHop = m_iHop;
    // The request's TTL, unless the family's reply record has its own.
    ev.TTL = m_ucTTL;
    ev.szTime = szTime;
    ev.szTarget = wxString::FromUTF8(m_szHost.c_str());
    if (n > 0) {
        if constexpr (Family::kNotesReturnIp)
            m_szLastMsg = (ICMP_MSG("%1%<%2%>: ReutrnIP = [%3%]") % reply.Address).str();
        PrintReply(n, reply, Family::kReportsSenderAndTime);
        ev.ulStatus = reply.Status;
        ev.ulRoundTrip = reply.RoundTripTime;
        ev.ReturnIP = wxString::FromUTF8(reply.Address.c_str());
        if constexpr (Family::kReplyHasTtlAndSize) {
            ev.TTL = reply.Ttl;
            ev.usDataSize = reply.DataSize;
        }
    } else {
        // n is 0 here, so the reply's error code becomes the event status.
        PrintFailure(reply.error);
        ev.ulStatus = reply.error;
        ev.ulRoundTrip = 0;
        ev.ReturnIP = "";
    }
    std::fflush(stdout);
    // The owner is reached only while its liveness token reports it alive; it gets a clone of the
    // event.
    m_ownerLife.IfAlive([&] {
        if (m_pOwner) m_pOwner->QueueEvent(ev.Clone());
    });
}

// Explicit instantiation keeps the template bodies in this file for both families.
template class BasicIcmpSendEcho<Icmp4Family>;
template class BasicIcmpSendEcho<Icmp6Family>;

} // namespace ZUMO::Echo
