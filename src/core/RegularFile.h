#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// Opening files that someone else may have put in place. A path can name a pipe that blocks
// the first read for ever, a device that never ends or a link that leads out of the folder
// it seems to lie in; these open only what is a plain file.
namespace regular_file
{
// True when the path, links followed, names a plain file: not a folder, pipe, socket or device.
bool isRegularFile(const juce::File& file);

// The plain file at the path (links followed), opened for reading without ever waiting on
// a pipe or device; nothing when it is anything else or cannot be opened.
std::unique_ptr<juce::InputStream> open(const juce::File& file);

// The whole plain file at the path (links followed), read only when it holds at most maxBytes;
// false, with `bytes` left empty, for anything else.
bool readAll(const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& bytes);

// The plain file of that name directly inside the folder, never through a link; nothing
// when it is absent, a link or anything but a plain file.
std::unique_ptr<juce::InputStream> openInFolder(const juce::File& folder, const juce::String& name);
} // namespace regular_file
