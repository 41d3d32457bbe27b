#pragma once
// The single-instance checker that start-up creates; the main window's
// destructor releases it, and the application object releases it at process
// end when no main window did.
class wxSingleInstanceChecker;

extern wxSingleInstanceChecker* gpInstanceChecker;

// Deletes the checker (when there is one) and sets the pointer to null.
void ReleaseInstanceChecker();
