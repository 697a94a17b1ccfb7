#pragma once

#include "core/SongModel.h"

#include <juce_data_structures/juce_data_structures.h>

#include <optional>
#include <vector>

// The one stored form of a song: a value tree of type "Arrangement" holding the song's
// properties, the effect rack's "PluginFx" tree and one "Track" per lane with its notes and
// parts. Host state, project files and the undo history all embed it, so the same reader
// serves typed trees in memory and text attributes parsed from XML.
namespace song_tree
{
extern const juce::Identifier arrangementType;
extern const juce::Identifier pluginFxType;

// The song as an "Arrangement" tree, with a copy of pluginFx as its first child.
juce::ValueTree writeBeat(const Beat& beat, const juce::ValueTree& pluginFx);

// The song of an "Arrangement" tree, or nothing when the tree is not one. Every value
// that playback or an index depends on is brought into its range, so a damaged file
// plays instead of crashing.
std::optional<Beat> readBeat(const juce::ValueTree& tree);
} // namespace song_tree

void writeNotesToTree(juce::ValueTree& parent, const std::vector<Note>& notes);
std::vector<Note> readNotesFromTree(const juce::ValueTree& parent);
