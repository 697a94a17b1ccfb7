#include "mixfx/RenderFixtures.h"
#include "mixfx/SignalMeasures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
using namespace zarvik::test;

constexpr double rate = 44100.0;

// A melody voice of sound on pitch, held for gateSeconds.
RendererVoice melodyVoice(const SoundPreset& sound, double pitch, double velocity, double amp, double gateSeconds)
{
    RendererVoice voice;
    voice.active = true;
    voice.kind = voice.track = 6;
    voice.pitch = (int) pitch;
    voice.freq = voice.targetFreq = 440.0 * std::pow(2.0, (pitch - 69.0) / 12.0);
    voice.velocity = velocity;
    voice.amp = amp;
    voice.preset = &sound;
    voice.patch = synthPatchForSound(sound);
    voice.gateTime = gateSeconds;
    voice.endTime = gateSeconds + voice.patch.release;
    return voice;
}

// A lone synth voice of the given type on A3, held for gateSeconds, rendered for
// totalSeconds in one run.
VoiceOutput renderSynthType(int type, double gateSeconds, double totalSeconds, double pitch = 57.0)
{
    SoundPreset sound;
    sound.id = "test-synth";
    sound.family = "lead";
    sound.synthType = type;
    sound.decay = 0.8f;
    sound.attack = 0.005f;
    sound.tone = 0.6f;

    auto voice = melodyVoice(sound, pitch, 0.8, 0.6, gateSeconds);

    BeatRenderer renderer;
    return renderVoiceFor(renderer, voice, (int) (totalSeconds * rate));
}

double peakOf(const std::vector<float>& x)
{
    double peak = 0.0;
    for (float v : x)
        peak = std::max(peak, (double) std::abs(v));
    return peak;
}

TEST(MelodySynthTypes, EveryTypeSoundsAtItsPitchStaysBoundedAndEndsAfterItsRelease)
{
    constexpr double gate = 0.5;
    constexpr int types = 13;
    const int from = (int) (0.1 * rate), count = (int) (0.35 * rate);
    std::vector<std::vector<float>> heldParts;
    for (int type = 0; type < types; ++type)
    {
        SCOPED_TRACE(testing::Message() << "type " << type);
        const auto held = renderSynthType(type, 1.0, 1.2);
        EXPECT_TRUE(finiteAndNormal(held.left));
        EXPECT_TRUE(finiteAndNormal(held.right));
        EXPECT_LT(peakOf(held.left), 0.6);
        EXPECT_LT(peakOf(held.right), 0.6);
        EXPECT_GT(rmsOf(held.left, from, count), 0.005);
        EXPECT_GT(rmsOf(held.right, from, count), 0.005);
        // The bell's partials are not harmonics: its pitch is its strongest, lowest partial.
        const double pitch = type == 7 ? strongestFrequency(held.left, from, count, 60.0, 1500.0, 1.0)
                                       : periodicPitchHz(held.left, from, count, 60.0, 1000.0);
        EXPECT_NEAR(pitch, 220.0, 2.0);

        // From the gate on the note falls away (the lead patch releases over 0.28 s) and
        // then stops, where the held note goes on at its level.
        const auto released = renderSynthType(type, gate, 1.2);
        EXPECT_TRUE(finiteAndNormal(released.left));
        const int tail = (int) ((gate + 0.15) * rate);
        EXPECT_GT(rmsOf(released.left, tail, 4410), 0.0);
        EXPECT_LT(rmsOf(released.left, tail, 4410), 0.7 * rmsOf(held.left, tail, 4410));
        const int end = (int) std::ceil((gate + 0.28) * rate) + 1;
        EXPECT_LE(soundingLength(released.left), end);
        EXPECT_LE(soundingLength(released.right), end);
        EXPECT_FALSE(released.stillActive);

        heldParts.emplace_back(held.left.begin() + from, held.left.begin() + from + count);
    }
    for (int a = 0; a < types; ++a)
        for (int b = a + 1; b < types; ++b)
        {
            double difference = 0.0;
            for (size_t i = 0; i < heldParts[(size_t) a].size(); ++i)
                difference += std::abs(heldParts[(size_t) a][i] - heldParts[(size_t) b][i]);
            EXPECT_GT(difference / (double) heldParts[(size_t) a].size(), 0.002) << "types " << a << " and " << b;
        }
}

