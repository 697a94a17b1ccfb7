#include "mixfx/BeatRenderer.h"

#include "core/FastMath.h"
#include "mixfx/NoteWindow.h"
#include "sound/RenderedInstrument.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace
{
// Longer than any setting of a chain takes to glide in.
constexpr double chainSettleSeconds = 1.0;

// Voice kind by TrackId: the FX lane plays its one-shots like percussion.
static constexpr int voiceKinds[numTracks] = { 0, 1, 2, 3, 4, 5, 6, 3 };

int voiceKindOf(int trackId) noexcept
{
    return trackId >= 0 && trackId < numTracks ? voiceKinds[trackId] : 0;
}

// A chain's tail may die, and the chain rest, only at these points of the renderer's clock
// (samples since its reset): where the host cuts its blocks then never moves a rest.
constexpr int restGrid = 512;

// The samples a chain's output has been quiet, counted on from `silence` over a piece of its
// buffer: from the piece's last sample at or above the rest level.
juce::int64 quietAfterChain(juce::int64 silence, const juce::AudioBuffer<float>& piece)
{
    const int count = piece.getNumSamples();
    if (MixFx::isQuiet(piece, count))
        return silence + count;
    for (int k = count - 1; k >= 0; --k)
        for (int c = 0; c < piece.getNumChannels(); ++c)
            if (!(std::abs(piece.getSample(c, k)) < MixFx::restLevel))
                return count - 1 - k;
    return 0;
}

// The first sample from `from` on that is not +0 in some channel, or n.
int firstSound(const juce::AudioBuffer<float>& buffer, int from, int n)
{
    for (int k = from; k < n; ++k)
        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            const float x = buffer.getSample(c, k);
            if (x != 0.0f || std::signbit(x))
                return k;
        }
    return n;
}

// The loudest hat hit of every beat plays as a hit of this note level (velocity / 127 times
// gain) would: the parts' velocities, accents and layer gains are composed for the groove
// and differ by 20 dB in level from one style to the next, which under the kit's hat level
// left many lanes 40-55 dB under the kick. Their steps within the lane stay as composed;
// the lane then sits under the kick by what the kit's levels and the hat mix say.
constexpr double hatLaneTop = 1.7;
// A lane of nothing but the faintest hits is lifted no further than this.
constexpr double maxHatLift = 100.0;

double hatLiftFor(float loudestHat) noexcept
{
    return loudestHat > 0.0f ? std::clamp(hatLaneTop / loudestHat, 1.0, maxHatLift) : 1.0;
}

// How far the low-end dip comes back per sample.
float duckReleaseAt(double sampleRate)
{
    return static_cast<float>(std::exp(-1.0 / (sampleRate * 0.035)));
}

// A block's lane and part buffers take the block's length without giving up their storage.
void sizeForBlock(juce::AudioBuffer<float>& buffer, int n)
{
    buffer.setSize(2, n, false, false, true);
    buffer.clear();
}
} // namespace

BeatRenderer::BeatRenderer() : duckRelease(duckReleaseAt(sampleRate)) { voicesSinceReset.set(); }

BeatRenderer::~BeatRenderer() = default;

void BeatRenderer::prepare(double newSampleRate, int maxBlock)
{
    sampleRate = newSampleRate;
    duckRelease = duckReleaseAt(sampleRate);
    for (auto& lane : lanes)
        lane.setSize(2, std::max(1, maxBlock));
    soundFonts.prepare(newSampleRate);
    for (auto& part : partBuffers)
        part.setSize(2, std::max(1, maxBlock));
    for (auto& voice : voices)
        voice.string.prepare(std::max(newSampleRate, 8000.0));
    voicesSinceReset.set();
    // The sound tables are built on first use; build them here rather than at a first note.
    (void) findSoundPreset({});
    reset();
}

void BeatRenderer::reset()
{
    duckLevel = 0.0f;
    partRest.fill({ std::numeric_limits<juce::int64>::max() / 2, false });
    laneRest.fill({});
    renderedSinceReset = 0;
    for (std::size_t i = 0; i < voices.size(); ++i)
        if (voicesSinceReset.test(i))
            resetVoice(voices[i]);
    voicesSinceReset.reset();
    soundFonts.releaseAll();
    if (partFx != nullptr)
        partFx->reset();
}

