#pragma once

#include "composition/GrooveStyle.h"
#include "composition/Motif.h"
#include "composition/PhraseForm.h"
#include "core/Lcg48.h"
#include "style/GenreProfile.h"

// How one family of genres composes a melodic line: its phrase form, base motif and the
// development operation of each slot. Strategies hold no state; all mutable state (the
// streams, the motif, the form) belongs to the caller.
class CompositionStrategy
{
public:
    virtual ~CompositionStrategy() = default;
    virtual juce::String id() const = 0;
    virtual Motif buildMotif(const GenreProfile& profile, const GrooveStyle& groove, Lcg48& rng) const;
    virtual PhraseForm phraseForm(const GenreProfile& profile, const GrooveStyle& groove, Lcg48& rng) const;
    virtual DevelopmentOp chooseDevelopmentOp(const GenreProfile& profile, Lcg48& rng, bool isResponse,
                                              bool isCadence) const;
    virtual Motif develop(const Motif& source, DevelopmentOp op, const GenreProfile& profile, Lcg48& rng,
                          int sequenceStep, FingerprintMatch* match = nullptr,
                          juce::String* budgetText = nullptr) const;
    virtual juce::String formLabel() const = 0;
    virtual float styleConstant() const = 0;
    virtual bool rhythmFirst() const = 0;
};

class DefaultStrategy : public CompositionStrategy
{
public:
    juce::String id() const override { return "strategy.default.v1"; }
    juce::String formLabel() const override { return "ABAC"; }
    float styleConstant() const override { return 0.25f; }
    bool rhythmFirst() const override { return false; }
};

class HipHopStrategy : public CompositionStrategy
{
public:
    juce::String id() const override { return "strategy.hiphop.v1"; }
    DevelopmentOp chooseDevelopmentOp(const GenreProfile&, Lcg48&, bool, bool) const override;
    juce::String formLabel() const override { return "A A A' B"; }
    float styleConstant() const override { return 0.35f; }
    bool rhythmFirst() const override { return true; }
};

class TrapStrategy : public CompositionStrategy
{
public:
    juce::String id() const override { return "strategy.trap.rebuild"; }
    DevelopmentOp chooseDevelopmentOp(const GenreProfile&, Lcg48&, bool, bool) const override;
    juce::String formLabel() const override { return "A A B A"; }
    float styleConstant() const override { return 0.48f; }
    bool rhythmFirst() const override { return true; }
};

class UKDrillStrategy : public CompositionStrategy
{
public:
    juce::String id() const override { return "strategy.ukdrill.rebuild"; }
    DevelopmentOp chooseDevelopmentOp(const GenreProfile&, Lcg48&, bool, bool) const override;
    juce::String formLabel() const override { return "A _ A' _"; }
    float styleConstant() const override { return 0.62f; }
    bool rhythmFirst() const override { return true; }
};

class RnBStrategy : public CompositionStrategy
{
public:
    juce::String id() const override { return "strategy.rnb.harmony-first"; }
    DevelopmentOp chooseDevelopmentOp(const GenreProfile&, Lcg48&, bool, bool) const override;
    juce::String formLabel() const override { return "AABA"; }
    float styleConstant() const override { return 0.2f; }
    bool rhythmFirst() const override { return false; }
};

class BoomBapStrategy : public CompositionStrategy
{
public:
    juce::String id() const override { return "strategy.boombap.chop-groove"; }
    DevelopmentOp chooseDevelopmentOp(const GenreProfile&, Lcg48&, bool, bool) const override;
    juce::String formLabel() const override { return "A A' B A"; }
    float styleConstant() const override { return 0.3f; }
    bool rhythmFirst() const override { return true; }
};

class CountryStrategy : public CompositionStrategy
{
public:
    juce::String id() const override { return "strategy.country.preserve"; }
    juce::String formLabel() const override { return "AABA"; }
    float styleConstant() const override { return 0.05f; }
    bool rhythmFirst() const override { return false; }
};

// One process-wide instance per class; the id is a genre profile's id, compared exactly.
const CompositionStrategy& strategyForGenre(const juce::String& genreId);

// A slot's development operation as the line engine takes it: the slot's preset, else an
// exact repeat for a statement and the strategy's choice for any other role.
DevelopmentOp slotDevelopmentOp(const CompositionStrategy& strategy, const PhraseSlot& slot,
                                const GenreProfile& profile, Lcg48& rng);

// The slot's own sequence step, else one derived from its start bar; 0 for other ops.
int slotSequenceStep(const PhraseSlot& slot, DevelopmentOp op);
