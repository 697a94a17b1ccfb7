#pragma once

#include "core/ChartClimate.h"
#include "core/ChartEntry.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

// Every genre has a folder under Documents / "ZARVIK Trelm" / "Genres" where the user drops
// kits, chart study records top songs and a learned climate can be kept. Nothing here
// reports a failure: what cannot be written stays as it was, what cannot be read is absent.

// The process-wide state: the lock serialises folder creation and top-song writes between
// the message thread and the pool's chart refresh.
struct GenreFolders
{
    juce::CriticalSection lock; // re-entrant on its owning thread
    bool created = false;       // all catalogue folders were made in this run
};

GenreFolders& genreFolderLock();

// Forgets that the catalogue folders were made, so that each test starts as a fresh run.
void resetGenreFoldersForTesting();

// Documents / "ZARVIK Trelm" / "Genres"; creates nothing. Invalid without a Documents folder.
juce::File genresRoot();

// The catalogue id of the text, else its catalogue normalisation.
juce::String genreFolderKey(const juce::String& genre);

// A folder directly inside the genres root, whatever the text; creates nothing.
juce::File genreFolder(const juce::String& genre);
juce::File genreJsonFile(const juce::String& genre);
juce::File genreChartsFolder(const juce::String& genre);
juce::File genreKitsFolder(const juce::String& genre);
juce::File genreTopSongsFile(const juce::String& genre);

// Creates the genre's folders and whichever of its four files are missing; never touches
// an existing file. The caller holds the lock.
void createGenreFolder(const juce::String& genre);

// Once per run: the genres root and the folders of all catalogue genres.
void ensureAllGenreFolders(GenreFolders& state);

// ensureAllGenreFolders, then the given genre's folder (also for genres outside the catalogue).
void ensureGenreFolder(GenreFolders& state, const juce::String& genre);

// The existing "Kits" folders one level below the genres root, sorted by lower-case path.
juce::Array<juce::File> genreKitFolders();

// Rewrites the genre's "topsongs.json" with its distinct chart entries, only when they differ
// from the songs already stored.
void writeTopSongs(GenreFolders& state, const juce::String& genre, const std::vector<ChartEntry>& entries,
                   const ChartClimate& climate);

// The climate learned into the genre's "genre.json", or the default (not valid) climate.
ChartClimate loadLearnedClimate(const juce::String& genre);

// FNV-1a over the low 8 bits of each character.
uint32_t hashTextFnv1a(uint32_t hash, const juce::String& text);
