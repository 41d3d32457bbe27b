#include "trace/traceroute.h"

#include <arpa/inet.h>

#include <algorithm>
#include <bitset>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>

#include <wx/event.h>

#include "common/events.h"
#include "common/workers.h"
#include "platform/icmpecho.h"
#include "src/icmp6sendecho2.h"
#include "src/icmpsendecho2.h"

namespace ZUMO::Trace {

namespace {

constexpr int kHops = 255;

// What differs between the families' traces; everything else is one body.
struct FamilyTexts {
    const char* placeholder;
    const char* probeName;
    const char* done;
    const char* doneMemoEnd;
    const char* noEnd;
    const char* noEndMemoEnd;
    bool ttlInLine;
    bool endLines; // the "return ip:" / "target ip:" lines at the end hop
};

const FamilyTexts& TextsOf(Family family)
{
    static const FamilyTexts v4{"0.0.0.0",
                                "vTraceProbe_IPv4",
                                "完成Traceroute IPv4",
                                "\n\n",
                                "完成Traceroute IPv4，traceroute的端點沒有回應",
                                "\n\n",
                                true,
                                true};
    static const FamilyTexts v6{"::",
                                "vTraceProbe_IPv6",
                                "完成Traceroute IPv6",
                                "\n",
                                "完成Traceroute IPv6，traceroute的端點沒有回應",
                                "\n",
                                false,
                                false};
    return family == Family::IPv4 ? v4 : v6;
}

// The row an echo's event gives its hop (the IPv6 event has no data size,
// and its TTL is not taken).
template <class Event>
void FillRow(TraceHopInfo& row, const Event& e)
{
    row.index = e.iHop;
    row.szTime = e.szTime;
    row.ulStatus = e.ulStatus;
    row.ulRoundTrip = static_cast<int>(e.ulRoundTrip);
    if constexpr (std::is_same_v<Event, MyTraceRouteFinishEventv4>) {
        row.usDataSize = e.usDataSize;
        row.TTL = e.TTL;
    }
    row.szTarget = e.szTarget;
    row.ReturnIP = e.ReturnIP;
}

// Each family's result handler: the event's fields into the hop's row.
void OnTraceHop_IPv4(TraceHopInfo& row, const MyTraceRouteFinishEventv4& e) { FillRow(row, e); }
void OnTraceHop_IPv6(TraceHopInfo& row, const MyTraceRouteFinishEventv6& e) { FillRow(row, e); }

// Takes the one result event an echo object queues, on the probe's own
// thread, instead of a window's queue.
class RowCatcher : public wxEvtHandler {
public:
    explicit RowCatcher(TraceHopInfo& row) : m_row(row) {}
    void QueueEvent(wxEvent* event) override
    {
        const std::unique_ptr<wxEvent> owned(event);
        if (event->GetEventType() == wxEVT_TRACEROUTE_FINISH_V4)
            OnTraceHop_IPv4(m_row, static_cast<const MyTraceRouteFinishEventv4&>(*event));
        else if (event->GetEventType() == wxEVT_TRACEROUTE_FINISH_V6)
            OnTraceHop_IPv6(m_row, static_cast<const MyTraceRouteFinishEventv6&>(*event));
        else
            return;
        m_got = true;
    }
    bool Got() const { return m_got; }

private:
    TraceHopInfo& m_row;
    bool m_got = false;
};

bool StartWorker(const std::string& name, std::function<void()> body)
{
    return WorkerRegistry::Instance().Start(name, std::move(body));
}

// The probes' results as they finish. Shared with the probe threads, which
// may outlive the trace that started them: once closed, late rows are dropped.
struct ProbeRun {
    std::mutex mutex;
    std::condition_variable cv;
    HopTable rows;
    std::bitset<256> arrived;
    int finished = 0;
    bool open = true;
    // Raised once the trace has stopped waiting: echoes still under way end.
    // The probes hold it, so it outlives the run.
    const std::shared_ptr<Platform::StopSignal> stop = std::make_shared<Platform::StopSignal>();

    void Finish(int hop, const TraceHopInfo* row)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (open && row) {
            rows[hop] = *row;
            arrived.set(hop);
        }
        ++finished;
        cv.notify_all();
    }
};

// Address equality by value where both texts are addresses of the family
// (a typed "2001:DB8::1" is the reply's "2001:db8::1"), else by text.
bool SameAddress(Family family, const wxString& a, const wxString& b)
{
    const int af = family == Family::IPv4 ? AF_INET : AF_INET6;
    unsigned char x[16] = {}, y[16] = {};
    if (::inet_pton(af, a.utf8_str(), x) == 1 && ::inet_pton(af, b.utf8_str(), y) == 1)
        return std::memcmp(x, y, sizeof x) == 0;
    return a == b;
}

} // namespace

bool SendTraceProbe(Family family, int ttl, const std::string& target, const TraceSettings& settings,
                    TraceHopInfo& row)
{
    RowCatcher catcher(row);
    // The catcher outlives the echo, which posts only while this lives.
    const Liveness catcherLife;
    if (family == Family::IPv4) {
        const auto echo = std::make_shared<ZUMO_ICMPSENDECHO2>(
            &catcher, catcherLife.Watch(), 1,
            ZUMO_ICMPSENDECHO2::EchoLimits{settings.probeSize, ProbeTimeoutMs(family, settings)});
        echo->SetStop(settings.stop);
        echo->DoTraceroute(ttl, target, 1, ttl);
    } else {
        const auto echo = std::make_shared<ZUMO_ICMP6SENDECHO2>(&catcher, catcherLife.Watch(), 2);
        echo->SetStop(settings.stop);
        echo->DoTraceroute(ttl, target, 1, ttl);
    }
    std::printf("%s\n", target.c_str());
    std::fflush(stdout);
    return catcher.Got();
}

