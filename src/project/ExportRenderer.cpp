/*
 * Turns a whole beat, one lane or one part of a lane into a MIDI or WAV file inside the exporter's
 * folder. Both writers take the same path: exportBaseName builds the name, fileInside confines it
 * to the folder, an earlier file of that name is deleted, and the content is written. MIDI content
 * comes from buildMidiFile, which hands patterns to buildMidiTrack; WAV content comes from the
 * exporter's own renderer. That renderer outlives the call, so writeStemWav must not leave
 * pointers to its local effect chains in it. A track index equal to numTracks stands for the whole
 * beat.
 */
#include "project/ExportRenderer.h"

#include "composition/MidiTrackTidy.h"
#include "core/PartShortNames.h"
#include "mixfx/PartMixFxBank.h"
#include "mixfx/StemMixFx.h"

namespace
{
constexpr int midiStreamBufferBytes = 16384;
constexpr int wavStreamBufferBytes = 32768;
constexpr int renderBlockSize = 512;
constexpr int maxFamilyCharacters = 64;
constexpr float exportHatMix = 0.7f;

bool isDrumLane(int track) noexcept
{
    const auto id = trackIdFromIndex(track);
    return id == TrackId::Kick || id == TrackId::Snare || id == TrackId::Hats || id == TrackId::Perc
           || id == TrackId::FxSamples;
}

// Guards each later index into beat.parts. The range tests come before the lookup, so a part of -1
// or a track of numTracks ends here with false.
bool isPartOf(const Beat& beat, int track, int part) noexcept
{
    return track >= 0 && track < numTracks && part >= 0
           && part < (int) beat.parts[(size_t) track].size();
}

// Searches by the pattern's id, so the result does not depend on the order of beat.tracks.
const TrackPattern* patternWithId(const Beat& beat, int track)
{
    for (const auto& pattern : beat.tracks)
        if (trackIndex(pattern.id) == track)
            return &pattern;
    return nullptr;
}

juce::String laneLabel(int track, int part, const Beat& beat)
{
    if (isPartOf(beat, track, part))
        return partShortName(trackIdFromIndex(track), beat.parts[(size_t) track][(size_t) part]).toLowerCase();
    // The upper limit is numTracks itself, not numTracks - 1, so the whole-beat index keeps its
    // own name.
    return trackName(trackIdFromIndex(juce::jlimit(0, numTracks, track))).toLowerCase();
}

// A file of the export folder, or nothing when the name would leave it.
juce::File fileInside(const juce::File& folder, const juce::String& name)
{
    const auto legal = juce::File::createLegalFileName(name);
    const auto file = folder.getChildFile(legal);
    // The parent is compared after the name has been resolved, so a name that climbs out of the
    // folder yields an empty File, which both writers test for.
    return legal.isNotEmpty() && file.getParentDirectory() == folder ? file : juce::File();
}
} // namespace

ExportRenderer::ExportRenderer(const juce::File& outputFolder) : folder(outputFolder)
{
    folder.createDirectory();
    formats.registerBasicFormats();
}

ExportRenderer::~ExportRenderer()
{
    formats.clearFormats();
    partMixFx = {};
}

// Lower-cases the text, turns spaces into dashes and drops other characters, stopping at 64: "Dark
// Trap!" becomes "dark-trap". A result without a letter or digit, such as "--", falls back to
// "trap".
juce::String exportFamilyComponent(const juce::String& family)
{
    juce::String safe;
    for (auto c : family.toLowerCase())
    {
        if (juce::CharacterFunctions::isLetterOrDigit(c) && c < 128)
            safe << juce::String::charToString(c);
        else if (c == '-' || c == '_' || juce::CharacterFunctions::isWhitespace(c))
            safe << (c == '_' ? "_" : "-");
        if (safe.length() >= maxFamilyCharacters)
            break;
    }
    return safe.containsAnyOf("abcdefghijklmnopqrstuvwxyz0123456789") ? safe : juce::String("trap");
}

juce::String exportBaseName(int track, int part, const Beat& beat)
{
    static constexpr const char* keyNames[] = { "C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B" };
    // The second modulo brings negative notes into range: -1 becomes 11 (B), and 62 becomes 2 (D).
    const int root = ((beat.rootNote % 12) + 12) % 12;
    const juce::String key = juce::String(keyNames[root]) + (beat.isMinor ? "min" : "maj");
    return "ZARVIK_" + exportFamilyComponent(beat.family) + "_" + key + "_" + juce::String(beat.bpm) + "_"
           + laneLabel(track, part, beat);
}

