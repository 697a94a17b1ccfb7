/*
 * Answers the queries and carries out the commands that act on the current song: tempo, transport,
 * mute and solo, gains, part and stem effects, key and melody sound. Shared state is read and
 * changed under mainLock, and getters return copies. While a generated take is loaded, mutes,
 * gains and sample names are passed to neuralEngine instead. Larger edits such as a key change
 * copy the beat, alter the copy without the lock, install it, and then record history and notify
 * the listener.
 */
#include "processor/ZarvikTrelmProcessor.h"

#include <cmath>

namespace
{
// Indexed by semitones above C, so the order is fixed; 3 is "Eb" and 6 is "F#".
constexpr const char* keyNames[] = { "C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B" };
constexpr const char* statusSeparator = "  |  ";

bool isLane(int track) noexcept { return track >= 0 && track < numTracks; }
// Rejects -1, which the mute and solo calls use for the whole track, so they have to test for that
// value first.
bool isPart(int part) noexcept { return part >= 0 && part < numPartsPerTrack; }
bool isVocalLane(int lane) noexcept { return lane >= 0 && lane < numVocalLanes; }

// The remainder of a negative number is negative in C++, so 12 is added before the second one: -1
// becomes 11, and 13 becomes 1.
int wrapRoot(int root) noexcept { return ((root % 12) + 12) % 12; }

// Moves the notes that `moves` accepts. Pitches stop at the MIDI limits, so a shift past them
// cannot be undone: 125 up by 5 becomes 127, and down by 5 again 122.
void transpose(std::vector<Note>& notes, int interval, bool (*moves)(const Note&))
{
    for (auto& note : notes)
        if (moves(note))
            note.pitch = juce::jlimit(0, 127, note.pitch + interval);
}

bool always(const Note&) { return true; }

// Risers are pitched sweeps that must stay in key; impacts and other hits keep their pitch.
bool isRiser(const Note& note) { return note.patchId.contains("FX Riser"); }

// The lanes a key change moves and which of their notes it moves. Drums never move.
void transposeBeat(Beat& beat, int interval)
{
    // A lane's own notes and those of its parts are separate lists, so both have to be moved or
    // they would end up in different keys.
    for (auto lane : { TrackId::Eight08, TrackId::Bass, TrackId::Melody })
    {
        transpose(beat.track(lane).notes, interval, always);
        for (auto& part : beat.trackParts(lane))
        {
            transpose(part.notes, interval, always);
            // A rendered sound was played from the old notes and no longer matches.
            part.instrument.reset();
        }
    }
    for (auto& layer : beat.melodyLayers)
        transpose(layer.notes, interval, always);

    transpose(beat.track(TrackId::FxSamples).notes, interval, isRiser);
    for (auto& part : beat.trackParts(TrackId::FxSamples))
        transpose(part.notes, interval, isRiser);
}
} // namespace

juce::String ZarvikTrelmProcessor::keyName(int root) { return keyNames[wrapRoot(root)]; }

// Takes no lock itself although it reads currentBeat, so the caller must hold mainLock, as
// setTempo does. The fields are joined in the form "C minor  |  140 BPM", and an empty project
// name adds none.
juce::String ZarvikTrelmProcessor::buildStatusLine() const
{
    juce::StringArray fields { currentBeat.family.toUpperCase(),
                               keyName(currentBeat.rootNote) + (currentBeat.isMinor ? " minor" : " major"),
                               juce::String(currentBeat.bpm) + " BPM", juce::String(currentBeat.bars) + " bars" };
    if (projectName.isNotEmpty())
        fields.add(projectName);
    return fields.joinIntoString(statusSeparator);
}

juce::String ZarvikTrelmProcessor::getStatusText() const
{
    const juce::ScopedLock lock(mainLock);
    return statusText;
}

// Returns a full copy, so the caller can go through the notes without holding the lock.
Beat ZarvikTrelmProcessor::getBeat() const
{
    const juce::ScopedLock lock(mainLock);
    return currentBeat;
}

int ZarvikTrelmProcessor::getTempo() const
{
    const juce::ScopedLock lock(mainLock);
    return currentBeat.bpm;
}

void ZarvikTrelmProcessor::setTempo(int bpm)
{
    // A generated take keeps the tempo it was rendered at.
    if (neuralEngine.isTakeLoaded())
        return;
    {
        const juce::ScopedLock lock(mainLock);
        const int clamped = juce::jlimit(minTempo, maxTempo, bpm);
        // An unchanged tempo publishes nothing. This also ends the round trip in which
        // setTempoAndParameter writes the "bpm" parameter and the change comes back here with the
        // same value.
        if (clamped == currentBeat.bpm)
            return;
        currentBeat.bpm = clamped;
        statusText = buildStatusLine();
    }
    // Called once the lock from the block above has been released.
    publishCurrentBeat();
}

