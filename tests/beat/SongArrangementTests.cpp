/*
 * Checks how a loop grows into a full song, how its sections are planned, and how riser and impact
 * samples are laid at section changes. loopWithEveryLane supplies the input and arrangeSong
 * expands it; the tests then call planSongSections on the result to learn which section a note
 * falls in, so the plan must come out the same from the finished song. Sample tests write a JSON
 * catalogue first, either where arrangeSong finds it or elsewhere for a direct placeFxSamples
 * call. The closing tests cut a loop back out of a song and turn sample files into ids and back.
 */
#include "beat/ComposerPrimitives.h"
#include "beat/SongArrangement.h"
#include "core/AppFolders.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr int bar = TicksPerBar;
constexpr int quarter = TicksPerQuarter;

// A loop with one note per bar on every lane and part, and melody parts 1..3.
Beat loopWithEveryLane(const juce::String& family, int bpm, int seed)
{
    Beat loop;
    loop.family = family;
    loop.bpm = bpm;
    loop.seed = seed;
    initBeatTracks(loop);
    for (int t = 0; t < numTracks - 1; ++t)
    {
        const int partCount = t == trackIndex(TrackId::Melody) ? 3 : 1;
        for (int p = 0; p < partCount; ++p)
        {
            TrackPart part;
            part.gain = 1.0f;
            for (int b = 0; b < loop.bars; ++b)
            {
                // Part p starts p quarters into the bar on channel p + 1, so the three melody
                // parts stay apart when merged into one lane.
                const auto n = makeNote(b * bar + p * quarter, quarter, 60, 100, p + 1, -1.0f, "x", 1.0f);
                part.notes.push_back(n);
                loop.tracks[(size_t) t].notes.push_back(n);
            }
            loop.parts[(size_t) t].push_back(part);
            if (t == trackIndex(TrackId::Melody))
                loop.melodyLayers.push_back(part);
        }
    }
    return loop;
}

// endBar is exclusive, so a bar on a boundary belongs to the later section. A bar past the end
// gets the last section, which needs a plan that is not empty.
SongSection sectionAt(const std::vector<SongSection>& plan, int barIndex)
{
    for (const auto& s : plan)
        if (s.startBar <= barIndex && barIndex < s.endBar)
            return s;
    return plan.back();
}

// Goes into the user's sample folder, which arrangeSong reads without being given a path. The file
// is returned so that a test can delete it.
juce::File writeCatalogue(const juce::String& json)
{
    auto folder = userDocumentsAppFolder().getChildFile("FX Samples");
    folder.createDirectory();
    auto file = folder.getChildFile("catalog.json");
    file.replaceWithText(json);
    return file;
}

juce::File writeSampleFile(const juce::String& name)
{
    auto file = zarvik::test::testHome().getChildFile(name);
    file.replaceWithText("not audio; the arrangement only needs the file to exist");
    return file;
}
} // namespace

TEST(SongArrangement, songLengthIsAboutThreeMinutesInGroupsOfEightBars)
{
    // Three minutes of 4/4 is bpm * 3 / 4 bars, taken to the nearest eight: 140 gives 105, so 104,
    // and 60 gives 45, so 48. Halfway cases go down here: 112 gives 84, so 80, and 48 gives 36, so
    // 32. At 30 the nearest would be 24, but the length is held at 32.
    const std::pair<int, int> cases[] = { { 140, 104 }, { 112, 80 }, { 90, 64 }, { 60, 48 }, { 48, 32 }, { 30, 32 } };
    for (const auto& [bpm, bars] : cases)
    {
        const auto song = arrangeSong(loopWithEveryLane("trap", bpm, 5));
        EXPECT_EQ(song.bars, bars) << bpm;
        EXPECT_TRUE(song.fullSong);
        EXPECT_EQ(song.songFormVersion, 1);
    }
}

