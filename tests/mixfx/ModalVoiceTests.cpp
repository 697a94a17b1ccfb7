/*
 * Plays single modal notes through a BeatRenderer and checks pitch, decay, length, partials and,
 * last, that two kernel builds agree to the bit. The first four tests go through playModal, which
 * gives each note a fresh renderer, so no state passes between notes; they then measure stretches
 * of the result counted in samples. The last test has its own play step, since its cases also vary
 * sample rate and velocity.
 */
#include "mixfx/RenderFixtures.h"
#include "mixfx/SignalMeasures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using namespace zarvik::test;

// Turns seconds into sample counts and scales the measures. playModal never calls prepare, so this
// must equal the rate a new BeatRenderer starts with, or pitches and lengths would be judged
// wrongly.
constexpr double rate = 44100.0;

// One MELODY note of a modal sound, started and rendered the way a block does it.
VoiceOutput playModal(const char* sound, int pitch, int durTicks, double seconds)
{
    auto beat = emptyRenderBeat(1, 120);
    BeatRenderer renderer;
    renderer.startNote(6, 6, renderNote(0, durTicks, pitch, 100, 1, sound), 100.0, beat);
    return renderVoiceFor(renderer, renderer.getVoices()[0], (int) (seconds * rate));
}

// At 120 BPM 1920 ticks hold the note for one second; the default patch then releases for 0.28 s.
constexpr int oneSecond = 1920;

TEST(ModalVoices, EachSoundRingsFromItsNoteFrequencyDiesAwayAndStopsAfterItsRelease)
{
    struct Case
    {
        const char* sound;
        int pitch;
    };
    const Case cases[] = { { "modal-wood", 57 }, { "modal-glass", 57 }, { "modal-metal", 57 },
                           { "modal-wood", 45 }, { "modal-metal", 64 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.sound << " pitch " << c.pitch);
        // Pitch 69 is 440 Hz and 12 steps halve or double it: 57 gives 220 Hz, 45 gives 110 Hz.
        const double hz = 440.0 * std::pow(2.0, (c.pitch - 69) / 12.0);
        // 1.6 s outlasts the hold and release, 1.28 s together, so the voice has time to fall
        // inactive.
        const auto note = playModal(c.sound, c.pitch, oneSecond, 1.6);
        EXPECT_TRUE(finiteAndNormal(note.left));
        EXPECT_TRUE(finiteAndNormal(note.right));

        // The lowest mode sits on the played note: nothing rings below it.
        const int from = (int) (0.02 * rate), count = (int) (0.3 * rate);
        // The search stops at 1.3 times the note, below the second mode of every sound, so a
        // louder upper mode cannot win.
        EXPECT_NEAR(strongestFrequency(note.left, from, count, 20.0, 1.3 * hz, 1.0), hz, 3.0);
        EXPECT_GT(toneLevel(note.left, from, count, hz), 20.0 * toneLevel(note.left, from, count, 0.5 * hz));

        EXPECT_GT(rmsOf(note.left, from, 4410), 0.001);
        // At 0.8 s the note is still held, so this drop must come from the ring's own decay, not
        // from the release.
        EXPECT_LT(rmsOf(note.left, (int) (0.8 * rate), 4410), 0.5 * rmsOf(note.left, from, 4410));
        EXPECT_LE(soundingLength(note.left), (int) std::ceil(1.28 * rate) + 1);
        EXPECT_FALSE(note.stillActive);
    }
}

// The stretch adds up mode by mode: 2 x 1.7 = 3.4, then 3 x (1.7 + 0.686) = 7.158. At 110 Hz that
// is 374 Hz and about 787 Hz.
TEST(ModalVoices, WoodRingsOnHarmonicsAndMetalOnStretchedPartials)
{
    // Metal's stiffness 0.7 shrinking by 2 % a mode puts its second and third modes at 3.4 and
    // 7.158 times the first; wood's modes are whole multiples.
    const double hz = 110.0;
    const int from = (int) (0.02 * rate), count = (int) (0.4 * rate);
    const auto wood = playModal("modal-wood", 45, oneSecond, 0.5);
    EXPECT_GT(toneLevel(wood.left, from, count, 2.0 * hz), 10.0 * toneLevel(wood.left, from, count, 1.5 * hz));
    EXPECT_GT(toneLevel(wood.left, from, count, 3.0 * hz), 10.0 * toneLevel(wood.left, from, count, 2.5 * hz));

    const auto metal = playModal("modal-metal", 45, oneSecond, 0.5);
    for (double partial : { 3.4, 7.158 })
        EXPECT_GT(toneLevel(metal.left, from, count, partial * hz), 10.0 * toneLevel(metal.left, from, count, 2.0 * hz))
            << partial;
    // 374 Hz against 330 Hz: the second mode lies near the third harmonic, so this shows it is not
    // simply a harmonic.
    EXPECT_GT(toneLevel(metal.left, from, count, 3.4 * hz), 10.0 * toneLevel(metal.left, from, count, 3.0 * hz));
}

