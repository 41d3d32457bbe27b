#pragma once
// The test's view of the X display, kept apart from gtest: Xlib's macros
// (None, Bool, Status) clash with it.
#include <sys/types.h>
#include <vector>

namespace xwin {

using Id = unsigned long;

bool Open();  // the display of $DISPLAY
void Close();
// Top-level windows in stacking order, bottom first.
std::vector<Id> Stack();
// The mapped top-level windows whose _NET_WM_PID is pid.
std::vector<Id> ShownWindowsOf(pid_t pid);
// Position in the stack; -1 when not a top-level window.
int Level(Id w);
// A plain window over the whole screen, mapped on top.
Id CreateCover();
void Destroy(Id w);

} // namespace xwin
