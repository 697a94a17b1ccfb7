/*
 * Moves melody layers, and sometimes the bass line, onto built-in sounds whose font files are
 * found in the user's instruments folder. Each layer gets at most one candidate, which is taken
 * only if its sound is available and not yet used in this beat; otherwise the layer stays as it
 * was. Choices come from the beat's seed instead of a generator, so the same beat and the same
 * files give the same result. The melody track is rebuilt from the layers after they have moved.
 */
#include "beat/BuiltinInstruments.h"

#include "beat/LayerTracks.h"
#include "beat/SoundPalette.h"
#include "core/AppFolders.h"

#include <algorithm>
#include <set>

namespace
{
struct BuiltinFontFile
{
    const char* soundId;
    const char* fileName;
};

// A candidate must be listed here or start with "modal-"; any other id counts as absent and the
// layer keeps its sound.
static constexpr BuiltinFontFile builtinFontFiles[] = {
    { "studio-grand", "studio-grand.sf2" },
    { "studio-steel", "steel-guitar.sf2" },
    { "studio-clean", "clean-electric.sf2" },
    { "studio-distorted", "distorted-electric.sf2" },
    { "studio-surge", "surge-lead.sf2" },
    { "studio-fifths", "fifths-lead.sf2" },
    { "studio-choir", "choir-pad.sf2" },
    { "studio-sweep", "sweep-pad.sf2" },
    { "studio-fm-electric", "fm-electric.sf2" },
    { "studio-kalimba", "kalimba.sf2" },
    { "studio-synth-strings", "synth-strings.sf2" },
    { "studio-organ", "drawbar-organ.sf2" },
    { "studio-tenor-sax", "tenor-sax.sf2" },
    { "studio-finger-bass", "finger-bass.sf2" },
};

bool isOneOf(const juce::String& text, std::initializer_list<const char*> words)
{
    return std::any_of(words.begin(), words.end(), [&](const char* w) { return text == w; });
}

// Modal sounds need no file. For the rest an empty folder means nothing is installed.
bool fontFilePresent(const juce::File& folder, const juce::String& soundId)
{
    if (soundId.startsWith("modal-"))
        return true;
    for (const auto& f : builtinFontFiles)
        if (soundId == f.soundId)
            return folder != juce::File() && folder.getChildFile(f.fileName).existsAsFile();
    return false;
}

// The built-in sound a layer would move to, by the first rule that applies; empty for none.
juce::String candidateSound(const Beat& beat, const TrackPart& layer, int i)
{
    const auto& row = findSoundPreset(layer.instId);
    const auto& family = beat.family;
    // Unsigned, so remainders used as array indices cannot be negative: a seed of -1 gives 3 for %
    // 4, where a signed one would give -1.
    const auto seed = static_cast<uint32_t>(beat.seed);
    const uint32_t seedPlusI = seed + static_cast<uint32_t>(i);
    const bool electronic = isOneOf(family, { "edm", "house", "ukg", "dnb", "jersey" });
    const int type = row.synthType;

    if (family == "jazz" && i == 0 && seed % 4 == 0)
        return "studio-tenor-sax";
    // Remainders 0, 1 and 2 pick from the list; 3 falls through to the later rules.
    if (family == "gospel" && i == 0 && seed % 4 < 3)
        return std::array<const char*, 3> { "studio-organ", "studio-grand", "studio-fm-electric" }[seed % 4];
    if (family == "gospel" && layer.instId == "organ-rnb-swell")
        return "studio-organ";
    if (family == "rock" && row.isGuitar() && layer.instId != "gtr-nylon")
        return seedPlusI % 2 == 0 ? "studio-distorted" : "studio-clean";
    // The condition already fixes the low bits, so the choice uses higher ones. Seed 33 on layer 0
    // passes with remainder 1, and (33 >> 5) + 0 = 1 picks "modal-glass".
    if (type == 7 && seedPlusI % 4 == 1)
        return std::array<const char*, 3> { "modal-wood", "modal-glass", "modal-metal" }[((seed >> 5) + (uint32_t) i) % 3];
    // The negated part exempts trap: there, keys other than "pno-grand" move only when the seed
    // divides by 3, and otherwise go on to the rules below.
    if (row.isKeys() && type != 5 && ! (layer.instId != "pno-grand" && family == "trap" && seed % 3 != 0))
        return "studio-grand";
    if (type == 5 && seedPlusI % 2 == 0)
        return "studio-fm-electric";
    if (row.isGuitar())
        return isOneOf(family, { "rnb", "funk", "jazz", "pop", "trap" }) ? "studio-clean" : "studio-steel";
    if (isOneOf(family, { "afrobeats", "amapiano" }) && i == 0 && seed % 2 == 0)
        return "studio-kalimba";
    if (row.family == "strings" && type == 11 && family != "trap" && seed % 2 == 0)
        return "studio-synth-strings";
    if (i == 0 && electronic)
        return seed % 2 == 1 ? "studio-surge" : "studio-fifths";
    if (type == 9 && (family != "trap" || i >= 2))
        return seed % 2 == 1 ? "studio-choir" : "studio-sweep";
    return {};
}

// Moves by whole octaves so the note keeps its name: 40 in a range of 48 to 72 becomes 52. The
// range must cover a full octave, or the second loop can end below its lower limit.
int fitPitchIntoRange(int pitch, std::pair<int, int> range)
{
    while (pitch < range.first)
        pitch += 12;
    while (pitch > range.second)
        pitch -= 12;
    return pitch;
}

// Every note carries its own patch id, so the layer and its notes have to change together.
void moveLayerTo(TrackPart& layer, const juce::String& soundId)
{
    layer.instId = soundId;
    layer.name = findSoundPreset(soundId).displayName;
    const auto range = builtinInstrumentRange(soundId);
    for (auto& n : layer.notes)
    {
        n.patchId = soundId;
        n.pitch = fitPitchIntoRange(n.pitch, range);
    }
}

// Moves the bass line as a whole or not at all, for beats without an 808, with an even seed and in
// the listed families.
void assignFingerBass(Beat& beat, const juce::File& folder)
{
    const auto seed = static_cast<uint32_t>(beat.seed);
    if (beat.uses808 || seed % 2 != 0 || ! isOneOf(beat.family, { "country", "rock", "funk", "jazz", "gospel", "rnb", "pop" })
        || ! fontFilePresent(folder, "studio-finger-bass"))
        return;
    auto& bass = beat.track(TrackId::Bass).notes;
    if (bass.empty())
        return;
    // No shift is tried first, so a line that already fits stays put. One reaching from 40 to 50
    // exceeds 45 and goes down an octave to 28 to 38. If no shift fits every note, the bass is
    // left unchanged.
    for (int shift : { 0, -12, 12 })
    {
        const bool fits = std::all_of(bass.begin(), bass.end(), [&](const Note& n) {
            return n.pitch + shift >= 26 && n.pitch + shift <= 45;
        });
        if (! fits)
            continue;
        const auto move = [shift](Note& n) {
            n.pitch += shift;
            // A slide of zero or more is a pitch too and moves with its note; a negative one is
            // left alone.
            if (n.slide >= 0.0f)
                n.slide += (float) shift;
            n.patchId = "studio-finger-bass";
        };
        std::for_each(bass.begin(), bass.end(), move);
        // The parts hold their own copies of the notes and need the same shift, or they would no
        // longer match the lane.
        for (auto& part : beat.trackParts(TrackId::Bass))
        {
            std::for_each(part.notes.begin(), part.notes.end(), move);
            part.instId = "studio-finger-bass";
            part.name = "Fingered Electric Bass";
        }
        beat.bassPatchId = "studio-finger-bass";
        beat.bassPatchName = "Fingered Electric Bass";
        return;
    }
}
} // namespace

