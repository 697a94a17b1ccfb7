#pragma once

#include <juce_core/juce_core.h>

// The files through which the engine, the renderer scripts and the take import meet: one
// renderer folder per user and one folder per take inside its "Takes".
namespace take_files
{
// The renderer's folder in the user's application data.
juce::File defaultRendererFolder();

// Larger than any record, mix or status file a take holds.
constexpr juce::int64 maxJsonBytes = 32 * 1024 * 1024;

// A missing, empty, malformed or oversized file, or anything but a plain file, reads as an
// empty object.
juce::var readJsonObject(const juce::File& file);

// The file a take's record names, by its full path or relative to the folder ("AI Beat.wav",
// "cloud-tracks/kick.wav"); an invalid File for a path with a ".." step or one outside the
// folder, since a take's files live in its take folder.
juce::File fileInTake(const juce::File& takeFolder, const juce::String& name);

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
