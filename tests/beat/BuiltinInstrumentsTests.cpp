/*
 * Builds small beats by hand, runs assignBuiltinInstruments on them, and checks which instruments
 * the melody layers and the bass end up with. The choice depends on which font files exist in the
 * user instruments folder, so a test writes the files it needs before the assigning call. These
 * files hold one word of text, so the outcomes rest on their presence and not on real font data.
 * The checks then read back ids, names, pitches and the beat's summary fields, because a change of
 * instrument has to reach all of them.
 */
#include "beat/BuiltinInstruments.h"
#include "beat/ComposerPrimitives.h"

#include <gtest/gtest.h>

namespace
{
// Places one note per quarter and stamps the layer's id on each note as its patch, so a test can
// see whether a reassignment reaches the notes as well as the layer.
TrackPart soundLayer(const juce::String& id, const juce::String& name, std::vector<int> pitches = { 60 })
{
    TrackPart p;
    p.instId = id;
    p.name = name;
    for (size_t k = 0; k < pitches.size(); ++k)
        p.notes.push_back(makeNote((int) k * TicksPerQuarter, 100, pitches[k], 90, 1, -1.0f, id));
    return p;
}

Beat layeredBeat(const juce::String& family, int seed, std::vector<TrackPart> layers)
{
    Beat beat;
    beat.family = family;
    beat.seed = seed;
    initBeatTracks(beat);
    beat.melodyLayers = std::move(layers);
    return beat;
}

// The folder is created first because the text can't be written into a folder that doesn't exist
// yet.
void installFontFile(const char* fileName)
{
    const auto f = userInstrumentsFolder().getChildFile(fileName);
    f.getParentDirectory().createDirectory();
    f.replaceWithText("font");
}
} // namespace

TEST(BuiltinInstruments, aLayerTakesItsFontSoundOnlyWhenTheFontFileIsInstalled)
{
    // This half has to run before the organ file is written below. The same family, seed and layer
    // are then used again, so the file is the only difference.
    auto without = layeredBeat("gospel", 4, { soundLayer("pno-grand", "Natural Grand Piano") });
    assignBuiltinInstruments(without);
    EXPECT_EQ(without.melodyLayers[0].instId, "pno-grand");

    installFontFile("drawbar-organ.sf2");
    auto with = layeredBeat("gospel", 4, { soundLayer("pno-grand", "Natural Grand Piano") });
    assignBuiltinInstruments(with);
    EXPECT_EQ(with.melodyLayers[0].instId, "studio-organ");
    EXPECT_EQ(with.melodyLayers[0].notes[0].patchId, "studio-organ");
    EXPECT_EQ(with.melodyPatchId, "studio-organ");
}

TEST(BuiltinInstruments, onlyTheFirstOfTwoPianoLayersTakesTheGrandAndTheSummaryListsAllLayers)
{
    installFontFile("studio-grand.sf2");
    auto beat = layeredBeat("pop", 1, { soundLayer("pno-grand", "Piano A"), soundLayer("pno-grand", "Piano B") });
    assignBuiltinInstruments(beat);
    EXPECT_EQ(beat.melodyLayers[0].instId, "studio-grand");
    EXPECT_EQ(beat.melodyLayers[1].instId, "pno-grand");
    EXPECT_EQ(beat.melodyPatchId, "studio-grand");
    EXPECT_EQ(beat.melodyPatchName, "Studio Grand Piano");
    // The first layer takes the font's name while the second keeps its own, and the summary joins
    // both in layer order.
    EXPECT_EQ(beat.melodyLayerNames, "Studio Grand Piano + Piano B");
    // Each layer has the default single note, so the melody lane holds 1 + 1 = 2 notes and one
    // part per layer.
    EXPECT_EQ(beat.track(TrackId::Melody).notes.size(), 2u);
    EXPECT_EQ(beat.trackParts(TrackId::Melody).size(), 2u);
}

TEST(BuiltinInstruments, movedNotesFoldByOctavesIntoTheFontRangeAndModalSoundsNeedNoFile)
{
    installFontFile("kalimba.sf2");
    auto beat = layeredBeat("afrobeats", 2, { soundLayer("ref-trap-pluck", "Pluck", { 40, 96, 60 }) });
    assignBuiltinInstruments(beat);
    ASSERT_EQ(beat.melodyLayers[0].instId, "studio-kalimba");
    // Each note folds by itself: 40 rises an octave to 52, 96 drops an octave to 84, and 60
    // already fits.
    EXPECT_EQ(beat.melodyLayers[0].notes[0].pitch, 52);
    EXPECT_EQ(beat.melodyLayers[0].notes[1].pitch, 84);
    EXPECT_EQ(beat.melodyLayers[0].notes[2].pitch, 60);

    auto modal = layeredBeat("house", 1, { soundLayer("studio-kalimba", "Kalimba") });
    assignBuiltinInstruments(modal);
    EXPECT_EQ(modal.melodyLayers[0].instId, "modal-wood");
    EXPECT_EQ(modal.melodyLayers[0].name, "Resonant Wood Mallet");
}

TEST(BuiltinInstruments, theBassMovesToTheFingerBassOnlyWhenOneOctaveShiftFitsIt)
{
    installFontFile("finger-bass.sf2");
    struct Case
    {
        std::vector<int> pitches;
        std::vector<int> expected;
        bool moves;
    };
    // One shift serves the whole line. 50, 55, 52 all drop by 12 to 38, 43, 40. In the second case
    // 52 needs lowering, but the same shift would take 30 down to 18, so the line stays as it was.
    // The third line moves to the new instrument with no shift at all.
    const Case cases[] = { { { 50, 55, 52 }, { 38, 43, 40 }, true }, { { 30, 52 }, { 30, 52 }, false },
                           { { 26, 45 }, { 26, 45 }, true } };
    for (const auto& c : cases)
    {
        auto beat = layeredBeat("pop", 2, {});
        beat.trackParts(TrackId::Bass).push_back(TrackPart {});
        // The slide target sits two semitones above each note, which shows that it shifts with the
        // pitch: 50 with slide 52 becomes 38 with slide 40.
        for (size_t k = 0; k < c.pitches.size(); ++k)
            addNote(beat.track(TrackId::Bass), (int) k * 960, 100, c.pitches[k], 90, 1, (float) c.pitches[k] + 2.0f, "bass");
        beat.trackParts(TrackId::Bass)[0].notes = beat.track(TrackId::Bass).notes;
        assignBuiltinInstruments(beat);
        std::vector<int> got;
        for (const auto& n : beat.track(TrackId::Bass).notes)
            got.push_back(n.pitch);
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(beat.bassPatchId == "studio-finger-bass", c.moves);
        EXPECT_EQ(beat.trackParts(TrackId::Bass)[0].notes[0].pitch, c.expected[0]);
        EXPECT_FLOAT_EQ(beat.trackParts(TrackId::Bass)[0].notes[0].slide, (float) c.expected[0] + 2.0f);
    }

    // Pitch 50 was lowered to 38 in the first case above. With uses808 set it stays put, even
    // though the font file is still installed.
    auto with808 = layeredBeat("pop", 2, {});
    with808.uses808 = true;
    addNote(with808.track(TrackId::Bass), 0, 100, 50, 90, 1, -1.0f, "bass");
    assignBuiltinInstruments(with808);
    EXPECT_EQ(with808.track(TrackId::Bass).notes[0].pitch, 50);
}
