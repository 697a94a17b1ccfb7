#pragma once

#include "online/MessageThreadWait.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace zarvik::test
{

// Puts a component on the (virtual) desktop and feeds it mouse and file-drop events
// through its window peer, the way the windowing system does: JUCE's own mouse source
// then decides what is a click, a drag, a double-click or a right-click.
class DesktopEvents
{
public:
    explicit DesktopEvents(juce::Component& c) : component(c)
    {
        component.addToDesktop(0);
        component.setVisible(true);
        peer = component.getPeer();
    }

    ~DesktopEvents()
    {
        // Leave the shared mouse source with no button held for the next test.
        send(last, {});
        component.removeFromDesktop();
    }

    DesktopEvents(const DesktopEvents&) = delete;
    DesktopEvents& operator=(const DesktopEvents&) = delete;

    juce::ComponentPeer& windowPeer() const { return *peer; }

    void move(juce::Point<float> p) { send(p, {}); }

    void press(juce::Point<float> p, bool right = false)
    {
        move(p);
        send(p, right ? juce::ModifierKeys::rightButtonModifier : juce::ModifierKeys::leftButtonModifier);
    }

    void dragTo(juce::Point<float> p, bool right = false)
    {
        send(p, right ? juce::ModifierKeys::rightButtonModifier : juce::ModifierKeys::leftButtonModifier);
    }

    void release(juce::Point<float> p) { send(p, {}); }

    // A press and release on one spot, far enough in time from any earlier click that
    // it never joins it as a double-click.
    void click(juce::Point<float> p, bool right = false)
    {
        time += 2000;
        press(p, right);
        release(p);
    }

    // A press held still for `ms` before its release: a slow click, not a drag.
    void slowClick(juce::Point<float> p, int ms)
    {
        time += 2000;
        press(p);
        time += ms;
        release(p);
    }

    void doubleClick(juce::Point<float> p)
    {
        click(p);
        press(p);
        release(p);
    }

    void drag(juce::Point<float> from, juce::Point<float> to)
    {
        time += 2000;
        press(from);
        const int steps = 8;
        for (int i = 1; i <= steps; ++i)
            dragTo(from + (to - from) * ((float)i / (float)steps));
        release(to);
    }

    // Drops files at a point; the drop itself is delivered by a posted call.
    bool dropFiles(const juce::StringArray& files, juce::Point<int> p)
    {
        juce::ComponentPeer::DragInfo info;
        info.files = files;
        info.position = p;
        peer->handleDragMove(info);
        const bool taken = peer->handleDragDrop(info);
        runPendingMessages();
        return taken;
    }

private:
    void send(juce::Point<float> p, juce::ModifierKeys mods)
    {
        last = p;
        time += 20;
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, p, mods,
                               juce::MouseInputSource::defaultPressure,
                               juce::MouseInputSource::defaultOrientation, time);
    }

    juce::Component& component;
    juce::ComponentPeer* peer = nullptr;
    juce::Point<float> last;
    juce::int64 time = juce::Time::currentTimeMillis();
};
} // namespace zarvik::test
