#pragma once

#include "core/SongModel.h"

#include <juce_core/juce_core.h>

// The user's own analysis of their 808 samples (measured outside the program), from which a
// trap beat takes the 808 whose body and root suit its 808 line. Read only; the kit library
// holds one and reloads it with every scan, under its own lock.
class Eight08SelectionProfile
{
public:
    // Documents / "ZARVIK Trelm" / "Eight08Selection" / "profile.json".
    static juce::File profileFile();

    void load();

    // The chosen sample path, or an empty text for non-trap beats and when nothing fits.
    juce::String chooseSample(const Beat& beat) const;

    int size() const noexcept { return samples.size(); }

private:
    juce::Array<juce::var> samples;
};
