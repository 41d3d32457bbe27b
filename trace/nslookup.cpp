/*
 * Runs one asynchronous DNS query through a table of query entry points and prints the reply to
 * standard output as text. RunDnsQuery builds a reference-counted context, starts the query and
 * waits on the context's event, cancelling on the time limit or on the run's cancel.
 * OnDnsQueryComplete is called back or called directly when the status is not pending; it prints
 * through DescribeDnsResult, frees the records, sets the event and drops its reference. The A and
 * AAAA answers go to gpCom's gvDnsA and gvDnsAAAA, which each NSLookup empties when it is made.
 */
#include "trace/nslookup.h"

#include <arpa/inet.h>
#include <ares.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "gCommon.h"
#include "platform/iphelper.h"
#include "platform/osversion.h"

namespace ZUMO::Trace {

using namespace ZUMO::Platform;

namespace {

std::string Fmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats into a 1024-byte buffer first. A longer result, say n = 1500, gets a 1501-byte string
// and is formatted again from a fresh va_start, because the first pass used up the arguments;
// pop_back then drops the trailing NUL. A formatting error gives an empty string.
std::string Fmt(const char* fmt, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) return std::string();
    if (std::size_t(n) < sizeof buf) return std::string(buf, std::size_t(n));
    std::string big(std::size_t(n) + 1, '\0');
    va_start(ap, fmt);
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    va_end(ap);
    big.pop_back();
    return big;
}

// Every text of the query engine goes to standard output, whole, in one write.
void Print(const std::string& text)
{
    if (text.empty()) return;
    std::fwrite(text.data(), 1, text.size(), stdout);
    // The flush pushes the text out now rather than when the buffer fills.
    std::fflush(stdout);
}

// The longest stretch WaitFor sleeps before it looks at the cancel flag again.
constexpr std::chrono::milliseconds kCancelLook{20};

class ManualResetEvent {
public:
    void Set()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_set = true;
        m_cv.notify_all();
    }
    // False when the limit passed or `cancel` was set first. The run's
    // cancel flag has no signal of its own: it is looked at now and then.
    bool WaitFor(std::chrono::milliseconds limit, const std::atomic<bool>* cancel)
    {
        // The deadline is fixed once, so spurious or slice wake-ups do not stretch the limit; with
        // a 5000 ms limit the loop wakes about every 20 ms, some 250 times at most.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_set) {
            if (cancel && cancel->load()) return false;
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) return false;
            m_cv.wait_for(lock, std::min<std::chrono::steady_clock::duration>(deadline - now, kCancelLook));
        }
        return true;
    }
    // Has no limit: it returns only once Set has run.
    void Wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return m_set; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_set = false;
};

// One query: shared by the caller and the completion routine, freed by
// whichever lets go last.
struct DnsQueryContext {
    // Starts at 1 for the caller; RunDnsQuery adds one for the completion routine before the query
    // starts.
    std::atomic<int> refCount{1};
    std::string queryName;
    WORD queryType = 0;
    DWORD queryOptions = 0;
    DnsQueryResult queryResult;
    DnsQueryCancel cancelHandle;
    ManualResetEvent completionEvent;
    // Kept in the context so the completion routine can free the reply's records without the
    // NSLookup object.
    decltype(&DnsFree) pfnDnsFree = nullptr;
};

void AddRef(DnsQueryContext* c) { c->refCount.fetch_add(1); }
void Release(DnsQueryContext* c)
{
    // fetch_sub returns the value before the decrement, so only the call that takes the count from
    // 1 to 0 deletes.
    if (c->refCount.fetch_sub(1) == 1) delete c;
}

// ---- record printers ----
using Answers = std::pair<std::vector<wxString>*, std::vector<wxString>*>; // A, AAAA
using Printer = void (*)(const DnsRecord&, std::string&, Answers&);

// An A or AAAA record: its address line, and the address among the
// family's answers.
void PrintAddress(const DnsRecord& r, std::string& out, int af, const void* address, const char* family,
                  std::vector<wxString>& answers)
{
    // INET6_ADDRSTRLEN fits the text of either family, IPv6 being the longer.
    char text[INET6_ADDRSTRLEN] = "";
    ::inet_ntop(af, address, text, sizeof text);
    out += Fmt("\t%s address     = %s\n", family, text);
    // Only the answer's own addresses are the target's; glue is not.
    if (r.Section() == DnsSectionAnswer) answers.push_back(wxString::FromUTF8(text));
}

void PrintA(const DnsRecord& r, std::string& out, Answers& ans)
{
    PrintAddress(r, out, AF_INET, r.Data.ip4, "IPv4", *ans.first);
}

