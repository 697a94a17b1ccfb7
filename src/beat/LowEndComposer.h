#pragma once

#include "beat/BeatComposer.h"
#include "beat/ComposerPrimitives.h"
#include "beat/Eight08Calibration.h"

#include <optional>

// The chord tones the low end plays in one bar, from the bar's progression degree.
struct LowEndBar
{
    int index = 0; // bar number from 0
    int start = 0; // first tick of the bar
    int degree = 0;
    int root = 0;
    int third = 0;
    int fifth = 0;
    int rootUp = 0;
    int next = 0; // root of the next bar's chord, the usual glide target
};

constexpr float noSlide = -1.0f;

// The working state of one low-end pass: which track owns the low end, its parts, the
// 808's usable range, and the writers every bar pattern uses.
class LowEndLine
{
public:
    LowEndLine(Beat& beat, const StyleProfile& style, Lcg48& rng);

    void startBar(int i);

    // Every note of the line goes through here: an 808 note (and its glide target) is
    // folded into the sample's usable range, a bass note only clamped to MIDI.
    void emitLowEndNote(TrackPart& part, int start, int dur, int pitch, int velocity, float slide);
    void emitSwungLowEndNote(float factor, int step, int length, int pitch, int velocity, float slide = noSlide);

    // The swung tick of a step of the current bar, with the style's swing scaled by factor.
    int sw(int step, float factor) const;
    int pitchOfDegree(int degree) const;

    TrackPart& mainPart() { return *main; }
    TrackPart& lowEndFillPart();

    float draw() { return rng.nextFloat(); }
    bool bitTest() { return rng.nextCoin(); }

    // Whether the performance pass plays this style, asked once per line.
    bool performanceEngine();

    void commitAndFinish();

    Beat& beat;
    const StyleProfile& style;
    const juce::String& genre;
    bool owner808 = false;
    bool trapFamily = false;
    int octave = 2;
    int variant = 0;
    int S = 240;
    LowEndBar bar;

private:
    int placePitch(int pitch) const;
    void emptyOtherLowTrack();

    Lcg48& rng;
    TrackPattern* target = nullptr;
    TrackPartBuilder builder;
    TrackPart* main = nullptr; // the builder keeps parts in place
    TrackPart* fill = nullptr;
    float fillGain = 0.78f;
    juce::String patchId;
    Eight08Calibration calibration;
    std::optional<bool> performanceEngineOn;
};

// Writes one bar of the bass line of the genre families without an 808.
void writeBassLineBar(LowEndLine& line);

// An 808 sample rings on, so two unslid notes that overlap would beat against each
// other: the earlier is cut short, and of two on one tick only one is kept. Slides are
// meant to overlap and are left alone. The parts are refilled from the lane.
void makeEight08Monophonic(Beat& beat);

// The order in which the mono pass meets the 808 notes: by start, part number and length,
// ties in their written order.
std::vector<size_t> lowEndMonoOrder(const std::vector<Note>& notes);
