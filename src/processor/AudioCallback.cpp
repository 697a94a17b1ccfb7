#include "processor/ZarvikTrelmProcessor.h"

#include "mixfx/NoteWindow.h"

#include <cmath>

// The audio thread's block. It never allocates, frees, waits or logs: the song arrives as
// a published immutable copy, the main lock guards only short copies, parameters are
// lock-free loads and the effect rack only ever tries its own lock.

namespace
{
constexpr int drumChannel = 10;
constexpr int pitchedChannel = 1;
constexpr float silentTrackDb = -100.0f;

bool isDrumLane(TrackId id) noexcept
{
    return id == TrackId::Kick || id == TrackId::Snare || id == TrackId::Hats || id == TrackId::Perc
        || id == TrackId::FxSamples;
}

} // namespace

thread_local bool ZarvikTrelmProcessor::threadRunsAudio = false;

void ZarvikTrelmProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;
    threadRunsAudio = true;
    midi.clear();
    runPendingMasterResets();
    if (pendingRendererReset.exchange(false))
    {
        pendingNoteOffs.sendAll(midi, 0);
        resetRendererAndTails();
    }
    const int n = buffer.getNumSamples();

    const std::shared_ptr<const PlayedBeat> played = getPlayedSnapshot();
    const Beat* const beat = played != nullptr ? &played->beat : nullptr;
    const bool ready = beatReady.load() && beat != nullptr;
    effectRack.setTransport(beat != nullptr ? beat->bpm : 120.0, getPlayheadBeats(),
                            playing.load() || neuralEngine.isTakePlaying());
    if (renderTakeBlock(buffer, beat))
    {
        // The take owns the output: nothing of the composed song sounds on under it.
        silenceRenderer(midi);
        return;
    }

    for (int c = getTotalNumInputChannels(); c < getTotalNumOutputChannels(); ++c)
        buffer.clear(c, 0, n);

    if (!ready || !preparedToPlay.load())
    {
        silenceRenderer(midi);
        buffer.clear();
        return;
    }

    auto block = startBlock(*beat);
    if (block.seeked)
        pendingNoteOffs.sendAll(midi, 0);

    const bool recording = vocalBank.getRecordingLane() >= 0;
    if (!block.hostPlaying && !block.playingNow && !recording)
    {
        // Stopped: what was sounding is released now, so a later start never resumes it.
        silenceRenderer(midi);
        buffer.clear();
        return;
    }

    copyMixerForBlock();
    TrackMutes trackMutes = blockTrackMute;
    PartMutes partMutes = blockPartMute;
    applySoloToMutes(blockSolo, trackMutes, partMutes);

    if (!block.playingNow)
    {
        // Only a vocal recording runs: the singer hears nothing from here, but the song
        // clock moves so the take lands where it was sung.
        silenceRenderer(midi);
        buffer.clear();
    }
    else
    {
        startCleanAfterJump(midi, block, n);
        publishedPositionBeats.store(block.position);
        effectRack.setTransport(block.bpm, block.position, true);
        renderBeatBlock(buffer, *played, block, trackMutes, partMutes, blockGainDb);
        writeMidiOutput(midi, *played, block, n, trackMutes, partMutes, recording);
        vocalBank.mixInto(buffer, block.position, block.bpm, sampleRate, blockSolo, &effectRack);
        runMasterBus(buffer, block.bpm);
        lastBlockRendered = true;
        nextBlockPosition = block.position + n * block.advanceBpm / 60.0 / sampleRate;
    }

    advanceTransport(midi, *beat, block, n, recording);
}

// A loaded take plays through the engine, with the vocal lanes and the master rack slots on
// top; no master chain, no MIDI and no transport advance while it is loaded.
bool ZarvikTrelmProcessor::renderTakeBlock(juce::AudioBuffer<float>& buffer, const Beat* beat) noexcept
{
    const bool wasPlaying = neuralEngine.isTakePlaying();
    if (!neuralEngine.renderTake(buffer, sampleRate, CallbackParameters::read(rawParameters.gain, 1.0f), &effectRack))
        return false;
    if (!wasPlaying)
    {
        buffer.clear();
        return true;
    }
    copyMixerForBlock();
    const double bpm = beat != nullptr ? (double) beat->bpm : 120.0;
    vocalBank.mixInto(buffer, getPlayheadBeats(), bpm, sampleRate, blockSolo, &effectRack);
    effectRack.process(-1, -1, buffer);
    return true;
}