TEST(SongArrangement, plansCoverTheSongWithoutGapsForEveryFamilyAndSeed)
{
    for (const char* family : { "trap", "house", "rock" })
        for (int seed = 1; seed < 40; ++seed)
            for (int bars : { 32, 64, 104 })
            {
                Beat song;
                song.family = family;
                song.seed = seed;
                song.bars = bars;
                // Version 1 asks for the full-song plan; version 0 gets the two-section split of
                // the next test.
                song.songFormVersion = 1;
                const auto plan = planSongSections(song);
                ASSERT_FALSE(plan.empty());
                EXPECT_EQ(plan.front().startBar, 0);
                EXPECT_EQ(plan.back().endBar, bars);
                for (size_t i = 1; i < plan.size(); ++i)
                    EXPECT_EQ(plan[i].startBar, plan[i - 1].endBar);
            }
}

TEST(SongArrangement, loopsFromEarlierFormsPlanIntroAndVerse)
{
    Beat loop;
    loop.bars = 8;
    loop.songFormVersion = 0;
    const auto plan = planSongSections(loop);
    ASSERT_EQ(plan.size(), 2u);
    EXPECT_EQ(plan[0].kind, 0);
    EXPECT_EQ(plan[0].endBar, 4);
    EXPECT_EQ(plan[1].kind, 1);
    EXPECT_EQ(plan[1].startBar, 4);
    EXPECT_EQ(plan[1].endBar, 8);
}

TEST(SongArrangement, lanesRestInTheSectionsWhereTheyDoNotBelong)
{
    for (int seed = 1; seed <= 12; ++seed)
    {
        const auto song = arrangeSong(loopWithEveryLane("trap", 140, seed));
        const auto plan = planSongSections(song);
        for (const auto& lane : song.tracks)
            for (const auto& n : lane.notes)
            {
                const int kind = sectionAt(plan, n.start / bar).kind;
                // Kinds 0, 5 and 7 are the thin sections and 1 and 3 the verses. Kinds 2, 4 and 6
                // are the hooks, where no lane is required to rest.
                const bool sparse = kind == 0 || kind == 5 || kind == 7;
                const bool verse = kind == 1 || kind == 3;
                const bool lowOrBeat = lane.id == TrackId::Kick || lane.id == TrackId::Snare
                                       || lane.id == TrackId::Eight08 || lane.id == TrackId::Bass;
                // Percussion is left to the hooks. Kick, snare, 808 and bass also play in verses.
                // Hats go on in kind 0 as well, but in even song bars: bar 2 may have them, bar 3
                // may not.
                const bool rests = (lane.id == TrackId::Perc && (verse || sparse)) || (lowOrBeat && sparse)
                                   || (lane.id == TrackId::Hats && sparse && (kind != 0 || (n.start / bar) % 2 != 0));
                EXPECT_FALSE(rests) << "seed " << seed << " lane " << trackIndex(lane.id) << " bar " << n.start / bar;
            }
    }
}

TEST(SongArrangement, verseLeadRestsEarlyInTheFourthBarAndPlaysSofter)
{
    Beat loop;
    loop.bars = 8;
    Beat song = loop;
    song.bars = 8;
    const std::vector<SongSection> plan { { 1, 0, 8 } };
    const std::vector<Note> lead { makeNote(3 * bar + quarter, 100, 60, 90, 1, -1.0f, "x", 0.8f),
                                   makeNote(3 * bar + 3 * quarter, 100, 60, 90, 1, -1.0f, "x", 0.8f) };
    const auto out = repeatLoopIntoSections(song, loop, plan, lead, trackIndex(TrackId::Melody));
    // Of the two notes in the fourth bar, the one a quarter in is dropped and the one three
    // quarters in is kept.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].start, 3 * bar + 3 * quarter);
    EXPECT_FLOAT_EQ(out[0].gain, 0.8f * 0.85f);
    // The softening is done in gain, 0.8 * 0.85 = 0.68, and leaves velocity as it was.
    EXPECT_EQ(out[0].vel, 90);
}

