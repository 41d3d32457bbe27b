#pragma once
#include <wx/app.h>

// The application object: one instance per user, the main window shown modally.
class velmora_3App : public wxApp {
public:
    bool OnInit() override;
    int OnExit() override;
};

wxDECLARE_APP(velmora_3App);
