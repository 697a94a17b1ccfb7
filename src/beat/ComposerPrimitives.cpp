/*
 * Turns step numbers, roles and raw note values into the notes, colours and parts of a beat's
 * lanes. Notes written here go through makeNote, which bounds timing, pitch and velocity.
 * TrackPartBuilder works in a fixed order: add parts, lay patterns on them, then commit to the
 * beat. Until the commit, a laid note's ch is the 1-based number of its part, and that number ties
 * the lane's copy of the note to the part's copy.
 */
#include "beat/ComposerPrimitives.h"

#include "core/PartShortNames.h"

#include <algorithm>
#include <cmath>

namespace
{
struct RoleColour
{
    const char* role;
    uint32_t colour;
};

constexpr RoleColour melodicRoleColours[] = {
    { "pad", 0xFF94A3B8u },     { "piano", 0xFFFDE68Au }, { "guitar", 0xFFFDBA74u }, { "strings", 0xFFC4B5FDu },
    { "lead", 0xFFFB7185u },    { "counter", 0xFF67E8F9u }, { "arp", 0xFF86EFACu },  { "bells", 0xFFF9A8D4u },
};

constexpr RoleColour hatRoleColours[] = {
    { "closed", 0xFF5EEAD4u }, { "open", 0xFF99F6E4u }, { "roll", 0xFFFBBF24u },
    { "tick", 0xFFC4B5FDu },   { "ride", 0xFFCBD5E1u },
};

constexpr RoleColour drumRoleColours[] = {
    { "ghost", 0xFFFB923Cu },  { "clap", 0xFFFCD34Du },  { "rim", 0xFFEAB308u },   { "cowbell", 0xFFE879F9u },
    { "shaker", 0xFFD8B4FEu }, { "clave", 0xFFA78BFAu }, { "conga", 0xFFC4B5FDu }, { "fill", 0xFFFDBA74u },
};

// The comparison is exact and case-sensitive, so "Pad" gets the caller's fallback colour.
template <size_t N>
uint32_t colourOf(const RoleColour (&table)[N], const juce::String& role, uint32_t otherwise)
{
    for (const auto& row : table)
        if (role == row.role)
            return row.colour;
    return otherwise;
}

// The swing push of an odd step, rounded half away from zero as the groove tables assume.
int swingOffset(float swing, int stepTicks)
{
    // At ppq 480 a step is 120 ticks, so swing 0.5 gives 27.6 and pushes by 28. At swing 1 the
    // push is 55 ticks, under half a step, so an odd step still comes before the next even one.
    return static_cast<int>(std::round(static_cast<double>(swing) * 0.46 * static_cast<double>(stepTicks)));
}
} // namespace

int swungStepTick(int step, float swing, int ppq)
{
    const int h = ppq / 4;
    int tick = step * h;
    if (step % 2 == 1)
        tick += swingOffset(swing, h);
    return tick;
}

Note makeNote(int start, int dur, int pitch, int vel, int ch, float slide, const juce::String& patchId, float gain)
{
    Note n;
    // A negative start moves to 0 without shortening the note.
    n.start = std::max(start, 0);
    n.dur = std::max(dur, 1);
    n.pitch = std::clamp(pitch, 0, 127);
    // The floor is 1 because MIDI reads a note-on with velocity 0 as a note-off.
    n.vel = std::clamp(vel, 1, 127);
    n.ch = ch;
    n.slide = slide;
    n.patchId = patchId;
    n.gain = gain;
    return n;
}

void addNote(TrackPattern& lane, int start, int dur, int pitch, int vel, int ch, float slide,
             const juce::String& patchId, float gain)
{
    lane.notes.push_back(makeNote(start, dur, pitch, vel, ch, slide, patchId, gain));
}

void addLayerNote(TrackPart& part, int start, int dur, int pitch, int vel, int ch, float slide,
                  const juce::String& patchId, float gain)
{
    part.notes.push_back(makeNote(start, dur, pitch, vel, ch, slide, patchId, gain));
}

void initBeatTracks(Beat& beat)
{
    for (int i = 0; i < numTracks; ++i)
    {
        auto& lane = beat.tracks[(size_t) i];
        lane.id = trackIdFromIndex(i);
        lane.name = trackName(lane.id);
        lane.colour = trackColour(lane.id);
        // Only lane notes go; beat.parts stays as it is until a commit replaces it.
        lane.notes.clear();
    }
}

