// /proc/meminfo takes hostile bytes.
#include <string>

#include "platform/sysfacts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Built with the size, so embedded nulls reach the parser; only a fault while parsing ends the
    // run.
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    (void)ZUMO::Platform::ParseMeminfo(bytes);
    return 0;
}
