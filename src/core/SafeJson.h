#pragma once

#include <juce_core/juce_core.h>

// Every JSON text the program reads, from a file, an attribute, a web reply or a child's output,
// goes through here. The framework's parser overflows on integers of 19 or more digits and on
// exponents of ten digits and recurses once per level of nesting without a limit, so the text is
// read by the program's own parser, which refuses deep nesting and converts numbers safely.
namespace safe_json
{
// Deeper than any document the program reads or writes.
constexpr int maxDepth = 64;

// The parsed value; void for text that is refused or does not parse, or whose strings the
// framework cannot convert to numbers safely (see NumberText.h). Numbers beyond the int range
// come back as 64-bit integers, so that no conversion of them is undefined.
juce::var parse(const juce::String& text);

// The file's value; void for a missing file or one longer than maxBytes. Bytes that are not
// UTF-8 are read as Latin-1, as a hand-edited file saved in an older encoding means them.
juce::var parseFile(const juce::File& file, juce::int64 maxBytes = 64 * 1024 * 1024);

// The number clamped to lo..hi, with fallback for a non-number or NaN: what to use before
// converting a value read from outside to an integer.
double clampedNumber(const juce::var& value, double lo, double hi, double fallback) noexcept;
int clampedInt(const juce::var& value, int lo, int hi, int fallback) noexcept;
} // namespace safe_json
