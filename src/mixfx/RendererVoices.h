#pragma once

#include "beat/SoundPalette.h"
#include "mixfx/MelodyVoice.h"
#include "sound/ModalResonator.h"
#include "sound/SampleBank.h"
#include "sound/SynthPatches.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Delay, attack (shaped by curve), hold, then an exponential fall toward sustain, with the
// floors and the clamp of sustain applied once.
struct EnvelopeShape
{
    double delay = 0.0, attack = 0.0008, curve = 1.0, hold = 0.0, sustain = 0.0, fall = 1.0, decay = 0.04;

    static EnvelopeShape of(double delay, double attack, double hold, double decay, double sustain,
                            double curve) noexcept;

    double at(double t) const noexcept
    {
        return at(
            t, [](double x) noexcept { return std::exp(x); },
            [](double x, double y) noexcept { return std::pow(x, y); });
    }

    // The same with e^x and x^y worked out by exponential and power.
    template <typename Exponential, typename Power>
    double at(double t, Exponential exponential, Power power) const noexcept
    {
        const double a = t - delay;
        if (a <= 0.0)
            return 0.0;
        // A power of one is the number itself, so a straight attack skips the power.
        if (a < attack)
            return curve == 1.0 ? a / attack : power(a / attack, curve);
        if (a - attack < hold)
            return 1.0;
        return sustain + fall * exponential(-(a - attack - hold) / decay);
    }
};

// The held envelope's level at each of count times with the program's own e^x and x^y, four
// side by side where wide is set: the same doubles either way, for times that never fall from
// one to the next (each the last plus a step of 0 or more, as heldTimes gives them).
void heldLevels(const EnvelopeShape& shape, const double* times, double* levels, int count, bool wide) noexcept;

// Sums that step from a value t by step, each the last sum plus step, where they step by one
// exact amount: inside t's binade [2^e, 2^(e+1)) every value is a multiple of its ulp u, so
// each sum rounds to the last plus the multiple of u nearest step (one multiple, unless step
// lies halfway between two, where the rounding to even goes by the last value). While the sums
// stay below the binade's top, the k-th sum is t + k by that multiple, exactly.
struct SteadySteps
{
    // The exact amount, or 0 where the sums must step one by one; the binade's top.
    double amount = 0.0, top = 0.0;

    SteadySteps(double t, double step) noexcept
    {
        // A first value with no whole binade below its steps, or numbers that are not plain
        // positive normal ones, step one by one.
        if (!(t > 0.0) || !(step > 0.0) || !(step < t) || !(t < 0x1p1000))
            return;
        uint64_t bits;
        std::memcpy(&bits, &t, sizeof bits);
        const uint64_t exponentBits = bits >> 52;
        if (exponentBits <= 52)
            return;
        const uint64_t topBits = (exponentBits + 1) << 52, ulpBits = (exponentBits - 52) << 52;
        double ulp;
        std::memcpy(&top, &topBits, sizeof top);
        std::memcpy(&ulp, &ulpBits, sizeof ulp);
        // step in halves of the ulp, exactly (a power of two apart); an odd whole count is the
        // halfway case. Below 2^51 halves, four amounts stay exact multiples.
        const double halves = 2.0 * (step / ulp);
        if (!(halves < 0x1p51))
            return;
        const auto whole = static_cast<int64_t>(halves);
        if (static_cast<double>(whole) == halves && (whole & 1) != 0)
            return;
        // The sum from t rounds to t plus the multiple, and the difference is exact.
        amount = (t + step) - t;
    }
};

// The times of the held samples after time t, up to upTo of them: each the last one plus dt,
// while that lies before the gate. Returns how many there are. Four at a time where they step
// by one exact amount, the same doubles.
inline int heldTimes(double* times, double t, double dt, double gate, int upTo) noexcept
{
    int count = 0;
    while (count < upTo)
    {
        if (upTo - count >= 4)
        {
            const SteadySteps steady(t, dt);
            const double d = steady.amount, d2 = 2.0 * d, d3 = 3.0 * d, d4 = 4.0 * d;
            if (d > 0.0)
                for (; upTo - count >= 4; count += 4)
                {
                    const double t4 = t + d4;
                    if (!(t4 < steady.top) || !(t4 < gate))
                        break;
                    times[count] = t + d;
                    times[count + 1] = t + d2;
                    times[count + 2] = t + d3;
                    times[count + 3] = t4;
                    t = t4;
                }
            if (count >= upTo)
                break;
        }
        const double next = t + dt;
        if (!(next < gate))
            break;
        t = next;
        times[count++] = t;
    }
    return count;
}

