#pragma once

#include "core/SongModel.h"

#include <juce_data_structures/juce_data_structures.h>

#include <vector>

// One undo/redo step: the song and the effect rack of that moment, and the settings that
// made it. The "Arrangement" tree they stand for is built only when the step is taken.
struct HistoryEntry
{
    Beat beat;
    juce::ValueTree pluginFx;
    juce::String genre;
    juce::String emotion;
    juce::String reference;
    juce::String lyrics;
    juce::String label;
    int tempo = 140;

    // The song as an "Arrangement" tree, with a copy of pluginFx.
    juce::ValueTree tree() const;
};

// The short list of song states the user steps through, oldest first. Message thread only.
class UndoHistory
{
public:
    static constexpr int maxEntries = 24;

    // Drops the redo steps, then appends the entry, or only relabels the last one when it
    // holds the same song and genre (so "Open" right after "Generate" is one step).
    void push(HistoryEntry entry);

    // The entry that becomes current, or nullptr when there is none to step to.
    const HistoryEntry* stepBack();
    const HistoryEntry* stepForward();

    bool canUndo() const noexcept { return index > 0; }
    bool canRedo() const noexcept { return index >= 0 && index < size() - 1; }
    int size() const noexcept { return (int) entries.size(); }
    int currentIndex() const noexcept { return index; }

    // The current entry, or nullptr while the index lies outside the list.
    HistoryEntry* current() noexcept;

    // "<label>  (<position>/<count>)", empty while nothing is current.
    juce::String positionText() const;

private:
    std::vector<HistoryEntry> entries;
    int index = -1;
};