float BeatRenderer::nextNoise(uint64_t& state) noexcept
{
    state = (state * 25214903917ull + 11ull) & ((1ull << 48) - 1ull);
    const double u = static_cast<double>(static_cast<uint32_t>(state >> 16)) * (1.0 / 4294967296.0);
    return static_cast<float>(std::min(u, 0.9999999) * 2.0 - 1.0);
}

void BeatRenderer::renderBlock(juce::AudioBuffer<float>& out, const Beat& beat, double startBeat, double bpm,
                               const TrackMutes& mute, const TrackMutes& solo, const PartMutes& partMute,
                               const LaneNoteOrder* noteOrder)
{
    out.clear();
    const int n = out.getNumSamples();
    if ((double) beat.ppq * beat.bars * 4.0 <= 0.0 || bpm <= 1.0 || n <= 0)
        return;
    for (auto& lane : lanes)
        sizeForBlock(lane, n);
    for (auto& part : partBuffers)
        sizeForBlock(part, n);
    partHoldsAudio.fill(false);
    laneHoldsAudio.fill(false);

    const double bps = bpm / 60.0 / sampleRate;
    const bool anySolo = std::any_of(solo.begin(), solo.end(), [](bool s) { return s; });
    TrackMutes audible {};
    for (int i = 0; i < numTracks; ++i)
        audible[(size_t) i] = anySolo ? solo[(size_t) i] : !mute[(size_t) i];

    // A rack with no channel switched on would leave every part and lane as it is.
    FxProcessor* const rack = fxRack != nullptr && fxRack->hasAnyActive() ? fxRack : nullptr;
    hatLift = hatLiftFor(noteOrder != nullptr && noteOrder->beat == &beat ? noteOrder->loudestHat
                                                                            : loudestHatOf(beat));
    const int eventCount = scheduleEvents(beat, startBeat, bps, n, audible, partMute, noteOrder);
    renderSegments(beat, eventCount, n);
    processParts(beat, startBeat, bps, bpm, n, audible, partMute, rack);
    processStems(n, rack);
    duckLowEnd(audible, n);
    mixLanes(out, audible, n);

    for (int c = 0; c < out.getNumChannels(); ++c)
        fastmath::softClip(out.getWritePointer(c), n);
}

int BeatRenderer::scheduleEvents(const Beat& beat, double startBeat, double bps, int n, const TrackMutes& audible,
                                 const PartMutes& partMute, const LaneNoteOrder* noteOrder)
{
    // Notes are placed on whole samples of the song: a note belongs to the block holding its
    // nearest sample, so the window reaches half a sample before the block's first sample
    // and stops half a sample before its end. Each note thus starts in exactly one of two
    // adjoining blocks, and where the blocks fall never moves it.
    const double loopBeats = beat.bars * 4.0;
    const double blockStart = std::nearbyint(startBeat / bps);
    const double cycleStart = std::floor(startBeat / loopBeats) * loopBeats;
    const NoteWindow window(blockStart, n, cycleStart, bps, loopBeats, (double) beat.ppq);
    int count = 0;
    int seq = 0;
    kickOnsetCount = 0;
    for (int i = 0; i < numTracks; ++i)
    {
        if (!audible[(size_t) i])
            continue;
        const auto& pattern = beat.tracks[(size_t) i];
        const int trackId = trackIndex(pattern.id);
        const auto* parts = trackId >= 0 && trackId < numTracks ? &beat.parts[(size_t) trackId] : nullptr;
        const auto place = [&](const Note& note) {
            const int part = std::clamp(note.ch - 1, 0, 7);
            if (parts != nullptr && part < (int) parts->size() && (*parts)[(size_t) part].instrument != nullptr)
                return; // that part plays its rendered audio instead
            if (partMute[(size_t) i][(size_t) part])
                return;
            const double b = std::fmod(note.start / (double) beat.ppq, loopBeats) + cycleStart;
            double sample = std::nearbyint(b / bps);
            if (sample < blockStart)
                sample = std::nearbyint((b + loopBeats) / bps);
            if (sample < blockStart || sample >= blockStart + n)
                return;
            const int offset = std::clamp((int) (sample - blockStart), 0, n - 1);
            if (count < maxEvents)
                events[(size_t) count++] = { &note, trackId, offset, seq++ };
            if (trackId == trackIndex(TrackId::Kick) && kickOnsetCount < maxKickOnsets)
                kickOnsets[(size_t) kickOnsetCount++] = offset;
        };
        if (noteOrder != nullptr)
            noteOrder->forEachMayLand(beat, (size_t) i, window, place);
        else
            window.forEachMayLand(pattern.notes, false, place);
    }
    // Insertion sort: stable, in place, and quick on lists that are nearly in order per track.
    for (int a = 1; a < count; ++a)
    {
        const auto moving = events[(size_t) a];
        int b = a - 1;
        while (b >= 0 && events[(size_t) b].offset > moving.offset)
        {
            events[(size_t) (b + 1)] = events[(size_t) b];
            --b;
        }
        events[(size_t) (b + 1)] = moving;
    }
    return count;
}

