#include "net/asynctcpclient.h"

#include <chrono>
#include <cstdio>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <boost/regex.hpp>

#include "gCommon.h"
#include "net/resolve.h"

namespace ZUMO {
namespace NET {

std::atomic<u64> gullFtpSessionCount{0};
std::shared_mutex gFtpCounterMutex;

namespace {
constexpr u64 kDefaultBuffer = 32768;
constexpr u64 kMaxBuffer = 4ull * 1024 * 1024;
// Control bytes held while waiting for a line end; a longer line ends the read.
constexpr std::size_t kMaxReplyBuffer = 64 * 1024;

const boost::regex& ReplyPattern()
{
    // "." matches "\r" here, so a reply line keeps its CR and still matches.
    static const boost::regex re("^([0-9]+)(\\-| |$)(.*)$");
    return re;
}

// Server bytes for the log: printable ASCII kept, the rest escaped.
std::string Printable(const std::string& s)
{
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

bool ParseNumber(const std::string& s, long max, long& value)
{
    std::size_t b = s.find_first_not_of(' ');
    std::size_t e = s.find_last_not_of(' ');
    if (b == std::string::npos) return false;
    long v = 0;
    for (std::size_t i = b; i <= e; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
        if (v > max) return false;
    }
    value = v;
    return true;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// A CR LF inside a value would end its command line and start another.
bool HasControl(const std::string& s)
{
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}
} // namespace

u64 ClampFtpBufferSize(long long size)
{
    if (size <= 0) return kDefaultBuffer;
    if (static_cast<unsigned long long>(size) > kMaxBuffer) return kMaxBuffer;
    return static_cast<u64>(size);
}

std::optional<FtpReplyLine> ParseReplyLine(const std::string& line)
{
    boost::smatch m;
    if (!boost::regex_match(line, m, ReplyPattern()) || m[1].length() > 6) return std::nullopt;
    return FtpReplyLine{std::stoi(m[1].str()), m[2].str() == "-", m[3].str()};
}

bool ParsePasvReply(const std::string& text, std::string& host, std::string& port)
{
    std::size_t open = text.find('(');
    if (open == std::string::npos) return false;
    std::string rest = text.substr(open + 1);
    std::size_t close = rest.find(')');
    if (close != std::string::npos) rest.resize(close);
    long f[6];
    std::size_t pos = 0;
    for (int i = 0; i < 6; ++i) {
        std::size_t comma = (i < 5) ? rest.find(',', pos) : rest.size();
        if (comma == std::string::npos) return false;
        if (!ParseNumber(rest.substr(pos, comma - pos), 255, f[i])) return false;
        pos = comma + 1;
    }
    long p = f[4] * 256 + f[5];
    if (p == 0) return false;
    host = std::to_string(f[0]) + "." + std::to_string(f[1]) + "." + std::to_string(f[2]) + "." +
           std::to_string(f[3]);
    port = std::to_string(p);
    return true;
}

bool ParseEpsvReply(const std::string& text, std::string& port)
{
    if (text.find('(') == std::string::npos && text.find(')') == std::string::npos) return false;
    std::vector<std::string> fields;
    std::size_t pos = 0;
    for (;;) {
        std::size_t bar = text.find('|', pos);
        fields.push_back(text.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos));
        if (bar == std::string::npos) break;
        pos = bar + 1;
    }
    long p = 0;
    if (fields.size() < 4 || !ParseNumber(fields[3], 65535, p) || p == 0) return false;
    port = std::to_string(p);
    return true;
}

asynctcpclient::asynctcpclient(boost::asio::io_context& ctx, u64 connectTimeoutSec, u64 bufferSize)
    : m_ullBufferSize(bufferSize), m_ctx(ctx), m_cmdSocket(ctx), m_dataSocket(ctx),
      m_cmdDeadline(ctx), m_dataDeadline(ctx), m_ullConnectTimeout(connectTimeoutSec), m_szState("initial"),
      m_strand(ctx.get_executor())
{
    m_ullSessionNo = gullFtpSessionCount.fetch_add(1);
    if (gpCom) m_pConnected = &gpCom->gbFtpConnected;
    std::printf(">> Session%llu constructing\n", static_cast<unsigned long long>(m_ullSessionNo));
}

asynctcpclient::~asynctcpclient() = default;

void asynctcpclient::Log(const std::string& rest) const
{
    vSavelog(wxString::FromUTF8(("(thread" + std::to_string(m_ullSessionNo) + rest).c_str()));
}

void asynctcpclient::PostQuit()
{
    m_lookupCancel.store(true);
    boost::asio::post(m_ctx, [this] { Quit(); });
}

void asynctcpclient::PostStart(const std::string& host, const std::string& port, const std::string& mode,
                               const std::string& user, const std::string& password, const std::string& direction)
{
    boost::asio::post(m_ctx, [=, this] { Start(host, port, mode, user, password, direction); });
}

void asynctcpclient::PostStop()
{
    m_lookupCancel.store(true);
    boost::asio::post(m_ctx, [this] { Stop(); });
}

void asynctcpclient::Start(const std::string& host, const std::string& port, const std::string& mode,
                           const std::string& user, const std::string& password, const std::string& direction)
{
    m_szHost = host;
    m_szPort = port;
    m_szMode = mode;
    m_szUser = user;
    m_szPassword = password;
    m_szDirection = direction;
    if (m_ullBufferSize == 0) m_ullBufferSize = kDefaultBuffer;
    if (m_ullBufferSize > kMaxBuffer) m_ullBufferSize = kMaxBuffer;
    const char* refused = HasControl(user)       ? "user name"
                          : HasControl(password) ? "password"
                          : direction == "download" && HasControl(m_szFileName) ? "file name"
                                                                                 : nullptr;
    if (refused) {
        Log(std::string(") refused to log in: the ") + refused + " holds a control character");
        StopNotConnect();
        return;
    }
    ResolveOrUse(host, port, true);
}

// An address text needs no resolver (and no configured address of its
// family, which the resolver flag would ask for).
void asynctcpclient::ResolveOrUse(const std::string& host, const std::string& port, bool control)
{
    auto done = [this, control](const boost::system::error_code& ec, std::vector<tcp::endpoint> eps) {
        if (control)
            handle_resolve_cmd(ec, std::move(eps));
        else
            handle_resolve_data(ec, std::move(eps));
    };
    if (host.empty()) {
        // The resolver would take an empty name for this machine.
        boost::asio::post(m_ctx, [done]() mutable { done(boost::asio::error::host_not_found, {}); });
        return;
    }
    boost::system::error_code aec;
    auto addr = boost::asio::ip::make_address(host, aec);
    long p = 0;
    if (!aec && ParseNumber(port, 65535, p)) {
        std::vector<tcp::endpoint> eps{tcp::endpoint(addr, static_cast<unsigned short>(p))};
        boost::asio::post(m_ctx, [done, eps]() mutable { done(boost::system::error_code(), std::move(eps)); });
        return;
    }
    // On the session's thread; the wait ends at the program's stop or at a
    // PostStop/PostQuit. The answer comes through the context as before.
    boost::system::error_code ec;
    std::vector<tcp::endpoint> eps = ResolveTcp(host, port, tcp::resolver::address_configured, ec, &m_lookupCancel);
    boost::asio::post(m_ctx, [done, ec, eps = std::move(eps)]() mutable { done(ec, std::move(eps)); });
}

void asynctcpclient::handle_resolve_cmd(const boost::system::error_code& ec, std::vector<tcp::endpoint> eps)
{
    if (m_bStopped) return;
    if (ec) {
        Log(") asynctcpclient handle_resolve_cmd Error: " + ec.message());
        return;
    }
    m_endpoints = std::move(eps);
    start_connect_cmd(0);
    m_cmdDeadline.async_wait([this](const boost::system::error_code&) { check_deadline_cmd(); });
}

void asynctcpclient::start_connect_cmd(std::size_t pos)
{
    if (m_bStopped) return;
    for (; pos < m_endpoints.size(); ++pos) {
        const tcp::endpoint& ep = m_endpoints[pos];
        Log(") Trying " + ep.address().to_string());
        if (m_szMode == "v4" && ep.address().is_v6()) {
            Log(") mode is v4 but address is v6...");
            continue;
        }
        if (m_szMode == "v6" && ep.address().is_v4()) {
            Log(") mode is v6 but address is v4...");
            continue;
        }
        Log(") Set a deadline for the connect operation.");
        m_cmdDeadline.expires_after(std::chrono::seconds(m_ullConnectTimeout));
        Log(") Start the asynchronous connect operation.");
        m_cmdSocket.async_connect(ep, [this, pos](const boost::system::error_code& e) { handle_connect_cmd(e, pos); });
        return;
    }
    Log(") There are no more endpoints to try. Shut down the client.");
    m_cmdDeadline.expires_at(boost::asio::steady_timer::time_point::min());
    m_cmdDeadline.async_wait([this](const boost::system::error_code&) { StopNotConnect(); });
}

void asynctcpclient::handle_connect_cmd(const boost::system::error_code& ec, std::size_t pos)
{
    if (m_bStopped) return;
    if (!m_cmdSocket.is_open()) {
        Log(") Connect timed out");
        start_connect_cmd(pos + 1);
        return;
    }
    if (ec) {
        Log(") Connect error: " + ec.message());
        boost::system::error_code ignore;
        m_cmdSocket.close(ignore);
        start_connect_cmd(pos + 1);
        return;
    }
    if (m_pConnected) m_pConnected->store(true);
    m_szServerAddr = m_endpoints[pos].address().to_string();
    Log(") Connected to " + m_szServerAddr);
    m_szState = "async_connect";
    start_read_reply();
}

void asynctcpclient::start_read_reply()
{
    // The reply deadline guards command replies only: during a transfer the
    // control connection may rightly stay silent for as long as the run lasts.
    if (!m_bTransfer && !m_bQuitting) m_cmdDeadline.expires_after(std::chrono::seconds(m_ullReplyTimeoutSec));
    boost::asio::async_read_until(m_cmdSocket, boost::asio::dynamic_buffer(m_szReplyBuffer, kMaxReplyBuffer), "\n",
                                  [this](const boost::system::error_code& ec, std::size_t n) { handle_read_reply(ec, n); });
}

void asynctcpclient::handle_read_reply(const boost::system::error_code& ec, std::size_t n)
{
    if (m_bStopped) return;
    if (ec) {
        if (m_bQuitting) {
            Stop();
            return;
        }
        Log(") Error on receive: " + ec.message());
        // Nothing more can come from the server: QUIT goes out if it can,
        // and the session ends when that write is done.
        m_bReadEnded = true;
        Quit();
        return;
    }
    std::string line = m_szReplyBuffer.substr(0, n - 1);
    m_szReplyBuffer.erase(0, n);
    if (!line.empty()) HandleLine(line);
    if (m_bStopped) return;
    start_read_reply();
}

void asynctcpclient::HandleLine(const std::string& line)
{
    Log(") Received: " + Printable(line));
    const std::optional<FtpReplyLine> reply = ParseReplyLine(line);
    // A multi-line reply is acted on at its first line only; its further
    // lines, the closing "NNN " line included, are not acted on again.
    if (m_iMultiCode >= 0) {
        if (reply && !reply->more && reply->code == m_iMultiCode) m_iMultiCode = -1;
        return;
    }
    if (!reply) return;
    if (reply->more) m_iMultiCode = reply->code;
    ProcessReply(reply->code, reply->text);
}

void asynctcpclient::check_deadline_cmd()
{
    if (m_bStopped) return;
    if (m_cmdDeadline.expiry() <= boost::asio::steady_timer::clock_type::now()) {
        if (m_bQuitting) {
            Log(") quit grace time over");
            Stop();
            return;
        }
        boost::system::error_code ignore;
        m_cmdSocket.close(ignore);
        m_cmdDeadline.expires_at(boost::asio::steady_timer::time_point::max());
    }
    m_cmdDeadline.async_wait([this](const boost::system::error_code&) { check_deadline_cmd(); });
}

void asynctcpclient::SendCommand(std::string text)
{
    if (m_bStopped) return;
    m_writeQueue.push_back(std::move(text));
    // One write at a time on the control socket; each text stays queued until
    // its write has completed.
    if (m_writeQueue.size() == 1) WriteNext();
}

void asynctcpclient::WriteNext()
{
    boost::asio::async_write(m_cmdSocket, boost::asio::buffer(m_writeQueue.front()),
                             [this](const boost::system::error_code& ec, std::size_t) { handle_write_cmd(ec); });
}

void asynctcpclient::handle_write_cmd(const boost::system::error_code& ec)
{
    if (m_bStopped) return;
    if (ec) {
        if (!m_bQuitting) Log(") Error on heartbeat: " + ec.message());
        Stop();
        return;
    }
    m_writeQueue.pop_front();
    if (!m_writeQueue.empty())
        WriteNext();
    else if (m_bQuitting && m_bReadEnded)
        Stop();
}

void asynctcpclient::Quit()
{
    if (m_bStopped || m_bQuitting) return;
    // No control connect under way (not begun yet, or between endpoints): no
    // server is owed a QUIT, and no connection may begin after the quit.
    if (!m_cmdSocket.is_open()) {
        Stop();
        return;
    }
    m_bQuitting = true;
    CloseData();
    m_dataDeadline.cancel();
    m_cmdDeadline.expires_after(std::chrono::milliseconds(m_ullQuitGraceMs));
    SendCommand("QUIT\r\n");
}

void asynctcpclient::Stop()
{
    Log(") Stop... ");
    m_bStopped = true;
    boost::system::error_code ignore;
    if (m_cmdSocket.is_open()) m_cmdSocket.close(ignore);
    if (m_dataSocket.is_open()) CloseData();
    m_cmdDeadline.cancel();
    m_dataDeadline.cancel();
}

void asynctcpclient::StopNotConnect()
{
    Log(") StopNotConnect... ");
    m_bStopped = true;
    m_cmdDeadline.cancel();
}

void asynctcpclient::ProcessReply(int code, const std::string& text)
{
    std::unique_lock<std::shared_mutex> lock(gFtpCounterMutex);
    const std::string file = m_szFileName.empty() ? std::string("test_8192m.zip") : m_szFileName;
    if (m_bQuitting) {
        // After QUIT only the server's goodbye matters.
        if (code == 221 || code == 421 || code == 426 || code == 451) Stop();
        return;
    }
    switch (code) {
    case 220:
        if (!m_cmdSocket.is_open()) {
            std::printf("Thread %llu cmdsocket is not opened!!!\n", static_cast<unsigned long long>(m_ullSessionNo));
            Stop();
        } else if (m_szState == "async_connect") {
            std::printf("Thread %llu is Connected!!!\n", static_cast<unsigned long long>(m_ullSessionNo));
            Log(") is Connected!!!");
            m_szState = "login";
            SendCommand("USER " + m_szUser + "\r\n");
        }
        break;
    case 331:
        SendCommand("PASS " + m_szPassword + "\r\n");
        break;
    case 230:
        SendCommand("FEAT\r\n");
        break;
    case 211:
        if (!StartsWith(text, "End")) SendCommand("TYPE I\r\n");
        break;
    case 200:
        if (m_szDirection == "download")
            SendCommand("SIZE " + file + "\r\n");
        else if (m_szDirection == "upload")
            SendCommand("CWD uploads\r\n");
        break;
    case 213:
    case 250:
        if (m_szMode == "v4")
            SendCommand("PASV\r\n");
        else if (m_szMode == "v6")
            SendCommand("EPSV\r\n");
        break;
    case 227:
    case 229:
        // One data connection per session: a passive reply once it is set
        // up (a server's repeated or stray 227/229) would connect the socket
        // in use again and end the transfer.
        if (m_bDataSetup) {
            Log(") passive reply ignored: the data connection is set up");
            break;
        }
        if (m_szMode == "v4")
            handle_pasv(text);
        else if (m_szMode == "v6")
            handle_epsv(text);
        if (m_szDirection == "download")
            SendCommand("RETR " + file + "\r\n");
        else if (m_szDirection == "upload")
            SendCommand("STOR test_8192m.zip\r\n");
        break;
    case 426:
    case 451:
        m_szState = "receivequit";
        Stop();
        break;
    case 530:
    case 421:
        if (m_cmdSocket.is_open()) {
            SendCommand("QUIT\r\n");
            boost::system::error_code ignore;
            m_cmdSocket.shutdown(tcp::socket::shutdown_both, ignore);
            Stop();
        }
        break;
    default:
        // 550 and the rest: no reaction; the reply deadline ends a session
        // that gets no further.
        break;
    }
}

void asynctcpclient::handle_pasv(const std::string& text)
{
    if (m_bStopped) return;
    if (text.find('(') == std::string::npos && text.find(')') == std::string::npos) return;
    std::string host, port;
    if (!parse_pasv(text, host, port)) return;
    m_bDataSetup = true;
    ResolveOrUse(host, port, false);
}

bool asynctcpclient::parse_pasv(const std::string& text, std::string& host, std::string& port) const
{
    return ParsePasvReply(text, host, port);
}

void asynctcpclient::handle_epsv(const std::string& text)
{
    if (m_bStopped) return;
    std::string port;
    if (!ParseEpsvReply(text, port)) return;
    m_bDataSetup = true;
    ResolveOrUse(m_szServerAddr.empty() ? m_szHost : m_szServerAddr, port, false);
}

void asynctcpclient::handle_resolve_data(const boost::system::error_code& ec, std::vector<tcp::endpoint> eps)
{
    if (m_bStopped || m_bQuitting) return;
    if (ec) {
        Log(") handle_resolve_data Error: " + ec.message());
        return;
    }
    m_endpoints = std::move(eps);
    start_connect_data(0);
    m_dataDeadline.async_wait([this](const boost::system::error_code&) { check_deadline_data(); });
}

void asynctcpclient::start_connect_data(std::size_t pos)
{
    if (m_bStopped || m_bQuitting) return;
    if (pos >= m_endpoints.size()) {
        Stop();
        return;
    }
    if (m_szDirection != "download" && m_szDirection != "upload") return;
    Log(") data:Trying " + m_endpoints[pos].address().to_string());
    m_dataDeadline.expires_after(std::chrono::seconds(m_ullConnectTimeout));
    const auto handler = m_szDirection == "download" ? &asynctcpclient::handle_connect_download
                                                     : &asynctcpclient::handle_connect_upload;
    m_dataSocket.async_connect(m_endpoints[pos],
                               [this, pos, handler](const boost::system::error_code& e) { (this->*handler)(e, pos); });
}

void asynctcpclient::handle_connect_download(const boost::system::error_code& ec, std::size_t pos)
{
    handle_connect_data(ec, pos, true);
}

void asynctcpclient::handle_connect_upload(const boost::system::error_code& ec, std::size_t pos)
{
    handle_connect_data(ec, pos, false);
}

void asynctcpclient::handle_connect_data(const boost::system::error_code& ec, std::size_t pos, bool download)
{
    if (m_bStopped || m_bQuitting) return;
    m_dataDeadline.expires_at(boost::asio::steady_timer::time_point::max());
    m_dataDeadline.async_wait([this](const boost::system::error_code&) { check_deadline_data(); });
    if (!m_dataSocket.is_open()) {
        Log(") data Connect timed out");
        start_connect_data(pos + 1);
        return;
    }
    if (ec) {
        Log((download ? ") Connect error: " : ") Connect error= ") + ec.message());
        CloseData();
        start_connect_data(pos + 1);
        return;
    }
    Log(") data:Trying " + m_endpoints[pos].address().to_string());
    m_bTransfer = true;
    m_cmdDeadline.expires_at(boost::asio::steady_timer::time_point::max());
    {
        std::lock_guard<std::mutex> fd(m_dataFdMutex);
        m_iDataFd = m_dataSocket.native_handle();
    }
    if (download) {
        m_szState = "startdltest";
        m_dataBuffer.assign(m_ullBufferSize, 0);
        StartRead();
    } else {
        m_szState = "startultest";
        m_szPayload.assign(m_ullBufferSize, '*');
        StartSend();
    }
}

void asynctcpclient::check_deadline_data()
{
    if (m_bStopped) return;
    if (m_dataDeadline.expiry() <= boost::asio::steady_timer::clock_type::now()) {
        CloseData();
        m_dataDeadline.expires_at(boost::asio::steady_timer::time_point::max());
    }
    m_dataDeadline.async_wait([this](const boost::system::error_code&) { check_deadline_data(); });
}

void asynctcpclient::StartRead()
{
    m_dataSocket.async_read_some(
        boost::asio::buffer(m_dataBuffer),
        boost::asio::bind_executor(m_strand, [this](const boost::system::error_code& ec, std::size_t n) {
            handle_read_data(ec, n);
        }));
}

void asynctcpclient::handle_read_data(const boost::system::error_code& ec, std::size_t n)
{
    DataDone(ec, n, m_ullBytesReceived, &asynctcpclient::StartRead);
}

void asynctcpclient::StartSend()
{
    m_dataSocket.async_write_some(
        boost::asio::buffer(m_szPayload),
        boost::asio::bind_executor(m_strand, [this](const boost::system::error_code& ec, std::size_t n) {
            handle_write_data(ec, n);
        }));
}

void asynctcpclient::handle_write_data(const boost::system::error_code& ec, std::size_t n)
{
    DataDone(ec, n, m_ullBytesWritten, &asynctcpclient::StartSend);
}

// The end of one read or write of the data connection: its bytes counted,
// then the next one, or the session's end on an error.
void asynctcpclient::DataDone(const boost::system::error_code& ec, std::size_t n, u64& counter,
                              void (asynctcpclient::*next)())
{
    if (n) {
        std::unique_lock<std::shared_mutex> lock(gFtpCounterMutex);
        counter += n;
    }
    if (m_bStopped || m_bQuitting) return;
    if (ec) {
        Log(") error= " + ec.message());
        Quit();
        return;
    }
    (this->*next)();
}

// A write ends once its bytes are in the kernel's send queue, which can hold
// seconds' worth of a slow line, and while the queue is full a write waits
// until acknowledgements have made room: a count taken when writes end lags
// the line by what came in since. A read likewise takes only what the
// receive queue held when it began, and the queue keeps seconds' worth of a
// fast line while the reads catch up. Asked at the tick itself, each second
// counts what crossed the line in it.
u64 asynctcpclient::CountAtTick(bool upload)
{
    std::lock_guard<std::mutex> fd(m_dataFdMutex);
    // Moved by completed reads / writes; the counter lock keeps it still here.
    const u64 done = upload ? m_ullBytesWritten : m_ullBytesReceived;
    int queued = 0;
    const bool asked = m_iDataFd >= 0 && ::ioctl(m_iDataFd, upload ? SIOCOUTQ : SIOCINQ, &queued) == 0 && queued >= 0;
    // A read whose bytes have left the receive queue, or a write whose bytes
    // are in the send queue, before it is counted reads low for a moment:
    // the answer never goes back. No byte counts twice: a read's bytes are
    // counted only after they have left the queue.
    u64& last = upload ? m_ullBytesSent : m_ullBytesArrived;
    u64 now = last;
    if (!upload)
        now = done + (asked ? static_cast<u64>(queued) : 0);
    else if (asked && static_cast<u64>(queued) <= done) // socket gone: what it held unacknowledged stays out
        now = done - static_cast<u64>(queued);
    if (now > last) last = now;
    return last;
}

u64 asynctcpclient::ArrivedBytes()
{
    return CountAtTick(false);
}

u64 asynctcpclient::AcknowledgedBytes()
{
    return CountAtTick(true);
}

void asynctcpclient::CloseData()
{
    {
        std::lock_guard<std::mutex> fd(m_dataFdMutex);
        m_iDataFd = -1;
    }
    boost::system::error_code ignore;
    m_dataSocket.close(ignore);
}

} // namespace NET
} // namespace ZUMO
