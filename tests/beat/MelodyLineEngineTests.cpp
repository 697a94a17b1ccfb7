/*
 * Checks the melody line engine at three levels: its small timing and loudness rules on single
 * numbers, a line grown on a beat assembled just up to its melodic parts, and whole beats from the
 * composer. The fixture puts the shared stores, the composer switches and the trend bias back
 * around each test, because state left by one run could change the notes of the next. In the
 * middle group, growLine builds style, beat, profile and groove in that order and hands back the
 * beat with the engine's result and trace. The last test compares a text document of beats with a
 * golden file.
 */
#include "beat/MelodyLineEngine.h"

#include "MelodyTestBeats.h"
#include "beat/BeatDump.h"
#include "beat/StyleProfileBuilder.h"
#include "style/GenreCatalogue.h"
#include "style/TrendEngine.h"

#include <gtest/gtest.h>

namespace
{
class MelodyLineEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        zarvik::test::resetMelodyStores();
        // The trend bias is not among the stores resetMelodyStores covers, so it needs its own
        // reset here.
        TrendBiasEngine::instance().resetForTesting();
    }
    // Resetting after the test too keeps switches turned on in a test body from reaching later
    // tests that do not use this fixture.
    void TearDown() override { SetUp(); }
};

// One line grown on a beat assembled up to its melodic layers, as the composer calls it.
struct GrownLine
{
    Beat beat;
    MelodyLineResult result;
};

// A negative syncopation keeps the value of the genre's profile, so 0.0 can still be asked for.
// With null layers the beat keeps the style's own layers; otherwise they are copied in and the
// caller's vector stays as it was.
GrownLine growLine(const char* genre, const char* emotion, int seed, float syncopation = -1.0f,
                   std::vector<TrackPart>* layers = nullptr)
{
    const auto style = buildStyleProfile(genre, emotion, "", seed, ChartClimate {});
    GrownLine g;
    g.beat = zarvik::test::melodyBeatForProfile(style);
    if (layers != nullptr)
        g.beat.melodyLayers = *layers;
    auto profile = loadGenreProfile(toGenreId(genre));
    if (syncopation >= 0.0f)
        profile.melody.syncopation = syncopation;
    const auto groove = makeGrooveStyle(style, toGenreId(genre));
    generateMelodyLine(g.result, g.beat, style, groove, profile);
    return g;
}

// A negative pitch matches any pitch; tick and tag must match exactly.
bool hasTraceNote(const CompositionTrace& t, int tick, int pitch, const char* tag)
{
    return std::any_of(t.lineNotes.begin(), t.lineNotes.end(), [&](const TraceNote& n) {
        return n.tick == tick && (pitch < 0 || n.pitch == pitch) && n.tag == tag;
    });
}
} // namespace

TEST_F(MelodyLineEngineTest, noteTimingAndLoudnessRules)
{
    struct OctaveCase
    {
        bool darkNight;
        float darkness, energy;
        int octave;
    };
    // Only the first row reaches octave 5. The others each give one reason to drop to 4: darkness
    // 0.8, the darkNight flag even at darkness 0.2, and energy 0.8 instead of 0.9.
    for (const auto& c : { OctaveCase { false, 0.5f, 0.9f, 5 }, OctaveCase { false, 0.8f, 0.9f, 4 },
                           OctaveCase { true, 0.2f, 0.9f, 4 }, OctaveCase { false, 0.5f, 0.8f, 4 } })
    {
        GrooveStyle g;
        g.darkNight = c.darkNight;
        g.darkness = c.darkness;
        g.energy = c.energy;
        EXPECT_EQ(melodyOctave(g), c.octave) << c.darkness << " " << c.energy;
    }
    // Step 3 lies at 3 * 240 = 720 and swing 0.25 moves it 28 ticks later, to 748, while step 4
    // stays on the grid at 960. Bar 2 begins at step 32, so its step 1 without swing is 33 * 240 =
    // 7920.
    EXPECT_EQ(lineNoteStart(0, 3, 0.25f, 240), 748);
    EXPECT_EQ(lineNoteStart(0, 4, 0.25f, 240), 960);
    EXPECT_EQ(lineNoteStart(2, 1, 0.0f, 240), (32 + 1) * 240);
    // One step is shortened by 6 ticks, from 240 to 234; a length of 0 still sounds for half a
    // step, 120.
    EXPECT_EQ(lineNoteDuration(1, 240), 234);
    EXPECT_EQ(lineNoteDuration(0, 240), 120);
    EXPECT_EQ(lineNoteVelocity(0.9f, 0.6f, true), 109);
    EXPECT_EQ(lineNoteVelocity(0.9f, 0.6f, false), 103);

    // The fourth equal pitch is re-chosen; the one after it counts as the first repeat again.
    RepeatGuard guard;
    // The guard keeps its count between calls, so the order of pitches matters. It fires on the
    // fourth 60, starts counting again, and so fires on the seventh; the change to 62 begins a new
    // count.
    std::vector<bool> rechosen;
    for (int pitch : { 60, 60, 60, 60, 60, 60, 60, 60, 62, 62 })
        rechosen.push_back(guard.mustRechoose(pitch));
    EXPECT_EQ(rechosen, (std::vector<bool> { false, false, false, true, false, false, true, false, false, false }));
}

