#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

// Bytes from outside the program become text only through these functions. The framework's
// strings keep malformed UTF-8 as it is and later step over the end of a truncated sequence,
// so a sequence is checked before it is ever handed to juce::String.
namespace utf8_text
{
// Whether the bytes are well-formed UTF-8: no stray continuation byte, no truncated or
// overlong sequence, no surrogate and nothing above U+10FFFF.
bool isValid(const void* bytes, size_t size) noexcept;

// The bytes as text. Well-formed UTF-8 is taken as it is; otherwise every byte that does not
// start a well-formed sequence is read as a Latin-1 character, which is what older MIDI packs
// and web servers that do not say their encoding usually mean. Text stops at a zero byte.
juce::String fromBytes(const void* bytes, size_t size);

// The file's text as fromBytes reads it (a leading UTF-8 byte-order mark dropped); false, with
// `text` left empty, for a missing file or one longer than maxBytes.
bool readFile(const juce::File& file, juce::int64 maxBytes, juce::String& text);
} // namespace utf8_text
