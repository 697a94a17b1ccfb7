// A generated take's record turned into lanes, parts and notes, and each part's stem found.

#include "generation/TakeToBeat.h"
#include "generation/TakeFolderFixture.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using zarvik::test::noteVar;
using zarvik::test::TakeFolder;

namespace
{
juce::var parse(const char* json)
{
    return juce::JSON::parse(juce::String(json));
}

juce::File scratchFolder(const char* name)
{
    return zarvik::test::testHome()
        .getChildFile(juce::String(name) + "-" + juce::Uuid().toString());
}
} // namespace

TEST(TakeToBeat, tempoAndBarsComeFromTheTranscriptionTheRenderOrTheDefaults)
{
    struct Case { const char* info; int bpm; int bars; };
    // The tempo is held between 40 and 240 and cut to a whole number, and bars round up from
    // seconds * bpm / 240: 60 s at 97 gives 24.25, so 25. The cut comes first, as 92.9 would
    // otherwise give 24 bars instead of 23. A missing length counts as 180 s and a long one stops
    // at 900 s: 900 * 140 / 240 = 525. The transcription's tempo wins over the requested one even
    // when success is false.
    const Case cases[] = {
        { R"({"transcription": {"success": true, "bpm": 250}, "seconds": 60})", 240, 60 },
        { R"({"transcription": {"success": true, "bpm": 30}, "seconds": 60})", 40, 10 },
        { R"({"transcription": {"success": true, "bpm": 92.9}, "seconds": 60})", 92, 23 },
        { R"({"render": {"requested_bpm": 97}, "transcription": {"success": false, "bpm": 150}, "seconds": 60})", 150, 38 },
        { R"({"render": {"requested_bpm": 97}, "seconds": 60})", 97, 25 },
        { R"({"render": "not an object", "transcription": [1, 2], "seconds": 60})", 120, 30 },
        { R"({"transcription": {"bpm": 140}, "seconds": 180})", 140, 105 },
        { R"({"transcription": {"bpm": 140}})", 140, 105 },
        { R"({"transcription": {"bpm": 140}, "seconds": 0.05})", 140, 1 },
        { R"({"transcription": {"bpm": 140}, "seconds": 5000})", 140, 525 },
        { R"({"transcription": {"bpm": 1e300}, "seconds": "long"})", 240, 180 },
    };
    for (const auto& c : cases)
    {
        const auto beat = beatFromNeuralTake(parse(c.info));
        EXPECT_EQ(beat.bpm, c.bpm) << c.info;
        EXPECT_EQ(beat.bars, c.bars) << c.info;
        // None of these records lists any tracks, so no lane may gain a part from the defaults.
        for (const auto& parts : beat.parts)
            EXPECT_TRUE(parts.empty()) << c.info;
    }
}

TEST(TakeToBeat, fixedFieldsLanesAndRequestValues)
{
    auto beat = beatFromNeuralTake(parse(R"({"request": {"family": "drill", "seed": 4242.7}})"));
    EXPECT_EQ(beat.family, "drill");
    // The fraction is dropped, not rounded: 4242.7 would otherwise give 4243.
    EXPECT_EQ(beat.seed, 4242);
    EXPECT_TRUE(beat.fullSong);
    EXPECT_TRUE(beat.aiAssisted);
    EXPECT_EQ(beat.kitId, "neural-audio");
    EXPECT_EQ(beat.styleSummary, "Audio with estimated MIDI");
    EXPECT_EQ(beat.progressionName, "Transcribed audio");
    EXPECT_EQ(beat.melodyLayerNames, "Estimated melodies");
    EXPECT_EQ(beat.ppq, 960);
    for (int i = 0; i < numTracks; ++i)
    {
        EXPECT_EQ(beat.tracks[(size_t) i].id, trackIdFromIndex(i));
        EXPECT_EQ(beat.tracks[(size_t) i].name, trackName(trackIdFromIndex(i)));
        EXPECT_EQ(beat.tracks[(size_t) i].colour, trackColour(trackIdFromIndex(i)));
    }

    // A void value in place of a record must work like an empty one. The 90 bars follow from the
    // defaults: 180 s at 120 BPM, with two seconds to a bar.
    beat = beatFromNeuralTake({});
    EXPECT_EQ(beat.family, "trap");
    EXPECT_EQ(beat.seed, 1);
    EXPECT_EQ(beat.bpm, 120);
    EXPECT_EQ(beat.bars, 90);
}

