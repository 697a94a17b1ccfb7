#pragma once

#include <juce_core/juce_core.h>

// The song the user named as a reference (SONG / ARTIST box): a title and artist when they
// could be found, the text to show and look tempos up by, and what settled it.
struct ReferenceSong
{
    juce::String query;
    juce::String title;
    juce::String artist;
    juce::String display;
    juce::String source { "passthrough" };
    bool verified = false; // the song came from an artist lookup
    bool hasReference = false;

    juce::String displayText() const;
};

// Only a background job may pass allowNetwork; every other caller resolves from local data.
ReferenceSong resolveReferenceSong(const juce::String& text, bool allowNetwork);
ReferenceSong resolveArtistTopSong(const juce::String& text, bool allowNetwork);

ReferenceSong makeReferenceSong(const juce::String& query, const juce::String& title, const juce::String& artist,
                                const juce::String& source, bool verified);

// "Title - Artist", "Title by Artist" and the like; the title comes first.
bool splitTitleAndArtist(const juce::String& text, juce::String& title, juce::String& artist);
bool splitAtSeparator(const juce::String& text, const juce::String& separator, juce::String& title,
                      juce::String& artist);

// The arguments named "key" or "artist" below are normalised song texts.
bool findChartSongForText(const juce::String& key, juce::String& title, juce::String& artist);
bool isKnownArtist(const juce::String& key);
bool isChartArtist(const juce::String& key);
bool isStyleReference(const juce::String& key);
bool findArtistSongInGenreFolders(const juce::String& key, juce::String& title, juce::String& artist);

// "artist_top_songs.json" under application data: the top song found for each artist key.
bool readArtistTopSongCache(const juce::String& key, juce::String& title, juce::String& artist, juce::String& source);
void writeArtistTopSongCache(const juce::String& key, const juce::String& title, const juce::String& artist,
                             const juce::String& source);
juce::File artistTopSongsCacheFile();
