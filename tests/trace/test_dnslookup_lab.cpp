// The DNS lookups against the lab's resolvers: the answers of each server
// per family, a CNAME chain, NXDOMAIN, the IDN name, the refusing resolver,
// and the silent one whose query is cancelled at the time limit.
#include <arpa/inet.h>
#include <net/if.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <wx/arrstr.h>

#include "gCommon.h"
#include "platform/dnsquery.h"
#include "support/icmp_lab.h"
#include "sysinfo/tcpconn.h"
#include "trace/dns_test_support.h"
#include "trace/dnslookup.h"
#include "trace/nslookup.h"

using namespace ZUMO::Trace;
using dns_test::RecordingSink;

namespace {

const std::atomic<bool> kRunGoesOn{false}; // a run nobody cancels

class DnsLab : public ::testing::Test {
protected:
    void SetUp() override
    {
        gpCom = m_state.get();
        m_env = icmp_lab::Env();
        ASSERT_FALSE(m_env["LAB_MULTI_NAME"].empty()) << "the lab gives no name with several addresses";
    }
    void TearDown() override { gpCom = nullptr; }
    wxString E(const char* key) { return wxString::FromUTF8(m_env[key]); }

    std::unique_ptr<ZUMO::gCommon> m_state = std::make_unique<ZUMO::gCommon>();
    std::map<std::string, std::string> m_env;
};

std::vector<wxString> Split(const wxString& text, const wxString& sep)
{
    std::vector<wxString> parts;
    for (const wxString& p : wxSplit(text, sep[0], 0)) parts.push_back(p);
    return parts;
}

// Each family's servers give the name's one AAAA and two A records, in that
// order per server (the two A in either order), and the gauge steps per query.
TEST_F(DnsLab, EveryServerOfTheFamilyGivesTheTargetsAddresses)
{
    const std::vector<wxString> v4 = Split(E("LAB_MULTI_V4"), ",");
    ASSERT_EQ(v4.size(), 2u);
    const struct {
        Family family;
        std::vector<wxString> servers;
    } cases[] = {
        {Family::IPv4, {E("LAB_DNS_V4"), E("LAB_DNS_PUBLIC_V4")}},
        {Family::IPv6, {E("LAB_DNS_V6"), E("LAB_DNS_PUBLIC_V6")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.servers[0].utf8_string());
        RecordingSink sink;
        const wxString report = vNslookup(c.family, sink, c.servers, E("LAB_MULTI_NAME"), 5, kRunGoesOn);
        const std::vector<wxString> perServer = Split(report, ";");
        ASSERT_EQ(perServer.size(), 2u) << report;
        for (std::size_t i = 0; i < 2; ++i) {
            std::vector<wxString> fields = Split(perServer[i], ",");
            ASSERT_EQ(fields.size(), 4u) << report;
            EXPECT_EQ(fields[0], c.servers[i]);
            EXPECT_EQ(fields[1], E("LAB_MULTI_V6"));
            std::sort(fields.begin() + 2, fields.end());
            EXPECT_EQ(std::vector<wxString>(fields.begin() + 2, fields.end()), v4) << report;
        }
        EXPECT_EQ(sink.gauge, (std::vector<int>{0, 25, 50, 75, 100, 100}));
        const wxString page = sink.Page(Page::DNSTest);
        EXPECT_NE(page.find(wxString::FromUTF8("【指定dns server:") + c.servers[1] + wxString::FromUTF8("】\n")),
                  wxString::npos);
        EXPECT_NE(page.find(wxString::FromUTF8("IPv6 IP查詢結果如下：\n") + E("LAB_MULTI_V6") + "\n"), wxString::npos)
            << page;
    }
}

struct Lookup {
    int result = 0;
    std::vector<wxString> answers;
    std::string printed;
    std::chrono::milliseconds took{0};
};

Lookup RunLookup(bool aaaa, const wxString& name, const wxString& server, DWORD limitMs)
{
    Lookup l;
    ::testing::internal::CaptureStdout();
    const auto start = std::chrono::steady_clock::now();
    l.result = aaaa ? RunLookupAAAA(name, server, limitMs) : RunLookupA(name, server, limitMs);
    l.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    l.printed = ::testing::internal::GetCapturedStdout();
    l.answers = aaaa ? gpCom->gvDnsAAAA : gpCom->gvDnsA;
    return l;
}

int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(DnsLab, NamesAndResolversGiveTheirAnswersOrTheirStatus)
{
    const struct {
        const char* what;
        bool aaaa;
        wxString name, server;
        std::vector<wxString> answers;
        std::string printed; // a line the output holds
        int records;         // record blocks printed
    } cases[] = {
        {"CNAME chain", false, E("LAB_CHAIN_NAME"), E("LAB_DNS_V4"), {E("LAB_WEB_V4")}, "DnsQuery() succeeded.\n", 3},
        {"CNAME chain over IPv6", true, E("LAB_CHAIN_NAME"), E("LAB_DNS_PUBLIC_V6"), {E("LAB_WEB_V6")},
         "\tHostName       = " + m_env["LAB_CNAME_NAME"] + "\n", 3},
        {"NXDOMAIN", false, E("LAB_NX_NAME"), E("LAB_DNS_V4"), {}, "DnsQuery() failed, 9003\n", 0},
        {"IDN name", true, E("LAB_IDN_ACE"), E("LAB_DNS_V6"), {E("LAB_WEB_V6")},
         "\tIPv6 address     = " + m_env["LAB_WEB_V6"] + "\n", 1},
        {"refusing resolver", false, E("LAB_CNAME_TARGET"), E("LAB_DNS_REFUSE_V4"), {}, "DnsQuery() failed, 9005\n", 0},
        {"refusing resolver over IPv6", true, E("LAB_CNAME_TARGET"), E("LAB_DNS_REFUSE_V6"), {},
         "DnsQuery() failed, 9005\n", 0},
        {"the system's own resolvers", false, E("LAB_CNAME_TARGET"), "", {E("LAB_WEB_V4")},
         "DnsQuery() succeeded.\n", 1},
        {"server that is no address", false, E("LAB_CNAME_TARGET"), "dns.corvane.example", {},
         "WSAStringToAddress for dns.corvane.example failed with error 10022\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Lookup l = RunLookup(c.aaaa, c.name, c.server, 5000);
        EXPECT_EQ(l.result, 0);
        EXPECT_EQ(l.answers, c.answers);
        EXPECT_NE(l.printed.find(c.printed), std::string::npos) << l.printed;
        EXPECT_EQ(Count(l.printed, "\tOwner name     = "), c.records) << l.printed;
    }
}

// The silent resolver: the query is cancelled at the time limit and the
// completion still runs (with the cancelled status) before the lookup ends.
TEST_F(DnsLab, SilentResolverIsCancelledAtTheTimeLimit)
{
    for (const char* key : {"LAB_DNS_SILENT_V4", "LAB_DNS_SILENT_V6"}) {
        SCOPED_TRACE(key);
        const Lookup l = RunLookup(false, E("LAB_CNAME_TARGET"), E(key), 1000);
        EXPECT_EQ(l.result, 0);
        EXPECT_TRUE(l.answers.empty());
        EXPECT_NE(l.printed.find("The query took longer than 1 seconds to complete; cancelling the query...\n"),
                  std::string::npos)
            << l.printed;
        EXPECT_NE(l.printed.find("DnsQuery() failed, 1223\n"), std::string::npos) << l.printed;
        EXPECT_GE(l.took.count(), 1000);
        // The resolver's own give-up is far longer: only the cancel ends it this soon.
        EXPECT_LT(l.took.count(), 1000 + ZUMO::Platform::kDnsQueryGiveUpMs / 4);
    }
    RecordingSink sink;
    const wxString report = vNslookup(Family::IPv4, sink, {E("LAB_DNS_SILENT_V4")}, E("LAB_CNAME_TARGET"), 1, kRunGoesOn);
    EXPECT_EQ(report, E("LAB_DNS_SILENT_V4"));
    EXPECT_EQ(sink.Page(Page::DNSTest), wxString::FromUTF8("【指定dns server:") + E("LAB_DNS_SILENT_V4") +
                                            wxString::FromUTF8("】\nIPv6 IP查詢結果如下：\n查無IPv6 IP\n"
                                                               "IPv4 IP查詢結果如下：\n查無IPv4 IP\n"));
}

// A resolver at the link-local address of the subscriber's link (a home
// router's): page 1 lists it with its zone, page 2 gets the target's
// addresses from it, and a query leaves through the zone named by index or
// by interface name (without one the address is reached by no interface).
TEST_F(DnsLab, LinkLocalResolverIsListedWithItsZoneAndAnswers)
{
    ASSERT_FALSE(m_env["LAB_DNS_LINK_V6"].empty()) << "the lab has no link-local resolver";
    const unsigned index = ::if_nametoindex(m_env["LAB_SUB_IF"].c_str());
    ASSERT_NE(index, 0u);
    const wxString zoned = E("LAB_DNS_LINK_V6") + wxString::Format("%%%u", index);

    RecordingSink sink;
    DnsServers servers;
    vListLocalDNS(sink, GetAdapterDnsInfo(), servers);
    EXPECT_NE(std::find(servers.v6.begin(), servers.v6.end(), zoned), servers.v6.end());
    const wxString listed = sink.Page(Page::DNSSetting);
    EXPECT_NE(listed.find(wxString::FromUTF8("【本機所有IPv6 DNS列舉如下】\n")), wxString::npos) << listed;
    EXPECT_NE(listed.find("\n" + zoned + "\n"), wxString::npos) << listed;

    const wxString report = vNslookup(Family::IPv6, sink, {zoned}, E("LAB_MULTI_NAME"), 5, kRunGoesOn);
    std::vector<wxString> fields = Split(report, ",");
    ASSERT_EQ(fields.size(), 4u) << report;
    EXPECT_EQ(fields[0], zoned);
    EXPECT_EQ(fields[1], E("LAB_MULTI_V6"));
    std::sort(fields.begin() + 2, fields.end());
    EXPECT_EQ(std::vector<wxString>(fields.begin() + 2, fields.end()), Split(E("LAB_MULTI_V4"), ",")) << report;
    const wxString page = sink.Page(Page::DNSTest);
    EXPECT_NE(page.find(wxString::FromUTF8("【指定dns server:") + zoned + wxString::FromUTF8("】\n")), wxString::npos);

    const Lookup byName = RunLookup(true, E("LAB_MULTI_NAME"), E("LAB_DNS_LINK_V6") + "%" + E("LAB_SUB_IF"), 5000);
    EXPECT_EQ(byName.answers, std::vector<wxString>{E("LAB_MULTI_V6")}) << byName.printed;
    const Lookup noZone = RunLookup(true, E("LAB_MULTI_NAME"), E("LAB_DNS_LINK_V6"), 2000);
    EXPECT_TRUE(noZone.answers.empty()) << noZone.printed;
    const Lookup unknown = RunLookup(true, E("LAB_MULTI_NAME"), E("LAB_DNS_LINK_V6") + "%nosuch0", 2000);
    EXPECT_NE(unknown.printed.find("failed with error 10022"), std::string::npos) << unknown.printed;
}

// A query straight through the platform's interface, waited for at most
// `bound`: one that never completes is reported and left behind (its state
// is the routine's), not waited for.
struct Bounded {
    bool completed = false;
    DWORD status = 0;
    std::vector<std::string> a;
};

struct BoundedState {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    ZUMO::Platform::DnsQueryResult result;
    DWORD status = 0;
    std::vector<std::string> a;
};

void OnBoundedComplete(void* context, ZUMO::Platform::DnsQueryResult* result)
{
    auto* holder = static_cast<std::shared_ptr<BoundedState>*>(context);
    const std::shared_ptr<BoundedState> st = *holder;
    delete holder;
    std::lock_guard<std::mutex> lock(st->mutex);
    st->status = result->QueryStatus;
    for (auto* r = result->pQueryRecords; r; r = r->pNext) {
        if (r->wType != ZUMO::Platform::DNS_TYPE_A || r->Section() != ZUMO::Platform::DnsSectionAnswer) continue;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, r->Data.ip4, text, sizeof text);
        st->a.push_back(text);
    }
    ZUMO::Platform::DnsFree(result->pQueryRecords, ZUMO::Platform::DnsFreeRecordList);
    st->done = true;
    st->cv.notify_all();
}

Bounded QueryBounded(const std::string& name, const sockaddr_in6& server, DWORD limitMs, std::chrono::milliseconds bound)
{
    namespace P = ZUMO::Platform;
    auto st = std::make_shared<BoundedState>();
    P::DnsAddrArray list;
    list.MaxCount = list.AddrCount = 1;
    std::memcpy(&list.AddrArray[0].MaxSa, &server, sizeof server);
    P::DnsQueryRequest req;
    req.QueryName = name.c_str();
    req.QueryType = P::DNS_TYPE_A;
    req.pDnsServerList = &list;
    req.pQueryCompletionCallback = &OnBoundedComplete;
    auto* holder = new std::shared_ptr<BoundedState>(st);
    req.pQueryContext = holder;
    req.TimeLimitMs = limitMs;
    P::DnsQueryCancel cancel;
    Bounded out;
    const DWORD rc = P::DnsQueryEx(&req, &st->result, &cancel);
    if (rc != P::DNS_REQUEST_PENDING) {
        delete holder;
        out.completed = true;
        out.status = rc;
        return out;
    }
    std::unique_lock<std::mutex> lock(st->mutex);
    if (!st->cv.wait_for(lock, std::chrono::milliseconds(limitMs), [&] { return st->done; })) {
        P::DnsCancelQuery(&cancel); // the caller's cancel at its time limit
        st->cv.wait_for(lock, bound, [&] { return st->done; });
    }
    out.completed = st->done;
    out.status = st->status;
    out.a = st->a;
    return out;
}

// A link-local resolver (a home router's) whose answer does not end the UDP
// exchange: a reply over 512 bytes sent whole over UDP, or a truncated one.
// Either moves the query to TCP, which gives the whole answer within the
// time limit; the UDP socket is not read again until the run's end.
TEST_F(DnsLab, LinkLocalLongOrTruncatedAnswerIsReadThroughTcp)
{
    ASSERT_FALSE(m_env["LAB_DNS_LINK_LONG_V6"].empty()) << "the lab has no long-answer resolver";
    sockaddr_in6 server{};
    server.sin6_family = AF_INET6;
    ASSERT_EQ(::inet_pton(AF_INET6, m_env["LAB_DNS_LINK_LONG_V6"].c_str(), &server.sin6_addr), 1);
    server.sin6_scope_id = ::if_nametoindex(m_env["LAB_SUB_IF"].c_str());
    ASSERT_NE(server.sin6_scope_id, 0u);
    const struct {
        const char* what;
        std::string name;
    } cases[] = {
        {"about 700 bytes over UDP", m_env["LAB_LONG_NAME"]},
        {"truncated over UDP", m_env["LAB_TRUNC_NAME"]},
    };
    bool stuck = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto start = std::chrono::steady_clock::now();
        const Bounded b = QueryBounded(c.name, server, 2000, std::chrono::seconds(5));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(b.completed) << "neither the time limit nor the cancel ended the query";
        if (!b.completed) {
            stuck = true;
            continue;
        }
        EXPECT_EQ(b.status, ZUMO::Platform::DNS_STATUS_SUCCESS);
        EXPECT_EQ(b.a, std::vector<std::string>{m_env["LAB_LONG_V4"]});
        EXPECT_LT(took, std::chrono::milliseconds(2000)) << "answered only at the time limit";
    }
    if (stuck) return; // the window's lookup would wait for ever
    // The window's lookup gets the same answer.
    const Lookup l = RunLookup(false, E("LAB_LONG_NAME"), E("LAB_DNS_LINK_LONG_V6") + "%" + E("LAB_SUB_IF"), 2000);
    EXPECT_EQ(l.answers, std::vector<wxString>{E("LAB_LONG_V4")}) << l.printed;
    EXPECT_NE(l.printed.find("\tString[1]      = "), std::string::npos) << l.printed;
}

} // namespace
