#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cmath>
#include <limits>

// Readers for settings trees: a missing key keeps the value the caller passes in. Trees come
// from host states and project files that anyone may have edited, so a number that is not
// finite, or too large for the field, reads as the fallback too: nothing that is not a
// number ever reaches a field.
namespace settings_tree
{
// The value brought into lowest..highest; fallback when it is not a number at all.
template <typename Number>
Number clampFinite(Number value, Number lowest, Number highest, Number fallback) noexcept
{
    if (!std::isfinite(value))
        return fallback;
    return value < lowest ? lowest : (value > highest ? highest : value);
}

// A property as a double: numbers as they are, text as the framework parses it. Nothing when
// absent or not finite.
inline bool readNumber(const juce::ValueTree& tree, const juce::Identifier& key, double& out)
{
    const auto* property = tree.getPropertyPointer(key);
    if (property == nullptr || property->isVoid())
        return false;
    const double value = property->isString() ? property->toString().trim().getDoubleValue()
                                              : static_cast<double>(*property);
    if (!std::isfinite(value))
        return false;
    out = value;
    return true;
}

inline float readFloat(const juce::ValueTree& tree, const juce::Identifier& key, float fallback)
{
    double value = 0.0;
    if (!readNumber(tree, key, value) || std::abs(value) > (double) std::numeric_limits<float>::max())
        return fallback;
    return static_cast<float>(value);
}

inline int readInt(const juce::ValueTree& tree, const juce::Identifier& key, int fallback)
{
    double value = 0.0;
    if (!readNumber(tree, key, value))
        return fallback;
    constexpr auto lowest = (double) std::numeric_limits<int>::min();
    constexpr auto highest = (double) std::numeric_limits<int>::max();
    return static_cast<int>(value < lowest ? lowest : (value > highest ? highest : value));
}

inline bool readBool(const juce::ValueTree& tree, const juce::Identifier& key, bool fallback)
{
    return static_cast<bool>(tree.getProperty(key, fallback));
}
} // namespace settings_tree
