/*
 * Checks how a take's tempo is chosen, then drives whole processors through seeded, online, undone
 * and overtaken compositions. The tempo table calls takeTempo directly, while the other tests
 * compose and read the outcome back through the getters, the history and the process-wide
 * listenAbState. Because composer memory and stores outlive a processor, each composition test
 * resets them before it builds one. Online takes finish on the message loop, so nothing of them
 * can be checked until messages have been run.
 */
#include "beat/BeatDump.h"
#include "composition/MelodicPatches.h"
#include "online/MessageThreadWait.h"
#include "processor/ProcessorFixtures.h"
#include "processor/TempoRule.h"
#include "support/LoopbackHttpServer.h"

#include <cstdlib>

using namespace zarvik::test;

namespace
{
struct TempoRuleCase
{
    const char* what;
    TempoRuleInput input;
    int expected;
};

// The two middle flags sit side by side with the same type, so swapping them compiles without
// complaint. With the default of zero samples the taste tempo has no effect, and only the blend
// cases need to pass one.
TempoRuleInput tempoRuleInput(int composed, int requested, bool useComposed, bool matched, float parameterBpm,
                              int samples = 0, float tasteBpm = 140.0f, const char* reference = "")
{
    TempoRuleInput in;
    in.composedBpm = composed;
    in.requestedBpm = requested;
    in.useComposedTempo = useComposed;
    in.matchedReference = matched;
    in.bpmParameter = parameterBpm;
    in.tasteSamples = samples;
    in.tasteBpm = tasteBpm;
    in.reference = reference;
    return in;
}

// A composition as a fresh process makes it: the per-process composer memory is cleared first.
void generateFreshRoadTake(ZarvikTrelmProcessor& processor, const juce::String& genre, int seed, int requestedBpm)
{
    resetComposerSwitchesForTesting();
    MelodicPatchRegistry::instance().resetForTesting();
    processor.generate(genre, "dark", "", seed, true, requestedBpm, false);
}
} // namespace