TrackPattern* findTrackPattern(Beat& beat, TrackId id)
{
    for (auto& lane : beat.tracks)
        if (lane.id == id)
            return &lane;
    return nullptr;
}

uint32_t melodicRoleColour(const juce::String& role)
{
    return colourOf(melodicRoleColours, role, 0xFFFB7185u);
}

uint32_t hatRoleColour(const juce::String& role)
{
    return colourOf(hatRoleColours, role, 0xFF7DD3C0u);
}

uint32_t partRoleColour(TrackId track, const juce::String& role)
{
    if (track == TrackId::Melody)
        return melodicRoleColour(role);
    if (track == TrackId::Hats)
        return hatRoleColour(role);
    // A role missing from this table, such as "kick", takes the lane's own colour.
    return colourOf(drumRoleColours, role, trackColour(track));
}

bool is808Family(const juce::String& genre)
{
    return genre == "trap" || genre == "drill" || genre == "phonk" || genre == "ukdrill";
}

TrackPartBuilder::TrackPartBuilder(int trackIndexValue, TrackPattern* laneToFill, std::vector<TrackPart> parts)
    : track(trackIndexValue), lane(laneToFill), partList(std::make_move_iterator(parts.begin()),
                                                      std::make_move_iterator(parts.end()))
{
}

TrackPart& TrackPartBuilder::addPart(const juce::String& role, float gain)
{
    const auto id = trackIdFromIndex(track);
    TrackPart part;
    part.role = role;
    part.gain = gain;
    part.colour = partRoleColour(id, role);
    part.name = partShortName(id, part);
    partList.push_back(std::move(part));
    return partList.back();
}

int TrackPartBuilder::partNumber(const TrackPart& part) const
{
    // The match is by address, so a copy of a part is not recognised.
    for (size_t i = 0; i < partList.size(); ++i)
        if (&partList[i] == &part)
            return static_cast<int>(i) + 1;
    return static_cast<int>(partList.size());
}

void TrackPartBuilder::layStepPattern(TrackPart& part, const std::vector<int>& steps, int velocity, int lengthSteps,
                                      int bars, int ppq, float swing, int pitch, const juce::String& patchId,
                                      int cycleBars)
{
    const int h = ppq / 4;
    const int cycleSteps = std::max(cycleBars, 1) * 16;
    const int number = partNumber(part);
    for (int i = 0; i < bars * 16; ++i)
    {
        // Steps count from the start of the cycle: { 8, 24 } over two bars lands on 8, 24, 40 and
        // 56 in a four-bar loop. A step at or past the cycle's length never matches.
        if (std::find(steps.begin(), steps.end(), i % cycleSteps) == steps.end())
            continue;
        const int start = swungStepTick(i, swing, ppq);
        addLayerNote(part, start, lengthSteps * h, pitch, velocity, number, -1.0f, patchId, part.gain);
        if (lane != nullptr)
            addNote(*lane, start, lengthSteps * h, pitch, velocity, number, -1.0f, patchId, part.gain);
    }
}

// Call this once, after the last pattern. It empties the builder, which ends the life of
// references from addPart, and a second call would find no parts, drop the lane's notes and store
// an empty part list.
void TrackPartBuilder::commit(Beat& beat)
{
    const int oldCount = static_cast<int>(partList.size());
    // Maps each old number, less one, to its new number, with 0 for a dropped part. Three parts
    // with an empty second give { 1, 0, 2 }, so lane notes numbered 3 become 2.
    std::vector<int> newNumber((size_t) oldCount, 0);
    std::vector<TrackPart> kept;
    for (int i = 0; i < oldCount; ++i)
    {
        auto& part = partList[(size_t) i];
        if (part.notes.empty())
            continue;
        const int k = static_cast<int>(kept.size()) + 1;
        newNumber[(size_t) i] = k;
        for (auto& n : part.notes)
            n.ch = k;
        kept.push_back(std::move(part));
    }

    if (lane != nullptr)
    {
        std::vector<Note> notes;
        notes.reserve(lane->notes.size());
        for (auto& n : lane->notes)
        {
            if (n.ch < 1 || n.ch > oldCount || newNumber[(size_t) (n.ch - 1)] == 0)
                continue;
            n.ch = newNumber[(size_t) (n.ch - 1)];
            notes.push_back(std::move(n));
        }
        lane->notes = std::move(notes);
    }

    if (track >= 0 && track < numTracks)
        beat.parts[(size_t) track] = std::move(kept);
    partList.clear();
}
