// The web-service client against a scripted loopback server: request bytes,
// cookie rules, any status's body, deadlines and refused targets.
#include <utility>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>

#include <gtest/gtest.h>

#include <thread>

#include "common/workers.h"
#include "gCommon.h"
#include "net/httpclient.h"
#include "net/scriptserver.h"

using velmora_test::FillBacklog;
using velmora_test::ScriptServer;
using ZUMO::NET::detail::ExchangeOptions;
using namespace std::chrono_literals;

namespace {

// A server that holds a call at one step: silent (the read waits), reading
// nothing (the write of a body larger than the socket buffers waits), or a
// listener that never accepts, its queue full (the connect waits).
enum class Step { Read, Write, Connect };
// Holds one client call at the chosen step; its fields live as long as the object, and destroying
// it closes the filler connections, so each case must end its HeldAt before the next one starts.
struct HeldAt {
    // For Connect the server is made with 0 rather than 8 and is never served, so FillBacklog can
    // fill its queue and a further connect gets no answer; the other two steps serve at once with
    // their action.
    explicit HeldAt(Step s) : step(s), server(AF_INET, s == Step::Connect ? 0 : 8)
    {
        if (step == Step::Read) server.Serve(ScriptServer::Action::Silent);
        if (step == Step::Write) server.Serve(ScriptServer::Action::NoRead);
        // The filler descriptors keep the queue full for as long as this object lives.
        if (step == Step::Connect) fillers = FillBacklog(server.Port());
    }
    ~HeldAt()
    {
        // Closing the fillers releases the held queue slots.
        for (int fd : fillers) close(fd);
    }
    // A POST for the write, a GET otherwise.
    std::string Call(boost::system::error_code& ec, const ExchangeOptions& o) const
    {
        // 24u << 20 is 25,165,824 bytes (24 MiB), more than the socket buffers take, so against a
        // server that reads nothing the write cannot finish.
        return step == Step::Write ? ZUMO::NET::detail::HttpPost("127.0.0.1", "/", std::string(24u << 20, 'x'), ec, o)
                                   : ZUMO::NET::detail::HttpGet("127.0.0.1", "/", ec, o);
    }
    Step step;
    ScriptServer server;
    std::vector<int> fillers;
};

// Each test gets a fresh gCommon installed as gpCom, which the client reads the cookie from and
// writes it back to; TearDown only clears the global pointer, and m_state frees the object
// afterwards.
class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_state = std::make_unique<ZUMO::gCommon>();
        gpCom = m_state.get();
    }
    void TearDown() override { gpCom = nullptr; }

    // All three step deadlines get one value; the 5000ms default makes a call that should succeed
    // fail within seconds instead of hanging the suite.
    static ExchangeOptions Opts(unsigned short port, std::chrono::milliseconds deadline = 5000ms)
    {
        ExchangeOptions o;
        o.port = port;
        o.connectTimeout = o.writeTimeout = o.readTimeout = deadline;
        return o;
    }

    std::unique_ptr<ZUMO::gCommon> m_state;
};

// Content-Length 5 matches the five bytes of "hello".
const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";

TEST_F(HttpClientTest, GetSendsHostAgentAndCookieInOrderWithoutBodyFields)
{
    // Runs once with an empty cookie and once with a set one, so the Cookie line is checked both
    // absent and present.
    for (const wxString cookie : {wxString(), wxString("sid=abc123")}) {
        gpCom->gszCookie = cookie;
        // A new server per pass keeps Requests() to this pass's single request.
        ScriptServer server;
        ASSERT_TRUE(server.Ok());
        server.Serve(ScriptServer::Action::Reply, kOk);
        boost::system::error_code ec;
        std::string body = ZUMO::NET::detail::HttpGet("127.0.0.1", "/app/get_ip.aspx?a=1", ec, Opts(server.Port()));
        EXPECT_FALSE(ec) << ec.message();
        EXPECT_EQ(body, "hello");
        auto reqs = server.Requests();
        ASSERT_EQ(reqs.size(), 1u);
        // The exact bytes fix the order Host, User-Agent, then Cookie, and show that a GET carries
        // no Content-Type or Content-Length.
        std::string expect = "GET /app/get_ip.aspx?a=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Boost.Beast/277\r\n";
        if (!cookie.empty()) expect += "Cookie: sid=abc123\r\n";
        EXPECT_EQ(reqs[0], expect + "\r\n");
    }
}

