/*
 * Pins the rules and default values of the song records. Lanes and parts are addressed by number,
 * so the tests cover how a number becomes a lane name, a colour, a drum note or a part index,
 * including numbers out of range. Beats are plain values that can be copied and changed apart. The
 * last test covers applySoloToMutes, which folds the solo flags into the mute arrays it is handed.
 */
#include "core/SongModel.h"

#include <gtest/gtest.h>

TEST(SongModel, laneLabelsAndColours)
{
    struct Case
    {
        int id;
        const char* name;
        uint32_t colour;
    };
    // Numbers past either end of the table give an empty name and white instead of another lane's
    // values.
    const Case cases[] = {
        { 0, "KICK", 0xFFFF4D1C },   { 1, "SNARE", 0xFFF5C542 },      { 2, "HATS", 0xFF7DD3C0 },
        { 3, "PERC", 0xFFC084FC },   { 4, "808s", 0xFFFF8A3D },       { 5, "BASS", 0xFF60A5FA },
        { 6, "MELODY", 0xFFFB7185 }, { 7, "FX SAMPLES", 0xFFA7B4FF }, { 8, "MIX", 0xFFF2EDE6 },
        { 9, "", 0xFFFFFFFF },       { -1, "", 0xFFFFFFFF },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(trackName(trackIdFromIndex(c.id)), juce::String(c.name)) << c.id;
        EXPECT_EQ(trackColour(trackIdFromIndex(c.id)), c.colour) << c.id;
    }
}

