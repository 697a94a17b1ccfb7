/*
 * Turns one melodic layer into timed performance events, bar by bar, in hip-hop, trap or UK drill
 * manner. Each perform call sets the performer id, picks its style constants and hands a gesture
 * to performStreetBars, which reads the bar's cue, writes a rest for an inactive bar or fills a
 * StreetBar with chord tones and levels, and then calls the gesture. The gesture branches on the
 * layer's role and adds notes and chords to the context. All of this shares the caller's random
 * generator, so adding, removing or reordering a draw changes the notes that follow.
 */
#include "beat/StreetPerformers.h"

#include "beat/MelodicParts.h"
#include "core/Scales.h"

#include <algorithm>

using namespace performance;

namespace
{
// Saturates instead of folding by octaves, so a pitch beyond the limits loses its note name: 100
// becomes 96.
int clampStreetPitch(int pitch) { return std::clamp(pitch, 24, 96); }

// Takes the pitches by value so they can be limited in place and moved on. Two pitches below 24
// both become 24, so duplicates can reach chordOf.
TaggedNoteList streetChord(std::vector<int> pitches)
{
    for (auto& p : pitches)
        p = clampStreetPitch(p);
    return chordOf(std::move(pitches));
}

// What the three performers know about one active bar of one layer.
struct StreetBar
{
    // The three references come first because performStreetBars initialises them by position and
    // sets the remaining fields by name. The const methods below still add events and advance the
    // generator, since const does not reach through a reference.
    PerformanceContext& context;
    const InstrumentFamilyProfile& profile;
    Lcg48& rng;
    int layerIndex = 0;
    int bar = 0;
    // Place in the four-bar group, 0 to 3. It also selects the chord of the progression.
    int pos = 0;
    PhraseFunction phase = PhraseFunction::establish;
    float level = 0.0f;
    float velocityScale = 1.0f;
    int offset = 0; // cue and layer register offsets together
    int swingTicks = 0;
    // Chord tones before any offset; a gesture has to add the register offset itself.
    int root4 = 0, third4 = 0, fifth4 = 0, seventh4 = 0;
    bool developLift = false;

    int barStart() const { return bar * barTicks; }
    // Delays odd sixteenths by swingTicks. The step counts from the start of the piece, and since
    // a bar has 16 steps its parity is the same as inside the bar: step 19 is step 3 of bar 1 and
    // is delayed.
    int swung(int step) const { return step * stepTicks + ((step & 1) != 0 ? swingTicks : 0); }
    int velocity(int base, bool accented) const { return profile.velocity(pos, base, accented, rng); }
    // The pitch is limited here, so callers may pass one that has left the range after an octave
    // shift.
    void note(int kind, int start, int length, int pitch, int velocity, const char* tag) const
    {
        context.addEvent({ kind, layerIndex, bar, start, length, clampStreetPitch(pitch), velocity, tag });
    }
    // Unlike note, this passes the pitches on as they are, so callers limit them first, through
    // streetChord or by hand.
    void chord(int kind, int start, int length, const TaggedNoteList& notes, int velocity, float intensity, bool up,
               int jitter, const char* tag) const
    {
        context.addEvent({ kind, layerIndex, bar, start, length, notes, velocity, intensity, up, jitter, tag });
    }
    // A rest is an event too: kind 11 with velocity 0 at the bar's start. Its pitch of 60 is a
    // fixed filler, and the length may be shorter than the bar.
    void rest(int length, const char* tag) const { note(11, barStart(), length, 60, 0, tag); }
};

// Per-style constants for the shared frame. The rest tag and length apply to bars the cue switches
// off, while defaultLevel stands in when a bar has no cue and so decides which level tests such a
// bar passes.
struct StreetStyle
{
    const char* restTag;
    int restLength;
    float defaultLevel;
    float swingFactor;
};

// The frame the three performers share: bar count, cues, rests of inactive bars and the
// bar chord; the gesture is the performer's own.
template <typename Gesture>
void performStreetBars(PerformanceContext& context, int layerIndex, const TrackPart& layer, const StyleProfile& style,
                       const InstrumentFamilyProfile& profile, const MicroTimingPlan& plan, Lcg48& rng,
                       const StreetStyle& streetStyle, Gesture&& gesture)
{
    const auto role = melodicRoleOfLayer(layer, layerIndex);
    // Constant for the whole layer. A style swing of 0.5 gives 0.5 * 0.55 * 84 = 23.1, so 23 ticks
    // for hip-hop, 16 for trap and 12 for drill.
    const int swingTicks = roundEven(style.swing * streetStyle.swingFactor * 240.0f * 0.35f);
    for (int b = 0; b < barCount(style); ++b)
    {
        const auto* cue = cueFor(plan, b, role);
        StreetBar bar { context, profile, rng };
        bar.layerIndex = layerIndex;
        bar.bar = b;
        // The cue may be null here, which is why the reads below test it again. Leaving at this
        // point uses no random numbers, so an inactive bar does not shift the draws of later ones.
        if (!barActive(cue, role))
        {
            bar.rest(streetStyle.restLength, streetStyle.restTag);
            continue;
        }
        bar.level = cue != nullptr ? cue->level : streetStyle.defaultLevel;
        bar.velocityScale = cue != nullptr ? cue->velocityScale : 1.0f;
        // Without a cue the layer's own transposition still applies.
        bar.offset = (cue != nullptr ? cue->registerOffset : 0) + layer.transpose;
        bar.developLift = cue != nullptr && cue->developLift;
        bar.phase = phaseOf(plan, b);
        bar.pos = b % 4;
        bar.swingTicks = swingTicks;
        // Needs at least four entries in the progression, which repeats every four bars.
        const int d = style.progression[static_cast<size_t>(bar.pos)];
        // Stacks thirds by scale degree, so the chord quality comes from the scale: degree 4 asks
        // for degrees 4, 6, 8 and 10.
        bar.root4 = scaleDegreeToMidi(style.rootNote, style.scaleKind, d, 4);
        bar.third4 = scaleDegreeToMidi(style.rootNote, style.scaleKind, d + 2, 4);
        bar.fifth4 = scaleDegreeToMidi(style.rootNote, style.scaleKind, d + 4, 4);
        bar.seventh4 = scaleDegreeToMidi(style.rootNote, style.scaleKind, d + 6, 4);
        gesture(bar, role, d);
    }
}

// Compares the layer's role text exactly, including case. Gestures use it next to the melodic
// role, so a layer can enter a branch by either one; the first branch that fits wins, which makes
// their order matter.
bool isWord(const TrackPart& layer, std::initializer_list<const char*> words)
{
    for (const auto* w : words)
        if (layer.role == w)
            return true;
    return false;
}
} // namespace

