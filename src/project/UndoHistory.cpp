#include "project/UndoHistory.h"

void UndoHistory::push(HistoryEntry entry)
{
    if (index >= 0 && index < size() - 1)
        entries.erase(entries.begin() + index + 1, entries.end());

    if (!entries.empty())
    {
        auto& last = entries.back();
        if (last.tree.isEquivalentTo(entry.tree) && last.genre == entry.genre)
        {
            last.label = entry.label;
            last.lyrics = entry.lyrics;
            index = size() - 1;
            return;
        }
    }

    entries.push_back(std::move(entry));
    if (size() > maxEntries)
        entries.erase(entries.begin(), entries.begin() + (size() - maxEntries));
    index = size() - 1;
}

const HistoryEntry* UndoHistory::stepBack()
{
    if (index < 1)
        return nullptr;
    --index;
    return &entries[(size_t) index];
}

const HistoryEntry* UndoHistory::stepForward()
{
    if (!canRedo())
        return nullptr;
    ++index;
    return &entries[(size_t) index];
}

HistoryEntry* UndoHistory::current() noexcept
{
    return index >= 0 && index < size() ? &entries[(size_t) index] : nullptr;
}

juce::String UndoHistory::positionText() const
{
    if (index < 0 || index >= size())
        return {};
    return entries[(size_t) index].label + "  (" + juce::String(index + 1) + "/" + juce::String(size()) + ")";
}
