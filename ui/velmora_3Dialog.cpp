#include "ui/velmora_3Dialog.h"

#include "common/singleinstance.h"

velmora_3Dialog::velmora_3Dialog(wxWindow* parent, wxWindowID id)
    : wxDialog(parent, id, wxString::FromUTF8("Corvane測速軟體 VELMORA"), wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX)
{
    SetClientSize(520, 420);
}

velmora_3Dialog::~velmora_3Dialog()
{
    ReleaseInstanceChecker();
}

bool velmora_3Dialog::IsErrorExit() const
{
    return false;
}
