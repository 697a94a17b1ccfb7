#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

// Every XML document the program reads from a file, a host or a stored attribute goes
// through here. The framework's parser never returns on some processing instructions inside
// an element, recurses once per level of nesting (a few thousand levels overflow a small
// thread stack) and keeps malformed UTF-8, so the bytes are checked before it sees them.
namespace safe_xml
{
// Deeper than any document the program writes, and far below what overflows a stack.
constexpr int maxDepth = 64;

// Whether the parser may be given these bytes: well-formed UTF-8 (after an optional
// byte-order mark) holding a strictly well-formed document of the kind the program writes:
// no document type declaration, no processing instruction after the prolog, ASCII names,
// quoted attribute values without '<', only the five named and numeric character references,
// matching end tags, and elements nested at most maxDepth deep.
bool isParsable(const char* bytes, size_t size) noexcept;

// The document element, or null when the bytes are refused, do not parse, or hold text that
// the framework cannot convert to a number safely (see NumberText.h).
std::unique_ptr<juce::XmlElement> parse(const char* bytes, size_t size);
std::unique_ptr<juce::XmlElement> parse(const juce::String& text);

// The file's document element; null for a missing file, one longer than maxBytes, or one
// that is refused.
std::unique_ptr<juce::XmlElement> parseFile(const juce::File& file, juce::int64 maxBytes);

// The document inside a host's state block as the plug-in stores it (a magic number, the
// text's length, the UTF-8 text); null for anything else.
std::unique_ptr<juce::XmlElement> parseHostState(const void* data, int sizeInBytes);
} // namespace safe_xml