void buildMidiTrack(const Beat& beat, juce::MidiMessageSequence& sequence, const TrackPattern& pattern, bool drum)
{
    const double tempo = juce::jmax(1, beat.bpm);
    // MIDI stores tempo as microseconds per quarter note, so 120 BPM is written as 500000.
    sequence.addEvent(juce::MidiMessage::tempoMetaEvent((int) std::round(60000000.0 / tempo)), 0.0);
    sequence.addEvent(juce::MidiMessage::timeSignatureMetaEvent(4, 4), 0.0);
    sequence.addEvent(juce::MidiMessage::textMetaEvent(3, pattern.name), 0.0);
    std::vector<SoundingSpan> notes;
    for (const auto& note : pattern.notes)
    {
        // A negative start moves to 0 but the length is kept: a note at -10 lasting 20 ticks
        // sounds from 0 to 20.
        const int start = juce::jmax(0, note.start);
        // Velocity stays at 1 or more because a note-on with velocity 0 means note-off in MIDI. A
        // length of zero is raised to one tick.
        notes.push_back({ start, start + juce::jmax(1, note.dur), drum ? 10 : juce::jlimit(1, 16, note.ch),
                          juce::jlimit(0, 127, drum ? clampDrumNote(pattern.id, note.pitch) : note.pitch),
                          (juce::uint8) juce::jlimit(1, 127, note.vel) });
    }
    addSpans(sequence, soundingSpans(std::move(notes)));
    // The track ends on the song's last bar line, so a DAW places and loops it by bars.
    closeTrackAt(sequence, (double) juce::jmax(1, beat.bars) * 4.0 * juce::jmax(1, beat.ppq));
}

// The cases are tried in order: the whole beat, then a valid part, then the lane's own pattern. An
// index that matches none of them gives a file without tracks.
juce::MidiFile buildMidiFile(const Beat& beat, int track, int part)
{
    juce::MidiFile file;
    file.setTicksPerQuarterNote(juce::jmax(1, beat.ppq));
    auto addPattern = [&](const TrackPattern& pattern) {
        juce::MidiMessageSequence sequence;
        buildMidiTrack(beat, sequence, pattern, isDrumLane(trackIndex(pattern.id)));
        file.addTrack(sequence);
    };

    if (track == numTracks)
    {
        for (const auto& pattern : beat.tracks)
            if (!pattern.notes.empty())
                addPattern(pattern);
    }
    else if (isPartOf(beat, track, part))
    {
        const auto& chosen = beat.parts[(size_t) track][(size_t) part];
        // A part is not a pattern, so its notes are wrapped in a temporary one that carries the
        // lane's id. buildMidiTrack needs that id to choose drum notes.
        TrackPattern pattern;
        pattern.id = trackIdFromIndex(track);
        pattern.name = partShortName(pattern.id, chosen);
        pattern.notes = chosen.notes;
        addPattern(pattern);
    }
    else if (const auto* pattern = patternWithId(beat, track))
    {
        addPattern(*pattern);
    }
    return file;
}

juce::File writeMidiFile(ExportRenderer& exporter, const Beat& beat, int track, int part)
{
    const auto file = fileInside(exporter.folder, exportBaseName(track, part, beat) + "_MIDI.midi");
    if (file == juce::File())
        return file;
    // The output stream would append to a file that already exists, so the old one has to go
    // first.
    file.deleteFile();
    const auto midi = buildMidiFile(beat, track, part);
    juce::FileOutputStream stream(file, midiStreamBufferBytes);
    if (!stream.openedOk())
        return file;
    // Type 1 holds several simultaneous tracks and type 0 a single one, which matches what
    // buildMidiFile returns for each case.
    if (!midi.writeTo(stream, track == numTracks ? 1 : 0))
    {
        // Empties a half-written file, so a caller can tell failure by a size of zero.
        stream.setPosition(0);
        stream.truncate();
    }
    return file;
}

juce::File writeStemWav(ExportRenderer& exporter, const Beat& beat, int track, double sampleRate, int part)
{
    const auto file = fileInside(exporter.folder, exportBaseName(track, part, beat) + ".wav");
    if (file == juce::File())
        return file;
    file.deleteFile();

    // The song is copied because isolating a part rewrites the lane's notes and clears the
    // instruments of its other parts.
    Beat song = beat;
    if (track < numTracks && isPartOf(beat, track, part))
    {
        auto& parts = song.parts[(size_t) track];
        for (auto& pattern : song.tracks)
            if (trackIndex(pattern.id) == track)
                pattern.notes = parts[(size_t) part].notes;
        for (size_t i = 0; i < parts.size(); ++i)
            if ((int) i != part)
                parts[i].instrument.reset();
    }

    auto partChains = makePartMixFxBank();
    partChains->resetToDefaults();
    StemMixFx stemChains;
    auto& renderer = exporter.renderer;
    if (exporter.mixEffectsOn)
    {
        partChains->prepare(sampleRate, renderBlockSize);
        partChains->loadState(exporter.partMixFx);
        stemChains.prepare(sampleRate, renderBlockSize);
        stemChains.setAllParams(exporter.stemFx);
        stemChains.setTempo((float) song.bpm);
        renderer.partFx = partChains.get();
        renderer.stemFx = &stemChains;
    }
    renderer.hatMix = exportHatMix;

    juce::AudioBuffer<float> audio;
    renderer.renderOffline(audio, song, track, juce::jmax(1, song.bpm), sampleRate);
    // The chains are locals of this call while the renderer lives on in the exporter, so its
    // pointers are cleared before they dangle.
    renderer.partFx = nullptr;
    renderer.stemFx = nullptr;

    auto stream = std::make_unique<juce::FileOutputStream>(file, wavStreamBufferBytes);
    if (!stream->openedOk())
        return file;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), sampleRate, 2, 24, {}, 0));
    if (writer == nullptr)
        return file;
    // From here the writer owns the stream. Until it exists, the unique_ptr still closes the file
    // on an early return.
    stream.release();
    writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
    return file;
}
