/*
 * Lays a beat's drums and low end in two passes: a fixed two-bar pattern varied by the profile
 * seed, then, for trap variants, rhythms taken from MIDI files. applyStreetDrumStyle has to come
 * first, because it creates the parts that applyTrapMidiGrooves refills by index; addGrooveNote
 * drops notes meant for a missing part. The MIDI path goes from file search through parsing and a
 * density check to tiling the clip over the beat. Notes are stored twice, in a part and in its
 * track, so both copies are cleared and sorted together.
 */
#include "beat/StreetGrooves.h"

#include "composition/MidiFileScan.h"
#include "core/Scales.h"
#include "core/Lcg48.h"
#include "style/GenreFolders.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace
{
// Sixteenth positions of the kick and 808 hits in a span of 32 steps. Hit 3 is step 16 in each
// row, the second bar's downbeat, and layKickAnd808Pair accents hits 0 and 3 by index, so a new
// row must keep that place and stay ascending for the gap arithmetic.
constexpr int streetOffsets[4][7] = {
    { 0, 6, 11, 16, 19, 26, 30 },
    { 0, 3, 10, 16, 22, 27, 30 },
    { 0, 7, 10, 16, 21, 26, 29 },
    { 0, 5, 11, 16, 19, 25, 30 },
};

constexpr int kickTrack = trackIndex(TrackId::Kick);
constexpr int snareTrack = trackIndex(TrackId::Snare);
constexpr int hatsTrack = trackIndex(TrackId::Hats);
constexpr int percTrack = trackIndex(TrackId::Perc);
constexpr int eight08Track = trackIndex(TrackId::Eight08);
constexpr int bassTrack = trackIndex(TrackId::Bass);

// Rounds towards minus infinity, where C++ division rounds towards zero. In a seven-note scale,
// degree -1 gives octave -1 here and index 6 from positiveMod. The divisor must be positive.
int floorDiv(int a, int b) { return (a >= 0) ? a / b : -((-a + b - 1) / b); }
int positiveMod(int a, int b) { return ((a % b) + b) % b; }

int beatTotal(const Beat& beat) { return beat.bars * 4 * beat.ppq; }

// Expects start to lie before the beat's end: the length is cut to what is left, so a later start
// would give a zero or negative duration.
void addStreetNote(Beat& beat, int track, int partIndex, int start, int length, int pitch, int velocity, int ch,
                   float slide = -1.0f)
{
    auto& part = beat.parts[(size_t) track][(size_t) partIndex];
    Note n;
    n.start = start;
    n.dur = std::min(length, beatTotal(beat) - start);
    n.pitch = pitch;
    n.vel = velocity;
    n.ch = ch;
    n.slide = slide;
    n.patchId = part.instId;
    n.gain = part.gain;
    part.notes.push_back(n);
    beat.tracks[(size_t) track].notes.push_back(n);
}

void sortByStart(std::vector<Note>& notes)
{
    std::stable_sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) { return a.start < b.start; });
}

void sortTrackAndParts(Beat& beat, int track)
{
    sortByStart(beat.tracks[(size_t) track].notes);
    for (auto& part : beat.parts[(size_t) track])
        sortByStart(part.notes);
}

struct StreetParts
{
    int kick, clap, closedHat, openHat, eight08;
};