TEST(MelodySynthTypes, ATypeOutsideTheTableSoundsLikeTypeZero)
{
    // Until the vibrato sets in at 0.22 s, which is type 0's own.
    const auto zero = renderSynthType(0, 0.1, 0.21);
    for (int type : { 13, 40, -1 })
    {
        const auto other = renderSynthType(type, 0.1, 0.21);
        EXPECT_EQ(other.left, zero.left) << type;
        EXPECT_EQ(other.right, zero.right) << type;
    }
}

// The pitch of each whole cycle of a near-sine, from its rising zero crossings.
std::vector<double> cycleFrequencies(const std::vector<float>& x, int from, int to)
{
    std::vector<double> hz;
    double previous = -1.0;
    for (int i = from + 1; i < to; ++i)
        if (x[(size_t) (i - 1)] < 0.0f && x[(size_t) i] >= 0.0f)
        {
            const double at = static_cast<float>(i - 1) + x[(size_t) (i - 1)] / (x[(size_t) (i - 1)] - x[(size_t) i]);
            if (previous >= 0.0)
                hz.push_back(rate / (at - previous));
            previous = at;
        }
    return hz;
}

double largestDeviation(const std::vector<double>& hz, double centre)
{
    double deviation = 0.0;
    for (double f : hz)
        deviation = std::max(deviation, std::abs(f / centre - 1.0));
    return deviation;
}

TEST(MelodySynthTypes, VibratoWaitsAFifthOfASecondAndThenFadesInToItsFullDepth)
{
    // Type 0 wobbles by 0.48 %: absent before 0.22 s, whole from 0.67 s on.
    const auto sound = renderSynthType(0, 2.0, 1.6);
    const auto early = cycleFrequencies(sound.left, (int) (0.03 * rate), (int) (0.21 * rate));
    const auto late = cycleFrequencies(sound.left, (int) (0.7 * rate), (int) (1.5 * rate));
    ASSERT_GT(early.size(), 30u);
    ASSERT_GT(late.size(), 150u);
    EXPECT_LT(largestDeviation(early, 220.0), 0.0009); // only the slow drift and the second oscillator
    EXPECT_NEAR(largestDeviation(late, 220.0), 0.0048 + 0.0012, 0.0012);
}

TEST(MelodySynthTypes, TwoNotesOfOneSoundAndPitchInAChordDoNotPlayInStep)
{
    auto beat = emptyRenderBeat(1, 120);
    const auto note = renderNote(0, 1920, 60, 100, 1, "mel-saw");
    BeatRenderer renderer;
    renderer.startNote(6, 6, note, 100.0, beat);
    renderer.startNote(6, 6, note, 100.0, beat);
    const int n = (int) (0.6 * rate);
    const auto first = renderVoiceFor(renderer, renderer.getVoices()[0], n);
    const auto second = renderVoiceFor(renderer, renderer.getVoices()[1], n);

    const int from = (int) (0.4 * rate);
    double difference = 0.0;
    for (int i = from; i < n; ++i)
        difference = std::max(difference, (double) std::abs(first.left[(size_t) i] - second.left[(size_t) i]));
    EXPECT_GT(difference, 0.25 * peakOf(first.left));
}
} // namespace

