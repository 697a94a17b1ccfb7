#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

// A style a reference text can point at: the tag the style builder keys on, the label it
// shows, the catalogue genre and the feel numbers it applies.
struct StyleVariant
{
    const char* tag;
    const char* label;
    const char* genre;
    float tempoMin;
    float tempoMax;
    float feel;
    float swing;
    bool minor;
};

// Phrases separated by "|", each written in normalised form, and the tag they lead to.
struct ReferencePhraseList
{
    const char* phrases;
    const char* tag;
};

// The built-in style rows, in lookup order.
const std::vector<StyleVariant>& styleVariants();

// The built-in phrase lists, tested in this order.
const std::vector<ReferencePhraseList>& referencePhraseLists();

// Lower case, one known misspelling corrected, everything but letters and digits blanked,
// blanks collapsed, one blank at each end so that phrases match whole words only.
juce::String normaliseReferenceText(const juce::String& text);

bool containsAnyPhrase(const juce::String& normalisedText, const juce::String& phraseList);

// The row of the first phrase list the text matches; none when nothing matches.
std::optional<StyleVariant> findReferenceStyle(const juce::String& referenceText);
std::optional<StyleVariant> findReferenceStyle(const juce::String& referenceText,
                                               const std::vector<ReferencePhraseList>& lists);

// The genre to compose: hip-hop names fold onto "Trap"; an empty or "Auto (reference)"
// genre takes the referenced style's genre.
juce::String resolveReferenceGenre(const juce::String& genreText, const juce::String& referenceText);
