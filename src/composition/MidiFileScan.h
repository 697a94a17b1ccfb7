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

// A meta event's type and data bytes, read within the message's own bytes: a file may declare
// more data than its track holds. Type -1 for a message that is no meta event.
struct MetaEventBytes
{
    int type = -1;
    const juce::uint8* data = nullptr;
    int length = 0;
};
MetaEventBytes metaEventBytes(const juce::MidiMessage& message) noexcept;

// A time-signature meta event that is anything but 4/4, or too short to tell.
bool isNonCommonTimeSignature(const juce::MidiMessage& message);

// A key signature's sharps (positive) or flats (negative) and its mode; false for any
// other message or a signature without both bytes.
bool readKeySignature(const juce::MidiMessage& message, int& sharpsOrFlats, bool& minor) noexcept;

// The text of a track-name event (empty for any other message); bytes that are not UTF-8 are
// read as Latin-1.
juce::String trackNameOf(const juce::MidiMessage& message);

// A tick already scaled to the beat's grid and rounded, as an int when it lies in 0..limit-1;
// -1 otherwise (NaN included), so that no huge time from a file is ever cast to an int.
int tickWithin(double roundedTick, int limit) noexcept;
