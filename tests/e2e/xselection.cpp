/*
 * Reads the PRIMARY selection the way a pasting client does. On a private connection it creates a
 * 1x1 requestor window. It asks the owner to convert the selection to UTF8_STRING into a property
 * on that window, then polls for the SelectionNotify reply until the bound expires. Finally it
 * reads and deletes the property; any failure along the way yields an empty string.
 */
#include "xselection.h"

#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace xselection {

std::string Primary(std::chrono::milliseconds bound)
{
    // A connection of its own: the answer comes as an event to our window.
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return "";
    const Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    const Atom into = XInternAtom(dpy, "VELMORA_E2E_SELECTION", False);
    std::string text;
    // With no owner nothing is requested, and the empty text is returned straight away.
    if (XGetSelectionOwner(dpy, XA_PRIMARY) != None) {
        XConvertSelection(dpy, XA_PRIMARY, utf8, into, win, CurrentTime);
        XFlush(dpy);
        const auto end = std::chrono::steady_clock::now() + bound;
        XEvent ev;
        bool answered = false;
        // Polls every 10 ms instead of blocking, so a silent owner costs at most about the bound.
        while (!answered && std::chrono::steady_clock::now() < end) {
            if (XCheckTypedWindowEvent(dpy, win, SelectionNotify, &ev))
                answered = true;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // A property of None in the reply means the owner refused the conversion.
        if (answered && ev.xselection.property != None) {
            Atom type;
            int format;
            unsigned long count, after;
            unsigned char* data = nullptr;
            // A memo's text is far below the size a single property holds.
            if (XGetWindowProperty(dpy, win, into, 0, 1 << 22, True, AnyPropertyType, &type, &format, &count, &after,
                                   &data) == Success &&
                data) {
                // Only 8-bit UTF8_STRING data is kept; any other reply type leaves the text empty.
                if (type == utf8 && format == 8) text.assign(reinterpret_cast<char*>(data), count);
                XFree(data);
            }
        }
    }
    XDestroyWindow(dpy, win);
    XCloseDisplay(dpy);
    return text;
}

} // namespace xselection
