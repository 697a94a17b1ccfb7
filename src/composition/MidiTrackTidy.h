#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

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
