#pragma once

#include "composition/CompositionTrace.h"
#include "composition/GrooveStyle.h"
#include "composition/HarmonyContext.h"
#include "composition/PhraseForm.h"
#include "core/Lcg48.h"
#include "core/SongModel.h"
#include "style/GenreProfile.h"

#include <vector>

// The feel of a melodic line and its clean-up: the mood-bent melody settings it is written
// with, the played feel given to its notes, and the repairs of what placement and feel may
// break. Repairs are recorded as short codes, never as errors.

// What one line-engine run left behind.
struct MelodyLineResult
{
    bool ok = true;
    juce::StringArray fixes;   // repair codes, in the order applied
    juce::StringArray defects; // defect codes, in the order found
    int noteCount = 0;
    CompositionTrace trace;
};

MelodyTraits moodOverlay(const GenreProfile& profile, const GrooveStyle& groove);

// Velocity accents by beat position and phrase role, small timing and length deviations
// sized by the lead's instrument family. The grid is fixed at 960 ticks per quarter.
// Notes are not re-sorted.
void humanizeLineNotes(std::vector<Note>& notes, float amount, Lcg48& rng, const PhraseForm& form,
                       const juce::String& roleText);

void sanitiseMelodyNotes(std::vector<Note>& notes, const HarmonyContext& harmony, MelodyLineResult& result);
