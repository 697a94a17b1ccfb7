// The virtual display of the GUI tests runs no window manager, so the window-manager atoms
// that the framework only looks up (never creates) do not exist there, and the first
// desktop window would be refused by the server. A window manager would have created
// them; this connection does so before any test runs and stays open for the process's
// life, so the server keeps them.
//
// Nor does it run a settings daemon. Without one the framework asks for the desktop theme
// by running a gsettings child from every copy of itself that opens a window: this
// program, the instrument service it starts and each plug-in the service loads, on the
// plug-in's own thread. That child's pipe is closed twice, and the second close can take
// a descriptor another thread has just opened (a job's MIDI file, the sanitizers' own
// pipe), so a render would fail at random. This connection also serves the theme name the
// way a desktop's settings daemon does, and nobody runs gsettings.

#include <X11/Xlib.h>

#include <cstdint>
#include <initializer_list>
#include <string>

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
        serveThemeName();
        XSync(display, False);
    }

    // One string setting in the settings manager's format, in this machine's byte order.
    void serveThemeName()
    {
        const std::string name = "Net/ThemeName", value = "Adwaita";
        std::string bytes;
        const auto card32 = [&](std::uint32_t v) { bytes.append(reinterpret_cast<const char*>(&v), 4); };
        const auto padded = [&](const std::string& text) { bytes += text + std::string((4 - text.size() % 4) % 4, '\0'); };
        const std::uint16_t one = 1;
        bytes += *reinterpret_cast<const char*>(&one) == 1 ? (char) LSBFirst : (char) MSBFirst;
        bytes += std::string(3, '\0');
        card32(1); // serial
        card32(1); // one setting
        bytes += '\1'; // a string
        bytes += '\0';
        const auto nameLength = (std::uint16_t) name.size();
        bytes.append(reinterpret_cast<const char*>(&nameLength), 2);
        padded(name);
        card32(0); // last changed at serial 0
        card32((std::uint32_t) value.size());
        padded(value);

        const auto owner = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        const auto settings = XInternAtom(display, "_XSETTINGS_SETTINGS", False);
        XChangeProperty(display, owner, settings, settings, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(bytes.data()), (int) bytes.size());
        XSetSelectionOwner(display, XInternAtom(display, "_XSETTINGS_S0", False), owner, CurrentTime);
    }

    Display* display = nullptr;
};

const WindowManagerAtoms atoms;
} // namespace
