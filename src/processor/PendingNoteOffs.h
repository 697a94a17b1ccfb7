#pragma once

#include "processor/TimeOrderedMidi.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>

// Note-offs still owed to the MIDI output, counted in samples from the current block's
// start rather than in song position, so a loop wrap, a seek or a host jump can never
// strand a note. The list is fixed in size: the audio thread never allocates for it.
class PendingNoteOffs
{
public:
    static constexpr int capacity = 1024;

    // Owes a note-off `samplesFromBlockStart` samples from now (at or after this block's end).
    // When the list is full the note-off goes out at once, at the block's last sample.
    void add(juce::MidiBuffer& midi, TimeOrderedMidi& events, int channel, int note, int samplesFromBlockStart,
             int blockSamples) noexcept;
    // Takes back an owed note-off of that key due that many samples from this block's start;
    // false when none is owed.
    bool remove(int channel, int note, int samplesFromBlockStart) noexcept;
    // Sends the note-offs that fall inside this block of n samples.
    void sendDue(juce::MidiBuffer& midi, TimeOrderedMidi& events, int blockSamples) noexcept;
    // The block is over: what is owed moves n samples closer.
    void advance(int blockSamples) noexcept;
    // Sends everything owed at one offset: the transport stopped or jumped.
    void sendAll(juce::MidiBuffer& midi, int sampleOffset) noexcept;
    int size() const noexcept { return count; }

private:
    struct Entry
    {
        int samplesLeft = 0;
        int8_t channel = 1;
        int8_t note = 0;
    };
    std::array<Entry, capacity> entries {};
    int count = 0;
};
