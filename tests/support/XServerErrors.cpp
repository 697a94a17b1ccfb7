#include <X11/Xlib.h>

// A bare virtual X server has no window manager, so some of the atoms JUCE sets on a new
// window do not exist there. The program ignores such errors through the handler JUCE
// installs for applications; a test binary is no application, so it installs its own
// before any window opens.
namespace
{
int ignoreError(Display*, XErrorEvent*)
{
    return 0;
}
const auto previousHandler = XSetErrorHandler(ignoreError);
} // namespace
