/*
 * Keeps the stored copies of a beat's notes in agreement and supplies the scale and range lookups
 * used to place pitches. A lane's flat note list and its part list hold separate copies, and the
 * direction depends on the call: resyncTrackParts fills the parts from the lane, while
 * rebuildMelodyFromLayers overwrites the melody lane and its parts from the layers. An edit made
 * only to the copy being overwritten is lost.
 */
#include "beat/LayerTracks.h"

#include <algorithm>
#include <cstdlib>

namespace
{
struct InstrumentRange
{
    const char* id;
    int low, high;
};

static constexpr InstrumentRange builtinRanges[] = {
    { "studio-grand", 20, 109 },
    { "studio-steel", 39, 85 },
    { "studio-clean", 35, 86 },
    { "studio-surge", 21, 108 },
    { "studio-fifths", 33, 101 },
    { "studio-choir", 33, 108 },
    { "studio-sweep", 33, 96 },
    { "studio-fm-electric", 27, 98 },
    { "studio-kalimba", 48, 84 },
    { "studio-finger-bass", 26, 45 },
    { "studio-synth-strings", 24, 100 },
    { "studio-distorted", 35, 86 },
    { "studio-organ", 33, 98 },
    { "studio-tenor-sax", 43, 89 },
};
} // namespace

void sortNotesByStart(std::vector<Note>& notes)
{
    std::stable_sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) { return a.start < b.start; });
}

void resyncTrackParts(Beat& beat, TrackId id, bool sortFirst)
{
    auto& lane = beat.track(id);
    if (sortFirst)
        sortNotesByStart(lane.notes);
    auto& parts = beat.trackParts(id);
    if (parts.empty())
        return;
    for (auto& part : parts)
        part.notes.clear();
    const int last = static_cast<int>(parts.size()) - 1;
    // Part numbers in ch count from 1, so ch 2 lands in parts[1]; with three parts, ch 0 goes to
    // the first and ch 9 to the last.
    for (const auto& n : lane.notes)
        parts[(size_t) std::clamp(n.ch - 1, 0, last)].notes.push_back(n);
}

void rebuildMelodyFromLayers(Beat& beat)
{
    auto& melody = beat.track(TrackId::Melody).notes;
    melody.clear();
    for (const auto& layer : beat.melodyLayers)
        melody.insert(melody.end(), layer.notes.begin(), layer.notes.end());
    sortNotesByStart(melody);
    beat.trackParts(TrackId::Melody) = beat.melodyLayers;
}

ScaleKind beatScaleKind(const Beat& beat)
{
    for (int k = 0; k < 8; ++k)
        if (scaleKindName(k).equalsIgnoreCase(beat.scaleName))
            return static_cast<ScaleKind>(k);
    return beat.isMinor ? ScaleKind::NaturalMinor : ScaleKind::Major;
}

std::pair<int, int> builtinInstrumentRange(const juce::String& soundId)
{
    for (const auto& r : builtinRanges)
        if (soundId == r.id)
            return { r.low, r.high };
    return { 0, 127 };
}

int nearestChordTone(const Beat& beat, ScaleKind scale, int pitch, int degree, std::pair<int, int> octaves,
                     std::pair<int, int> range)
{
    // A distance of -1 marks that nothing has been found yet, so the first candidate in range is
    // taken however far away it is.
    int best = pitch, bestDistance = -1;
    for (int x : { degree, degree + 2, degree + 4 })
        for (int o = octaves.first; o <= octaves.second; ++o)
        {
            const int candidate = scaleDegreeToMidi(beat.rootNote, scale, x, o);
            if (candidate < range.first || candidate > range.second)
                continue;
            const int d = std::abs(candidate - pitch);
            // The strict comparison keeps the earlier find: for pitch 62, candidates 60 and 64
            // both lie 2 away, and the one met first stays.
            if (bestDistance < 0 || d < bestDistance)
            {
                best = candidate;
                bestDistance = d;
            }
        }
    return best;
}
