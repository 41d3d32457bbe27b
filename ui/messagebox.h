#pragma once
// How the windows show a message box: a member of each window's
// environment, so tests need not click one away.
#include <functional>

#include <wx/msgdlg.h>
#include <wx/string.h>

// (message, caption, style); the answer is the button pressed.
using MessageBoxFn = std::function<int(const wxString& message, const wxString& caption, long style)>;

// The toolkit's message box, with no parent: the program's own.
inline MessageBoxFn ToolkitMessageBox()
{
    return [](const wxString& message, const wxString& caption, long style) {
        return wxMessageBox(message, caption, style, nullptr);
    };
}