void BeatRenderer::renderSegments(const Beat& beat, int eventCount, int n)
{
    int next = 0;
    for (int pos = 0; pos < n;)
    {
        // A channel only falls silent while it renders and only sounds again through a note
        // started here, so its activity needs a look at the block's start and after new notes.
        bool activityMayRise = pos == 0;
        while (next < eventCount && events[(size_t) next].offset <= pos)
        {
            const auto& event = events[(size_t) next++];
            startNote(voiceKindOf(event.trackId), event.trackId, *event.note, (double) event.note->vel, beat);
            activityMayRise = true;
        }
        int end = next < eventCount ? events[(size_t) next].offset : n;
        // A SoundFont note-off falls on its exact sample.
        for (const auto& voice : voices)
            if (voice.active && voice.soundFontPairSet() && voice.time < voice.gateTime)
                end = std::min(end, pos + std::max(1, (int) std::ceil((voice.gateTime - voice.time) * sampleRate - 1e-8)));
        const int len = std::max(1, end - pos);

        // A font's release tail belongs to its part even after the voice that played it has
        // ended, so a sounding channel counts as audio of its part.
        for (int c = 0; c < SoundFontBank::channelCount; ++c)
        {
            if (activityMayRise && !partHoldsAudio[(size_t) c])
                partHoldsAudio[(size_t) c] = soundFonts.isAnyFontActive(c);
            soundFonts.renderChannel(c, partBuffers[(size_t) c], pos, len);
        }
        for (auto& voice : voices)
        {
            if (!voice.active || voice.track < 0 || voice.track >= numTracks)
                continue;
            const int index = voice.track * numPartsPerTrack + voice.part;
            auto& buffer = partBuffers[(size_t) index];
            partHoldsAudio[(size_t) index] = true;
            renderVoice(voice, buffer.getWritePointer(0) + pos, buffer.getWritePointer(1) + pos, len);
        }
        pos += len;
    }
}

void BeatRenderer::playRenderedInstrument(const RenderedInstrument& instrument, juce::AudioBuffer<float>& buffer,
                                          double startBeat, double bps, double loopBeats, float gain, int n) const
{
    buffer.clear();
    const int length = instrument.audio.getNumSamples();
    const int sourceChannels = instrument.audio.getNumChannels();
    if (length < 1 || sourceChannels < 1)
        return;
    const double samplesPerBeat = 60.0 / instrument.bpm * instrument.sampleRate;
    for (int k = 0; k < n; ++k)
    {
        double q = std::fmod(k * bps + startBeat, loopBeats);
        if (q < 0.0)
            q += loopBeats;
        const double s = q * samplesPerBeat;
        const auto j = (juce::int64) std::floor(s);
        if (j < 0 || j >= length)
            continue;
        const int j1 = (int) std::min<juce::int64>(j + 1, length - 1);
        const auto fraction = static_cast<float>(s - (double) j);
        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            const auto* src = instrument.audio.getReadPointer(std::min(c % 2, sourceChannels - 1));
            const float a = src[j];
            buffer.setSample(c, k, (a + (src[j1] - a) * fraction) * gain);
        }
    }
}