namespace
{
// A held melody voice in runs of every length, as bits: a synth of the type, or with a font
// layer of 0 or more a font voice without a font behind it, which plays only its quiet sine (and
// its string layer, never plucked or plucked at the note's start, where it has one).
// The envelopes' delay, hold, attack curve and release, where a case sets them, and the held
// decay where one is above 0.
enum class StringLayer
{
    none,
    silent,
    ringing
};

struct HeldShape
{
    double delay = 0.0, hold = 0.0, curve = 1.0, release = 0.2, decay = 0.0;
};

std::vector<uint32_t> heldVoiceBits(BeatRenderer& renderer, int synthType, int fontLayer, double pitch,
                                    double velocity, double gate, double sustain, HeldShape shape = {},
                                    StringLayer string = StringLayer::none, bool oneRun = false)
{
    SoundPreset sound;
    sound.id = "test-voice";
    sound.family = "keys";
    sound.synthType = synthType;
    sound.decay = 0.3f;
    sound.tone = 0.7f;
    auto voice = melodyVoice(sound, pitch, velocity, 0.7, gate);
    voice.pan = -0.3;
    voice.patch.sustain = (float) sustain;
    voice.patch.release = (float) shape.release;
    voice.patch.delay = voice.patch.filterDelay = (float) shape.delay;
    voice.patch.hold = voice.patch.filterHold = (float) shape.hold;
    voice.patch.curve = (float) shape.curve;
    if (shape.decay > 0.0)
        voice.patch.decay = (float) shape.decay;
    voice.endTime = gate + voice.patch.release;
    voice.isSoundFont = fontLayer >= 0;
    voice.soundFontLayer = fontLayer;
    voice.hasString = string != StringLayer::none;
    if (string == StringLayer::ringing)
    {
        voice.string.prepare(renderer.getSampleRate());
        voice.string.pluck(voice.freq, velocity, sound.tone);
    }
    return voiceBitsInRuns(renderer, voice, (int) ((gate + 0.6) * renderer.getSampleRate()), oneRun);
}

// A font layer's note: the rate, the font layer, then the held note and its envelope.
struct FontLayerCase
{
    double rate;
    int layer;
    double pitch, velocity, gate, sustain;
    HeldShape shape;
};

// Two renders' bits, value for value; what names the case where they differ.
void expectSameBits(const std::vector<uint32_t>& first, const std::vector<uint32_t>& second, const std::string& what)
{
    ASSERT_EQ(first.size(), second.size()) << what;
    for (size_t i = 0; i < first.size(); ++i)
        ASSERT_EQ(first[i], second[i]) << what << ", value " << i;
}

// The voice on the wide build and on the baseline, value for value.
void expectWideBitsAsBaseline(double sampleRate, int synthType, int fontLayer, double pitch, double velocity, double gate,
                              double sustain, HeldShape shape = {})
{
    BeatRenderer renderer;
    if (sampleRate != renderer.getSampleRate())
        renderer.prepare(sampleRate, 512);
    const auto wide = heldVoiceBits(renderer, synthType, fontLayer, pitch, velocity, gate, sustain, shape);
    std::vector<uint32_t> baseline;
    {
        const BaselineKernels only;
        baseline = heldVoiceBits(renderer, synthType, fontLayer, pitch, velocity, gate, sustain, shape);
    }
    ASSERT_EQ(wide.size(), baseline.size());
    for (size_t i = 0; i < wide.size(); ++i)
        ASSERT_EQ(wide[i], baseline[i]) << "pitch " << pitch << " at " << sampleRate << " Hz, value " << i;
}
} // namespace

TEST(MelodySynthTypes, AFontLayersSineRunsTheSameBitsOnTheWideBuildAsOnTheBaseline)
{
    if (!simd::cpuHasAvx2())
        GTEST_SKIP() << "no AVX2 here";
    const FontLayerCase cases[] = {
        { 44100.0, 0, 60.0, 0.8, 0.5, 0.6, {} },   { 44100.0, 3, 21.0, 0.2, 2.0, 0.0, {} },
        { 44100.0, 1, 108.0, 1.0, 0.05, 0.3, {} }, { 44100.0, 7, 127.0, 0.5, 1.2, 1.0, {} },
        { 22050.0, 2, 45.0, 0.9, 0.8, 0.0, {} },   { 96000.0, 0, 72.0, 0.35, 0.3, 0.5, {} },
        // Held so long past a short decay that its fall's exponent leaves e^x's range.
        { 8000.0, 2, 66.0, 0.7, 30.0, 0.5, { 0.0, 0.0, 1.0, 0.2, 0.04 } },
    };
    for (const auto& c : cases)
        expectWideBitsAsBaseline(c.rate, 0, c.layer, c.pitch, c.velocity, c.gate, c.sustain, c.shape);
}