// The main lock can be held for a while by the message thread (a song copy, the mix trees of
// a save), so the block only tries it and keeps what it had when it is busy.
void ZarvikTrelmProcessor::copyMixerForBlock() noexcept
{
    const juce::ScopedTryLock lock(mainLock);
    if (!lock.isLocked())
        return;
    blockTrackMute = trackMute;
    blockPartMute = partMute;
    blockSolo = solo;
    blockGainDb = trackGainDb;
}

void ZarvikTrelmProcessor::silenceRenderer(juce::MidiBuffer& midi) noexcept
{
    pendingNoteOffs.sendAll(midi, 0);
    if (lastBlockRendered)
        resetRendererAndTails();
}

void ZarvikTrelmProcessor::resetRendererAndTails() noexcept
{
    lastBlockRendered = false;
    renderer.reset();
    masterFx.reset();
    stemFx.reset();
}

void ZarvikTrelmProcessor::startCleanAfterJump(juce::MidiBuffer& midi, const BlockTransport& block, int n) noexcept
{
    if (!lastBlockRendered)
        return;
    // Half a block of slack: a host's rounding or a tempo ramp is not a jump.
    const double blockBeats = block.advanceBpm / 60.0 / sampleRate * (double) n;
    if (std::abs(block.position - nextBlockPosition) > juce::jmax(1.0e-4, 0.5 * blockBeats))
        silenceRenderer(midi);
}

ZarvikTrelmProcessor::BlockTransport ZarvikTrelmProcessor::startBlock(const Beat& beat) noexcept
{
    BlockTransport block;
    block.bpm = beat.bpm;
    block.position = positionBeats;

    const double seek = pendingSeekBeats.exchange(-1.0);
    if (seek >= 0.0)
    {
        positionBeats = seek;
        block.position = seek;
        block.seeked = true;
        renderer.reset();
    }

    block.playingNow = playing.load();
    block.advanceBpm = block.bpm;
    if (auto* head = getPlayHead())
        if (const auto info = head->getPosition())
        {
            // The host's position counts whether or not its tempo is followed: the beat
            // stays where the host's bars are. A host tempo is held to the song's range like
            // every other tempo; one that is not a number is not followed.
            const auto hostBpm = info->getBpm();
            const bool hostHasTempo = hostBpm.hasValue() && std::isfinite(*hostBpm) && *hostBpm > 0.0;
            if (hostHasTempo && CallbackParameters::isOn(rawParameters.followHost, true))
                block.bpm = juce::jlimit((double) minTempo, (double) maxTempo, *hostBpm);
            if (info->getIsPlaying())
            {
                block.playingNow = true;
                block.hostPlaying = true;
                // A position that is not a number, or so far out that a sample no longer has
                // its own value, is no position: the song then keeps its own clock.
                constexpr double farthestHostBeat = 1.0e9;
                if (const auto ppq = info->getPpqPosition();
                    ppq.hasValue() && std::isfinite(*ppq) && std::abs(*ppq) <= farthestHostBeat)
                {
                    // The host moves its play head at its own tempo.
                    block.advanceBpm = hostHasTempo ? *hostBpm : block.bpm;
                    const auto hostSample = info->getTimeInSamples();
                    block.position = hostClock.positionFor(
                        *ppq, hostSample.hasValue() ? std::optional<int64_t>(*hostSample) : std::nullopt,
                        block.advanceBpm, sampleRate);
                    block.hostPositioned = true;
                    return block;
                }
            }
        }
    hostClock.reset();
    return block;
}

