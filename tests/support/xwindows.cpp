/*
 * Keeps one X connection in g_dpy: Open() must succeed before any other call, since the others use
 * g_dpy unchecked, and Close() ends it. Stack() lists the root's children; ShownWindowsOf() keeps
 * the viewable ones whose _NET_WM_PID is the given process, and Level() is a window's index in
 * Stack(). CreateCover() and Destroy() sync so the server has acted before they return.
 */
#include "xwindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace xwin {
namespace {
Display* g_dpy = nullptr;
}

bool Open()
{
    if (!g_dpy) g_dpy = XOpenDisplay(nullptr);
    return g_dpy != nullptr;
}

void Close()
{
    if (g_dpy) XCloseDisplay(g_dpy);
    g_dpy = nullptr;
}

std::vector<Id> Stack()
{
    std::vector<Id> out;
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    // Syncing first makes windows created or destroyed by earlier requests show up in the tree.
    XSync(g_dpy, False);
    if (XQueryTree(g_dpy, DefaultRootWindow(g_dpy), &root, &parent, &children, &n)) {
        out.assign(children, children + n);
        XFree(children);
    }
    return out;
}

std::vector<Id> ShownWindowsOf(pid_t pid)
{
    std::vector<Id> out;
    // With only-if-exists set, None means no client has made this atom yet, so no window can carry
    // it and the list is empty.
    const Atom wmPid = XInternAtom(g_dpy, "_NET_WM_PID", True);
    if (wmPid == None) return out;
    for (Id w : Stack()) {
        XWindowAttributes attr;
        if (!XGetWindowAttributes(g_dpy, w, &attr) || attr.map_state != IsViewable) continue;
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(g_dpy, w, wmPid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
                Success &&
            data) {
            // Xlib hands back 32-bit format items as unsigned long, so the one item is read at
            // that width.
            if (count == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid) out.push_back(w);
            XFree(data);
        }
    }
    return out;
}

int Level(Id w)
{
    const std::vector<Id> s = Stack();
    for (std::size_t i = 0; i < s.size(); ++i)
        if (s[i] == w) return static_cast<int>(i);
    return -1;
}

Id CreateCover()
{
    const Window w = XCreateSimpleWindow(g_dpy, DefaultRootWindow(g_dpy), 0, 0, 1280, 1024, 0, 0, 0);
    XMapRaised(g_dpy, w);
    XSync(g_dpy, False);
    return w;
}

void Destroy(Id w)
{
    XDestroyWindow(g_dpy, w);
    XSync(g_dpy, False);
}

} // namespace xwin
