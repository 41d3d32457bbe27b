// The parameter file reader over arbitrary file contents.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/paramfile.h"
#include "fuzz/fuzzinput.h"
#include "gCommon.h"

namespace {
std::string g_path;
// One state for the whole run: building it per input would cost more than
// the reading itself.
ZUMO::gCommon* g_state = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    velmora_fuzz::InitWx();
    g_path = "/tmp/velmora-fuzz-" + std::to_string(getpid()) + ".par";
    std::atexit([] { std::remove(g_path.c_str()); });
    g_state = new ZUMO::gCommon();
    gpCom = g_state;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FILE* f = std::fopen(g_path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    g_state->gbAutoTest = false;
    ZUMO::ReadParameterFile(g_path);
    vSetBufferByUserRate(nullptr, g_state->gszFtpServer);
    return 0;
}
