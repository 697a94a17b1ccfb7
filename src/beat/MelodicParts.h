#pragma once

#include "composition/InstrumentFamilies.h"
#include "core/Lcg48.h"
#include "core/SongModel.h"
#include "style/GenreProfile.h"
#include "style/StyleProfile.h"

#include <array>
#include <vector>

// The shared vocabulary of the melodic layer composer: the bar plan every emitter reads,
// the note writers that scale by the layer gain, and the rolled-chord and strum writers.

struct RhythmHit
{
    int step;   // sixteenth within the bar
    int length; // in sixteenths
};

using RhythmTemplate = std::array<RhythmHit, 5>;

// Index clamped to 0..7.
RhythmTemplate rhythmTemplate(int index);

// "Counter-Melody", "chord_bed", "Stab" and the other role spellings; anything unknown is Lead.
MelodicRole parseMelodicRole(const juce::String& word);
MelodicRole melodicRoleOfLayer(const TrackPart& layer, int layerIndex);

// Chosen once per beat and shared by every layer and bar.
struct MelodicBarPlan
{
    int rhythmIndex = 0;
    RhythmTemplate templateA {};
    RhythmTemplate templateB {};
    std::array<int, 5> contour {};
    int melodyOctave = 4;
    bool performerGenre = false;
    CompingParams comping;
};

MelodicBarPlan makeMelodicBarPlan(const StyleProfile& style, Lcg48& rng);

// Where the layer composer writes: every note goes to the MELODY lane and to its layer.
struct MelodyWriter
{
    TrackPattern& track;
    std::vector<TrackPart>& layers;
};

// One bar of one layer, as the role emitters see it.
struct MelodicBar
{
    MelodyWriter& out;
    const StyleProfile& style;
    const MelodicBarPlan& plan;
    Lcg48& rng;
    int layerIndex = 0;
    int bar = 0;
    int phraseBar = 0;
    int chordDegree = 0;
    int root = 0, third = 0, fifth = 0, seventh = 0; // octave 4, layer transpose included
    const RhythmTemplate* rhythm = nullptr;
    int rootNote = 0;
    int ppq = TicksPerQuarter;
    int t16 = TicksPerSixteenth;
    float swing = 0.0f;

    int barStart() const { return bar * ppq * 4; }
    // A sixteenth of this bar, pushed late on odd steps by the swing times factor.
    int swungPosition(int step, float factor = 1.0f) const;
    // A scale degree of the key, without the layer's transpose.
    int degreePitch(int degree, int octave) const;
};

MelodicBar makeMelodicBar(MelodyWriter& out, const StyleProfile& style, const MelodicBarPlan& plan, Lcg48& rng,
                          int rootNote, int ppq, const std::array<int32_t, 4>& chordDegrees, int layerIndex, int bar);

// Velocity scaled by the layer gain; the note carries the layer's part number, sound and gain.
void emitLayerNote(MelodyWriter& out, int layerIndex, int start, int length, int pitch, int velocity);

// A chord whose notes enter one after another.
void emitRolledChord(MelodyWriter& out, int layerIndex, Lcg48& rng, int start, int length,
                     const std::vector<int>& pitches, int count, int velocity, float spread, int jitter);

// A guitar strum: a down strum plays low to high, an up strum high to low.
void emitStrum(MelodyWriter& out, int layerIndex, Lcg48& rng, int start, int length, const std::vector<int>& pitches,
               int count, bool down, int velocity, float spread, int jitter);

void chordHit(MelodicBar& bar, int step, const std::vector<int>& pitches, int count, int velocity, int sixteenths);
void softChordHit(MelodicBar& bar, int step, const std::vector<int>& pitches, int count, int velocity,
                  int sixteenths);
