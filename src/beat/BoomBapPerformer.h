#pragma once

#include "beat/PerformanceEvents.h"

// Boom bap treats the first chord as a sampled loop: four slices cut from it, chopped bar
// by bar, over a groove template of the drum variant and a production mood of the take.

struct ChopStep
{
    int32_t lengthSteps = 2;
    int32_t pitch = 60;
    int32_t velocity = 80;
    bool silent = false;
    juce::String source;
};

enum class ChopOp : int32_t
{
    retrigger = 0,
    repeat = 1,
    shorten = 2,
    mute = 3,
    reorder = 4,
    pickup = 5,
    stutter = 6,
    octave = 7,
    pitch = 8,
    restart = 9,
    tailcut = 10,
    gap = 11,
};

struct ChopEvent : ChopStep
{
    ChopOp op = ChopOp::retrigger;
    int32_t targetStep = 0;
    int32_t semitones = 0;
    int32_t velocityPercent = 100; // below 1 the event is silent
    int32_t lengthPercent = 100;
    juce::String label;
};

struct ChopPlan
{
    std::vector<ChopStep> steps;
    std::vector<ChopEvent> events; // bar after bar
};

struct BoomBapGroove
{
    float swing = 0.30f;
    int32_t pushTicks = 3;
};

struct ProductionMood
{
    float dark = 0.28f;
    float drift = 0.04f;
};

class BoomBapPerformer final : public GenrePerformer
{
public:
    juce::String id() const override;
    void perform(PerformanceContext& context, int layerIndex, const TrackPart& layer, const StyleProfile& style,
                 const InstrumentFamilyProfile& profile, const MicroTimingPlan& plan, const CompingParams& comping,
                 const BarAnchors& anchors, Lcg48& rng) const override;
};

// Values outside 0..11 are named "retrigger".
juce::String chopOpName(ChopOp op);
std::vector<ChopStep> buildChopSteps(const StyleProfile& style, int registerOffset, Lcg48& rng);
ChopOp chooseChopOp(PhraseFunction phase, int position, Lcg48& rng);
ChopPlan buildChopPlan(const std::vector<ChopStep>& steps, const StyleProfile& style, const MicroTimingPlan& plan,
                       Lcg48& rng);
BoomBapGroove chooseBoomBapGroove(int drumVariant);
ProductionMood rollProductionMood(Lcg48& rng);
