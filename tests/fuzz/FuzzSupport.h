#pragma once

#include "generation/NeuralBeatEngine.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

namespace zarvik::fuzz
{
// Once per process, before anything else: a fresh HOME, service addresses on unused loopback
// ports, and the framework's message thread, as the test binary has them.
void setUp();

// A scratch folder inside that HOME, emptied before each use.
juce::File freshFolder(const juce::String& name);

// The input written to a file of that name in a fresh scratch folder.
juce::File writeInput(const juce::String& folderName, const juce::String& fileName, const uint8_t* data, size_t size);

// The input as text the way the program turns outside bytes into text.
juce::String inputText(const uint8_t* data, size_t size);

// The engine's render lock under a name of this run's own, so that a fuzz run never holds the
// lock a program or test on the same machine waits for.
void useOwnRenderLock(NeuralBeatEngine& engine);

// Seeds name the take folder of the run that reads them by this word, since every run has a
// HOME of its own; withTakeFolder puts that folder's full path in its place.
constexpr const char* takeFolderWord = "@TAKE@";
juce::String withTakeFolder(const juce::String& text, const juce::File& takeFolder);

// A take folder as the local renderer leaves it: "beat.wav" (three seconds of stereo at 8 kHz),
// "kick.wav" and "other.wav" stems, and "result.json", "request.json" and
// "transcription.json" naming them by their full paths.
void writeSeedTake(const juce::File& folder);
} // namespace zarvik::fuzz

// libFuzzer's entry points; FuzzSupport.cpp gives every target the same start.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
