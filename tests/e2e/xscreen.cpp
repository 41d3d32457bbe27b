/*
 * Reads the X display for end-to-end tests over one process-wide connection. Open makes that
 * connection once, and every other function uses it. WindowsOf finds a process's windows by their
 * _NET_WM_PID property. Geometry and Shot turn a window into a screen rectangle and the pixels
 * shown there, and RequestClose sends the close message. Open must come first; until it succeeds,
 * each function returns empty, false or nothing.
 */
#include "xscreen.h"
#include "support/xprops.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace xscreen {
namespace {
Display* g_dpy = nullptr;

// A window can go between the listing and the question.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }
} // namespace

bool Open()
{
    // A second call reuses the connection. The error handler is installed only once a connection
    // exists, and it applies to the whole process.
    if (!g_dpy) {
        g_dpy = XOpenDisplay(nullptr);
        if (g_dpy) XSetErrorHandler(IgnoreErrors);
    }
    return g_dpy != nullptr;
}

std::vector<Id> WindowsOf(pid_t pid)
{
    std::vector<Id> out;
    if (!g_dpy) return out;
    const Atom wmPid = XInternAtom(g_dpy, "_NET_WM_PID", True);
    if (wmPid == None) return out;
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    XSync(g_dpy, False);
    // Only direct children of the root are examined; XQueryTree lists them in stacking order,
    // which yields the bottom-first order.
    if (!XQueryTree(g_dpy, DefaultRootWindow(g_dpy), &root, &parent, &children, &n)) return out;
    for (unsigned i = 0; i < n; ++i) {
        XWindowAttributes attr;
        if (!XGetWindowAttributes(g_dpy, children[i], &attr) || attr.map_state != IsViewable) continue;
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        // A length of 1 asks for one 32-bit unit. Xlib returns format-32 data as an array of long,
        // which is why the value is read as unsigned long.
        if (XGetWindowProperty(g_dpy, children[i], wmPid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                               &data) == Success &&
            data) {
            if (count == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid)
                out.push_back(children[i]);
            XFree(data);
        }
    }
    if (children) XFree(children);
    return out;
}

std::string Title(Id window)
{
    return xprops::Title(window);
}

bool Geometry(Id window, int& x, int& y, int& width, int& height)
{
    if (!g_dpy) return false;
    XWindowAttributes attr;
    if (!XGetWindowAttributes(g_dpy, window, &attr)) return false;
    Window child;
    // Translating the window's origin (0,0) into root coordinates gives its place on the screen.
    // Width and height come from the attributes and exclude the border.
    if (!XTranslateCoordinates(g_dpy, window, DefaultRootWindow(g_dpy), 0, 0, &x, &y, &child)) return false;
    width = attr.width;
    height = attr.height;
    return true;
}

bool Shot(Id window, Image& out)
{
    int x, y, w, h;
    if (!Geometry(window, x, y, w, h) || w <= 0 || h <= 0) return false;
    // Reading from the root instead of the window captures whatever lies on top. If no display is
    // open, Geometry has already returned false.
    XImage* image = XGetImage(g_dpy, DefaultRootWindow(g_dpy), x, y, w, h, AllPlanes, ZPixmap);
    if (!image) return false;
    out.width = w;
    out.height = h;
    out.pixels.resize(static_cast<std::size_t>(w) * h);
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col)
            out.pixels[static_cast<std::size_t>(row) * w + col] =
                static_cast<std::uint32_t>(XGetPixel(image, col, row) & 0xffffff);
    XDestroyImage(image);
    return true;
}

void RequestClose(Id window)
{
    if (!g_dpy) return;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = XInternAtom(g_dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(g_dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(g_dpy, window, False, NoEventMask, &ev);
    // Flushed at once because no later call may be made that would push the request out.
    XFlush(g_dpy);
}

} // namespace xscreen
