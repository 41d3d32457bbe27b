#pragma once
// The single-instance checker that start-up creates; the main window's
// destructor releases it, and the application object releases it at process
// end when no main window did.
#include <string>

class wxSingleInstanceChecker;

extern wxSingleInstanceChecker* gpInstanceChecker;

// Deletes the checker (when there is one) and sets the pointer to null.
void ReleaseInstanceChecker();

// The checker's lock file holds the process id of the copy that runs, and
// the checker takes a file whose id is alive for a running copy. A copy
// ended without its clean-up (killed, or ended over a stuck worker before
// it let go) leaves the file, and once its id belongs to another process no
// start could become the instance. The running copy holds a lock on the file
// as long as it lives: a file with an id in it and nobody holding its lock
// is left over, and this removes it.
void RemoveStaleInstanceLock(const std::string& path);