void PrintAAAA(const DnsRecord& r, std::string& out, Answers& ans)
{
    PrintAddress(r, out, AF_INET6, r.Data.ip6, "IPv6", *ans.second);
}

void PrintHost(const DnsRecord& r, std::string& out, Answers&)
{
    out += Fmt("\tHostName       = %s\n", r.Data.nameHost.c_str());
}

void PrintSoa(const DnsRecord& r, std::string& out, Answers&)
{
    const DnsRecordData& d = r.Data;
    out += Fmt("\tPrimary server = %s\n\tAdministrator  = %s\n\tSerial         = %u\n\tRefresh        = %u\n"
               "\tRetry          = %u\n\tExpire         = %u\n\tDefault TTL    = %u\n",
               d.nameHost.c_str(), d.nameAdministrator.c_str(), d.serial, d.refresh, d.retry, d.expire,
               d.defaultTtl);
}

void PrintStrings(const DnsRecord& r, std::string& out, Answers&)
{
    int i = 1;
    for (const std::string& s : r.Data.strings) out += Fmt("\tString[%d]      = %s\n", i++, s.c_str());
}

void PrintMx(const DnsRecord& r, std::string& out, Answers&)
{
    out += Fmt("\tPreference     = %d\n\tExchange       = %s\n", r.Data.preference, r.Data.nameHost.c_str());
}

void PrintSrv(const DnsRecord& r, std::string& out, Answers&)
{
    const DnsRecordData& d = r.Data;
    out += Fmt("\tPriority       = %d\n\tWeight         = %d\n\tPort           = %d\n\tTarget host    = %s\n",
               d.priority, d.weight, d.port, d.nameHost.c_str());
}

void PrintSig(const DnsRecord& r, std::string& out, Answers&)
{
    const DnsRecordData& d = r.Data;
    out += Fmt("\tType covered   = %d\n\tAlgorithm      = %d\n\tLabels         = %d\n\tOriginal TTL   = %u\n"
               "\tExpiration     = %u\n\tInception      = %u\n\tKey tag        = %d\n\tSigner's name  = %s\n",
               d.typeCovered, d.algorithm, d.labelCount, d.originalTtl, d.expiration, d.timeSigned, d.keyTag,
               d.nameHost.c_str());
}

void PrintKey(const DnsRecord& r, std::string& out, Answers&)
{
    out += Fmt("\tFlags          = 0x%04X\n\tProtocol       = %d\n\tAlgorithm      = %d\n", r.Data.keyFlags,
               r.Data.protocol, r.Data.algorithm);
}

void PrintDs(const DnsRecord& r, std::string& out, Answers&)
{
    out += Fmt("\tKey tag        = %d\n\tAlgorithm      = %d\n\tDigest type    = %d\n", r.Data.keyTag,
               r.Data.algorithm, r.Data.digestType);
}

void PrintNsec(const DnsRecord& r, std::string& out, Answers&)
{
    out += Fmt("\tNext domain    = %s\n", r.Data.nameHost.c_str());
}

void PrintNsec3(const DnsRecord& r, std::string& out, Answers&)
{
    out += Fmt("\tHash algorithm = %d\n\tFlags          = 0x%02X\n\tIterations     = %d\n", r.Data.algorithm,
               r.Data.nsec3Flags, r.Data.iterations);
}

// What one reply may print: far more than a real answer's records take.
constexpr std::size_t kMaxPrintedBytes = 64 * 1024;

// Printers by record type 0..51; the others show their header only.
const std::array<Printer, 52>& Printers()
{
    // Built once, on the first call. Slots left unset stay null, and DescribeDnsResult prints only
    // the common header for those types.
    static const std::array<Printer, 52> table = [] {
        std::array<Printer, 52> t{};
        t[1] = PrintA;
        t[28] = PrintAAAA;
        for (int type : {2, 3, 4, 5, 7, 8, 9, 12}) t[type] = PrintHost;
        t[6] = PrintSoa;
        for (int type : {13, 16, 19, 20}) t[type] = PrintStrings;
        for (int type : {15, 18, 21}) t[type] = PrintMx;
        t[33] = PrintSrv;
        t[24] = t[46] = PrintSig;
        t[25] = t[48] = PrintKey;
        t[43] = PrintDs;
        t[47] = PrintNsec;
        t[50] = t[51] = PrintNsec3;
        return t;
    }();
    return table;
}

