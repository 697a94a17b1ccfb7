#pragma once

#include "composition/ChordVoicing.h"
#include "composition/GenreRouter.h"
#include "composition/InstrumentFamilies.h"
#include "core/Lcg48.h"
#include "core/SongModel.h"
#include "style/GenreProfile.h"
#include "style/StyleProfile.h"

#include <array>
#include <cstdint>
#include <vector>

// What a genre performer writes and reads: one gesture per event, the bar-by-bar cues of
// every layer role, and the interface each genre's performer implements.

// One gesture of one melody layer. The kind decides how it becomes notes: 11 a rest, 3 a
// raked chord, 1 and 8 arpeggiated chords, 4 a stacked chord, 2 the first pitch only,
// 5 a pickup and chord, 6 ghost notes capped at velocity 48, all others plain notes.
struct PerformanceEvent
{
    int32_t kind = 0;
    int32_t layer = 0;
    int32_t bar = 0;
    int32_t start = 0;
    int32_t length = 0;
    std::vector<int32_t> notes;
    int32_t velocity = 80; // 0 or below is silent
    float intensity = 0.0f; // above 0.15 with two or more notes the chord is raked
    bool rakeUp = true;
    int32_t jitter = 0; // ticks a whole rake may shift
    juce::String tag;

    PerformanceEvent() = default;
    // A single note; a negative start is raised to 0.
    PerformanceEvent(int kind, int layer, int bar, int start, int length, int pitch, int velocity,
                     const juce::String& tag);
    // A chord; an empty tag takes the voicing's own.
    PerformanceEvent(int kind, int layer, int bar, int start, int length, const TaggedNoteList& voicing, int velocity,
                     float intensity, bool rakeUp, int jitter, const juce::String& tag);
};

struct PerformanceContext
{
    std::vector<PerformanceEvent> events;
    juce::String performerId;

    void addEvent(PerformanceEvent&& event) { events.push_back(std::move(event)); }
};

// What one layer role does in one bar.
struct BarCue
{
    MelodicRole role = MelodicRole::Lead;
    bool active = true;
    float level = 0.55f;
    float velocityScale = 1.0f;
    int32_t registerOffset = 0;
    bool developLift = false;
};

// Eight bars: two to establish, two to develop, two to shift layers, two to close.
struct MicroTimingPlan
{
    std::array<PhraseFunction, 8> barPhase {};
    std::array<std::vector<BarCue>, 8> barCues {};
};

// One pitch per bar (at least eight): the bar's chord root at octave 5 until the Lead
// has played, then the Lead's last sounding pitch of that bar.
using BarAnchors = std::vector<int>;

// A genre's way of playing the melody layers. Implementations hold no data, so one shared
// instance serves every composition.
class GenrePerformer
{
public:
    virtual ~GenrePerformer() = default;
    virtual juce::String id() const = 0;
    // Appends the gestures of one layer and sets the context's performer id.
    virtual void perform(PerformanceContext& context, int layerIndex, const TrackPart& layer,
                         const StyleProfile& style, const InstrumentFamilyProfile& profile,
                         const MicroTimingPlan& plan, const CompingParams& comping, const BarAnchors& anchors,
                         Lcg48& rng) const = 0;
};

// The vocabulary every performer shares.
namespace performance
{
constexpr int stepTicks = 240;
constexpr int barTicks = 3840;

// The style's bar count: 0 or less plays 8, more than 8 is cut to 8.
int barCount(const StyleProfile& style);
// The first cue of the role in bar min(bar, 7), or null.
const BarCue* cueFor(const MicroTimingPlan& plan, int bar, MelodicRole role);
PhraseFunction phaseOf(const MicroTimingPlan& plan, int bar);
// A bar is active by its cue; a role without a cue plays only when it is the Lead.
bool barActive(const BarCue* cue, MelodicRole role);
// Sixteenth step s of bar b, counted from the loop start.
int stepTick(int bar, int step);
int roundEven(float value);
// The pitches as a chord voicing, in the order given.
TaggedNoteList chordOf(std::vector<int> pitches);
} // namespace performance
