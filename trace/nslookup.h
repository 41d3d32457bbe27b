#pragma once
// One DNS query of the target against one chosen resolver: the query
// engine under the DNS steps. The answers reach the caller through the
// shared state's gvDnsA / gvDnsAAAA, which every NSLookup empties first.
#include <atomic>
#include <string>
#include <vector>

#include <wx/string.h>

#include "platform/dnsquery.h"
#include "platform/wintypes.h"

namespace ZUMO::Trace {

// The query interface's entry points, as one object takes them.
struct DnsEntryPoints {
    decltype(&Platform::DnsQueryEx) pfnDnsQueryEx = nullptr;
    decltype(&Platform::DnsFree) pfnDnsFree = nullptr;
    decltype(&Platform::DnsCancelQuery) pfnDnsCancelQuery = nullptr;
};

class NSLookup {
public:
    NSLookup();
    virtual ~NSLookup();
    NSLookup(const NSLookup&) = delete;
    NSLookup& operator=(const NSLookup&) = delete;

    // -1 when the query interface is missing, else 0 whatever the outcome.
    // An empty server asks the system's own resolvers. A set `cancel` (the
    // run's) ends the query as its time limit does, within some milliseconds.
    int RunDnsQuery(const wxString& name, const wxString& server, WORD type, DWORD timeLimitMs,
                    const std::atomic<bool>* cancel = nullptr);

private:
    bool m_hDnsapi = false; // the resolver library is set up for this object
    DnsEntryPoints m_api;
};

// The completion routine of every query; also called directly when the
// query finished at once. `context` is the query's own context.
void OnDnsQueryComplete(void* context, Platform::DnsQueryResult* result);

// What the completion prints for one result, and the texts of the
// answer-section A and AAAA records it appends to `a` / `aaaa`. The
// printout stops at 64 KiB with a line saying so; the addresses do not.
std::string DescribeDnsResult(const Platform::DnsQueryResult& result, std::vector<wxString>& a,
                              std::vector<wxString>& aaaa);

// One NSLookup for one query of type AAAA / A; the result of RunDnsQuery.
int RunLookupAAAA(const wxString& name, const wxString& server, DWORD timeLimitMs,
                  const std::atomic<bool>* cancel = nullptr);
int RunLookupA(const wxString& name, const wxString& server, DWORD timeLimitMs,
               const std::atomic<bool>* cancel = nullptr);

} // namespace ZUMO::Trace
