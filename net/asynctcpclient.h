#pragma once
// One FTP session of the throughput test: logs in over the control
// connection, opens a passive data connection and keeps it busy (download
// of the test file or an endless upload of '*' bytes), counting the bytes.
// It never ends a transfer by itself: the run asks it to quit.
#include <utility>
#include <boost/asio.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/wintypes.h"

namespace ZUMO {
namespace NET {

// Sessions are numbered across all runs of the process.
extern std::atomic<u64> gullFtpSessionCount;
// Exclusive while a session adds to its byte counters or handles a reply,
// shared while the sampling tick reads the counters.
extern std::shared_mutex gFtpCounterMutex;

// 0 or below: 32768 (0 would spin); above 4 MiB: 4 MiB.
u64 ClampFtpBufferSize(long long size);

// One control line "NNN text", "NNN-text" (more lines follow) or "NNN";
// nullopt for any other line and for codes of more than six digits.
struct FtpReplyLine {
    int code = 0;
    bool more = false;
    std::string text;
};
std::optional<FtpReplyLine> ParseReplyLine(const std::string& line);

// Reply-text parsers; false when the text gives no data endpoint.
bool ParsePasvReply(const std::string& text, std::string& host, std::string& port);
bool ParseEpsvReply(const std::string& text, std::string& port);

class asynctcpclient {
public:
    asynctcpclient(boost::asio::io_context& ctx, u64 connectTimeoutSec, u64 bufferSize);
    ~asynctcpclient();
    asynctcpclient(const asynctcpclient&) = delete;
    asynctcpclient& operator=(const asynctcpclient&) = delete;

    // The following run on the session's own context.
    void Start(const std::string& host, const std::string& port, const std::string& mode,
               const std::string& user, const std::string& password, const std::string& direction);
    // Ends the session on time whatever the server does: the data connection
    // is closed, QUIT sent, and the session stops at the server's 221, 426/451,
    // at the end of the control stream, or when the grace time is over. With
    // no control connect under way it stops at once, connecting no more.
    void Quit();
    void Stop();
    void StopNotConnect();

    // From any thread: carried out on the session's context.
    void PostStart(const std::string& host, const std::string& port, const std::string& mode,
                   const std::string& user, const std::string& password, const std::string& direction);
    void PostQuit();
    void PostStop();

    // Added to by the session's reads under gFtpCounterMutex held exclusively.
    u64 m_ullBytesReceived = 0;
    // A session's count as the sampling tick takes it; call with
    // gFtpCounterMutex held (shared will do). A download's bytes that have
    // arrived by now: read, plus what the socket's receive queue holds. An
    // upload's that the server has acknowledged: handed to the kernel, less
    // what its send queue still holds, so it is counted neither ahead of the
    // line nor behind it while a write waits for room. Never less than an
    // earlier answer, and the last one once the data connection is closed
    // (a download's then no less than what was read).
    u64 ArrivedBytes();
    u64 AcknowledgedBytes();
    u64 m_ullSessionNo = 0;

    // Set by the run before Start.
    u64 m_ullBufferSize;
    std::string m_szFileName;
    // Raised when the control connection is up; the run waits for it.
    std::atomic<bool>* m_pConnected = nullptr;
    // Deadlines, seconds / milliseconds (tests shorten them).
    u64 m_ullReplyTimeoutSec = 60;
    u64 m_ullQuitGraceMs = 2500;

    // The state text, for the log and tests (session's thread only).
    const std::string& State() const { return m_szState; }

private:
    using tcp = boost::asio::ip::tcp;

    void Log(const std::string& rest) const;
    void ResolveOrUse(const std::string& host, const std::string& port, bool control);
    void handle_resolve_cmd(const boost::system::error_code& ec, std::vector<tcp::endpoint> eps);
    void start_connect_cmd(std::size_t pos);
    void handle_connect_cmd(const boost::system::error_code& ec, std::size_t pos);
    void start_read_reply();
    void handle_read_reply(const boost::system::error_code& ec, std::size_t n);
    void check_deadline_cmd();
    void SendCommand(std::string text);
    void WriteNext();
    void handle_write_cmd(const boost::system::error_code& ec);
    void HandleLine(const std::string& line);
    void ProcessReply(int code, const std::string& text);

    void handle_pasv(const std::string& text);
    bool parse_pasv(const std::string& text, std::string& host, std::string& port) const;
    void handle_epsv(const std::string& text);
    void handle_resolve_data(const boost::system::error_code& ec, std::vector<tcp::endpoint> eps);
    void start_connect_data(std::size_t pos);
    // The data connect's completion per direction, over the one body.
    void handle_connect_download(const boost::system::error_code& ec, std::size_t pos);
    void handle_connect_upload(const boost::system::error_code& ec, std::size_t pos);
    void handle_connect_data(const boost::system::error_code& ec, std::size_t pos, bool download);
    void check_deadline_data();
    void StartRead();
    void handle_read_data(const boost::system::error_code& ec, std::size_t n);
    void StartSend();
    void handle_write_data(const boost::system::error_code& ec, std::size_t n);
    void DataDone(const boost::system::error_code& ec, std::size_t n, u64& counter, void (asynctcpclient::*next)());
    void CloseData();
    // The one body of ArrivedBytes (false) and AcknowledgedBytes (true).
    u64 CountAtTick(bool upload);

    boost::asio::io_context& m_ctx;
    bool m_bStopped = false;
    bool m_bQuitting = false;
    bool m_bTransfer = false;
    // A passive reply gave the data endpoint: later ones are not acted on.
    bool m_bDataSetup = false;
    bool m_bReadEnded = false;
    std::vector<tcp::endpoint> m_endpoints;
    tcp::socket m_cmdSocket;
    tcp::socket m_dataSocket;
    // Handed to the kernel so far: added to under gFtpCounterMutex held
    // exclusively, so the tick reads it whole.
    u64 m_ullBytesWritten = 0;
    // The data socket as CountAtTick asks it (-1: none) and its last
    // answers per direction; the socket is closed only after the descriptor
    // is taken back here, so the tick never asks a closed or reused one.
    std::mutex m_dataFdMutex;
    int m_iDataFd = -1;
    u64 m_ullBytesArrived = 0, m_ullBytesSent = 0;
    // Set by PostStop and PostQuit from the run's thread: a name lookup
    // holds the session's thread, so their handlers could not end it.
    std::atomic<bool> m_lookupCancel{false};
    std::string m_szReplyBuffer;
    boost::asio::steady_timer m_cmdDeadline;
    boost::asio::steady_timer m_dataDeadline;
    std::string m_szHost;
    std::string m_szPort;
    std::string m_szMode;
    std::string m_szDirection;
    std::string m_szUser;
    std::string m_szPassword;
    std::string m_szServerAddr;
    u64 m_ullConnectTimeout;
    std::string m_szState;
    // Code of the multi-line reply being read, or -1.
    int m_iMultiCode = -1;
    std::deque<std::string> m_writeQueue;
    std::vector<char> m_dataBuffer;
    std::string m_szPayload;
    boost::asio::strand<boost::asio::io_context::executor_type> m_strand;
};

} // namespace NET
} // namespace ZUMO