TEST(SongArrangement, outroFadesTowardTheSongEnd)
{
    Beat loop;
    loop.bars = 8;
    Beat song;
    song.bars = 104;
    const std::vector<SongSection> plan { { 2, 0, 100 }, { 7, 100, 104 } };
    // The loop is counted from the start of the song, not of the section: 100 % 8 is 4 and 103 % 8
    // is 7, so these two notes sound in the first and last bars of the outro.
    const std::vector<Note> lead { makeNote(4 * bar, 100, 60, 100, 1, -1.0f, "x", 1.0f),
                                   makeNote(7 * bar, 100, 60, 100, 1, -1.0f, "x", 1.0f) };
    const auto out = repeatLoopIntoSections(song, loop, plan, lead, trackIndex(TrackId::Melody));
    float first = 0.0f, last = 0.0f;
    for (const auto& n : out)
    {
        if (n.start == 100 * bar)
            first = n.gain;
        if (n.start == 103 * bar)
        {
            last = n.gain;
            EXPECT_EQ(n.vel, 72);
        }
    }
    EXPECT_FLOAT_EQ(first, 1.0f);
    // Three of the outro's four bars have passed, and 1 - 3 / 4 leaves 0.25. Velocity drops as
    // well, from 100 to 72.
    EXPECT_FLOAT_EQ(last, 0.25f);
}

TEST(SongArrangement, arrangingASongAgainChangesNothing)
{
    writeSampleFile("rise.wav");
    writeCatalogue(R"({"samples":[{"role":"riser","path":")" + zarvik::test::testHome().getChildFile("rise.wav").getFullPathName()
                   + R"(","duration":2.0}]})");
    const auto song = arrangeSong(loopWithEveryLane("trap", 140, 3));
    // The song must hold a placed sample first, or the counts below could not show whether a
    // second pass doubles it.
    ASSERT_FALSE(song.trackParts(TrackId::FxSamples).empty());
    const auto again = arrangeSong(song);
    EXPECT_EQ(again.bars, song.bars);
    for (int t = 0; t < numTracks; ++t)
        EXPECT_EQ(again.tracks[(size_t) t].notes.size(), song.tracks[(size_t) t].notes.size());
    EXPECT_EQ(again.trackParts(TrackId::FxSamples).size(), song.trackParts(TrackId::FxSamples).size());
}

TEST(SongArrangement, minorOnlyRisersEndOnEverySectionBoundaryOfMinorSongs)
{
    const auto sample = writeSampleFile("dark-rise.wav");
    const auto catalogue = writeCatalogue(R"({"samples":[{"role":"riser","path":")" + sample.getFullPathName()
                                          + R"(","duration":2.0,"minor":true}]})");
    // The catalogue has a single riser meant for minor, so the major song must end up with no
    // effects at all instead of taking one that does not suit it.
    for (bool minor : { false, true })
    {
        auto loop = loopWithEveryLane("trap", 120, 9);
        loop.isMinor = minor;
        const auto song = arrangeSong(loop);
        const auto& fxParts = song.trackParts(TrackId::FxSamples);
        if (! minor)
        {
            EXPECT_TRUE(fxParts.empty());
            continue;
        }
        ASSERT_EQ(fxParts.size(), 1u);
        EXPECT_EQ(fxParts[0].name, "RISER");
        EXPECT_EQ(fxParts[0].instId, "fxsample:" + sample.getFullPathName());
        const auto plan = planSongSections(song);
        // There is one riser for each change of section and none for the start of the song, so
        // note i - 1 belongs to section i.
        ASSERT_EQ(fxParts[0].notes.size(), plan.size() - 1);
        for (size_t i = 1; i < plan.size(); ++i)
        {
            const auto& n = fxParts[0].notes[i - 1];
            EXPECT_EQ(n.start + n.dur, plan[i].startBar * bar);
            EXPECT_EQ(n.dur, 2 * quarter * 2); // two seconds at 120 BPM
        }
        EXPECT_EQ(song.track(TrackId::FxSamples).notes.size(), fxParts[0].notes.size());
    }
    // Left in the user's folder, the file would be read by a later arrangeSong that shares it.
    catalogue.deleteFile();
}

