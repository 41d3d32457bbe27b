/*
 * Reads the client area back from the X server: its screen position and size select a rectangle of
 * the root window, copied pixel by pixel into a wxImage.
 */
#include "support/screenshot.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velmora_test {

wxImage Screenshot(wxWindow* window)
{
    const wxPoint origin = window->ClientToScreen(wxPoint(0, 0));
    const wxSize size = window->GetClientSize();
    wxImage out(size.x, size.y);
    // Opened once and kept; with no display, or when XGetImage fails, the blank image is returned.
    static Display* display = XOpenDisplay(nullptr);
    if (!display) return out;
    XImage* image = XGetImage(display, DefaultRootWindow(display), origin.x, origin.y, size.x, size.y, AllPlanes,
                              ZPixmap);
    if (!image) return out;
    for (int y = 0; y < size.y; ++y)
        for (int x = 0; x < size.x; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            // Red, green and blue come from bits 16, 8 and 0 of each pixel value.
            out.SetRGB(x, y, (pixel >> 16) & 0xff, (pixel >> 8) & 0xff, pixel & 0xff);
        }
    XDestroyImage(image);
    return out;
}

} // namespace velmora_test
