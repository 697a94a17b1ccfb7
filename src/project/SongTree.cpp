/*
 * Converts a Beat to and from a ValueTree of type "Arrangement". One table, songFields, drives
 * both directions for the song-wide properties, while lanes, parts and notes become nested Track,
 * Part and Note children. writeBeat stores values as they are; the limits are applied on the way
 * back in, where readBeat sets the song fields, resets every lane and then fills the lanes that
 * have a Track element. Notes go through the same pair of functions whether they sit under a lane
 * or a part.
 */
#include "project/SongTree.h"

#include "beat/SongArrangement.h"
#include "mixfx/SettingsTree.h"

#include <array>
#include <cmath>
#include <iterator>

namespace song_tree
{
const juce::Identifier arrangementType { "Arrangement" };
const juce::Identifier pluginFxType { "PluginFx" };
} // namespace song_tree

namespace
{
// The writer creates elements with these names and the readers skip children of any other type, so
// a renamed type makes the matching elements of existing trees disappear on load.
const juce::Identifier trackType { "Track" };
const juce::Identifier partType { "Part" };
const juce::Identifier noteType { "Note" };

// Property names, made once: a name made from text takes the framework's shared string-pool
// lock, which a tree of a few thousand notes would otherwise take for every attribute.
namespace key
{
// These are the stored property names. A property that is not found under its name reads as its
// default, without an error.
const juce::Identifier start { "start" }, dur { "dur" }, pitch { "pitch" }, vel { "vel" }, ch { "ch" },
    patchId { "patchId" }, gain { "gain" }, slide { "slide" }, name { "name" }, role { "role" }, instId { "instId" },
    colour { "colour" }, id { "id" }, muted { "muted" };
} // namespace key

// Used only when a stored part lacks the property; writePart always writes both.
constexpr uint32_t storedPartDefaultColour = 0xFFF472B6u;
constexpr float storedPartDefaultGain = 0.8f;

// One song property of the "Arrangement" element; exactly one of the three members is set.
struct SongField
{
    // The set member pointer decides which type is read and written, and only the default of that
    // same type is used.
    const char* key;
    int32_t Beat::*whole;
    bool Beat::*flag;
    juce::String Beat::*text;
    int32_t wholeDefault;
    bool flagDefault;
    const char* textDefault;
};

// The three makers keep the rule that a row has exactly one member pointer: each nulls the other
// two and fills their defaults with placeholders that are never read.
constexpr SongField wholeField(const char* key, int32_t Beat::*member, int32_t fallback)
{
    return { key, member, nullptr, nullptr, fallback, false, "" };
}

constexpr SongField flagField(const char* key, bool Beat::*member, bool fallback)
{
    return { key, nullptr, member, nullptr, 0, fallback, "" };
}

constexpr SongField textField(const char* key, juce::String Beat::*member, const char* fallback = "")
{
    return { key, nullptr, nullptr, member, 0, false, fallback };
}

// Written in this order, which is the attribute order of saved files.
constexpr SongField songFields[] = {
    wholeField("bpm", &Beat::bpm, 140),
    wholeField("bars", &Beat::bars, 8),
    flagField("fullSong", &Beat::fullSong, false),
    wholeField("songFormVersion", &Beat::songFormVersion, 0),
    wholeField("ppq", &Beat::ppq, TicksPerQuarter),
    wholeField("rootNote", &Beat::rootNote, 0),
    flagField("isMinor", &Beat::isMinor, true),
    textField("scaleName", &Beat::scaleName, "Natural Minor"),
    textField("family", &Beat::family, "trap"),
    textField("progressionName", &Beat::progressionName),
    textField("styleSummary", &Beat::styleSummary),
    textField("matchedReference", &Beat::matchedReference),
    textField("chartSummary", &Beat::chartSummary),
    flagField("aiAssisted", &Beat::aiAssisted, false),
    textField("kitId", &Beat::kitId),
    textField("kitName", &Beat::kitName),
    textField("kitEra", &Beat::kitEra),
    textField("eight08PatchId", &Beat::eight08PatchId),
    textField("eight08PatchName", &Beat::eight08PatchName),
    textField("bassPatchId", &Beat::bassPatchId),
    textField("bassPatchName", &Beat::bassPatchName),
    textField("melodyPatchId", &Beat::melodyPatchId),
    textField("melodyPatchName", &Beat::melodyPatchName),
    flagField("uses808", &Beat::uses808, false),
    wholeField("seed", &Beat::seed, 1),
};

// The song properties' names, in the order of songFields.
const std::array<juce::Identifier, std::size(songFields)> songFieldKeys = [] {
    // The table is constexpr, so it is ready before this runs at start-up. Index i here must stay
    // the name of row i there, since both loops over the fields use one index for the two arrays.
    std::array<juce::Identifier, std::size(songFields)> keys;
    for (size_t i = 0; i < keys.size(); ++i)
        keys[i] = songFields[i].key;
    return keys;
}();

using settings_tree::readFloat;
using settings_tree::readInt;

juce::String readText(const juce::ValueTree& tree, const juce::Identifier& key, const char* fallback = "")
{
    // The fallback stands in for a missing property only; a stored empty text stays empty.
    return tree.getProperty(key, juce::String(fallback)).toString();
}

// Linear gains up to +12 dB, the loudest a lane or part may be set to.
float clampLinearGain(float gain) noexcept { return juce::jlimit(0.0f, 3.98f, gain); }

Note readNote(const juce::ValueTree& tree)
{
    // Every number is brought into range here, so a start of -5 becomes 0 and a dur of 0 becomes
    // 1. A vel of 0 becomes 1, because MIDI takes a note-on with velocity 0 as a note-off.
    Note note;
    note.start = std::max(0, readInt(tree, key::start, 0));
    note.dur = std::max(1, readInt(tree, key::dur, 240));
    note.pitch = juce::jlimit(0, 127, readInt(tree, key::pitch, 60));
    note.vel = juce::jlimit(1, 127, readInt(tree, key::vel, 100));
    // Channels count from 1, up to one per part of a lane.
    note.ch = juce::jlimit(1, numPartsPerTrack, readInt(tree, key::ch, 1));
    note.patchId = readText(tree, key::patchId);
    note.gain = clampLinearGain(readFloat(tree, key::gain, 1.0f));
    // -1 is both the default and the lowest value, which keeps it distinct from the pitches 0 to
    // 127.
    note.slide = settings_tree::clampFinite(readFloat(tree, key::slide, -1.0f), -1.0f, 127.0f, -1.0f);
    return note;
}

TrackPart readPart(const juce::ValueTree& tree)
{
    TrackPart part;
    part.name = readText(tree, key::name);
    part.role = readText(tree, key::role);
    part.instId = readText(tree, key::instId);
    part.gain = clampLinearGain(readFloat(tree, key::gain, storedPartDefaultGain));
    // Reverses the cast in writePart: the default 0xFFF472B6 is held as the signed value -757066
    // and turns back into the same 32 bits.
    part.colour = static_cast<uint32_t>(readInt(tree, key::colour, static_cast<int>(storedPartDefaultColour)));
    part.notes = readNotesFromTree(tree);
    return part;
}

juce::ValueTree writePart(const TrackPart& part)
{
    juce::ValueTree tree(partType);
    // The nullptr in these calls means that no undo manager records the change.
    tree.setProperty(key::name, part.name, nullptr);
    tree.setProperty(key::role, part.role, nullptr);
    tree.setProperty(key::instId, part.instId, nullptr);
    // A double holds every float exactly, so the gain comes back unchanged.
    tree.setProperty(key::gain, static_cast<double>(part.gain), nullptr);
    tree.setProperty(key::colour, static_cast<int>(part.colour), nullptr);
    writeNotesToTree(tree, part.notes);
    return tree;
}

void readSongFields(const juce::ValueTree& tree, Beat& beat)
{
    for (size_t i = 0; i < std::size(songFields); ++i)
    {
        const auto& field = songFields[i];
        const auto& name = songFieldKeys[i];
        // Null pointers select the branch; text is the remaining case and needs no test of its
        // own.
        if (field.whole != nullptr)
            beat.*field.whole = readInt(tree, name, field.wholeDefault);
        else if (field.flag != nullptr)
            beat.*field.flag = static_cast<bool>(tree.getProperty(name, field.flagDefault));
        else
            beat.*field.text = readText(tree, name, field.textDefault);
    }

    // Tempo, key and grid feed playback arithmetic: a damaged file must not stop the song
    // or divide by zero.
    beat.bpm = juce::jlimit(60, 200, beat.bpm);
    beat.bars = juce::jlimit(1, 999, beat.bars);
    // An unusable grid is replaced, not clamped: 0 or 20000 gives TicksPerQuarter, while 96 is
    // kept.
    if (beat.ppq < 24 || beat.ppq > 9600)
        beat.ppq = TicksPerQuarter;
    // The remainder of a negative number is negative in C++, hence the added 12: -1 gives 11 and
    // 14 gives 2.
    beat.rootNote = ((beat.rootNote % 12) + 12) % 12;
}

void resetLanes(Beat& beat)
{
    // Gives each lane its id, name and colour, so a lane without a Track element is still
    // complete. The lane colour is not stored in the tree and comes from here alone. Parts are
    // emptied because readTrack appends to them.
    for (int lane = 0; lane < numTracks; ++lane)
    {
        auto& pattern = beat.tracks[(size_t) lane];
        pattern.id = trackIdFromIndex(lane);
        pattern.name = trackName(pattern.id);
        pattern.colour = trackColour(pattern.id);
        beat.parts[(size_t) lane].clear();
    }
}

void readTrack(const juce::ValueTree& tree, Beat& beat)
{
    // The id is used as an array index, so it is forced into range first; a missing id means lane
    // 0.
    const int lane = juce::jlimit(0, numTracks - 1, readInt(tree, key::id, 0));
    auto& pattern = beat.tracks[(size_t) lane];
    pattern.id = trackIdFromIndex(lane);
    pattern.name = tree.getProperty(key::name, trackName(pattern.id)).toString();
    pattern.muted = static_cast<bool>(tree.getProperty(key::muted, false));
    // Takes direct Note children only, so notes inside a Part element do not end up in the lane's
    // own pattern.
    pattern.notes = readNotesFromTree(tree);

    for (const auto& child : tree)
        if (child.hasType(partType))
            beat.parts[(size_t) lane].push_back(readPart(child));
}
} // namespace

