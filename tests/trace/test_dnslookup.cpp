// The DNS steps without a network (the resolver lists, the older-Windows
// path, the gauge and the report text) and the query stand-in against a
// resolver of our own on loopback (answers, bad replies, the cancel).
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "gCommon.h"
#include "platform/dnsquery.h"
#include "platform/osversion.h"
#include "support/logcapture.h"
#include "support/netns_child.h"
#include "trace/dns_test_support.h"
#include "trace/dnslookup.h"
#include "trace/nslookup.h"

using namespace ZUMO::Trace;
using namespace dns_test;
namespace P = ZUMO::Platform;

namespace {

// Passed where vNslookup takes the run's cancel flag. Nothing ever sets it.
const std::atomic<bool> kRunGoesOn{false}; // a run nobody cancels

// Turns UTF-8 literals into wxStrings so that expected lists compare directly with what the steps
// fill in.
std::vector<wxString> W(std::initializer_list<const char*> texts)
{
    std::vector<wxString> v;
    for (const char* t : texts) v.emplace_back(wxString::FromUTF8(t));
    return v;
}

class DnsSteps : public ::testing::Test {
protected:
    // Each test gets a fresh gCommon as the global gpCom, so answers the steps write (gvDnsA,
    // gvDnsAAAA) never leak between tests.
    void SetUp() override { gpCom = m_state.get(); }
    void TearDown() override
    {
        // Removes any version override installed by OlderWindows.
        P::SetOsVersionSource(nullptr);
        gpCom = nullptr;
    }
    static void OlderWindows()
    {
        // Reports version 6.1.7601. The tests that call this expect every lookup to report the
        // query function as unsupported.
        P::SetOsVersionSource([] { return P::OsVersion{6, 1, 7601}; });
    }
    std::unique_ptr<ZUMO::gCommon> m_state = std::make_unique<ZUMO::gCommon>();
};

TEST_F(DnsSteps, MergeAddsConfiguredAddressesOnceByEqualityAndSkipsHostNames)
{
    DnsServers servers{W({"192.0.2.10"}), W({"2001:db8::10"})};
    vMergeDNSList(W({"192.0.2.1", "2001:db8::1", "dns.corvane.example", "198.51.100.53", "192.0.2.10", "2001:db8::1",
                     "2001:db8::10", "192.0.2.1"}),
                  servers);
    EXPECT_EQ(servers.v4, W({"192.0.2.10", "192.0.2.1", "198.51.100.53"}));
    EXPECT_EQ(servers.v6, W({"2001:db8::10", "2001:db8::1"}));
}

TEST_F(DnsSteps, LocalListShowsEveryAdapterAndAddsItsServersOnce)
{
    AdapterDnsInfo eth;
    eth.dwIfIndex = 3;
    eth.szAdapterName = "eth0";
    eth.szDescription = "wired";
    eth.vDnsV4 = W({"192.0.2.1", "192.0.2.10"});
    eth.vDnsV6 = W({"2001:db8::1"});
    AdapterDnsInfo wlan;
    wlan.dwIfIndex = 7;
    wlan.szAdapterName = "wlan0";
    wlan.szDescription = "wireless";
    wlan.vDnsV4 = W({"192.0.2.1"});
    DnsServers servers{W({"192.0.2.10"}), {}}; // from an earlier run: kept
    RecordingSink sink;
    velmora_test::LogCapture log;

    // Expected in one pulse: each adapter's index, name, description and servers (repeats
    // included), then the merged lists under their headings.
    vListLocalDNS(sink, {eth, wlan}, servers);

    EXPECT_EQ(sink.pulses, 1);
    EXPECT_EQ(sink.Page(Page::DNSSetting), wxString::FromUTF8("列舉本機DNS\n"
                                                              "網卡3\neth0\nwired\n192.0.2.1\n192.0.2.10\n2001:db8::1\n"
                                                              "網卡7\nwlan0\nwireless\n192.0.2.1\n"
                                                              "【本機所有IPv4 DNS列舉如下】\n192.0.2.10\n192.0.2.1\n"
                                                              "【本機所有IPv6 DNS列舉如下】\n2001:db8::1\n"));
    EXPECT_EQ(servers.v4, W({"192.0.2.10", "192.0.2.1"}));
    EXPECT_EQ(servers.v6, W({"2001:db8::1"}));
    EXPECT_TRUE(log.Has(wxString::FromUTF8("列舉本機DNS")));
    EXPECT_TRUE(log.Has("wlan0"));
}

TEST_F(DnsSteps, NoServerAsksNothingAndEndsTheGauge)
{
    RecordingSink sink;
    // With no server the report is empty and the DNSTest page stays empty. The gauge still goes 0
    // then 100, and the timer is stopped once without ever being started.
    EXPECT_EQ(vNslookup(Family::IPv6, sink, {}, "multi.corvane.example", 5, kRunGoesOn), "");
    EXPECT_EQ(sink.gauge, (std::vector<int>{0, 100}));
    EXPECT_TRUE(sink.timerSteps.empty());
    EXPECT_EQ(sink.timerStops, 1);
    EXPECT_EQ(sink.Page(Page::DNSTest), "");
}

// Without the query interface every lookup says so and the report holds the
// servers only; the gauge and its creep step come out the same.
TEST_F(DnsSteps, OlderWindowsReportsEveryLookupAsUnsupported)
{
    OlderWindows();
    velmora_test::LogCapture log;
    RecordingSink sink;
    // The report is the servers joined by ';'. Each server gets an IPv6 and an IPv4 block even
    // though IPv4 is the family asked for.
    const wxString report =
        vNslookup(Family::IPv4, sink, W({"192.0.2.53", "198.51.100.53"}), "multi.corvane.example", 5, kRunGoesOn);
    EXPECT_EQ(report, "192.0.2.53;198.51.100.53");
    const wxString unsupported = wxString::FromUTF8("此windows版本不支援dns查詢功能\n");
    EXPECT_EQ(sink.Page(Page::DNSTest),
              wxString::FromUTF8("【指定dns server:192.0.2.53】\nIPv6 IP查詢結果如下：\n") + unsupported +
                  wxString::FromUTF8("IPv4 IP查詢結果如下：\n") + unsupported +
                  wxString::FromUTF8("【指定dns server:198.51.100.53】\nIPv6 IP查詢結果如下：\n") + unsupported +
                  wxString::FromUTF8("IPv4 IP查詢結果如下：\n") + unsupported);
    // Two servers times two lookups each means four 25-point steps after the starting 0, followed
    // by a final 100.
    EXPECT_EQ(sink.gauge, (std::vector<int>{0, 25, 50, 75, 100, 100}));
    ASSERT_EQ(sink.timerSteps.size(), 1u);
    EXPECT_FLOAT_EQ(sink.timerSteps[0], 5.0f);
    EXPECT_EQ(sink.timerStops, 1);
    EXPECT_TRUE(log.Has("[NSLookup]Failed: not support dnsquery when windows version is under win8"));
}

TEST_F(DnsSteps, TimeLimitOfZeroOrBelowTakesTheDefault)
{
    OlderWindows();
    const struct {
        int seconds;
        float step;
    } cases[] = {{0, 25.0f / 5}, {-3, 25.0f / 5}, {10, 25.0f / 10}, {1, 25.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        RecordingSink sink;
        vNslookup(Family::IPv4, sink, W({"192.0.2.53", "198.51.100.53"}), "multi.corvane.example", c.seconds,
                  kRunGoesOn);
        ASSERT_EQ(sink.timerSteps.size(), 1u);
        EXPECT_FLOAT_EQ(sink.timerSteps[0], c.step);
    }
}

// An integer share of 50 / n is 0 beyond 50 servers and left the gauge still.
TEST_F(DnsSteps, ManyServersStillMoveTheGauge)
{
    OlderWindows();
    std::vector<wxString> servers;
    for (int i = 1; i <= 60; ++i) servers.push_back(wxString::Format("192.0.2.%d", i));
    RecordingSink sink;
    vNslookup(Family::IPv4, sink, servers, "multi.corvane.example", 5, kRunGoesOn);
    // One starting value, one per lookup (60 servers × 2), and one final value.
    ASSERT_EQ(sink.gauge.size(), 2u + 2 * 60);
    // After two lookups the gauge must already be above zero. The values may never fall, and the
    // last lookup must reach 100.
    EXPECT_GT(sink.gauge[2], 0);
    EXPECT_TRUE(std::is_sorted(sink.gauge.begin(), sink.gauge.end()));
    EXPECT_EQ(sink.gauge[sink.gauge.size() - 2], 100);
    ASSERT_EQ(sink.timerSteps.size(), 1u);
    EXPECT_GT(sink.timerSteps[0], 0.0f);
}

// ---- the stand-in against a resolver of ours on loopback ----

// Answers each query it receives with what `reply` makes of it (nothing
// when it makes nothing), until it is destroyed.
class LoopbackResolver {
public:
    using ReplyFn = std::function<Bytes(const Bytes& query)>;
    // Port 0 lets the kernel choose a port, and getsockname reads it back into m_port for
    // ServerList. The thread starts last, once the socket and port are ready.
    explicit LoopbackResolver(ReplyFn reply, unsigned port = 0, in_addr_t address = INADDR_LOOPBACK)
        : m_reply(std::move(reply))
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(address);
        a.sin_port = htons(port);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~LoopbackResolver()
    {
        // Serve polls with a 50 ms timeout, so it notices m_stop within about that time. The
        // socket is closed only after the join, so the thread never uses a closed descriptor.
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    P::DnsAddrArray ServerList() const
    {
        P::DnsAddrArray list;
        list.MaxCount = list.AddrCount = 1;
        auto& in = reinterpret_cast<sockaddr_in&>(list.AddrArray[0].MaxSa);
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        in.sin_port = htons(m_port);
        return list;
    }
    int Queries() const { return m_queries.load(); }

private:
    // Every received datagram is counted before reply is called, so Queries() also counts queries
    // that go unanswered. A 1500-byte buffer holds one UDP query.
    void Serve()
    {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            unsigned char buf[1500];
            sockaddr_storage from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0) continue;
            ++m_queries;
            const Bytes reply = m_reply(Bytes(buf, buf + n));
            if (!reply.empty())
                ::sendto(m_fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }
    ReplyFn m_reply;
    int m_fd = -1;
    unsigned m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_queries{0};
    std::thread m_thread;
};

// The first two bytes, big-endian. Anything shorter than two bytes gives 0.
unsigned QueryId(const Bytes& q) { return q.size() >= 2 ? (q[0] << 8) | q[1] : 0; }

// The question of a query (name, type, class), as a reply repeats it.
Bytes Question(const Bytes& q)
{
    // Walks the labels from offset 12, right after the header, until the zero byte. The +5 covers
    // that zero byte plus the type and class. For "a.b", end goes 12→14→16, so bytes 12 to 20 are
    // copied (9 bytes). The result is clamped to the query length.
    std::size_t end = 12;
    while (end < q.size() && q[end] != 0) end += 1 + q[end];
    return Bytes(q.begin() + 12, q.begin() + long(std::min(end + 5, q.size())));
}

// A reply whose header is `flags` and `answers`, the query's question, then `body`.
Bytes ReplyTo(const Bytes& q, unsigned flags, unsigned answers, const Bytes& body)
{
    // QDCOUNT is 1 and the authority and additional counts are 0. The question is copied from the
    // query.
    return Cat({U16(QueryId(q)), U16(flags), U16(1), U16(answers), U16(0), U16(0), Question(q), body});
}

// What one hostile resolver sent: the UDP reply truncated, then over TCP
// 64 KB whose first owner name is some 32 KB of unprintable bytes, and as
// many CNAME records as fit behind it, each owned by that name and naming
// it again by compression.
Bytes HostileTcpReply(const Bytes& q)
{
    // The offset of the first record, where the long owner name begins. Each later pointer refers
    // back to it.
    const std::size_t nameAt = 12 + Question(q).size();
    Bytes longName;
    // 520 labels of 63 bytes, each label filled with one value between 1 and 31. With the length
    // bytes and the closing zero this comes to 33281 bytes.
    for (int i = 0; i < 520; ++i) {
        longName.push_back(63);
        longName.insert(longName.end(), 63, std::uint8_t(1 + i % 31));
    }
    longName.push_back(0);
    const Bytes pointer = U16(0xC000 | unsigned(nameAt));
    // The first record is an A record owned by the long name.
    Bytes body = Cat({longName, U16(1), U16(1), U32(300), U16(4), Ip4("203.0.113.66")});
    // 12 bytes each: owner pointer, type 5 (CNAME), class, TTL, RDLENGTH 2, and RDATA that is the
    // same pointer.
    const Bytes cname = Cat({pointer, U16(5), U16(1), U32(300), U16(2), pointer});
    unsigned records = 1;
    // Keeps the message within 65535 bytes so its length fits the 2-byte TCP prefix. records
    // counts the A record plus every CNAME added.
    while (nameAt + body.size() + cname.size() <= 65535) {
        body.insert(body.end(), cname.begin(), cname.end());
        ++records;
    }
    return ReplyTo(q, 0x8180, records, body);
}

// The same over TCP: each query of a connection (length-prefixed) gets what
// `reply` makes of it; the connection stays open until the asker closes it.
class TcpLoopbackResolver {
public:
    using ReplyFn = LoopbackResolver::ReplyFn;
    // SO_REUSEADDR lets this socket bind the same port 53 that the UDP resolver uses in the same
    // test. The port must be given, because it is never read back.
    TcpLoopbackResolver(ReplyFn reply, unsigned port, in_addr_t address) : m_reply(std::move(reply))
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(address);
        a.sin_port = htons(port);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_fd, 4);
        m_thread = std::thread([this] { Serve(); });
    }
    ~TcpLoopbackResolver()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }

private:
    void Serve()
    {
        std::vector<int> conns;
        while (!m_stop) {
            // Each round polls the listening socket first and then every open connection,
            // rebuilding the list so that newly accepted connections are included.
            std::vector<pollfd> fds{{m_fd, POLLIN, 0}};
            for (int c : conns) fds.push_back({c, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) conns.push_back(c);
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!fds[i].revents) continue;
                // Holds the 2-byte length prefix and up to 512 bytes of query. The bytes after the
                // prefix from one recv are taken as the query.
                unsigned char buf[2 + 512];
                const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
                // Less than the prefix plus a 12-byte header, which includes the 0 returned when
                // the asker closes, ends that connection.
                if (n < 2 + 12) {
                    ::close(fds[i].fd);
                    // Erasing from conns does not disturb the loop, because it walks the separate
                    // fds copy.
                    conns.erase(std::find(conns.begin(), conns.end(), fds[i].fd));
                    continue;
                }
                Bytes reply = m_reply(Bytes(buf + 2, buf + n));
                Bytes framed = U16(unsigned(reply.size()));
                framed.insert(framed.end(), reply.begin(), reply.end());
                // Loops because one send may take only part of the up to 64 KB frame. It stops at
                // the first error.
                for (std::size_t sent = 0; sent < framed.size();) {
                    const ssize_t w = ::send(fds[i].fd, framed.data() + sent, framed.size() - sent, MSG_NOSIGNAL);
                    if (w <= 0) break;
                    sent += std::size_t(w);
                }
            }
        }
        // Connections still open when the server stops are closed here.
        for (int c : conns) ::close(c);
    }
    ReplyFn m_reply;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};


