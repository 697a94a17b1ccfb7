#pragma once

#include <juce_core/juce_core.h>

// Text from a file that the program later reads as a number goes through the framework's
// String conversions, whose digit loops overflow on some inputs: an exponent of ten or more
// digits, or a minus sign before the one magnitude that wraps to the lowest integer. A
// document holding such text is refused whole, before any of it is converted.
namespace number_text
{
// Whether getIntValue, getLargeIntValue and getDoubleValue all stay defined on the text.
bool convertsSafely(const juce::String& text) noexcept;

// The same for every attribute and text of the element and its children.
bool convertsSafely(const juce::XmlElement& element) noexcept;

// The same for every string inside the value (object properties and array items included).
bool convertsSafely(const juce::var& value) noexcept;
} // namespace number_text