void writeNotesToTree(juce::ValueTree& parent, const std::vector<Note>& notes)
{
    // Appends after whatever the parent already holds and keeps the order of the vector.
    for (const auto& note : notes)
    {
        // Made whole with its properties: a new tree has no listener to tell of each one.
        parent.appendChild(juce::ValueTree(noteType, { { key::start, note.start },
                                                       { key::dur, note.dur },
                                                       { key::pitch, note.pitch },
                                                       { key::vel, note.vel },
                                                       { key::ch, note.ch },
                                                       { key::patchId, note.patchId },
                                                       { key::gain, static_cast<double>(note.gain) },
                                                       { key::slide, static_cast<double>(note.slide) } }),
                           nullptr);
    }
}

std::vector<Note> readNotesFromTree(const juce::ValueTree& parent)
{
    // Children of other types are passed over, which lets Track elements hold notes and parts side
    // by side.
    std::vector<Note> notes;
    for (const auto& child : parent)
        if (child.hasType(noteType))
            notes.push_back(readNote(child));
    return notes;
}

namespace song_tree
{
juce::ValueTree writeBeat(const Beat& beat, const juce::ValueTree& pluginFx)
{
    juce::ValueTree tree(arrangementType);
    // A ValueTree can have only one parent, so the caller's tree is copied and stays where it is.
    // An invalid one is replaced by an empty PluginFx element, so that child is present either
    // way.
    tree.appendChild(pluginFx.isValid() ? pluginFx.createCopy() : juce::ValueTree(pluginFxType), nullptr);

    // Mirrors the loop in readSongFields, so a row added to the table is both saved and loaded.
    for (size_t i = 0; i < std::size(songFields); ++i)
    {
        const auto& field = songFields[i];
        const auto& name = songFieldKeys[i];
        if (field.whole != nullptr)
            tree.setProperty(name, beat.*field.whole, nullptr);
        else if (field.flag != nullptr)
            tree.setProperty(name, beat.*field.flag, nullptr);
        else
            tree.setProperty(name, beat.*field.text, nullptr);
    }

    // Every lane is written, even an empty one, and its index is stored as the id, so reading does
    // not depend on the order of the Track elements.
    for (int lane = 0; lane < numTracks; ++lane)
    {
        const auto& pattern = beat.tracks[(size_t) lane];
        juce::ValueTree track(trackType);
        track.setProperty(key::id, lane, nullptr);
        track.setProperty(key::name, pattern.name, nullptr);
        track.setProperty(key::muted, pattern.muted, nullptr);
        writeNotesToTree(track, pattern.notes);
        for (const auto& part : beat.parts[(size_t) lane])
            track.appendChild(writePart(part), nullptr);
        tree.appendChild(track, nullptr);
    }
    return tree;
}

std::optional<Beat> readBeat(const juce::ValueTree& tree)
{
    // The type is the only ground for refusal. An Arrangement without properties or children still
    // gives a beat, with 140 bpm, 8 bars and empty lanes.
    if (!tree.hasType(arrangementType))
        return std::nullopt;

    Beat beat;
    readSongFields(tree, beat);
    // Must come before the tracks are read, as it would otherwise clear their parts and overwrite
    // their names.
    resetLanes(beat);
    for (const auto& child : tree)
        if (child.hasType(trackType))
            readTrack(child, beat);
    // Called last, when the lanes and parts of the beat are filled in.
    nameFxSamplesByResource(beat);
    return beat;
}
} // namespace song_tree
