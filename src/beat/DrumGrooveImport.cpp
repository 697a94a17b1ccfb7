/*
 * Replaces the kick, snare and hat patterns of some beats with a groove read from a MIDI file in
 * the user's folders. The beat's seed decides whether this happens and at which file the search
 * begins; files are tried in turn until one is usable. Its hits are scaled to the beat's
 * resolution, looped to the beat's length and written as copies of existing lane notes, so the
 * beat's own sounds carry over where they fit. The parts are resynced after each lane.
 */
#include "beat/DrumGrooveImport.h"

#include "beat/LayerTracks.h"
#include "composition/MidiFileScan.h"
#include "style/GenreFolders.h"

#include <algorithm>
#include <cmath>

namespace
{
// The tick is already in the beat's ppq, not the file's resolution.
struct GrooveFileHit
{
    int tick, note, velocity;
};

bool isGrooveNote(int note)
{
    switch (note)
    {
        case 35: case 36: case 37: case 38: case 39: case 40: case 42: case 44: case 46: case 51:
            return true;
        default:
            return false;
    }
}

bool isKickNote(int note) { return note == 35 || note == 36; }
bool isSnareNote(int note) { return note >= 37 && note <= 40; }

TrackId laneOfHit(int note)
{
    // Anything that is neither kick nor snare counts as a hat, so the note must have passed
    // isGrooveNote first.
    return isKickNote(note) ? TrackId::Kick : (isSnareNote(note) ? TrackId::Snare : TrackId::Hats);
}

// Only seeds divisible by 4 get this far. Without the mixing, a folder of four files would always
// start at the first one.
uint32_t grooveStartIndex(int32_t seed)
{
    uint32_t h = static_cast<uint32_t>(seed) ^ 0x8913AC7Du;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    return h;
}

// The groove's hits in reading order, or empty when the file is not a usable 4/4 groove
// with kick and snare and at most 28 hits a bar.
std::vector<GrooveFileHit> readGrooveHits(const juce::File& file, const Beat& beat)
{
    // Fills are one-bar breaks; looped under a whole beat they would sound like a mistake.
    if (file.getFileName().containsIgnoreCase("fill"))
        return {};
    juce::MidiFile midi;
    int tpq = 0;
    if (! readUserMidiFile(file, midi, tpq))
        return {};
    const int loopEnd = beat.ppq * 4 * beat.bars;
    std::vector<GrooveFileHit> hits;
    for (int t = 0; t < midi.getNumTracks(); ++t)
    {
        const auto* track = midi.getTrack(t);
        for (int e = 0; e < track->getNumEvents(); ++e)
        {
            const auto& m = track->getEventPointer(e)->message;
            // One such event in any track rejects the whole file, even after hits have been
            // collected.
            if (isNonCommonTimeSignature(m))
                return {};
            if (! m.isNoteOn() || ! isGrooveNote(m.getNoteNumber()))
                continue;
            // Scales file ticks to beat ticks: timestamp 36 at 96 ticks per quarter becomes 180 at
            // ppq 480. A negative result marks a hit to leave out.
            const int tick = tickWithin(std::nearbyint((double) beat.ppq * m.getTimeStamp() / tpq), loopEnd);
            if (tick < 0)
                continue;
            const int note = m.getNoteNumber();
            // When two tracks double a hit, the first one read keeps its velocity.
            const bool taken = std::any_of(hits.begin(), hits.end(),
                                           [&](const GrooveFileHit& h) { return h.tick == tick && h.note == note; });
            if (! taken)
                hits.push_back({ tick, note, m.getVelocity() });
        }
    }
    int maxTick = 0;
    bool kick = false, snare = false;
    for (const auto& h : hits)
    {
        maxTick = std::max(maxTick, h.tick);
        kick = kick || isKickNote(h.note);
        snare = snare || isSnareNote(h.note);
    }
    // The length runs to the bar of the last hit: at ppq 480, tick 7600 gives 7600 / 1920 + 1 = 4
    // bars. Two bars may then hold 56 hits, but not 57.
    const int grooveBars = maxTick / (4 * beat.ppq) + 1;
    if (! kick || ! snare || (int) hits.size() > 28 * grooveBars)
        return {};
    return hits;
}

// layGrooveOnLane copies from old.front(), so an empty lane must be ruled out. Checking all three
// lanes first avoids a half-replaced kit.
bool drumsCanTakeGroove(const Beat& beat)
{
    for (auto id : { TrackId::Kick, TrackId::Snare, TrackId::Hats })
        if (beat.track(id).notes.empty() || beat.trackParts(id).empty())
            return false;
    return true;
}

juce::String hatWord(int note)
{
    switch (note)
    {
        case 51: return "hat_ride";
        case 46: return "hat_open";
        case 44: return "hat_tick";
        default: return "hat_closed";
    }
}

void layGrooveOnLane(Beat& beat, TrackId id, const std::vector<GrooveFileHit>& hits, int grooveBars)
{
    auto& lane = beat.track(id);
    // The copy serves as a stock of template notes once the lane is cleared.
    const auto old = lane.notes;
    lane.notes.clear();
    const int loopEnd = 4 * beat.ppq * beat.bars;
    const auto velRange = id == TrackId::Kick ? std::pair { 50, 115 }
                                              : (id == TrackId::Snare ? std::pair { 20, 115 } : std::pair { 20, 100 });
    // The last repeat may be cut short: a three-bar groove in eight bars starts at bars 0, 3 and
    // 6, and its final bar is dropped.
    for (int b = 0; b < beat.bars; b += grooveBars)
        for (const auto& h : hits)
        {
            if (laneOfHit(h.note) != id)
                continue;
            const int start = h.tick + 4 * beat.ppq * b;
            if (start >= loopEnd)
                continue;
            const auto same = std::find_if(old.begin(), old.end(), [&](const Note& n) { return n.pitch == h.note; });
            // A kick or snare hit without a note of its pitch takes the first old note, pitch
            // included. Hats and the rim get their pitch and word from the hit below.
            Note n = same != old.end() ? *same : old.front();
            if (id == TrackId::Hats)
            {
                n.pitch = h.note;
                n.patchId = hatWord(h.note);
            }
            else if (id == TrackId::Snare && h.note == 37)
            {
                n.pitch = 37;
                n.patchId = "rim";
            }
            n.start = start;
            // Since start lies before loopEnd, the remainder is at least one tick and the note
            // cannot run past the loop.
            n.dur = std::min(beat.ppq / 8, loopEnd - start);
            n.vel = std::clamp(h.velocity, velRange.first, velRange.second);
            lane.notes.push_back(n);
        }
    resyncTrackParts(beat, id);
}

// The file name without folder and extension, for the style summary.
juce::String grooveName(const juce::File& file)
{
    const auto name = file.getFileName();
    return name.contains(".") ? name.upToLastOccurrenceOf(".", false, false) : name;
}
} // namespace