// The completion as the caller sees it.
struct Completion {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    DWORD status = 0;
    std::vector<WORD> types;
    std::thread::id thread;

    // Runs as the query's completion, with context pointing at this Completion. It copies the
    // status and each record's type in list order, frees the list, and notes the calling thread.
    // It then sets done under the lock so WaitFor wakes.
    static void Routine(void* context, P::DnsQueryResult* result)
    {
        auto* c = static_cast<Completion*>(context);
        std::lock_guard<std::mutex> lock(c->m);
        c->status = result->QueryStatus;
        for (const P::DnsRecord* r = result->pQueryRecords; r; r = r->pNext) c->types.push_back(r->wType);
        P::DnsFree(result->pQueryRecords, P::DnsFreeRecordList);
        c->thread = std::this_thread::get_id();
        c->done = true;
        c->cv.notify_all();
    }
    bool WaitFor(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(m);
        // Returns false if the routine has not run within limit.
        return cv.wait_for(lock, limit, [this] { return done; });
    }
};

// An A query whose completion reports into c, so c must outlive the query.
P::DnsQueryRequest Request(const char* name, const P::DnsAddrArray* servers, Completion& c)
{
    P::DnsQueryRequest r;
    r.QueryName = name;
    r.QueryType = P::DNS_TYPE_A;
    r.pDnsServerList = servers;
    r.pQueryCompletionCallback = &Completion::Routine;
    r.pQueryContext = &c;
    return r;
}

