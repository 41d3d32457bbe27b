// The parameter file reader over arbitrary file contents, read from memory
// through the same line reader as a file on disk.
#include <string>

#include "common/paramfile.h"
#include "fuzz/fuzzinput.h"
#include "gCommon.h"

namespace {
// One state for the whole run: building it per input would cost more than
// the reading itself.
ZUMO::gCommon* g_state = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    velmora_fuzz::InitWx();
    g_state = new ZUMO::gCommon();
    gpCom = g_state;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    g_state->gbAutoTest = false;
    g_state->giUL_session = g_state->giDL_session = 0;
    ZUMO::ReadParameterText(std::string(reinterpret_cast<const char*>(data), size));
    if (g_state->giUL_session > ZUMO::kMaxFtpSessions || g_state->giDL_session > ZUMO::kMaxFtpSessions)
        __builtin_trap();
    vSetBufferByUserRate(nullptr, g_state->gszFtpServer);
    return 0;
}
