#pragma once

#include "core/ChartClimate.h"
#include "style/StyleProfile.h"

#include <vector>

// Style profiles and the requests behind them as JSON, with every field in a fixed
// order, so that one request always prints the same text.

juce::var styleProfileToVar(const StyleProfile& profile);

// Indented JSON with "\n" line ends on every platform.
juce::String styleJsonText(const juce::var& value);

juce::var chartClimateToVar(const ChartClimate& climate);
ChartClimate chartClimateFromVar(const juce::var& value);

struct StyleRequest
{
    juce::String genre;
    juce::String emotion;
    juce::String reference;
    int seed = 0;
    ChartClimate climate;
};

// The requests and the profiles they build, one entry per request.
juce::String styleProfileDocument(const std::vector<StyleRequest>& requests);

// The requests of a document; empty when the text is not one.
std::vector<StyleRequest> styleRequestsFromDocument(const juce::String& text);