// A server text as an address: IPv4, else IPv6, which may name its zone
// ("fe80::1%2" or "fe80::1%eth0": the interface its packets leave by).
bool ServerAddress(const std::string& text, sockaddr_storage& sa)
{
    // Both views alias the same storage; the family field written last tells which one holds the
    // address.
    auto* in4 = reinterpret_cast<sockaddr_in*>(&sa);
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&sa);
    if (::inet_pton(AF_INET, text.c_str(), &in4->sin_addr) == 1) {
        in4->sin_family = AF_INET;
        return true;
    }
    const std::size_t pct = text.find('%');
    // With no '%', pct is npos and substr takes the whole text.
    if (::inet_pton(AF_INET6, text.substr(0, pct).c_str(), &in6->sin6_addr) != 1) return false;
    if (pct != std::string::npos) {
        in6->sin6_scope_id = InterfaceIndexOfZone(text.substr(pct + 1));
        // A zone that maps to no interface index (0) makes the whole text unusable.
        if (in6->sin6_scope_id == 0) return false;
    }
    in6->sin6_family = AF_INET6;
    return true;
}

} // namespace

std::string DescribeDnsResult(const DnsQueryResult& result, std::vector<wxString>& a, std::vector<wxString>& aaaa)
{
    // A failed status prints one line and adds no answers.
    if (result.QueryStatus != DNS_STATUS_SUCCESS) return Fmt("DnsQuery() failed, %d\n", int(result.QueryStatus));
    std::string out = "DnsQuery() succeeded.\n Query response records:\n";
    Answers answers{&a, &aaaa};
    const DnsRecord* r = result.pQueryRecords;
    std::string block;
    for (; r; r = r->pNext) {
        block.clear();
        // The flag word is split into Section (bits 0-1), Delete (bit 2) and CharSet (bits 3-4),
        // so Flags 0x19 shows Section 1, Delete 0 and CharSet 3.
        block += Fmt("Record %p\n\tpNext          = %p\n\tOwner name     = %s\n\tType           = %d\n"
                   "\tFlags          = 0x%08X\n\t  Section      = %u\n\t  Delete       = %u\n\t  CharSet      = %u\n"
                   "\tTTL            = %u\n\tReserved       = %u\n\tData length    = %d\n",
                   static_cast<const void*>(r), static_cast<const void*>(r->pNext), r->pName.c_str(), r->wType,
                   r->Flags, r->Flags & 3, (r->Flags >> 2) & 1, (r->Flags >> 3) & 3, r->dwTtl, r->dwReserved,
                   r->wDataLength);
        // Types of 52 or above, and types with no printer, keep only the header.
        if (r->wType < Printers().size() && Printers()[r->wType]) Printers()[r->wType](*r, block, answers);
        // The printer has already run, so this record's answer addresses are collected even when
        // its block is dropped. With 65000 bytes printed and a 600-byte block, the sum passes
        // 65536 and the loop stops before adding the block.
        if (out.size() + block.size() > kMaxPrintedBytes) break;
        out += block;
    }
    // A null r means the loop reached the end without a cut.
    if (!r) return out;
    out += "(the other records of the reply are left out: the printout stops at 64 KiB)\n";
    // The target's addresses past the cut are still its answers (the
    // printer of the record at the cut has taken its own).
    for (r = r->pNext; r; r = r->pNext)
        if (r->wType == DNS_TYPE_A || r->wType == DNS_TYPE_AAAA) {
            block.clear();
            // Runs only to collect the addresses; the block is thrown away.
            Printers()[r->wType](*r, block, answers);
        }
    return out;
}

void OnDnsQueryComplete(void* context, DnsQueryResult* result)
{
    auto* ctx = static_cast<DnsQueryContext*>(context);
    std::vector<wxString> noA, noAAAA;
    // Without gpCom the answers land in local vectors and are dropped.
    Print(gpCom ? DescribeDnsResult(*result, gpCom->gvDnsA, gpCom->gvDnsAAAA)
                : DescribeDnsResult(*result, noA, noAAAA));
    if (result->pQueryRecords) {
        if (ctx->pfnDnsFree) ctx->pfnDnsFree(result->pQueryRecords, DnsFreeRecordList);
        // Cleared after freeing so the result no longer points at freed records.
        result->pQueryRecords = nullptr;
    }
    // Set comes before Release: the caller may be waiting on the event, and the caller's own
    // reference keeps ctx alive until it wakes.
    ctx->completionEvent.Set();
    Release(ctx);
}

NSLookup::NSLookup()
{
    // Emptied here so the answers read afterwards come only from this object's queries.
    if (gpCom) {
        gpCom->gvDnsAAAA.clear();
        gpCom->gvDnsA.clear();
    }
    const OsVersion v = GetOsVersion();
    // For example, 6.2 passes and 6.1 does not.
    if (v.major > 6 || (v.major == 6 && v.minor > 1)) {
        if (ares_library_init(ARES_LIB_INIT_ALL) == ARES_SUCCESS) {
            // Marks the library as set up, so the destructor calls ares_library_cleanup only after
            // a successful init.
            m_hDnsapi = true;
            m_api = DnsEntryPoints{&DnsQueryEx, &DnsFree, &DnsCancelQuery};
        } else {
            vSavelog(L"[NSLookup]Failed: Unable to locate Dnsapi.dll!");
        }
    } else {
        vSavelog(L"[NSLookup]Failed: not support dnsquery when windows version is under win8");
    }
}

