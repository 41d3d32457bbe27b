#pragma once
// The listing of the computer's TCP connections that goes with a run: the
// remote ends, numeric, in table order.
#include <vector>

#include <wx/string.h>

#include "sysinfo/tcpconn.h"
#include "trace/tracesink.h"

namespace ZUMO::Trace {

struct NetstatListing {
    std::vector<wxString> entries;  // "addr:port" (IPv4) or "[addr]:port" (IPv6)
    wxString text;                  // the entries joined by ";", "" when none
};

// IPv4 leaves out the unconnected rows (remote "0.0.0.0") and loopback (the
// whole 127/8 range); IPv6 leaves out rows whose remote address holds "::"
// with remote port 0 and lists everything else, loopback included.
NetstatListing ListConnections(Family family, const std::vector<TcpConnectionInfo>& rows);

// The family's block on the port-status page: its opening line, one line
// per entry and its closing line; the IPv6 block starts with two lines of
// two blanks that set it off from the IPv4 one.
wxString NetstatMemoText(Family family, const NetstatListing& listing);

} // namespace ZUMO::Trace
