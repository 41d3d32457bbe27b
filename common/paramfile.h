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
// which tests call with a path of their own; the same reader over the
// bytes of a file held in memory (the fuzzer's way in).
extern const char kParameterFileName[];
void ReadParameterFile(const std::string& path);
void ReadParameterText(const std::string& bytes);

// Each FTP session is a connection and a thread of its own: far more than
// any line needs would only exhaust the machine.
constexpr int kMaxFtpSessions = 64;
// count, or kMaxFtpSessions when above it, with a log line naming what.
int ClampFtpSessions(int count, const wxString& what);
} // namespace ZUMO