void layKickAnd808Pair(Beat& beat, const StyleProfile& profile, const StreetParts& parts, int row, int pair, Lcg48& rng)
{
    const int h = beat.ppq / 4;
    const int barTicks = 4 * beat.ppq;
    const int total = beatTotal(beat);
    for (int j = 0; j < 7; ++j)
    {
        // Every fourth pair leaves out its last hit so the phrase breathes before the turn.
        if (j == 6 && pair % 4 == 3)
            continue;
        const int m = streetOffsets[row][j];
        const int o = 2 * pair * barTicks + m * h;
        int pitch = streetBarPitch(beat, profile.scaleKind, o);
        float slide = -1.0f;
        int gap = 0, kickVel = 0;
        if (j == 6)
        {
            gap = (32 - m) * h;
            // Pairs 1, 5, 9 and so on end on a note raised an octave, with slide holding the
            // unraised pitch. Pair 3 is odd too, but its last hit was skipped above.
            if (pair % 2 == 1)
            {
                slide = static_cast<float>(pitch);
                pitch += 12;
            }
            kickVel = 99 + rng.nextInt(8);
        }
        else
        {
            gap = (streetOffsets[row][j + 1] - m) * h;
            kickVel = (j == 0 || j == 3) ? 113 : 99 + rng.nextInt(8);
        }
        // Tested after the velocity draw, so a last pair cut short by an odd bar count uses as
        // many random numbers as a full one.
        if (o >= total)
            continue;
        addStreetNote(beat, kickTrack, parts.kick, o, beat.ppq / 8, 36, kickVel, 1);
        const int k = j == 6 ? 1 : 6;
        // The 808 holds for at most six sixteenths, one for the last hit, and stops ppq/24 before
        // the next hit so that notes don't overlap. At ppq 480, hits on steps 0 and 6 give
        // min(720, 720 - 20) = 700 ticks.
        const int length = std::max(beat.ppq / 8, std::min(k * h, gap - beat.ppq / 24));
        addStreetNote(beat, eight08Track, parts.eight08, o, length, pitch, j == 6 ? 91 : 106, 1, slide);
    }
}

void layStreetBar(Beat& beat, const StreetParts& parts, int b, Lcg48& rng)
{
    const int h = beat.ppq / 4;
    const int t = b * 4 * beat.ppq;
    const int total = beatTotal(beat);

    const int clapVel = 108 + rng.nextInt(5);
    if (t + 8 * h < total)
        addStreetNote(beat, snareTrack, parts.clap, t + 8 * h, h, 39, clapVel, 1);

    for (int w = 0; w <= 14; w += 2)
    {
        if (b % 4 == 3 && w == 14)
            continue;
        if (b % 2 == 1 && w == 6)
            continue;
        // The eighth from step 12 becomes three hits with fixed, falling velocities and no random
        // draw. At ppq 480 they start 80 ticks apart and fill the 240 ticks up to step 14.
        if (b % 2 == 1 && w == 12)
        {
            static constexpr int tripletVel[] = { 58, 51, 44 };
            for (int q = 0; q < 3; ++q)
            {
                const int start = t + 12 * h + q * ((2 * h) / 3);
                if (start < total)
                    addStreetNote(beat, hatsTrack, parts.closedHat, start, beat.ppq / 12, 42, tripletVel[q], 1);
            }
            continue;
        }
        const int vel = (w % 4 == 0 ? 77 : 55) + rng.nextInt(7);
        if (t + w * h < total)
            addStreetNote(beat, hatsTrack, parts.closedHat, t + w * h, beat.ppq / 8, 42, vel, 1);
    }

    // Added after the bar's later closed hats, so the hats are out of time order until the final
    // sort.
    if (b % 2 == 0 && t + 7 * h < total)
        addStreetNote(beat, hatsTrack, parts.openHat, t + 7 * h, h, 46, 67, 2);
}

// Highest average number of notes per bar that findGrooveMidiFile accepts for a word; kick and 808
// share the last value.
int grooveLimit(const juce::String& word)
{
    if (word == "hats")
        return 32;
    if (word == "snare")
        return 6;
    return 8;
}

// Expects a lower-case path. Folder names count as well as the file name.
bool grooveNameMatches(const juce::String& relativeName, const juce::String& word)
{
    const auto sought = word == "hats" ? juce::String("hat") : word;
    // Files below "Drum Grooves" belong to the post-compose groove import, never to this pass.
    return relativeName.contains(sought) && ! relativeName.contains("groove");
}
} // namespace

