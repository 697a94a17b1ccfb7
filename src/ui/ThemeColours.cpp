#include "ui/ThemeColours.h"

namespace theme
{
juce::Font font(float height, int styleFlags)
{
    return juce::Font("Segoe UI", height, styleFlags);
}
} // namespace theme