// Solos are already folded into the mutes, so the renderer gets none of its own.
void ZarvikTrelmProcessor::renderBeatBlock(juce::AudioBuffer<float>& buffer, const PlayedBeat& played,
                                           const BlockTransport& block, const TrackMutes& trackMutes,
                                           const PartMutes& partMutes,
                                           const std::array<float, numTracks>& gainsDb) noexcept
{
    renderer.sampleBank = &sampleBank;
    renderer.stemFx = &stemFx;
    renderer.partFx = partFx.get();
    renderer.fxRack = &effectRack;
    renderer.hatMix = juce::jlimit(0.0f, 1.5f, CallbackParameters::read(rawParameters.hatMix, 0.7f));
    for (size_t t = 0; t < (size_t) numTracks; ++t)
        renderer.trackGain[t] = gainsDb[t] <= silentTrackDb ? 0.0f : std::pow(10.0f, gainsDb[t] / 20.0f);
    renderer.renderBlock(buffer, played.beat, block.position, block.bpm, trackMutes, TrackMutes {}, partMutes,
                         &played.order);
}

void ZarvikTrelmProcessor::writeMidiOutput(juce::MidiBuffer& midi, const PlayedBeat& played, const BlockTransport& block, int n,
                                           const TrackMutes& trackMutes, const PartMutes& partMutes,
                                           bool recording) noexcept
{
    pendingNoteOffs.sendDue(midi, midiEvents, n);
    blockNoteStarts.nextBlock();
    MidiWindow window;
    window.position = block.position;
    window.beatsPerSample = block.bpm / 60.0 / sampleRate;
    window.blockEnd = block.position + n * window.beatsPerSample;
    const Beat& beat = played.beat;
    window.loopLength = std::max(1, (int) beat.bars) * 4.0;
    window.ppq = beat.ppq > 0 ? (double) beat.ppq : (double) TicksPerQuarter;
    window.samples = n;
    // A full song ends rather than wraps: its first notes do not start again at its end.
    window.wraps = !beat.fullSong || recording;

    for (size_t lane = 0; lane < (size_t) numTracks; ++lane)
        if (!trackMutes[lane])
            emitTrackMidi(midi, played, lane, partMutes[lane], window);
    midiEvents.flushInto(midi);
}

// A note belongs to the block that holds its nearest sample of the song, as the renderer
// places it: each note starts in exactly one of two adjoining blocks, and its MIDI lines up
// with its sound.
void ZarvikTrelmProcessor::emitTrackMidi(juce::MidiBuffer& midi, const PlayedBeat& played, size_t lane,
                                         const std::array<bool, numPartsPerTrack>& partMutes,
                                         const MidiWindow& w) noexcept
{
    const auto& track = played.beat.tracks[lane];
    const bool drum = isDrumLane(track.id);
    const int channel = drum ? drumChannel : pitchedChannel;
    const double cycleStart = std::floor(w.position / w.loopLength) * w.loopLength;
    const double blockStart = std::nearbyint(w.position / w.beatsPerSample);
    const NoteWindow window(blockStart, w.samples, cycleStart, w.beatsPerSample, w.loopLength, w.ppq);
    played.order.forEachMayLand(played.beat, lane, window, [&](const Note& note) {
        if (partMutes[(size_t) notePartIndex(note)])
            return;
        double start = std::fmod(note.start / w.ppq, w.loopLength) + cycleStart;
        if (std::nearbyint(start / w.beatsPerSample) < blockStart && w.wraps)
            start += w.loopLength;
        const double startSample = std::nearbyint(start / w.beatsPerSample);
        if (startSample < blockStart || startSample >= blockStart + w.samples)
            return;

        const int onOffset = (int) (startSample - blockStart);
        const int pitch = juce::jlimit(0, 127, drum ? clampDrumNote(track.id, note.pitch) : (int) note.pitch);
        const int velocity = juce::jlimit(1, 127, (int) ((uint32_t) note.vel & 0xFFu));
        const double end = start + std::max(0, (int) note.dur) / w.ppq;
        const double endSample = std::nearbyint(end / w.beatsPerSample) - blockStart;
        const int offOffset = (int) std::max((double) onOffset, std::min(endSample, (double) w.samples));
        const int owedAt = offOffset < w.samples ? offOffset : (int) std::min(endSample, (double) (1 << 30));

        // A key that already started on this sample carries on until the later of the two ends.
        if (const int earlierEnd = blockNoteStarts.endOf(channel, pitch, onOffset); earlierEnd >= 0)
        {
            if (owedAt <= earlierEnd)
                return;
            const auto earlierOff = juce::MidiMessage::noteOff(channel, pitch, (juce::uint8) 0);
            if (earlierEnd < w.samples ? midiEvents.remove(earlierOff, earlierEnd)
                                       : pendingNoteOffs.remove(channel, pitch, earlierEnd))
            {
                addNoteOff(midi, channel, pitch, owedAt, w.samples);
                blockNoteStarts.note(channel, pitch, onOffset, owedAt);
                return;
            }
        }
        midiEvents.add(midi, juce::MidiMessage::noteOn(channel, pitch, (juce::uint8) velocity), onOffset);
        addNoteOff(midi, channel, pitch, owedAt, w.samples);
        blockNoteStarts.note(channel, pitch, onOffset, owedAt);
    });
}

