/*
 * Pins how UndoHistory stores its entries and moves through them: it keeps a limited number, drops
 * redo steps on a push, and only relabels the last entry when song and genre are unchanged. The
 * tests push entries from entryFor, then move with stepBack and stepForward, which return null at
 * an end. Whether two songs are the same depends on what is saved of them, so a difference in
 * unsaved data adds no step.
 */
#include "project/UndoHistory.h"

#include <gtest/gtest.h>

namespace
{
// The seed makes entries with different song numbers count as different songs, so pushing them
// adds steps. The two notes give the comparison test something to alter, and the tempo, 100 +
// song, shows which entry it came from.
HistoryEntry entryFor(int song, const juce::String& label, const juce::String& genre = "trap")
{
    HistoryEntry e;
    e.beat.seed = song;
    e.beat.track(TrackId::Kick).notes = { Note {}, Note {} };
    e.genre = genre;
    e.label = label;
    e.lyrics = "lyrics " + label;
    e.tempo = 100 + song;
    return e;
}
} // namespace

TEST(UndoHistory, keepsTheNewestTwentyFourEntries)
{
    UndoHistory history;
    for (int i = 0; i < 30; ++i)
        history.push(entryFor(i, "Generate " + juce::String(i)));
    EXPECT_EQ(history.size(), 24);
    EXPECT_EQ(history.currentIndex(), 23);
    EXPECT_EQ(history.positionText(), "Generate 29  (24/24)");
    // From index 23, twenty-three steps reach index 0. Thirty pushes with twenty-four kept leave
    // entry 30 - 24 = 6 as the oldest.
    for (int i = 0; i < 23; ++i)
        ASSERT_NE(history.stepBack(), nullptr);
    EXPECT_EQ(history.current()->label, "Generate 6") << "the six oldest were dropped";
    EXPECT_EQ(history.stepBack(), nullptr);
}

TEST(UndoHistory, pushAfterUndoDropsTheRedoSteps)
{
    UndoHistory history;
    for (int i = 0; i < 5; ++i)
        history.push(entryFor(i, "G" + juce::String(i)));
    history.stepBack();
    history.stepBack();
    EXPECT_EQ(history.currentIndex(), 2);
    EXPECT_TRUE(history.canRedo());
    // At index 2 of five entries, the push removes indices 3 and 4 and then adds one: 3 + 1 = 4
    // entries, with the new one current.
    history.push(entryFor(9, "new"));
    EXPECT_EQ(history.size(), 4);
    EXPECT_EQ(history.currentIndex(), 3);
    EXPECT_FALSE(history.canRedo());
    EXPECT_EQ(history.current()->label, "new");
}

TEST(UndoHistory, sameSongAndGenreOnlyRelabelsTheLastEntry)
{
    UndoHistory history;
    history.push(entryFor(1, "Generate"));
    auto open = entryFor(1, "Open");
    open.emotion = "other";
    open.tempo = 180;
    // The seed and notes match, so no step is added. The label and lyrics are taken from the new
    // entry, while the old tempo of 100 + 1 remains.
    history.push(open);
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history.current()->label, "Open");
    EXPECT_EQ(history.current()->lyrics, "lyrics Open");
    EXPECT_EQ(history.current()->tempo, 101) << "tempo and emotion stay as they were";
    EXPECT_EQ(history.current()->emotion, "");

    // The song is the same here; the genre alone is enough to make a new step.
    history.push(entryFor(1, "Other genre", "house"));
    EXPECT_EQ(history.size(), 2);
}

// Entries that agree on seed, tempo and note counts are still told apart by what their
// trees hold, down to one note's text or gain and the effect rack's state.
TEST(UndoHistory, songsAlikeButForOneValueAreSeparateSteps)
{
    struct Case
    {
        const char* what;
        void (*change)(HistoryEntry&);
        int expectedSize;
    };
    const Case cases[] = {
        { "nothing", [](HistoryEntry&) {}, 1 },
        { "a note's pitch", [](HistoryEntry& e) { e.beat.track(TrackId::Kick).notes[1].pitch = 61; }, 2 },
        { "a note's gain", [](HistoryEntry& e) { e.beat.track(TrackId::Kick).notes[0].gain = 0.5f; }, 2 },
        { "the kit's name", [](HistoryEntry& e) { e.beat.kitName = "other"; }, 2 },
        { "the effect rack", [](HistoryEntry& e) { e.pluginFx = juce::ValueTree("PluginFx").setProperty("x", 1, nullptr); }, 2 },
        { "an empty rack for none", [](HistoryEntry& e) { e.pluginFx = juce::ValueTree("PluginFx"); }, 1 },
        { "the melody layers, which are not saved", [](HistoryEntry& e) { e.beat.melodyLayers.resize(1); }, 1 },
    };
    for (const auto& c : cases)
    {
        // A fresh history for each case keeps the expected size at 1 for a relabel and 2 for a new
        // step.
        UndoHistory history;
        history.push(entryFor(3, "first"));
        auto second = entryFor(3, "second");
        c.change(second);
        history.push(second);
        EXPECT_EQ(history.size(), c.expectedSize) << c.what;
        // Holds in both outcomes, since a relabelled entry and an added one both carry the newest
        // label.
        EXPECT_EQ(history.current()->label, "second") << c.what;
    }
}

TEST(UndoHistory, stepsStopAtBothEnds)
{
    UndoHistory history;
    // On an empty history both directions give null and the position text is empty, so callers
    // must be ready for a missing entry.
    EXPECT_EQ(history.stepForward(), nullptr);
    EXPECT_EQ(history.stepBack(), nullptr);
    EXPECT_EQ(history.positionText(), "");
    history.push(entryFor(1, "one"));
    EXPECT_FALSE(history.canUndo());
    EXPECT_EQ(history.stepBack(), nullptr);
    EXPECT_EQ(history.stepForward(), nullptr);
    history.push(entryFor(2, "two"));
    EXPECT_TRUE(history.canUndo());
    ASSERT_NE(history.stepBack(), nullptr);
    EXPECT_EQ(history.current()->label, "one");
    ASSERT_NE(history.stepForward(), nullptr);
    EXPECT_EQ(history.positionText(), "two  (2/2)");
}
