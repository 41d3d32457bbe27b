#pragma once
// The traceroute of one family: one echo per TTL from 1 to 255, all at once,
// and the collection of their rows into the page's lines and the shared hop
// table.
#include <array>
#include <atomic>
#include <string>

#include <wx/string.h>

#include "gCommon.h"
#include "trace/tracesink.h"

namespace ZUMO::Trace {

using HopTable = std::array<TraceHopInfo, 256>; // index = hop; 1..255 used

struct TraceSettings {
    int probeSize = 0;  // IPv4 echo data bytes
    int timeoutMs = 0;  // IPv4 echo time-out; the collection waits at most this plus 1 s
};

// Sends the 255 probes to `target` (an address literal of the family) and
// returns when every probe has finished or the deadline passed, whichever
// comes first; rows that never arrived stay as they were in `rows`. Blocks
// the calling thread. Returns early when `cancel` becomes true.
void RunTraceProbes(Family family, const std::string& target, const TraceSettings& settings,
                    HopTable& rows, const std::atomic<bool>& cancel);

// Writes one line per hop to the traceroute page up to the hop that answered
// from `target` (by equality), fills `index` and `ReturnIP` of the shared
// table, and returns that end hop (0: the target never answered).
int vTraceResult(Family family, ITraceSink& sink, HopTable& rows, const wxString& target,
                 TraceHopInfo (&shared)[256]);

} // namespace ZUMO::Trace
