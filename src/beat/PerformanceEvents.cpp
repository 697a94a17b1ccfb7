/*
 * Turns the arguments of a performer's gesture into stored events and answers its questions about
 * the bar plan. Both constructors raise a negative start to 0 but keep the length as given. The
 * helpers hold no state, so they can be called in any order.
 */
#include "beat/PerformanceEvents.h"

#include <algorithm>
#include <cmath>

PerformanceEvent::PerformanceEvent(int kind_, int layer_, int bar_, int start_, int length_, int pitch, int velocity_,
                                   const juce::String& tag_)
    : kind(kind_), layer(layer_), bar(bar_), start(std::max(start_, 0)), length(length_), notes { pitch },
      velocity(velocity_), tag(tag_)
{
}

PerformanceEvent::PerformanceEvent(int kind_, int layer_, int bar_, int start_, int length_,
                                   const TaggedNoteList& voicing, int velocity_, float intensity_, bool rakeUp_,
                                   int jitter_, const juce::String& tag_)
    : kind(kind_), layer(layer_), bar(bar_), start(std::max(start_, 0)), length(length_),
      notes(voicing.notes.begin(), voicing.notes.end()), velocity(velocity_), intensity(intensity_), rakeUp(rakeUp_),
      jitter(jitter_), tag(tag_.isNotEmpty() ? tag_ : voicing.tag)
{
}

namespace performance
{
int barCount(const StyleProfile& style) { return style.bars > 0 ? std::min(style.bars, 8) : 8; }

const BarCue* cueFor(const MicroTimingPlan& plan, int bar, MelodicRole role)
{
    // The plan holds eight bars: bar 9 reads bar 7 and a negative bar reads bar 0.
    const auto& cues = plan.barCues[static_cast<size_t>(std::clamp(bar, 0, 7))];
    for (const auto& cue : cues)
        if (cue.role == role)
            return &cue;
    return nullptr;
}

PhraseFunction phaseOf(const MicroTimingPlan& plan, int bar)
{
    return plan.barPhase[static_cast<size_t>(std::clamp(bar, 0, 7))];
}

bool barActive(const BarCue* cue, MelodicRole role) { return cue != nullptr ? cue->active : role == MelodicRole::Lead; }

int stepTick(int bar, int step)
{
    // A step past 15 runs into the next bar: bar 1, step 18 is bar 2, step 2, at tick 8160.
    const int s = 16 * bar + step;
    return (s / 16) * barTicks + (s % 16) * stepTicks;
}

// Halves go to the even neighbour, so 4.5 gives 4.
int roundEven(float value) { return static_cast<int>(std::nearbyint(value)); }

TaggedNoteList chordOf(std::vector<int> pitches)
{
    TaggedNoteList list;
    list.notes = std::move(pitches);
    list.tag = {};
    return list;
}
} // namespace performance
