#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <vector>

// Reading the user's own MIDI files (drum grooves, phrases) safely: folders are walked
// without following linked folders, so a link cycle cannot trap the walk, and a file is
// only parsed when it is small and timed in ticks per quarter note.

constexpr juce::int64 maxUserMidiFileBytes = 1048576;

// Every ".mid" or ".midi" file (any letter case) in the folder and its sub-folders,
// sorted by full path in case-sensitive character order.
std::vector<juce::File> listMidiFilesBelow(const juce::File& folder);

// Reads a file of at most 1 MiB as a Standard MIDI File; false when it is larger, cannot
// be opened or parsed, or its time division is not a positive ticks-per-quarter value.
// On success ticksPerQuarter holds that division and the event times stay in ticks.
bool readUserMidiFile(const juce::File& file, juce::MidiFile& midi, int& ticksPerQuarter);

// A time-signature meta event that is anything but 4/4.
bool isNonCommonTimeSignature(const juce::MidiMessage& message);
