// Closing the diagnostics while the run waits on the network: the run's
// cancel reaches the program's own web-service calls (test id, trace
// configuration, keep-alive, report POST) and its DNS query, so the close
// returns at once with the program's own bounds. Each case runs in a network
// namespace of its own, where a web service on 127.0.0.1:80 accepts and
// never answers, and a resolver on 127.0.0.1:53 takes queries and never
// answers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/workers.h"
#include "gCommon.h"
#include "net/webservice.h"
#include "support/netns_child.h"
#include "trace/tracertflow.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ZUMO::Trace::Family;
using ZUMO::Trace::Page;

namespace {

long Ms(Clock::duration d) { return long(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); }

// A web service on 127.0.0.1:80: a request whose path is in `answers` gets
// that body; any other is read and held without an answer until the client
// closes the connection.
class HoldingService {
public:
    explicit HoldingService(std::map<std::string, std::string> answers) : m_answers(std::move(answers))
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(80);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_ok = ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(m_fd, 16) == 0;
        if (m_ok) m_thread = std::thread([this] { Serve(); });
    }
    ~HoldingService()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        ::close(m_fd);
    }
    bool Ok() const { return m_ok; }
    // Waits until a request for `path` is held; false when the bound passed.
    bool WaitHeld(const std::string& path, std::chrono::milliseconds bound)
    {
        return WaitFor([&] { return m_held.count(path) > 0; }, bound);
    }
    // Waits until the client closed every held connection.
    bool WaitAllClosed(std::chrono::milliseconds bound)
    {
        return WaitFor([&] { return m_open == 0; }, bound);
    }

private:
    struct Client {
        int fd;
        std::string in;
        bool held = false;
    };
    bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds bound)
    {
        const auto end = Clock::now() + bound;
        while (Clock::now() < end) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (done()) return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    void Serve()
    {
        std::vector<Client> clients;
        while (!m_stop) {
            std::vector<pollfd> fds{{m_fd, POLLIN, 0}};
            for (const Client& c : clients) fds.push_back({c.fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) clients.push_back({c, {}});
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                Client& c = clients[i - 1];
                char buf[4096];
                const ssize_t n = ::read(c.fd, buf, sizeof buf);
                if (n <= 0) {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    if (c.held) --m_open;
                    ::close(c.fd);
                    c.fd = -1;
                    continue;
                }
                c.in.append(buf, std::size_t(n));
                if (c.held || c.in.find("\r\n\r\n") == std::string::npos) continue;
                const std::size_t sp = c.in.find(' '), end = c.in.find_first_of(" ?", sp + 1);
                const std::string path = c.in.substr(sp + 1, end - sp - 1);
                const auto answer = m_answers.find(path);
                if (answer != m_answers.end()) {
                    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " +
                                              std::to_string(answer->second.size()) +
                                              "\r\nConnection: close\r\n\r\n" + answer->second;
                    (void)!::write(c.fd, reply.data(), reply.size());
                    ::close(c.fd);
                    c.fd = -1;
                    continue;
                }
                std::lock_guard<std::mutex> lock(m_mutex);
                c.held = true;
                ++m_open;
                m_held[path] += 1;
            }
            std::erase_if(clients, [](const Client& c) { return c.fd < 0; });
        }
        for (const Client& c : clients) ::close(c.fd);
    }

    std::map<std::string, std::string> m_answers;
    int m_fd = -1;
    bool m_ok = false;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::map<std::string, int> m_held;
    int m_open = 0;
};

// What the run tells its window: only what these tests look at.
class CountingSink : public ZUMO::Trace::ITraceSink {
public:
    void AppendMemo(Page, const wxString&) override {}
    void ShowPage(Page) override {}
    void UpdateGauge(int) override {}
    void GaugePulse() override {}
    void StartGaugeTimer(float) override {}
    void StopGaugeTimer() override {}
    void MessageBox(const wxString&, const wxString&) override { ++boxes; }
    void ClearMemo(Page) override {}
    void EnableButtons(bool, bool, bool) override { ++buttons; }
    void SetStartLabel(const wxString&) override { ++labels; }
    void SetGridRows(Family, int) override {}
    void SetGridRow(Family, int, const std::array<wxString, 9>&) override {}
    std::atomic<int> boxes{0}, buttons{0}, labels{0};
};

