/*
 * Adds the samples elapsed since a stored anchor, converted to beats, and re-anchors when tempo,
 * rate or position disagrees.
 */
#include "processor/HostClock.h"

#include <cmath>

double HostClock::positionFor(double hostBeats, std::optional<int64_t> hostSample, double bpm,
                              double sampleRate) noexcept
{
    // The negated comparisons also catch NaN.
    if (!hostSample.has_value() || !(sampleRate > 0.0) || !(bpm > 0.0))
    {
        anchored = false;
        return hostBeats;
    }
    if (anchored && bpm == anchorBpm && sampleRate == anchorRate)
    {
        // At 120 bpm and 48000 Hz, 24000 samples past the anchor add 1 beat.
        const double counted = anchorBeats + (double) (*hostSample - anchorSample) * bpm / (60.0 * sampleRate);
        if (std::abs(counted - hostBeats) <= jumpBeats)
            return counted;
    }
    anchored = true;
    anchorBeats = hostBeats;
    anchorSample = *hostSample;
    anchorBpm = bpm;
    anchorRate = sampleRate;
    return hostBeats;
}
