#include "ui/ThemeColours.h"

namespace theme
{
juce::String typefaceName()
{
    // Asking FreeType for a family it does not have gives a face without glyphs, so the
    // wanted family is used only where it is installed.
    static const juce::String name = juce::Font::findAllTypefaceNames().contains("Segoe UI")
                                         ? juce::String("Segoe UI")
                                         : juce::Font::getDefaultSansSerifFontName();
    return name;
}

juce::Font font(float height, int styleFlags)
{
    return juce::Font(typefaceName(), height, styleFlags);
}
} // namespace theme