void ZarvikTrelmProcessor::addNoteOff(juce::MidiBuffer& midi, int channel, int pitch, int at, int samples) noexcept
{
    if (at < samples)
        midiEvents.add(midi, juce::MidiMessage::noteOff(channel, pitch, (juce::uint8) 0), at);
    else
        pendingNoteOffs.add(midi, midiEvents, channel, pitch, at, samples);
}

void ZarvikTrelmProcessor::runMasterBus(juce::AudioBuffer<float>& buffer, double bpm) noexcept
{
    using P = CallbackParameters;
    const auto& p = rawParameters;
    masterFx.setEnabled(P::isOn(p.fxOn, true));
    initMasterEqFromParameters();
    {
        // A busy lock leaves the chain with the bands it already has.
        const juce::ScopedTryLock lock(mainLock);
        if (lock.isLocked())
            masterFx.setEqState(masterEq);
    }
    applyMasterParameters(bpm);
    applyToneRule();

    masterFx.process(buffer);
    effectRack.process(-1, -1, buffer);
    if (!buffer.hasBeenCleared())
        buffer.applyGain(P::read(p.gain, 1.0f));
}

void ZarvikTrelmProcessor::applyMasterParameters(double bpm) noexcept
{
    using P = CallbackParameters;
    const auto& p = rawParameters;
    const CompressorParams defaultComp;
    masterFx.setCompressor(P::read(p.compThresh, defaultComp.thresholdDb), P::read(p.compRatio, defaultComp.ratio),
                           P::read(p.compAttack, defaultComp.attackMs), P::read(p.compRelease, defaultComp.releaseMs),
                           P::read(p.compMakeup, defaultComp.makeupDb), P::read(p.compKnee, defaultComp.kneeDb),
                           P::read(p.compMix, defaultComp.mix), P::isOn(p.compBypass, false));

    DelayParams delay;
    delay.timeMs = P::read(p.delayTime, delay.timeMs);
    delay.sync = P::isOn(p.delaySync, delay.sync);
    delay.division = juce::jlimit(0, 13, (int) P::read(p.delayDivision, (float) delay.division));
    delay.feedback = P::read(p.delayFeedback, delay.feedback);
    delay.mix = P::read(p.delayMix, delay.mix);
    delay.width = P::read(p.delayWidth, delay.width);
    delay.pingPong = P::isOn(p.delayPingPong, delay.pingPong);
    delay.lowCutHz = P::read(p.delayLowCut, delay.lowCutHz);
    delay.highCutHz = P::read(p.delayHighCut, delay.highCutHz);
    delay.outputDb = P::read(p.delayOutput, delay.outputDb);
    delay.bypass = P::isOn(p.delayBypass, delay.bypass);
    masterFx.setDelay(delay);

    masterFx.setTempo((float) bpm);
    stemFx.setTempo((float) bpm);

    ReverbParams reverb;
    reverb.type = (ReverbType) juce::jlimit(0, 5, (int) P::read(p.reverbType, (float) reverb.type));
    reverb.preDelayMs = P::read(p.reverbPreDelay, reverb.preDelayMs);
    reverb.sync = P::isOn(p.reverbSync, reverb.sync);
    reverb.division = juce::jlimit(0, 11, (int) P::read(p.reverbDivision, (float) reverb.division));
    reverb.decaySec = P::read(p.reverbDecay, reverb.decaySec);
    reverb.size = P::read(p.reverbRoom, reverb.size);
    reverb.damping = P::read(p.reverbDamp, reverb.damping);
    reverb.lowCutHz = P::read(p.reverbLowCut, reverb.lowCutHz);
    reverb.highCutHz = P::read(p.reverbHighCut, reverb.highCutHz);
    reverb.width = P::read(p.reverbWidth, reverb.width);
    reverb.early = P::read(p.reverbEarly, reverb.early);
    reverb.wet = P::read(p.reverbWet, reverb.wet);
    reverb.outputDb = P::read(p.reverbOutput, reverb.outputDb);
    reverb.bypass = P::isOn(p.reverbBypass, reverb.bypass);
    masterFx.setReverb(reverb);

    LimiterParams limiter;
    limiter.inputDb = P::read(p.limitInput, limiter.inputDb);
    limiter.ceilingDb = P::read(p.limitCeiling, limiter.ceilingDb);
    limiter.releaseMs = P::read(p.limitRelease, limiter.releaseMs);
    limiter.lookaheadMs = P::read(p.limitLookahead, limiter.lookaheadMs);
    limiter.stereoLink = P::read(p.limitStereoLink, limiter.stereoLink);
    limiter.truePeak = P::isOn(p.limitTruePeak, limiter.truePeak);
    limiter.outputDb = P::read(p.limitOutput, limiter.outputDb);
    limiter.bypass = P::isOn(p.limitBypass, limiter.bypass);
    limiter.autoRelease = P::isOn(p.limitAutoRelease, limiter.autoRelease);
    masterFx.setLimiter(limiter);
}

