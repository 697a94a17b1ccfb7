#pragma once

#include <juce_core/juce_core.h>

// Web links and folders handed to the desktop: the opener ("xdg-open") is started with the
// link or the folder as its one argument, never through a shell, so no text from an ad,
// a feed or a file name can become a command.
namespace link_opener
{
// True for an absolute http or https address with a host, made only of the characters that
// RFC 3986 allows outside quotes (no blanks, no quotes, no braces, no control characters),
// in which every "%" starts a two-digit escape. Blanks around the link do not count.
bool isWebLink(const juce::String& link);

// Starts the opener with the link; false, starting nothing, for anything isWebLink refuses
// or when the opener cannot be started. Never waits for the opener.
bool openWebLink(const juce::String& link);

// Shows a folder (for a file: its folder) in the file manager the same way; false when it
// does not exist or the opener cannot be started.
bool revealInFileManager(const juce::File& fileOrFolder);
} // namespace link_opener
