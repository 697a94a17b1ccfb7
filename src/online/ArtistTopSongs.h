#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

// An artist's current top song, from the chart store, the Billboard mirrors or Deezer.
struct ArtistTopSong
{
    bool found = false;
    juce::String title;
    juce::String artist;
    juce::String source; // "billboard", "us_charts", "apple" or "deezer"
    int32_t rank = 0;    // lower is better
};

// Both texts are normalised song texts. A short key matches only as whole words at the start,
// the end or between spaces; from four characters on it may sit anywhere, so featured-artist
// credits ("x feat key", "a x key") are found too.
bool artistNameMatches(const juce::String& key, const juce::String& candidate);

// 0 (no match), 1000 (the same name), 800 (leads the credit), 500 (featured) or 600 (other).
int artistMatchScore(const juce::String& key, const juce::String& candidate);

// These block on the network; call them from a background job.
ArtistTopSong fetchBillboardArtistTopSong(const juce::String& artist);
ArtistTopSong fetchDeezerArtistTopSong(const juce::String& artist);

ArtistTopSong parseBillboardArtistTopSong(const juce::String& text, const juce::String& key);
