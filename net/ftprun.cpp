/*
 * Runs one FTP throughput test and records its figures in gCommon. ftp_test resets the direction's
 * measurement block and starts one asynctcpclient per session on a session pool. It waits until
 * any session raises gbFtpConnected, then samples once a second on a separate two-thread tick
 * pool. Each Tick reads the clock, the interface octets and the sessions' byte counts back to
 * back, then passes them through FtpTickCompute and FtpTickApply. A verdict or a failure ends the
 * run in StopRun, which tells the sessions to quit or close and stores the speeds and the result
 * code; EndSessions then waits for the session pool.
 */
#include "net/ftprun.h"

#include <fcntl.h>
#include <net/if.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "common/workers.h"
#include "gCommon.h"

namespace ZUMO {
namespace NET {

namespace {
std::string Utf8(const wxString& s)
{
    return std::string(s.utf8_str());
}

// Nanoseconds on the monotonic clock, so the difference between two ticks can never be negative.
u64 SteadyNowNs()
{
    return static_cast<u64>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Reads the decimal number at the start of a small text file, such as the interface counters. It
// fails when the file cannot be opened, reads empty, or does not start with a number.
bool ReadU64File(const std::string& path, u64& value)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[32];
    // One byte is held back so that the terminator written below always fits.
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return false;
    buf[n] = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(buf, &end, 10);
    // A trailing newline only ends the number, but text with no leading digits is rejected.
    if (end == buf) return false;
    value = v;
    return true;
}

// One direction's members of the measurement block, so that the run's reset,
// tick and end are one body for download and upload.
struct DirectionBlock {
    std::atomic<double>& avgSpeed;
    std::atomic<double>& instantKbps;
    u64& totalBytes;
    u64& prevTotalBytes;
    u64& kbits;
    double& successMs;
    double& failMs;
    u64& nicKbits;
    u64& otherKbits; // the other direction's interface count meanwhile
    wxString& speedInterval;
    wxString& nicInterval;
    std::atomic<double>& speed;
    double& nicSpeed;
    double& otherSpeed;
    std::atomic<bool>& ok;
};

// The two initializer lists must follow the field order of DirectionBlock. The "other" fields take
// the opposite direction's counts, for example g.gullDLAtULKbits for an upload.
DirectionBlock Block(gCommon& g, bool upload)
{
    if (upload)
        return {g.gfULAvgSpeed,      g.gfULInstantKbps, g.gullULTotalBytes, g.gullULPrevTotalBytes, g.gullULKbits,
                g.gfULSuccessMs,     g.gfULFailMs,      g.gullULNicKbits,   g.gullDLAtULKbits,      g.gszULSpeedInterval,
                g.gszULNicInterval,  g.gdULSpeed,       g.gfULNicSpeed,     g.gfDLAtULSpeed,        g.gbULOk};
    return {g.gfDLAvgSpeed,      g.gfDLInstantKbps, g.gullDLTotalBytes, g.gullDLPrevTotalBytes, g.gullDLKbits,
            g.gfDLSuccessMs,     g.gfDLFailMs,      g.gullDLNicKbits,   g.gullULAtDLKbits,      g.gszDLSpeedInterval,
            g.gszDLNicInterval,  g.gdDLSpeed,       g.gfDLNicSpeed,     g.gfULAtDLSpeed,        g.gbDLOk};
}

// The progress step of a run: 1 download, 0 upload.
int ProgressStep(bool upload)
{
    return upload ? 0 : 1;
}

// How often the tick's wait for its second and the wait for the sessions'
// end look at the program's stop.
constexpr std::chrono::milliseconds kStopLook{50};

const wchar_t* const kNoFtpMessage = L"Velmora測速需允許FTP連線，請確認連線狀態或防火牆設定後再試一次";
} // namespace

// An index of 0 or an unknown index gives nullopt. Otherwise rx_bytes becomes in and tx_bytes
// becomes out, and both files must read or neither is used.
std::optional<IfOctets> ReadLinuxIfOctets(DWORD ifIndex)
{
    // Zero-filled and one byte longer than IF_NAMESIZE, so the name is always terminated.
    char name[IF_NAMESIZE + 1] = {};
    if (ifIndex == 0 || !::if_indextoname(ifIndex, name)) return std::nullopt;
    const std::string base = std::string("/sys/class/net/") + name + "/statistics/";
    IfOctets o;
    if (!ReadU64File(base + "rx_bytes", o.in) || !ReadU64File(base + "tx_bytes", o.out)) return std::nullopt;
    return o;
}

// Wires the Linux sysfs counters (64 bits wide) and the program's stop request; keepTrack and
// systemResource are not set here.
FtpRunHooks DefaultFtpRunHooks()
{
    FtpRunHooks h;
    h.readCounters = ReadLinuxIfOctets;
    h.counterBits = 64;
    h.stopRequested = [] { return ZUMO::StopRequested(); };
    return h;
}

// A direction other than "DL" or "UL" leaves sessions, buffer size and duration at the struct's
// defaults.
FtpRunSettings FtpRunSettings::FromCommon(const gCommon& com)
{
    FtpRunSettings s;
    s.direction = Utf8(com.gszDirection);
    s.family = Utf8(com.gszFamily);
    s.host = Utf8(com.gszFtpServer);
    s.user = Utf8(com.gszFtpUser);
    s.password = Utf8(com.gszFtpPassword);
    if (s.direction == "DL") {
        s.sessions = com.giDL_session;
        s.bufferSize = com.giDL_Buffersize;
        std::string path = Utf8(com.gszDl_path);
        // Outside an automatic test the path loses its first character, so "/x.bin" becomes
        // "x.bin"; an empty path stays empty.
        s.fileName = (com.gbAutoTest.load() || path.empty()) ? path : path.substr(1);
        s.durationSec = com.giDl_duration;
    } else if (s.direction == "UL") {
        s.sessions = com.giUL_session;
        s.bufferSize = com.giUL_Buffersize;
        s.durationSec = com.giUl_duration;
    }
    s.upbound = com.gfTest_upbound;
    s.ifIndex = com.gdwIfIndexId.load();
    s.ftpResultV4 = com.gcFtpResultV4.load();
    return s;
}

// Directions are matched by substring, so "DLUL" clears both blocks and "" clears neither.
void FtpClearMeasurement(gCommon& com, const std::string& direction)
{
    for (const bool upload : {false, true}) {
        if (direction.find(upload ? "UL" : "DL") == std::string::npos) continue;
        DirectionBlock b = Block(com, upload);
        b.avgSpeed = 0;
        b.instantKbps = 0;
        b.totalBytes = 0;
        b.prevTotalBytes = 0;
        b.kbits = 0;
        b.successMs = 0;
        b.failMs = 0;
        b.nicKbits = 0;
        b.otherKbits = 0;
        b.speedInterval.clear();
        b.nicInterval.clear();
        // Only a stop writes these: a run that never samples must not
        // report an earlier run's figures.
        b.speed = 0;
        b.nicSpeed = 0;
        b.otherSpeed = 0;
    }
}

void FtpRunReset(gCommon& com, const std::string& direction)
{
    com.gbFtpConnected = false;
    com.gcFtpRunResult = 0;
    FtpClearMeasurement(com, direction);
    // The OK flags start raised; only StopRun lowers them, after too short a success time.
    for (const bool upload : {false, true})
        if (direction.find(upload ? "UL" : "DL") != std::string::npos) Block(com, upload).ok = true;
}

FtpRun::FtpRun(gCommon& com, IEngineSink& sink, FtpRunSettings settings, FtpRunHooks hooks)
    : m_com(com), m_sink(sink), m_settings(std::move(settings)), m_hooks(std::move(hooks))
{
}

// The pools are stopped first so no handler runs while the timer and the sessions are destroyed.
// The timer and the sessions go before the pools whose contexts they use.
FtpRun::~FtpRun()
{
    // Sessions go before the pool whose context they are bound to.
    if (m_tickPool) m_tickPool->Stop();
    if (m_sessionPool) m_sessionPool->Stop();
    m_timer.reset();
    m_sessions.clear();
    m_tickPool.reset();
    m_sessionPool.reset();
}

int FtpRun::ftp_test()
{
    const FtpRunSettings& s = m_settings;
    FtpRunReset(m_com, s.direction);
    m_sessionsClosed = false;

    // Defaults for an unknown direction: one session and mode 0. That session only logs
    // "unexpected mode" and never starts, so the wait below ends on stop or timeout.
    int sessions = 1;
    long long buffer = 32768;
    std::string dirText;
    m_mode = 0;
    if (s.direction == "DL" || s.direction == "UL") {
        const bool upload = s.direction == "UL";
        m_mode = upload ? 2 : 1;
        vSavelog(upload ? "[ftp_test]UpdateProgress[UL,0]" : "[ftp_test]UpdateProgress[DL,0]");
        m_sink.UpdateProgress(ProgressStep(upload), 0);
        buffer = s.bufferSize;
        sessions = s.sessions;
        dirText = upload ? "upload" : "download";
    }
    // For example, 0 or -5 becomes 32768 and 8 MiB becomes 4 MiB.
    const u64 bufferSize = ClampFtpBufferSize(buffer);

    // A negative session count asks for no threads.
    m_sessionPool = std::make_unique<AsioThreadPool>(sessions > 0 ? sessions : 0, "ftp-session");
    if (!m_sessionPool->AllRunning()) {
        // Sessions bound to a context no thread runs would never start nor end.
        m_sessionPool->Stop();
        StopRun(false, "[ftp_test]the session threads cannot run");
        // Read as unsigned char, so the code is returned as 0 to 255.
        const int failed = static_cast<unsigned char>(m_com.gcFtpRunResult.load());
        m_sessionPool.reset();
        return failed;
    }
    for (int i = 0; i < sessions; ++i)
        m_sessions.push_back(std::make_unique<asynctcpclient>(m_sessionPool->GetIoContext(), 10, 32768));
    for (auto& c : m_sessions) {
        c->m_ullBufferSize = bufferSize;
        if (m_mode == 1) c->m_szFileName = s.fileName;
        c->m_pConnected = &m_com.gbFtpConnected;
        c->m_ullQuitGraceMs = s.quitGraceMs;
        c->m_ullReplyTimeoutSec = s.replyTimeoutSec;
        if (m_mode == 0)
            vSavelog("unexpected mode");
        else
            c->PostStart(s.host, s.port, s.family, s.user, s.password, dirText);
    }

    vSavelog("[ftp_test]after start ftp");
    // Polls every millisecond until a connection, the program's stop, or connectWaitMs has passed.
    const auto waitStart = std::chrono::steady_clock::now();
    while (!m_com.gbFtpConnected.load()) {
        if (m_hooks.stopRequested && m_hooks.stopRequested()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - waitStart)
                .count() > s.connectWaitMs) {
            vSavelog("[ftp_test]ftp connect timeout");
            break;
        }
    }
    vSavelog("[ftp_test]after judge if ftp is connected");

