#pragma once

#include "core/Lcg48.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

// The job a melodic layer does in the arrangement.
enum class MelodicRole : int
{
    Lead = 0,
    Bed = 1,
    CounterMelody = 2,
    ChordBed = 3,
    Texture = 4,
    Bass = 5,
    Accent = 6,
};

// Values outside 0..6 are named "Lead".
juce::String melodicRoleName(MelodicRole role);

// How an instrument is played; the names appear in layer texts and traces as written.
enum class InstrumentFamily : int
{
    PianoKeys = 0,
    RhodesEp = 1,
    Guitar = 2,
    BellsMallets = 3,
    Pluck = 4,
    Pads = 5,
    SynthLead = 6,
    Eight08 = 7,
    Strings = 8,
    Generic = 9,
};

// Values outside 0..9 are named "Generic".
juce::String instrumentFamilyName(InstrumentFamily family);

// The articulation of one melodic layer: accents, lengths, timing looseness and comping habits.
struct InstrumentFamilyProfile
{
    InstrumentFamily family = InstrumentFamily::Generic;
    juce::String name { "generic" };
    std::array<float, 4> accent { { 1.0f, 0.88f, 1.05f, 0.92f } };
    float accentBump = 0.12f;
    float sustain = 1.0f;
    float legato = 0.35f;
    float humanize = 0.2f;
    float strum = 0.0f;
    float arpeggioChance = 0.0f;
    float holdLength = 0.45f;
    bool richVoicing = false;
    int32_t timingSpread = 4;

    // Each of these draws at most once from the caller's stream, so the beat stays
    // reproducible from its seed.
    int timingJitter(Lcg48& rng) const;
    int noteLength(int slotTicks, bool fullLength, Lcg48& rng) const;
    int velocity(int position, int baseVelocity, bool accented, Lcg48& rng) const;
};

// The genre word is lower-cased before it is compared.
InstrumentFamilyProfile makeFamilyProfile(InstrumentFamily family, const juce::String& genre, MelodicRole role);

// Voice types are the synth voice types of the sound presets (6 pluck, 7 bell, 9 pad,
// 10 guitar, 11 strings, 12 piano).
InstrumentFamily familyForRole(const juce::String& roleWord, const juce::String& soundId, int voiceType);

InstrumentFamilyProfile profileForPart(const juce::String& roleWord, const juce::String& soundId, int voiceType,
                                       const juce::String& genre, MelodicRole role);