TEST(DnsQueryStandIn, RepliesOfTheListedServerReachTheCompletion)
{
    const char* name = "alias.corvane.example";
    const struct {
        const char* what;
        LoopbackResolver::ReplyFn reply;
        DWORD status;
        std::vector<WORD> types;
    } cases[] = {
        {"CNAME and two addresses",
         [&](const Bytes& q) {
             return Reply(QueryId(q), 0, name, 1,
                          {{"@12", 5, Name("speedtest.corvane.example")},
                           {"speedtest.corvane.example", 1, Ip4("203.0.113.10")},
                           {"speedtest.corvane.example", 1, Ip4("203.0.113.11")}});
         },
         0, {5, 1, 1}},
        {"refused", [&](const Bytes& q) { return Reply(QueryId(q), 5, name, 1, {}); },
         P::DNS_ERROR_RCODE_REFUSED, {}},
        {"no such name", [&](const Bytes& q) { return Reply(QueryId(q), 3, name, 1, {}); },
         P::DNS_ERROR_RCODE_NAME_ERROR, {}},
        {"answer announced, not sent",
         [&](const Bytes& q) {
             Bytes b = Reply(QueryId(q), 0, name, 1, {});
             // Byte 7 is the low byte of ANCOUNT. The header announces one answer but no record
             // follows.
             b[7] = 1;
             return b;
         },
         P::DNS_ERROR_BAD_PACKET, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackResolver resolver(c.reply);
        const P::DnsAddrArray servers = resolver.ServerList();
        Completion done;
        P::DnsQueryResult result;
        P::DnsQueryCancel cancel;
        // A new resolver per case, so Queries() counts only this case's query.
        const P::DnsQueryRequest request = Request(name, &servers, done);
        ASSERT_EQ(P::DnsQueryEx(&request, &result, &cancel), P::DNS_REQUEST_PENDING);
        ASSERT_TRUE(done.WaitFor(std::chrono::seconds(10)));
        EXPECT_EQ(done.status, c.status);
        EXPECT_EQ(done.types, c.types);
        // The completion must run on a thread other than the caller's.
        EXPECT_NE(done.thread, std::this_thread::get_id());
        // Exactly one datagram, including for error replies, which means no retry.
        EXPECT_EQ(resolver.Queries(), 1) << "one try only";
    }
}

// A server that never answers: the cancel ends the query at once (left
// alone it would run its own much longer time-out).
TEST(DnsQueryStandIn, CancelEndsAQueryThatGetsNoAnswer)
{
    LoopbackResolver silent([](const Bytes&) { return Bytes{}; });
    const P::DnsAddrArray servers = silent.ServerList();
    Completion done;
    P::DnsQueryResult result;
    P::DnsQueryCancel cancel;
    const P::DnsQueryRequest request = Request("speedtest.corvane.example", &servers, done);
    ASSERT_EQ(P::DnsQueryEx(&request, &result, &cancel), P::DNS_REQUEST_PENDING);
    while (silent.Queries() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(done.WaitFor(std::chrono::milliseconds(200)));
    EXPECT_EQ(P::DnsCancelQuery(&cancel), ERROR_SUCCESS);
    // The completion must follow the cancel well before the default give-up, with ERROR_CANCELLED
    // and no records.
    ASSERT_TRUE(done.WaitFor(std::chrono::milliseconds(P::kDnsQueryGiveUpMs / 3)));
    EXPECT_EQ(done.status, ERROR_CANCELLED);
    EXPECT_TRUE(done.types.empty());
}

// The caller's time limit rules: left alone, the query gives up only a
// margin after it, above the default give-up as below it.
TEST(DnsQueryStandIn, TheCallersTimeLimitRulesTheGiveUp)
{
    EXPECT_EQ(P::DnsGiveUpMs(0), DWORD(P::kDnsQueryGiveUpMs)) << "no limit named";
    EXPECT_EQ(P::DnsGiveUpMs(20000), 20000 + P::kDnsGiveUpMarginMs) << "a limit above the default is not cut";
    // A limit too large for an int is clamped to INT_MAX.
    EXPECT_EQ(P::DnsGiveUpMs(UINT32_MAX), DWORD(INT_MAX));

    LoopbackResolver silent([](const Bytes&) { return Bytes{}; });
    const P::DnsAddrArray servers = silent.ServerList();
    Completion done;
    P::DnsQueryResult result;
    P::DnsQueryCancel cancel;
    P::DnsQueryRequest request = Request("speedtest.corvane.example", &servers, done);
    request.TimeLimitMs = 300;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(P::DnsQueryEx(&request, &result, &cancel), P::DNS_REQUEST_PENDING);
    ASSERT_TRUE(done.WaitFor(std::chrono::milliseconds(P::kDnsQueryGiveUpMs / 2)));
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(done.status, ERROR_TIMEOUT);
    // The 10 ms subtraction allows for clock granularity, so the query must not give up before its
    // limit plus margin.
    EXPECT_GE(took, 300 + long(P::kDnsGiveUpMarginMs) - 10) << "gave up before the caller's limit and margin";
}

TEST(DnsQueryStandIn, ANameThatCannotBeAskedFinishesAtOnce)
{
    // 64 characters is one more than a DNS label may hold.
    const std::string label(64, 'a');
    const std::string name = label + ".corvane.example";
    Completion done;
    P::DnsQueryResult result;
    P::DnsQueryCancel cancel;
    const P::DnsQueryRequest request = Request(name.c_str(), nullptr, done);
    // The name is refused synchronously. The server list may be null because nothing is sent.
    const DWORD status = P::DnsQueryEx(&request, &result, &cancel);
    EXPECT_EQ(status, ERROR_INVALID_NAME);
    EXPECT_EQ(result.QueryStatus, status);
    EXPECT_EQ(result.pQueryRecords, nullptr);
    EXPECT_FALSE(done.WaitFor(std::chrono::milliseconds(50))) << "the routine ran for a query that never started";
}

// The whole engine (context, completion, time limit, cancel) against our
// resolver on port 53 of a namespace of the test's own.
TEST_F(DnsSteps, LookupsAskTheGivenServerAndCancelAtTheTimeLimit)
{
    // The child runs the lambda. Any non-zero return reports failure, with msg saying why, and the
    // comma expressions below set msg and then return the number.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    std::string message;
    const int rc = velmora_test::RunInChild(
        {true, false, false},
        [](std::string& msg) {
            std::atomic<bool> silent{false};
            LoopbackResolver resolver(
                [&](const Bytes& q) {
                    if (silent) return Bytes{};
                    return Reply(QueryId(q), 0, "alias.corvane.example", 1,
                                 {{"@12", 5, Name("speedtest.corvane.example")},
                                  {"speedtest.corvane.example", 1, Ip4("203.0.113.10")},
                                  {"speedtest.corvane.example", 1, Ip4("203.0.113.11")}},
                                 {}, {{"speedtest.corvane.example", 28, Ip6("2001:db8::10")}});
                },
                53);
            if (RunLookupA("alias.corvane.example", "127.0.0.1", 5000) != 0) return msg = "lookup failed", 1;
            if (gpCom->gvDnsA != W({"203.0.113.10", "203.0.113.11"}) || !gpCom->gvDnsAAAA.empty())
                return msg = "answers: " + std::to_string(gpCom->gvDnsA.size()), 2;
            silent = true;
            const auto start = std::chrono::steady_clock::now();
            if (RunLookupA("alias.corvane.example", "127.0.0.1", 300) != 0) return msg = "silent lookup failed", 3;
            const auto took = std::chrono::steady_clock::now() - start;
            // A lookup that gets no answer must clear the answers of the one before it.
            if (!gpCom->gvDnsA.empty()) return msg = "answers of an earlier query kept", 4;
            // The silent lookup must last at least its 300 ms limit, yet end well before a third
            // of the default give-up.
            if (took < std::chrono::milliseconds(300) || took > std::chrono::milliseconds(P::kDnsQueryGiveUpMs / 3))
                return msg = "the silent lookup took " +
                             std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) + " ms",
                       5;
            return 0;
        },
        &message);
    EXPECT_EQ(rc, 0) << message;
}

// The run's cancel ends the open query at once, not at its time limit, and
// no further server is asked.
TEST_F(DnsSteps, RunCancelEndsTheOpenQueryAndAsksNoFurtherServer)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    std::string message;
    const int rc = velmora_test::RunInChild(
        {true, false, false},
        [](std::string& msg) {
            using Clock = std::chrono::steady_clock;
            // Every 127/8 address of the namespace reaches it.
            LoopbackResolver silent([](const Bytes&) { return Bytes{}; }, 53, INADDR_ANY);
            std::atomic<bool> cancel{false};
            Clock::time_point setAt{};
            // Sets the cancel only once the first query has arrived, giving up after 20 s. setAt
            // is read only after the join below.
            std::thread canceller([&] {
                const auto give = Clock::now() + std::chrono::seconds(20);
                while (silent.Queries() == 0 && Clock::now() < give)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                setAt = Clock::now();
                cancel = true;
            });
            RecordingSink sink;
            const wxString report =
                vNslookup(Family::IPv4, sink, W({"127.0.0.1", "127.0.0.2"}), "speedtest.corvane.example", 60, cancel);
            const auto returnedAt = Clock::now();
            canceller.join();
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(returnedAt - setAt).count();
            if (took > 3000) return msg = "returned " + std::to_string(took) + " ms after the cancel", 1;
            if (silent.Queries() != 1) return msg = std::to_string(silent.Queries()) + " queries asked", 2;
            // The report names only the server that was open when the cancel came.
            if (report != "127.0.0.1") return msg = "report " + report.utf8_string(), 3;
            if (sink.Page(Page::DNSTest).find("127.0.0.2") != wxString::npos) return msg = "next server shown", 4;
            return 0;
        },
        &message);
    EXPECT_EQ(rc, 0) << message;
}

