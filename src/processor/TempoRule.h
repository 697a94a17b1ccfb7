#pragma once

#include <juce_core/juce_core.h>

// How a composition's tempo is chosen: an explicit request wins, then the composer's own
// tempo when asked for or when it matched a reference, else the tempo the user has set;
// a learned average pulls un-referenced composed tempos towards the user's habit.
struct TempoRuleInput
{
    int composedBpm = 140;
    int requestedBpm = 0; // 60..200 is a request, anything else is none
    bool useComposedTempo = false;
    bool matchedReference = false;
    float bpmParameter = 140.0f;
    int tasteSamples = 0;
    float tasteBpm = 140.0f;
    juce::String reference; // the reference the beat was composed from
};

int takeTempo(const TempoRuleInput& input);