TEST(TakeToBeat, notesAreKeptOnlyInsideTheTakeAndConvertedToTicks)
{
    // At 120 BPM one second is 1920 ticks; the take lasts 10 seconds.
    struct Case { const char* note; int lane; bool kept; int start; int dur; int pitch; int vel; int ch; };
    // A start at the very end of the take, 10.0, is already outside, while an end beyond it is cut
    // back: 9.5 to 30 becomes 9.5 to 10, or 960 ticks. A length of 0.0001 s is 0.19 ticks and is
    // raised to 1. Pitch is clamped to 0..127 and velocity to 1..127, with 60 and 90 when they are
    // absent. Times given as text are refused. The drum lanes tested, 1 to 3, use channel 10, the
    // others channel 1.
    const Case cases[] = {
        { R"({"start": 1.0, "end": 1.5, "pitch": 64, "velocity": 80})", 5, true, 1920, 960, 64, 80, 1 },
        { R"({"start": 1.0, "end": 1.5})", 2, true, 1920, 960, 60, 90, 10 },
        { R"({"start": 2.0, "end": 1.5})", 0, false, 0, 0, 0, 0, 0 },
        { R"({"start": -0.1, "end": 1.5})", 0, false, 0, 0, 0, 0, 0 },
        { R"({"start": 10.0, "end": 11.0})", 0, false, 0, 0, 0, 0, 0 },
        { R"({"end": 1.5})", 0, false, 0, 0, 0, 0, 0 },
        { R"({"start": 1.0})", 0, false, 0, 0, 0, 0, 0 },
        { R"({"start": "1.0", "end": 2.0})", 0, false, 0, 0, 0, 0, 0 },
        { R"({"start": 9.5, "end": 30.0})", 6, true, 18240, 960, 60, 90, 1 },
        { R"({"start": 1.0, "end": 1.0001})", 3, true, 1920, 1, 60, 90, 10 },
        { R"({"start": 1.0, "end": 2.0, "pitch": 300, "velocity": 0})", 7, true, 1920, 1920, 127, 1, 1 },
        { R"({"start": 1.0, "end": 2.0, "pitch": -5, "velocity": 900})", 1, true, 1920, 1920, 0, 127, 10 },
    };
    for (const auto& c : cases)
    {
        // toRawUTF8 points into a temporary String, which lives until the end of this full
        // expression. parse has copied the text by then, so the pointer must not be stored in a
        // variable first.
        const auto info = parse((juce::String(R"({"seconds": 10, "transcription": {"success": true, "bpm": 120,
            "tracks": [{"track": )") + juce::String(c.lane) + R"(, "source": "kick", "notes": [)" + c.note + "]}]}}")
                                    .toRawUTF8());
        const auto beat = beatFromNeuralTake(info);
        const auto& lane = beat.tracks[(size_t) c.lane];
        // Asserted before notes[0] is read. A refused note must leave the lane empty, not just
        // shortened.
        ASSERT_EQ(lane.notes.size(), c.kept ? 1u : 0u) << c.note;
        if (!c.kept)
            continue;
        const auto& n = lane.notes[0];
        EXPECT_EQ(n.start, c.start) << c.note;
        EXPECT_EQ(n.dur, c.dur) << c.note;
        EXPECT_EQ(n.pitch, c.pitch) << c.note;
        EXPECT_EQ(n.vel, c.vel) << c.note;
        EXPECT_EQ(n.ch, c.ch) << c.note;
        EXPECT_LT(n.slide, 0.0f);
        EXPECT_EQ(n.gain, 1.0f);
        // A note is stored twice, once in its lane and once in the part its track became, so both
        // places are checked.
        ASSERT_EQ(beat.parts[(size_t) c.lane].size(), 1u);
        EXPECT_EQ(beat.parts[(size_t) c.lane][0].notes.size(), 1u);
    }
}

