#include "processor/ZarvikTrelmProcessor.h"

// A lane's own sound: the user's sample in place of the built-in one, and the way back.

bool ZarvikTrelmProcessor::loadUserSample(int track, const juce::File& file, int part)
{
    if (track < 0 || track >= numTracks || part < -1 || part >= numPartsPerTrack)
        return false;
    if (!file.existsAsFile())
        return false;
    return sampleBank.loadSample(track, file, part);
}

void ZarvikTrelmProcessor::resetInstrument(int track, int part)
{
    if (track < 0 || track >= numTracks || part < -1 || part >= numPartsPerTrack)
        return;
    sampleBank.clearSample(track, part);
    if (trackIdFromIndex(track) != TrackId::Melody || part < 0)
        return;

    Beat beat;
    {
        const juce::ScopedLock lock(mainLock);
        const auto& parts = currentBeat.trackParts(TrackId::Melody);
        if (part >= (int) parts.size() || parts[(size_t) part].instrument == nullptr)
            return;
        beat = currentBeat;
    }
    beat.trackParts(TrackId::Melody)[(size_t) part].instrument = nullptr;
    installBeat(std::move(beat));
}