// Peak and current resident memory of this process, in KiB.
long StatusKiB(const char* key)
{
    // Scans for a line starting with key and reads the number after it, in kB. The last match
    // wins. The result is -1 if the file or key is missing.
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long v = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, std::strlen(key)) == 0) v = std::atol(line + std::strlen(key));
    std::fclose(f);
    return v;
}

// Standard output into a counter for as long as it lives.
class CountedStdout {
public:
    CountedStdout()
    {
        // Flushes first so output buffered before the redirect is not counted.
        std::fflush(stdout);
        int p[2];
        // If the pipe cannot be made nothing is redirected and Stop returns 0.
        if (::pipe2(p, O_CLOEXEC) != 0) return;
        m_saved = ::dup(1);
        ::dup2(p[1], 1);
        ::close(p[1]);
        m_reader = std::thread([this, fd = p[0]] {
            char buf[65536];
            ssize_t n;
            while ((n = ::read(fd, buf, sizeof buf)) > 0) m_bytes += std::size_t(n);
            ::close(fd);
        });
    }
    // Ends the counting; the bytes written.
    std::size_t Stop()
    {
        std::fflush(stdout);
        // Restoring fd 1 closes the pipe's last write end. The reader then sees EOF and can be
        // joined, and m_bytes is read only after that join.
        if (m_saved >= 0) {
            ::dup2(m_saved, 1);
            ::close(m_saved);
            m_saved = -1;
        }
        if (m_reader.joinable()) m_reader.join();
        return m_bytes;
    }
    // Stop may run twice, because m_saved is then -1 and the reader is no longer joinable.
    ~CountedStdout() { Stop(); }

private:
    int m_saved = -1;
    std::size_t m_bytes = 0;
    std::thread m_reader;
};

