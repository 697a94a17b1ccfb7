#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// What a MIDI file we write must hold for a DAW to read it as the beat sounds: every
// note-on ends with exactly one note-off, and the track ends on the loop's last bar line.

// A note-on that arrives while the same pitch sounds on the same channel first ends the
// sounding note there; a note-off for a pitch that no longer sounds is dropped. The
// sequence must be in time order.
void endOverlappingNotes(juce::MidiMessageSequence& sequence);

// Ends the track at endTick: a note still sounding then ends there, a note that would start
// there or later is left out with its note-off, other events past it are dropped, and an
// end-of-track event (the only one) stands at endTick.
void closeTrackAt(juce::MidiMessageSequence& sequence, double endTick);

// One note as a file holds it: from its note-on tick to its note-off tick on one channel.
struct SoundingSpan
{
    int start = 0, end = 0, channel = 1, pitch = 0;
    juce::uint8 velocity = 1;
};

// The notes of a track as they sound, one key (channel and pitch) at a time: a note ends
// where the next note of its key starts, and two that start together on one key are one
// note, the louder and the longer of them. In start order; every span lasts at least a tick.
std::vector<SoundingSpan> soundingSpans(std::vector<SoundingSpan> notes);

// The spans as note-ons and note-offs, in time order, each note-off at a tick before the
// next note-on of its key.
void addSpans(juce::MidiMessageSequence& sequence, const std::vector<SoundingSpan>& spans);
