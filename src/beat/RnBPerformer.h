#pragma once

#include "beat/PerformanceEvents.h"

// R&B is harmony first: an extended chord per bar, voiced to lead smoothly into the next,
// then comped, sung over, answered or washed by each layer's role.

enum class RnbChordKind : int32_t
{
    maj7 = 0,
    min7 = 1,
    dom7 = 2,
    min9 = 3,
    maj9 = 4,
    dom9 = 5,
    add9 = 6,
    sixNine = 7,
    sus2 = 8,
    sus4 = 9,
    shell = 10,
    rootless = 11,
    open = 12,
};

struct RnbChord
{
    RnbChordKind kind = RnbChordKind::min7;
    int32_t root = 0, third = 0, fifth = 0, seventh = 0, ninth = 0, sixth = 0;
};

struct RnbProgression
{
    std::vector<RnbChord> chords; // one per bar
};

struct RnbVoicing
{
    std::vector<int32_t> notes; // ascending
    juce::String label;
    int32_t top = 0; // 0 when empty
};

struct RnbVoicingPlan
{
    std::vector<RnbVoicing> voicings;
};

class RnBPerformer final : public GenrePerformer
{
public:
    juce::String id() const override;
    void perform(PerformanceContext& context, int layerIndex, const TrackPart& layer, const StyleProfile& style,
                 const InstrumentFamilyProfile& profile, const MicroTimingPlan& plan, const CompingParams& comping,
                 const BarAnchors& anchors, Lcg48& rng) const override;
};

// Values outside 0..12 are named "min7".
juce::String rnbChordKindName(RnbChordKind kind);
bool takesMinorChord(int degree, bool minorMode);
RnbChordKind chooseRnbChordKind(int degree, bool minorMode, int bar, Lcg48& rng);
RnbProgression buildRnbProgression(const StyleProfile& style, Lcg48& rng);
// Previous top 0 or below: the first chord, neither raised nor fitted.
RnbVoicing buildRnbVoicing(const RnbChord& chord, RnbChordKind kind, int previousTop, Lcg48& rng);
float voiceLeadingCost(const std::vector<int32_t>& previous, const std::vector<int32_t>& candidate);
RnbVoicingPlan buildRnbVoicings(const RnbProgression& progression, float compingDensity, Lcg48& rng);