TEST(TakeToBeat, partsNeedNotesOrASourceAndALaneHoldsEight)
{
    juce::String tracks;
    // Nine tracks for a lane that holds eight parts. Each note starts at its track's number in
    // seconds, the last at 8 s, well inside the 20 s take, so none is lost for its time.
    for (int i = 0; i < 9; ++i)
        tracks << R"({"track": 6, "name": "layer )" << i << R"(", "role": "counter", "notes": [{"start": )" << i
               << R"(, "end": )" << (i + 0.5) << "}]},";
    // Lanes run from 0 to 7, so 8 and -1 are dropped. The SNARE track has a source but no notes
    // and becomes a part. The HATS track has neither, and the PERC track's source is a number, so
    // neither lane gets one.
    tracks << R"({"track": 8, "source": "x", "notes": [{"start": 1, "end": 2}]},)"
           << R"({"track": -1, "source": "x"},)"
           << R"({"track": 1, "source": "snare"},)"
           << R"({"track": 2, "notes": []},)"
           << R"({"track": 3, "source": 7})";
    const auto beat = beatFromNeuralTake(parse(
        (R"({"seconds": 20, "transcription": {"success": true, "bpm": 100, "tracks": [)" + tracks + "]}}").toRawUTF8()));

    const auto& melody = beat.trackParts(TrackId::Melody);
    ASSERT_EQ(melody.size(), 8u);
    EXPECT_EQ(melody[7].name, "layer 7");
    EXPECT_EQ(melody[0].role, "counter");
    // These tracks name no source, and "transcribed" takes its place. The stem lookup later treats
    // that name specially.
    EXPECT_EQ(melody[0].instId, "transcribed");
    EXPECT_EQ(melody[0].colour, trackColour(TrackId::Melody));
    EXPECT_EQ(beat.track(TrackId::Melody).notes.size(), 9u) << "the ninth part's note stays in the lane";
    // The melody layers mirror the parts of the MELODY lane, so they stop at eight as well.
    ASSERT_EQ(beat.melodyLayers.size(), 8u);
    EXPECT_EQ(beat.melodyLayers[3].name, "layer 3");

    const auto& snare = beat.trackParts(TrackId::Snare);
    ASSERT_EQ(snare.size(), 1u);
    EXPECT_TRUE(snare[0].notes.empty());
    // The track gave neither name nor role, so this and the next line check the values filled in
    // for them.
    EXPECT_EQ(snare[0].name, "Estimated notes");
    EXPECT_EQ(snare[0].role, "lead");
    EXPECT_TRUE(beat.trackParts(TrackId::Hats).empty());
    EXPECT_TRUE(beat.trackParts(TrackId::Perc).empty()) << "a source that is not text names nothing";
    // The track numbered 8 had a note and a source. It must be dropped, not squeezed into the last
    // lane.
    EXPECT_TRUE(beat.trackParts(TrackId::FxSamples).empty());
}