int streetBarPitch(const Beat& beat, int scaleKind, int tick)
{
    const int barTicks = std::max(1, 4 * beat.ppq);
    const int deg = beat.chordDegrees[(size_t) ((tick / barTicks) % 4)];
    const auto scale = scaleIntervals(scaleKind);
    const int n = std::max(1, scale.size);
    int p = beat.rootNote + scale.semitones[positiveMod(deg, n)] + 12 * floorDiv(deg, n) + 24;
    // Folding by whole octaves keeps the note name, where a plain clamp would change the root: 28
    // becomes 40 and 17 becomes 29 here, while 44 becomes 32 and 84 becomes 36 below.
    if (p < 29)
        p = 40 - positiveMod(28 - p, 12);
    if (p > 43)
        p = 32 + positiveMod(p - 44, 12);
    return p;
}

// Returns the new part's index, which depends on the order of calls: the closed hat gets 0 and the
// open hat 1, and applyTrapMidiGrooves relies on both.
int addStreetPart(Beat& beat, int track, const juce::String& word, const juce::String& role, float gain)
{
    TrackPart part;
    part.instId = word;
    part.name = word;
    part.role = role;
    part.gain = gain;
    part.colour = 0xFFFB7185u;
    auto& list = beat.parts[(size_t) track];
    list.push_back(part);
    return static_cast<int>(list.size()) - 1;
}

void applyStreetDrumStyle(Beat& beat, const StyleProfile& profile)
{
    if (profile.variant != "street" && ! profile.variant.startsWith("trap-"))
        return;

    // Removing the parts themselves makes the indices start from 0 again. Percussion and bass get
    // no new parts below, so they stay empty.
    for (int track : { kickTrack, snareTrack, hatsTrack, percTrack, eight08Track, bassTrack })
    {
        beat.tracks[(size_t) track].notes.clear();
        beat.parts[(size_t) track].clear();
    }

    StreetParts parts {};
    parts.kick = addStreetPart(beat, kickTrack, "kick", "kick", 1.0f);
    parts.clap = addStreetPart(beat, snareTrack, "clap", "clap", 0.85f);
    parts.closedHat = addStreetPart(beat, hatsTrack, "hat_closed", "closed", 0.5f);
    parts.openHat = addStreetPart(beat, hatsTrack, "hat_open", "open", 0.27f);
    parts.eight08 = addStreetPart(beat, eight08Track, beat.eight08PatchId, "808", 0.83f);

    // A local generator, so the draws depend on the profile seed alone. The row is drawn once and
    // holds for the whole beat.
    Lcg48 rng(static_cast<uint64_t>(profile.seed) ^ 0x31FA220ull);
    const int row = rng.nextInt(4);
    for (int pair = 0; 2 * pair < beat.bars; ++pair)
    {
        layKickAnd808Pair(beat, profile, parts, row, pair, rng);
        for (int k = 0; k < 2; ++k)
        {
            const int b = 2 * pair + k;
            if (b >= beat.bars)
                break;
            layStreetBar(beat, parts, b, rng);
        }
    }

    for (int track = 0; track < numTracks; ++track)
        if (track != trackIndex(TrackId::Melody))
            sortTrackAndParts(beat, track);
}

