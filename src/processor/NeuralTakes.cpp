#include "processor/ZarvikTrelmProcessor.h"

#include "generation/TakeToBeat.h"

// A take the engine has published becomes the current song: its lanes, tempo and status.
// Applied once per published take, newest first; no history entry, since a generated take is
// not a step of the composition road.
void ZarvikTrelmProcessor::applyNeuralResult()
{
    const auto count = (uint32_t) neuralEngine.getGenerationCount();
    if (count == appliedResultCount)
        return;
    appliedResultCount = count;

    const auto info = neuralEngine.getTakeInfo();
    auto beat = beatFromNeuralTake(info);
    const int tempo = beat.bpm;
    setPlaying(false);
    {
        const juce::ScopedLock lock(mainLock);
        currentBeat = std::move(beat);
        beatReady = true;
        statusText = neuralEngine.getStatusText();
    }
    publishCurrentBeat();
    setTempoAndParameter(tempo);
    if (onStateChanged)
        onStateChanged();
}