juce::String HipHopPerformer::id() const { return "performer.hiphop.role-interact"; }

// Lets the layers take turns: the lead states, the keys reply later in the bar, and counter,
// texture and accent layers join in by phrase phase. A layer that fits none of the branches gets
// no events in its active bars.
void HipHopPerformer::perform(PerformanceContext& context, int layerIndex, const TrackPart& layer,
                              const StyleProfile& style, const InstrumentFamilyProfile& profile,
                              const MicroTimingPlan& plan, const CompingParams& comping, const BarAnchors& anchors,
                              Lcg48& rng) const
{
    context.performerId = id();
    // Kept outside the gesture so that each chord voicing can follow on from the one before; -1
    // means there is none yet.
    int previousTop = -1;
    const StreetStyle hipHop { "hh-rest", 960, 0.5f, 0.55f };
    performStreetBars(context, layerIndex, layer, style, profile, plan, rng, hipHop,
                      [&](const StreetBar& bar, MelodicRole r, int d) {
                          const int P = bar.offset;
                          const int b16 = bar.bar * 16;
                          if (r == MelodicRole::Lead || isWord(layer, { "lead" }))
                          {
                              // The statement: root, third, fifth and back to the root, an octave up.
                              static constexpr int steps[] = { 0, 4, 8, 12 };
                              static constexpr int tones[] = { 0, 1, 2, 0 };
                              // Three notes while the phrase is being established and four later,
                              // but the second bar of each group is always cut to two, whatever
                              // the phase.
                              int n = bar.phase == PhraseFunction::establish ? 3 : 4;
                              if (bar.pos == 1)
                                  n = 2;
                              for (int i = 0; i < n; ++i)
                              {
                                  // Tone numbers become scale degrees in steps of two, so 0, 1, 2,
                                  // 0 over degree 3 reads degrees 3, 5, 7 and 3.
                                  const int pitch = scaleDegreeToMidi(style.rootNote, style.scaleKind, d + 2 * tones[i], 5) + P;
                                  // Velocity, length and start are worked out in separate
                                  // statements because each is given the generator. Written as
                                  // call arguments, their order would be left to the compiler and
                                  // the same seed could give different notes.
                                  const int velocity = bar.velocity(roundEven(bar.velocityScale * 84.0f), i == 0);
                                  const int length = profile.noteLength(i == 0 ? 720 : 480, i == 0, rng);
                                  const int start = bar.swung(b16 + steps[i]) + profile.timingJitter(rng);
                                  bar.note(i == 0 ? 7 : 0, start, length, pitch, velocity, "hh-statement");
                              }
                          }
                          else if (r == MelodicRole::Bed || r == MelodicRole::ChordBed || isWord(layer, { "piano" }))
                          {
                              const auto voicing = buildVoicing(bar.root4 + P, bar.third4 + P, bar.fifth4 + P,
                                                                bar.seventh4 + P, 0.7f * comping.fullness, bar.level,
                                                                true, previousTop, rng);
                              // Taken before the pitches are limited, so the next voicing follows
                              // the unlimited top. An empty voicing leaves the earlier value in
                              // place.
                              if (!voicing.notes.empty())
                                  previousTop = voicing.notes.back();
                              auto keys = voicing;
                              for (auto& p : keys.notes)
                                  p = clampStreetPitch(p);
                              // One jitter value moves the whole chord, and it is drawn before the
                              // velocity.
                              const int j = profile.timingJitter(rng);
                              const int v = bar.velocity(roundEven(bar.velocityScale * 70.0f), bar.pos != 1);
                              // The keys answer the statement: on beat two after a short bar, else beat three.
                              bar.chord(3, bar.barStart() + (bar.pos == 1 ? 960 : 1920) + j, 720, keys, v,
                                        std::max(profile.strum, 0.28f), true, profile.timingSpread, "hh-keys-ans");
                              // Doubles the root an octave lower on the downbeat, ahead of the
                              // reply. Its velocity derives from the chord's, so 70 gives 56, and
                              // no further random number is used.
                              if (bar.developLift || bar.phase == PhraseFunction::develop)
                                  bar.note(4, bar.barStart(), 960, bar.root4 + P - 12, std::clamp(v - 14, 1, 90),
                                           "hh-reinforce");
                              // Repeats the same voicing on beat four, a little softer. A bar
                              // without a cue has level 0.5 and passes this test.
                              if (bar.phase == PhraseFunction::layerShift && bar.level > 0.4f)
                                  bar.chord(1, bar.barStart() + 2880, 480, keys, v - 10, 0.22f, false, 3, "hh-lift");
                          }
                          else if (r == MelodicRole::CounterMelody || isWord(layer, { "counter" }))
                          {
                              // Leaves the bar without any event, not even a rest, unlike an
                              // inactive bar.
                              if (bar.phase == PhraseFunction::establish)
                                  return;
                              // Follows the anchor pitch for this bar. Bars past the end of the
                              // anchor list fall back on the chord's fifth, and here the register
                              // offset is added.
                              const int target = bar.bar < static_cast<int>(anchors.size())
                                                     ? anchors[static_cast<size_t>(bar.bar)]
                                                     : bar.fifth4 + P;
                              const int velocity = bar.velocity(60, false);
                              // Starts half a sixteenth after step 10, since 2520 / 240 = 10.5,
                              // and takes neither swing nor jitter.
                              bar.note(12, bar.barStart() + 2520, 480, target + 5, velocity, "hh-counter");
                          }
                          else if (r == MelodicRole::Texture || isWord(layer, { "pad", "strings" }))
                          {
                              if (bar.phase == PhraseFunction::establish)
                                  return;
                              // The root drops an octave while third and fifth stay, which opens
                              // the chord at the bottom.
                              const auto notes = streetChord({ bar.root4 + P - 12, bar.third4 + P, bar.fifth4 + P });
                              const int velocity = bar.velocity(42, false);
                              // Enters on the downbeat in a layerShift bar and half a beat later
                              // in the others; the length stays the same, so the end moves too.
                              const int start = bar.barStart() + (bar.phase == PhraseFunction::layerShift ? 0 : 480);
                              bar.chord(8, start, 2880, notes, velocity, 0.0f, true, 2, "hh-texture");
                          }
                          else if (r == MelodicRole::Accent)
                          {
                              // Heard in the develop and cadence phases alone; the other phases
                              // get no event.
                              if (bar.phase != PhraseFunction::develop && bar.phase != PhraseFunction::cadence)
                                  return;
                              const int velocity = bar.velocity(72, true);
                              bar.note(7, bar.barStart() + 2880, 240, bar.fifth4 + 2 * P + 12, velocity, "hh-mallet");
                          }
                      });
}

