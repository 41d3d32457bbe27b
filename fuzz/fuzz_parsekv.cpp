// The key=value reader of the service's answers takes hostile text.
#include "fuzz/fuzzinput.h"
#include "gCommon.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    velmora_fuzz::InitWx();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const wxString in = velmora_fuzz::Text(data, size);
    const KeyValueMap map = ParseKeyValues(in);
    std::size_t total = 0;
    for (const auto& [k, v] : map) {
        total += k.length() + v.length();
        if (MapValueOrEmpty(map, k) != v) __builtin_trap();
    }
    // Keys and values are made of the input's characters only.
    if (total > in.length()) __builtin_trap();
    return 0;
}