void BeatRenderer::processParts(const Beat& beat, double startBeat, double bps, double bpm, int n,
                                const TrackMutes& audible, const PartMutes& partMute, FxProcessor* rack)
{
    if (partFx != nullptr)
    {
        partFx->setTempo(static_cast<float>(bpm));
        partFx->applyParams();
    }
    if (rack == nullptr && partFx != nullptr && processPartsInPairs(beat, startBeat, bps, n, audible, partMute))
        return;
    const double loopBeats = beat.bars * 4.0;
    for (int i = 0; i < numTracks; ++i)
    {
        const auto trackId = beat.tracks[(size_t) i].id;
        const int t = trackIndex(trackId);
        const auto* parts = t >= 0 && t < numTracks ? &beat.parts[(size_t) t] : nullptr;
        {
            // The bank's lock guards its records against the message thread; a busy bank lets
            // this lane's parts through unprocessed for one block rather than wait. It is let
            // go before the rack, whose plug-ins may take long.
            std::optional<juce::ScopedTryLock> bankLock;
            if (partFx != nullptr)
                bankLock.emplace(partFx->getLock());
            const bool chainsFree = bankLock.has_value() && bankLock->isLocked();
            for (int p = 0; p < numPartsPerTrack; ++p)
            {
                const int index = i * numPartsPerTrack + p;
                auto& buffer = partBuffers[(size_t) index];
                playPartInstrument(parts, i, p, startBeat, bps, loopBeats, n);
                if (!chainsFree)
                    continue;
                const auto track = trackIdFromIndex(i);
                // A chain's tail (an echo, a room) sounds on after its part's notes, and is the
                // part's audio for as long as the chain runs: a quiet block of it still counts,
                // or where the host's blocks fall would decide what of it is heard.
                partHoldsAudio[(size_t) index] = runOrRest(
                    partRest[(size_t) index], buffer, n, partHoldsAudio[(size_t) index],
                    [&](juce::AudioBuffer<float>& piece) { partFx->process(track, p, piece); },
                    [&](juce::int64 silence) { return partFx->tailHasDied(track, p, silence); },
                    [&](int count) { partFx->rest(track, p, count); });
            }
        }
        for (int p = 0; p < numPartsPerTrack; ++p)
        {
            const int index = i * numPartsPerTrack + p;
            auto& buffer = partBuffers[(size_t) index];
            if (rack != nullptr)
                rack->process(i, p, buffer);
            mixPartIntoLane(i, p, audible, partMute, n);
        }
    }
}

void BeatRenderer::playPartInstrument(const std::vector<TrackPart>* parts, int lane, int part, double startBeat,
                                      double bps, double loopBeats, int n)
{
    if (parts != nullptr && part < (int) parts->size())
        if (const auto& instrument = (*parts)[(size_t) part].instrument; instrument != nullptr)
        {
            const int index = lane * numPartsPerTrack + part;
            playRenderedInstrument(*instrument, partBuffers[(size_t) index], startBeat, bps, loopBeats,
                                   trackGain[(size_t) lane], n);
            partHoldsAudio[(size_t) index] = true;
        }
}

void BeatRenderer::mixPartIntoLane(int lane, int part, const TrackMutes& audible, const PartMutes& partMute, int n)
{
    const int index = lane * numPartsPerTrack + part;
    if (audible[(size_t) lane] && !partMute[(size_t) lane][(size_t) part] && partHoldsAudio[(size_t) index])
    {
        lanes[(size_t) lane].addFrom(0, 0, partBuffers[(size_t) index], 0, 0, n);
        lanes[(size_t) lane].addFrom(1, 0, partBuffers[(size_t) index], 1, 0, n);
        laneHoldsAudio[(size_t) lane] = true;
    }
}

// Chains are independent, so running one later than its turn changes nothing in it: a chain
// that runs the whole block in one piece waits for the next such chain of its kind, and the
// two run side by side, sharing every unit that runs in both. Those left without a partner
// of their kind pair up at the end, those with the most units running first; one left over
// joins the last pair, the three side by side, or runs alone where no pair ran.
template <size_t Count, typename Before, typename Alone, typename Pair, typename Trio, typename TailHasDied,
          typename Rest, typename Kind>