// One sounding note of the renderer. Every field has its start value, so taking a voice is a
// plain assignment; the string layer's line is the one member that keeps its storage.
struct RendererVoice
{
    bool active = false;
    int kind = 0;
    int track = 0;
    int part = 0;
    double time = 0.0;
    double ampEnv = 0.0;
    double filterEnv = 0.0;
    double phase = 0.0;
    double phase2 = 0.0; // the hat synthesiser's filter memory
    double freq = 80.0;
    double targetFreq = 80.0;
    double amp = 0.0;
    double pan = 0.0;
    double endTime = 0.2;
    double gateTime = 0.2;
    double releaseTime = 0.12;
    double phase3 = 0.0, phase4 = 0.0, phase5 = 0.0;
    double lowpassL = 0.0, lowpassR = 0.0;
    double vibratoPhase = 0.0;
    // The synth's vibrato and its slow drift, set going at the voice's first sample.
    SineRotor vibrato, drift;
    bool vibratoStarted = false;
    double detune = 0.0;
    double velocity = 1.0;
    SynthPatch patch;
    ReleaseSteps releaseSteps;
    // The held envelopes' shapes follow from the patch, the velocity and the gate; they are
    // made at the first sample and again whenever the gate moves.
    double shapesGate = -1.0;
    EnvelopeShape ampShape, filterShape;
    // A voice that does not read its filter envelope while the note is held keeps only the
    // time (and gate) of its last held sample; the value is worked out when the release needs it.
    bool heldFilterDue = false;
    double heldFilterTime = 0.0, heldFilterGate = 0.0;
    int pitch = 60;
    // Rows of the constant sound tables, which outlive every voice.
    const DrumKitStyle* kitStyle = nullptr;
    const SoundPreset* preset = nullptr;
    SampleSlot sample;
    double samplePos = 0.0;
    double step = 1.0;
    double targetStep = 1.0;
    bool isSample = false, isSoundFont = false, hasString = false, isBassLog = false, isModal = false;
    ModalResonator resonator;
    // The resonator's next samples: it rings four at a time fastest, and nothing changes its
    // settings once the note has started. All read at first.
    static constexpr size_t modalAheadLength = 8;
    std::array<float, modalAheadLength> modalAhead {};
    size_t modalAheadRead = modalAheadLength;
    bool hasSlide = false;
    int sfFont = -1, sfPreset = -1;
    // The font the note started on: its quiet layer keeps that font's level after the
    // note-off has cleared the pair.
    int soundFontLayer = -1;
    StringVoice string;
    // The voice's own noise stream, seeded from the renderer's at note start: however the
    // block is cut into segments, each voice hears the same noise.
    uint64_t noiseState = 0;

    bool soundFontPairSet() const noexcept { return sfFont != -1 && sfPreset >= 0; }
};

// Moves a pitched drum sample to the nearest pitch of the key's root pitch class.
double keyAlignedRatio(double pitch, int rootNote) noexcept;

// Linear interpolation inside the buffer; a buffer of one sample or less reads 0.
float sampleAt(const SampleSlot& sample, double position, int channel) noexcept;

// Delay, attack (shaped by curve), hold, then an exponential fall toward sustain.
double envelopeValue(double t, double delay, double attack, double hold, double decay, double sustain,
                     double curve) noexcept;

// Advances both envelopes of a synthesised voice by one sample. steps belongs to the voice and
// to this patch; it is filled in on the first released sample.
void voiceEnvelopes(double t, double gate, double dt, double velocity, const SynthPatch& patch,
                    ReleaseSteps& steps, double& ampEnv, double& filterEnv) noexcept;

// The same for a one-off call with no voice to keep the release factors.
void voiceEnvelopes(double t, double gate, double dt, double velocity, const SynthPatch& patch, double& ampEnv,
                    double& filterEnv) noexcept;

// Makes the voice's held envelope shapes for its gate and, on its released samples, what the
// release goes on from: the seldom part of the voice's envelope step below.
void settleEnvelopes(RendererVoice& voice, double t, double dt) noexcept;

// The same for the voice's own envelopes, gate, velocity and patch, on every sample of the
// voice. While the note is held either envelope follows from the time alone, so a voice that
// does not read its filter envelope (readsFilter false) works it out only on its first
// released sample, from the last held one, and the release goes on from there exactly as if
// it had been kept.
inline void voiceEnvelopes(RendererVoice& voice, double t, double dt, bool readsFilter) noexcept
{
    const bool held = t < voice.gateTime;
    if (voice.shapesGate != voice.gateTime || (!held && (voice.heldFilterDue || voice.releaseSteps.dt != dt)))
        settleEnvelopes(voice, t, dt);
    if (held)
    {
        voice.ampEnv = voice.ampShape.at(t);
        voice.heldFilterDue = !readsFilter;
        if (readsFilter)
            voice.filterEnv = voice.filterShape.at(t);
        else
        {
            voice.heldFilterTime = t;
            voice.heldFilterGate = voice.gateTime;
        }
        return;
    }
    voice.ampEnv *= voice.releaseSteps.amp;
    voice.filterEnv *= voice.releaseSteps.filter;
}

// The low-end oscillator of synth type 0..12 (any other type is a sine).
float synthWaveform(int type, double phase, double phase2) noexcept;
