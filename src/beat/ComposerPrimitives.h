#pragma once

#include "core/SongModel.h"

#include <deque>
#include <vector>

// The note-writing vocabulary every composer pass shares, so that timing, clamping and
// part numbering are the same in every lane.

// Tick of a sixteenth step; odd steps are pushed late by the swing amount.
int swungStepTick(int step, float swing, int ppq);

// A note whose values are always playable: start >= 0, dur >= 1, pitch 0..127, vel 1..127.
Note makeNote(int start, int dur, int pitch, int vel, int ch, float slide, const juce::String& patchId,
              float gain = 1.0f);

void addNote(TrackPattern& lane, int start, int dur, int pitch, int vel, int ch, float slide,
             const juce::String& patchId, float gain = 1.0f);
void addLayerNote(TrackPart& part, int start, int dur, int pitch, int vel, int ch, float slide,
                  const juce::String& patchId, float gain = 1.0f);

// Names and colours the eight lanes and empties their notes.
void initBeatTracks(Beat& beat);

// The first lane with that id; nullptr when the beat has none.
TrackPattern* findTrackPattern(Beat& beat, TrackId id);

uint32_t melodicRoleColour(const juce::String& role);
uint32_t hatRoleColour(const juce::String& role);
uint32_t partRoleColour(TrackId track, const juce::String& role);

// Genres whose 808 is the long, sliding trap kind.
bool is808Family(const juce::String& genre);

// Collects one lane's parts while a composer writes them. Notes laid on a part also go
// to the lane, so the lane always holds the union of its parts.
class TrackPartBuilder
{
public:
    TrackPartBuilder(int track, TrackPattern* lane, std::vector<TrackPart> parts);

    // The returned part stays valid while the builder lives: later parts never move it.
    TrackPart& addPart(const juce::String& role, float gain);

    // 1 + the part's index; the part count when the part is not one of the builder's.
    int partNumber(const TrackPart& part) const;

    // One note for every step of the loop that the step list names within each cycle,
    // never two at one step even when the list repeats a step.
    void layStepPattern(TrackPart& part, const std::vector<int>& steps, int velocity, int lengthSteps, int bars,
                        int ppq, float swing, int pitch, const juce::String& patchId, int cycleBars);

    // Moves the parts that got notes into the beat, renumbered from 1, and drops the lane
    // notes that belong to no kept part.
    void commit(Beat& beat);

    const std::deque<TrackPart>& parts() const noexcept { return partList; }

private:
    int track;
    TrackPattern* lane;
    std::deque<TrackPart> partList;
};
