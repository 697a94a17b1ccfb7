#pragma once

#include <juce_core/juce_core.h>

// The two genre vocabularies. Catalogue ids (22 user-facing genres) name the genre
// folders, fill the genre box and go to the generation engine; the coarser composition
// GenreId selects per-genre composition behaviour. Every function here is pure and may
// be called from any thread.

struct GenreCatalogEntry
{
    const char* id;     // lower-case key
    const char* label;  // display text
    const char* folder; // folder name under the genres root
};

constexpr int genreCatalogSize = 22;

// The 22 rows in catalogue order; the order decides first-match lookups.
const GenreCatalogEntry* genreCatalog() noexcept;

// Lower-cased, trimmed, with the common spellings of multi-word genres joined up.
juce::String normaliseCatalogGenreText(const juce::String& text);

// A catalogue id, or an empty text when the text names no catalogue genre.
juce::String canonicalGenreId(const juce::String& text);

// The row whose id matches the text after catalogue normalisation; nullptr when none.
const GenreCatalogEntry* findCatalogEntry(const juce::String& text);

juce::String genreDisplayLabel(const juce::String& text);

// A folder name that is always one safe path component: the catalogue folder, or the
// text with "/" and "\" turned into "-" and only letters, digits, blanks, "-", "_" and
// "&" kept (at most 64 characters); "Trap" when nothing is left.
juce::String genreFolderName(const juce::String& text);

// The catalogue id a folder name stands for (kit folders are named like genre folders).
juce::String genreIdForFolderName(const juce::String& folderName);

// The composition match key: lower-cased, separators turned into blanks, spellings joined.
juce::String normaliseGenreText(const juce::String& text);

// One of "generic", "hiphop", "boombap", "ukdrill", "drill", "trap", "rnb", "country", "house".
juce::String toGenreId(const juce::String& text);

bool isKnownGenreId(const juce::String& text);

// Exact comparison: callers pass style families, which are already lower-case.
bool isCountryFamily(const juce::String& text);

bool isDrillFamily(const juce::String& text);
