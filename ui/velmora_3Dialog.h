#pragma once
#include <wx/dialog.h>

// The main window: a fixed 520x420 custom-drawn dialog.
class velmora_3Dialog : public wxDialog {
public:
    velmora_3Dialog(wxWindow* parent, wxWindowID id = wxID_ANY);
    ~velmora_3Dialog() override;

    // True when construction ended in the error exit: the window must not be shown.
    bool IsErrorExit() const;
};