TEST_F(HttpClientTest, PostSendsContentLengthLastAndTheBody)
{
    gpCom->gszCookie = wxString("sid=abc123");
    ScriptServer server;
    ASSERT_TRUE(server.Ok());
    server.Serve(ScriptServer::Action::Reply, kOk);
    boost::system::error_code ec;
    std::string body = ZUMO::NET::detail::HttpPost("127.0.0.1", "/app/report.aspx", "code=00ff", ec,
                                                   Opts(server.Port()));
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(body, "hello");
    auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    // "code=00ff" is 9 bytes, hence Content-Length: 9; Content-Type comes before Cookie and
    // Content-Length is the last field.
    EXPECT_EQ(reqs[0], "POST /app/report.aspx HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Boost.Beast/277\r\n"
                       "Content-Type: application/x-www-form-urlencoded\r\nCookie: sid=abc123\r\n"
                       "Content-Length: 9\r\n\r\ncode=00ff");
}

TEST_F(HttpClientTest, Ipv6LiteralHostIsBracketedForGetOnly)
{
    // A probe server on ::1 decides whether the host has IPv6 loopback before any case runs.
    ScriptServer probe(AF_INET6);
    if (!probe.Ok()) GTEST_SKIP() << "no ::1 on this host";
    for (bool post : {false, true}) {
        ScriptServer server(AF_INET6);
        server.Serve(ScriptServer::Action::Reply, kOk);
        boost::system::error_code ec;
        if (post)
            ZUMO::NET::detail::HttpPost("::1", "/p", "x", ec, Opts(server.Port()));
        else
            ZUMO::NET::detail::HttpGet("::1", "/g", ec, Opts(server.Port()));
        EXPECT_FALSE(ec) << ec.message();
        auto reqs = server.Requests();
        ASSERT_EQ(reqs.size(), 1u);
        // The GET puts the literal in brackets in Host, the POST sends it bare.
        EXPECT_NE(reqs[0].find(post ? "\r\nHost: ::1\r\n" : "\r\nHost: [::1]\r\n"), std::string::npos) << reqs[0];
    }
}

// One Set-Cookie case: the reply's extra header lines, whether the call is a POST, and the cookie
// expected afterwards.
struct CookieCase {
    const char* name;
    const char* headers;  // response header lines
    bool post;
    const char* expect;   // gszCookie afterwards (starts as "old=0")
};

TEST_F(HttpClientTest, SetCookieRules)
{
    // Taken together: a Set-Cookie or Set-Cookie2 field, in any case, stores the text before its
    // first ';' only when a ';' is present; the last such field wins; a POST stores nothing.
    const CookieCase cases[] = {
        {"last with ; wins", "Set-Cookie: a=1; path=/\r\nSet-Cookie: b=2; path=/\r\n", false, "b=2"},
        {"no ; is not stored", "Set-Cookie: c=3\r\n", false, "old=0"},
        {"; kept, later without ; ignored", "Set-Cookie: a=1;\r\nSet-Cookie: c=3\r\n", false, "a=1"},
        {"Set-Cookie2 counts", "Set-Cookie2: e=5; Version=1\r\n", false, "e=5"},
        {"any case of the name", "set-COOKIE: d=4;\r\n", false, "d=4"},
        {"empty value before ;", "Set-Cookie: ;x\r\n", false, ""},
        {"POST ignores it", "Set-Cookie: f=6; path=/\r\n", true, "old=0"},
        {"other fields ignored", "X-Set: g=7;\r\nCookie: h=8;\r\n", false, "old=0"},
    };
    for (const auto& c : cases) {
        // Reset before every case so each expectation starts from the same cookie.
        gpCom->gszCookie = wxString("old=0");
        ScriptServer server;
        server.Serve(ScriptServer::Action::Reply,
                     std::string("HTTP/1.1 200 OK\r\n") + c.headers + "Content-Length: 2\r\n\r\nok");
        boost::system::error_code ec;
        std::string body = c.post ? ZUMO::NET::detail::HttpPost("127.0.0.1", "/", "", ec, Opts(server.Port()))
                                  : ZUMO::NET::detail::HttpGet("127.0.0.1", "/", ec, Opts(server.Port()));
        EXPECT_EQ(body, "ok") << c.name;
        // With "Set-Cookie: ;x" the stored value is empty, so a cookie can be overwritten with
        // nothing.
        EXPECT_EQ(gpCom->gszCookie.Get(), wxString(c.expect)) << c.name;
    }
}