juce::String TrapPerformer::id() const { return "performer.trap.hook-space"; }

// Repeats one short hook over the changing chords and leaves gaps around it. The comping settings
// and bar anchors are not used in this style.
void TrapPerformer::perform(PerformanceContext& context, int layerIndex, const TrackPart& layer,
                            const StyleProfile& style, const InstrumentFamilyProfile& profile,
                            const MicroTimingPlan& plan, const CompingParams&, const BarAnchors&, Lcg48& rng) const
{
    context.performerId = id();
    struct Hook
    {
        std::vector<int> steps;
        std::vector<int> tones;
    };
    // Steps are sixteenths within the bar, and tones index the root, third, fifth and seventh
    // built in the gesture. The two lists of a hook must have the same length, because the loop
    // counts by steps and reads tones with the same index.
    static const Hook hooks[] = {
        { { 0, 4, 8, 14 }, { 0, 2, 0, 1 } },
        { { 0, 3, 9, 12 }, { 0, 3, 0, 2 } },
        { { 0, 6, 10 }, { 0, 2, 0 } },
        { { 0, 4, 7, 11, 14 }, { 0, 2, 0, 3, 0 } },
    };
    // The seed fixes one hook for the whole layer: seed 6 gives 6 % 4 = 2, the hook on steps 0, 6
    // and 10.
    const auto& hook = hooks[style.seed % 4u];
    const StreetStyle trap { "trap-space", 1920, 0.4f, 0.38f };
    performStreetBars(context, layerIndex, layer, style, profile, plan, rng, trap,
                      [&](const StreetBar& bar, MelodicRole r, int) {
                          const int P = bar.offset;
                          // Raises the chord tones by three semitones on top of the register
                          // offset.
                          const int t = P + 3;
                          const int tones[] = { bar.root4 + t, bar.third4 + t, bar.fifth4 + t, bar.seventh4 + t };
                          const int b16 = bar.bar * 16;
                          const bool evenPos = bar.pos == 0 || bar.pos == 2;
                          if (r == MelodicRole::Lead || isWord(layer, { "lead", "bells" }))
                          {
                              // The hook leaves air after the first bar of each group when it is sparse.
                              if (bar.pos == 1 && bar.level < 0.55f)
                              {
                                  // A bar without a cue has level 0.4, so such a layer rests in
                                  // the second bar of every group.
                                  bar.rest(1920, "trap-air");
                                  return;
                              }
                              auto count = hook.steps.size();
                              // Drops the hook's last note, so the three-note hook plays two and
                              // the five-note one four.
                              if (bar.phase == PhraseFunction::develop)
                                  --count;
                              const bool cadence = bar.phase == PhraseFunction::cadence;
                              for (size_t k = 0; k < count; ++k)
                              {
                                  // The opening note goes up an octave. With no offset and chord
                                  // tones 60, 64 and 67, the first hook plays 75, 70, 63 and 67.
                                  int pitch = tones[hook.tones[k]] + (k == 0 ? 12 : 0);
                                  const bool accent = k == 0 || k == 2;
                                  // Moves the third note an octave down for contrast; the other
                                  // notes keep their register.
                                  if (bar.phase == PhraseFunction::layerShift && k == 2)
                                      pitch = clampStreetPitch(pitch - 12);
                                  int velocity = bar.velocity(roundEven(bar.velocityScale * 82.0f), accent);
                                  // A cadence strengthens the opening note by 10 but stops at 120:
                                  // 115 becomes 120.
                                  if (k == 0 && cadence)
                                      velocity = std::min(velocity + 10, 120);
                                  const int length = profile.noteLength(accent ? 480 : 240, accent, rng);
                                  const int start = bar.swung(b16 + hook.steps[k]) + profile.timingJitter(rng);
                                  // Kind 4 marks the opening note of a cadence, kind 7 the other
                                  // accented notes and kind 0 the rest. The cadence test comes
                                  // first because the opening note is also accented.
                                  const int kind = k == 0 && cadence ? 4 : accent ? 7 : 0;
                                  bar.note(kind, start, length, pitch, velocity, "trap-hook");
                              }
                          }
                          else if (r == MelodicRole::CounterMelody || isWord(layer, { "counter" }))
                          {
                              // Stays out of the first bar of each group, where the hook is not
                              // thinned out, and out of the whole establish phase.
                              if (bar.phase == PhraseFunction::establish || bar.pos == 0)
                                  return;
                              const int velocity = bar.velocity(54, false);
                              // Step 11 is odd, so this reply is delayed by the swing.
                              bar.note(12, bar.swung(b16 + 11), 480, bar.fifth4 + 2 * P + 15, velocity, "trap-ans");
                          }
                          else if (r == MelodicRole::Texture || isWord(layer, { "pad" }))
                          {
                              if (!evenPos)
                                  return;
                              // An open pair: tones 60 and 67 without an offset become 51 and 65,
                              // the root an octave down and the fifth lowered by five semitones.
                              const auto notes = streetChord({ bar.root4 + t - 12, bar.fifth4 + t - 5 });
                              const int velocity = bar.velocity(38, false);
                              // Enters half a beat into the bar and ends at tick 2640, before beat
                              // four.
                              bar.chord(8, bar.barStart() + 480, 2160, notes, velocity, 0.0f, true, 1, "trap-pad");
                          }
                          else if (r == MelodicRole::ChordBed || r == MelodicRole::Accent || isWord(layer, { "piano" }))
                          {
                              // Plays in the first and third bar of a group when the level allows
                              // it. Without a cue the level is 0.4, which passes.
                              if (!evenPos || bar.level < 0.28f)
                                  return;
                              const auto notes = streetChord({ bar.root4 + t, bar.third4 + t });
                              const int velocity = bar.velocity(60, true);
                              bar.chord(1, bar.barStart(), 480, notes, velocity, 0.2f, true, 2, "trap-keys");
                          }
                      });
}