    int result;
    if (m_com.gbFtpConnected.load()) {
        m_tickPool = std::make_unique<AsioThreadPool>(2, "ftp-tick");
        // The timer is bound to the tick pool's first context, and every tick handler runs there.
        m_timer = std::make_unique<boost::asio::steady_timer>(m_tickPool->Context(0));
        if (m_tickPool->AllRunning()) {
            // The first sample falls one second from now, and gullPrevTickTime seeds its interval.
            m_nextTick = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            m_com.gullPrevTickTime = SteadyNowNs();
            m_tick = 0;
            WaitTick();
            m_tickPool->Stop();
        } else {
            // Without the tick nothing measures, tells the sessions to quit
            // or sets a result: the run fails here, its sessions quit as at
            // a failure stop.
            m_tickPool->Stop();
            StopRun(false, "[ftp_test]the sampling tick cannot run");
        }
        // Runs on both tick outcomes, after the tick pool has been told to stop.
        EndSessions();
        result = static_cast<unsigned char>(m_com.gcFtpRunResult.load());
    } else {
        // A session that connects late must neither transfer unmeasured nor
        // keep the run waiting.
        for (auto& c : m_sessions) c->PostStop();
        m_sessionPool->Stop();
        vSavelog("[ftp_test]ftp is not connected");
        m_com.gcFtpRunResult = 2;
        // Only an IPv6 run whose IPv4 result was 2 tells the user, with code 2 when either ping
        // finished with a positive RTT and code 1 otherwise.
        if (s.family.find("v6") != std::string::npos && s.ftpResultV4 == 2) {
            // Read now, not before the wait: the probe may have finished during it.
            const IcmpResult ping4 = m_com.gICMPinfo.Result(false);
            const IcmpResult ping6 = m_com.gICMPinfo.Result(true);
            const bool pinged = (ping4.bFinish && ping4.fAvgRTT > 0) || (ping6.bFinish && ping6.fAvgRTT > 0);
            m_com.gcFtpRunResult = pinged ? 2 : 1;
            m_sink.MessageBox(pinged ? "Error code=2" : "Error code=1", wxString(kNoFtpMessage));
        }
        result = static_cast<unsigned char>(m_com.gcFtpRunResult.load());
    }
    m_timer.reset();
    m_sessions.clear();
    m_tickPool.reset();
    m_sessionPool.reset();
    return result;
}

// A cancelled timer (StopRun cancels it) arrives with ec set and ends the tick chain. Wake-ups
// before m_nextTick only wait again, so the program's stop is seen within 50 ms. Any exception
// becomes a failure stop.
void FtpRun::FtpSampleTick(const boost::system::error_code& ec)
{
    if (ec) return;
    try {
        if (Closing()) {
            StopRun(false, "[FtpSampleTick]the program is closing", true);
            return;
        }
        if (std::chrono::steady_clock::now() < m_nextTick) {
            WaitTick();
            return;
        }
        Tick();
    } catch (const std::exception& e) {
        vSavelog(wxString::Format("[FtpSampleTick]exception: %s", e.what()));
        StopRun(false, "[FtpSampleTick]stopped by an error");
    } catch (...) {
        vSavelog("[FtpSampleTick]unknown exception");
        StopRun(false, "[FtpSampleTick]stopped by an error");
    }
}

void FtpRun::Tick()
{
    gCommon& g = m_com;
    const bool dl = m_mode == 1;

    // The clock, the interface's counters and the sessions' counters are
    // read back to back: the interface check allows only a small margin.
    const u64 now = SteadyNowNs();
    std::optional<IfOctets> nic;
    if (m_hooks.readCounters) nic = m_hooks.readCounters(m_settings.ifIndex);
    u64 total = 0;
    wxString listing;
    std::vector<std::pair<u64, u64>> perSession;
    perSession.reserve(m_sessions.size());
    {
        // Shared lock, so sessions cannot add to their counters while the total is summed.
        std::shared_lock<std::shared_mutex> lock(gFtpCounterMutex);
        for (auto& c : m_sessions) {
            u64 n = dl ? c->ArrivedBytes() : c->AcknowledgedBytes();
            perSession.emplace_back(c->m_ullSessionNo, n);
            total += n;
        }
    }

    // Starts the helper workers on ticks 0, 3, 6 and so on, and only for hooks that are set.
    if (m_tick % 3 == 0) {
        if (m_hooks.keepTrack) WorkerRegistry::Instance().Start("keeptrack", m_hooks.keepTrack);
        if (m_hooks.systemResource) WorkerRegistry::Instance().Start("systemresource", m_hooks.systemResource);
    }
    // Without a known mode nothing is measured, but the tick keeps rearming.
    if (m_mode != 1 && m_mode != 2) {
        Rearm();
        return;
    }

    vSavelog(dl ? "\n****************Download****************" : "\n****************Upload****************");
    // Nanoseconds to milliseconds: 1,002,000,000 ns gives 1002 ms.
    const double intervalMs = static_cast<double>(now - g.gullPrevTickTime) / 1000000.0;
    vSavelog(wxString::Format("diff_interval(ms): %.0f", intervalMs));
    g.gullPrevTickTime = now;

    for (auto& [no, n] : perSession)
        listing += wxString::Format("\nthread%llu:%llu", static_cast<unsigned long long>(no),
                                    static_cast<unsigned long long>(n));
    vSavelog(listing);

    // Block takes "upload", so a download run writes the DL members.
    DirectionBlock b = Block(g, !dl);
    FtpTickIn in;
    in.tick = m_tick;
    in.mode = m_mode;
    in.intervalMs = intervalMs;
    in.total = total;
    // The previous total and instant speed let FtpTickCompute work from this second's difference.
    in.prevTotal = b.prevTotalBytes;
    in.prevInstant = b.instantKbps.load();
    in.nicOk = nic.has_value();
    if (nic) {
        in.inOctets = nic->in;
        in.outOctets = nic->out;
    }
    // The previous interface readings are kept below only when this reading succeeded.
    in.prevIn = g.gullNicInOctets;
    in.prevOut = g.gullNicOutOctets;
    in.counterBits = m_hooks.counterBits;
    in.upbound = m_settings.upbound;
    const FtpTickOut out = FtpTickCompute(in);

    b.totalBytes = total;
    b.instantKbps = out.instant;
    if (m_tick >= 1) vSavelog(wxString::Format("Instant(Kbps): %.2f", out.instant));
    b.prevTotalBytes = total;
    vSavelog(wxString::Format("Total Bytes: %llu", static_cast<unsigned long long>(total)));
    // The counter of the run's own direction.
    const char* tag = dl ? "DL" : "UL";
    vSavelog(wxString::Format("dw%sTmp=%llu", tag, static_cast<unsigned long long>(dl ? in.inOctets : in.outOctets)));
    vSavelog(wxString::Format("dw%sDiff=%llu", tag, static_cast<unsigned long long>(dl ? out.inKbit : out.outKbit)));
    if (dl && out.inKbit > 0) vSavelog("dwDLDiff>0");
    // An unreadable interface keeps the previous readings.
    if (nic) {
        g.gullNicInOctets = nic->in;
        g.gullNicOutOctets = nic->out;
    }

    // Stays -1 unless FtpTickApply gives a percentage, and the progress bar moves only then and
    // only on an ok sample.
    int percent = -1;
    const FtpTickVerdict verdict = FtpTickApply(m_totals, out, m_mode, intervalMs, m_settings.durationSec, percent);
    b.successMs = m_totals.successMs;
    b.failMs = m_totals.failMs;
    b.kbits = m_totals.ftpKbit;
    b.nicKbits = m_totals.nicKbit;
    b.otherKbits = m_totals.otherKbit;
    b.speedInterval = wxString::FromUTF8(m_totals.ftpList.c_str());
    b.nicInterval = wxString::FromUTF8(m_totals.nicList.c_str());

    if (out.ok) {
        vSavelog(wxString::Format("success time   (ms): %.0f", m_totals.successMs));
        vSavelog(wxString::Format("fail time      (ms): %.0f", m_totals.failMs));
        if (dl)
            vSavelog("DLSpeedInterval: " + wxString::FromUTF8(m_totals.ftpList.c_str()));
        else
            vSavelog("Refresh progress bar");
    } else {
        vSavelog("asULNicRate:" + wxString::FromUTF8(out.ulRateText.c_str()));
        vSavelog("asDLNicRate:" + wxString::FromUTF8(out.dlRateText.c_str()));
        vSavelog(wxString::Format("gfTest_upbound: %.0f", m_settings.upbound));
        vSavelog(wxString::Format("Instant(Kbps): %.0f", out.instant));
        vSavelog(dl ? "Download Speed > Nic Rate" : "Upload Speed > Nic Rate");
    }

    // Both stops return without Rearm, so no further tick is scheduled.
    if (verdict == FtpTickVerdict::StopSuccess) {
        StopRun(true, wxString::FromUTF8(dl ? "下行成功秒數>指定測速時間，停止測速" : "上行成功秒數>指定測速時間，停止測速"));
        return;
    }
    if (verdict == FtpTickVerdict::StopFail) {
        StopRun(false, wxString::FromUTF8(dl ? "下行失敗秒數>指定測速時間，停止測速" : "上行失敗秒數>指定測速時間，停止測速"));
        return;
    }
    if (out.ok && percent >= 0) m_sink.UpdateProgress(ProgressStep(!dl), percent);
    Rearm();
}

// The next second is counted from the end of this tick's work. The next interval is measured from
// the clock, so that extra time is still accounted for.
void FtpRun::Rearm()
{
    ++m_tick;
    m_nextTick = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    WaitTick();
}

void FtpRun::WaitTick()
{
    // The last step ends at the second itself, so the ticks keep their time.
    m_timer->expires_at(std::min(m_nextTick, std::chrono::steady_clock::now() + kStopLook));
    m_timer->async_wait([this](const boost::system::error_code& ec) { FtpSampleTick(ec); });
}

bool FtpRun::Closing() const
{
    return m_hooks.stopRequested && m_hooks.stopRequested();
}

// The callback runs every 50 ms while the pool winds down. If the program starts closing, each
// session is told to stop once, and m_sessionsClosed prevents a repeat after StopRun has already
// closed them.
void FtpRun::EndSessions()
{
    m_sessionPool->Stop(
        [this] {
            if (m_sessionsClosed || !Closing()) return;
            m_sessionsClosed = true;
            vSavelog("[ftp_test]the program is closing: the sessions close");
            for (auto& c : m_sessions) c->PostStop();
        },
        kStopLook);
}

// Mode 0 is treated as a download for the progress step and the block written. With closing set
// the sessions stop at once; otherwise each one is asked to quit.
void FtpRun::StopRun(bool success, const wxString& message, bool closing)
{
    const bool upload = m_mode == 2;
    vSavelog(message);
    // Cancelling ends the tick chain through the error code FtpSampleTick receives.
    if (m_timer) m_timer->cancel();
    m_sink.UpdateProgress(ProgressStep(upload), 100);
    vSavelog("Stop......");
    if (success && !upload) std::printf("Stop......\n");
    // Recorded so that EndSessions does not post a second stop to sessions already closed here.
    m_sessionsClosed = closing;
    for (auto& c : m_sessions) {
        const auto no = static_cast<unsigned long long>(c->m_ullSessionNo);
        if (closing) {
            // No goodbye is waited for: it may never come, and the program
            // waits for its workers only briefly.
            vSavelog(wxString::Format("close thread%llu", no));
            c->PostStop();
        } else {
            vSavelog(wxString::Format("quit thread%llu", no));
            c->PostQuit();
        }
    }
    gCommon& g = m_com;
    DirectionBlock b = Block(g, upload);
    // All three speeds divide by the same success time, so they describe the same seconds.
    const double ftp = FtpRunSpeed(m_totals.ftpKbit, m_totals.successMs);
    b.avgSpeed = ftp;
    b.speed = ftp;
    b.nicSpeed = FtpRunSpeed(m_totals.nicKbit, m_totals.successMs);
    b.otherSpeed = FtpRunSpeed(m_totals.otherKbit, m_totals.successMs);
    const int result = FtpStopResult(upload ? 2 : 1, success, m_totals.successMs);
    // Under 3 s of success (4 download, 5 upload): the direction's OK flag goes.
    if (result == 4 || result == 5) b.ok = false;
    // The stored code is what ftp_test returns once the sessions have ended.
    g.gcFtpRunResult = static_cast<char>(result);
}

// Entry point that builds the run from gCommon's settings with the default hooks.
int ftp_test(gCommon& com, IEngineSink& sink)
{
    FtpRun run(com, sink, FtpRunSettings::FromCommon(com), DefaultFtpRunHooks());
    return run.ftp_test();
}

} // namespace NET
} // namespace ZUMO
