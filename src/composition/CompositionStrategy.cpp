/*
 * Decides how each slot of a phrase develops its motif. strategyForGenre returns a shared
 * strategy; slotDevelopmentOp settles the slots whose answer is fixed and asks the strategy about
 * the rest. The genre overrides here share one pattern: a prefix for cadences and responses, then
 * a chain of chances, then a fallback. Every link that fails costs a draw, so the outcome also
 * decides how far the generator has moved for whatever is drawn next.
 */
#include "composition/CompositionStrategy.h"

#include "composition/MotifBuilding.h"
#include "composition/MotifDevelopment.h"

namespace
{
using Op = DevelopmentOp;

// One link of a strategy's chain: a draw below the bound takes the op.
struct ChainLink
{
    // The chance applies only when the links before it have failed, so it is not the op's share of
    // all choices.
    float below;
    Op op;
};

// The shared prefix of the strategies' own tables. True when it decided.
bool choosePrefix(Lcg48& rng, bool isResponse, bool isCadence, float responseBelow, Op& op)
{
    // A cadence is settled without a draw.
    if (isCadence)
    {
        op = Op::TensionCadence;
        return true;
    }
    // Only responses draw here. One that misses the bound goes on to the chain like any other
    // slot.
    if (isResponse && rng.nextFloat() < responseBelow)
    {
        op = Op::CallResponse;
        return true;
    }
    return false;
}

// When no link takes the draw, op is left as it was and the caller must use its own fallback.
template <size_t N>
bool walkChain(Lcg48& rng, const ChainLink (&chain)[N], Op& op)
{
    for (const auto& link : chain)
        if (rng.nextFloat() < link.below)
        {
            op = link.op;
            return true;
        }
    return false;
}
} // namespace

Motif CompositionStrategy::buildMotif(const GenreProfile& profile, const GrooveStyle& groove, Lcg48& rng) const
{
    // The base methods only forward to shared functions, so a strategy that overrides one of them
    // keeps the common behaviour for the others.
    return buildMotifForGenre(profile, groove, rng);
}

PhraseForm CompositionStrategy::phraseForm(const GenreProfile& profile, const GrooveStyle& groove,
                                           Lcg48& rng) const
{
    return choosePhraseForm(profile, groove, rng);
}

DevelopmentOp CompositionStrategy::chooseDevelopmentOp(const GenreProfile& profile, Lcg48& rng, bool isResponse,
                                                       bool isCadence) const
{
    return chooseDevelopmentOpDefault(profile, rng, isResponse, isCadence);
}

Motif CompositionStrategy::develop(const Motif& source, DevelopmentOp op, const GenreProfile& profile, Lcg48& rng,
                                   int sequenceStep, FingerprintMatch* match, juce::String* budgetText) const
{
    return developMotif(source, op, profile, rng, sequenceStep, match, budgetText);
}

DevelopmentOp HipHopStrategy::chooseDevelopmentOp(const GenreProfile& profile, Lcg48& rng, bool isResponse,
                                                  bool isCadence) const
{
    // Outside responses and cadences this gives 40 percent exact repeats, 0.6 * 0.55 = 33 percent
    // rhythmic and 13.5 percent melodic variations; the last 13.5 percent go to the default
    // choice.
    static constexpr ChainLink chain[] = { { 0.4f, Op::ExactRepeat },
                                           { 0.55f, Op::RhythmicVariation },
                                           { 0.5f, Op::MelodicVariation } };
    Op op {};
    if (choosePrefix(rng, isResponse, isCadence, 0.55f, op) || walkChain(rng, chain, op))
        return op;
    // Cadences have returned by now, so false is passed. A response that missed its chance is
    // still passed on as a response.
    return chooseDevelopmentOpDefault(profile, rng, isResponse, false);
}

DevelopmentOp TrapStrategy::chooseDevelopmentOp(const GenreProfile&, Lcg48& rng, bool isResponse,
                                                bool isCadence) const
{
    // The shares come to about 52, 26, 9 and 5 percent, which leaves 8 for melodic variation.
    static constexpr ChainLink chain[] = { { 0.52f, Op::ExactRepeat },
                                           { 0.55f, Op::RhythmicVariation },
                                           { 0.4f, Op::OctaveDisplace },
                                           { 0.4f, Op::Fragmentation } };
    Op op {};
    if (choosePrefix(rng, isResponse, isCadence, 0.42f, op) || walkChain(rng, chain, op))
        return op;
    return Op::MelodicVariation;
}

