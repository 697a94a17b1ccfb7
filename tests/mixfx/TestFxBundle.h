#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace zarvik::test
{
// The test effect bundle built under tests/fixtures/plugins.
inline juce::File testFxBundle()
{
    // .../Trelm Test Fx.vst3/Contents/x86_64-linux/Trelm Test Fx.so
    return juce::File(ZARVIK_TEST_FX_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
}

// Scanned once, like the user's scan list: a description carries the time it was read.
inline juce::PluginDescription testFx()
{
    static const auto scanned = [] {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile(found, testFxBundle().getFullPathName());
        return found.isEmpty() ? juce::PluginDescription {} : *found[0];
    }();
    return scanned;
}

// The test effect's saved state: gain, polarity and the sample after which it writes NaN,
// wrapped the way the framework's VST3 host saves a component's state.
inline juce::MemoryBlock testFxState(double gain, bool invert = false, int nanAfter = -1)
{
    juce::XmlElement xml("TestFx");
    xml.setAttribute("gain", gain);
    xml.setAttribute("invert", invert);
    xml.setAttribute("nanAfter", nanAfter);
    juce::MemoryBlock effectOwn;
    juce::AudioProcessor::copyXmlToBinary(xml, effectOwn);
    juce::XmlElement hosted("VST3PluginState");
    hosted.createNewChildElement("IComponent")->addTextElement(effectOwn.toBase64Encoding());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(hosted, block);
    return block;
}
} // namespace zarvik::test
