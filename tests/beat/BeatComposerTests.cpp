#include "beat/BeatComposer.h"
#include "beat/BeatDump.h"
#include "composition/MelodicPatches.h"
#include "core/ComposerSwitches.h"

#include <gtest/gtest.h>

namespace
{
AiPlan noPlan()
{
    AiPlan p;
    p.valid = false;
    return p;
}

Beat composeWith(const juce::String& genre, int seed, const ChartClimate& climate = {})
{
    resetComposerSwitchesForTesting();
    MelodicPatchRegistry::instance().resetForTesting();
    Beat beat;
    BeatComposer::compose(beat, genre, "dark", "", seed, climate, noPlan(), UserTaste {});
    return beat;
}
} // namespace

TEST(BeatComposer, hipHopAliasesComposeExactlyWhatTrapComposes)
{
    resetComposerSwitchesForTesting();
    const auto trap = beatNoteDump(composeWith("Trap", 9));
    for (const char* alias : { "  Hip Hop/Trap/Rap ", "hip-hop", "HIP HOP", " Hip Hop ", "HipHop" })
        EXPECT_EQ(beatNoteDump(composeWith(alias, 9)), trap) << alias;
    EXPECT_NE(beatNoteDump(composeWith("Hip Hop Soul", 9)), trap);
}

TEST(BeatComposer, climateTempoIsTakenOnlyWithinItsRange)
{
    resetComposerSwitchesForTesting();
    struct Case
    {
        int topSongs;
        float bpm;
        bool taken;
    };
    const Case cases[] = { { 0, 200.0f, false }, { 5, 200.0f, true }, { 5, 201.0f, false }, { 5, 60.0f, true } };
    for (const auto& c : cases)
    {
        ChartClimate climate;
        climate.topSongCount = c.topSongs;
        climate.tempoConfidence = 0.15f;
        climate.bpm = c.bpm;
        climate.density = 0.5f;
        const auto beat = composeWith("house", 4, climate);
        EXPECT_EQ(beat.bpm == static_cast<int>(c.bpm), c.taken) << c.bpm << " " << c.topSongs;
    }
}

TEST(BeatComposer, everyComposedBeatHasItsLanesAndANonZeroSeed)
{
    resetComposerSwitchesForTesting();
    for (const auto& r : goldenBeatRequests())
    {
        const auto beat = composeRequest(r);
        EXPECT_NE(beat.seed, 0);
        for (int t = 0; t < numTracks; ++t)
            EXPECT_EQ(beat.tracks[(size_t) t].id, trackIdFromIndex(t));
        EXPECT_FALSE(beat.track(TrackId::Kick).notes.empty()) << r.genre;
        EXPECT_FALSE(beat.track(TrackId::Melody).notes.empty()) << r.genre;
    }
}

TEST(BeatComposer, goldenNoteDumpsAreReproducedExactly)
{
    resetComposerSwitchesForTesting();
    const auto golden = juce::File(ZARVIK_SOURCE_DIR).getChildFile("tests/golden/beat-notes.txt");
    ASSERT_TRUE(golden.existsAsFile()) << "make it with: zarvik-dev compose --write-golden tests/golden/beat-notes.txt";
    const auto expected = golden.loadFileAsString();
    const auto actual = goldenBeatDocument();
    if (actual != expected)
    {
        // Name the first request that differs instead of printing two large texts.
        juce::StringArray a, e;
        a.addLines(actual);
        e.addLines(expected);
        for (int i = 0; i < std::min(a.size(), e.size()); ++i)
            ASSERT_EQ(a[i], e[i]) << "line " << i;
        ASSERT_EQ(a.size(), e.size());
    }
}
