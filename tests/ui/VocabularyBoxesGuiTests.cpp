/*
 * Checks how a genre or mood text fills its combo box: which row is selected, what the box then
 * shows and that it stays editable. One box is refilled for every case, so the row counts also
 * show that a refill replaces the old rows. Known names match whatever their case, an empty text
 * selects the first row, and an unknown text stays visible with nothing selected.
 */
#include "support/DesktopEvents.h"
#include "ui/VocabularyBoxes.h"

#include <gtest/gtest.h>

namespace
{
struct BoxCase
{
    const char* text;
    int selectedId;    // 0: nothing selected
    const char* shown; // the box's text afterwards
};

void expectBox(const juce::ComboBox& box, const BoxCase& c)
{
    EXPECT_EQ(box.getSelectedId(), c.selectedId) << c.text;
    EXPECT_EQ(box.getText(), juce::String::fromUTF8(c.shown)) << c.text;
    EXPECT_TRUE(box.isTextEditable()) << c.text;
}

struct ChangeCounter : juce::ComboBox::Listener
{
    int changes = 0;
    void comboBoxChanged(juce::ComboBox*) override { ++changes; }
};
} // namespace

TEST(VocabularyBoxes, GenreBoxListsTheCatalogueWithoutTheTrapRowAndSelectsWhatTheTextNames)
{
    // Several texts may lead to one row, whose own name is then shown: "k-pop" selects id 5 and
    // reads "Pop".
    const BoxCase cases[] = {
        {"trap", 1, "Hip Hop/Trap/Rap"},
        {"Hip Hop/Trap/Rap", 1, "Hip Hop/Trap/Rap"},
        {"hip-hop", 1, "Hip Hop/Trap/Rap"},
        {"Drill", 3, "Drill"},
        {"r&b", 4, "R&B"},
        {"Drum & Bass", 20, "Drum & Bass"},
        {"dancehall", 21, "Dancehall"},
        {"k-pop", 5, "Pop"},
        {"", 1, "Hip Hop/Trap/Rap"},
        {"synthwave", 0, "synthwave"},
    };
    juce::ComboBox box;
    ChangeCounter counter;
    box.addListener(&counter);
    for (const auto& c : cases)
    {
        fillGenreComboBox(box, c.text);
        EXPECT_EQ(box.getNumItems(), 21) << c.text;
        EXPECT_EQ(box.getItemText(0), "Hip Hop/Trap/Rap");
        EXPECT_EQ(box.getItemText(1), "Boom-Bap");
        // Row ids start at 1 because 0 means no selection, so index 20 has id 21.
        EXPECT_EQ(box.getItemId(20), 21);
        expectBox(box, c);
    }
    // A combo box can post its change message instead of calling listeners at once, so the queue
    // must run before the count means anything.
    zarvik::test::runPendingMessages();
    EXPECT_EQ(counter.changes, 0);
    box.removeListener(&counter);
}

TEST(VocabularyBoxes, MoodBoxSelectsOnlyOneOfTheSeventeenMoods)
{
    const BoxCase cases[] = {
        {"dark", 1, "Dark"},
        {" DARK ", 1, "Dark"},
        {"heartbreak", 9, "Heartbreak"},
        {"Melodic", 17, "Melodic"},
        {"dark, confident", 0, "dark, confident"},
        {"evil", 0, "evil"},
        {"", 1, "Dark"},
    };
    juce::ComboBox box;
    for (const auto& c : cases)
    {
        fillMoodComboBox(box, c.text);
        EXPECT_EQ(box.getNumItems(), 17) << c.text;
        EXPECT_EQ(box.getItemText(16), "Melodic");
        expectBox(box, c);
    }
}
