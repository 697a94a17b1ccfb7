#include "processor/ZarvikTrelmProcessor.h"

#include "editor/ZarvikTrelmEditor.h"

#include <cmath>

ZarvikTrelmProcessor::BusesProperties ZarvikTrelmProcessor::makeBuses()
{
    return BusesProperties()
        .withInput("Input", juce::AudioChannelSet::stereo(), false)
        .withOutput("Output", juce::AudioChannelSet::stereo(), true);
}

ZarvikTrelmProcessor::ZarvikTrelmProcessor()
    : juce::AudioProcessor(makeBuses()),
      parameters(*this, nullptr, "PARAMS", createParameterLayout())
{
}

ZarvikTrelmProcessor::~ZarvikTrelmProcessor() = default;

void ZarvikTrelmProcessor::prepareToPlay(double rate, int)
{
    sampleRate = rate;
    positionBeats = 0.0;
}

void ZarvikTrelmProcessor::releaseResources() {}

bool ZarvikTrelmProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    const auto in = layouts.getMainInputChannelSet();
    const bool outputOk = out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
    const bool inputOk = in.isDisabled() || in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo();
    return outputOk && inputOk;
}

void ZarvikTrelmProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    midi.clear();
    buffer.clear();
}

juce::AudioProcessorEditor* ZarvikTrelmProcessor::createEditor() { return new ZarvikTrelmEditor(*this); }

void ZarvikTrelmProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    if (auto xml = parameters.copyState().createXml())
        copyXmlToBinary(*xml, destData);
}

void ZarvikTrelmProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (auto xml = getXmlFromBinary(data, sizeInBytes))
        if (xml->hasTagName(parameters.state.getType()))
            parameters.replaceState(juce::ValueTree::fromXml(*xml));
}

double ZarvikTrelmProcessor::getPlayheadBeats() const noexcept { return publishedPositionBeats.load(); }

void ZarvikTrelmProcessor::seekToBeat(double beats) noexcept
{
    pendingSeekBeats.store(std::isnan(beats) ? 0.0 : std::max(beats, 0.0));
}

Beat ZarvikTrelmProcessor::getCurrentBeat() const
{
    const juce::ScopedLock lock(mainLock);
    return currentBeat;
}

juce::String ZarvikTrelmProcessor::getListenTakeId() { return listenAbState().takeId; }
int ZarvikTrelmProcessor::getLockedSeed() { return listenAbState().seed; }
bool ZarvikTrelmProcessor::isListenLocked() { return listenAbState().locked && listenAbState().seed != 0; }
bool ZarvikTrelmProcessor::isPhaseAEnabled() { return composerSwitches().phaseAEnabled; }

void ZarvikTrelmProcessor::setPhaseAEnabled(bool enabled)
{
    composerSwitches().phaseAEnabled = enabled;
    composerSwitches().traceEnabled = true;
}

bool ZarvikTrelmProcessor::isPerfEngineSelected()
{
    const int mode = composerSwitches().engineMode;
    return mode == 2 || mode == 3;
}

int ZarvikTrelmProcessor::selectEngine(int choice)
{
    auto& s = composerSwitches();
    s.engineMode = choice + 1;
    if (choice == 1)
    {
        s.variantB = true;
        s.traceEnabled = true;
    }
    else if (choice == 0)
    {
        s.variantB = false;
    }
    return s.engineMode;
}

void ZarvikTrelmProcessor::disableLineEngine() { composerSwitches().lineEngineEnabled = false; }

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new ZarvikTrelmProcessor(); }
