#pragma once
// The running programs, from /proc.
#include <string>

#include <wx/string.h>

namespace ZUMO::Platform {

// The executable file names of the processes under procRoot ("/proc" live),
// in process-id order, joined by ",". A name is the base name of the
// process's executable; where that link cannot be read (another user's
// process when not root, a kernel thread) the base name of the first word of
// its command line, then its short name (comm). "" when the folder cannot be
// read.
wxString ListProcessNames(const std::string& procRoot);

// The name of one process as the list above gives it; "" when no process
// has that id.
wxString ProcessName(const std::string& procRoot, long pid);

} // namespace ZUMO::Platform

// ListProcessNames of the live /proc.
wxString ListRunningProcesses();
