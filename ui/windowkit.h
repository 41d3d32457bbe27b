#pragma once
// What the program's windows share: the face of their texts and the posters
// that queue a named command or a message box to a window. The posters may
// be called from any thread; keeping the window alive meanwhile is the
// caller's part.
#include <wx/event.h>
#include <wx/font.h>
#include <wx/string.h>

class wxWindow;

// The face the windows' texts are set in.
wxString WindowFaceName();
// A font of that face at `points`, or of a face with the same characters
// where the system lacks it.
wxFont WindowFont(int points);

// Queues to `to` a command event of `type` whose string is `name`.
void PostNamedCommand(wxEvtHandler* to, wxEventType type, const char* name);
// Queues to `window` a message-box event (caption, message) of its own id.
void PostMessageBoxEvent(wxWindow* window, const wxString& caption, const wxString& message);
