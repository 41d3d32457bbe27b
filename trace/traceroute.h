#pragma once
// The traceroute of one family: one echo per TTL from 1 to 255, all at once,
// and the collection of their rows into the page's lines and the shared hop
// table.
#include <array>
#include <atomic>
#include <functional>
#include <string>

#include <wx/string.h>

#include "gCommon.h"
#include "platform/stopsignal.h"
#include "trace/tracesink.h"

namespace ZUMO::Trace {

using HopTable = std::array<TraceHopInfo, 256>; // index = hop; 1..255 used

struct TraceSettings {
    int probeSize = 0;  // IPv4 echo data bytes
    int timeoutMs = 0;  // IPv4 echo time-out (IPv6 echoes have their own)
    // The caller's stops: a probe's echo still waiting ends when one is
    // raised (none: only the program's stop ends it early).
    Platform::StopSignals stop;
};

// The longest an IPv4 echo waits, whatever the trace configuration asks:
// a trace with a silent hop then ends within this and a second.
inline constexpr int kMaxProbeTimeoutMs = 10000;

// The longest a probe of the family waits for its echo: the IPv4 time-out
// within 0..kMaxProbeTimeoutMs (IPv6 echoes have a fixed one of their own).
int ProbeTimeoutMs(Family family, const TraceSettings& settings);

// The program's probe: one echo through the echo classes, its result event
// taken as the hop's row. False when the echo posted nothing.
bool SendTraceProbe(Family family, int ttl, const std::string& target, const TraceSettings& settings,
                    TraceHopInfo& row);
// Each family's trace probe, the thread body of one TTL.
bool vTraceProbe_IPv4(int ttl, const std::string& target, const TraceSettings& settings, TraceHopInfo& row);
bool vTraceProbe_IPv6(int ttl, const std::string& target, const TraceSettings& settings, TraceHopInfo& row);

// What a trace takes from outside; an empty member takes the program's own.
struct TraceEnv {
    // One echo with the given TTL; true when it produced a row (an echo to a
    // target it cannot send to, or without an ICMP socket, produces none).
    std::function<bool(Family family, int ttl, const std::string& target, const TraceSettings& settings,
                       TraceHopInfo& row)>
        probe;
    // Runs a probe on a thread of its own; false when none could be started.
    std::function<bool(const std::string& name, std::function<void()> body)> start;
};

// Clears `rows`, sends the 255 probes to `target` (an address literal of the
// family) and returns when every probe has finished or the deadline (the
// probe time-out plus 1 s after the last probe was started) passed,
// whichever comes first; rows that never arrived stay cleared, and a probe
// that arrives later is dropped. A probe that cannot be started counts as
// one without a reply. Blocks the calling thread. Returns early when
// `cancel` becomes true; the echoes still waiting then end too, as they do
// once the deadline has passed.
void RunTraceProbes(Family family, const std::string& target, const TraceSettings& settings,
                    HopTable& rows, const std::atomic<bool>& cancel, const TraceEnv& env = {});

// Writes one line per hop to the traceroute page up to the hop that answered
// from `target` (by equality), fills `index` and `ReturnIP` of the shared
// table, and returns that end hop (0: the target never answered). A row that
// never arrived (index 0) counts as a silent hop.
int vTraceResult(Family family, ITraceSink& sink, HopTable& rows, const wxString& target,
                 TraceHopInfo (&shared)[256]);
// The collection job of each family's trace, into its shared table.
int vTraceResult_IPv4(ITraceSink& sink, HopTable& rows, const wxString& target);
int vTraceResult_IPv6(ITraceSink& sink, HopTable& rows, const wxString& target);

} // namespace ZUMO::Trace