TEST_F(HttpClientTest, AnyStatusReturnsItsBodyAndKeepsTheCookie)
{
    struct {
        const char* status;
        // A null body means the reply ends right after its headers, with no Content-Length field.
        const char* body;  // nullptr: none
    } cases[] = {{"404 Not Found", "not found"}, {"500 Internal Server Error", "<html>error</html>"},
                 {"301 Moved", "moved"}, {"403 Forbidden", "auth_code check failed"},
                 {"404 Not Found", nullptr}, {"204 No Content", nullptr}};
    for (const auto& c : cases) {
        for (bool post : {false, true}) {
            SCOPED_TRACE(std::string(c.status) + (post ? " POST" : " GET"));
            gpCom->gszCookie = wxString("old=0");
            ScriptServer server;
            std::string reply = std::string("HTTP/1.1 ") + c.status + "\r\nSet-Cookie: n=1; path=/\r\n";
            const std::string body = c.body ? c.body : "";
            // For "not found" this yields Content-Length: 9 followed by the nine bytes; for a null
            // body only the blank line is added.
            reply += c.body ? "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body : "\r\n";
            server.Serve(ScriptServer::Action::Reply, reply);
            boost::system::error_code ec;
            const ExchangeOptions o = Opts(server.Port());
            const std::string got = post ? ZUMO::NET::detail::HttpPost("127.0.0.1", "/x", "code=00", ec, o)
                                         : ZUMO::NET::detail::HttpGet("127.0.0.1", "/x", ec, o);
            // The body comes back whatever the status, and ec stays clear, so callers must read
            // the status from the body text itself.
            EXPECT_EQ(got, body);
            EXPECT_FALSE(ec) << ec.message();
            // Only a GET takes the service's cookie, whatever the status.
            EXPECT_EQ(gpCom->gszCookie.Get(), wxString(post ? "old=0" : "n=1"));
        }
    }
}

TEST_F(HttpClientTest, BrokenResponsesFail)
{
    // 9000 bytes of padding push the header past 8 KiB (8192 bytes).
    const std::string bigHeader = "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(9000, 'a') + "\r\nContent-Length: 2\r\n\r\nok";
    // 9,000,000 bytes is more than 8 MiB (8,388,608 bytes).
    const std::string bigBody = "HTTP/1.1 200 OK\r\nContent-Length: 9000000\r\n\r\n" + std::string(9000000, 'b');
    const struct {
        const char* name;
        ScriptServer::Action action;
        std::string reply;
    } cases[] = {
        {"truncated body", ScriptServer::Action::Reply, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf"},
        {"closed before answering", ScriptServer::Action::Close, ""},
        {"not HTTP", ScriptServer::Action::Reply, "SSH-2.0-x\r\n\r\n"},
        {"header over 8 KiB", ScriptServer::Action::Reply, bigHeader},
        {"body over 8 MiB", ScriptServer::Action::Reply, bigBody},
    };
    for (const auto& c : cases) {
        ScriptServer server;
        server.Serve(c.action, c.reply);
        boost::system::error_code ec;
        std::string body = ZUMO::NET::detail::HttpGet("127.0.0.1", "/", ec, Opts(server.Port()));
        // A failed call returns an empty body even when part of the reply arrived, as in the
        // truncated case.
        EXPECT_TRUE(body.empty()) << c.name << ": " << body.size() << " bytes";
        EXPECT_TRUE(ec) << c.name;
    }
}

// The close path must not wait out a long read: the stop flag ends the call.
TEST_F(HttpClientTest, StopFlagEndsACallWaitingOnASilentServer)
{
    ScriptServer server;
    server.Serve(ScriptServer::Action::Silent);
    // The registry is process-wide, so the stop it sets reaches this call and must be cleared
    // before any other call runs.
    auto& workers = ZUMO::WorkerRegistry::Instance();
    std::thread closer([&] {
        std::this_thread::sleep_for(300ms);
        workers.RequestStop();
    });
    boost::system::error_code ec;
    auto start = std::chrono::steady_clock::now();
    // The 20s deadline means only the stop flag can end the call inside the 5s bound.
    std::string body = ZUMO::NET::detail::HttpGet("127.0.0.1", "/", ec, Opts(server.Port(), 20s));
    auto took = std::chrono::steady_clock::now() - start;
    closer.join();
    // Cleared before the second call, which would otherwise be stopped as well.
    workers.ClearStop();
    EXPECT_EQ(body, "");
    EXPECT_TRUE(ec) << "a stopped call is a failure";
    // The 250ms floor shows the call waited until the stop at about 300ms rather than failing at
    // once.
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 5s);

    // Cleared again, the next call runs as usual.
    ScriptServer ok;
    ok.Serve(ScriptServer::Action::Reply, kOk);
    EXPECT_EQ(ZUMO::NET::detail::HttpGet("127.0.0.1", "/", ec, Opts(ok.Port())), "hello") << ec.message();
}