GrooveClip parseGrooveMidi(const juce::File& file)
{
    juce::MidiFile midi;
    int tpq = 0;
    if (! readUserMidiFile(file, midi, tpq))
        return {};

    GrooveClip clip;
    std::set<long long> positions;
    double maxBeat = 0.0;
    for (int t = 0; t < midi.getNumTracks(); ++t)
    {
        const auto* track = midi.getTrack(t);
        for (const auto* holder : *track)
        {
            const auto& msg = holder->message;
            if (isNonCommonTimeSignature(msg))
                return {};
            // JUCE does not count a note-on with velocity 0 here, as it stands for a note-off.
            if (! msg.isNoteOn())
                continue;
            const double beat = msg.getTimeStamp() / tpq;
            // A single note at or past quarter 32 rejects the whole file instead of being cut off.
            if (! std::isfinite(beat) || beat < 0.0 || beat >= 32.0)
                return {};
            maxBeat = std::max(maxBeat, beat);
            const auto key = static_cast<long long>(std::nearbyint(beat * 960.0));
            // Notes from all tracks are merged whatever their pitch; where several share a
            // position, the velocity met first stays.
            if (positions.insert(key).second)
                clip.events.push_back({ beat, msg.getVelocity() });
            if (clip.events.size() > 256)
                return {};
        }
    }
    if (clip.events.empty())
        return {};
    std::stable_sort(clip.events.begin(), clip.events.end(),
                     [](const GrooveEvent& a, const GrooveEvent& b) { return a.beat < b.beat; });
    // Counted from the last onset, not from the file's length: an onset at quarter 7.5 gives
    // floor(1.875) + 1 = 2 bars.
    clip.bars = std::min(8, static_cast<int>(std::floor(maxBeat / 4.0)) + 1);
    return clip;
}

// The seed index sets where the search starts; it then wraps, trying each candidate at most once.
// Five files and index 7 give the order 2, 3, 4, 0, 1. With no candidates the loop is skipped, and
// with it a modulo by zero.
GrooveClip findGrooveMidiFile(const juce::File& folder, const juce::String& word, uint32_t seedIndex)
{
    std::vector<juce::File> kept;
    for (const auto& file : listMidiFilesBelow(folder))
        if (grooveNameMatches(file.getRelativePathFrom(folder).toLowerCase(), word))
            kept.push_back(file);

    const auto count = static_cast<uint64_t>(kept.size());
    const int limit = grooveLimit(word);
    for (uint64_t i = 0; i < count; ++i)
    {
        auto clip = parseGrooveMidi(kept[(size_t) ((i + seedIndex) % count)]);
        if (clip.bars <= 0)
            continue;
        const double perBar = static_cast<double>(clip.events.size()) / clip.bars;
        if (perBar > 0.0 && perBar <= limit)
            return clip;
    }
    return {};
}

std::vector<GrooveHit> tileGroove(const Beat& beat, const GrooveClip& clip)
{
    std::vector<GrooveHit> hits;
    // The loop below steps by clip.bars, so a clip of 0 bars would never end.
    if (clip.bars <= 0)
        return hits;
    const int total = beatTotal(beat);
    for (int a = 0; a < beat.bars; a += clip.bars)
        for (const auto& e : clip.events)
        {
            const int tick = static_cast<int>(std::nearbyint((4.0 * a + e.beat) * beat.ppq));
            // Cuts the last copy at the beat's end: a three-bar clip in eight bars starts at bars
            // 0, 3 and 6, and its final bar is dropped.
            if (tick < total)
                hits.emplace_back(tick, e.velocity);
        }
    return hits;
}

// Silently ignores a start outside the beat or a part that doesn't exist. The channel follows the
// part index, matching the channels 1 and 2 used for the closed and open hats.
void addGrooveNote(Beat& beat, int track, int start, int length, int pitch, int velocity, int partIndex)
{
    const int total = beatTotal(beat);
    auto& parts = beat.parts[(size_t) track];
    if (start < 0 || start >= total || parts.empty() || partIndex < 0 || partIndex >= (int) parts.size())
        return;
    auto& part = parts[(size_t) partIndex];
    Note n;
    n.start = start;
    n.dur = length <= 0 ? 1 : std::min(length, total - start);
    n.pitch = pitch;
    n.vel = velocity;
    n.ch = partIndex + 1;
    n.slide = -1.0f;
    n.patchId = part.instId;
    n.gain = part.gain;
    part.notes.push_back(n);
    beat.tracks[(size_t) track].notes.push_back(n);
}

// Keeps the parts, so part indices, patches and gains stay valid for the notes added next.
void clearTrackNotes(Beat& beat, int track)
{
    beat.tracks[(size_t) track].notes.clear();
    for (auto& part : beat.parts[(size_t) track])
        part.notes.clear();
}

