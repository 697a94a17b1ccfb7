/*
 * Replaces or restores the sound of a track or of one of its parts. loadUserSample and
 * resetInstrument check the indices, then take one of two routes: with a take loaded, a copy of
 * the take's mixer is edited, applied and saved; otherwise the sample bank changes, and a reset
 * may also reinstall the beat without a melody part's instrument. The take route is refused while
 * the neural engine's thread runs.
 */
#include "processor/ZarvikTrelmProcessor.h"

#include "generation/TakeFiles.h"

// A lane's own sound: the user's sample in place of the built-in one, and the way back.

namespace
{
constexpr int lastResettableTakeTrack = 2; // KICK, SNARE and HATS parts of a take

// Copies the edited parts into the live mixer and writes them to the take's mix file. A
// file that cannot be written puts the live mixer back as it was, so it matches the file.
bool applyAndSave(NeuralBeatEngine& engine, const TakeMixer& edited, const TakeMixer& original,
                  const juce::String& takeAudio)
{
    if (!engine.applyInstrumentChoices(edited, takeAudio))
        return false;
    // The JSON comes from the engine, not from the edited copy, so the edit has to be applied
    // before this.
    if (take_files::writeJsonFile(engine.getTakeFile("instrument-mix.json"), engine.saveInstrumentMix()))
        return true;
    engine.applyInstrumentChoices(original, takeAudio);
    return false;
}
} // namespace

bool ZarvikTrelmProcessor::applyTakeMix(const TakeMixer& edited, const TakeMixer& original)
{
    return applyAndSave(neuralEngine, edited, original, neuralEngine.getTakeAudioFile());
}

bool ZarvikTrelmProcessor::loadTakeSample(int track, const juce::File& file, int part)
{
    if (neuralEngine.isThreadRunning())
        return false;
    // The path is read once, so the Samples folder and the applied mix belong to the same take.
    const auto takeAudio = neuralEngine.getTakeAudioFile();
    const auto original = neuralEngine.copyTakeMixer();
    auto edited = original;
    const auto samples = juce::File(takeAudio).getSiblingFile("Samples");
    // The import changes only the copy; if it fails, the live mixer has not been touched.
    if (!edited.importReplacementSample(track, part, file, samples)
        || !applyAndSave(neuralEngine, edited, original, takeAudio))
        return false;
    if (onStateChanged)
        onStateChanged();
    return true;
}

void ZarvikTrelmProcessor::resetTakeInstrument(int track, int part)
{
    // Tracks above 2 are left alone. Negative ones are turned away earlier, in resetInstrument.
    if (neuralEngine.isThreadRunning() || track > lastResettableTakeTrack)
        return;
    const auto takeAudio = neuralEngine.getTakeAudioFile();
    const auto original = neuralEngine.copyTakeMixer();
    auto edited = original;
    // Walks the original while the copy changes. Part -1 clears each part of the track, part 1
    // just that one.
    for (const auto& mixerPart : original.parts)
        if (mixerPart.track == track && (part < 0 || mixerPart.part == part))
            edited.setReplacement(track, mixerPart.part, {}, {}, {}, {});
    applyAndSave(neuralEngine, edited, original, takeAudio);
    if (onStateChanged)
        onStateChanged();
}

bool ZarvikTrelmProcessor::loadUserSample(int track, const juce::File& file, int part)
{
    // Part -1 is valid and means no single part was picked.
    if (track < 0 || track >= numTracks || part < -1 || part >= numPartsPerTrack)
        return false;
    if (!file.existsAsFile())
        return false;
    if (neuralEngine.isTakeLoaded())
        return loadTakeSample(track, file, part);
    if (!sampleBank.loadSample(track, file, part))
        return false;
    if (onStateChanged)
        onStateChanged();
    return true;
}

void ZarvikTrelmProcessor::resetInstrument(int track, int part)
{
    if (track < 0 || track >= numTracks || part < -1 || part >= numPartsPerTrack)
        return;
    if (neuralEngine.isTakeLoaded())
    {
        resetTakeInstrument(track, part);
        return;
    }
    sampleBank.clearSample(track, part);
    resetMelodyInstrument(track, part);
    if (onStateChanged)
        onStateChanged();
}

void ZarvikTrelmProcessor::resetMelodyInstrument(int track, int part)
{
    if (trackIdFromIndex(track) != TrackId::Melody || part < 0)
        return;
    Beat beat;
    {
        // The check and the copy share one lock, so the index still fits the copied beat. The lock
        // is released before installBeat.
        const juce::ScopedLock lock(mainLock);
        const auto& parts = currentBeat.trackParts(TrackId::Melody);
        // A part without an instrument of its own returns here, which spares a needless reinstall
        // of the beat.
        if (part >= (int) parts.size() || parts[(size_t) part].instrument == nullptr)
            return;
        beat = currentBeat;
    }
    beat.trackParts(TrackId::Melody)[(size_t) part].instrument = nullptr;
    installBeat(std::move(beat), true);
}