TEST(SongArrangement, tonalImpactsFollowTheKey)
{
    const auto sample = writeSampleFile("hit.wav");
    const auto catalogue = zarvik::test::testHome().getChildFile("catalog.json");
    catalogue.replaceWithText(R"({"samples":[{"role":"impact","path":")" + sample.getFullPathName()
                              + R"(","tonal":true,"duration":1.0}]})");
    // The root changes after arranging, so the second placement has to replace what arrangeSong
    // laid down, not add to it.
    auto song = arrangeSong(loopWithEveryLane("trap", 120, 9));
    song.rootNote = 9;
    placeFxSamples(song, catalogue);
    const auto& part = song.trackParts(TrackId::FxSamples).at(0);
    ASSERT_FALSE(part.notes.empty());
    // Root 9 is reached by going down three semitones instead of up nine: 60 - 3 = 57.
    EXPECT_EQ(part.notes[0].pitch, 57);
    // Pitching down slows playback: the rate 2^(-3/12) is about 0.841, so one second lasts about
    // 1.189 seconds, or 2.38 quarters at 120 BPM.
    const int expected = static_cast<int>(std::nearbyint(120.0 * (1.0 / std::pow(2.0, -3.0 / 12.0)) / 60.0 * quarter));
    EXPECT_EQ(part.notes[0].dur, expected);
    // An impact starts on the boundary, where a riser ends.
    EXPECT_EQ(part.notes[0].start, planSongSections(song)[1].startBar * bar);
}

TEST(SongArrangement, missingOrMalformedCataloguesPlaceNothing)
{
    const auto catalogue = zarvik::test::testHome().getChildFile("bad.json");
    for (const char* text : { "", "{not json", R"({"samples":7})", R"({"samples":[{"role":"riser","path":""}]})",
                              R"({"samples":[{"role":"riser","path":"/no/such/file.wav"}]})",
                              R"({"samples":[{"role":"riser","path":"../../escape.wav"}]})" })
    {
        catalogue.replaceWithText(text);
        auto song = arrangeSong(loopWithEveryLane("trap", 140, 2));
        // Whatever arrangeSong placed must go as well, since both the parts and the lane are
        // expected to be empty afterwards.
        placeFxSamples(song, catalogue);
        EXPECT_TRUE(song.trackParts(TrackId::FxSamples).empty()) << text;
        EXPECT_TRUE(song.track(TrackId::FxSamples).notes.empty()) << text;
    }
}

TEST(SongArrangement, loopIsCutBackOutFromTheFirstHook)
{
    bool sawHookFirst = false, sawIntroFirst = false;
    for (int seed = 1; seed < 60; ++seed)
    {
        auto loop = loopWithEveryLane("trap", 140, seed);
        const auto song = arrangeSong(loop);
        const auto plan = planSongSections(song);
        int hookBar = 0;
        for (const auto& s : plan)
            if (s.kind == 2 || s.kind == 4 || s.kind == 6)
            {
                hookBar = s.startBar;
                break;
            }
        // Over the 59 seeds both openings must turn up: straight into a hook, and intro, verse,
        // hook. That way the cut is tried with the first hook at bar 0 and further in.
        sawHookFirst |= plan.front().kind == 2;
        sawIntroFirst |= plan.front().kind == 0 && plan.size() > 2 && plan[1].kind == 1 && plan[2].kind == 2;

        const auto cut = loopFromSong(song);
        EXPECT_FALSE(cut.fullSong);
        EXPECT_EQ(cut.bars, 8);
        // Hooks play everything, so the cut loop holds the loop's own notes again.
        for (int t = 0; t < numTracks - 1; ++t)
        {
            // The expected count comes from the song's own eight bars from the hook on, so a note
            // lost or added by the cut shows up in its lane.
            size_t expected = 0;
            for (const auto& n : song.tracks[(size_t) t].notes)
                if (n.start >= hookBar * bar && n.start < (hookBar + 8) * bar)
                    ++expected;
            EXPECT_EQ(cut.tracks[(size_t) t].notes.size(), expected);
            // The bound allows a note to end exactly at 8 * bar, but no tail may hang over the
            // loop end.
            for (const auto& n : cut.tracks[(size_t) t].notes)
                EXPECT_LT(n.start + n.dur, 8 * bar + 1);
        }
    }
    EXPECT_TRUE(sawHookFirst);
    EXPECT_TRUE(sawIntroFirst);

    const auto loop = loopWithEveryLane("trap", 140, 1);
    // A beat that is not a full song has nothing to cut and comes back with the same length and
    // notes.
    const auto same = loopFromSong(loop);
    EXPECT_EQ(same.bars, loop.bars);
    EXPECT_EQ(same.tracks[0].notes.size(), loop.tracks[0].notes.size());
}

