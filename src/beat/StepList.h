#pragma once

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <vector>

// A short list of sixteenth steps that fits in a constant table row, so the groove tables
// read like the grids a drummer writes: one row a line, steps in playing order.
struct StepList
{
    static constexpr int capacity = 16;

    int count = 0;
    int steps[capacity] {};

    constexpr StepList() = default;
    constexpr StepList(std::initializer_list<int> list)
    {
        for (const int s : list)
            if (count < capacity)
                steps[count++] = s;
    }

    std::vector<int> toVector() const { return std::vector<int>(steps, steps + count); }
};

// Style families are lower-case words already, so an exact comparison is the right one.
inline bool genreIsOneOf(const juce::String& genre, std::initializer_list<const char*> words)
{
    for (const auto* w : words)
        if (genre == w)
            return true;
    return false;
}
