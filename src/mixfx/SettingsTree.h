#pragma once

#include <juce_data_structures/juce_data_structures.h>

// Readers for settings trees: a missing key keeps the value the caller passes in.
namespace settings_tree
{
inline float readFloat(const juce::ValueTree& tree, const char* key, float fallback)
{
    return static_cast<float>(static_cast<double>(tree.getProperty(key, static_cast<double>(fallback))));
}

inline int readInt(const juce::ValueTree& tree, const char* key, int fallback)
{
    return static_cast<int>(tree.getProperty(key, fallback));
}

inline bool readBool(const juce::ValueTree& tree, const char* key, bool fallback)
{
    return static_cast<bool>(tree.getProperty(key, fallback));
}
} // namespace settings_tree
