// The readers of kernel text files and of the TCP settings tool's output
// take hostile bytes: the TCP tables, /proc/stat, /proc/meminfo and the
// "Label : value" lines.
#include <sys/socket.h>

#include <string>

#include "fuzz/fuzzinput.h"
#include "platform/pdh.h"
#include "platform/sysfacts.h"
#include "platform/tcptable.h"
#include "sysinfo/systeminfo.h"

// Logging is switched off once, so hostile lines fed to the parsers write nothing.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    velmora_fuzz::InitWx();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (int family : {AF_INET, AF_INET6}) {
        auto rows = ZUMO::Platform::ParseProcNetTcp(bytes, family);
        // The table parse must hand back a row list, possibly empty, whatever the bytes.
        if (!rows) __builtin_trap();
        for (const auto& r : *rows) {
            // Each row must carry the family asked for, ports that fit 16 bits and a state no
            // higher than 12.
            if (r.row.local.family != family || r.row.localPort > 0xFFFF || r.row.remotePort > 0xFFFF) __builtin_trap();
            if (r.row.dwState > 12) __builtin_trap();
        }
    }
    if (auto s = ZUMO::Platform::ParseProcStat(bytes)) {
        // When the all-CPU line is present, its busy time must never exceed its total.
        if (s->all && s->all->busy > s->all->total) __builtin_trap();
        for (const auto& [cpu, t] : s->cpus)
            if (cpu < 0) __builtin_trap();
    }
    (void)ZUMO::Platform::ParseMeminfo(bytes);
    NetshState state;
    std::size_t pos = 0;
    // The <= feeds the text after the last newline, even an empty one, as a final line.
    while (pos <= bytes.size()) {
        auto nl = bytes.find('\n', pos);
        if (nl == std::string::npos) nl = bytes.size();
        ParseNetshLine(state, velmora_fuzz::Text(data + pos, nl - pos));
        pos = nl + 1;
    }
    for (int v : state.values)
        if (v < -1 || v > 4) __builtin_trap();
    return 0;
}
