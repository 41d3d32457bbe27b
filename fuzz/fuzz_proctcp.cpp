// The kernel's TCP tables (/proc/net/tcp and tcp6) take hostile bytes: each
// input is read as a table of both families.
#include <sys/socket.h>

#include <string>

#include "platform/tcptable.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (int family : {AF_INET, AF_INET6}) {
        auto rows = ZUMO::Platform::ParseProcNetTcp(bytes, family);
        if (!rows) __builtin_trap();
        for (const auto& r : *rows) {
            if (r.row.local.family != family || r.row.localPort > 0xFFFF || r.row.remotePort > 0xFFFF) __builtin_trap();
            if (r.row.dwState > 12) __builtin_trap();
        }
    }
    return 0;
}
