// The TCP settings tool's "Label : value" lines take hostile bytes, one line
// of the input at a time as the probe feeds them.
#include <string>

#include "fuzz/fuzzinput.h"
#include "sysinfo/systeminfo.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    velmora_fuzz::InitWx();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The input's text once; each line goes in through one reused string,
    // so a line costs no allocation of the harness's own.
    const wxString text = velmora_fuzz::Text(data, size);
    NetshState state;
    wxString line;
    std::size_t pos = 0;
    while (pos <= text.length()) {
        std::size_t nl = text.find(L'\n', pos);
        if (nl == wxString::npos) nl = text.length();
        line.assign(text, pos, nl - pos);
        ParseNetshLine(state, line);
        pos = nl + 1;
    }
    for (int v : state.values)
        if (v < -1 || v > 4) __builtin_trap();
    return 0;
}
