// The report reply is plain key=value text from the service: every field of
// record 0 must come out of it without a fault, and the numbers stay the
// defaults unless the text holds a whole number.
#include <memory>

#include "fuzz/fuzzinput.h"
#include "gCommon.h"
#include "net/report.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    velmora_fuzz::InitWx();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static auto state = std::make_unique<ZUMO::gCommon>();
    gpCom = state.get();
    ZUMO::ReportInfo& r = state->gReportInfo[0];
    r = ZUMO::ReportInfo();
    r.szFlags = "AP-0123456789A-X";
    r.szItime = "2026/01/01 00:00:00";
    const wxString in = velmora_fuzz::Text(data, size);
    getpara_c(in);
    const KeyValueMap m = ParseKeyValues(in);
    if (MapValueOrEmpty(m, "flags").empty() && r.szFlags != "AP-0123456789A-X") __builtin_trap();
    if (MapValueOrEmpty(m, "itime").empty() && r.szItime != "2026/01/01 00:00:00") __builtin_trap();
    if (r.szResult_url != MapValueOrEmpty(m, "result_url")) __builtin_trap();
    if (MapValueOrEmpty(m, "Result_Hide").empty() && r.iResult_Hide != 4) __builtin_trap();
    ZUMO::NET::RebuildItime(in);
    gpCom = nullptr;
    return 0;
}
