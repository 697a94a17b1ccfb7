#pragma once

#include <juce_graphics/juce_graphics.h>

// The one dark palette and typeface every window of the program draws with.
namespace theme
{
inline juce::Colour surface() { return juce::Colour(0xff1b1b21); }
inline juce::Colour outline() { return juce::Colour(0xff2a2a32); }
inline juce::Colour text() { return juce::Colour(0xfff4efe8); }
inline juce::Colour textDim() { return juce::Colour(0xff8b8680); }
inline juce::Colour accent() { return juce::Colour(0xffff4d1c); }
inline juce::Colour highlight() { return juce::Colour(0xfff5c542); }
inline juce::Colour field() { return juce::Colour(0xff101014); }

// "Segoe UI" where it is installed, else the system's sans-serif.
juce::String typefaceName();

// The typeface the look asks for; where it is not installed the system's sans-serif
// stands in. styleFlags: 0 plain, 1 bold.
juce::Font font(float height, int styleFlags = 0);
} // namespace theme
