/*
 * Reworks a composed loop in place: trims trap drums, ties kicks to the low notes and adds quiet
 * melody layers. The order in applyGenreHarmony() matters, since the low notes must be thinned
 * before their lengths are cut against their neighbours and before kicks look for the nearest one.
 * The drum passes edit a track's note list and then call resyncTrackParts() for it. Times are in
 * ticks, with ppq ticks to a beat and four beats to a bar.
 */
#include "beat/GenreHarmony.h"

#include "beat/LayerTracks.h"
#include "beat/SoundPalette.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace
{
constexpr float supportLayerGain = 0.16f;
constexpr uint32_t supportLayerColour = 0xFFFB7185u;

int barLength(const Beat& beat) { return 4 * beat.ppq; }

void thin808AndLockKicks(Beat& beat)
{
    auto& low = beat.track(TrackId::Eight08).notes;
    if (! beat.uses808 || low.empty())
        return;
    const int bar = barLength(beat);
    // A velocity of up to 127 cannot outweigh the downbeat bonus. At ppq 96 a downbeat note of
    // velocity 40 scores 40 + 160 + 30 = 230, while one of velocity 127 half a beat later scores
    // 157. The ppq test keeps the modulo from dividing by zero.
    const auto score = [&](const Note& n) {
        return n.vel + (n.start % bar == 0 ? 160 : 0) + (beat.ppq / 2 > 0 && n.start % (beat.ppq / 2) == 0 ? 30 : 0);
    };
    std::vector<Note> kept;
    for (int b = 0; b < beat.bars; ++b)
    {
        std::vector<Note> inBar;
        for (const auto& n : low)
            if (n.start / bar == b)
                inBar.push_back(n);
        std::stable_sort(inBar.begin(), inBar.end(), [&](const Note& x, const Note& y) { return score(x) > score(y); });
        const size_t limit = b % 4 == 3 ? 4 : 3;
        std::vector<Note> barKept;
        for (const auto& n : inBar)
        {
            if (barKept.size() >= limit)
                break;
            // Notes are taken strongest first, so of two less than half a beat apart the weaker is
            // dropped. The test does not see notes across the bar line.
            const bool crowded = std::any_of(barKept.begin(), barKept.end(),
                                             [&](const Note& k) { return std::abs(k.start - n.start) < beat.ppq / 2; });
            if (! crowded)
                barKept.push_back(n);
        }
        kept.insert(kept.end(), barKept.begin(), barKept.end());
    }
    low = kept;
    std::set<int> starts;
    for (const auto& n : kept)
        starts.insert(n.start);
    // Kicks are removed here, not added: a kept 808 note without a kick stays without one.
    auto& kicks = beat.track(TrackId::Kick).notes;
    kicks.erase(std::remove_if(kicks.begin(), kicks.end(), [&](const Note& n) { return starts.count(n.start) == 0; }),
                kicks.end());
    resyncTrackParts(beat, TrackId::Eight08);
    resyncTrackParts(beat, TrackId::Kick);
}

void halfTimeSnare(Beat& beat)
{
    auto& snare = beat.track(TrackId::Snare).notes;
    if (snare.empty())
        return;
    const auto loudest = std::max_element(snare.begin(), snare.end(), [](const Note& a, const Note& b) { return a.vel < b.vel; });
    // Copied before clear(), which destroys the hit the iterator points to. The new hits inherit
    // every field but start, length and velocity.
    const Note tmpl = *loudest;
    snare.clear();
    for (int b = 0; b < beat.bars; ++b)
    {
        Note n = tmpl;
        n.start = b * barLength(beat) + 2 * beat.ppq;
        n.dur = beat.ppq / 4;
        n.vel = b % 2 == 0 ? 106 : 102;
        snare.push_back(n);
    }
    resyncTrackParts(beat, TrackId::Snare);
}

void straightEighthHats(Beat& beat)
{
    auto& hats = beat.track(TrackId::Hats).notes;
    // Pitch 46 marks an open hat. With no closed hat to copy, the track is left as it is.
    const auto closed = std::find_if(hats.begin(), hats.end(), [](const Note& n) { return n.pitch != 46; });
    if (closed == hats.end())
        return;
    const Note closedTmpl = *closed;
    const auto open = std::find_if(hats.begin(), hats.end(), [](const Note& n) { return n.pitch == 46; });
    const bool hasOpen = open != hats.end();
    const Note openTmpl = hasOpen ? *open : closedTmpl;
    const int bar = barLength(beat);
    hats.clear();
    for (int b = 0; b < beat.bars; ++b)
    {
        for (int i = 0; i < 8; ++i)
        {
            const bool openHere = hasOpen && i == 7 && b % 2 == 1;
            Note n = openHere ? openTmpl : closedTmpl;
            n.start = b * bar + i * beat.ppq / 2;
            n.dur = openHere ? beat.ppq / 4 : beat.ppq / 12;
            n.vel = openHere ? 55 : (i % 2 == 0 ? 66 : 48);
            hats.push_back(n);
        }
        // Without an open hat, every fourth bar ends in two short extra hits: at ppq 96 the last
        // eighth is at 336 and the extras at 352 and 368, before the bar ends at 384.
        if (! hasOpen && b % 4 == 3)
            for (int r = 0; r < 2; ++r)
            {
                Note n = closedTmpl;
                n.start = b * bar + (7 * beat.ppq) / 2 + (r + 1) * beat.ppq / 6;
                n.dur = beat.ppq / 16;
                n.vel = r == 0 ? 43 : 46;
                hats.push_back(n);
            }
    }
    resyncTrackParts(beat, TrackId::Hats);
}

void onePercHitPerBar(Beat& beat)
{
    auto& perc = beat.track(TrackId::Perc).notes;
    const int bar = barLength(beat);
    std::vector<Note> kept;
    std::set<int> barsTaken;
    for (const auto& n : perc)
    {
        const int b = n.start / bar;
        // Beat three is where the half-time snare sits. The first other hit in list order is the
        // one kept for the bar.
        if (n.start - b * bar == 2 * beat.ppq || barsTaken.count(b) != 0)
            continue;
        barsTaken.insert(b);
        Note k = n;
        k.vel = std::min(k.vel, 60);
        kept.push_back(k);
    }
    perc = kept;
    resyncTrackParts(beat, TrackId::Perc);
}

void lockKicksToLowEnd(Beat& beat)
{
    if (! beat.uses808 && beat.family != "jersey")
        return;
    const auto lowId = beat.uses808 ? TrackId::Eight08 : TrackId::Bass;
    auto& low = beat.track(lowId).notes;
    if (low.empty())
        return;
    sortNotesByStart(low);
    std::vector<Note> distinct;
    // Compares with the last kept note alone, so it relies on the sort above.
    for (const auto& n : low)
        if (distinct.empty() || distinct.back().start != n.start)
            distinct.push_back(n);
    low = distinct;
    const int loopEnd = beat.bars * barLength(beat);
    // A small gap keeps the low note from smearing into the next kick's attack.
    const int gap = std::max(beat.ppq / 24, (int) std::lround(beat.ppq * 0.025 * beat.bpm / 60.0));
    for (size_t i = 0; i < low.size(); ++i)
    {
        const int next = i + 1 < low.size() ? low[i + 1].start : loopEnd;
        // At ppq 96 and 140 bpm the gap is the larger of 4 and 6 ticks, so a 192-tick note with
        // the next one 96 ticks later is cut to 90. The last note is held to the loop end in the
        // same way.
        low[i].dur = std::max(1, std::min(low[i].dur, next - gap - low[i].start));
    }
    auto& kicks = beat.track(TrackId::Kick).notes;
    std::vector<Note> moved;
    std::set<int> taken;
    for (auto k : kicks)
    {
        const Note* nearest = &low.front();
        // The strict comparison gives a tie to the earlier note: a kick midway between two moves
        // back.
        for (const auto& n : low)
            if (std::abs(n.start - k.start) < std::abs(nearest->start - k.start))
                nearest = &n;
        k.start = nearest->start;
        // Kicks that land on one low note become one; the first in the list stays.
        if (! taken.insert(k.start).second)
            continue;
        moved.push_back(k);
    }
    kicks = moved;
    sortNotesByStart(kicks);
    resyncTrackParts(beat, TrackId::Kick, false);
    resyncTrackParts(beat, lowId, false);
}

// Each list must hold at least five ids, since addSupportLayers() indexes five without checking.
const char* const* supportCandidates(const juce::String& family)
{
    static const char* const band[] = { "gtr-nylon", "pno-grand", "gtr-muted", "str-cello", "str-pizz" };
    static const char* const soul[] = { "ep-velvet", "gtr-nylon", "str-pizz", "pad-warm-bloom", "pno-grand" };
    static const char* const other[] = { "pluck-dark-mute", "keys-dark-uk", "str-pizz", "pad-air", "bell-glass" };
    if (family == "country" || family == "rock" || family == "jazz" || family == "funk")
        return band;
    if (family == "rnb" || family == "lofi" || family == "boombap" || family == "gospel")
        return soul;
    return other;
}

bool leadOverlaps(const std::vector<Note>& lead, int start, int end)
{
    return std::any_of(lead.begin(), lead.end(), [&](const Note& n) { return n.start < end && n.start + n.dur > start; });
}

// n is the layer's index in melodyLayers. Odd ones play the chord degree on each downbeat; even
// ones answer four scale steps and an octave higher on beat four, in bars where the lead leaves
// that half beat free.
TrackPart supportLayer(const Beat& beat, const juce::String& soundId, int n, const std::vector<Note>& lead)
{
    TrackPart layer;
    layer.instId = soundId;
    layer.name = findSoundPreset(soundId).displayName;
    layer.role = n % 2 == 1 ? "accent" : "response";
    layer.gain = supportLayerGain;
    layer.colour = supportLayerColour;
    const auto scale = beatScaleKind(beat);
    const int half = beat.ppq / 2;
    const auto note = [&](int start, int pitch, int vel) {
        Note x;
        x.start = start;
        x.dur = half;
        x.pitch = pitch;
        x.vel = vel;
        x.ch = n + 1;
        x.slide = -1.0f;
        x.patchId = soundId;
        x.gain = supportLayerGain;
        return x;
    };
    for (int b = 0; b < beat.bars; ++b)
    {
        const int degree = beat.chordDegrees[(size_t) (b % 4)];
        const int barStart = b * barLength(beat);
        if (layer.role == "accent")
            layer.notes.push_back(note(barStart, scaleDegreeToMidi(beat.rootNote, scale, degree, 4), 58));
        else if (! leadOverlaps(lead, barStart + 3 * beat.ppq, barStart + 3 * beat.ppq + half))
            layer.notes.push_back(note(barStart + 3 * beat.ppq, scaleDegreeToMidi(beat.rootNote, scale, degree + 4, 5), 58));
    }
    // When the lead covers every answer slot, the layer gets one quiet note on the loop's last
    // beat instead of none: in 4 bars at ppq 96, tick 15 * 96 = 1440.
    if (layer.notes.empty())
        layer.notes.push_back(note((4 * beat.bars - 1) * beat.ppq, beat.rootNote + 72, 48));
    return layer;
}

void addSupportLayers(Beat& beat)
{
    if (beat.melodyLayers.empty())
        return;
    // A copy, because push_back below can move the layers and leave a reference dangling.
    const auto lead = beat.melodyLayers.front().notes;
    std::set<juce::String> ids;
    for (const auto& l : beat.melodyLayers)
        ids.insert(l.instId);
    const auto* candidates = supportCandidates(beat.family);
    for (int c = 0; c < 5; ++c)
    {
        // Four is the total, not the number added: a melody with two layers gains a response at
        // index 2 and an accent at index 3.
        if (beat.melodyLayers.size() >= 4)
            break;
        const juce::String id(candidates[c]);
        if (! ids.insert(id).second)
            continue;
        beat.melodyLayers.push_back(supportLayer(beat, id, (int) beat.melodyLayers.size(), lead));
    }
    rebuildMelodyFromLayers(beat);
}
} // namespace

void simplifyTrapDrums(Beat& beat)
{
    if (beat.family != "trap" || beat.fullSong)
        return;
    thin808AndLockKicks(beat);
    halfTimeSnare(beat);
    straightEighthHats(beat);
    onePercHitPerBar(beat);
}

void applyGenreHarmony(Beat& beat)
{
    if (beat.fullSong)
        return;
    simplifyTrapDrums(beat);
    lockKicksToLowEnd(beat);
    addSupportLayers(beat);
}
