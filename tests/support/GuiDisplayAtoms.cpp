// The virtual display of the GUI tests runs no window manager, so the window-manager atoms
// that the framework only looks up (never creates) do not exist there, and the first
// desktop window would be refused by the server. A window manager would have created
// them; this connection does so before any test runs and stays open for the process's
// life, so the server keeps them.

#include <X11/Xlib.h>

#include <initializer_list>

namespace
{
struct WindowManagerAtoms
{
    WindowManagerAtoms()
    {
        display = XOpenDisplay(nullptr);
        if (display == nullptr)
            return;
        for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                                  "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE",
                                  "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR",
                                  "_NET_FRAME_EXTENTS", "_NET_WORKAREA", "_NET_CURRENT_DESKTOP" })
            XInternAtom(display, name, False);
        XSync(display, False);
    }

    Display* display = nullptr;
};

const WindowManagerAtoms atoms;
} // namespace