bool applyTrapMidiGrooves(Beat& beat, const StyleProfile& profile, const juce::File& folder)
{
    if (beat.family != "trap" || ! profile.variant.startsWith("trap-"))
        return false;

    const auto grooves = folder != juce::File() ? folder : genreFolder("trap").getChildFile("MIDI");
    const uint32_t seed = profile.seed;
    const auto hats = findGrooveMidiFile(grooves, "hats", seed ^ 0x8135u);
    const auto snare = findGrooveMidiFile(grooves, "snare", seed ^ 0x1593u);
    // An odd seed looks for a kick file, an even one for an 808 file with kick as the fallback. A
    // groove that isn't found leaves its tracks as they were.
    auto low = findGrooveMidiFile(grooves, (seed & 1u) != 0 ? "kick" : "808", seed ^ 0x7331u);
    if (low.events.empty())
        low = findGrooveMidiFile(grooves, "kick", seed ^ 0x7331u);

    const int barTicks = 4 * beat.ppq;
    const int total = beatTotal(beat);
    bool applied = false;

    if (! low.events.empty())
    {
        auto hits = tileGroove(beat, low);
        // A bar the clip leaves empty still gets its downbeat, so the 808 never drops out.
        for (int b = 0; b < beat.bars; ++b)
        {
            const bool hasHit = std::any_of(hits.begin(), hits.end(), [&](const GrooveHit& hit) {
                return hit.first / barTicks == b;
            });
            if (! hasHit)
                hits.emplace_back(b * barTicks, 100);
        }
        // The added downbeats sit at the end of the list, and the loop below reads the next hit to
        // size each 808 note, so sorting must come first.
        std::stable_sort(hits.begin(), hits.end());
        for (int track : { kickTrack, eight08Track, bassTrack })
            clearTrackNotes(beat, track);
        for (size_t i = 0; i < hits.size(); ++i)
        {
            const auto [tick, v] = hits[i];
            const int next = i + 1 < hits.size() ? hits[i + 1].first : total;
            addGrooveNote(beat, kickTrack, tick, beat.ppq / 8, 36, std::clamp(v, 80, 118), 0);
            // Capped at two quarters and ended ppq/32 before the next hit: at ppq 480, hits at 0
            // and 480 give 465 ticks. Two hits on one tick come out negative and become 1.
            int length = std::min(2 * beat.ppq, next - tick - beat.ppq / 32);
            if (length < 2)
                length = 1;
            addGrooveNote(beat, eight08Track, tick, length, streetBarPitch(beat, profile.scaleKind, tick),
                          std::clamp(v, 78, 111), 0);
        }
        applied = true;
    }

    if (! hats.events.empty())
    {
        clearTrackNotes(beat, hatsTrack);
        for (const auto& [tick, v] : tileGroove(beat, hats))
        {
            // Scaled down, then limited: 100 becomes 76, 127 stops at 88 and 40 is lifted to 35.
            const int vel = std::clamp(static_cast<int>(std::nearbyint(static_cast<float>(v) * 0.76f)), 35, 88);
            addGrooveNote(beat, hatsTrack, tick, beat.ppq / 12, 42, vel, 0);
        }
        for (int i = 0; i < beat.bars; i += 2)
            if (beat.parts[(size_t) hatsTrack].size() >= 2)
                addGrooveNote(beat, hatsTrack, i * barTicks + (7 * beat.ppq) / 4, beat.ppq / 4, 46, 62, 1);
        applied = true;
    }

    if (! snare.events.empty())
    {
        clearTrackNotes(beat, snareTrack);
        for (const auto& [tick, v] : tileGroove(beat, snare))
            addGrooveNote(beat, snareTrack, tick, beat.ppq / 4, 39, std::clamp(v, 65, 115), 0);
        applied = true;
    }

    for (int track : { kickTrack, eight08Track, hatsTrack, snareTrack })
        sortTrackAndParts(beat, track);
    return applied;
}
