/*
 * Picks one tempo source, clamps it to 60..200, then may blend in the learned tempo.
 */
#include "processor/TempoRule.h"

#include <cmath>

namespace
{
constexpr int lowestTempo = 60;
constexpr int highestTempo = 200;

int clampTempo(int bpm) { return juce::jlimit(lowestTempo, highestTempo, bpm); }
} // namespace

int takeTempo(const TempoRuleInput& in)
{
    const bool requested = in.requestedBpm >= lowestTempo && in.requestedBpm <= highestTempo;
    int bpm = 0;
    if (requested)
        bpm = in.requestedBpm;
    else if (in.useComposedTempo || in.matchedReference)
        bpm = in.composedBpm;
    else
        bpm = (int) std::nearbyint(in.bpmParameter);
    bpm = clampTempo(bpm);

    // A request above the range is no request, but it still keeps the learned blend away.
    const bool blend = in.tasteSamples >= 1 && in.requestedBpm < lowestTempo && in.reference.trim().length() < 3
                       && in.useComposedTempo;
    // A composed 140 with a learned 100 gives 140 * 0.65 + 100 * 0.35 = 126. The second clamp is
    // needed because tasteBpm comes in unchecked.
    if (blend)
        bpm = clampTempo((int) std::nearbyint((float) bpm * 0.65f + in.tasteBpm * 0.35f));
    return bpm;
}