// A window's run gives its calls a cancel: set from another thread, it ends
// the step under way (connect, write or read) long before its deadline.
TEST_F(HttpClientTest, TheCallersCancelEndsEveryStepLongBeforeItsDeadline)
{
    const struct {
        const char* name;
        Step step;
    } cases[] = {{"read", Step::Read}, {"write", Step::Write}, {"connect", Step::Connect}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The optional lets each case destroy its HeldAt, freeing fillers and server, right after
        // the call.
        std::optional<HeldAt> held(std::in_place, c.step);
        std::atomic<bool> cancel{false};
        // With 60s deadlines an end under 10s can only come from the cancel.
        ExchangeOptions o = Opts(held->server.Port(), 60s);
        // The client is given a pointer to the flag, so the flag must outlive the call; the
        // canceller is joined before the loop pass ends.
        o.cancel = &cancel;
        std::thread canceller([&] {
            std::this_thread::sleep_for(300ms);
            cancel = true;
        });
        boost::system::error_code ec;
        const auto start = std::chrono::steady_clock::now();
        const std::string body = held->Call(ec, o);
        const auto took = std::chrono::steady_clock::now() - start;
        canceller.join();
        held.reset();
        EXPECT_EQ(body, "");
        // A cancel reports operation_aborted, which keeps it apart from the timeout a deadline
        // gives.
        EXPECT_EQ(ec, boost::asio::error::operation_aborted) << ec.message();
        EXPECT_GE(took, 250ms);
        EXPECT_LT(took, 10s);
    }
    // The program's stop flag is untouched by a caller's cancel.
    EXPECT_FALSE(ZUMO::StopRequested());
}

// Each step ends at its own deadline, however long the other deadlines are
// (a full listen queue makes the kernel drop further SYNs, so the connect
// waits for its own).
TEST_F(HttpClientTest, EachStepEndsAtItsOwnDeadline)
{
    const struct {
        const char* name;
        Step step;
        std::chrono::milliseconds connect, write, read;
        // atLeast and within bound the time the call takes; a zero floor sets no lower bound.
        std::chrono::milliseconds atLeast, within;
    } cases[] = {
        {"read", Step::Read, 300ms, 300ms, 300ms, 250ms, 3s},
        {"write", Step::Write, 500ms, 500ms, 500ms, 0ms, 10s},
        {"connect", Step::Connect, 400ms, 5000ms, 5000ms, 0ms, 3s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<HeldAt> held(std::in_place, c.step);
        ExchangeOptions o = Opts(held->server.Port());
        o.connectTimeout = c.connect;
        o.writeTimeout = c.write;
        o.readTimeout = c.read;
        boost::system::error_code ec;
        const auto start = std::chrono::steady_clock::now();
        const std::string body = held->Call(ec, o);
        const auto took = std::chrono::steady_clock::now() - start;
        held.reset();
        EXPECT_EQ(body, "");
        // Every step that runs out its deadline reports beast's timeout.
        EXPECT_EQ(ec, boost::beast::error::timeout) << ec.message();
        EXPECT_GE(took, c.atLeast);
        EXPECT_LT(took, c.within);
    }
}

TEST_F(HttpClientTest, TargetsAndHostsWithControlCharactersOrBlanksAreRefused)
{
    ScriptServer server;
    server.Serve(ScriptServer::Action::Reply, kOk);
    // Each target holds a blank, a control character, a NUL or DEL, and the last host holds a
    // CRLF; all must be refused before anything is sent.
    const std::pair<std::string, std::string> cases[] = {
        {"127.0.0.1", "/a b"},
        {"127.0.0.1", "/a\r\nX-Injected: 1"},
        {"127.0.0.1", "/a\tb"},
        {"127.0.0.1", std::string("/a\0b", 4)},
        {"127.0.0.1", "/a\x7f"},
        {"127.0.0.1\r\nX: y", "/"},
    };
    for (const auto& [host, target] : cases) {
        boost::system::error_code ec;
        EXPECT_EQ(ZUMO::NET::detail::HttpGet(host, target, ec, Opts(server.Port())), "");
        EXPECT_EQ(ec.value(), ZUMO::NET::detail::kBadTarget);
        EXPECT_EQ(ZUMO::NET::detail::HttpPost(host, target, "b", ec, Opts(server.Port())), "");
        EXPECT_EQ(ec.value(), ZUMO::NET::detail::kBadTarget);
    }
    // The server saw none of them: the next good request is its first.
    boost::system::error_code ec;
    // The first good request proves the refused ones never reached the server.
    EXPECT_EQ(ZUMO::NET::detail::HttpGet("127.0.0.1", "/ok", ec, Opts(server.Port())), "hello");
    auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    // rfind at position 0 returning 0 checks that the request starts with "GET /ok ".
    EXPECT_EQ(reqs[0].rfind("GET /ok ", 0), 0u);
}

TEST_F(HttpClientTest, ErrorIsClearedAtTheStartOfEveryCall)
{
    ScriptServer server;
    server.Serve(ScriptServer::Action::Reply, kOk);
    // Preset to an error so the test shows a successful call clears ec rather than leaving it as
    // passed in.
    boost::system::error_code ec = boost::asio::error::connection_reset;
    EXPECT_EQ(ZUMO::NET::detail::HttpGet("127.0.0.1", "/", ec, Opts(server.Port())), "hello");
    EXPECT_FALSE(ec);
}

} // namespace
