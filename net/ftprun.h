#pragma once
// One FTP throughput run: one direction over one family with several
// parallel sessions, sampled once a second against the outgoing interface's
// counters and the upper bound, ended by its time rules with a result code.
// Engine code: it reports through an IEngineSink and runs without a window.
#include <utility>
#include <boost/asio.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/enginesink.h"
#include "net/asiothreadpool.h"
#include "net/asynctcpclient.h"
#include "net/ftptick.h"
#include "platform/wintypes.h"

namespace ZUMO {
class gCommon;

namespace NET {

struct IfOctets {
    u64 in = 0, out = 0;
};

// What the run calls out to; empty hooks are skipped.
struct FtpRunHooks {
    // In and out octets of one interface (by interface index); nullopt when
    // it cannot be read. counterBits: how wide the counters are (they wrap).
    std::function<std::optional<IfOctets>(DWORD ifIndex)> readCounters;
    unsigned counterBits = 64;
    // Started every third tick, each on a worker thread of its own.
    std::function<void()> keepTrack;
    std::function<void()> systemResource;
    // The program is closing: the run ends within a moment, its sessions
    // closed without waiting for a server's goodbye.
    std::function<bool()> stopRequested;
};

// The Linux counters of an interface (/sys/class/net/<name>/statistics), 64 bits.
std::optional<IfOctets> ReadLinuxIfOctets(DWORD ifIndex);
// readCounters = ReadLinuxIfOctets, stopRequested = the worker registry's.
FtpRunHooks DefaultFtpRunHooks();

struct FtpRunSettings {
    std::string direction; // "DL" or "UL"
    std::string family;    // "v4" or "v6"
    std::string host, port = "21", user, password;
    int sessions = 0;
    long long bufferSize = 32768;
    std::string fileName; // download only; empty: the session's built-in name
    int durationSec = 0;
    double upbound = 0; // kbit/s
    DWORD ifIndex = 0;  // interface index of the outgoing interface
    char ftpResultV4 = 0;
    int connectWaitMs = 10000;
    u64 quitGraceMs = 2500;
    u64 replyTimeoutSec = 60;

    // The run's inputs as the shared state holds them.
    static FtpRunSettings FromCommon(const gCommon& com);
};

// Clears what a run of the direction(s) named leaves: the measurement block
// and the speeds that only a run's stop writes (the FTP speed, the
// interface's speeds of the direction and of the other one meanwhile).
void FtpClearMeasurement(gCommon& com, const std::string& direction);
// A run's start: the connection flag and the result code cleared, the named
// direction's measurement cleared and its OK flag true (the run only ever
// clears it, so it must not inherit an earlier run's failure).
void FtpRunReset(gCommon& com, const std::string& direction);

class FtpRun {
public:
    // Results go to com's measurement block, gcFtpRunResult and the OK flags.
    FtpRun(gCommon& com, IEngineSink& sink, FtpRunSettings settings, FtpRunHooks hooks);
    ~FtpRun();
    FtpRun(const FtpRun&) = delete;
    FtpRun& operator=(const FtpRun&) = delete;

    // Blocks until the run is over; returns its result code.
    int ftp_test();

private:
    void FtpSampleTick(const boost::system::error_code& ec);
    void Tick();
    // closing: the program's stop, whose sessions close without a goodbye.
    void StopRun(bool success, const wxString& message, bool closing = false);
    void Rearm();
    // Waits for m_nextTick in steps short enough to see the program's stop.
    void WaitTick();
    bool Closing() const;
    // Waits for the sessions to end; at the program's stop they close at
    // once, even while they wait for a server's goodbye.
    void EndSessions();

    gCommon& m_com;
    IEngineSink& m_sink;
    FtpRunSettings m_settings;
    FtpRunHooks m_hooks;

    // State of one run.
    std::unique_ptr<AsioThreadPool> m_sessionPool;
    std::vector<std::unique_ptr<asynctcpclient>> m_sessions;
    std::unique_ptr<AsioThreadPool> m_tickPool;
    std::unique_ptr<boost::asio::steady_timer> m_timer;
    int m_tick = 0;
    std::chrono::steady_clock::time_point m_nextTick;
    // Told to stop without a goodbye (the program's stop).
    bool m_sessionsClosed = false;
    int m_mode = 0;
    FtpRunTotals m_totals;
};

// The run as the shared state describes it, with the default hooks.
int ftp_test(gCommon& com, IEngineSink& sink);

} // namespace NET
} // namespace ZUMO
