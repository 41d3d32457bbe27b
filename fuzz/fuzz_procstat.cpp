// /proc/stat's CPU lines take hostile bytes.
#include <string>

#include "platform/pdh.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // Each CPU line, like the all-CPU one, must keep busy at or below total, and CPU numbers must
    // never be negative.
    if (auto s = ZUMO::Platform::ParseProcStat(bytes)) {
        if (s->all && s->all->busy > s->all->total) __builtin_trap();
        for (const auto& [cpu, t] : s->cpus)
            if (cpu < 0 || t.busy > t.total) __builtin_trap();
    }
    return 0;
}