// "Tone" lifts or cuts the middle band once, while that band still sits at its default
// -0.24 dB; a band the user has moved is theirs and is left alone.
void ZarvikTrelmProcessor::applyToneRule() noexcept
{
    constexpr float defaultMiddleDb = -0.24f;
    const float tone = CallbackParameters::read(rawParameters.fxTone, 0.5f);
    if (std::abs(tone - 0.5f) <= 0.02f)
        return;
    const juce::ScopedTryLock lock(mainLock);
    if (!lock.isLocked() || masterEq.numBands < 2)
        return;
    auto& middle = masterEq.bands[1];
    if (middle.type != EqFilterType::Peak || std::abs(middle.gainDb - defaultMiddleDb) >= 0.15f)
        return;
    middle.gainDb = (tone - 0.5f) * 12.0f;
    masterFx.setEqState(masterEq);
}

void ZarvikTrelmProcessor::advanceTransport(juce::MidiBuffer& midi, const Beat& beat, const BlockTransport& block,
                                            int n, bool recording) noexcept
{
    pendingNoteOffs.advance(n);
    const bool ownClock = block.hostPlaying ? !block.hostPositioned : playing.load();
    if (!(ownClock || recording))
        return;

    positionBeats += n * block.bpm / 60.0 / sampleRate;
    const double loopLength = std::max(1, (int) beat.bars) * 4.0;
    if (positionBeats >= loopLength)
    {
        if (beat.fullSong && !recording)
        {
            // The song is over: it stops and waits at its start, with nothing left sounding.
            playing.store(false);
            positionBeats = 0.0;
            renderer.reset();
            lastBlockRendered = false;
            pendingNoteOffs.sendAll(midi, std::max(0, n - 1));
        }
        else
        {
            positionBeats = std::fmod(positionBeats, loopLength);
        }
    }
    publishedPositionBeats.store(positionBeats);
}
