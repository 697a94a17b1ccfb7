#pragma once

#include "support/TestPlugins.h"

namespace zarvik::test
{
// Scanned once, like the user's scan list: a description carries the time it was read.
inline juce::PluginDescription testFx() { return describe(testFxBundle()); }

// The test effect's saved state: gain, polarity and the sample after which it writes NaN,
// wrapped the way the framework's VST3 host saves a component's state.
inline juce::MemoryBlock testFxState(double gain, bool invert = false, int nanAfter = -1)
{
    juce::XmlElement xml("TestFx");
    xml.setAttribute("gain", gain);
    xml.setAttribute("invert", invert);
    xml.setAttribute("nanAfter", nanAfter);
    return hostedState(xml);
}
} // namespace zarvik::test
