/*
 * Fetches a provider name for the WAN address. GetIsp resolves a server, then runs one coroutine
 * on a private io_context that connects, writes the query line and reads until the server closes.
 * A connect deadline applies first, then a second deadline that covers the write and all reads. A
 * StopWatch ties the run to the program's close and cancels the socket whatever step is waiting.
 * NetnameOf picks the provider name out of the answer, and vQueryIsp tries the configured servers
 * in order until one answers.
 */
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "gCommon.h"
#include "net/isp.h"
#include "net/resolve.h"
#include "net/stopwatch.h"
#include "net/webservice.h"
#include "platform/codepage.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace ZUMO::NET {
namespace detail {

std::string GetIsp(const std::string& server, const std::string& query, error_code& ec, const WhoisOptions& opt)
{
    ec = error_code();
    std::string answer;
    // WHOIS-style servers read one query line, and CRLF ends it.
    const std::string request = query + "\r\n";
    if (server.empty()) {
        // The resolver would take an empty name for this machine.
        ec = asio::error::host_not_found;
        return answer;
    }
    if (StopWatch::GivenUp(nullptr)) {
        ec = asio::error::operation_aborted;
        return answer;
    }
    try {
        // The lookup's wait ends at the program's stop.
        const std::vector<tcp::endpoint> endpoints =
            ResolveTcp(server, std::to_string(opt.port), tcp::resolver::flags(), ec);
        if (ec) return answer;
        // Everything runs on this private context, so ioc.run() below returns only once the
        // coroutine and every pending handler are done.
        asio::io_context ioc;
        // Outside the coroutine: a deadline handler already queued when the
        // coroutine ends still finds them, and the generation tells it that
        // its deadline is no longer the current one.
        tcp::socket socket(ioc);
        asio::steady_timer timer(ioc);
        bool expired = false;
        unsigned generation = 0;
        // Each arm bumps generation. For example, arm sets it to 1 and disarm to 2, so a
        // connect-deadline handler already queued sees mine 1 != 2 and leaves the socket alone.
        auto arm = [&](std::chrono::milliseconds d) {
            const unsigned mine = ++generation;
            timer.expires_after(d);
            timer.async_wait([&, mine](const error_code& e) {
                if (e || mine != generation) return;
                expired = true;
                error_code ignored;
                socket.cancel(ignored);
                socket.close(ignored);
            });
        };
        auto disarm = [&] {
            ++generation;
            timer.cancel();
        };
        // The close path ends the lookup whatever step it waits on.
        StopWatch watch(ioc, nullptr, [&] {
            error_code ignored;
            socket.cancel(ignored);
            socket.close(ignored);
        });
        asio::spawn(
            ioc,
            [&](asio::yield_context yield) {
                // Done runs on every way out of the coroutine, the early returns included.
                struct Finished {
                    StopWatch& watch;
                    ~Finished() { watch.Done(); }
                } finished{watch};
                arm(opt.connectTimeout);
                asio::async_connect(socket, endpoints, yield[ec]);
                disarm();
                // The deadline's cancel shows up as an abort error; timed_out replaces it so the
                // caller can tell a deadline from a close.
                if (expired) ec = asio::error::timed_out;
                if (ec) return;
                expired = false;
                // One deadline from here covers the write and every read; it is not re-armed per
                // read.
                arm(opt.totalTimeout);
                asio::async_write(socket, asio::buffer(request), yield[ec]);
                if (expired) ec = asio::error::timed_out;
                if (ec) {
                    disarm();
                    return;
                }
                std::string received;
                char buf[4096];
                for (;;) {
                    // Reads are capped at the room left, so received never exceeds maxBytes. With
                    // 65536 and 4096-byte reads, the 16th full read leaves room 0, and the loop
                    // ends with ec clear, which counts as a complete answer.
                    std::size_t room = opt.maxBytes - received.size();
                    if (room == 0) break;
                    std::size_t n = socket.async_read_some(asio::buffer(buf, std::min(room, sizeof buf)), yield[ec]);
                    // Bytes that arrive with the final eof are kept; on any other error they are
                    // dropped, since answer is set only when ec is clear.
                    received.append(buf, n);
                    if (expired) ec = asio::error::timed_out;
                    if (ec == asio::error::eof) {
                        ec = error_code();
                        break;
                    }
                    if (ec) break;
                }
                disarm();
                if (ec) return;
                answer = std::move(received);
                socket.shutdown(tcp::socket::shutdown_both, ec);
            },
            boost::coroutines::attributes(64 * 1024));
        ioc.run();
        // A close during the run wins over any answer already received.
        if (watch.Stopped()) {
            answer.clear();
            ec = asio::error::operation_aborted;
        }
    } catch (const std::exception&) {
        ec = asio::error::no_memory;
        answer.clear();
    }
    return answer;
}

bool NetnameOf(const std::string& answer, wxString& name)
{
    static const std::string kMarker = "netname:";
    // Only the first marker counts, and it is matched case-sensitively. For example, "netname:
    // NET-A\r\n" gives rest "  NET-A\r", which is trimmed to "NET-A". A marker followed only by
    // blanks yields an empty name but still returns true.
    const std::size_t at = answer.find(kMarker);
    if (at == std::string::npos) return false;
    std::string rest = answer.substr(at + kMarker.size());
    const std::size_t end = rest.find('\n');
    if (end == std::string::npos) return false;
    rest.resize(end);
    static const char* const kBlank = " \t\r\n\v\f";
    const std::size_t first = rest.find_first_not_of(kBlank);
    if (first == std::string::npos) {
        rest.clear();
    } else {
        rest = rest.substr(first, rest.find_last_not_of(kBlank) - first + 1);
    }
    name = ZUMO::CodePage::FromAnsi(rest);
    return true;
}

} // namespace detail

std::string isp::get_isp(const std::string& server, const std::string& query, error_code& ec)
{
    detail::WhoisOptions opt;
    // Port and both deadlines come from the current route; maxBytes stays at its default.
    const auto route = detail::CurrentRoute();
    opt.port = route.whoisPort;
    opt.connectTimeout = route.whoisConnect;
    opt.totalTimeout = route.whoisTotal;
    return detail::GetIsp(server, query, ec, opt);
}

} // namespace ZUMO::NET

void vQueryIsp()
{
    if (!gpCom) return;
    const std::string query = ZUMO::CodePage::ToAnsi(gpCom->gszWan_ip.Get());
    // Servers are tried in order, and an empty answer (any failure) moves on to the next. The
    // first non-empty answer ends the loop even without a netname line, and then gszIsp is left as
    // it was.
    for (int index = 0; index < 3; ++index) {
        const std::string server = gpCom->gszWhois_Server[index].ToStdString(wxConvUTF8);
        auto lookup = std::make_shared<ZUMO::NET::isp>();
        boost::system::error_code ec;
        const std::string answer = lookup->get_isp(server, query, ec);
        // Checked after each lookup, because a lookup cut short by the close also returns empty.
        if (ZUMO::StopRequested()) return; // the program is closing: no further server
        if (answer.empty()) continue;
        wxString name;
        if (ZUMO::NET::detail::NetnameOf(answer, name)) gpCom->gszIsp = name;
        break;
    }
}
