#pragma once

#include <juce_core/juce_core.h>

// Process-wide values that steer how beats are composed and traced. They are read
// and written on the message thread only (the composer runs there), so they carry
// no lock; every processor instance in the process shares them.

// Prompt, seed and take id of the last composition, kept so it can be regenerated and rated.
struct ListenAbState
{
    juce::String genre;
    juce::String emotion;
    juce::String reference;
    juce::String query;
    juce::String title;
    juce::String artist;
    juce::String source;
    bool verified = false;
    int seed = 0;
    int composedSeed = 0;
    juce::String takeId;
    bool locked = false;

    // What the user typed as the reference: the query, else the reference composed with.
    juce::String rawReference() const { return query.isNotEmpty() ? query : reference; }
};

struct ComposerSwitches
{
    int engineMode = 0; // 0 no choice, 1 Legacy (engine A), 2 Perf (engine B), 3 Current
    bool variantB = false;
    bool traceEnabled = false;
    bool phaseAEnabled = true;
    bool lineEngineEnabled = false;
};

ListenAbState& listenAbState();
ComposerSwitches& composerSwitches();

// What creating the editor does: its A/B strip selects the current engine with tracing on.
void applyEditorComposerSwitches();

// Puts the switches and the listening state back to their process-start values.
// Tests call it so that results never depend on the order they run in.
void resetComposerSwitchesForTesting();

// True when Phase A is on and the genre text, lower-cased without "-" and blanks,
// contains "hiphop".
bool isHipHopPhaseA(const juce::String& genreText);