TEST_F(MelodyLineEngineTest, composedBeatsCarryTheLineInTheirLanes)
{
    const char* genres[] = { "trap", "boombap", "rnb", "drill", "house", "country" };
    for (const auto* genre : genres)
        for (int seed : { 1, 12345 })
        {
            // The reset also restores the composer switches, so the engine must be enabled after
            // it, anew for each beat.
            zarvik::test::resetMelodyStores();
            composerSwitches().lineEngineEnabled = true;
            const auto beat = composeRequest({ genre, "dark", "", seed });
            const auto& lane = beat.track(TrackId::Melody).notes;
            const auto& parts = beat.trackParts(TrackId::Melody);
            ASSERT_EQ(parts.size(), beat.melodyLayers.size()) << genre;
            size_t layerNotes = 0;
            for (size_t j = 0; j < parts.size(); ++j)
            {
                EXPECT_EQ(parts[j].instId, beat.melodyLayers[j].instId);
                EXPECT_EQ(parts[j].notes.size(), beat.melodyLayers[j].notes.size());
                layerNotes += beat.melodyLayers[j].notes.size();
            }
            // The total is needed beside the counts per part: a note whose channel belongs to no
            // part would escape those.
            EXPECT_EQ(lane.size(), layerNotes) << genre << " " << seed;
            for (size_t j = 0; j < parts.size(); ++j)
            {
                const auto inPart = std::count_if(lane.begin(), lane.end(),
                                                  [j](const Note& n) { return n.ch == static_cast<int>(j) + 1; });
                EXPECT_EQ(static_cast<size_t>(inPart), beat.melodyLayers[j].notes.size()) << genre << " part " << j;
            }
            const auto lead = std::find_if(beat.melodyLayers.begin(), beat.melodyLayers.end(),
                                           [](const TrackPart& p) { return p.role == "lead"; });
            ASSERT_NE(lead, beat.melodyLayers.end()) << genre;
            EXPECT_FALSE(lead->notes.empty()) << genre << " " << seed;
            // Channels count from 1, so the lead at index 0 plays on channel 1.
            const int leadPart = static_cast<int>(lead - beat.melodyLayers.begin()) + 1;
            for (const auto& n : lead->notes)
            {
                EXPECT_LT(n.start, beat.bars * beat.ppq * 4) << genre;
                EXPECT_EQ(n.ch, leadPart) << genre;
            }
        }
}

TEST_F(MelodyLineEngineTest, silencesAndPickupsAreTraced)
{
    int pickups = 0, silences = 0;
    for (int seed = 1; seed <= 12; ++seed)
        for (const char* genre : { "trap", "drill" })
        {
            zarvik::test::resetMelodyStores();
            const auto g = growLine(genre, "dark", seed * 7919, 0.6f);
            const auto& t = g.result.trace;
            EXPECT_TRUE(t.newEngine);
            for (const auto& entry : t.xf)
            {
                if (entry.startsWith("pickup@"))
                {
                    const int bar = entry.fromFirstOccurrenceOf("@", false, false).getIntValue();
                    EXPECT_NE(bar, 0);
                    // A pickup sits on step 14 of the bar named after the "@": for bar 3 that is
                    // (48 + 14) * 240 = 14880.
                    EXPECT_TRUE(hasTraceNote(t, (bar * 16 + 14) * 240, -1, "pickup_approach")) << entry;
                    ++pickups;
                }
                if (entry.startsWith("silence@"))
                {
                    const int bar = entry.fromFirstOccurrenceOf("@", false, false).getIntValue();
                    // A silent bar leaves a marker with pitch 0 on its first tick; 3840 is 16
                    // steps of 240.
                    EXPECT_TRUE(hasTraceNote(t, bar * 3840, 0, "rest_intentional")) << entry;
                    ++silences;
                }
            }
            EXPECT_EQ(t.notes, g.result.noteCount);
            EXPECT_TRUE(t.xf[t.xf.size() - 1].startsWith("notes="));
        }
    // Without these counts the test would pass even if no seed ever produced a pickup or a
    // silence.
    EXPECT_GT(pickups, 0);
    EXPECT_GT(silences, 0);
}

