#pragma once

#include "processor/ComposerSwitches.h"
#include "processor/SongModel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

// The plug-in's audio processor: one per plug-in instance or standalone window.
// It owns the parameters, the current beat and the transport; the editor only
// refers to it.
class ZarvikTrelmProcessor : public juce::AudioProcessor
{
public:
    static constexpr int numParameters = 65;
    static constexpr double tailSeconds = 0.4;

    ZarvikTrelmProcessor();
    ~ZarvikTrelmProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    const juce::String getName() const override { return "ZARVIK Trelm"; }

    void prepareToPlay(double rate, int maximumBlockSize) override;
    void releaseResources() override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;
    using juce::AudioProcessor::processBlock;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    double getTailLengthSeconds() const override { return tailSeconds; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return "Default"; }
    void changeProgramName(int, const juce::String&) override {}

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    juce::AudioProcessorValueTreeState& getParameterTree() noexcept { return parameters; }

    // Transport position in beats; any thread.
    double getPlayheadBeats() const noexcept;
    // Asks the audio callback to jump to a position at its next block.
    void seekToBeat(double beats) noexcept;
    double getPendingSeekBeats() const noexcept { return pendingSeekBeats.load(); }

    Beat getCurrentBeat() const;

    // Composer switches and listening state.
    static juce::String getListenTakeId();
    static int getLockedSeed();
    static bool isListenLocked();
    static bool isPhaseAEnabled();
    static void setPhaseAEnabled(bool enabled);
    static bool isPerfEngineSelected();
    static int selectEngine(int choice);
    static void disableLineEngine();

private:
    static BusesProperties makeBuses();

    juce::AudioProcessorValueTreeState parameters;
    Beat currentBeat;
    mutable juce::CriticalSection mainLock;
    std::atomic<bool> playing { false };
    double positionBeats = 0.0;
    std::atomic<double> publishedPositionBeats { 0.0 };
    std::atomic<double> pendingSeekBeats { -1.0 };
    double sampleRate = 44100.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ZarvikTrelmProcessor)
};