void BeatRenderer::runChainsInPairs(std::array<juce::AudioBuffer<float>, Count>& buffers,
                                    std::array<ChainRest, Count>& rests, std::array<bool, Count>& holdsAudio, int n,
                                    Before&& before, Alone&& alone, Pair&& pair, Trio&& trio,
                                    TailHasDied&& tailHasDied, Rest&& rest, Kind&& kindOf)
{
    const auto wholePiece = [&buffers, n](int index) -> juce::AudioBuffer<float> {
        auto& buffer = buffers[(size_t) index];
        return { buffer.getArrayOfWritePointers(), buffer.getNumChannels(), 0, n };
    };
    const auto ranWhole = [&](int index, const juce::AudioBuffer<float>& piece) {
        countQuietOutput(rests[(size_t) index], piece);
        holdsAudio[(size_t) index] = true;
    };
    // The last pair waits, so that one left over at the end can join it.
    int heldA = -1, heldB = -1;
    const auto runHeldPair = [&] {
        if (heldA < 0)
            return;
        auto pieceA = wholePiece(heldA), pieceB = wholePiece(heldB);
        pair(heldA, pieceA, heldB, pieceB);
        ranWhole(heldA, pieceA);
        ranWhole(heldB, pieceB);
        heldA = heldB = -1;
    };
    const auto runPair = [&](int a, int b) {
        runHeldPair();
        heldA = a;
        heldB = b;
    };
    constexpr int kinds = 4;
    std::array<int, kinds> waiting;
    waiting.fill(-1);
    for (int index = 0; index < (int) Count; ++index)
    {
        before(index);
        const auto died = [&](juce::int64 silence) { return tailHasDied(index, silence); };
        if (!runsWholeBlock(rests[(size_t) index], n, died))
        {
            holdsAudio[(size_t) index] = runOrRest(
                rests[(size_t) index], buffers[(size_t) index], n, holdsAudio[(size_t) index],
                [&](juce::AudioBuffer<float>& piece) { alone(index, piece); }, died,
                [&](int count) { rest(index, count); });
            continue;
        }
        auto& partner = waiting[(size_t) std::clamp((int) kindOf(index), 0, kinds - 1)];
        if (partner < 0)
        {
            partner = index;
            continue;
        }
        runPair(partner, index);
        partner = -1;
    }
    int left = -1;
    for (int kind = kinds - 1; kind >= 0; --kind)
        if (const int index = waiting[(size_t) kind]; index >= 0)
        {
            if (left < 0)
                left = index;
            else
            {
                runPair(left, index);
                left = -1;
            }
        }
    if (left < 0)
    {
        runHeldPair();
        return;
    }
    auto piece = wholePiece(left);
    if (heldA >= 0)
    {
        auto pieceA = wholePiece(heldA), pieceB = wholePiece(heldB);
        trio(heldA, pieceA, heldB, pieceB, left, piece);
        ranWhole(heldA, pieceA);
        ranWhole(heldB, pieceB);
    }
    else
        alone(left, piece);
    ranWhole(left, piece);
}

bool BeatRenderer::processPartsInPairs(const Beat& beat, double startBeat, double bps, int n,
                                       const TrackMutes& audible, const PartMutes& partMute)
{
    const juce::ScopedTryLock bankLock(partFx->getLock());
    if (!bankLock.isLocked())
        return false;
    const double loopBeats = beat.bars * 4.0;
    const auto trackOf = [](int index) { return trackIdFromIndex(index / numPartsPerTrack); };
    const auto partOf = [](int index) { return index % numPartsPerTrack; };
    runChainsInPairs(
        partBuffers, partRest, partHoldsAudio, n,
        [&](int index) {
            const int lane = index / numPartsPerTrack;
            const int t = trackIndex(beat.tracks[(size_t) lane].id);
            const auto* parts = t >= 0 && t < numTracks ? &beat.parts[(size_t) t] : nullptr;
            playPartInstrument(parts, lane, partOf(index), startBeat, bps, loopBeats, n);
        },
        [&](int index, juce::AudioBuffer<float>& piece) { partFx->process(trackOf(index), partOf(index), piece); },
        [&](int a, juce::AudioBuffer<float>& pieceA, int b, juce::AudioBuffer<float>& pieceB) {
            partFx->processPair(trackOf(a), partOf(a), pieceA, trackOf(b), partOf(b), pieceB);
        },
        [&](int a, juce::AudioBuffer<float>& pieceA, int b, juce::AudioBuffer<float>& pieceB, int c,
            juce::AudioBuffer<float>& pieceC) {
            partFx->processTrio(trackOf(a), partOf(a), pieceA, trackOf(b), partOf(b), pieceB, trackOf(c), partOf(c),
                                pieceC);
        },
        [&](int index, juce::int64 silence) { return partFx->tailHasDied(trackOf(index), partOf(index), silence); },
        [&](int index, int count) { partFx->rest(trackOf(index), partOf(index), count); },
        [&](int index) { return partFx->pairingKind(trackOf(index), partOf(index)); });
    for (int i = 0; i < numTracks; ++i)
        for (int p = 0; p < numPartsPerTrack; ++p)
            mixPartIntoLane(i, p, audible, partMute, n);
    return true;
}

