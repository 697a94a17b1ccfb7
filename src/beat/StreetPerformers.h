#pragma once

#include "beat/PerformanceEvents.h"

// Hip-hop plays the layers as a conversation, trap a short hook over sparse keys and pads,
// UK drill a dark three-note cell over shells, octave pairs and long atmosphere chords.

class HipHopPerformer final : public GenrePerformer
{
public:
    juce::String id() const override;
    void perform(PerformanceContext& context, int layerIndex, const TrackPart& layer, const StyleProfile& style,
                 const InstrumentFamilyProfile& profile, const MicroTimingPlan& plan, const CompingParams& comping,
                 const BarAnchors& anchors, Lcg48& rng) const override;
};

class TrapPerformer final : public GenrePerformer
{
public:
    juce::String id() const override;
    void perform(PerformanceContext& context, int layerIndex, const TrackPart& layer, const StyleProfile& style,
                 const InstrumentFamilyProfile& profile, const MicroTimingPlan& plan, const CompingParams& comping,
                 const BarAnchors& anchors, Lcg48& rng) const override;
};

class UKDrillPerformer final : public GenrePerformer
{
public:
    juce::String id() const override;
    void perform(PerformanceContext& context, int layerIndex, const TrackPart& layer, const StyleProfile& style,
                 const InstrumentFamilyProfile& profile, const MicroTimingPlan& plan, const CompingParams& comping,
                 const BarAnchors& anchors, Lcg48& rng) const override;
};
