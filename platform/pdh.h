#pragma once
// The Performance Data Helper facility for the two counters the program
// asks for, "\Processor(_Total)\% Processor Time" and
// "\Processor(N)\% Processor Time", from /proc/stat: a counter's value is
// the busy share of the time that passed between the query's last two
// collections. Guest time is already inside user and nice and is not
// counted twice; idle and iowait are idle.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/sysroot.h"
#include "platform/wintypes.h"

namespace ZUMO::Platform {

struct CpuTimes {
    u64 busy = 0;
    u64 total = 0;
};

struct StatSnapshot {
    std::optional<CpuTimes> all;  // the "cpu" line
    std::map<int, CpuTimes> cpus; // "cpuN" lines; an offline CPU has none
};

std::optional<StatSnapshot> ParseProcStat(const std::string& text);

class PdhQuery {
public:
    explicit PdhQuery(SysRoots roots = SysRoots::Live()) : m_roots(std::move(roots)) {}

    // A counter handle, or nullopt for a path this stand-in does not know.
    std::optional<int> AddCounter(const std::wstring& path);
    // One collection; false when /proc/stat cannot be read (the previous
    // collection then stays the latest).
    bool CollectQueryData();
    // Percent 0..100; nullopt until two collections hold the counter's CPU
    // and time has passed between them.
    std::optional<double> GetFormattedCounterValue(int counter) const;

private:
    SysRoots m_roots;
    std::vector<int> m_counters; // CPU number, -1 for _Total
    std::optional<StatSnapshot> m_prev, m_cur;
};

} // namespace ZUMO::Platform