bool vTraceProbe_IPv4(int ttl, const std::string& target, const TraceSettings& settings, TraceHopInfo& row)
{
    return SendTraceProbe(Family::IPv4, ttl, target, settings, row);
}

bool vTraceProbe_IPv6(int ttl, const std::string& target, const TraceSettings& settings, TraceHopInfo& row)
{
    return SendTraceProbe(Family::IPv6, ttl, target, settings, row);
}

int ProbeTimeoutMs(Family family, const TraceSettings& settings)
{
    return family == Family::IPv4 ? std::clamp(settings.timeoutMs, 0, kMaxProbeTimeoutMs)
                                  : ZUMO_ICMP6SENDECHO2::kTimeoutMs;
}

void RunTraceProbes(Family family, const std::string& target, const TraceSettings& settings, HopTable& rows,
                    const std::atomic<bool>& cancel, const TraceEnv& env)
{
    using Clock = std::chrono::steady_clock;
    rows.fill(TraceHopInfo{});

    auto probe = env.probe ? env.probe
                           : [](Family f, int ttl, const std::string& to, const TraceSettings& s, TraceHopInfo& row) {
                                 return f == Family::IPv4 ? vTraceProbe_IPv4(ttl, to, s, row)
                                                          : vTraceProbe_IPv6(ttl, to, s, row);
                             };
    auto start = env.start ? env.start : StartWorker;
    const auto run = std::make_shared<ProbeRun>();
    TraceSettings probeSettings = settings;
    probeSettings.stop.push_back(run->stop);
    const char* name = TextsOf(family).probeName;
    for (int hop = 1; hop <= kHops && !cancel.load(); ++hop) {
        bool started = false;
        try {
            started = start(name, [run, probe, family, hop, target, settings = probeSettings] {
                TraceHopInfo row;
                bool got = false;
                try {
                    got = probe(family, hop, target, settings, row);
                } catch (...) {
                    got = false;
                }
                run->Finish(hop, got ? &row : nullptr);
            });
        } catch (...) {
            started = false;
        }
        if (!started) run->Finish(hop, nullptr);
    }
    // Counted from the last start, not the first: starting 255 threads takes
    // a while on a loaded machine, and a late probe's echo still has its
    // whole time-out.
    const auto deadline = Clock::now() + std::chrono::milliseconds(ProbeTimeoutMs(family, settings)) +
                          std::chrono::seconds(1);

    std::unique_lock<std::mutex> lock(run->mutex);
    while (run->finished < kHops && !cancel.load()) {
        const auto now = Clock::now();
        if (now >= deadline) break;
        // The cancel flag has no signal of its own: look at it now and then.
        run->cv.wait_for(lock, std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(50)));
    }
    run->open = false;
    run->stop->Raise();
    for (int hop = 1; hop <= kHops; ++hop)
        if (run->arrived.test(hop)) rows[hop] = run->rows[hop];
}

int vTraceResult(Family family, ITraceSink& sink, HopTable& rows, const wxString& target,
                 TraceHopInfo (&shared)[256])
{
    const FamilyTexts& t = TextsOf(family);
    for (int hop = 1; hop <= kHops; ++hop) {
        shared[hop].index = 0;
        shared[hop].ReturnIP = t.placeholder;
    }
    for (int hop = 1; hop <= kHops; ++hop) {
        TraceHopInfo& row = rows[hop];
        if (row.index == 0) {
            // Never arrived: the same as an echo that timed out.
            row.index = hop;
            if (t.ttlInLine) row.TTL = hop;
            row.ulStatus = Platform::IP_REQ_TIMED_OUT;
            row.szTarget = target;
        }
        // Only an address that answered can be the target (not the
        // placeholder a silent hop shows).
        const bool end = !row.ReturnIP.empty() && SameAddress(family, row.ReturnIP, target);
        if (row.ReturnIP.empty()) row.ReturnIP = t.placeholder;
        shared[hop].index = row.index;
        shared[hop].ReturnIP = row.ReturnIP;
        const wxString line =
            t.ttlInLine ? wxString::Format("index=%d, ReturnIP=%s, ulRoundTrip=%d ms, TTL=%d\n", row.index,
                                           row.ReturnIP, row.ulRoundTrip, row.TTL)
                        : wxString::Format("index=%d, ReturnIP=%s, ulRoundTrip=%d ms\n", row.index, row.ReturnIP,
                                           row.ulRoundTrip);
        vSavelog(line);
        sink.AppendMemo(Page::Traceroute, line);
        if (end) {
            if (t.endLines) {
                sink.AppendMemo(Page::Traceroute, "return ip:" + row.ReturnIP + "\n");
                sink.AppendMemo(Page::Traceroute, "target ip:" + target + "\n");
            }
            vSavelog(wxString::FromUTF8(t.done));
            sink.AppendMemo(Page::Traceroute, wxString::FromUTF8(t.done) + t.doneMemoEnd);
            return hop;
        }
    }
    vSavelog(wxString::FromUTF8(t.noEnd));
    sink.AppendMemo(Page::Traceroute, wxString::FromUTF8(t.noEnd) + t.noEndMemoEnd);
    return 0;
}

int vTraceResult_IPv4(ITraceSink& sink, HopTable& rows, const wxString& target)
{
    return vTraceResult(Family::IPv4, sink, rows, target, gpCom->gHopInfoV4);
}

int vTraceResult_IPv6(ITraceSink& sink, HopTable& rows, const wxString& target)
{
    return vTraceResult(Family::IPv6, sink, rows, target, gpCom->gHopInfoV6);
}

} // namespace ZUMO::Trace
