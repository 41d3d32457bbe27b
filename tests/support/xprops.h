#pragma once
// Title and size of an X window, kept apart from gtest (Xlib's macros clash).
#include <string>

namespace xprops {

// UTF-8 title (_NET_WM_NAME, else WM_NAME); "" when it has none.
std::string Title(unsigned long window);
// Size of the window; false when it is gone.
bool Size(unsigned long window, int& width, int& height);

} // namespace xprops