// A font layer with a string that never sounds gives the same bits as the layer alone, held,
// released, ended by the release or fallen silent.
TEST(MelodySynthTypes, AFontLayersSineRunsTheSameBitsAsTheSampleBySampleLayerWithASilentString)
{
    const struct
    {
        int layer;
        double pitch, velocity, gate, sustain;
        HeldShape shape;
    } cases[] = {
        { 0, 60.0, 0.8, 0.5, 0.6, {} },
        { 3, 33.0, 0.4, 3.0, 0.0009, { 0.0, 0.0, 1.0, 0.5 } },
        { 2, 96.0, 1.0, 0.03, 0.3, { 0.002, 0.01, 1.0, 0.05 } },
        { 1, 48.0, 0.6, 0.4, 0.0, { 0.0, 0.0, 2.5, 0.8 } },
        { 7, 72.0, 0.9, 1.1, 1.0, { 0.0, 0.05, 0.5, 0.3 } },
    };
    for (const bool baselineOnly : { false, true })
    {
        const BaselineKernels kernels(baselineOnly);
        for (const auto& c : cases)
        {
            BeatRenderer renderer;
            const auto runs = heldVoiceBits(renderer, 0, c.layer, c.pitch, c.velocity, c.gate, c.sustain, c.shape);
            const auto bySample = heldVoiceBits(renderer, 0, c.layer, c.pitch, c.velocity, c.gate, c.sustain,
                                                c.shape, StringLayer::silent);
            expectSameBits(runs, bySample,
                           "layer " + std::to_string(c.layer) + " pitch " + std::to_string(c.pitch)
                               + (baselineOnly ? " on the baseline" : ""));
        }
    }
}

// A font layer with a ringing string steps the string over each run of its samples after the
// voice's own steps, four samples of the string side by side on the wide build, and mixes it
// with the sine there too: whatever runs the block is cut into, the same bits on the wide build
// and the baseline, for a string that falls silent while held, a release that falls silent
// first, a line too short for fours and a note held long enough to read across the line's end.
TEST(MelodySynthTypes, AFontLayerWithARingingStringRunsTheSameBitsHoweverCutOnTheWideBuildAndTheBaseline)
{
    const FontLayerCase cases[] = {
        { 44100.0, 0, 60.0, 0.8, 0.5, 0.6, {} },
        { 44100.0, 3, 33.0, 0.4, 3.0, 0.0009, { 0.0, 0.0, 1.0, 0.5 } },
        { 44100.0, 2, 96.0, 1.0, 0.03, 0.3, { 0.002, 0.01, 1.0, 0.05 } },
        { 44100.0, 1, 127.0, 0.6, 0.4, 0.0, { 0.0, 0.0, 2.5, 0.8 } },
        { 22050.0, 7, 21.0, 0.9, 2.5, 1.0, { 0.0, 0.05, 0.5, 0.3 } },
        { 96000.0, 2, 84.0, 0.7, 1.0, 0.2, {} },
    };
    for (const auto& c : cases)
    {
        std::vector<uint32_t> first;
        for (const bool baselineOnly : { false, true })
        {
            const BaselineKernels kernels(baselineOnly);
            for (const bool oneRun : { false, true })
            {
                BeatRenderer renderer;
                if (c.rate != renderer.getSampleRate())
                    renderer.prepare(c.rate, 512);
                const auto bits = heldVoiceBits(renderer, 0, c.layer, c.pitch, c.velocity, c.gate, c.sustain,
                                                c.shape, StringLayer::ringing, oneRun);
                const std::string how =
                    std::string(baselineOnly ? " on the baseline" : "") + (oneRun ? " in one run" : "");
                if (first.empty())
                    first = bits;
                else
                    expectSameBits(first, bits, "pitch " + std::to_string(c.pitch) + how);
            }
        }
    }
}

