/*
 * Checks the preset prompts and the A/B listening commands that recompose a locked take with
 * another engine. A first generate fills the shared A/B state with seed, genre and take id; the
 * developer command reuses these, sets the composer switches and renames the take, and a rating
 * then records them as a line of JSON. The switches, the A/B state and the ratings file outlive a
 * processor, so the A/B tests reset them before building one.
 */
#include "processor/ListenPresets.h"
#include "processor/ProcessorFixtures.h"
#include "core/TakeLogs.h"

using namespace zarvik::test;

TEST(ListenPresets, eightPromptsWithTheSameSeedsFoundByIdOrDisplayName)
{
    ASSERT_EQ(listenPresets().size(), 8u);
    for (const auto& preset : listenPresets())
    {
        EXPECT_EQ(preset.bpm, 0) << preset.id;
        EXPECT_TRUE(preset.reference.isEmpty()) << preset.id;
        EXPECT_EQ(preset.seeds, (std::array<int, 5> { 42, 99, 1001, 31415, 7777 })) << preset.id;
    }
    // The search ignores case and outer spaces and matches a whole id or display name: " uk drill
    // " finds ukdrill, but "drill" alone finds nothing, and neither does a blank text.
    const struct
    {
        const char* text;
        const char* id; // nullptr: nothing found
    } cases[] = {
        { " uk drill ", "ukdrill" }, { "DARK_HIPHOP", "dark_hiphop" }, { "r&b", "rnb" },
        { "Boom Bap", "boombap" },   { "drill", nullptr },            { "   ", nullptr },
    };
    for (const auto& c : cases)
    {
        const auto* found = findListenPreset(c.text);
        if (c.id == nullptr)
            EXPECT_EQ(found, nullptr) << c.text;
        else
            EXPECT_TRUE(found != nullptr && found->id == c.id) << c.text;
    }
    EXPECT_EQ(findListenPreset("boombap")->genre, "Boom-Bap");
}

TEST(ListenAb, regeneratingBeforeAnyCompositionOnlyExplains)
{
    resetProcessWideStores();
    ZarvikTrelmProcessor processor;
    processor.devAbGenerate(1);
    EXPECT_EQ(processor.getStatusText(), "DEV A/B: generate once first to lock seed/prompt.");
    processor.devPhaseAGenerate(false);
    EXPECT_EQ(processor.getStatusText(), "DEV Phase A A/B: generate once first to lock seed/prompt.");
    // The refused commands must leave the switches at their reset values, because these are shared
    // by the whole process and would change the next composition.
    EXPECT_EQ(composerSwitches().engineMode, 0);
    EXPECT_FALSE(composerSwitches().variantB);
    EXPECT_TRUE(composerSwitches().phaseAEnabled);
    EXPECT_EQ(processor.historySize(), 0);
}

TEST(ListenAb, engineBRecomposesTheLockedSeedAtTheSameTempoUnderANewTakeId)
{
    resetProcessWideStores();
    ZarvikTrelmProcessor processor;
    processor.generate("trap", "dark", "", 4242, false, 133, false);
    // Kept as a copy, since the next generation writes a new id into the same state.
    const auto firstTake = listenAbState().takeId;
    EXPECT_TRUE(firstTake.endsWith("A")) << firstTake;

    composerSwitches().lineEngineEnabled = true; // a developer seam turned it on
    // The argument is not the engine mode: 1 selects mode 2, which ratings call "perf". The
    // command also turns tracing on and the line engine off, whatever they were before.
    processor.devAbGenerate(1);
    EXPECT_EQ(listenAbState().seed, 4242);
    EXPECT_EQ(processor.getTempo(), 133);
    EXPECT_EQ(composerSwitches().engineMode, 2);
    EXPECT_TRUE(composerSwitches().traceEnabled);
    EXPECT_FALSE(composerSwitches().lineEngineEnabled);
    // Both takes share the id up to its last letter, so the pair can be matched in the logs: the A
    // at the end becomes B.
    EXPECT_EQ(listenAbState().takeId, firstTake.dropLastCharacters(1) + "B");
    EXPECT_TRUE(processor.historyPositionText().startsWith("Generate (4242)")) << processor.historyPositionText();
    EXPECT_EQ(processor.getListenSeed(), processor.getBeat().seed);

    ASSERT_TRUE(processor.recordListenRating(4, "punchy"));
    const auto lines = juce::StringArray::fromLines(listenRatingsFile().loadFileAsString().trim());
    // The reset emptied the ratings, so one rating leaves exactly one line.
    ASSERT_EQ(lines.size(), 1);
    const auto rating = juce::JSON::parse(lines[0]);
    EXPECT_EQ(rating["takeId"].toString(), listenAbState().takeId);
    EXPECT_EQ((int) rating["seed"], 4242);
    EXPECT_EQ(rating["engine"].toString(), "perf");
    EXPECT_EQ(rating["genre"].toString(), listenAbState().genre);
    EXPECT_EQ((int) rating["score"], 4);
    EXPECT_EQ(ZarvikTrelmProcessor::listenLogPaths(),
              compositionTraceFile().getFullPathName() + "  |  take "
                  + takeLogFile(listenAbState().takeId).getFullPathName());
}

// With no take there is no per-take log either, so the paths text holds just the trace file,
// without the separator. The rating falls back to the seed of the song the processor starts with.
TEST(ListenAb, aRatingBeforeAnyCompositionNamesAnUnknownTakeAndTheSongSeed)
{
    resetProcessWideStores();
    ZarvikTrelmProcessor processor;
    ASSERT_TRUE(processor.recordListenRating(3, ""));
    const auto rating = juce::JSON::parse(listenRatingsFile().loadFileAsString().trim());
    EXPECT_EQ(rating["takeId"].toString(), "unknown");
    EXPECT_EQ((int) rating["seed"], processor.getBeat().seed);
    EXPECT_EQ(ZarvikTrelmProcessor::listenLogPaths(), compositionTraceFile().getFullPathName());
}
