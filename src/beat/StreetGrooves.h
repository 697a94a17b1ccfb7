#pragma once

#include "core/SongModel.h"
#include "style/StyleProfile.h"

#include <utility>
#include <vector>

// The street-trap drum layer and the trap grooves read from the user's drum MIDI files.
// Both write straight into the beat's part lists and lanes and never touch the composer's
// shared generator.

struct GrooveEvent
{
    double beat = 0.0; // quarter notes from the clip start, 0 <= beat < 32
    int velocity = 0;
};

struct GrooveClip
{
    std::vector<GrooveEvent> events; // ascending by beat, one per 1/960-quarter position
    int bars = 0;                    // 1..8; 0 for the empty clip
};

using GrooveHit = std::pair<int, int>; // beat tick, velocity

// Replaces drums and low end with the fixed street groove when the style key is "street"
// or starts with "trap-".
void applyStreetDrumStyle(Beat& beat, const StyleProfile& profile);

int addStreetPart(Beat& beat, int track, const juce::String& word, const juce::String& role, float gain);

// Kick and 808, hats and snare from the trap folder's drum MIDI files; an empty folder
// means the trap genre folder's "MIDI". True when at least one clip was applied.
bool applyTrapMidiGrooves(Beat& beat, const StyleProfile& profile, const juce::File& folder);

GrooveClip findGrooveMidiFile(const juce::File& folder, const juce::String& word, uint32_t seedIndex);
GrooveClip parseGrooveMidi(const juce::File& file);
std::vector<GrooveHit> tileGroove(const Beat& beat, const GrooveClip& clip);
void addGrooveNote(Beat& beat, int track, int start, int length, int pitch, int velocity, int partIndex);
void clearTrackNotes(Beat& beat, int track);

// The chord root of the tick's bar in the 808 register 29..43.
int streetBarPitch(const Beat& beat, int scaleKind, int tick);