// A lone string layer steps its string over each held or released stretch before its mix, on
// the wide build four samples of the string side by side; a string layer with a font note to
// let go takes each held sample on its own (its note is let go at the gate). The two must give
// the same bits, on the wide build and on the baseline, whatever runs the block is cut into: a
// string that falls silent while held or after the note's end, a release that falls silent
// first, a line too short for fours, and read points across the line's end.
TEST(MelodySynthTypes, ALoneStringRunsTheSameBitsAsTheSampleBySampleLayerOnTheWideBuildAndTheBaseline)
{
    const struct
    {
        double pitch, velocity, tone, gate, release;
    } cases[] = {
        { 57.0, 0.8, 0.7, 0.5, 0.3 }, { 23.0, 0.5, 0.1, 2.0, 0.05 }, { 127.0, 1.0, 0.9, 0.2, 0.4 },
        { 96.0, 0.3, 0.0, 0.05, 3.0 }, { 69.0, 0.9, 0.4, 1.5, 0.01 }, { 111.0, 0.6, 0.5, 0.8, 0.2 },
        { 60.0, 0.7, 0.3, 0.2, 0.5 }, { 48.0, 0.9, 1.0, 0.1, 0.9 },
    };
    for (const auto& c : cases)
    {
        SoundPreset sound;
        sound.id = "test-string";
        sound.family = "lead";
        sound.tone = (float) c.tone;
        // With a font note set, whose font is not a font layer's, the voice steps sample by sample.
        const auto bits = [&](bool bySample)
        {
            BeatRenderer renderer;
            auto voice = melodyVoice(sound, c.pitch, c.velocity, 0.7, c.gate);
            voice.patch.release = (float) c.release;
            voice.endTime = c.gate + c.release;
            voice.hasString = true;
            if (bySample)
                voice.sfFont = voice.sfPreset = 0;
            voice.string.prepare(rate);
            voice.string.pluck(voice.freq, c.velocity, c.tone);
            auto out = voiceBitsInRuns(renderer, voice, (int) ((c.gate + 3.0) * rate));
            out.push_back(voice.active ? 1u : 0u);
            return out;
        };
        const auto wide = bits(false);
        for (const bool baselineOnly : { false, true })
        {
            const BaselineKernels kernels(baselineOnly);
            const auto lone = bits(false), bySample = bits(true);
            ASSERT_EQ(lone.size(), bySample.size());
            for (size_t i = 0; i < lone.size(); ++i)
            {
                ASSERT_EQ(lone[i], bySample[i]) << "pitch " << c.pitch << ", value " << i
                                                << (baselineOnly ? " on the baseline" : "");
                ASSERT_EQ(lone[i], wide[i]) << "pitch " << c.pitch << ", value " << i;
            }
        }
    }
}

// A synth voice steps a whole stretch of released samples from a second into its note beside
// its phases where none of them can fall silent or pass the end, and one sample after another
// where one may: however its block is cut into runs (and so its stretches), every sample comes
// out the same, up to its end by its release or by falling silent, on the wide build and on the
// baseline.
TEST(MelodySynthTypes, ASynthVoicesReleaseRunsTheSameBitsHoweverItsBlockIsCut)
{
    const struct
    {
        int type;
        double pitch, gate, sustain;
        HeldShape shape;
    } cases[] = {
        { 5, 60.0, 1.2, 0.6, { 0.0, 0.0, 1.0, 0.45 } }, { 5, 48.0, 0.8, 0.001, { 0.0, 0.0, 1.0, 1.0 } },
        { 5, 72.0, 1.5, 0.3, { 0.0, 0.0, 1.0, 3.0 } },  { 8, 55.0, 1.1, 0.5, { 0.0, 0.0, 1.0, 0.3 } },
        { 9, 64.0, 1.0, 0.001, { 0.0, 0.0, 1.0, 1.0 } }, { 11, 67.0, 1.3, 0.4, { 0.0, 0.0, 1.0, 0.25 } },
        { 12, 52.0, 1.0, 0.2, { 0.0, 0.0, 1.0, 0.5 } },
    };
    for (const bool baselineOnly : { false, true })
    {
        const BaselineKernels kernels(baselineOnly);
        for (const auto& c : cases)
        {
            BeatRenderer renderer;
            const auto runs = heldVoiceBits(renderer, c.type, -1, c.pitch, 0.8, c.gate, c.sustain, c.shape);
            const auto whole = heldVoiceBits(renderer, c.type, -1, c.pitch, 0.8, c.gate, c.sustain, c.shape,
                                             StringLayer::none, true);
            expectSameBits(runs, whole,
                           "type " + std::to_string(c.type) + " pitch " + std::to_string(c.pitch)
                               + (baselineOnly ? " on the baseline" : ""));
        }
    }
}