TEST(SongModel, drumLanesSendGeneralMidiDrumNotes)
{
    struct Case
    {
        TrackId id;
        int pitch;
        int expected;
    };
    // A drum lane keeps a pitch it knows and replaces others with its own default: 38 for snare,
    // 42 for hats, 56 for percussion and 36 for kick. This is no move to the nearest note, as hats
    // turn 52 into 42 although 51 is accepted. The remaining lanes pass their pitch through, even
    // -5.
    const Case cases[] = {
        { TrackId::Snare, 38, 38 }, { TrackId::Snare, 40, 38 },     { TrackId::Snare, 39, 39 },
        { TrackId::Snare, 37, 37 }, { TrackId::Snare, -1, 38 },     { TrackId::Hats, 52, 42 },
        { TrackId::Hats, 51, 51 },  { TrackId::Hats, -44, 42 },     { TrackId::Perc, 53, 56 },
        { TrackId::Perc, 76, 76 },  { TrackId::Perc, 54, 54 },      { TrackId::Kick, 60, 36 },
        { TrackId::FxSamples, 90, 90 }, { TrackId::Eight08, 30, 30 }, { TrackId::Melody, -5, -5 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(clampDrumNote(c.id, c.pitch), c.expected) << trackName(c.id) << " " << c.pitch;
}

TEST(SongModel, defaultsOfTheRecords)
{
    const Beat beat;
    EXPECT_EQ(beat.bpm, 140);
    EXPECT_EQ(beat.bars, 8);
    EXPECT_EQ(beat.ppq, 960);
    EXPECT_EQ(beat.rootNote, 0);
    EXPECT_TRUE(beat.isMinor);
    EXPECT_FALSE(beat.fullSong);
    EXPECT_EQ(beat.scaleName, "Natural Minor");
    EXPECT_EQ(beat.family, "trap");
    EXPECT_EQ(beat.progressionName, "i-VI-III-VII");
    EXPECT_EQ(beat.seed, 1);
    EXPECT_EQ(beat.chordDegrees, (std::array<int32_t, 4> { { 0, 5, 3, 6 } }));
    for (int t = 0; t < numTracks; ++t)
    {
        EXPECT_TRUE(beat.parts[(size_t) t].empty());
        // The id does not follow the slot: a fresh beat says Kick in all its tracks, so code that
        // fills a beat has to set id, name and colour itself.
        EXPECT_EQ(beat.tracks[(size_t) t].id, TrackId::Kick);
        EXPECT_TRUE(beat.tracks[(size_t) t].name.isEmpty());
        EXPECT_EQ(beat.tracks[(size_t) t].colour, 0xFFE85D04u);
        EXPECT_TRUE(beat.tracks[(size_t) t].notes.empty());
    }

    const TrackPart part;
    EXPECT_FLOAT_EQ(part.gain, 0.8f);
    EXPECT_FLOAT_EQ(part.level, 0.55f);
    EXPECT_EQ(part.colour, 0xFFFB7185u);
    // A fresh part has no instrument, so the pointer has to be checked before use.
    EXPECT_EQ(part.instrument, nullptr);

    const Note note;
    EXPECT_FLOAT_EQ(note.slide, -1.0f);
    EXPECT_FLOAT_EQ(note.gain, 1.0f);
}

TEST(SongModel, noteChannelNamesItsPartClampedToEight)
{
    // Channels count from 1 and parts from 0, so channel 5 is part 4. Zero and negative channels
    // go to part 0, and channel 12 stays at the last part, 7.
    const std::pair<int, int> cases[] = { { 0, 0 }, { -3, 0 }, { 1, 0 }, { 5, 4 }, { 8, 7 }, { 12, 7 } };
    for (auto [ch, part] : cases)
    {
        Note n;
        n.ch = ch;
        EXPECT_EQ(notePartIndex(n), part) << ch;
    }
}

TEST(SongModel, copiesAreIndependentButShareTexts)
{
    Beat a;
    // The values fill the fields by position, with the pitch third, so a field added before it
    // would change what is built here.
    a.tracks[0].notes.push_back(Note { 0, 240, 36, 100, 1, -1.0f, "kick", 1.0f });
    a.parts[0].push_back(TrackPart {});
    Beat b = a;
    b.tracks[0].notes[0].pitch = 40;
    b.parts[0].clear();
    EXPECT_EQ(a.tracks[0].notes[0].pitch, 36);
    EXPECT_EQ(a.parts[0].size(), 1u);
}

namespace
{
bool anyTrue(const TrackMutes& m) { return std::find(m.begin(), m.end(), true) != m.end(); }
} // namespace

// applySoloToMutes reads the mutes already set and writes its result into the same arrays. A
// second call on them would take the lanes silenced by the first for muted ones and keep them
// silent after the solo has moved, so each block starts with fresh arrays.
TEST(SongModel, soloResolution)
{
    {
        // Only part 1 of lane 2 soloed: that part and its lane play, everything else is silent.
        SoloFlags solo;
        solo.partSolo[2][1] = true;
        TrackMutes trackMute {};
        PartMutes partMute {};
        ASSERT_TRUE(hasAnySolo(solo));
        applySoloToMutes(solo, trackMute, partMute);
        for (size_t t = 0; t < 8; ++t)
        {
            // Lane 2 itself has no solo flag, yet it must stay open, or its soloed part could not
            // be heard.
            EXPECT_EQ(trackMute[t], t != 2) << t;
            for (size_t p = 0; p < 8; ++p)
                EXPECT_EQ(partMute[t][p], !(t == 2 && p == 1)) << t << "/" << p;
        }
    }
    {
        // A mute wins over a solo.
        SoloFlags solo;
        solo.partSolo[2][1] = true;
        TrackMutes trackMute {};
        trackMute[2] = true;
        PartMutes partMute {};
        applySoloToMutes(solo, trackMute, partMute);
        EXPECT_TRUE(trackMute[2]);
    }
    {
        // A soloed lane keeps all its parts but the muted one.
        SoloFlags solo;
        solo.trackSolo[5] = true;
        TrackMutes trackMute {};
        PartMutes partMute {};
        partMute[5][3] = true;
        applySoloToMutes(solo, trackMute, partMute);
        EXPECT_FALSE(trackMute[5]);
        for (size_t p = 0; p < 8; ++p)
            EXPECT_EQ(partMute[5][p], p == 3);
        EXPECT_TRUE(trackMute[0]);
    }
    {
        // A vocal solo alone silences every beat lane and part.
        SoloFlags solo;
        // The call takes no mutes for vocals, so the flag shows up only through its effect on the
        // beat lanes.
        solo.vocalSolo[4] = true;
        TrackMutes trackMute {};
        PartMutes partMute {};
        applySoloToMutes(solo, trackMute, partMute);
        for (size_t t = 0; t < 8; ++t)
        {
            EXPECT_TRUE(trackMute[t]);
            for (size_t p = 0; p < 8; ++p)
                EXPECT_TRUE(partMute[t][p]);
        }
    }
    {
        // Without any solo nothing changes.
        SoloFlags solo;
        TrackMutes trackMute {};
        trackMute[1] = true;
        PartMutes partMute {};
        EXPECT_FALSE(hasAnySolo(solo));
        applySoloToMutes(solo, trackMute, partMute);
        EXPECT_TRUE(trackMute[1]);
        // With the one mute set beforehand taken away, a mute added by the call would show here.
        trackMute[1] = false;
        EXPECT_FALSE(anyTrue(trackMute));
    }
}