TEST(SongArrangement, builtInCatalogueGivesEverySongARiserAndAnImpact)
{
    ASSERT_TRUE(fxSampleCatalogueFile().existsAsFile());
    const auto song = arrangeSong(loopWithEveryLane("house", 124, 4));
    const auto& fxParts = song.trackParts(TrackId::FxSamples);
    ASSERT_EQ(fxParts.size(), 2u);
    EXPECT_EQ(fxParts[0].role, "riser");
    EXPECT_EQ(fxParts[1].role, "impact");
    for (const auto& part : fxParts)
    {
        EXPECT_FALSE(part.notes.empty());
        EXPECT_TRUE(fxSampleFile(part.instId).existsAsFile()) << part.instId;
    }
}

// Built-in FX samples are named relative to the program's Resources, so a saved song finds
// them wherever the program sits; a user's own keep their full paths; a name never leads out
// of the Resources folder.
TEST(SongArrangement, fxSampleIdsNameBuiltInSamplesByResourceAndUsersByPath)
{
    const auto program = zarvik::test::testHome().getChildFile("program");
    const auto builtIn = program.getChildFile("Resources/FX Samples/riser.wav");
    const auto users = zarvik::test::testHome().getChildFile("Music/my-riser.wav");
    // This file really exists, so the ids below that climb up to it are turned down for their path
    // and not because nothing is there.
    const auto outside = program.getChildFile("secret.wav");
    for (const auto& file : { builtIn, users, outside })
    {
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE(file.replaceWithText("RIFF"));
    }
    program.getChildFile("bin").createDirectory();
    // With the module in program/bin, Resources is found next to bin. This has to be set before
    // ids are made or resolved, as both depend on it.
    setProgramModuleFileForTesting(program.getChildFile("bin/zarvik"));

    EXPECT_EQ(fxSampleId(builtIn), "fxsample:FX Samples/riser.wav");
    EXPECT_EQ(fxSampleId(users), "fxsample:" + users.getFullPathName());

    struct Case
    {
        juce::String id;
        juce::File file;
    };
    // An old absolute path that runs through Contents/Resources is cut there and its tail looked
    // up in the present Resources, so the second case finds the same file as the first. If the
    // tail is not there, or another absolute path no longer exists, the result is an empty File,
    // as it is for an id without the fxsample prefix.
    const Case cases[] = {
        { "fxsample:FX Samples/riser.wav", builtIn },
        { "fxsample:/old/place/ZARVIK Trelm.vst3/Contents/Resources/FX Samples/riser.wav", builtIn },
        { "fxsample:" + users.getFullPathName(), users },
        { "fxsample:/old/place/ZARVIK Trelm.vst3/Contents/Resources/FX Samples/gone.wav", {} },
        { "fxsample:/old/Music/my-riser.wav", {} },
        { "fxsample:../secret.wav", {} },
        { "fxsample:FX Samples/../../secret.wav", {} },
        { "FX Riser 3", {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(fxSampleFile(c.id).getFullPathName(), c.file.getFullPathName()) << c.id;

    Beat song;
    auto& part = song.trackParts(TrackId::FxSamples).emplace_back();
    part.instId = "fxsample:/old/place/ZARVIK Trelm.vst3/Contents/Resources/FX Samples/riser.wav";
    part.notes.push_back({});
    part.notes[0].patchId = part.instId;
    song.track(TrackId::FxSamples).notes = part.notes;
    auto& own = song.trackParts(TrackId::FxSamples).emplace_back();
    own.instId = "fxsample:/old/Music/my-riser.wav";
    // The id is held in the part, in the part's notes and in the lane's notes, and the three must
    // change together. The user's path matches no built-in sample and stays as it is, although its
    // file is missing.
    nameFxSamplesByResource(song);
    EXPECT_EQ(song.trackParts(TrackId::FxSamples)[0].instId, "fxsample:FX Samples/riser.wav");
    EXPECT_EQ(song.trackParts(TrackId::FxSamples)[0].notes[0].patchId, "fxsample:FX Samples/riser.wav");
    EXPECT_EQ(song.track(TrackId::FxSamples).notes[0].patchId, "fxsample:FX Samples/riser.wav");
    EXPECT_EQ(song.trackParts(TrackId::FxSamples)[1].instId, "fxsample:/old/Music/my-riser.wav");
    // The override outlives this test unless cleared, and would send later lookups to the
    // temporary program folder.
    setProgramModuleFileForTesting({});
}
