#include <utility>

#include <functional>
#include <iostream>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "common/workers.h"
#include "net/httpclient.h"
#include "net/resolve.h"
#include "net/stopwatch.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace ZUMO::NET {
namespace detail {
namespace {

class HttpCategoryImpl : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "velmora.http"; }
    std::string message(int value) const override
    {
        if (value == kBadTarget) return "request target or host holds control characters or blanks";
        return "HTTP client error " + std::to_string(value);
    }
};

// Beast writes the target and host as given, line ends included: refuse
// anything that could end the request line or a field early.
bool IsSafeRequestText(const std::string& text)
{
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7f) return false;
    return true;
}

wxString CookieText()
{
    return gpCom ? gpCom->gszCookie.Get() : wxString();
}

// The cookie is kept byte for byte (Latin-1 maps each byte to one unit).
std::string CookieBytes()
{
    wxString c = CookieText();
    std::string out;
    out.reserve(c.length());
    for (wxUniChar ch : c) out.push_back(static_cast<char>(static_cast<unsigned char>(ch.GetValue() & 0xff)));
    return out;
}

void StoreCookie(const std::string& pair)
{
    if (!gpCom) return;
    gpCom->gszCookie.Set(wxString(pair.data(), wxConvISO8859_1, pair.size()));
}

enum class Method { Get, Post };

// The step an exchange waits on, so the close path can cancel it instead of
// waiting out a 30 s read.
struct InFlight {
    beast::tcp_stream* stream = nullptr;
};

// One exchange inside the coroutine, to the host's resolved endpoints. Every
// step reports through ec; nothing here throws (an exception on a coroutine
// stack is not safe here).
void Exchange(asio::io_context& ioc, asio::yield_context yield, Method method, const std::string& host,
              const std::vector<tcp::endpoint>& endpoints, const std::string& target, const std::string& body,
              const ExchangeOptions& opt, std::string& result, error_code& ec, InFlight& flight)
{
    // Declared first, so it forgets the step after it is gone.
    struct Forget {
        InFlight& f;
        ~Forget() { f.stream = nullptr; }
    } forget{flight};
    const bool verbose = method == Method::Get;
    auto executor = ioc.get_executor();

    beast::tcp_stream stream(executor);
    flight.stream = &stream;
    stream.expires_after(opt.connectTimeout);
    stream.async_connect(endpoints, yield[ec]);
    if (ec) {
        if (verbose) std::cout << ec.message() << std::endl;
        return;
    }
    stream.expires_never();

    http::request<http::string_body> req;
    req.method(method == Method::Get ? http::verb::get : http::verb::post);
    req.target(target);
    req.version(11);
    std::string hostField = host;
    if (method == Method::Get && !endpoints.empty()) {
        const auto first = endpoints.front().address();
        if (first.is_v6() && host.find(first.to_string()) != std::string::npos) hostField = "[" + host + "]";
    }
    req.set(http::field::host, hostField);
    req.set(http::field::user_agent, "Boost.Beast/277");
    const std::string cookie = CookieBytes();
    if (method == Method::Post) req.set(http::field::content_type, "application/x-www-form-urlencoded");
    if (!cookie.empty()) req.set(http::field::cookie, cookie);
    if (method == Method::Post) {
        req.set(http::field::content_length, std::to_string(body.size()));
        req.body() = body;
    }

    stream.expires_after(opt.writeTimeout);
    http::async_write(stream, req, yield[ec]);
    if (ec) {
        if (verbose) std::cout << ec.message() << std::endl;
        return;
    }

    // Beast's own limits (8 KiB header, 8 MiB body) bound the response.
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.header_limit(8 * 1024);
    stream.expires_after(opt.readTimeout);
    constexpr std::uint64_t kBodyLimit = 8 * 1024 * 1024;
    parser.body_limit(kBodyLimit);
    http::async_read_header(stream, buffer, parser, yield[ec]);
    if (ec) return;
    // The parser's own check of a declared length is not applied on this
    // road (seen with 1.74), so the declared length is checked here.
    if (parser.content_length() && *parser.content_length() > kBodyLimit) {
        ec = http::error::body_limit;
        return;
    }
    http::async_read(stream, buffer, parser, yield[ec]);
    if (ec) return;
    if (parser.get().body().size() > kBodyLimit) {
        ec = http::error::body_limit;
        return;
    }
    auto& res = parser.get();

    if (method == Method::Get) {
        for (const auto& field : res) {
            // The standard name, whatever case the server wrote.
            if (std::string(http::to_string(field.name())).find("Set-Cookie") == std::string::npos &&
                std::string(field.name_string()).find("Set-Cookie") == std::string::npos)
                continue;
            const std::string value(field.value());
            const auto semi = value.find(';');
            if (semi != std::string::npos) StoreCookie(value.substr(0, semi));
        }
    }
    stream.expires_never();
    stream.socket().shutdown(tcp::socket::shutdown_both, ec);

    // The status is not examined: the service may answer with any status,
    // and the callers go by the body alone (an empty one is their failure).
    result = std::move(res.body());
}

