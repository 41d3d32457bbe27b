#include "common/logwriter.h"

#include <cstdio>
#include <iostream>
#include <mutex>

#include <wx/log.h>

#include "gCommon.h"

namespace {
// The stream target on standard error, told apart from any other target.
class ProgramLog : public wxLogStream {
};
} // namespace

void InstallProgramLog()
{
    wxLog::DontCreateOnDemand();
    if (dynamic_cast<ProgramLog*>(wxLog::GetActiveTarget())) return;
    delete wxLog::SetActiveTarget(new ProgramLog);
}

void FlushProgramLog()
{
    wxLog::FlushActive();
    std::cerr.flush();
    std::fflush(nullptr);
}

void vSavelog(const wxString& message)
{
    // wx sets up its per-thread log state lazily on a thread's first record,
    // and two new threads doing that at once race inside wx: one writer at a time.
    static std::mutex logMutex;
    std::lock_guard<std::mutex> lock(logMutex);
    if (!wxLog::IsEnabled() || !wxLog::IsLevelEnabled(wxLOG_Message, wxLOG_COMPONENT)) return;
    // The text is passed as the record itself, never as a format.
    wxLogRecordInfo info("include/gCommon", 621, "vSavelog", wxLOG_COMPONENT);
    // The record info leaves its time for the caller to fill; without it
    // every line shows 00:00:00.
    info.timestampMS = wxGetUTCTimeMillis().GetValue();
#if WXWIN_COMPATIBILITY_3_0
    info.timestamp = static_cast<time_t>(info.timestampMS / 1000);
#endif
    wxLog::OnLog(wxLOG_Message, message, info);
}