TEST(ModalVoices, TheExtremesOfTheKeyboardStayFiniteAndAudible)
{
    // The fundamental is held between 20 Hz and a fifth of the sample rate.
    for (const char* sound : { "modal-wood", "modal-glass", "modal-metal" })
        for (int pitch : { 0, 127 })
        {
            // Both pitches lie outside the held range: 0 would be about 8.2 Hz, and 127 about
            // 12544 Hz against a limit of 8820 Hz.
            SCOPED_TRACE(testing::Message() << sound << " pitch " << pitch);
            const auto note = playModal(sound, pitch, 480, 0.6);
            EXPECT_TRUE(finiteAndNormal(note.left));
            double peak = 0.0;
            for (float v : note.left)
                peak = std::max(peak, (double) std::abs(v));
            // std::max keeps the old peak when it meets a NaN, so only the finiteness check above
            // can catch one.
            EXPECT_GT(peak, 1e-5);
            EXPECT_LT(peak, 1.0);
        }
}

TEST(ModalVoices, TheThreeSoundsDifferAndAShortNoteEndsAtItsReleaseNotAtItsRing)
{
    const auto wood = playModal("modal-wood", 57, 96, 0.5);
    const auto glass = playModal("modal-glass", 57, 96, 0.5);
    const auto metal = playModal("modal-metal", 57, 96, 0.5);
    EXPECT_NE(wood.left, glass.left);
    EXPECT_NE(glass.left, metal.left);
    EXPECT_NE(wood.left, metal.left);
    // 96 ticks at 120 BPM is 0.05 s; the tail is the 0.28 s release.
    for (const auto* note : { &wood, &glass, &metal })
    {
        EXPECT_LE(soundingLength(note->left), (int) std::ceil(0.33 * rate) + 1);
        // With the limit above, this brackets the end between 0.3 s and 0.33 s: the ring may not
        // outlast the release, nor the release be cut short. The 0.5 s render leaves room to see
        // an overrun.
        EXPECT_GT(soundingLength(note->left), (int) (0.3 * rate));
    }
}
} // namespace

// The 256-bit build must give every bit of a modal note the baseline gives.
TEST(ModalVoices, TheWideBuildRingsTheSameBitsAsTheBaseline)
{
    if (!simd::cpuHasAvx2())
        GTEST_SKIP() << "no AVX2 here";
    const struct
    {
        const char* sound;
        double rate;
        int pitch, velocity, durTicks;
    } cases[] = {
        { "modal-wood", 44100.0, 60, 100, oneSecond },     { "modal-glass", 44100.0, 96, 40, 120 },
        { "modal-metal", 44100.0, 28, 127, 3 * oneSecond }, { "modal-glass", 22050.0, 72, 80, oneSecond / 2 },
        { "modal-metal", 96000.0, 108, 64, oneSecond },     { "modal-wood", 48000.0, 21, 1, 2 * oneSecond },
    };
    const auto play = [](const auto& c) {
        auto beat = emptyRenderBeat(1, 120);
        BeatRenderer renderer;
        if (c.rate != renderer.getSampleRate())
            renderer.prepare(c.rate, 512);
        renderer.startNote(6, 6, renderNote(0, c.durTicks, c.pitch, c.velocity, 1, c.sound), c.velocity, beat);
        auto& voice = renderer.getVoices()[0];
        // Half a second past the hold covers the release. Dividing by 1920.0 keeps short notes:
        // 120 ticks give 0.0625 s, where whole-number division would give 0.
        return voiceBitsInRuns(renderer, voice, (int) ((c.durTicks / 1920.0 + 0.5) * c.rate));
    };
    for (const auto& c : cases)
    {
        const auto wide = play(c);
        std::vector<uint32_t> baseline;
        {
            // Lives only to the closing brace, so the baseline is forced for this one run and the
            // next case's wide run is unaffected.
            const BaselineKernels only;
            baseline = play(c);
        }
        // Must stop the test on a mismatch, as the loop below indexes both vectors by the length
        // of one.
        ASSERT_EQ(wide.size(), baseline.size());
        for (size_t i = 0; i < wide.size(); ++i)
            ASSERT_EQ(wide[i], baseline[i]) << c.sound << " on " << c.pitch << " at " << c.rate << " Hz, value " << i;
    }
}
