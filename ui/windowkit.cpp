/*
 * Gives the windows one text face and queues named commands and message boxes to a handler.
 */
#include "ui/windowkit.h"

#include <wx/fontenum.h>
#include <wx/window.h>

#include "common/events.h"

wxString WindowFaceName() { return L"微軟正黑體"; }

wxFont WindowFont(int points)
{
    const wxString own = WindowFaceName();
    // Falls back to Noto Sans CJK TC when the system lacks the windows' own face.
    const wxString face = wxFontEnumerator::IsValidFacename(own) ? own : wxString(L"Noto Sans CJK TC");
    return wxFont(wxFontInfo(points).Family(wxFONTFAMILY_DEFAULT).FaceName(face).Encoding(wxFONTENCODING_DEFAULT));
}

void PostNamedCommand(wxEvtHandler* to, wxEventType type, const char* name)
{
    // wxQueueEvent takes ownership of the heap event and deletes it after it is handled.
    auto* event = new wxCommandEvent(type, 0);
    event->SetString(name);
    wxQueueEvent(to, event);
}

void PostMessageBoxEvent(wxWindow* window, const wxString& caption, const wxString& message)
{
    auto* event = new MyMessageBoxEvent(wxEVT_MY_MESSAGE_BOX, window->GetId());
    event->SetEventObject(window);
    event->szCaption = caption;
    event->szMessage = message;
    wxQueueEvent(window, event);
}