// One reply built to cost: truncated over UDP, then the 64 KB answer over
// TCP. The query ends within its time limit and a small margin, and what it
// builds and prints stays small; the figures go to the test's output.
TEST_F(DnsSteps, HostileReplyCostsBoundedTimeMemoryAndOutput)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    std::string message;
    const int rc = velmora_test::RunInChild(
        {true, false, false},
        [](std::string& msg) {
            // 0x8380 is the usual 0x8180 plus the 0x0200 truncation bit, with no answers. That
            // sends the asker to the TCP resolver on the same port.
            LoopbackResolver udp([](const Bytes& q) { return ReplyTo(q, 0x8380, 0, {}); }, 53, INADDR_ANY);
            TcpLoopbackResolver tcp(&HostileTcpReply, 53, INADDR_ANY);
            const long before = StatusKiB("VmRSS:");
            velmora_test::WriteProc("/proc/self/clear_refs", "5"); // the peak starts at the current size
            CountedStdout out;
            const auto start = std::chrono::steady_clock::now();
            const int result = RunLookupA("speedtest.corvane.example", "127.0.0.1", 5000);
            const auto took =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
            // Counting ends before the figures are written, and they go to stderr, so they are not
            // counted themselves.
            const std::size_t printed = out.Stop();
            const long peak = StatusKiB("VmHWM:");
            const std::string figures = "hostile reply: " + std::to_string(took) + " ms, peak RSS +" +
                                        std::to_string((peak - before) / 1024) + " MiB, " + std::to_string(printed) +
                                        " bytes printed";
            std::fprintf(stderr, "%s\n", figures.c_str());
            if (result != 0) return msg = "lookup failed; " + figures, 1;
            if (took > 5000 + 1000) return msg = "over its time limit; " + figures, 2;
            // Both figures are in KiB, so 64 * 1024 means 64 MiB of growth over the resident size
            // before the lookup.
            if (peak - before > 64 * 1024) return msg = "too much memory; " + figures, 3;
            if (printed > 80 * 1024) return msg = "too much printed; " + figures, 4;
            // The packet is oversized and malformed, so no address from it may end up in the
            // answers.
            if (!gpCom->gvDnsA.empty()) return msg = "answers taken from a bad packet; " + figures, 5;
            return 0;
        },
        &message);
    EXPECT_EQ(rc, 0) << message;
}

} // namespace
