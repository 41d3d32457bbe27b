// DescrambleReply takes whatever the network brings.
#include "fuzz/fuzzinput.h"
#include "net/descramble.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    velmora_fuzz::InitWx();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const wxString in = velmora_fuzz::Text(data, size);
    const wxString out = DescrambleReply(in);
    // Decoded text is at most half as many units as Base64 characters.
    if (out != L"error:wrong string type" && out.length() > in.length()) __builtin_trap();
    return 0;
}