TEST(TempoRule, requestsComposedTemposParameterAndLearnedBlend)
{
    // A request out of range is ignored, not clamped: 250 and 59 both fall back to the parameter's
    // 133. Composed and parameter tempos are clamped instead, 230 to 200 and 20 to 60. In the
    // blend, a composed 140 moves 14 of the 40 BPM toward the learned 100, giving 126, for one
    // sample as for three. A reference blocks the blend only from three letters after trimming,
    // and an out-of-range request blocks it too.
    const TempoRuleCase cases[] = {
        { "no request takes the parameter", tempoRuleInput(90, 0, false, false, 133.0f), 133 },
        { "parameter halves go to even", tempoRuleInput(90, 0, false, false, 132.5f), 132 },
        { "250 is not a request", tempoRuleInput(90, 250, false, false, 133.0f), 133 },
        { "59 is not a request", tempoRuleInput(90, 59, false, false, 133.0f), 133 },
        { "a request wins", tempoRuleInput(90, 120, true, true, 133.0f), 120 },
        { "the composed tempo when asked for", tempoRuleInput(90, 0, true, false, 133.0f), 90 },
        { "the composed tempo of a matched reference", tempoRuleInput(90, 0, false, true, 133.0f), 90 },
        { "composed tempos are clamped", tempoRuleInput(230, 0, true, false, 133.0f), 200 },
        { "parameter tempos are clamped", tempoRuleInput(90, 0, false, false, 20.0f), 60 },
        { "learned blend", tempoRuleInput(140, 0, true, false, 133.0f, 1, 100.0f), 126 },
        { "blend over a two-letter reference", tempoRuleInput(140, 0, true, false, 133.0f, 3, 100.0f, "  ab "), 126 },
        { "no blend with a reference", tempoRuleInput(140, 0, true, false, 133.0f, 1, 100.0f, "abc"), 140 },
        { "no blend without learned takes", tempoRuleInput(140, 0, true, false, 133.0f, 0, 100.0f), 140 },
        { "no blend for a tempo above the range", tempoRuleInput(140, 250, true, false, 133.0f, 1, 100.0f), 140 },
        { "no blend for a request", tempoRuleInput(140, 120, true, false, 133.0f, 1, 100.0f), 120 },
        { "no blend for the parameter tempo", tempoRuleInput(140, 0, false, false, 133.0f, 1, 100.0f), 133 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(takeTempo(c.input), c.expected) << c.what;
}

TEST(CompositionRoad, aSeededTakeBecomesTheSongWithItsTempoTakeIdAndHistoryStep)
{
    resetProcessWideStores();
    ZarvikTrelmProcessor processor;
    // Old lyrics and a running transport are set up first, so the later checks can show that
    // composing clears the one and stops the other.
    processor.setLyrics("old words", false);
    processor.setPlaying(true);
    int stateChanges = 0;
    // Attached after the setup calls, so the single change expected below is the one made by
    // generate.
    processor.onStateChanged = [&] { ++stateChanges; };

    processor.generate("trap", "dark", "", 4242, false, 120, false);

    const auto beat = processor.getBeat();
    EXPECT_EQ(beat.bpm, 120);
    EXPECT_EQ(processor.parameterValueOr("bpm", 0.0f), 120.0f);
    EXPECT_TRUE(beat.fullSong) << "the loop is arranged into a song";
    EXPECT_FALSE(processor.isPlaying());
    EXPECT_EQ(processor.getPendingSeekBeats(), 0.0);
    EXPECT_TRUE(processor.getLyrics().isEmpty());
    EXPECT_TRUE(processor.isBeatReady());
    EXPECT_EQ(processor.getStatusText(), "TRAP  |  " + ZarvikTrelmProcessor::keyName(beat.rootNote)
                                             + (beat.isMinor ? " minor" : " major") + "  |  120 BPM  |  "
                                             + juce::String(beat.bars) + " bars");
    EXPECT_EQ(processor.getBeatSnapshot()->seed, beat.seed) << "the audio thread sees the new song";
    EXPECT_EQ(processor.historySize(), 1);
    EXPECT_TRUE(processor.historyPositionText().startsWith("Generate (4242)"));
    EXPECT_EQ(stateChanges, 1);

    // Keeps the seed that was asked for apart from the seed of the finished beat, which needn't be
    // equal.
    const auto& listen = listenAbState();
    EXPECT_EQ(listen.seed, 4242);
    EXPECT_EQ(listen.composedSeed, beat.seed);
    EXPECT_TRUE(listen.locked);
    // The seed appears in the take id padded to five digits, 4242 as 04242.
    EXPECT_TRUE(listen.takeId.contains("04242")) << listen.takeId;
    EXPECT_EQ(processor.getGenre(), listen.genre);
}

TEST(CompositionRoad, equalRequestsGiveEqualSongsAndSeedZeroDrawsAFreshSeed)
{
    resetProcessWideStores();
    ZarvikTrelmProcessor first, second;
    // The composer's memory is cleared before each of the two takes. Otherwise the first could
    // influence the second, and equal seeds would no longer prove equal songs.
    generateFreshRoadTake(first, "boombap", 7, 0);
    generateFreshRoadTake(second, "boombap", 7, 0);
    EXPECT_EQ(beatNoteDump(first.getBeat()), beatNoteDump(second.getBeat()));

    generateFreshRoadTake(first, "boombap", 0, 0);
    // Has to be read now, because the next take overwrites this shared state.
    const int drawnFirst = listenAbState().seed;
    generateFreshRoadTake(first, "boombap", 0, 0);
    const int drawnSecond = listenAbState().seed;
    EXPECT_NE(drawnFirst, drawnSecond);
    EXPECT_NE(drawnFirst, 0);
    // A drawn seed isn't put in the label: two spaces follow the word, where a given seed 7 would
    // read "Generate (7)".
    EXPECT_TRUE(first.historyPositionText().startsWith("Generate  (")) << first.historyPositionText();
}

TEST(CompositionRoad, undoAndRedoWalkTenCompositionsExactly)
{
    resetProcessWideStores();
    ZarvikTrelmProcessor processor;
    // Holds what the processor reported right after each take, so undo and redo are compared with
    // its real state and not with the arguments passed in.
    struct Step
    {
        juce::String genre, emotion, reference, lyrics, label;
        int tempo;
    };
    const char* genres[] = { "trap", "boombap", "rnb", "house", "drill" };
    std::vector<Step> steps;
    for (int i = 0; i < 10; ++i)
    {
        const int seed = 100 + i;
        // Even takes have no reference and odd ones do, so each undo or redo step must either
        // restore a text or clear one.
        const juce::String reference = i % 2 == 0 ? juce::String() : "night walk " + juce::String(i);
        processor.generate(genres[i % 5], "mood " + juce::String(i), reference, seed, false, 70 + 10 * i, false);
        // Composing clears the lyrics, so the words are set afterwards. They must join the entry
        // just made: a separate entry would push the history past ten, and undo would then stop on
        // the wrong state.
        processor.setLyrics("words " + juce::String(i), true);
        steps.push_back({ processor.getGenre(), processor.getEmotion(), processor.getReference(),
                          processor.getLyrics(), "Generate (" + juce::String(seed) + ")", processor.getTempo() });
        EXPECT_EQ(steps.back().tempo, 70 + 10 * i);
    }
    ASSERT_EQ(processor.historySize(), 10);

    const auto expectStep = [&](size_t i) {
        const auto& s = steps[i];
        EXPECT_EQ(processor.getGenre(), s.genre) << i;
        EXPECT_EQ(processor.getEmotion(), s.emotion) << i;
        EXPECT_EQ(processor.getReference(), s.reference) << i;
        EXPECT_EQ(processor.getLyrics(), s.lyrics) << i;
        EXPECT_EQ(processor.getStatusText(), "History: " + s.label) << i;
        EXPECT_EQ(processor.getTempo(), s.tempo) << i;
        // The parameter is checked as well as the song's tempo, since undo has to bring both back
        // together.
        EXPECT_EQ(processor.parameterValueOr("bpm", 0.0f), (float) s.tempo) << i;
    };
    // Ten takes leave the position on index 9, so the first undo lands on 8 and the ninth on 0.
    // The next one has nowhere to go and returns false.
    for (int i = 8; i >= 0; --i)
    {
        ASSERT_TRUE(processor.undo());
        expectStep((size_t) i);
    }
    EXPECT_FALSE(processor.undo());
    // Redo starts from index 0, so its first step lands on 1 and its ninth on 9, the newest take.
    for (int i = 1; i < 10; ++i)
    {
        ASSERT_TRUE(processor.redo());
        expectStep((size_t) i);
    }
    EXPECT_FALSE(processor.redo());
}

TEST(CompositionRoad, theTwentyFifthCompositionDropsTheOldest)
{
    resetProcessWideStores();
    ZarvikTrelmProcessor processor;
    for (int seed = 1; seed <= 25; ++seed)
        processor.generate("lofi", "calm", "", seed, false, 90, false);
    // One more take than the history holds. Seed 1 falls out, so undoing to the end stops at seed
    // 2.
    EXPECT_EQ(processor.historySize(), 24);
    // undo() does the work in the condition and ends the loop by returning false at the oldest
    // entry.
    while (processor.undo())
    {
    }
    EXPECT_TRUE(processor.historyPositionText().startsWith("Generate (2)")) << processor.historyPositionText();
}

TEST(CompositionRoad, onlineRoadNeedsAnAccountAndDropsAPlanOvertakenByANewerTake)
{
    resetProcessWideStores();
    ZarvikTrelmProcessor processor;
    int done = 0;
    processor.generateWithAiOnline("trap", "dark", "", true, 0, [&] { ++done; });
    // Checked without running messages: when signed out, the callback comes before the call
    // returns.
    EXPECT_EQ(done, 1) << "signed out: only the callback";
    EXPECT_TRUE(processor.getStatusText().isEmpty());
    EXPECT_EQ(processor.historySize(), 0);

    AccountSession session;
    session.token = "token";
    processor.getAccountManager().setSession(session);

    processor.generateWithAiOnline("trap", "dark", "", true, 0, [&] { ++done; });
    EXPECT_EQ(processor.getStatusText(), "Composing...");
    ASSERT_TRUE(runMessagesUntil([&] { return done == 2; }, 20000));
    EXPECT_EQ(processor.historySize(), 1);
    EXPECT_TRUE(processor.historyPositionText().startsWith("Generate  (")) << processor.historyPositionText();

    processor.generateWithAiOnline("house", "euphoric", "", true, 0, [&] { ++done; });
    // Composed before any messages are run, so the online plan comes back to a processor that has
    // already moved on.
    processor.generate("rnb", "romantic", "", 11, false, 95, false);
    const auto newer = processor.getBeat();
    runPendingMessages();
    // The count stays at 2 because a dropped plan doesn't report completion either.
    EXPECT_EQ(done, 2) << "the overtaken plan composes nothing";
    EXPECT_EQ(processor.historySize(), 2);
    EXPECT_EQ(beatNoteDump(processor.getBeat()), beatNoteDump(newer));
}

TEST(CompositionRoad, aPlanQueuedBeforeTheProcessorIsGoneIsDropped)
{
    resetProcessWideStores();
    // Declared outside the inner block, because the callback refers to it and may still be queued
    // when the processor is gone.
    bool called = false;
    {
        ZarvikTrelmProcessor processor;
        AccountSession session;
        session.token = "token";
        processor.getAccountManager().setSession(session);
        processor.generateWithAiOnline("trap", "dark", "", true, 0, [&] { called = true; });
    }
    runPendingMessages();
    EXPECT_FALSE(called);
}

TEST(CompositionRoad, onlineRoadComposesFromTheChatServicePlanWhenAKeyIsSet)
{
    resetProcessWideStores();
    LoopbackHttpServer chat;
    // The plan is JSON carried as a string inside the reply's own JSON, hence the double escaping.
    // Both layers must parse for the plan to be read.
    chat.setReply("/v1/chat/completions", 200,
                  "{\"choices\":[{\"message\":{\"content\":\"{\\\"summary\\\":\\\"AI night drive\\\",\\\"energy\\\":0.4}\"}}]}");
    ::setenv("ZARVIK_AI_API_KEY", "key-2", 1);
    ::setenv("ZARVIK_AI_BASE_URL", (chat.baseUrl() + "/v1").toRawUTF8(), 1);
    ZarvikTrelmProcessor processor;
    AccountSession session;
    session.token = "token";
    processor.getAccountManager().setSession(session);
    int done = 0;
    processor.generateWithAiOnline("trap", "dark", "", true, 0, [&] { ++done; });
    // The outcome is kept and asserted only after the variables are removed. A failed fatal check
    // returns at once and would leave the key and address set for later tests.
    const bool finished = runMessagesUntil([&] { return done == 1; }, 20000);
    ::unsetenv("ZARVIK_AI_API_KEY");
    ::unsetenv("ZARVIK_AI_BASE_URL");
    ASSERT_TRUE(finished);
    // Fatal, because front() below needs at least one request.
    ASSERT_EQ(chat.requestCount("/v1/chat/completions"), 1);
    // The quotes are matched with their backslashes, since the prompt travels as a string within
    // the request's JSON.
    EXPECT_TRUE(chat.requests().front().body.contains("genre=\\\"trap\\\" emotion=\\\"dark\\\""));
    EXPECT_EQ(processor.historySize(), 1);
}