// Sets the song first and the parameter second, so the echo of the parameter change finds the
// tempo already in place. With a generated take loaded setTempo does nothing, but the parameter
// still follows.
void ZarvikTrelmProcessor::setTempoAndParameter(int bpm)
{
    const int clamped = juce::jlimit(minTempo, maxTempo, bpm);
    setTempo(clamped);
    auto* parameter = parameters.getParameter("bpm");
    // Compared as whole BPM, so the host gets no gesture when its displayed tempo is already
    // right.
    if (parameter == nullptr || juce::roundToInt(parameterValueOr("bpm", 0.0f)) == clamped)
        return;
    // The gesture calls bracket the write so that the host treats it as one complete edit.
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost(parameter->convertTo0to1((float) clamped));
    parameter->endChangeGesture();
}

void ZarvikTrelmProcessor::setPlaying(bool play)
{
    effectRack.setPlaying(play);
    playing.store(play);
    if (!play)
        requestRendererReset();
    // Requested on start as well as on stop, so delay and reverb tails from earlier playback do
    // not carry over; the renderer reset above is for stopping only.
    requestMasterReset(MixFx::delayBit | MixFx::reverbBit | MixFx::limiterBit);
    stemFx.resetDelays();
    stemFx.resetReverbs();
    stemFx.resetLimiters();
}

// A part of -1 asks about the whole track. A track or part out of range reads as not muted.
bool ZarvikTrelmProcessor::isMuted(int track, int part) const
{
    if (neuralEngine.isTakeLoaded())
        return neuralEngine.isMuted(track, part);
    const juce::ScopedLock lock(mainLock);
    if (!isLane(track))
        return false;
    if (part == -1)
        return trackMute[(size_t) track];
    return isPart(part) && partMute[(size_t) track][(size_t) part];
}

void ZarvikTrelmProcessor::toggleMute(int track, int part)
{
    if (neuralEngine.isTakeLoaded())
        return neuralEngine.toggleMute(track, part);
    const juce::ScopedLock lock(mainLock);
    if (!isLane(track))
        return;
    if (part == -1)
        trackMute[(size_t) track] = !trackMute[(size_t) track];
    else if (isPart(part))
        partMute[(size_t) track][(size_t) part] = !partMute[(size_t) track][(size_t) part];
}

// Solo has no branch for a loaded take: the flags are kept here in both cases, and the toggles
// send them on to the engine.
bool ZarvikTrelmProcessor::isSoloed(int track, int part) const
{
    const juce::ScopedLock lock(mainLock);
    if (!isLane(track))
        return false;
    if (part == -1)
        return solo.trackSolo[(size_t) track];
    return isPart(part) && solo.partSolo[(size_t) track][(size_t) part];
}

void ZarvikTrelmProcessor::toggleSolo(int track, int part)
{
    const juce::ScopedLock lock(mainLock);
    if (!isLane(track))
        return;
    if (part == -1)
        solo.trackSolo[(size_t) track] = !solo.trackSolo[(size_t) track];
    else if (isPart(part))
        solo.partSolo[(size_t) track][(size_t) part] = !solo.partSolo[(size_t) track][(size_t) part];
    // The engine receives the whole solo set, not just the change, and still under the lock, so
    // two toggles cannot reach it in the wrong order.
    neuralEngine.applyMuteSolo(solo);
}

bool ZarvikTrelmProcessor::isVocalLaneSoloed(int lane) const
{
    const juce::ScopedLock lock(mainLock);
    return isVocalLane(lane) && solo.vocalSolo[(size_t) lane];
}

void ZarvikTrelmProcessor::toggleVocalLaneSolo(int lane)
{
    if (!isVocalLane(lane))
        return;
    const juce::ScopedLock lock(mainLock);
    solo.vocalSolo[(size_t) lane] = !solo.vocalSolo[(size_t) lane];
    neuralEngine.applyMuteSolo(solo);
}

float ZarvikTrelmProcessor::getTrackGainDb(int track) const
{
    if (neuralEngine.isTakeLoaded())
        return neuralEngine.getTrackGainDb(track);
    const juce::ScopedLock lock(mainLock);
    return isLane(track) ? trackGainDb[(size_t) track] : 0.0f;
}

void ZarvikTrelmProcessor::setTrackGainDb(int track, float db)
{
    if (neuralEngine.isTakeLoaded())
        return neuralEngine.setTrackGainDb(track, db);
    // NaN is turned away explicitly because it compares false with both limits and would pass
    // through jlimit unchanged.
    if (!isLane(track) || std::isnan(db))
        return;
    const juce::ScopedLock lock(mainLock);
    trackGainDb[(size_t) track] = juce::jlimit(minGainDb, maxGainDb, db);
}

// Part gains and part effects address the bank directly; an index outside 0..7 does nothing
// (or reads 0 dB and the default settings) rather than landing on a neighbouring part.
float ZarvikTrelmProcessor::getPartGainDb(int track, int part) const
{
    if (neuralEngine.isTakeLoaded())
        return neuralEngine.getPartGainDb(track, part);
    if (!isLane(track) || !isPart(part))
        return 0.0f;
    // mainLock comes first and the bank's lock second, here and in getPartFxParams. Taking them
    // the other way round elsewhere could deadlock.
    const juce::ScopedLock lock(mainLock);
    const juce::ScopedLock bankLock(partFx->getLock());
    return partFx->getPartGainDb(track, part);
}

