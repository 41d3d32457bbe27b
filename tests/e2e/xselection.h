#pragma once
// The text a program's selection holds, as a pasting client asks for it:
// what a user selected in a read-only text field. Kept apart from gtest (Xlib's macros clash).
#include <chrono>
#include <string>

namespace xselection {

// The PRIMARY selection as UTF-8; "" when nobody owns it or its owner does
// not answer within the bound.
std::string Primary(std::chrono::milliseconds bound);

} // namespace xselection
