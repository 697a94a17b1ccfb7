#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// A part's replacement sound rendered by the instrument service; owned by the sound sources.
struct RenderedInstrument;

enum class TrackId : int32_t
{
    Kick = 0,
    Snare = 1,
    Hats = 2,
    Perc = 3,
    Eight08 = 4,
    Bass = 5,
    Melody = 6,
    FxSamples = 7,
    Mix = 8,
};

constexpr int numTracks = 8;         // lanes a Beat holds (MIX only names the bus)
constexpr int numPartsPerTrack = 8;  // parts (layers) per lane
constexpr int numVocalLanes = 8;
constexpr int TicksPerQuarter = 960;
constexpr int TicksPerSixteenth = TicksPerQuarter / 4;
constexpr int TicksPerBar = TicksPerQuarter * 4;

constexpr TrackId trackIdFromIndex(int index) noexcept { return static_cast<TrackId>(index); }
constexpr int trackIndex(TrackId id) noexcept { return static_cast<int>(id); }

juce::String trackName(TrackId id);
uint32_t trackColour(TrackId id) noexcept;

// The General MIDI drum note a drum lane sends; other lanes pass the pitch through.
int clampDrumNote(TrackId id, int pitch) noexcept;

struct Note
{
    int32_t start = 0;
    int32_t dur = 0;
    int32_t pitch = 0;
    int32_t vel = 0;
    int32_t ch = 1;      // part number 1..8 within its lane
    float slide = -1.0f; // pitch to glide to; negative means no glide
    juce::String patchId;
    float gain = 1.0f;
};

// Index 0..7 of the part a note belongs to: ch below 1 counts as part 1, above 8 as part 8.
constexpr int notePartIndex(const Note& n) noexcept
{
    return n.ch < 1 ? 0 : (n.ch > numPartsPerTrack ? numPartsPerTrack - 1 : n.ch - 1);
}

struct TrackPattern
{
    TrackId id = TrackId::Kick;
    juce::String name;
    uint32_t colour = 0xFFE85D04u;
    std::vector<Note> notes;
    bool muted = false;
};

struct TrackPart
{
    juce::String instId;
    juce::String name;
    juce::String role;
    juce::String melodicRole;  // in memory only
    juce::String articulation; // in memory only
    juce::String performerTag; // in memory only
    float gain = 0.8f;
    float level = 0.55f; // in memory only
    int32_t transpose = 0; // in memory only
    uint32_t colour = 0xFFFB7185u;
    std::vector<Note> notes;
    std::shared_ptr<RenderedInstrument> instrument;
};

struct Beat
{
    int32_t bpm = 140;
    int32_t bars = 8;
    bool fullSong = false;
    int32_t songFormVersion = 0;
    int32_t ppq = TicksPerQuarter;
    int32_t rootNote = 0;
    bool isMinor = true;
    juce::String scaleName { "Natural Minor" };
    juce::String family { "trap" };
    juce::String progressionName { "i-VI-III-VII" };
    juce::String styleSummary;
    juce::String matchedReference;
    juce::String chartSummary;
    bool aiAssisted = false;
    juce::String kitId, kitName, kitEra;
    juce::String eight08PatchId, eight08PatchName;
    juce::String bassPatchId, bassPatchName;
    juce::String melodyPatchId, melodyPatchName;
    juce::String melodyLayerNames;         // not saved
    std::vector<TrackPart> melodyLayers;   // not saved; at most 8
    std::array<std::vector<TrackPart>, numTracks> parts;
    bool uses808 = false;
    int32_t seed = 1;
    std::array<int32_t, 4> chordDegrees { { 0, 5, 3, 6 } }; // not saved; bar n uses index n mod 4
    std::array<TrackPattern, numTracks> tracks;

    TrackPattern& track(TrackId id) { return tracks[(size_t) trackIndex(id)]; }
    const TrackPattern& track(TrackId id) const { return tracks[(size_t) trackIndex(id)]; }
    std::vector<TrackPart>& trackParts(TrackId id) { return parts[(size_t) trackIndex(id)]; }
    const std::vector<TrackPart>& trackParts(TrackId id) const { return parts[(size_t) trackIndex(id)]; }
};

using TrackMutes = std::array<bool, numTracks>;
using PartMutes = std::array<std::array<bool, numPartsPerTrack>, numTracks>;

// The solo flags as one block: 8 track, then 8 x 8 part, then 8 vocal-lane flags.
struct SoloFlags
{
    std::array<bool, numTracks> trackSolo {};
    PartMutes partSolo {};
    std::array<bool, numVocalLanes> vocalSolo {};
};

bool hasAnySolo(const SoloFlags& solo) noexcept;

// Turns stored mutes into the effective mutes playback uses. Runs on copies: a mute
// always wins, a soloed part keeps its lane audible, any solo silences the rest.
void applySoloToMutes(const SoloFlags& solo, TrackMutes& trackMute, PartMutes& partMute) noexcept;