std::string Run(Method method, const std::string& host, const std::string& target, const std::string& body,
                error_code& ec, const ExchangeOptions& opt)
{
    ec = error_code();
    std::string result;
    if (!IsSafeRequestText(target) || !IsSafeRequestText(host)) {
        ec = error_code(kBadTarget, HttpCategory());
        return result;
    }
    if (StopWatch::GivenUp(opt.cancel)) {
        ec = asio::error::operation_aborted;
        return result;
    }
    try {
        // The lookup's wait ends at the program's stop or the caller's cancel.
        const std::vector<tcp::endpoint> endpoints =
            ResolveTcp(host, std::to_string(opt.port), tcp::resolver::flags(), ec, opt.cancel);
        if (ec) {
            if (method == Method::Get) std::cout << ec.message() << std::endl;
            return result;
        }
        asio::io_context ioc;
        InFlight flight;
        // Has the program begun to close, or the caller given up?
        StopWatch watch(ioc, opt.cancel, [&flight] {
            if (flight.stream) flight.stream->cancel();
        });
        asio::spawn(asio::make_strand(ioc), [&](asio::yield_context yield) {
            Exchange(ioc, yield, method, host, endpoints, target, body, opt, result, ec, flight);
            watch.Done();
        });
        ioc.run();
        if (watch.Stopped()) {
            result.clear();
            if (!ec) ec = asio::error::operation_aborted;
        }
    } catch (const std::exception&) {
        // Only allocation failures can get here.
        result.clear();
        ec = asio::error::no_memory;
    }
    return result;
}

} // namespace

const boost::system::error_category& HttpCategory()
{
    static const HttpCategoryImpl category;
    return category;
}

std::string HttpGet(const std::string& host, const std::string& target, error_code& ec,
                    const ExchangeOptions& options)
{
    return Run(Method::Get, host, target, std::string(), ec, options);
}

std::string HttpPost(const std::string& host, const std::string& target, std::string body, error_code& ec,
                     const ExchangeOptions& options)
{
    return Run(Method::Post, host, target, body, ec, options);
}

} // namespace detail

KeyValueMap httpclient::dnsresolve(const std::string& host, const std::string& service, error_code& ec,
                                   const std::atomic<bool>* cancel)
{
    ec = error_code();
    KeyValueMap result{{wxString("IPv4"), wxString()}, {wxString("IPv6"), wxString()}};
    // The resolver would take an empty name for this machine.
    if (host.empty()) {
        ec = asio::error::host_not_found;
        return result;
    }
    std::string v4, v6;
    try {
        for (const tcp::endpoint& e : ResolveTcp(host, service, tcp::resolver::address_configured, ec, cancel)) {
            const auto address = e.address();
            if (address.is_v4() && v4.empty()) v4 = address.to_string();
            if (address.is_v6() && v6.empty()) v6 = address.to_string();
            if (!v4.empty() && !v6.empty()) break;
        }
    } catch (const std::exception&) {
        ec = asio::error::no_memory;
        v4.clear();
        v6.clear();
    }
    result[wxString("IPv4")] = wxString::FromAscii(v4.c_str());
    result[wxString("IPv6")] = wxString::FromAscii(v6.c_str());
    return result;
}

std::string httpclient::http_get(const std::string& host, const std::string& target, error_code& ec)
{
    return detail::HttpGet(host, target, ec, detail::ExchangeOptions());
}

std::string httpclient::http_post(const std::string& host, const std::string& target, std::string body,
                                  error_code& ec)
{
    return detail::HttpPost(host, target, std::move(body), ec, detail::ExchangeOptions());
}

} // namespace ZUMO::NET
