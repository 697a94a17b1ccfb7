#pragma once

#include "composition/GrooveStyle.h"
#include "style/GenreProfile.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

struct XfBudgetEntry
{
    juce::String op;
    juce::String budget;
    float identity = 0.0f;
    juce::String role;
    int bar = 0;
};

struct TraceNote
{
    int tick = 0;
    int pitch = 0;
    int velocity = 0;
    juce::String tag; // a note role name or a rest / correction tag
};

// How one take was composed, as one line for the listening tests: it goes to the shared
// composition trace log and to the take's own log, so a rated take can be matched with
// the choices that made it.
struct CompositionTrace
{
    juce::String genre { "generic" };
    uint32_t seed = 1;
    float bpm = 120.0f;
    juce::String key;
    juce::String prog;
    juce::String profile;
    juce::String strategy;
    juce::String motifContour;
    juce::String motifDescription;
    juce::String gesture;
    juce::String pitchStrat;
    juce::String motifId;
    juce::String rhythmFp;
    juce::String anchors;
    float sil = 0.0f;
    juce::StringArray xf;
    std::vector<XfBudgetEntry> xfBudget;
    juce::String phrase;
    juce::StringArray phraseFn;
    float density = 0.5f;
    float humanize = 0.0f;
    juce::String humDetail;
    int notes = 0;
    int rests = 0;
    float q = 0.0f;
    std::vector<TraceNote> lineNotes;
    juce::String styleFamily;
    bool newEngine = false;
    juce::String takeId;
    juce::String eight08Name;
    int eight08Root = 36;
    int eight08RequestedRoot = 36;
    juce::String eight08Source { "unset" };
    juce::String instPatch;
    juce::String instLayer;
    float penalty = 0.0f;
    juce::String trendSource { "none" };
    juce::String trendVersion { "0" };
    float trendWeight = 0.0f;
    juce::StringArray roles;
    juce::StringArray fams;
    juce::StringArray perf;
    juce::StringArray voic;
    juce::String motifHint;
    juce::String refRaw;
    juce::String refSong;
    juce::String refArtist;
    juce::String refSrc { "none" };
    bool artistOnly = false;

    juce::String format() const;

    // Appends the line to the composition trace log, then writes the take's log.
    void appendToTraceLog() const;
    void writeTakeLog() const;
};

CompositionTrace makeTraceHeader(const GrooveStyle& groove, const GenreProfile& profile);

// Fixed decimals with halves away from zero, independent of the locale.
juce::String fixedDecimals(float value, int decimals);
