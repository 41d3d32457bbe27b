#include <wx/log.h>

#include "gCommon.h"

void vSavelog(const wxString& message)
{
    if (!wxLog::IsEnabled() || !wxLog::IsLevelEnabled(wxLOG_Message, wxLOG_COMPONENT)) return;
    // The text is passed as the record itself, never as a format.
    wxLogRecordInfo info("include/gCommon", 621, "vSavelog", wxLOG_COMPONENT);
    wxLog::OnLog(wxLOG_Message, message, info);
}
