#pragma once
// The DNS steps of a diagnostics run: the local resolvers, the configured
// ones, and the target's A and AAAA answers from each of them.
#include <atomic>
#include <vector>

#include <wx/string.h>

#include "sysinfo/tcpconn.h"
#include "trace/tracesink.h"

namespace ZUMO::Trace {

// The time limit of one query when the trace settings give none.
constexpr int kDefaultNslookupTimeoutSeconds = 5;

// The resolvers a run asks, per family; they only grow over the window's life.
struct DnsServers {
    std::vector<wxString> v4;
    std::vector<wxString> v6;
};

// Lists every adapter with its DNS servers on the DNS-settings page and adds
// the servers not there yet to `servers`.
void vListLocalDNS(ITraceSink& sink, const std::vector<AdapterDnsInfo>& adapters, DnsServers& servers);

// Adds the configured resolvers (address literals; host names are skipped)
// not there yet.
void vMergeDNSList(const std::vector<wxString>& configured, DnsServers& servers);

// Asks each server of the family for the AAAA and then the A records of
// `host`, writes the answers to the DNS-test page and moves the gauge.
// Returns the report text: per server "server,answer,answer...", servers
// joined by ";". timeoutSeconds of 0 or below takes the default. A set
// `cancel` (the run's) ends the open query at once and asks no further server.
wxString vNslookup(Family family, ITraceSink& sink, const std::vector<wxString>& servers,
                   const wxString& host, int timeoutSeconds, const std::atomic<bool>& cancel);
// The family's step by its own name: the IPv4 servers (m_szNslookupIPv4),
// the IPv6 servers (m_szNslookupIPv6), both through vNslookup.
wxString vNslookup_IPv4(ITraceSink& sink, const std::vector<wxString>& servers, const wxString& host,
                        int timeoutSeconds, const std::atomic<bool>& cancel);
wxString vNslookup_IPv6(ITraceSink& sink, const std::vector<wxString>& servers, const wxString& host,
                        int timeoutSeconds, const std::atomic<bool>& cancel);

} // namespace ZUMO::Trace
