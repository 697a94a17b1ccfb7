/*
 * Refills an editable combo box from a vocabulary table and selects the row that a given text
 * stands for. Both fill functions clear the box, add the rows while noting the id of a matching
 * one, and leave the final choice to one shared helper. Changes to the box are made without
 * notifying its listeners.
 */
#include "ui/VocabularyBoxes.h"

#include "style/GenreCatalogue.h"
#include "style/MoodVocabulary.h"

namespace
{
// The items are in; selects the matched one, else shows the text as the box's own.
void selectEntry(juce::ComboBox& box, int matched, const juce::String& text)
{
    // JUCE reserves item id 0 for no selection, so a matched of 0 can safely mean that no row
    // fitted.
    box.setEditableText(true);
    if (matched > 0)
        box.setSelectedId(matched, juce::dontSendNotification);
    else if (text.isNotEmpty())
        box.setText(text, juce::dontSendNotification);
    else
        box.setSelectedId(1, juce::dontSendNotification);
}
} // namespace

void fillGenreComboBox(juce::ComboBox& box, const juce::String& genreText)
{
    box.clear(juce::dontSendNotification);
    const auto c = canonicalGenreId(genreText);
    const auto t = normaliseCatalogGenreText(genreText);
    int number = 0, matched = 0;
    for (int i = 0; i < genreCatalogSize; ++i)
    {
        const auto& row = genreCatalog()[i];
        const juce::String id(row.id);
        if (id == "trap")
            continue;
        // Counts shown rows only, so ids stay consecutive across the skipped one: if "trap" were
        // at index 3, index 2 would get id 3 and index 4 id 4.
        ++number;
        box.addItem(row.label, number);
        // A text whose canonical id is "trap" has no row of its own, so it selects the "hiphop"
        // row. The loop runs on after a match, so a later matching row would win.
        if (c == id || (c == "trap" && id == "hiphop") || normaliseCatalogGenreText(row.label) == t ||
            normaliseCatalogGenreText(id) == t)
            matched = number;
    }
    selectEntry(box, matched, genreText);
}

void fillMoodComboBox(juce::ComboBox& box, const juce::String& moodText)
{
    box.clear(juce::dontSendNotification);
    const auto t = normaliseMoodText(moodText);
    // The canonical key is looked up only for a known mood; for other texts the normalised
    // comparisons below decide.
    const auto m = isKnownMood(moodText) != nullptr ? canonicalMood(moodText) : juce::String();
    int matched = 0;
    for (int i = 0; i < moodOptionCount; ++i)
    {
        const auto& row = moodOptions()[i];
        box.addItem(row.display, i + 1);
        if (m == row.key || t == normaliseMoodText(row.display) || t == normaliseMoodText(row.key))
            matched = i + 1;
    }
    selectEntry(box, matched, moodText);
}
