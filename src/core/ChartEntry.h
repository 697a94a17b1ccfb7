#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

// One chart observation: a song at a position of one chart feed.
struct ChartEntry
{
    juce::String title;
    juce::String artist;
    juce::String region;    // "US", "UK", ... or "global"
    juce::String family;    // catalogue genre id of the song's family, or empty
    juce::String genre;     // the feed's own genre text
    juce::String source;    // the feed's name
    juce::String chartDate; // as the feed gives it; empty when it gives none
    int32_t rank = 0;       // 1-based; 0 when the feed gives none
};

// The US number-one song.
struct ChartTopSong
{
    bool ok = false;
    juce::String title;
    juce::String artist;
    juce::String family { "pop" };
    juce::String source { "Billboard Hot 100" };
    juce::String chartDate;
};