void BeatRenderer::processStems(int n, FxProcessor* rack)
{
    if (stemFx != nullptr)
    {
        stemFx->applyParams();
        runChainsInPairs(
            lanes, laneRest, laneHoldsAudio, n, [](int) {},
            [&](int i, juce::AudioBuffer<float>& piece) { stemFx->process(trackIdFromIndex(i), piece); },
            [&](int a, juce::AudioBuffer<float>& pieceA, int b, juce::AudioBuffer<float>& pieceB) {
                StemMixFx::processPair(*stemFx, trackIdFromIndex(a), pieceA, *stemFx, trackIdFromIndex(b), pieceB);
            },
            [&](int a, juce::AudioBuffer<float>& pieceA, int b, juce::AudioBuffer<float>& pieceB, int c,
                juce::AudioBuffer<float>& pieceC) {
                StemMixFx::processTrio(*stemFx, trackIdFromIndex(a), pieceA, *stemFx, trackIdFromIndex(b), pieceB,
                                       *stemFx, trackIdFromIndex(c), pieceC);
            },
            [&](int i, juce::int64 silence) { return stemFx->tailHasDied(trackIdFromIndex(i), silence); },
            [&](int i, int count) { stemFx->rest(trackIdFromIndex(i), count); },
            [&](int i) { return stemFx->pairingKind(trackIdFromIndex(i)); });
    }
    renderedSinceReset += n;
    if (rack != nullptr)
        for (int i = 0; i < numTracks; ++i)
            rack->process(i, -1, lanes[(size_t) i]);
}

// A chain runs over the block, or rests where its tail has died; true when the buffer holds
// its output. Every chain runs for a while after a reset, so that its settings have glided
// in before it first rests (a resting chain does not glide, and where the host's blocks fall
// would otherwise decide how far its settings had come when its part first sounds). A rest
// begins only on a point of the rest grid and ends on the first sample of sound reaching the
// chain, so that both fall on the same sample of the song at any block size.
template <typename Run, typename TailHasDied, typename Rest>
bool BeatRenderer::runOrRest(ChainRest& chain, juce::AudioBuffer<float>& buffer, int n, bool holdsAudio, Run&& run,
                             TailHasDied&& tailHasDied, Rest&& rest)
{
    bool ran = false;
    for (int pos = 0; pos < n;)
    {
        bool woke = false;
        if (chain.resting)
        {
            const int sound = holdsAudio ? firstSound(buffer, pos, n) : n;
            rest(sound - pos);
            chain.silence += sound - pos;
            pos = sound;
            chain.resting = pos == n;
            woke = !chain.resting;
            if (chain.resting)
                break;
        }
        const juce::int64 clock = renderedSinceReset + pos;
        const int intoGrid = (int) (clock % restGrid);
        if (!woke && restBeginsAt(chain, clock, tailHasDied))
        {
            chain.resting = true;
            continue;
        }
        const int count = std::min(n - pos, restGrid - intoGrid);
        juce::AudioBuffer<float> piece(buffer.getArrayOfWritePointers(), buffer.getNumChannels(), pos, count);
        run(piece);
        countQuietOutput(chain, piece);
        ran = true;
        pos += count;
    }
    return ran;
}

template <typename TailHasDied>
bool BeatRenderer::runsWholeBlock(const ChainRest& chain, int n, TailHasDied&& tailHasDied) const
{
    // runOrRest's first step from a chain awake: it rests at a grid point whose tail has died,
    // and it cuts the block at the next grid point.
    if (chain.resting || n <= 0)
        return false;
    const juce::int64 clock = renderedSinceReset;
    if (n > restGrid - (int) (clock % restGrid))
        return false;
    return !restBeginsAt(chain, clock, tailHasDied);
}

template <typename TailHasDied>
bool BeatRenderer::restBeginsAt(const ChainRest& chain, juce::int64 clock, TailHasDied&& tailHasDied) const
{
    const auto settleSamples = (juce::int64) (chainSettleSeconds * sampleRate);
    return clock % restGrid == 0 && clock >= settleSamples && tailHasDied(chain.silence);
}

