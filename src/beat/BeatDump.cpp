/*
 * Turns a composed beat into JSON, a MIDI file or a plain note listing, and composes fixed lists
 * of requests into one reference text. The three writers only read the beat they are given. The
 * document functions go through composeRequest, which runs the composer and then a fixed chain of
 * passes over the same beat. The composer switches and the patch registry outlive a single beat,
 * so they are reset before each request, and the switches once more at the end.
 */
#include "beat/BeatDump.h"

#include "beat/BeatComposer.h"
#include "beat/BuiltinInstruments.h"
#include "beat/DrumGrooveImport.h"
#include "beat/GenreHarmony.h"
#include "beat/MelodyArticulation.h"
#include "beat/PhraseLibrary.h"
#include "composition/MelodicPatches.h"
#include "composition/MidiTrackTidy.h"
#include "core/ComposerSwitches.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>

namespace
{
// A note becomes a positional array, so readers depend on the order start, dur, pitch, vel, ch,
// slide, patchId, gain. Slide and gain are written as text with fixed decimals, a gain of 0.5 as
// "0.5000", which keeps the output comparable byte for byte.
juce::var noteToVar(const Note& n)
{
    juce::Array<juce::var> v { n.start, n.dur, n.pitch, n.vel, n.ch, juce::String(n.slide, 3), n.patchId,
                               juce::String(n.gain, 4) };
    return v;
}

juce::var notesToVar(const std::vector<Note>& notes)
{
    juce::Array<juce::var> list;
    for (const auto& n : notes)
        list.add(noteToVar(n));
    return list;
}

// The returned var takes ownership of the reference-counted object, so nothing here deletes it.
juce::var partToVar(const TrackPart& part)
{
    auto* o = new juce::DynamicObject();
    o->setProperty("instId", part.instId);
    o->setProperty("name", part.name);
    o->setProperty("role", part.role);
    o->setProperty("gain", juce::String(part.gain, 4));
    o->setProperty("notes", notesToVar(part.notes));
    return o;
}

bool isDrumChannelLane(TrackId id)
{
    return id == TrackId::Kick || id == TrackId::Snare || id == TrackId::Hats || id == TrackId::Perc
           || id == TrackId::FxSamples;
}
} // namespace

juce::String beatToJson(const Beat& beat)
{
    // Held by a raw pointer until the var at the end wraps it, so an early return added in between
    // would leak it.
    auto* root = new juce::DynamicObject();
    root->setProperty("bpm", beat.bpm);
    root->setProperty("bars", beat.bars);
    root->setProperty("ppq", beat.ppq);
    root->setProperty("fullSong", beat.fullSong);
    root->setProperty("rootNote", beat.rootNote);
    root->setProperty("isMinor", beat.isMinor);
    root->setProperty("scaleName", beat.scaleName);
    root->setProperty("family", beat.family);
    root->setProperty("progressionName", beat.progressionName);
    root->setProperty("styleSummary", beat.styleSummary);
    root->setProperty("kitId", beat.kitId);
    root->setProperty("eight08PatchId", beat.eight08PatchId);
    root->setProperty("bassPatchId", beat.bassPatchId);
    root->setProperty("melodyPatchId", beat.melodyPatchId);
    root->setProperty("uses808", beat.uses808);
    // The cast prints the seed as an unsigned number: a seed of -1 appears as 4294967295, the same
    // form beatNoteDump uses.
    root->setProperty("seed", juce::String(static_cast<juce::uint32>(beat.seed)));
    juce::Array<juce::var> tracks;
    // Tracks and parts are parallel arrays under one index. The parts and the lane's own notes are
    // both written, so a difference between them shows in the output.
    for (int t = 0; t < numTracks; ++t)
    {
        auto* lane = new juce::DynamicObject();
        lane->setProperty("name", beat.tracks[(size_t) t].name);
        juce::Array<juce::var> parts;
        for (const auto& part : beat.parts[(size_t) t])
            parts.add(partToVar(part));
        lane->setProperty("parts", parts);
        lane->setProperty("notes", notesToVar(beat.tracks[(size_t) t].notes));
        tracks.add(lane);
    }
    root->setProperty("tracks", tracks);
    return juce::JSON::toString(juce::var(root), false);
}

juce::MemoryBlock beatToMidiFile(const Beat& beat)
{
    juce::MidiFile midi;
    // A ppq of zero or less is raised to 1 here, in the loop length and, for bpm, in the tempo, so
    // a default or damaged beat still gives a valid division.
    midi.setTicksPerQuarterNote(std::max(1, beat.ppq));
    // Four quarter notes to the bar: 8 bars at 960 ppq end at 8 * 4 * 960 = 30720 ticks.
    const int loopTicks = std::max(0, beat.bars) * 4 * std::max(1, beat.ppq);
    for (const auto& lane : beat.tracks)
    {
        juce::MidiMessageSequence seq;
        // Meta event type 3 is the track name in a Standard MIDI File.
        seq.addEvent(juce::MidiMessage::textMetaEvent(3, lane.name), 0.0);
        // Only the first track carries the tempo, which holds for the whole file. It is counted in
        // microseconds per quarter note, so 120 bpm gives 500000.
        if (trackIndex(lane.id) == 0)
            seq.addEvent(juce::MidiMessage::tempoMetaEvent(60000000 / std::max(1, beat.bpm)), 0.0);
        const int channel = isDrumChannelLane(lane.id) ? 10 : 1;
        // Notes are collected as spans first, because overlaps of one pitch can only be settled
        // with the whole lane at hand. The end is counted from a start of at least 0 and lies at
        // least one tick later. Velocity stays at 1 or more, since a note-on with velocity 0 means
        // note-off in MIDI.
        std::vector<SoundingSpan> notes;
        for (const auto& n : lane.notes)
            notes.push_back({ n.start, std::max(0, n.start) + std::max(1, n.dur), channel, n.pitch,
                              static_cast<juce::uint8>(std::clamp(n.vel, 1, 127)) });
        addSpans(seq, soundingSpans(std::move(notes)));
        closeTrackAt(seq, loopTicks);
        midi.addTrack(seq);
    }
    juce::MemoryOutputStream out;
    midi.writeTo(out, 1);
    return out.getMemoryBlock();
}

