#pragma once
// The local parameter file, the built-in test parameters and the rule that
// turns a line rate into socket buffer sizes and session limits.
#include <string>

#include <wx/string.h>

class wxWindow;

// Reads "Corvane測速軟體.par" in the executable's folder, if there is one.
void vReadParameterFile();
void vSetDefaultTest(wxWindow* window);
// rate: "download,upload" in kbit/s.
void vSetBufferByUserRate(wxWindow* window, const wxString& rate);

namespace ZUMO {
// The file name (UTF-8 bytes) and the reader behind vReadParameterFile,
// which tests and the fuzzer call with a path of their own.
extern const char kParameterFileName[];
void ReadParameterFile(const std::string& path);
} // namespace ZUMO