NSLookup::~NSLookup()
{
    if (m_hDnsapi) ares_library_cleanup();
}

int NSLookup::RunDnsQuery(const wxString& name, const wxString& server, WORD type, DWORD timeLimitMs,
                          const std::atomic<bool>* cancel)
{
    // A missing entry point means the constructor did not set up the interface.
    if (!m_hDnsapi || !m_api.pfnDnsQueryEx || !m_api.pfnDnsFree || !m_api.pfnDnsCancelQuery) return -1;
    // Overlong texts end the call quietly, with no query and no printout.
    if (name.length() > 255 || server.length() > 255) return 0;
    // nothrow, so a failed allocation is reported as text rather than thrown.
    auto* ctx = new (std::nothrow) DnsQueryContext;
    if (!ctx) {
        Print(Fmt("AllocateQueryContext failed with error %d", int(ERROR_NOT_ENOUGH_MEMORY)));
        return 0;
    }
    ctx->queryName = name.utf8_string();
    ctx->queryType = type;
    ctx->pfnDnsFree = m_api.pfnDnsFree;

    DnsQueryRequest request;
    // Points into the context's own string, which lives as long as the context.
    request.QueryName = ctx->queryName.c_str();
    request.QueryType = ctx->queryType;
    request.QueryOptions = ctx->queryOptions;
    request.pQueryCompletionCallback = OnDnsQueryComplete;
    request.pQueryContext = ctx;
    request.TimeLimitMs = timeLimitMs;

    DnsAddrArray servers;
    if (!server.empty()) {
        const std::string text = server.utf8_string();
        // A server text that is neither form prints the error lines and drops the only reference,
        // which deletes the context.
        if (!ServerAddress(text, servers.AddrArray[0].MaxSa)) {
            Print(Fmt("WSAStringToAddress for %s failed with error %d\n", text.c_str(), int(WSAEINVAL)) +
                  Fmt("CreateDnsServerList failed with error %d", int(WSAEINVAL)));
            Release(ctx);
            return 0;
        }
        servers.MaxCount = 1;
        servers.AddrCount = 1;
        request.pDnsServerList = &servers;
    }

    // Taken before the query starts, so a completion that runs at once or on another thread cannot
    // drop the count to 0 while the caller still uses ctx.
    AddRef(ctx); // the completion routine's
    const DWORD status = m_api.pfnDnsQueryEx(&request, &ctx->queryResult, &ctx->cancelHandle);
    if (status != DNS_REQUEST_PENDING) {
        // For any status but pending, the completion routine is run here; it prints the result and
        // drops its reference.
        OnDnsQueryComplete(ctx, &ctx->queryResult);
    } else if (!ctx->completionEvent.WaitFor(std::chrono::milliseconds(timeLimitMs), cancel)) {
        if (!(cancel && cancel->load()))
            Print(Fmt("The query took longer than %d seconds to complete; cancelling the query...\n",
                      int(timeLimitMs / 1000)));
        // After a timeout or cancel, the query is cancelled and the following wait has no limit,
        // so ctx is released only after the completion routine has set the event.
        m_api.pfnDnsCancelQuery(&ctx->cancelHandle);
        ctx->completionEvent.Wait();
    }
    // Drops the caller's reference; the context is deleted here or in the completion routine,
    // whichever comes last.
    Release(ctx);
    return 0;
}

namespace {
int RunLookup(const wxString& name, const wxString& server, WORD type, DWORD timeLimitMs,
              const std::atomic<bool>* cancel)
{
    auto lookup = std::make_shared<NSLookup>();
    const int result = lookup->RunDnsQuery(name, server, type, timeLimitMs, cancel);
    // Resetting before the return destroys the object, and so runs its library cleanup, before the
    // result is handed back.
    lookup.reset();
    return result;
}
} // namespace

int RunLookupAAAA(const wxString& name, const wxString& server, DWORD timeLimitMs, const std::atomic<bool>* cancel)
{
    return RunLookup(name, server, DNS_TYPE_AAAA, timeLimitMs, cancel);
}

int RunLookupA(const wxString& name, const wxString& server, DWORD timeLimitMs, const std::atomic<bool>* cancel)
{
    return RunLookup(name, server, DNS_TYPE_A, timeLimitMs, cancel);
}

} // namespace ZUMO::Trace
