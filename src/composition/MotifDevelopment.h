#pragma once

#include "composition/Motif.h"
#include "composition/PhraseForm.h"
#include "core/Lcg48.h"
#include "style/GenreProfile.h"

// The variants a phrase slot plays of the base motif, and the guard that keeps a variant
// recognisable: every operation has a budget with a genre's lowest acceptable similarity,
// and a variant below it gives way to a safer one that is at least as similar.

struct DevelopmentBudget
{
    bool changesRhythm = false;
    bool changesPitch = false;
    bool changesContour = false;
    bool changesLength = false;
    bool changesRegister = false;
    bool changesCadence = false;
    float minSimilarity = 0.52f;
    juce::String label;

    // Dimension 0..5 in the order above; false for any other index.
    bool changes(int index) const;

    // "trap-hook/rvar{rhythm+length}/min=0.58"
    juce::String describe() const;
};

DevelopmentBudget baseDevelopmentBudget(const juce::String& genreId);
float genreMinSimilarity(const juce::String& genreId);
DevelopmentBudget opBudgetTag(DevelopmentOp op, const juce::String& genreId);

// The operation applied as it stands, without the similarity guard.
Motif developmentOpTag(const Motif& source, DevelopmentOp op, const juce::String& genreId, Lcg48& rng,
                       int sequenceStep);

// The operation under its budget. The text receives the budget's description (with
// "/fallback" when the safe variant was taken), the match the comparison of the source
// with the returned motif.
Motif developMotif(const Motif& source, DevelopmentOp op, const GenreProfile& profile, Lcg48& rng,
                   int sequenceStep, FingerprintMatch* match = nullptr, juce::String* budgetText = nullptr);
