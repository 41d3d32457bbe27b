#pragma once
// What the X server shows over a window's client area, read straight from
// the server (the toolkit's screen device can hand back an older picture).
// Xlib stays in the .cpp: its macros clash with gtest and wx.
#include <wx/image.h>
#include <wx/window.h>

namespace velmora_test {

// An image of the client area's size; black where the server gave nothing.
wxImage Screenshot(wxWindow* window);

} // namespace velmora_test
