#pragma once

#include "ui/ThemeColours.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace theme
{
// Pop-up menus and tooltips.
inline juce::Colour panel()
{
    return juce::Colour(0xff141418);
}
// The window behind everything, and the inside of the lanes' note areas.
inline juce::Colour background()
{
    return juce::Colour(0xff0c0c0f);
}

// The one look of the program's windows: the palette in the colour table, rounded
// flat buttons, accent focus outlines, compact value boxes and roomy tooltips.
class Look : public juce::LookAndFeel_V4
{
public:
    Look();

    // The colour a button is filled with: brighter while the mouse is over it, then
    // darker while it is held, both when both hold.
    static juce::Colour buttonFill(juce::Colour base, bool highlighted, bool down);

    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont(juce::TextButton&, int buttonHeight) override;

    void drawTextEditorOutline(juce::Graphics&, int width, int height, juce::TextEditor&) override;

    // 12 pt plain, unless the label was given a font of its own.
    juce::Font getLabelFont(juce::Label&) override;

    juce::Slider::SliderLayout getSliderLayout(juce::Slider&) override;

    juce::Rectangle<int> getTooltipBounds(const juce::String& tipText, juce::Point<int> screenPos,
                                          juce::Rectangle<int> parentArea) override;
    void drawTooltip(juce::Graphics&, const juce::String& text, int width, int height) override;
};
} // namespace theme