// A synth voice released a second or more into its note ends on the first sample past its
// release, or falls silent before it once its level drops below the floor, however its block is
// cut: nothing after that sample.
TEST(MelodySynthTypes, AReleasedSynthVoiceEndsOnItsLastSampleOrFallsSilentBeforeIt)
{
    const struct
    {
        int type;
        double gate, sustain, release;
        bool fallsSilent;
    } cases[] = {
        { 5, 1.2, 0.6, 0.45, false },
        { 9, 1.05, 0.5, 0.3, false },
        { 5, 1.1, 0.001, 1.0, true },
        { 12, 1.3, 0.001, 1.0, true },
    };
    for (const auto& c : cases)
        for (const int run : { 64, 37, 1000 })
        {
            BeatRenderer renderer;
            SoundPreset sound;
            sound.id = "test-voice";
            sound.family = "keys";
            sound.synthType = c.type;
            sound.tone = 0.7f;
            auto voice = melodyVoice(sound, 60.0, 0.8, 0.7, c.gate);
            voice.patch.sustain = (float) c.sustain;
            voice.patch.release = (float) c.release;
            voice.endTime = c.gate + voice.patch.release;
            const double dt = 1.0 / renderer.getSampleRate();
            const int total = (int) ((voice.endTime + 0.2) * renderer.getSampleRate());
            std::vector<float> left((size_t) total), right((size_t) total);
            for (int from = 0; from < total; from += run)
                renderer.renderVoice(voice, left.data() + from, right.data() + from, std::min(run, total - from));
            int last = -1;
            for (int i = 0; i < total; ++i)
                if (left[(size_t) i] != 0.0f || right[(size_t) i] != 0.0f)
                    last = i;
            // The samples' times are the step's sums one after another.
            int pastEnd = 0;
            for (double t = dt; !(t > voice.endTime); t += dt)
                ++pastEnd;
            EXPECT_FALSE(voice.active) << "type " << c.type << " in runs of " << run;
            if (c.fallsSilent)
            {
                EXPECT_GT(last, (int) (c.gate * renderer.getSampleRate())) << "type " << c.type << " in runs of " << run;
                // Its level drops below the floor a third of its release after the gate.
                EXPECT_LT(last, pastEnd - (int) (0.3 * c.release * renderer.getSampleRate()))
                    << "type " << c.type << " in runs of " << run;
            }
            else
                EXPECT_EQ(last, pastEnd) << "type " << c.type << " in runs of " << run;
        }
}

// The electric piano, the saw stack, the swelling pad, the lead and the piano work out their
// waveforms and their held envelopes side by side on the wide build, and synth type 7 its decays
// and partials; the voice's steps, its end (by its release or by falling silent), its filter and
// each envelope's delay, attack (straight or curved), hold and decay must meet them on the same
// samples as on the baseline, whatever runs the block is cut into.
TEST(MelodySynthTypes, TheWaveformsWorkedOutSideBySideRunTheSameBitsOnTheWideBuildAsOnTheBaseline)
{
    if (!simd::cpuHasAvx2())
        GTEST_SKIP() << "no AVX2 here";
    const struct
    {
        double rate, pitch, velocity, gate, sustain;
        HeldShape shape;
    } cases[] = {
        { 44100.0, 60.0, 0.8, 0.5, 0.6, {} },
        { 44100.0, 21.0, 0.2, 2.0, 0.0, {} },
        { 44100.0, 108.0, 1.0, 0.05, 0.3, {} },
        { 22050.0, 45.0, 0.9, 0.8, 0.0, {} },
        { 96000.0, 72.0, 0.35, 0.3, 1.0, {} },
        { 44100.0, 64.0, 0.7, 0.6, 0.4, { 0.0031, 0.05, 2.5 } },
        { 48000.0, 52.0, 0.5, 0.9, 0.2, { 0.0, 0.0123, 0.5 } },
        { 44100.0, 40.0, 0.6, 3.0, 0.0009, { 0.0, 0.0, 1.0, 0.5 } },
        // Held so long that the pianos' falls leave e^x's range while the note still sounds.
        { 8000.0, 60.0, 0.8, 45.0, 0.6, {} },
    };
    for (const int synthType : { 0, 5, 7, 8, 9, 11, 12 })
        for (const auto& c : cases)
            expectWideBitsAsBaseline(c.rate, synthType, -1, c.pitch, c.velocity, c.gate, c.sustain, c.shape);
}
