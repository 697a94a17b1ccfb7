#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// A melodic line grows from one short motif: a bar (two after an answer or a repeat) of
// notes on a sixteenth grid whose pitches are scale degrees relative to the chord of the
// moment.

struct MotifNote
{
    int degree = 0;
    int onset = 0;  // sixteenth step from the motif's start; bar 2 starts at 16
    int length = 1; // sixteenths, at least 1
    float velocity = 0.0f; // 0..1; 0.85 and above is an accent
    bool rest = false;
};

struct Motif
{
    int bars = 1;
    std::vector<MotifNote> notes;
    juce::String contour { "arch" };
    juce::String cell { "cell-a" };

    void addNote(int onset, int length, int degree, float velocity, bool rest);

    // Cell, bar count and note count (rests included): "trp-rf-0 bars=1 n=5".
    juce::String describe() const;
};

// The rhythm and pitch features of a motif that decide how recognisable a variant of it is.
struct MotifFingerprint
{
    explicit MotifFingerprint(const Motif& motif);

    juce::String id; // contour, "#" and a short hash of the notes
    std::vector<int> onsets;
    std::vector<int> soundingOnsets;
    std::vector<int> degrees;
    std::vector<int> anchors; // indices into degrees
    std::vector<int> contourSigns;
    std::vector<int> intervals;
    std::vector<float> velocities;
    std::vector<bool> restPattern;
    juce::String notesText;
    juce::String degreeRuns;
    int gridSteps = 16;
    int lastDegree = 0;
    int firstDegree = 0;
    float restRatio = 0.0f;
};

struct FingerprintMatch
{
    float degreeMatch = 1.0f;
    float onsetMatch = 1.0f;
    float contourMatch = 1.0f;
    float sameStart = 1.0f;
    float lengthRatio = 1.0f;
    float restMatch = 1.0f;
    float similarity = 1.0f;
};

// "s0:2,r4:2,s8:2": sounding or rest, onset and length of every note.
juce::String motifNotesText(const Motif& motif);

// "0x2,2x1": each run of equal values with its length; "-" for an empty list.
juce::String degreeRunsText(const std::vector<int>& degrees);

// The first sounding note, accents and chord-friendly degrees, and the last sounding note.
std::vector<int> fingerprintAnchors(const Motif& motif);

// Symmetric in its two arguments.
FingerprintMatch compareFingerprints(const MotifFingerprint& a, const MotifFingerprint& b);
FingerprintMatch motifSimilarity(const Motif& a, const Motif& b);
