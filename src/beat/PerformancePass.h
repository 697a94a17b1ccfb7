#pragma once

#include "beat/PerformanceEvents.h"
#include "composition/InstrumentPlan.h"

// The performance pass: the genre's performer plays the melody layers of the performer
// genres gesture by gesture, and the gestures become the layers' notes.

// Plays the beat's melody layers and extends its style summary with the performer's id.
// Does nothing (and returns an empty context) when the engine mode keeps the layer composer.
PerformanceContext runPerformancePass(Beat& beat, const StyleProfile& style, Lcg48& rng);

// Who plays, how busy and how loud, role by role over the eight bars.
MicroTimingPlan planMicroTiming(const InstrumentPlan& plan, const StyleProfile& style, const CompingParams& comping);

// One process-wide performer per genre row, created together on the first call.
const GenrePerformer& performerForGenre(const juce::String& genre);

// Each bar's chord root at octave 5, one per bar and at least eight.
BarAnchors buildBarAnchors(const StyleProfile& style);

// Turns the events into notes of their layers and of the MELODY lane.
void realisePerformanceEvents(Beat& beat, const std::vector<PerformanceEvent>& events, Lcg48& rng);

// Plays a chord's notes one after another, upwards or downwards.
void rakeChord(Beat& beat, const PerformanceEvent& event, Lcg48& rng);

// The note keeps its layer's part number and gain, so mutes, mixes and rendered sounds
// of that part still apply to it.
void addPerformedNote(Beat& beat, int layerIndex, int start, int length, int pitch, int velocity);

// " | PE:<id>" after an existing summary, "PE:<id>" in place of an empty one.
void appendPerformerToSummary(juce::String& styleSummary, const juce::String& performerId);