// The run's steps that do not wait on the service are quick stand-ins; the
// service calls and, when asked, the DNS query are the program's own.
ZUMO::Trace::TracertEnv QuickEnv(bool ownDns)
{
    ZUMO::Trace::TracertEnv env;
    env.refreshAdapters = [] {};
    env.adapterDns = [] { return std::vector<AdapterDnsInfo>(); };
    env.resolve = [](const std::string&, const std::atomic<bool>&) { return KeyValueMap{{"IPv4", "198.51.100.1"}, {"IPv6", ""}}; };
    if (!ownDns)
        env.nslookup = [](Family, ZUMO::Trace::ITraceSink&, const std::vector<wxString>&, const wxString&, int,
                          const std::atomic<bool>&) { return wxString(); };
    env.traceProbes = [](Family, const std::string&, const ZUMO::Trace::TraceSettings&, ZUMO::Trace::HopTable& rows,
                         const std::atomic<bool>&) { rows[1].ReturnIP = "198.51.100.1"; };
    env.mtrProbe = [](Family, const std::string& address, const ZUMO::Trace::TraceSettings&,
                      ZUMO::Trace::MTRProbeResult& r) {
        r.ReturnIP = wxString(address);
        r.ulRoundTrip = 5;
        return true;
    };
    env.tcpConnections = [](Family) { return std::vector<TcpConnectionInfo>(); };
    return env;
}

// The shared state of a run on an IPv4 line whose rounds go on for a
// minute, every echo waiting up to 10 s; gpCom points to it.
void LongRoundsOnAnIPv4Line(ZUMO::gCommon& state)
{
    gpCom = &state;
    state.gszWanIPv4 = wxString("192.0.2.7");
    state.gszWanIPv6 = wxString("null");
    state.gTracertInfo.iMTR_Size = 64;
    state.gTracertInfo.iMTR_PL_Timeout = 10000;
    state.gTracertInfo.iMTR_Interval = 100;
    state.gTracertInfo.iMTR_Run_Time = 60;
}

struct CloseCase {
    const char* name;
    bool firstStart;          // false: the test id and the trace configuration come first
    int runTimeSeconds;       // the rounds' length
    std::map<std::string, std::string> answers;  // the service answers these paths, holds the rest
    const char* heldPath;     // the call the close comes in ("" the DNS query)
};

