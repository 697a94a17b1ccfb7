#pragma once

#include "core/SongModel.h"

#include <vector>

// Text and file forms of a composed beat for the developer tool and the golden tests: each
// is a pure function of the beat, so one seed always writes the same bytes.

// Header fields and every lane with its parts and notes.
juce::String beatToJson(const Beat& beat);

// A Standard MIDI File at the beat's ppq, one track per lane (drum lanes and FX SAMPLES on
// channel 10, the rest on channel 1). A note ends where the next note of its pitch in the lane
// starts, so every note-on has one note-off, and each track ends on the loop's last bar line.
juce::MemoryBlock beatToMidiFile(const Beat& beat);

// One line per note of every lane, in lane order, for byte-for-byte comparisons.
juce::String beatNoteDump(const Beat& beat);

struct BeatRequest
{
    juce::String genre, emotion, reference;
    int seed = 1;
};

// The requests whose note dumps are kept as golden files.
const std::vector<BeatRequest>& goldenBeatRequests();

// Composes a request as the composition road does, with the post-compose passes that
// exist so far, and returns the loop.
Beat composeRequest(const BeatRequest& request);

// Sets the composer switches as the program does for an engine mode: 3 as an open editor
// sets them (variant B, tracing and Phase A on), any other mode over the start values.
void applyEngineModeSwitches(int engineMode);

// Every golden request with its note dump, as one text, composed under the switches of the
// engine mode; beyond mode 0 each dump also names the beat's style summary, which tells
// the performer that played it.
juce::String goldenBeatDocument(int engineMode = 0);
