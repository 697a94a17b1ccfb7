#include "project/UndoHistory.h"

#include "project/SongTree.h"

juce::ValueTree HistoryEntry::tree() const { return song_tree::writeBeat(beat, pluginFx); }

namespace
{
// True when the two songs' trees cannot be equivalent: a whole-number or flag property
// differs, or a lane holds a different number of notes or parts (so of children). Most
// new steps are told apart here without building either tree.
bool surelyDifferentTrees(const Beat& a, const Beat& b)
{
    if (a.seed != b.seed || a.bpm != b.bpm || a.bars != b.bars || a.rootNote != b.rootNote
        || a.isMinor != b.isMinor || a.fullSong != b.fullSong)
        return true;
    for (size_t lane = 0; lane < a.tracks.size(); ++lane)
        if (a.tracks[lane].notes.size() != b.tracks[lane].notes.size() || a.parts[lane].size() != b.parts[lane].size())
            return true;
    return false;
}

bool sameSong(const HistoryEntry& a, const HistoryEntry& b)
{
    return !surelyDifferentTrees(a.beat, b.beat) && a.tree().isEquivalentTo(b.tree());
}
} // namespace

void UndoHistory::push(HistoryEntry entry)
{
    if (index >= 0 && index < size() - 1)
        entries.erase(entries.begin() + index + 1, entries.end());

    if (!entries.empty())
    {
        auto& last = entries.back();
        if (last.genre == entry.genre && sameSong(last, entry))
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