juce::File userInstrumentsFolder()
{
    const auto app = userDocumentsAppFolder();
    return app == juce::File() ? juce::File() : app.getChildFile("Instruments");
}

void assignBuiltinInstrumentsFrom(Beat& beat, const juce::File& instrumentsFolder)
{
    // Holds the sounds of the layers handled so far, kept ones included. If two layers want
    // "studio-grand", the first gets it and the second keeps its own sound.
    std::set<juce::String> used;
    for (size_t i = 0; i < beat.melodyLayers.size(); ++i)
    {
        auto& layer = beat.melodyLayers[i];
        const auto candidate = candidateSound(beat, layer, (int) i);
        if (candidate.isNotEmpty() && fontFilePresent(instrumentsFolder, candidate) && used.count(candidate) == 0)
        {
            used.insert(candidate);
            moveLayerTo(layer, candidate);
        }
        else
        {
            used.insert(layer.instId);
        }
    }
    assignFingerBass(beat, instrumentsFolder);
    // Must follow the loop, since the track's notes are derived from the layers and would
    // otherwise keep the old pitches and patches.
    rebuildMelodyFromLayers(beat);
    // The first layer stands for the whole melody in the beat's header fields.
    if (! beat.melodyLayers.empty())
    {
        beat.melodyPatchId = beat.melodyLayers.front().instId;
        beat.melodyPatchName = beat.melodyLayers.front().name;
    }
    juce::StringArray names;
    for (const auto& layer : beat.melodyLayers)
        names.add(layer.name);
    beat.melodyLayerNames = names.joinIntoString(" + ");
}

void assignBuiltinInstruments(Beat& beat) { assignBuiltinInstrumentsFrom(beat, userInstrumentsFolder()); }
