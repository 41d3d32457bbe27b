#include "velmora_3App.h"

#include <wx/image.h>

#include "gCommon.h"
#include "ui/velmora_3Dialog.h"

wxIMPLEMENT_APP(velmora_3App);

bool velmora_3App::OnInit()
{
    wxInitAllImageHandlers();
    velmora_3Dialog dialog(nullptr, wxID_ANY);
    SetTopWindow(&dialog);
    dialog.ShowModal();
    return false;
}

int velmora_3App::OnExit()
{
    return 0;
}