void importDrumGroovesFrom(Beat& beat, const juce::File& grooveFolder)
{
    if (beat.fullSong || beat.family == "trap" || beat.family == "hiphop" || static_cast<uint32_t>(beat.seed) % 4u != 0)
        return;
    const auto files = listMidiFilesBelow(grooveFolder);
    if (files.empty())
        return;
    const auto n = static_cast<uint32_t>(files.size());
    const uint32_t h = grooveStartIndex(beat.seed);
    for (uint32_t k = 0; k < n; ++k)
    {
        // Wraps round the list: with five files and a start at 3, the order is 3, 4, 0, 1, 2.
        // Adding a file can change the pick for a given seed.
        const auto& file = files[(size_t) ((h + k) % n)];
        const auto hits = readGrooveHits(file, beat);
        if (hits.empty())
            continue;
        // The first usable groove decides: a beat that cannot take it keeps its own drums.
        if (! drumsCanTakeGroove(beat))
            return;
        int maxTick = 0;
        for (const auto& hit : hits)
            maxTick = std::max(maxTick, hit.tick);
        const int grooveBars = maxTick / (4 * beat.ppq) + 1;
        // One shared length keeps the lanes in phase. A groove without hat hits leaves the hat
        // lane empty.
        for (auto id : { TrackId::Kick, TrackId::Snare, TrackId::Hats })
            layGrooveOnLane(beat, id, hits, grooveBars);
        beat.styleSummary << " | Drum MIDI: " << grooveName(file);
        return;
    }
}

void importDrumGrooves(Beat& beat)
{
    const auto folder = genreFolder(beat.family);
    if (folder != juce::File())
        importDrumGroovesFrom(beat, folder.getChildFile("MIDI").getChildFile("Drum Grooves"));
}
