#include "common/singleinstance.h"

#include <wx/snglinst.h>

wxSingleInstanceChecker* gpInstanceChecker = nullptr;

void ReleaseInstanceChecker()
{
    delete gpInstanceChecker;
    gpInstanceChecker = nullptr;
}