juce::String beatNoteDump(const Beat& beat)
{
    juce::String text;
    text << "bpm " << beat.bpm << " bars " << beat.bars << " root " << beat.rootNote << (beat.isMinor ? " minor" : " major")
         << " family " << beat.family << " seed " << juce::String(static_cast<juce::uint32>(beat.seed)) << "\n";
    for (const auto& lane : beat.tracks)
        for (const auto& n : lane.notes)
            text << lane.name << ' ' << n.start << ' ' << n.dur << ' ' << n.pitch << ' ' << n.vel << ' ' << n.ch << ' '
                 << juce::String(n.slide, 3) << ' ' << n.patchId << ' ' << juce::String(n.gain, 4) << "\n";
    return text;
}

// The order here is the order of the golden text, so moving or inserting a request changes that
// text even when no beat changes.
const std::vector<BeatRequest>& goldenBeatRequests()
{
    static const std::vector<BeatRequest> requests {
        { "trap", "dark", "", 1 },         { "trap", "confident", "", 42 }, { "boombap", "nostalgic", "", 7 },
        { "rnb", "romantic", "", 11 },     { "house", "euphoric", "", 5 },  { "drill", "aggressive", "", 19 },
        { "hiphop", "chill", "", 23 },     { "afrobeats", "happy", "", 8 }, { "country", "sad", "", 3 },
        { "lofi", "melancholy", "", 64 },
    };
    return requests;
}

// The default climate and taste and the invalid plan leave the request and the process-wide
// switches and registry as what varies between calls.
Beat composeRequest(const BeatRequest& request)
{
    Beat beat;
    AiPlan noPlan;
    noPlan.valid = false;
    BeatComposer::compose(beat, request.genre, request.emotion, request.reference, request.seed, ChartClimate {},
                          noPlan, UserTaste {});
    // The post-compose passes in the composition road's order.
    importDrumGrooves(beat);
    applyGenreHarmony(beat);
    // This rewrites layer sounds and note pitches in place, so the two passes after it work on the
    // new instruments. Moving it changes their input.
    assignBuiltinInstruments(beat);
    importInstrumentPhrases(beat);
    articulateMelodyLayers(beat);
    return beat;
}

// The reset comes first so that switches left by an earlier mode cannot mix with the new one.
void applyEngineModeSwitches(int engineMode)
{
    resetComposerSwitchesForTesting();
    if (engineMode == 3)
        applyEditorComposerSwitches();
    else
        composerSwitches().engineMode = engineMode;
}

juce::String goldenBeatDocument(int engineMode)
{
    juce::String doc;
    for (const auto& r : goldenBeatRequests())
    {
        // Each dump is what a fresh process composes: the switches of the mode and the patch
        // registry without the earlier requests' choices.
        applyEngineModeSwitches(engineMode);
        MelodicPatchRegistry::instance().resetForTesting();
        const auto beat = composeRequest(r);
        doc << "== " << r.genre << " | " << r.emotion << " | " << r.reference << " | " << r.seed << "\n";
        if (engineMode != 0)
            doc << "summary " << beat.styleSummary << "\n";
        doc << beatNoteDump(beat);
    }
    // Without this the last request's mode would stay in force for the next beat composed in the
    // process.
    resetComposerSwitchesForTesting();
    return doc;
}

// Has the layout of the golden document without the summary line, composed with the line engine
// switched on. Each genre appears with seeds 12345 and 7.
juce::String lineEngineBeatDocument()
{
    static const BeatRequest requests[] = {
        { "trap", "dark", "", 12345 },     { "trap", "confident", "", 7 }, { "boombap", "nostalgic", "", 12345 },
        { "boombap", "nostalgic", "", 7 }, { "rnb", "romantic", "", 12345 }, { "rnb", "romantic", "", 7 },
        { "drill", "aggressive", "", 12345 }, { "drill", "aggressive", "", 7 }, { "house", "euphoric", "", 12345 },
        { "house", "euphoric", "", 7 },    { "country", "sad", "", 12345 }, { "country", "sad", "", 7 },
    };
    juce::String doc;
    for (const auto& r : requests)
    {
        resetComposerSwitchesForTesting();
        // Set after the reset, on top of the start values, and repeated for each request because
        // the loop resets the switches every time.
        composerSwitches().lineEngineEnabled = true;
        MelodicPatchRegistry::instance().resetForTesting();
        const auto beat = composeRequest(r);
        doc << "== " << r.genre << " | " << r.emotion << " | " << r.reference << " | " << r.seed << "\n";
        doc << beatNoteDump(beat);
    }
    resetComposerSwitchesForTesting();
    return doc;
}
