/*
 * Collects DNS resolvers from the local adapters and from a configured list into a shared
 * DnsServers, keeping each address text once. It then asks each server of a given list for a
 * host's AAAA and then A records. vListLocalDNS and vMergeDNSList only append to the lists.
 * ShowAnswers reads whatever gpCom's gvDnsAAAA and gvDnsA hold right after each RunLookup call.
 * Progress goes to the sink's gauge, and text goes to its DNS pages and to the log.
 */
#include "trace/dnslookup.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "gCommon.h"
#include "trace/nslookup.h"

namespace ZUMO::Trace {

namespace {

// Each server once; a server is the same only when its text is the same
// ("192.0.2.1" is not "192.0.2.10").
bool AddServer(std::vector<wxString>& list, const wxString& server)
{
    if (std::find(list.begin(), list.end(), server) != list.end()) return false;
    list.push_back(server);
    return true;
}

// The answers of one query as the memo shows them and the report text adds them.
void ShowAnswers(ITraceSink& sink, int result, const std::vector<wxString>& answers, const wchar_t* none,
                 wxString& report)
{
    // A result of -1 writes only the fixed message, and the report gains nothing for that query;
    // any other result falls through to the answers.
    if (result == -1) {
        sink.AppendMemo(Page::DNSTest, L"此windows版本不支援dns查詢功能\n");
    } else if (answers.empty()) {
        sink.AppendMemo(Page::DNSTest, none);
    } else {
        for (const wxString& a : answers) {
            // Each answer is prefixed by a comma, so a server's part reads "server,a1,a2"; a
            // server with no answers stays bare.
            report += L"," + a;
            sink.AppendMemo(Page::DNSTest, a + L"\n");
        }
    }
}

const std::vector<wxString>& Answers(bool aaaa)
{
    // A static empty vector gives a reference that stays valid when gpCom is null.
    static const std::vector<wxString> none;
    if (!gpCom) return none;
    return aaaa ? gpCom->gvDnsAAAA : gpCom->gvDnsA;
}

} // namespace

void vListLocalDNS(ITraceSink& sink, const std::vector<AdapterDnsInfo>& adapters, DnsServers& servers)
{
    sink.GaugePulse();
    sink.AppendMemo(Page::DNSSetting, L"列舉本機DNS\n");
    vSavelog(L"列舉本機DNS");
    for (const AdapterDnsInfo& adapter : adapters) {
        const wxString text = wxString(L"網卡") + wxString::Format(L"%d\n", int(adapter.dwIfIndex));
        vSavelog(text);
        vSavelog(adapter.szAdapterName);
        vSavelog(adapter.szDescription);
        sink.AppendMemo(Page::DNSSetting, text);
        sink.AppendMemo(Page::DNSSetting, adapter.szAdapterName + L"\n");
        sink.AppendMemo(Page::DNSSetting, adapter.szDescription + L"\n");
        for (const wxString& s : adapter.vDnsV4) {
            vSavelog(s);
            sink.AppendMemo(Page::DNSSetting, s + L"\n");
            // The return is ignored: a server seen on two adapters is shown under each adapter but
            // appears once in the summary below.
            AddServer(servers.v4, s);
        }
        for (const wxString& s : adapter.vDnsV6) {
            vSavelog(s);
            sink.AppendMemo(Page::DNSSetting, s + L"\n");
            AddServer(servers.v6, s);
        }
    }
    sink.AppendMemo(Page::DNSSetting, L"【本機所有IPv4 DNS列舉如下】\n");
    for (const wxString& s : servers.v4) sink.AppendMemo(Page::DNSSetting, s + L"\n");
    sink.AppendMemo(Page::DNSSetting, L"【本機所有IPv6 DNS列舉如下】\n");
    for (const wxString& s : servers.v6) sink.AppendMemo(Page::DNSSetting, s + L"\n");
}

void vMergeDNSList(const std::vector<wxString>& configured, DnsServers& servers)
{
    for (const wxString& entry : configured) {
        const std::string text = entry.utf8_string();
        // IPv6 is tested first; an entry that is neither literal, such as a host name, is skipped
        // without a log line.
        if (bIsIPv6Address(text.c_str())) {
            vSavelog(L"[IPv6]DNS");
            if (AddServer(servers.v6, entry)) {
                vSavelog(L"[IPv6]將伺服器指定的DNS加入DNSList");
                vSavelog(entry);
            }
        } else if (bIsIPv4Address(text.c_str())) {
            vSavelog(L"[IPv4]DNS");
            if (AddServer(servers.v4, entry)) {
                vSavelog(L"[IPv4]將伺服器指定的DNS加入DNSList");
                vSavelog(entry);
            }
        }
    }
}

wxString vNslookup(Family family, ITraceSink& sink, const std::vector<wxString>& servers, const wxString& host,
                   int timeoutSeconds, const std::atomic<bool>& cancel)
{
    (void)family; // the caller chose the family's servers; both record types are asked of each
    // For example, 0 becomes 5 seconds, so limitMs is 5000.
    if (timeoutSeconds <= 0) timeoutSeconds = kDefaultNslookupTimeoutSeconds;
    // The multiplication is done in 64 bits and capped at UINT32_MAX, so a large seconds value
    // cannot wrap the DWORD.
    const DWORD limitMs = static_cast<DWORD>(std::min<std::int64_t>(std::int64_t(timeoutSeconds) * 1000, UINT32_MAX));
    wxString report;
    sink.UpdateGauge(0);
    const std::size_t n = servers.size();
    if (n > 0) {
        // In floating point: an integer share is 0 beyond 50 servers.
        const double share = 50.0 / double(n);
        sink.StartGaugeTimer(static_cast<float>(share / timeoutSeconds));
        for (std::size_t i = 0; i < n && !cancel.load(); ++i) {
            const wxString& s = servers[i];
            // Servers are joined by ";" and the first has no separator.
            report += i == 0 ? s : L";" + s;
            sink.AppendMemo(Page::DNSTest, L"【指定dns server:" + s + L"】\n");
            sink.AppendMemo(Page::DNSTest, L"IPv6 IP查詢結果如下：\n");
            int result = RunLookupAAAA(host, s, limitMs, &cancel);
            // Breaking here leaves the cancelled query's answers out of both the memo and the
            // report.
            if (cancel.load()) break;
            ShowAnswers(sink, result, Answers(true), L"查無IPv6 IP\n", report);
            sink.UpdateGauge(static_cast<int>(std::lround(2 * share * double(i) + share)));

            sink.AppendMemo(Page::DNSTest, L"IPv4 IP查詢結果如下：\n");
            result = RunLookupA(host, s, limitMs, &cancel);
            if (cancel.load()) break;
            ShowAnswers(sink, result, Answers(false), L"查無IPv4 IP\n", report);
            sink.UpdateGauge(static_cast<int>(std::lround(2 * share * double(i + 1))));
        }
    }
    sink.StopGaugeTimer();
    // On cancel the gauge stays where the loop stopped instead of jumping to 100.
    if (!cancel.load()) sink.UpdateGauge(100);
    return report;
}

wxString vNslookup_IPv4(ITraceSink& sink, const std::vector<wxString>& servers, const wxString& host,
                        int timeoutSeconds, const std::atomic<bool>& cancel)
{
    return vNslookup(Family::IPv4, sink, servers, host, timeoutSeconds, cancel);
}

wxString vNslookup_IPv6(ITraceSink& sink, const std::vector<wxString>& servers, const wxString& host,
                        int timeoutSeconds, const std::atomic<bool>& cancel)
{
    return vNslookup(Family::IPv6, sink, servers, host, timeoutSeconds, cancel);
}

} // namespace ZUMO::Trace