void BeatRenderer::countQuietOutput(ChainRest& chain, const juce::AudioBuffer<float>& piece)
{
    chain.silence = quietAfterChain(chain.silence, piece);
}

void BeatRenderer::duckLowEnd(const TrackMutes& audible, int n)
{
    // The 808 and bass dip under every kick and come back over about 35 ms, so the two
    // never fight for the same low end. A lane that stays out of the mix needs no dip.
    std::array<float*, 4> ducked {};
    int duckedCount = 0;
    for (const auto id : { TrackId::Eight08, TrackId::Bass })
        if (const auto i = trackIndex(id); reachesMix(audible, i))
            for (int c = 0; c < 2; ++c)
                ducked[(size_t) duckedCount++] = lanes[(size_t) i].getWritePointer(c);
    std::sort(kickOnsets.begin(), kickOnsets.begin() + kickOnsetCount);
    int nextOnset = 0;
    std::array<float, 256> gains;
    for (int from = 0; from < n; from += (int) gains.size())
    {
        const int count = std::min((int) gains.size(), n - from);
        for (int k = 0; k < count;)
        {
            while (nextOnset < kickOnsetCount && kickOnsets[(size_t) nextOnset] <= from + k)
            {
                duckLevel = 1.0f;
                ++nextOnset;
            }
            // Up to the next kick the dip only comes back, one step a sample.
            const int runEnd = nextOnset < kickOnsetCount ? std::min(count, kickOnsets[(size_t) nextOnset] - from) : count;
            float level = duckLevel;
            for (; k < runEnd; ++k)
            {
                gains[(size_t) k] = 1.0f - 0.65f * level;
                level *= duckRelease;
            }
            duckLevel = level;
        }
        for (int d = 0; d < duckedCount; ++d)
            juce::FloatVectorOperations::multiply(ducked[(size_t) d] + from, gains.data(), count);
    }
}

bool BeatRenderer::reachesMix(const TrackMutes& audible, int lane) const noexcept
{
    return audible[(size_t) lane] && laneHoldsAudio[(size_t) lane];
}

void BeatRenderer::mixLanes(juce::AudioBuffer<float>& out, const TrackMutes& audible, int n)
{
    for (int i = 0; i < numTracks; ++i)
    {
        if (!reachesMix(audible, i))
            continue;
        const int channels = std::min(lanes[(size_t) i].getNumChannels(), out.getNumChannels());
        for (int c = 0; c < channels; ++c)
            out.addFrom(c, 0, lanes[(size_t) i], c, 0, n, 0.65f);
    }
}

juce::int64 songSampleCount(int bars, double bpm, double sampleRate) noexcept
{
    // Up to the next whole sample, less what the product's rounding adds to an exact count.
    return (juce::int64) std::ceil(bars * 4.0 * 60.0 / std::max(1.0, bpm) * sampleRate - 1.0e-7);
}

void BeatRenderer::renderOffline(juce::AudioBuffer<float>& out, const Beat& beat, int soloTrack, double bpm,
                                 double rate)
{
    constexpr int blockSize = 512;
    prepare(rate, blockSize);
    TrackMutes mute {}, solo {};
    if (soloTrack != 8)
        for (int i = 0; i < numTracks; ++i)
            solo[(size_t) i] = trackIndex(beat.tracks[(size_t) i].id) == soloTrack;
    const PartMutes partMute {};

    const auto total = (int) songSampleCount(beat.bars, bpm, rate);
    out.setSize(2, std::max(1, total));
    out.clear();
    offlineBlock.setSize(2, blockSize);
    const bool wasLoading = std::exchange(loadKitSamplesOnDemand, true);
    const auto noteOrder = LaneNoteOrder::of(beat);
    for (int done = 0; done < total;)
    {
        const int count = std::min(blockSize, total - done);
        offlineBlock.setSize(2, count, false, false, true);
        renderBlock(offlineBlock, beat, done * bpm / 60.0 / rate, bpm, mute, solo, partMute, &noteOrder);
        for (int c = 0; c < 2; ++c)
            out.copyFrom(c, done, offlineBlock, c, 0, count);
        done += count;
    }
    loadKitSamplesOnDemand = wasLoading;
}