// In the child: starts the run, waits until it waits on the held call (or
// on the silent resolver), closes and measures. 0 when all went well.
int CloseDuringHeldStep(const CloseCase& c, std::string& msg)
{
    // Kept to the child's end: a worker the close did not stop may still read it.
    ZUMO::gCommon& state = *new ZUMO::gCommon;
    gpCom = &state;
    state.gszWanIPv4 = wxString("192.0.2.7");
    state.gszWanIPv6 = wxString("null");
    state.gTracertInfo.vDNS_List = {"127.0.0.1"};
    state.gTracertInfo.iTimeout_Nslookup = 30;  // far longer than the close may take
    state.gTracertInfo.iMTR_Size = 64;
    state.gTracertInfo.iMTR_PL_Timeout = 500;
    state.gTracertInfo.iMTR_Interval = 100;
    state.gTracertInfo.iMTR_Run_Time = c.runTimeSeconds;
    state.gTracertInfo.szReport_URL = "http://127.0.0.1/app/trace_report.aspx";
    ZUMO::NET::detail::WebRoute route = ZUMO::NET::detail::DefaultRoute();
    route.webHost = "127.0.0.1";
    ZUMO::NET::detail::SetRoute(route);

    HoldingService service(c.answers);
    if (!service.Ok()) return msg = "no service on 127.0.0.1:80", 10;
    // A resolver that takes every query and answers none.
    const int resolver = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(53);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(resolver, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return msg = "no resolver socket", 11;

    const bool dnsCase = std::string(c.heldPath).empty();
    auto sink = std::make_shared<CountingSink>();
    auto flow = ZUMO::Trace::tracertFlow::Create(sink, QuickEnv(dnsCase));
    flow->OnStartButton("198.51.100.1", c.firstStart);
    if (dnsCase) {
        // The query is out once the resolver's socket holds it.
        const auto end = Clock::now() + 10s;
        pollfd p{resolver, POLLIN, 0};
        while (::poll(&p, 1, 20) <= 0 && Clock::now() < end) {
        }
        if (!(p.revents & POLLIN)) return msg = "no query reached the resolver", 12;
        std::this_thread::sleep_for(200ms);
    } else if (!service.WaitHeld(c.heldPath, 20s)) {
        return msg = std::string("no request for ") + c.heldPath, 13;
    }

    const auto closed = Clock::now();
    flow->Stop();
    const auto returned = Clock::now();
    const auto end = returned + 10s;
    while (flow->Running() > 0 && Clock::now() < end) std::this_thread::sleep_for(5ms);
    const auto ended = Clock::now();
    const bool released = dnsCase || service.WaitAllClosed(5s);
    ::close(resolver);
    // The run's ended threads are joined before the child ends.
    ZUMO::WorkerRegistry::Instance().JoinAll(5s);
    msg = "close returned after " + std::to_string(Ms(returned - closed)) + " ms, the workers ended after " +
          std::to_string(Ms(ended - closed)) + " ms";
    if (flow->Running() > 0) return 20;
    // The old close waited 5 s twice; a call it does not cancel waits 10-30 s.
    if (returned - closed >= 2s) return 21;
    if (ended - closed >= 3s) return 22;
    if (!released) return msg += "; a held connection stays open", 23;
    // A stopped run shows no failure box and ends no run.
    if (sink->boxes.load() != 0 || sink->labels.load() != 0) return msg += "; the run went on after the close", 24;
    gpCom = nullptr;
    return 0;
}

TEST(TracertClose, ClosingWhileTheRunWaitsOnTheNetworkReturnsAtOnce)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    const std::string ok = "ok";
    const CloseCase cases[] = {
        {"the test id", false, 1, {}, "/app/get_testid2.aspx"},
        {"the trace configuration", false, 1, {{"/app/get_testid2.aspx", ok}}, "/app/get_trace_cfg.aspx"},
        {"the keep-alive", true, 60, {}, "/app/keepalive.aspx"},
        {"the report POST", true, 1, {}, "/app/trace_report.aspx"},
        {"the DNS query", true, 1, {}, ""},
    };
    for (const CloseCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string message;
        const int rc = velmora_test::RunInChild({true, false, false},
                                                [&c](std::string& msg) { return CloseDuringHeldStep(c, msg); }, &message);
        EXPECT_EQ(rc, 0) << message;
        std::cerr << "  " << c.name << ": " << message << "\n";
    }
}

