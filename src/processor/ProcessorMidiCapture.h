#pragma once

#include "processor/ZarvikTrelmProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>

// The processor's own MIDI output for the first `seconds` of its song, played offline from
// the start in blocks as a host would call it, then stopped so that every note ends; one
// track at 960 ticks per quarter at the song's tempo, each note-on with exactly one note-off and
// the end of track on the bar line that closes the captured time.
juce::MidiFile captureProcessorMidi(ZarvikTrelmProcessor& processor, double seconds, double sampleRate = 44100.0,
                                    int blockSize = 512);
