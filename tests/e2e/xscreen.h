#pragma once
// The test's view of the X display: the program's windows, what they show,
// and the close request a window manager would send. Kept apart from gtest
// and wx (Xlib's macros clash with both).
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace xscreen {

using Id = unsigned long;

// Pixels as 0xRRGGBB, row by row.
struct Image {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

bool Open();  // the display of $DISPLAY
// The mapped top-level windows whose _NET_WM_PID is pid, bottom first.
std::vector<Id> WindowsOf(pid_t pid);
// UTF-8 title; "" when the window has none or is gone.
std::string Title(Id window);
// Position on the screen and size; false when the window is gone.
bool Geometry(Id window, int& x, int& y, int& width, int& height);
// What the screen shows over the window's area (read from the root window,
// so it is what a user sees, other windows on top included).
bool Shot(Id window, Image& out);
// WM_DELETE_WINDOW, as the close box of a title bar sends it.
void RequestClose(Id window);

} // namespace xscreen