// A close while the target is being looked up: the close does not wait for
// the lookup, no worker of the program's is left waiting for it, and the
// answer it ends with starts nothing (no box of the family check, no trace,
// no buttons back).
TEST(TracertClose, ClosingDuringTheTargetsResolutionStartsNothingAfterIt)
{
    struct Gate {
        std::mutex mutex;
        std::condition_variable cv;
        bool entered = false, open = false, returned = false;
    };
    const struct {
        const char* name;
        KeyValueMap answer;
    } cases[] = {
        {"an address of the WAN's family (a trace would start)", {{"IPv4", "198.51.100.1"}, {"IPv6", ""}}},
        {"only the other family (the family check's box)", {{"IPv4", ""}, {"IPv6", "2001:db8::1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZUMO::gCommon state;
        gpCom = &state;
        state.gszWanIPv4 = wxString("192.0.2.7");
        state.gszWanIPv6 = wxString("null");
        auto gate = std::make_shared<Gate>();
        auto traces = std::make_shared<std::atomic<int>>(0);
        ZUMO::Trace::TracertEnv env = QuickEnv(false);
        // Like the system lookup's wait, this one ends at the run's cancel,
        // and with an answer the closed run must not use.
        env.resolve = [gate, answer = c.answer](const std::string&, const std::atomic<bool>& cancel) {
            std::unique_lock<std::mutex> lock(gate->mutex);
            gate->entered = true;
            gate->cv.notify_all();
            const auto until = Clock::now() + 20s;
            while (!gate->open && !cancel.load() && Clock::now() < until) gate->cv.wait_for(lock, 10ms);
            gate->returned = true;
            gate->cv.notify_all();
            return answer;
        };
        env.traceProbes = [traces](Family, const std::string&, const ZUMO::Trace::TraceSettings&,
                                   ZUMO::Trace::HopTable&, const std::atomic<bool>&) { ++*traces; };
        auto sink = std::make_shared<CountingSink>();
        auto flow = ZUMO::Trace::tracertFlow::Create(sink, env);
        flow->OnStartButton("target.example", true);
        {
            std::unique_lock<std::mutex> lock(gate->mutex);
            ASSERT_TRUE(gate->cv.wait_for(lock, 10s, [&] { return gate->entered; })) << "the lookup never began";
        }
        const int buttonsBefore = sink->buttons.load();
        const auto closed = Clock::now();
        EXPECT_TRUE(flow->Stop()) << "the close waited for the lookup";
        EXPECT_LT(Clock::now() - closed, 400ms);
        EXPECT_EQ(flow->Running(), 0);
        // The flow's count drops just before its worker's thread ends.
        EXPECT_TRUE(ZUMO::WorkerRegistry::Instance().JoinAll(300ms)) << "the program's exit would wait for the lookup";
        {
            std::unique_lock<std::mutex> lock(gate->mutex);
            gate->open = true;
            gate->cv.notify_all();
            ASSERT_TRUE(gate->cv.wait_for(lock, 10s, [&] { return gate->returned; }));
        }
        // What an uncancelled run would do next comes within this.
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(traces->load(), 0);
        EXPECT_EQ(sink->boxes.load(), 0);
        EXPECT_EQ(sink->buttons.load(), buttonsBefore);
        ZUMO::WorkerRegistry::Instance().JoinAll(5s);
        gpCom = nullptr;
    }
}

// A close during the rounds: the echoes under way are handed the run's
// cancel, so each ends at the close instead of at its time-out (here they
// would wait 15 s), and the close finds no worker left.
TEST(TracertClose, ClosingDuringTheRoundsEndsTheirEchoesUnderWay)
{
    ZUMO::gCommon state;
    LongRoundsOnAnIPv4Line(state);
    auto waiting = std::make_shared<std::atomic<int>>(0);
    ZUMO::Trace::TracertEnv env = QuickEnv(false);
    env.mtrProbe = [waiting](Family, const std::string&, const ZUMO::Trace::TraceSettings& s,
                             ZUMO::Trace::MTRProbeResult&) {
        ++*waiting;
        const auto end = Clock::now() + 15s;
        while (!ZUMO::Platform::AnyRaised(s.stop) && Clock::now() < end) std::this_thread::sleep_for(5ms);
        --*waiting;
        return false; // stopped or timed out: no result
    };
    auto sink = std::make_shared<CountingSink>();
    auto flow = ZUMO::Trace::tracertFlow::Create(sink, env);
    flow->OnStartButton("198.51.100.1", true);
    const auto until = Clock::now() + 10s;
    while (waiting->load() < 3 && Clock::now() < until) std::this_thread::sleep_for(10ms);
    ASSERT_GE(waiting->load(), 3) << "no rounds under way";
    const auto closed = Clock::now();
    EXPECT_TRUE(flow->Stop()) << "the close waited for the echoes";
    EXPECT_LT(Clock::now() - closed, 400ms);
    EXPECT_EQ(waiting->load(), 0);
    EXPECT_TRUE(ZUMO::WorkerRegistry::Instance().JoinAll(1s));
    ZUMO::WorkerRegistry::Instance().JoinAll(20s);
    gpCom = nullptr;
}

// The same close with the program's own echoes, sent to an address that
// never answers (a namespace whose loopback ignores echoes): the echo the
// environment sends is handed the rounds' stop, so the close ends it long
// before its 10 s time-out.
TEST(TracertClose, ClosingDuringTheRoundsStopsTheProgramsOwnEchoes)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    std::string message;
    const int rc = velmora_test::RunInChild({true, true, false}, [](std::string& msg) {
        if (!velmora_test::WriteProc("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1"))
            return msg = "echoes on the loopback not silenced", 10;
        // Kept to the child's end: a worker the close did not stop may still read it.
        ZUMO::gCommon& state = *new ZUMO::gCommon;
        LongRoundsOnAnIPv4Line(state);
        auto waiting = std::make_shared<std::atomic<int>>(0);
        auto answered = std::make_shared<std::atomic<int>>(0);
        ZUMO::Trace::TracertEnv env = QuickEnv(false);
        env.resolve = [](const std::string&, const std::atomic<bool>&) {
            return KeyValueMap{{"IPv4", "127.0.0.1"}, {"IPv6", ""}};
        };
        env.traceProbes = [](Family, const std::string&, const ZUMO::Trace::TraceSettings&, ZUMO::Trace::HopTable&,
                             const std::atomic<bool>&) {}; // no hop: the target's row alone
        env.keepAlive = [](const std::atomic<bool>&) {};
        // The program's own echo, counted while it waits.
        env.mtrProbe = [echo = ZUMO::Trace::TracertEnv().mtrProbe, waiting, answered](
                           Family f, const std::string& address, const ZUMO::Trace::TraceSettings& s,
                           ZUMO::Trace::MTRProbeResult& r) {
            ++*waiting;
            const bool got = echo(f, address, s, r);
            if (got && !r.ReturnIP.empty()) ++*answered;
            --*waiting;
            return got;
        };
        auto sink = std::make_shared<CountingSink>();
        auto flow = ZUMO::Trace::tracertFlow::Create(sink, env);
        flow->OnStartButton("127.0.0.1", true);
        // The row's bound of echoes under way reached: they wait for answers.
        const auto until = Clock::now() + 10s;
        while (waiting->load() < ZUMO::Trace::kMaxMTRProbesPerRow && Clock::now() < until)
            std::this_thread::sleep_for(10ms);
        if (waiting->load() < ZUMO::Trace::kMaxMTRProbesPerRow)
            return msg = "the echoes did not wait: " + std::to_string(waiting->load()) + " under way", 11;
        const auto closed = Clock::now();
        const bool stopped = flow->Stop();
        const auto returned = Clock::now();
        const auto end = returned + 15s;
        while (waiting->load() > 0 && Clock::now() < end) std::this_thread::sleep_for(5ms);
        const auto ended = Clock::now();
        ZUMO::WorkerRegistry::Instance().JoinAll(15s);
        msg = "close returned after " + std::to_string(Ms(returned - closed)) + " ms, the echoes ended after " +
              std::to_string(Ms(ended - closed)) + " ms";
        if (answered->load() != 0) return msg += "; an echo was answered", 20;
        if (!stopped) return msg += "; the close waited past its bound", 21;
        if (ended - closed >= 3s) return msg += "; the echoes waited for their time-out", 22;
        gpCom = nullptr;
        return 0;
    }, &message);
    EXPECT_EQ(rc, 0) << message;
    std::cerr << "  " << message << "\n";
}

} // namespace
