/*
 * Answers title and size queries over one Xlib connection, opened on first use and kept for the
 * process. Each query first installs a handler that ignores X errors, so a window that is gone
 * gives an empty title or false instead of ending the program.
 */
#include "xprops.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace xprops {
namespace {
Display* Dpy()
{
    static Display* dpy = XOpenDisplay(nullptr);
    return dpy;
}

int IgnoreErrors(Display*, XErrorEvent*) { return 0; }
} // namespace

std::string Title(unsigned long window)
{
    Display* dpy = Dpy();
    if (!dpy) return "";
    XSetErrorHandler(IgnoreErrors);
    const Atom netName = XInternAtom(dpy, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string title;
    // _NET_WM_NAME is asked for as UTF8_STRING, up to 1024 units; count items of the returned data
    // become the title.
    if (XGetWindowProperty(dpy, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    // With no _NET_WM_NAME text, WM_NAME is read through XFetchName instead.
    if (title.empty()) {
        char* name = nullptr;
        if (XFetchName(dpy, window, &name) && name) {
            title = name;
            XFree(name);
        }
    }
    return title;
}

bool Size(unsigned long window, int& width, int& height)
{
    Display* dpy = Dpy();
    if (!dpy) return false;
    XSetErrorHandler(IgnoreErrors);
    XWindowAttributes attr;
    if (!XGetWindowAttributes(dpy, window, &attr)) return false;
    width = attr.width;
    height = attr.height;
    return true;
}

} // namespace xprops