TEST(TakeToBeat, stemLookupsByPartLaneAndDrumComponent)
{
    const auto root = scratchFolder("stem-lookups");
    root.deleteRecursively();
    TakeFolder take(root, 48000.0, 4800);
    take.addStem("drums", 60.0);
    take.addStem("bass", 50.0);
    take.addStem("vocals", 300.0);
    take.addStem("other", 400.0);
    take.addStem("snare", 200.0);
    // This file is not entered in the stem map. It is found by its name in the folder of the drums
    // stem, and KICK is the one drum lane here that has such a file.
    zarvik::test::writeWav(root.getChildFile("Kick (approximate).wav"), zarvik::test::toneBuffer(64, 48000, 60, 0.1f),
                           48000);
    // Three entries that must not count as stems: a relative path, a full path to a file that does
    // not exist, and a folder.
    take.stems->setProperty("relative", "stems/piano.wav");
    take.stems->setProperty("piano", root.getChildFile("missing piano.wav").getFullPathName());
    take.stems->setProperty("folder", root.getFullPathName());

    take.addTrack(0, "kick", "lead");               // KICK: no own stem, component beside drums
    take.addTrack(1, "snare", "lead");              // SNARE: own stem
    take.addTrack(2, "hats", "lead");               // HATS: no own stem and no component file
    take.addTrack(3, "perc", "lead");               // PERC: nothing to fall back to
    take.addTrack(5, "transcribed", "lead");        // BASS: the bass stem
    take.addTrack(6, "transcribed", "counter");     // MELODY part 0: vocals
    take.addTrack(6, "transcribed", "lead");        // MELODY part 1: no own stem, two parts
    take.addTrack(6, "other", "lead");              // MELODY part 2: own stem
    take.addTrack(6, "relative", "lead");           // MELODY part 3: relative path never counts
    take.addTrack(6, "folder", "lead");             // MELODY part 4: a folder is not a stem
    take.addTrack(7, "synth", "lead");              // FX SAMPLES
    // The lookup takes both the record and the beat made from it. They must come from the same
    // tracks, because a part number is matched against both.
    const auto info = take.takeInfo();
    const auto beat = beatFromNeuralTake(info);

    struct Case { int lane; int part; const char* expected; };
    // A part of -1 asks for the lane as a whole. It finds the stem of a lane with one part, such
    // as SNARE, but nothing for MELODY with its five. Lane 4 has no parts and still answers -1
    // with the bass stem, while part 0 finds nothing. In MELODY the two transcribed parts get no
    // stem, since the fallback by role needs a lane with a single part.
    const Case cases[] = {
        { 0, 0, "Kick (approximate).wav" }, { 0, -1, "Kick (approximate).wav" }, { 0, 1, "" },
        { 1, 0, "snare.wav" }, { 1, -1, "snare.wav" }, { 2, 0, "" }, { 3, 0, "" }, { 5, 0, "bass.wav" },
        { 4, -1, "bass.wav" }, { 4, 0, "" },
        { 6, 0, "" }, { 6, 1, "" }, { 6, 2, "other.wav" }, { 6, 3, "" }, { 6, 4, "" }, { 6, -1, "" },
        { 7, 0, "" }, { 7, -1, "" }, { -1, 0, "" }, { 8, -1, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(stemFileForTrackPart(info, beat, c.lane, c.part).getFileName(), c.expected)
            << "lane " << c.lane << " part " << c.part;

    // A MELODY lane with a single transcribed part falls back by its role.
    struct Melody { const char* source; const char* role; const char* expected; };
    // The role decides just for "transcribed" or a missing source: "counter" leads to vocals and
    // "lead" to other. "strings" has no entry and "piano" points to a missing file, and a source
    // named outright does not fall back to another stem.
    const Melody melodies[] = {
        { "transcribed", "counter", "vocals.wav" }, { "transcribed", "lead", "other.wav" },
        { "", "counter", "vocals.wav" }, { "strings", "lead", "" }, { "piano", "lead", "" },
    };
    for (const auto& m : melodies)
    {
        // Uses the same folder and stem map as the take above, so the files already on disk serve
        // again. Just the tracks differ, one for each case.
        TakeFolder single(root, 48000.0, 4800);
        single.stems = take.stems;
        single.addTrack(6, m.source, m.role);
        const auto singleInfo = single.takeInfo();
        EXPECT_EQ(stemFileForTrackPart(singleInfo, beatFromNeuralTake(singleInfo), 6, 0).getFileName(), m.expected)
            << m.source << " " << m.role;
    }
    // Removed at the very end, because the lookups check that the stem files exist on disk.
    root.deleteRecursively();
}
