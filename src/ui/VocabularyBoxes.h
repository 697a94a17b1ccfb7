#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The genre and mood boxes of the editor: both list their vocabulary, take typed text and
// select the entry a text stands for, without telling the box's listeners.

// The 21 catalogue genres (the trap row is shown by the first item, ids 1..21); the entry
// for the text is selected, else a non-empty text stands as the box's own text, else item 1.
void fillGenreComboBox(juce::ComboBox& box, const juce::String& genreText);

// The 17 moods (ids 1..17); only a text that is one of them selects it, any other non-empty
// text stands as the box's own text; an empty text selects item 1.
void fillMoodComboBox(juce::ComboBox& box, const juce::String& moodText);
