#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace zarvik::test
{
// Drives a component on the desktop through its window's own mouse entry point, so that
// presses, drags, double-clicks and modifiers pass through the framework's mouse handling.
class PeerMouse
{
public:
    explicit PeerMouse(juce::Component& target) : component(target)
    {
        component.addToDesktop(juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowHasDropShadow);
        component.setVisible(true);
    }
    ~PeerMouse() { component.removeFromDesktop(); }

    void press(juce::Point<float> at, juce::ModifierKeys mods = {})
    {
        send(at, mods.withFlags(juce::ModifierKeys::leftButtonModifier));
    }
    void drag(juce::Point<float> to, juce::ModifierKeys mods = {})
    {
        send(to, mods.withFlags(juce::ModifierKeys::leftButtonModifier));
    }
    void release(juce::Point<float> at) { send(at, {}); }
    void click(juce::Point<float> at, juce::ModifierKeys mods = {})
    {
        press(at, mods);
        release(at);
    }
    void doubleClick(juce::Point<float> at)
    {
        click(at);
        click(at);
    }
    // Far apart in time, so that the next press starts a new click count.
    void pause() { time += 2000; }

private:
    void send(juce::Point<float> at, juce::ModifierKeys mods)
    {
        time += 20;
        // The framework takes Shift, Ctrl and Alt from the keyboard state, not the event.
        juce::ModifierKeys::currentModifiers = mods;
        component.getPeer()->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, mods,
                                              juce::MouseInputSource::defaultPressure,
                                              juce::MouseInputSource::defaultOrientation, time);
    }

    juce::Component& component;
    juce::int64 time = juce::Time::currentTimeMillis();
};
} // namespace zarvik::test
