#include "processor/ZarvikTrelmProcessor.h"

// The vocal bank's lock is never taken under the main lock: every read of the song here
// finishes before the bank is called.

namespace
{
constexpr double lowestRecordingTempo = 60.0;
}

int ZarvikTrelmProcessor::addVocalLane()
{
    const int lane = vocalBank.addLane();
    if (onStateChanged)
        onStateChanged();
    return lane;
}

void ZarvikTrelmProcessor::toggleVocalLaneMute(int lane)
{
    vocalBank.toggleLaneMute(lane);
    if (onStateChanged)
        onStateChanged();
}

std::array<float, VocalBank::waveformPoints> ZarvikTrelmProcessor::getVocalTakeWaveform(int lane) const
{
    return vocalBank.getTakeWaveform(lane);
}

void ZarvikTrelmProcessor::clearVocalTake(int lane)
{
    vocalBank.clearLane(lane);
    if (onStateChanged)
        onStateChanged();
}

void ZarvikTrelmProcessor::stopRecording()
{
    vocalBank.stopRecording();
    armedVocalLane = -1;
    if (onStateChanged)
        onStateChanged();
}

void ZarvikTrelmProcessor::toggleRecording(int lane)
{
    if (vocalBank.getRecordingLane() >= 0)
    {
        vocalBank.stopRecording();
        if (onStateChanged)
            onStateChanged();
        return;
    }

    double bpm = 0.0;
    int bars = 0;
    {
        const juce::ScopedLock lock(mainLock);
        if (!beatReady)
            return;
        bpm = std::max((double) currentBeat.bpm, lowestRecordingTempo);
        bars = std::max((int) currentBeat.bars, 1);
    }
    if (!vocalBank.isValidLane(lane))
        return;

    // The recording covers the rest of the loop (or of the whole song) from the playhead.
    const auto loopSamples = std::max(1, (int) std::round(bars * 4 * 60.0 / bpm * sampleRate));
    const double startSeconds = getPlayheadBeats() * 60.0 / bpm;
    vocalBank.startRecording(lane, loopSamples, startSeconds);

    if (vocalBank.getRecordingLane() < 0)
    {
        const auto error = vocalBank.getLastError();
        const juce::ScopedLock lock(mainLock);
        statusText = error;
        return;
    }
    setPlaying(true);
    if (onStateChanged)
        onStateChanged();
}
