#pragma once

// The fixture plug-ins built under tests/fixtures/plugins and the product's own bundle,
// and the state wrapping the framework's VST3 host puts around a plug-in's own state.

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>

namespace zarvik::test
{
// .../<name>.vst3/Contents/x86_64-linux/<name>.so -> .../<name>.vst3
inline juce::File bundleOf(const char* binary)
{
    return juce::File(binary).getParentDirectory().getParentDirectory().getParentDirectory();
}
inline juce::File testFxBundle() { return bundleOf(ZARVIK_TEST_FX_BINARY); }
inline juce::File testInstrumentBundle() { return bundleOf(ZARVIK_TEST_INSTRUMENT_BINARY); }
inline juce::File productBundle() { return bundleOf(ZARVIK_VST3_BINARY); }

// The first description a VST3 bundle holds, read once in this process.
inline juce::PluginDescription describe(const juce::File& bundle)
{
    static std::map<juce::String, juce::PluginDescription> scanned;
    const auto path = bundle.getFullPathName();
    if (scanned.count(path) == 0)
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile(found, path);
        scanned[path] = found.isEmpty() ? juce::PluginDescription {} : *found[0];
    }
    return scanned[path];
}

// A plug-in's own state, wrapped the way the framework's VST3 host saves a component.
inline juce::MemoryBlock hostedState(const juce::XmlElement& own)
{
    juce::MemoryBlock ownBlock;
    juce::AudioProcessor::copyXmlToBinary(own, ownBlock);
    juce::XmlElement hosted("VST3PluginState");
    hosted.createNewChildElement("IComponent")->addTextElement(ownBlock.toBase64Encoding());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(hosted, block);
    return block;
}

// The plug-in's own state inside a hosted state; null when it holds none.
inline std::unique_ptr<juce::XmlElement> ownState(const juce::MemoryBlock& hosted)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary(hosted.getData(), (int) hosted.getSize());
    juce::MemoryBlock own;
    if (xml == nullptr || !own.fromBase64Encoding(xml->getChildElementAllSubText("IComponent", {})))
        return nullptr;
    return juce::AudioProcessor::getXmlFromBinary(own.getData(), (int) own.getSize());
}
} // namespace zarvik::test
