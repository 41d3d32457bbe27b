#pragma once
// Reads a module's version information (the block the build writes into the
// executable) and fills the version members of the shared state.
#include <wx/string.h>

namespace ZUMO {
class gCommon;
}

class wxFileVersion {
public:
    wxFileVersion();
    ~wxFileVersion();
    wxFileVersion(const wxFileVersion&) = delete;
    wxFileVersion& operator=(const wxFileVersion&) = delete;

    // Reads the version block of the module; "" means the running
    // executable. False (and the object left as it was) when the file has
    // no block or its translation entry is missing. Expects an object that
    // is not open yet.
    bool Open(wxString moduleName);

    // The file version's first word as "major.minor"; "" when not open or
    // the block holds no valid fixed information.
    wxString GetFileVersionText() const;

private:
    const void* GetFixedInfo() const;

    unsigned char* m_lpVersionData = nullptr;
    unsigned m_dwVersionDataSize = 0;
};

// "major.minor.build" of the program when its version block can be read, else "".
wxString GetVersionString();

// Start-up values of the version members and the run flags that go with them.
void vInitVersionInfo(ZUMO::gCommon* common);
