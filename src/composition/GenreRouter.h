#pragma once

#include "style/StyleProfile.h"

#include <juce_core/juce_core.h>

// Which modules treat a beat of a genre, and whether the performance engine may run.
struct GenreRoute
{
    juce::String genre;
    juce::String sub;
    juce::String composition;
    juce::String performance;
    juce::String harmony;
    juce::String instrument;
    juce::String groove;
    bool pe = false;
    bool peRefused = false;
    juce::String label;
};

// Routes beats by genre. The latest route is one process-wide value without a lock:
// beats are composed one at a time on the message thread.
class GenreRouter
{
public:
    static GenreRoute route(const juce::String& genreId, const juce::String& genre, bool darkNight);
    static GenreRoute routeForProfile(const StyleProfile& profile);
    static juce::String routeKey(const StyleProfile& profile);
    static juce::String routeKey(const juce::String& genreId, const juce::String& genre);

    // Stores the route, prints its line and appends it to the composition trace log.
    static void trace(const GenreRoute& route);
    static juce::String traceText(const GenreRoute& route);

    static GenreRoute lastRoute();

    // Empties the latest route, so that tests never depend on the order they run in.
    static void resetForTesting();
};

// Whether the performance pass runs for the profile, by the composer's engine mode.
// Computes a route, so it replaces the latest route (except for country and folk).
bool performanceEngineEnabledFor(const StyleProfile& profile);

bool isCurrentPeGenre(const juce::String& genreId, const juce::String& genre);
bool isCountryFolk(const juce::String& text);
bool isPerformerGenre(const juce::String& text);

// The function of a bar within an eight-bar phrase plan.
enum class PhraseFunction : int
{
    establish = 0,
    develop = 1,
    layerShift = 2,
    cadence = 3,
};

// Values outside 0..3 are named "establish".
juce::String phraseFunctionName(PhraseFunction function);
PhraseFunction phraseFunctionForBar(int bar);
