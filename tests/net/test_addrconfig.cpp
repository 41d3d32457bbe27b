// Lookups on a line that has IPv4 but no IPv6: a name with addresses of both
// families must resolve to its IPv4 ones only (the resolver's
// address-configured flag), so nothing offers or tries an IPv6 address the
// line cannot reach. Each case runs in a child of its own, in a network
// namespace whose one interface besides loopback (a veth end) carries an
// IPv4 address and has IPv6 turned off: its link-local address would count
// as configured IPv6, loopback's ::1 does not. A mount namespace puts a
// hosts file of its own over the system's, giving the server's name an
// address of each family.
#include <arpa/inet.h>
#include <netdb.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "gCommon.h"
#include "net/ftp_script_server.h"
#include "net/httpclient.h"
#include "net/session_support.h"
#include "support/netns_child.h"

namespace {

using namespace velmora_test;

constexpr const char* kHost = "ftp.dualstack.example";
constexpr const char* kV4 = "192.0.2.1";
constexpr const char* kV6 = "2001:db8::1";

// What an IPv6 address in a case's answer means.
constexpr const char* kLost = "the name's IPv6 address was offered on a line with no IPv6: the lookup no longer asks "
                              "for the families of configured addresses only (address_configured)";

constexpr int kNoLine = 77;      // no veth in this kernel, or no ip tool
constexpr int kLineBroken = 90;  // the line is not what the cases need

int Sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// The system's own answer for kHost with the given flags, addresses in its
// order, or its error.
std::string SystemLookup(int flags)
{
    addrinfo hints{};
    hints.ai_flags = flags;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(kHost, "21", &hints, &list);
    if (rc != 0) return ::gai_strerror(rc);
    std::string out;
    for (const addrinfo* a = list; a; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = "";
        const void* p = &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr;
        if (a->ai_family == AF_INET) p = &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
        ::inet_ntop(a->ai_family, p, text, sizeof text);
        out += (out.empty() ? "" : " ") + std::string(text);
    }
    ::freeaddrinfo(list);
    return out;
}

// In the child's fresh network namespace: the IPv4-only line and the hosts
// file, then checks that the system's resolver sees them as the cases need.
int MakeIpv4OnlyLine(std::string& msg)
{
    if (Sh("ip -V") != 0 || Sh("ip link add ac0 type veth peer name ac1") != 0)
        return msg = "no ip tool or no veth links", kNoLine;
    // Off before the links come up, so no link-local address ever appears.
    if (!WriteProc("/proc/sys/net/ipv6/conf/ac0/disable_ipv6", "1") ||
        !WriteProc("/proc/sys/net/ipv6/conf/ac1/disable_ipv6", "1"))
        return msg = "IPv6 not turned off on the veth links", kLineBroken;
    if (Sh(std::string("ip addr add ") + kV4 + "/24 dev ac0") != 0 || Sh("ip link set ac0 up") != 0 ||
        Sh("ip link set ac1 up") != 0)
        return msg = "the veth links not set up", kLineBroken;

    std::string path = ::testing::TempDir() + "velmora-hosts-XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd < 0) return msg = "no hosts file", kLineBroken;
    const std::string hosts =
        std::string("127.0.0.1 localhost\n") + kV4 + " " + kHost + "\n" + kV6 + " " + kHost + "\n";
    const bool written = ::write(fd, hosts.data(), hosts.size()) == static_cast<ssize_t>(hosts.size());
    ::close(fd);
    const bool mounted = written && ::unshare(CLONE_NEWNS) == 0 &&
                         ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                         ::mount(path.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
    ::unlink(path.c_str());
    if (!mounted) return msg = "the hosts file not mounted over the system's", kLineBroken;

    // Without the flag the name has both families (so a lost flag shows);
    // with it, the system counts this line as IPv4 only.
    const std::string both = SystemLookup(0);
    if (both.find(kV4) == std::string::npos || both.find(kV6) == std::string::npos)
        return msg = std::string("the system resolves ") + kHost + " without flags to \"" + both + "\"", kLineBroken;
    const std::string configured = SystemLookup(AI_ADDRCONFIG);
    if (configured != kV4)
        return msg = std::string("the system resolves ") + kHost + " for configured addresses to \"" + configured +
                     "\": this line does not count as IPv4 only",
               kLineBroken;
    return 0;
}

// body run on the IPv4-only line: rc 0 and what it saw there, kNoLine where
// no such line can be made, else why the line was not made (or -1 when the
// child died).
struct LineRun {
    int rc;
    std::string text;
};
LineRun OnIpv4OnlyLine(const std::function<std::string()>& body)
{
    ChildOptions o;
    o.allowPingSockets = false;
    LineRun r;
    r.rc = RunInChild(o, [&](std::string& m) {
        ::alarm(60); // every wait of the body is bounded far inside this
        const int made = MakeIpv4OnlyLine(m);
        if (made != 0) return made;
        m = body();
        return 0;
    }, &r.text);
    return r;
}

// The FTP session looks the server's name up itself. Its log says which
// addresses it was offered ("Trying ...", one per address, in order, until
// one connects) and which it tried to connect to: only the IPv4 address,
// whether the session is for IPv4 and the server answers or refuses, or is
// for IPv6 and so has nothing to try at all.
TEST(Ipv4OnlyLine, FtpSessionIsOfferedOnlyTheIpv4Address)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for the network and mount namespaces";
    const struct {
        const char* name;
        const char* mode;
        bool listening;
        const char* seen;
    } cases[] = {
        {"IPv4 session, the server answers", "v4", true, "tried 192.0.2.1; connects begun 1; connected yes"},
        {"IPv4 session, the server refuses", "v4", false, "tried 192.0.2.1; connects begun 1; connected no"},
        // Nothing listens: it has no address of its family to try.
        {"IPv6 session", "v6", false, "tried 192.0.2.1; connects begun 0; connected no"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LineRun seen = OnIpv4OnlyLine([&] {
            unsigned short port = 0;
            std::unique_ptr<FtpScriptServer> srv;
            if (c.listening) {
                srv = std::make_unique<FtpScriptServer>(FtpScript{}, kV4);
                port = srv->Port();
            } else {
                FtpScriptServer gone(FtpScript{}, kV4);
                port = gone.Port();
            }
            LogCapture log;
            SessionRun run;
            run.s->m_ullQuitGraceMs = 30000; // the server's 221 ends it, far inside
            run.Start(std::to_string(port), c.mode, "download", kHost);
            if (c.listening) {
                if (!run.WaitBytes(1, std::chrono::seconds(10))) return std::string("no byte downloaded within 10 s");
                run.s->PostQuit();
            }
            if (run.SecondsToEnd() < 0) return std::string("the session did not end within 10 s");
            const std::string own = "(thread" + std::to_string(run.s->m_ullSessionNo) + ") ";
            std::string tried;
            int begun = 0;
            for (const auto& line : log.Lines()) {
                const std::string l = line.utf8_string();
                if (l.rfind(own + "Trying ", 0) == 0) tried += " " + l.substr(own.size() + 7);
                if (l == own + "Start the asynchronous connect operation.") ++begun;
            }
            return "tried" + tried + "; connects begun " + std::to_string(begun) + "; connected " +
                   (run.connected.load() ? "yes" : "no");
        });
        if (seen.rc == kNoLine) GTEST_SKIP() << seen.text;
        ASSERT_EQ(seen.rc, 0) << "no IPv4-only line: " << seen.text;
        EXPECT_EQ(seen.text, c.seen) << (seen.text.find(kV6) != std::string::npos ? kLost : "");
    }
}

// The probe and FTP hosts' addresses for the report: no IPv6 one where the
// line has none.
TEST(Ipv4OnlyLine, DnsResolveGivesNoIpv6Address)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for the network and mount namespaces";
    const LineRun seen = OnIpv4OnlyLine([] {
        boost::system::error_code ec;
        const KeyValueMap r = ZUMO::NET::httpclient().dnsresolve(kHost, "21", ec);
        return "IPv4 " + MapValueOrEmpty(r, "IPv4").utf8_string() + "; IPv6 " +
               MapValueOrEmpty(r, "IPv6").utf8_string() + "; " + (ec ? ec.message() : "found");
    });
    if (seen.rc == kNoLine) GTEST_SKIP() << seen.text;
    ASSERT_EQ(seen.rc, 0) << "no IPv4-only line: " << seen.text;
    EXPECT_EQ(seen.text, "IPv4 192.0.2.1; IPv6 ; found") << (seen.text.find(kV6) != std::string::npos ? kLost : "");
}

} // namespace
