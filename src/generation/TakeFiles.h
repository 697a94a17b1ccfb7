#pragma once

#include <juce_core/juce_core.h>

// The files through which the engine, the renderer scripts and the take import meet: one
// renderer folder per user and one folder per take inside its "Takes".
namespace take_files
{
// The renderer's folder in the user's application data.
juce::File defaultRendererFolder();

// A missing, empty or malformed file reads as an empty object.
juce::var readJsonObject(const juce::File& file);

// Multi-line JSON with CR LF line ends, written beside the target and moved over it.
bool writeJsonFile(const juce::File& target, const juce::var& value);
bool writeTextFile(const juce::File& target, const juce::String& text);

// "Takes"/<new 32 lower-case hex digits>, with missing parents; an invalid File on failure.
juce::File createTakeFolder(const juce::File& rendererFolder);

bool isTakeFolderName(const juce::String& name);
} // namespace take_files

// The argument list of a renderer script: interpreter, script, job file.
juce::StringArray makeScriptCommand(const juce::String& interpreter, const juce::File& script, const juce::File& jobFile);

// Where generations go: the configured service, "" for the local renderer, else the
// account service's address.
juce::String generationBaseUrl();
