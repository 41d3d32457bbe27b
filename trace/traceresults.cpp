/*
 * Resets a run's record while keeping its resolver lists, and copies the shared host facts into a
 * plain record.
 */
#include "trace/traceresults.h"

namespace ZUMO::Trace {

void TraceRunResults::ResetForRun()
{
    // The lists are moved out, and after the record is replaced they are moved back; otherwise the
    // assignment would clear them.
    std::vector<wxString> v4 = std::move(m_vDNSServerV4);
    std::vector<wxString> v6 = std::move(m_vDNSServerV6);
    *this = TraceRunResults{};
    m_vDNSServerV4 = std::move(v4);
    m_vDNSServerV6 = std::move(v6);
}

TraceHostFacts TraceHostFacts::FromShared(const ZUMO::gCommon& g)
{
    TraceHostFacts f;
    f.gszAppVersion = g.gszAppVersion;
    f.gszWanIPv4 = g.gszWanIPv4.Get();
    f.gszWanIPv6 = g.gszWanIPv6.Get();
    f.gszLocalIP = g.gszLocalIP.Get();
    return f;
}

} // namespace ZUMO::Trace