juce::String UKDrillPerformer::id() const { return "performer.ukdrill.sparse-dark"; }

// Builds the bar from a cell of three hits and mostly writes an explicit rest where a role stays
// silent. The comping settings and bar anchors are not used here either.
void UKDrillPerformer::perform(PerformanceContext& context, int layerIndex, const TrackPart& layer,
                               const StyleProfile& style, const InstrumentFamilyProfile& profile,
                               const MicroTimingPlan& plan, const CompingParams&, const BarAnchors&, Lcg48& rng) const
{
    context.performerId = id();
    struct Cell
    {
        int steps[3];
        int tones[3];
    };
    // Steps are sixteenths within the bar. Tones 0 to 3 are root, third, fifth and seventh; -1
    // falls to the default case of cellTone, a semitone below the root.
    static constexpr Cell cells[] = {
        { { 0, 6, 12 }, { 2, 0, 0 } },
        { { 0, 4, 10 }, { 0, 0, -1 } },
        { { 2, 8, 14 }, { 3, 1, 0 } },
    };
    const auto& cell = cells[style.seed % 3u];
    const StreetStyle drill { "drill-space", 1920, 0.28f, 0.28f };
    performStreetBars(context, layerIndex, layer, style, profile, plan, rng, drill,
                      [&](const StreetBar& bar, MelodicRole r, int) {
                          const int h = bar.offset;
                          // The drill register sits a fifth under the bar chord.
                          const int root = bar.root4 + h - 7;
                          const int third = bar.third4 + h - 7;
                          const int fifth = bar.fifth4 + h - 7;
                          const int seventh = bar.seventh4 + h - 7;
                          const auto cellTone = [&](int tone) {
                              switch (tone)
                              {
                                  case 0: return root;
                                  case 1: return third;
                                  case 2: return fifth;
                                  case 3: return seventh;
                                  default: return root - 1;
                              }
                          };
                          const int b16 = bar.bar * 16;
                          const bool cadence = bar.phase == PhraseFunction::cadence;
                          const bool develop = bar.phase == PhraseFunction::develop;
                          if (r == MelodicRole::Lead || isWord(layer, { "lead", "bells", "piano" }))
                          {
                              // Without a cue the level is 0.28, so such a layer plays in the
                              // first and third bar of each group and rests in the others.
                              if ((bar.pos == 1 || bar.pos == 3) && bar.level < 0.5f)
                              {
                                  bar.rest(1920, "drill-rest");
                                  return;
                              }
                              // A cadence leaves out the third hit, so the bar ends early.
                              const int n = cadence ? 2 : 3;
                              const int lift = cadence ? 1 : 2;
                              for (int k = 0; k < n; ++k)
                              {
                                  int pitch = clampStreetPitch(cellTone(cell.tones[k]));
                                  // The first hit drops an octave as the weight of the bar. With
                                  // no offset and chord tones 60, 64 and 67, the first cell plays
                                  // 48, 53 and 53. The shift comes after the limit, so note limits
                                  // the result again.
                                  if (k == 0)
                                      pitch -= 12;
                                  // In a layerShift bar the third hit goes up an octave, capped at
                                  // 96.
                                  if (k == lift && bar.phase == PhraseFunction::layerShift)
                                      pitch = std::min(pitch + 12, 96);
                                  // At a velocity scale of 1 the first hit starts from 82 and the
                                  // others from 64.
                                  const int base = roundEven(bar.velocityScale * 72.0f) + (k == 0 ? 10 : -8);
                                  const int velocity = bar.velocity(base, k == 0);
                                  const int length = profile.noteLength(k == 0 ? 960 : 240, k == 0, rng);
                                  // In a develop bar the second hit comes a sixteenth late. The
                                  // shift is added after the swing, so a hit moved from step 6 to
                                  // step 7 is not delayed by the swing as well.
                                  const int start = bar.swung(b16 + cell.steps[k]) + profile.timingJitter(rng)
                                                    + (k == 1 && develop ? 240 : 0);
                                  bar.note(k == 0 ? 7 : 0, start, length, pitch, velocity, "drill-cell");
                              }
                              // A quiet extra note on step 14, an octave under the third. Its
                              // velocity is not randomised: a scale of 1 gives 34, and 48 is the
                              // ceiling.
                              if (develop && bar.level > 0.22f)
                                  bar.note(6, bar.barStart() + 3360, 240, third - 12,
                                           std::clamp(roundEven(bar.velocityScale * 34.0f), 1, 48), "drill-ghost");
                          }
                          else if (r == MelodicRole::Texture || isWord(layer, { "pad", "strings" }))
                          {
                              if (bar.phase == PhraseFunction::establish || bar.pos == 1)
                              {
                                  bar.rest(960, "atm-wait");
                                  return;
                              }
                              // Both tones sit an octave below the drill register: the fifth's -19
                              // is the usual -7 and another -12.
                              const auto notes = streetChord({ root - 12, bar.fifth4 + h - 19 });
                              const int velocity = bar.velocity(36, false);
                              // Starts three sixteenths into the bar. A cadence ends it at tick
                              // 2400 instead of 3120, which clears the end of the phrase.
                              bar.chord(8, bar.barStart() + 720, cadence ? 1680 : 2400, notes, velocity, 0.0f, true, 1,
                                        "drill-atm");
                          }
                          else if (r == MelodicRole::Bed || r == MelodicRole::ChordBed)
                          {
                              if (!(bar.pos == 0 || bar.pos == 2) || bar.level < 0.22f)
                              {
                                  bar.rest(960, "bed-space");
                                  return;
                              }
                              // The phase is tested first, so the random number is drawn in
                              // develop bars alone. Swapping the two tests would shift the draws
                              // after it in the other phases.
                              if (develop && rng.nextFloat() < 0.45f)
                              {
                                  // Root octaves replace the chord here: the low one on the
                                  // downbeat, the high one a beat later. Each velocity is drawn
                                  // just before its note.
                                  const int lo = bar.velocity(52, true);
                                  bar.note(0, bar.swung(b16), 480, root - 12, lo, "drill-oct-lo");
                                  const int hi = bar.velocity(48, false);
                                  bar.note(0, bar.swung(b16 + 4), 480, root, hi, "drill-oct-hi");
                                  return;
                              }
                              const auto notes = streetChord({ root, third });
                              const int velocity = bar.velocity(54, true);
                              // Normally enters on step 6, off the beat; a cadence moves it to the
                              // downbeat.
                              bar.chord(1, bar.swung(b16 + (cadence ? 0 : 6)), 720, notes, velocity, 0.12f, true, 2,
                                        "drill-shell");
                          }
                          else if (r == MelodicRole::CounterMelody || r == MelodicRole::Accent
                                   || isWord(layer, { "counter" }))
                          {
                              if (bar.phase == PhraseFunction::establish || bar.pos == 0)
                              {
                                  bar.rest(960, "ans-wait");
                                  return;
                              }
                              const int velocity = bar.velocity(52, false);
                              // Step 12 is even, so the reply lands on beat four without swing.
                              bar.note(12, bar.swung(b16 + 12), 480, bar.fifth4 + 2 * h + 5, velocity, "drill-ans");
                          }
                      });
}