DevelopmentOp UKDrillStrategy::chooseDevelopmentOp(const GenreProfile&, Lcg48& rng, bool isResponse,
                                                   bool isCadence) const
{
    // Contraction takes the place of rhythmic variation as second choice. The shares are about 48,
    // 29, 10 and 5 percent, with 8 left for fragmentation.
    static constexpr ChainLink chain[] = { { 0.48f, Op::ExactRepeat },
                                           { 0.55f, Op::Contraction },
                                           { 0.42f, Op::OctaveDisplace },
                                           { 0.4f, Op::RhythmicVariation } };
    Op op {};
    if (choosePrefix(rng, isResponse, isCadence, 0.38f, op) || walkChain(rng, chain, op))
        return op;
    return Op::Fragmentation;
}

DevelopmentOp RnBStrategy::chooseDevelopmentOp(const GenreProfile& profile, Lcg48& rng, bool isResponse,
                                               bool isCadence) const
{
    // Of these chains this is the only one with Sequence, at about 15 percent; slotSequenceStep
    // then supplies its step. About 18 percent fall through to the default choice.
    static constexpr ChainLink chain[] = { { 0.35f, Op::ExactRepeat },
                                           { 0.5f, Op::MelodicVariation },
                                           { 0.45f, Op::Sequence } };
    Op op {};
    if (choosePrefix(rng, isResponse, isCadence, 0.40f, op) || walkChain(rng, chain, op))
        return op;
    return chooseDevelopmentOpDefault(profile, rng, isResponse, false);
}

DevelopmentOp BoomBapStrategy::chooseDevelopmentOp(const GenreProfile&, Lcg48& rng, bool isResponse,
                                                   bool isCadence) const
{
    // The shares are 38, 31 and about 14 percent, and the remaining 17 become melodic variation.
    static constexpr ChainLink chain[] = { { 0.38f, Op::ExactRepeat },
                                           { 0.5f, Op::RhythmicVariation },
                                           { 0.45f, Op::Fragmentation } };
    Op op {};
    if (choosePrefix(rng, isResponse, isCadence, 0.40f, op) || walkChain(rng, chain, op))
        return op;
    return Op::MelodicVariation;
}

const CompositionStrategy& strategyForGenre(const juce::String& genreId)
{
    // Built once, on the first call, and kept until the program ends, so callers may hold the
    // returned reference. They all share these objects, which are constant.
    static const DefaultStrategy defaultStrategy;
    static const HipHopStrategy hipHop;
    static const TrapStrategy trap;
    static const UKDrillStrategy ukDrill;
    static const RnBStrategy rnb;
    static const BoomBapStrategy boomBap;
    static const CountryStrategy country;
    // The comparison is exact and case-sensitive: "Trap" or an unknown id gets the default
    // strategy.
    if (genreId == "hiphop")
        return hipHop;
    if (genreId == "trap")
        return trap;
    if (genreId == "ukdrill" || genreId == "drill")
        return ukDrill;
    if (genreId == "rnb")
        return rnb;
    if (genreId == "boombap")
        return boomBap;
    if (genreId == "country")
        return country;
    return defaultStrategy;
}

DevelopmentOp slotDevelopmentOp(const CompositionStrategy& strategy, const PhraseSlot& slot,
                                const GenreProfile& profile, Lcg48& rng)
{
    // ExactRepeat as a preset counts as no preset, so such a slot is still decided by its role. A
    // real preset wins over the role, even for a cadence.
    if (slot.presetOp != DevelopmentOp::ExactRepeat)
        return slot.presetOp;
    // A statement presents the motif unchanged and uses no draw.
    if (slot.role == PhraseRole::Statement)
        return DevelopmentOp::ExactRepeat;
    return strategy.chooseDevelopmentOp(profile, rng, slot.role == PhraseRole::Response,
                                        slot.role == PhraseRole::Cadence);
}

int slotSequenceStep(const PhraseSlot& slot, DevelopmentOp op)
{
    if (op != DevelopmentOp::Sequence)
        return 0;
    // A step of 0 in the slot means none was set. It then follows the position: start bars 0, 2, 4
    // and 6 give 0, 1, 2 and 0.
    return slot.sequenceStep != 0 ? slot.sequenceStep : (slot.startBar / 2) % 3;
}