void ZarvikTrelmProcessor::setPartGainDb(int track, int part, float db)
{
    if (neuralEngine.isTakeLoaded())
        return neuralEngine.setPartGainDb(track, part, db);
    if (!isLane(track) || !isPart(part))
        return;
    const juce::ScopedLock lock(mainLock);
    partFx->setPartGainDb(track, part, db);
}

StemFxParams ZarvikTrelmProcessor::getPartFxParams(int track, int part) const
{
    if (!isLane(track))
        return {};
    const juce::ScopedLock lock(mainLock);
    const juce::ScopedLock bankLock(partFx->getLock());
    return partFx->getParams(trackIdFromIndex(track), juce::jlimit(0, numPartsPerTrack - 1, part));
}

void ZarvikTrelmProcessor::setPartFxParams(int track, int part, const StemFxParams& params)
{
    if (!isLane(track) || !isPart(part))
        return;
    const juce::ScopedLock lock(mainLock);
    partFx->setParams(trackIdFromIndex(track), part, params);
}

StemFxParams ZarvikTrelmProcessor::getStemFxParams(int track) const
{
    if (!isLane(track))
        return {};
    const juce::ScopedLock lock(mainLock);
    return stemFx.getParams(trackIdFromIndex(track));
}

void ZarvikTrelmProcessor::setStemFxParams(int track, const StemFxParams& params)
{
    if (!isLane(track))
        return;
    const juce::ScopedLock lock(mainLock);
    stemFx.setParams(trackIdFromIndex(track), params);
}

// The meter getters do not take mainLock, so polling them does not wait for an edit in progress.
// An invalid stem gives a default snapshot.
CompMeterSnapshot ZarvikTrelmProcessor::getStemCompMeter(int stem) const noexcept
{
    return isLane(stem) ? stemFx.getCompMeter(trackIdFromIndex(stem)) : CompMeterSnapshot {};
}

DelayMeterSnapshot ZarvikTrelmProcessor::getStemDelayMeter(int stem) const noexcept
{
    return isLane(stem) ? stemFx.getDelayMeter(trackIdFromIndex(stem)) : DelayMeterSnapshot {};
}

ReverbMeterSnapshot ZarvikTrelmProcessor::getStemReverbMeter(int stem) const noexcept
{
    return isLane(stem) ? stemFx.getReverbMeter(trackIdFromIndex(stem)) : ReverbMeterSnapshot {};
}

LimiterMeterSnapshot ZarvikTrelmProcessor::getStemLimiterMeter(int stem) const noexcept
{
    return isLane(stem) ? stemFx.getLimiterMeter(trackIdFromIndex(stem)) : LimiterMeterSnapshot {};
}

int ZarvikTrelmProcessor::getRootNote() const
{
    const juce::ScopedLock lock(mainLock);
    return currentBeat.rootNote;
}

void ZarvikTrelmProcessor::setKey(int root)
{
    root = wrapRoot(root);
    Beat beat;
    {
        const juce::ScopedLock lock(mainLock);
        // Before the first beat is ready there is nothing to transpose, and the key request is
        // dropped.
        if (!beatReady)
            return;
        beat = currentBeat;
    }
    if (root == beat.rootNote)
        return;

    // The interval is the plain difference of the roots, not the nearest way round: from C (0) to
    // B (11) the notes go up 11 semitones, not down one.
    transposeBeat(beat, root - beat.rootNote);
    beat.rootNote = root;
    installBeat(std::move(beat));
    pushHistory("Key " + keyName(root));
    if (onStateChanged)
        onStateChanged();
}

juce::String ZarvikTrelmProcessor::getPartSampleName(int track, int part) const
{
    if (neuralEngine.isTakeLoaded())
        return neuralEngine.getPartSampleName(track, part);
    return sampleBank.getSample(track, part).name;
}

// Attaches a rendered sound to one melody part and returns true, or returns false and leaves the
// song untouched when the sound is refused. An empty hash is refused, as is any sound while a take
// is loaded or the engine's thread is running.
bool ZarvikTrelmProcessor::setMelodySound(int partIndex, std::shared_ptr<RenderedInstrument> instrument,
                                          const juce::String& laneHash)
{
    Beat beat;
    {
        const juce::ScopedLock lock(mainLock);
        // A render finished after the notes changed (a new song, a key change) no longer fits.
        if (neuralEngine.isTakeLoaded() || neuralEngine.isThreadRunning() || laneHash.isEmpty()
            || laneHash != layerMidiHash(currentBeat, partIndex))
            return false;
        // Copied under the same lock as the hash check, so the beat that receives the sound is the
        // one whose notes were compared.
        beat = currentBeat;
    }
    beat.trackParts(TrackId::Melody)[(size_t) partIndex].instrument = std::move(instrument);
    installBeat(std::move(beat), true);
    pushHistory("Melody sound");
    if (onStateChanged)
        onStateChanged();
    return true;
}
