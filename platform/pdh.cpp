/*
 * Parses /proc/stat into busy and total tick counts for the whole system and for each CPU, and
 * serves processor-time counters from the difference between the last two snapshots. AddCounter
 * maps a counter path to a CPU number or -1. CollectQueryData moves the current snapshot to
 * previous and parses a new one. GetFormattedCounterValue compares the two snapshots for that CPU,
 * so no value exists until two collections have succeeded.
 */
#include "platform/pdh.h"

#include <cwchar>

namespace ZUMO::Platform {

std::optional<StatSnapshot> ParseProcStat(const std::string& text)
{
    StatSnapshot s;
    const auto digits = [](std::string_view v) {
        return !v.empty() && v.find_first_not_of("0123456789") == std::string_view::npos;
    };
    ForEachLine(text, [&](std::string_view line) {
        // Lines such as intr, ctxt or btime do not start with "cpu" and are skipped.
        if (line.rfind("cpu", 0) != 0) return;
        // The name and at most eight numbers count.
        std::string_view w[9];
        const std::size_t words = FirstWords(line, w, 9);
        // Fewer than five words means fewer than four numbers, so the idle field could not be read
        // and the line is ignored.
        if (words < 5) return;
        int cpu = -1;
        if (w[0] != "cpu") {
            const std::string_view n = w[0].substr(3);
            // Six digits at most keeps cpu * 10 from overflowing int; a suffix with any non-digit
            // skips the line.
            if (n.size() > 6 || !digits(n)) return;
            cpu = 0;
            for (char c : n) cpu = cpu * 10 + (c - '0');
        }
        // user nice system idle iowait irq softirq steal guest guest_nice
        u64 f[8] = {};
        // Fields a shorter line lacks stay zero. Only user through steal are read, so guest and
        // guest_nice never enter the total.
        for (std::size_t i = 0; i < 8 && i + 1 < words; ++i) {
            // Plain digits only (strtoull would take "-5" as a huge value),
            // and short enough that the sum of eight cannot overflow.
            const std::string_view v = w[i + 1];
            // One malformed number discards the whole line, not just that field.
            if (v.size() > 18 || !digits(v)) return;
            for (char c : v) f[i] = f[i] * 10 + static_cast<u64>(c - '0');
        }
        CpuTimes t;
        // For example, fields 100 0 50 800 50 0 0 0 give total 1000, idle 850 and busy 150.
        u64 idle = f[3] + f[4];
        for (u64 v : f) t.total += v;
        t.busy = t.total - idle;
        // If the same CPU appears twice, the later line overwrites the earlier one.
        if (cpu < 0)
            s.all = t;
        else
            s.cpus[cpu] = t;
    });
    // Text without any cpu line counts as a failed parse, so CollectQueryData keeps its snapshots
    // unchanged.
    if (!s.all && s.cpus.empty()) return std::nullopt;
    return s;
}

std::optional<int> PdhQuery::AddCounter(const std::wstring& path)
{
    static const std::wstring head = L"\\Processor(", tail = L")\\% Processor Time";
    if (path.size() <= head.size() + tail.size() || path.compare(0, head.size(), head) != 0 ||
        path.compare(path.size() - tail.size(), tail.size(), tail) != 0)
        return std::nullopt;
    const std::wstring inst = path.substr(head.size(), path.size() - head.size() - tail.size());
    int cpu = -1;
    if (inst != L"_Total") {
        if (inst.empty() || inst.size() > 6 || inst.find_first_not_of(L"0123456789") != std::wstring::npos)
            return std::nullopt;
        // The instance has at most six digits, so the value fits in int.
        cpu = static_cast<int>(std::wcstol(inst.c_str(), nullptr, 10));
    }
    // The handle is the counter's index; adding the same path twice gives two handles for the same
    // CPU.
    m_counters.push_back(cpu);
    return static_cast<int>(m_counters.size() - 1);
}

bool PdhQuery::CollectQueryData()
{
    auto text = ReadSmallFile(m_roots.proc + "/stat", 4 * 1024 * 1024);
    if (!text) return false;
    auto snap = ParseProcStat(*text);
    if (!snap) return false;
    // This is reached only after a successful read and parse, so a failure leaves both snapshots
    // as they were.
    m_prev = std::move(m_cur);
    m_cur = std::move(*snap);
    return true;
}

std::optional<double> PdhQuery::GetFormattedCounterValue(int counter) const
{
    if (counter < 0 || static_cast<std::size_t>(counter) >= m_counters.size() || !m_prev || !m_cur) return std::nullopt;
    const int cpu = m_counters[static_cast<std::size_t>(counter)];
    auto pick = [cpu](const StatSnapshot& s) -> std::optional<CpuTimes> {
        if (cpu < 0) return s.all;
        auto it = s.cpus.find(cpu);
        if (it == s.cpus.end()) return std::nullopt;
        return it->second;
    };
    auto a = pick(*m_prev), b = pick(*m_cur);
    // A total that did not grow or a busy count that fell gives no value, instead of a division by
    // zero or a negative share.
    if (!a || !b || b->total <= a->total || b->busy < a->busy) return std::nullopt;
    double pct = 100.0 * static_cast<double>(b->busy - a->busy) / static_cast<double>(b->total - a->total);
    // For example, busy 150 to 300 over total 1000 to 1200 gives 75. The cap holds the value at
    // 100 when busy grew more than total, which happens if idle ticks fell.
    return pct > 100.0 ? 100.0 : pct;
}

} // namespace ZUMO::Platform
