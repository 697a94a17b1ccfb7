#pragma once

#include "sound/SampleBank.h"

#include <juce_core/juce_core.h>

#include <map>

// The pitch estimates of kit samples, kept between runs in one file of the application data
// folder and keyed by path, size and modification time: the estimate takes far longer than
// reading the sample, and a kit folder rarely changes between two starts of the program.
class KitPitchCache
{
public:
    // The stored estimate while the file keeps its size and time; otherwise the estimate of
    // the decoded buffer, remembered for the next call and the next save.
    PitchEstimate estimateFor(const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate);

    // Writes the estimates found since the last save; a no-op when there are none.
    void save();

    // Forgets what was read and found, so that the next call reads the store again.
    void clear();

    static juce::File storeFile();

private:
    struct Entry
    {
        juce::int64 size = 0;
        juce::int64 modified = 0;
        PitchEstimate estimate;
    };

    void loadOnce();

    std::map<juce::String, Entry> entries;
    bool loaded = false;
    bool changed = false;
};
