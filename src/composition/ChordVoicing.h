#pragma once

#include "core/Lcg48.h"

#include <juce_core/juce_core.h>

#include <vector>

// How a chord's tones are spread over the keyboard. The names go into layers and traces.
enum class VoicingStyle : int
{
    shell = 0,
    triad = 1,
    seventh = 2,
    open = 3,
    spread = 4,
    broken = 5,
    stab = 6,
};

// Values outside 0..6 are named "triad".
juce::String voicingStyleName(VoicingStyle style);

struct TaggedNoteList
{
    std::vector<int> notes; // MIDI notes, ascending, no duplicates
    VoicingStyle style = VoicingStyle::triad;
    juce::String tag { "triad" };
};

// Chord tones come already placed in the wanted octave. Fullness and complexity are 0..1;
// previousTop is the top note of the chord before (0 or below for none). Draws once or twice.
TaggedNoteList buildVoicing(int root, int third, int fifth, int seventh, float fullness, float complexity,
                            bool extensions, int previousTop, Lcg48& rng);

// Moves the notes by whole octaves so that the last note lands closest to the reference.
void nearestOctaveToLast(std::vector<int>& notes, int referencePitch);