TEST_F(MelodyLineEngineTest, leadLayerIsFoundOrAdded)
{
    TrackPart counter;
    counter.role = "counter";
    counter.instId = "counter-keys";
    counter.gain = 0.7f;
    counter.notes.push_back(makeNote(0, 480, 67, 90, 1, -1.0f, "counter-keys", 0.7f));
    std::vector<TrackPart> onlyCounter { counter };
    // With no lead among the given layers, one is appended after the counter, so it gets index 1
    // and channel 2, and the counter keeps its note.
    const auto g = growLine("trap", "dark", 42, -1.0f, &onlyCounter);
    ASSERT_EQ(g.beat.melodyLayers.size(), 2u);
    EXPECT_EQ(g.beat.melodyLayers[1].role, "lead");
    EXPECT_FLOAT_EQ(g.beat.melodyLayers[1].gain, 0.88f);
    EXPECT_EQ(g.beat.melodyLayers[0].notes.size(), 1u);
    for (const auto& n : g.beat.melodyLayers[1].notes)
    {
        EXPECT_EQ(n.ch, 2);
        EXPECT_FLOAT_EQ(n.gain, 0.88f);
    }
    const auto& lane = g.beat.track(TrackId::Melody).notes;
    ASSERT_EQ(lane.size(), 1u + g.beat.melodyLayers[1].notes.size());
    EXPECT_EQ(lane[0].ch, 1);
    EXPECT_EQ(lane[0].patchId, "counter-keys");

    // The lead's velocities are the line's scaled by the layer gain.
    TrackPart loud;
    loud.role = "lead";
    loud.gain = 1.0f;
    auto quiet = loud;
    quiet.gain = 0.5f;
    std::vector<TrackPart> a { loud }, b { quiet };
    // Both runs start from the same stores and seed, so the layer gain is the only difference
    // between them.
    zarvik::test::resetMelodyStores();
    const auto full = growLine("rnb", "romantic", 9, -1.0f, &a);
    zarvik::test::resetMelodyStores();
    const auto half = growLine("rnb", "romantic", 9, -1.0f, &b);
    const auto& fn = full.beat.melodyLayers[0].notes;
    const auto& hn = half.beat.melodyLayers[0].notes;
    ASSERT_EQ(fn.size(), hn.size());
    ASSERT_FALSE(fn.empty());
    for (size_t i = 0; i < fn.size(); ++i)
    {
        // nearbyint rounds halves to the even number by default: 109 becomes 54.5 and then 54, 103
        // becomes 51.5 and then 52. The floor of 1 matters because a MIDI note-on with velocity 0
        // means note-off.
        EXPECT_EQ(hn[i].vel, std::max(1, (int) std::nearbyint((float) fn[i].vel * 0.5f)));
        EXPECT_FLOAT_EQ(hn[i].gain, 0.5f);
    }
}

TEST_F(MelodyLineEngineTest, goldenLineEngineBeatsAreReproducedExactly)
{
    const auto golden = juce::File(ZARVIK_SOURCE_DIR).getChildFile("tests/golden/line-engine-beats.txt");
    ASSERT_TRUE(golden.existsAsFile())
        << "make it with: zarvik-dev compose --line-engine --write-golden tests/golden/line-engine-beats.txt";
    juce::StringArray actual, expected;
    actual.addLines(lineEngineBeatDocument());
    expected.addLines(golden.loadFileAsString());
    // The common lines are compared before the lengths, so a failure names the first line that
    // differs rather than just two sizes.
    for (int i = 0; i < std::min(actual.size(), expected.size()); ++i)
        ASSERT_EQ(actual[i], expected[i]) << "line " << i;
    ASSERT_EQ(actual.size(), expected.size());
}
