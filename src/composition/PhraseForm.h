#pragma once

#include "composition/GrooveStyle.h"
#include "core/Lcg48.h"
#include "style/GenreProfile.h"

#include <juce_core/juce_core.h>

#include <vector>

// How a melodic line lays out its loop: a named sequence of slots, each a few bars with a
// role, a section letter and an energy, and the vocabulary of development operations the
// slots ask for.

enum class PhraseRole : int
{
    Statement = 0,
    Response = 1,
    Lift = 2,
    Cadence = 3,
    Silence = 4,
    Pickup = 5,
};

enum class DevelopmentOp : int
{
    ExactRepeat = 0, // also "none preset" in a slot
    RhythmicVariation = 1,
    MelodicVariation = 2,
    Sequence = 3,
    DiatonicTranspose = 4,
    OctaveDisplace = 5,
    Extension = 6,
    Contraction = 7,
    Fragmentation = 8,
    CallResponse = 9,
    TensionCadence = 10,
};

// Unknown values are named "statement" and "exact_repeat".
juce::String phraseRoleName(PhraseRole role);
juce::String developmentOpName(DevelopmentOp op);

struct PhraseSlot
{
    PhraseSlot(int startBar, int bars, PhraseRole role, char letter, DevelopmentOp presetOp, float energy);

    int startBar = 0;
    int bars = 1;
    PhraseRole role = PhraseRole::Statement;
    char letter = 'A'; // 'A', 'B', 'C', 'Q', '-' for silence, 'P' for a pickup
    float energy = 1.0f;
    bool lateEntry = false;   // the first bar skips the motif's first four sixteenths
    bool holdEnding = false;  // the closing notes are held longer
    DevelopmentOp presetOp = DevelopmentOp::ExactRepeat;
    int sequenceStep = 0;     // 0: the line engine derives one
};

struct PhraseForm
{
    juce::String name;
    int bars = 0;
    std::vector<PhraseSlot> slots; // in the order built, not necessarily by start

    // The per-slot arrangement chances of the genre, then perhaps a "+leave" silence.
    void applyArrangementChances(const GenreProfile& profile, Lcg48& rng);

    // The first slot in list order covering the bar; nullptr when none does.
    const PhraseSlot* slotAt(int bar) const;

    bool hasSilence() const;
};

PhraseForm choosePhraseForm(const GenreProfile& profile, const GrooveStyle& groove, Lcg48& rng);

PhraseForm abacForm(int bars, const GenreProfile& profile, Lcg48& rng);
PhraseForm aaaaForm(int bars, const GenreProfile& profile, Lcg48& rng);
PhraseForm spaceForm(int bars, const GenreProfile& profile, Lcg48& rng);
PhraseForm qaqaForm(int bars, const GenreProfile& profile, Lcg48& rng);
PhraseForm rhythmGenreForm(int bars, const GenreProfile& profile, Lcg48& rng);
PhraseForm aabaForm(int bars, const GenreProfile& profile, Lcg48& rng);

DevelopmentOp chooseDevelopmentOpDefault(const GenreProfile& profile, Lcg48& rng, bool isResponse, bool isCadence);
