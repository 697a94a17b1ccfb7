/*
 * Checks how the renderer starts, cuts, pans, tunes and ends single voices, mostly by comparing
 * one render with another or with a figure worked out from the note. Some tests put notes in a
 * beat and let renderBlock schedule them; others call startNote and then renderVoiceFor, which
 * gives one voice's own output without the rest of the mix. The last two tests fill in a
 * RendererVoice by hand and compare its output bits between the wide kernels and the baseline. A
 * beat has 960 ticks, so at 120 BPM 192 ticks are 0.1 s, or 4410 samples.
 */
#include "mixfx/RenderFixtures.h"
#include "mixfx/SignalMeasures.h"
#include "sound/TestWavFiles.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using namespace zarvik::test;

constexpr double rate = 44100.0;

juce::File sampleFile(const juce::String& name) { return testHome().getChildFile("voice-samples/" + name); }

// White noise has no pitch the bank could detect.
juce::File writeNoiseWav(const juce::File& file, int frames)
{
    // The fixed starting state makes the same noise on each run, so whether the bank finds a pitch
    // in it cannot vary between runs.
    juce::AudioBuffer<float> buffer(1, frames);
    uint64_t state = 77;
    for (int i = 0; i < frames; ++i)
        buffer.setSample(0, i, 0.5f * BeatRenderer::nextNoise(state));
    return writeBufferWav(file, buffer);
}

// Samples from..to of both sides are the same to the bit.
void expectSameSpan(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int from, int to)
{
    // The range is half open: sample `to` itself is not compared. ASSERT_EQ leaves only this
    // helper at the first difference, so a mismatch is reported once and the calling test goes on.
    for (int c = 0; c < 2; ++c)
        for (int i = from; i < to; ++i)
            ASSERT_EQ(a.getSample(c, i), b.getSample(c, i)) << "channel " << c << " sample " << i;
}

class RendererVoiceEdges : public RendererTest
{
protected:
    // One block from the start of the beat, on a renderer whose voices start out silent.
    juce::AudioBuffer<float> renderFromStart(const Beat& beat, int samples, const PartMutes& partMute = {})
    {
        // Without the reset, voices left ringing by an earlier case would leak into this render
        // and spoil the exact comparisons.
        renderer.reset();
        juce::AudioBuffer<float> out(2, samples);
        // The whole span is one block, so a test must call prepare with at least this many samples
        // first. JUCE leaves the contents of a new buffer undefined, so the comparisons also rely
        // on renderBlock writing over every sample.
        renderer.renderBlock(out, beat, 0.0, beat.bpm, {}, {}, partMute);
        return out;
    }

    BeatRenderer renderer;
    SampleBank bank;
};

TEST_F(RendererVoiceEdges, ANewDrumNoteCutsItsTrackAtOnceExceptAPedalOrAnotherHatWordAndFxOneShots)
{
    struct Case
    {
        TrackId track;
        // Becomes the patchId of the second note. On the hat track it decides whether the ringing
        // open hat is cut.
        const char* secondRole;
        bool cuts;
    };
    const Case cases[] = {
        { TrackId::Hats, "hat_closed", true }, { TrackId::Hats, "hat_tick", true },
        { TrackId::Hats, "hat_roll", true },   { TrackId::Hats, "hat_open", true },
        { TrackId::Hats, "hat_ride", true },   { TrackId::Hats, "", true },
        { TrackId::Hats, "hat_pedal", false }, { TrackId::Hats, "shaker", false },
        { TrackId::Kick, "", true },           { TrackId::Snare, "", true },
        { TrackId::Perc, "", true },           { TrackId::FxSamples, "", false },
    };
    // The first note rings a long sample on part 1; the second plays a short one on part 2 a
    // tenth of a second later (192 ticks at 120 BPM: sample 4410).
    const auto ringing = writeSineWav(sampleFile("ringing.wav"), 700.0, 0.6);
    // 0.02 s is 882 source samples, so the blip is meant to be over well before the comparison
    // that starts 2205 samples after it begins.
    const auto blip = writeSineWav(sampleFile("blip.wav"), 1500.0, 0.02);
    renderer.sampleBank = &bank;
    // 13230 samples are 0.3 s, half the length of the ringing sample, so the first note still
    // sounds at the end of the render unless something cuts it.
    renderer.prepare(rate, 13230);
    constexpr int cut = 4410, length = 13230;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << trackName(c.track) << " " << c.secondRole);
        const int t = trackIndex(c.track);
        // Part 0 serves channel 1 and part 1 serves channel 2, so the two notes play different
        // samples on one track. A cut therefore has to reach across parts.
        ASSERT_TRUE(bank.loadSample(t, ringing, 0));
        ASSERT_TRUE(bank.loadSample(t, blip, 1));
        // On the hat track the first note must be an open hat so that it is still ringing at the
        // cut. Its 960 ticks last 0.5 s, beyond the rendered 0.3 s.
        const auto first = renderNote(0, 960, 46, 100, 1, c.track == TrackId::Hats ? "hat_open" : "");
        const auto second = renderNote(192, 60, 42, 100, 2, c.secondRole);
        auto both = emptyRenderBeat(1, 120), firstAlone = both, secondAlone = both;
        addNote(both, c.track, first);
        addNote(both, c.track, second);
        addNote(firstAlone, c.track, first);
        addNote(secondAlone, c.track, second);

        const auto played = renderFromStart(both, length);
        const auto ringingOnly = renderFromStart(firstAlone, length);
        // Up to the cut the second note must change nothing, not even the last bit.
        expectSameSpan(played, ringingOnly, 0, cut);
        if (c.cuts)
        {
            // Silence cannot be tested for here because the new note sounds. Equality with the
            // second note played alone shows that nothing of the first is left from sample 4410
            // on.
            expectSameSpan(played, renderFromStart(secondAlone, length), cut, length); // no fade: gone at once
        }
        else
        {
            expectSameSpan(played, ringingOnly, cut + 2205, length);
            // Two silent renders would also be equal, so this shows that the first note really
            // rings on after the blip.
            EXPECT_GT(energyOf(played, cut + 2205), 1.0);
        }
        bank.clearSample(t, 0);
        bank.clearSample(t, 1);
    }
}

TEST_F(RendererVoiceEdges, NotesStartingOnTheSameSampleStartInTrackOrderThenInNoteOrder)
{
    renderer.prepare(rate, 4410);
    // The notes are added as perc, hat, hat, kick, so the slots checked below can only match if
    // the start order follows the track index and not the order of adding.
    auto openLast = emptyRenderBeat(1, 120);
    addNote(openLast, TrackId::Perc, renderNote(0, 240, 56));
    addNote(openLast, TrackId::Hats, renderNote(0, 240, 42, 100, 1, "hat_closed"));
    addNote(openLast, TrackId::Hats, renderNote(0, 240, 46, 100, 1, "hat_open"));
    addNote(openLast, TrackId::Kick, renderNote(0, 240, 36));
    renderFromStart(openLast, 4410);
    // Fresh voices are taken in start order, so slot v holds the v-th note started: kick 0, both
    // hats 2 in their note order, then perc 3.
    const int expectedTracks[] = { 0, 2, 2, 3 };
    for (int v = 0; v < 4; ++v)
        EXPECT_EQ(renderer.getVoices()[(size_t) v].track, expectedTracks[v]) << "voice " << v;
    // The later hat chokes the earlier one: the open hat rings on, a closed hat would have ended.
    EXPECT_FALSE(renderer.getVoices()[1].active);
    // The block lasts 100 ms, longer than a closed hat's 70 ms, so a voice still active in this
    // slot is the open hat.
    EXPECT_TRUE(renderer.getVoices()[2].active);

    auto closedLast = emptyRenderBeat(1, 120);
    addNote(closedLast, TrackId::Hats, renderNote(0, 240, 46, 100, 1, "hat_open"));
    addNote(closedLast, TrackId::Hats, renderNote(0, 240, 42, 100, 1, "hat_closed"));
    const auto closedWins = renderFromStart(closedLast, 4410);
    // Shows that the closed hat was heard at all; otherwise the silence asked for below would
    // prove nothing.
    EXPECT_GT(energyOf(closedWins, 0, 1000), 0.0);
    EXPECT_EQ(energyOf(closedWins, (int) (0.08 * rate)), 0.0); // a closed hat is over within 70 ms
}

TEST_F(RendererVoiceEdges, ANew808CutsTheRingingOneWithinItsFadeAndReleasesItsSoundFontNote)
{
    struct Case
    {
        bool sample;
        double fadeSeconds;
    };
    // A voice-level run: the first 808 rings, the second starts at s, and the first must be
    // silent from s + fade on where on its own it would still sound.
    const auto eight08 = writeSineWav(sampleFile("808.wav"), 55.0, 1.0);
    for (const auto& c : { Case { true, 0.012 }, Case { false, 0.014 } })
    {
        SCOPED_TRACE(c.sample ? "sample" : "synthesised");
        auto beat = emptyRenderBeat(1, 120);
        beat.eight08PatchId = "808-long";
        // Each note lasts 3840 ticks, or 2 s, so neither ends by itself within the test. The
        // second starts at tick 384, which is 0.2 s, the s = 8820 below.
        const auto first = renderNote(0, 3840, 36), second = renderNote(384, 3840, 38);
        SampleBank eight08Bank;
        if (c.sample)
        {
            ASSERT_TRUE(eight08Bank.loadSample(trackIndex(TrackId::Eight08), eight08, -1));
        }
        constexpr int s = 8820, after = 4000;

        // One renderer plays the first 808 undisturbed as the reference, the other gets the second
        // note on top. Apart from that note both are given the same input.
        BeatRenderer alone, overlapped;
        for (auto* r : { &alone, &overlapped })
        {
            r->sampleBank = c.sample ? &eight08Bank : nullptr;
            r->startNote(4, 4, first, 100.0, beat);
        }
        // The second startNote takes another slot while this voice is active, so the reference
        // keeps naming the first 808.
        auto& ringing = overlapped.getVoices()[0];
        const auto reference = renderVoiceFor(alone, alone.getVoices()[0], s + after);
        const auto before = renderVoiceFor(overlapped, ringing, s);
        // Called between the two runs, so the fade begins exactly at the first sample of the next
        // run, which is sample s of the reference.
        overlapped.startNote(4, 4, second, 100.0, beat);
        const auto faded = renderVoiceFor(overlapped, ringing, after);
        EXPECT_TRUE(std::equal(before.left.begin(), before.left.end(), reference.left.begin()));

        // For the sample 0.012 x 44100 = 529.2, rounded up and one more: 531. For the synthesised
        // voice 617.4 gives 619.
        const int silentFrom = (int) std::ceil(c.fadeSeconds * rate) + 1;
        EXPECT_LE(soundingLength(faded.left), silentFrom);
        EXPECT_FALSE(faded.stillActive);
        // The note on its own must still be loud in the span where the cut one is silent, or the
        // silence could be its natural end.
        EXPECT_GT(rmsOf(reference.left, s + silentFrom, after - silentFrom), 0.01);
        if (c.sample) // a linear fade never rises above the note it fades
        {
            for (int i = 0; i < silentFrom; ++i)
                ASSERT_LE(std::abs(faded.left[(size_t) i]), std::abs(reference.left[(size_t) (s + i)]) + 1e-7f) << i;
        }
    }
}

TEST_F(RendererVoiceEdges, ANew808ReleasesTheRingingSoundFontNoteOnItsFirstSample)
{
    renderer.prepare(rate, 8820);
    ASSERT_TRUE(renderer.soundFontBank().isFontLoaded(2)) << "the built fonts are needed";
    auto beat = emptyRenderBeat(1, 120);
    beat.eight08PatchId = "808-long"; // font 2 under its sine
    addNote(beat, TrackId::Eight08, renderNote(0, 3840, 36));
    addNote(beat, TrackId::Eight08, renderNote(384, 3840, 38)); // sample 8820

    // Gives the envelope segment of the first playing voice on this key, or none where no voice
    // plays it. Channel 4 * 8 is part 0 of the 808 track, and font 2 is the one under this patch.
    auto segmentOf = [&](int key)
    {
        for (const auto& v : renderer.soundFontBank().channelSynth(4 * 8, 2)->allVoices())
            if (v.isPlaying() && v.playingKey == key)
                return v.ampEnvState.segment;
        return (int) SoundFontSynth::EnvelopeState::none;
    };
    const TrackMutes none {};
    juce::AudioBuffer<float> upTo(2, 8820), firstSample(2, 1);
    renderer.renderBlock(upTo, beat, 0.0, beat.bpm, none, none, {});
    EXPECT_LT(segmentOf(36), (int) SoundFontSynth::EnvelopeState::release);
    // A key without a voice reports none, which also sorts below release; this check rules that
    // out for the one above.
    EXPECT_GT(segmentOf(36), (int) SoundFontSynth::EnvelopeState::none);
    // The first block covers samples 0 to 8819 and this one only sample 8820. That is 8820 x 120 /
    // 60 / 44100 = 0.4 beats, exactly tick 384, so the release has to come on the very sample the
    // new note starts.
    renderer.renderBlock(firstSample, beat, 8820 * beat.bpm / 60.0 / rate, beat.bpm, none, none, {});
    EXPECT_EQ(segmentOf(36), (int) SoundFontSynth::EnvelopeState::release);
    EXPECT_LT(segmentOf(38), (int) SoundFontSynth::EnvelopeState::release);
}

TEST_F(RendererVoiceEdges, ChannelsOutsideOneToEightPlayOnTheNearestPart)
{
    struct Case
    {
        TrackId track;
        int ch, part;
    };
    // Channels 1 to 8 are parts 0 to 7. Channel 8 is the last one in range, while 12 falls back to
    // part 7 and 0 and -3 to part 0.
    const Case cases[] = { { TrackId::Melody, 0, 0 }, { TrackId::Melody, 12, 7 }, { TrackId::Melody, 8, 7 },
                           { TrackId::Kick, 0, 0 },   { TrackId::Kick, 12, 7 },   { TrackId::Bass, -3, 0 } };
    renderer.prepare(rate, 4410);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << trackName(c.track) << " ch " << c.ch);
        auto beat = emptyRenderBeat(1, 120);
        beat.bassPatchId = "bass-log";
        addNote(beat, c.track, renderNote(0, 480, 48, 100, c.ch, c.track == TrackId::Melody ? "mel-saw" : ""));
        const int t = trackIndex(c.track);
        PartMutes othersMuted {}, itsPartMuted {};
        othersMuted[(size_t) t].fill(true);
        // The two masks are opposites on this track: one leaves only the expected part open, the
        // other closes only that part. Sound with the first and exact silence with the second pin
        // the note to that part.
        othersMuted[(size_t) t][(size_t) c.part] = false;
        itsPartMuted[(size_t) t][(size_t) c.part] = true;
        EXPECT_GT(energyOf(renderFromStart(beat, 4410, othersMuted)), 0.01);
        EXPECT_EQ(energyOf(renderFromStart(beat, 4410, itsPartMuted)), 0.0);
    }
}

TEST_F(RendererVoiceEdges, PanFollowsTheRawChannelEvenWhereThePartIsClamped)
{
    struct Case
    {
        int kind, ch;
        double pan;
    };
    // Melody notes spread (ch - 4.5) / 9, the other tracks (ch - 2.2) x 0.06.
    const Case cases[] = { { 0, 0, -0.132 }, { 0, 12, 0.588 }, { 6, 0, -0.5 }, { 6, 12, 7.5 / 9.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " ch " << c.ch);
        auto beat = emptyRenderBeat(1, 120);
        BeatRenderer r;
        r.startNote(c.kind, c.kind, renderNote(0, 960, 57, 100, c.ch, c.kind == 6 ? "mel-square" : ""), 100.0, beat);
        const auto out = renderVoiceFor(r, r.getVoices()[0], 4410);
        // The sides have gains of 0.5 plus and minus 0.42 x pan, and their ratio cancels the
        // note's own level. A pan of 0.588 gives 0.747 / 0.253, about 2.95; the clamped 0.348
        // would give about 1.83.
        const double expected = (0.5 + 0.42 * c.pan) / (0.5 - 0.42 * c.pan);
        const double measured = rmsOf(out.right, 0, 4410) / rmsOf(out.left, 0, 4410);
        EXPECT_NEAR(measured, expected, (c.kind == 6 ? 0.06 : 1e-4) * expected);
    }
}

TEST_F(RendererVoiceEdges, APitchedKickSampleMovesToTheNearestRootOfTheKey)
{
    struct Case
    {
        int rootNote;
        double semitones;
    };
    // Detected at 62.3: C is 2.3 below, D 0.3 below, D sharp 0.7 above, F 2.7 above.
    const Case cases[] = { { 0, -2.3 }, { 2, -0.3 }, { 3, 0.7 }, { 5, 2.7 } };
    // MIDI note 62.3 lies 6.7 semitones below A 440, at about 298.8 Hz.
    const double sourceHz = 440.0 * std::pow(2.0, (62.3 - 69.0) / 12.0);
    ASSERT_TRUE(bank.loadSample(trackIndex(TrackId::Kick), writeSineWav(sampleFile("kick.wav"), sourceHz, 0.5), -1));
    const auto slot = bank.getSample(trackIndex(TrackId::Kick), -1);
    ASSERT_TRUE(slot.pitchDetected);
    // The bank splits the detected pitch into a whole note and cents, here about 62 and 30. The
    // shifts below are only right if this sum is close to 62.3.
    ASSERT_NEAR(slot.rootNote + slot.fineTuneCents / 100.0, 62.3, 0.03);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "root " << c.rootNote);
        auto beat = emptyRenderBeat(1, 120);
        beat.rootNote = c.rootNote;
        BeatRenderer r;
        r.sampleBank = &bank;
        // The note's pitch stays 36 in all cases, so only the key of the beat can cause the
        // different shifts.
        r.startNote(0, 0, renderNote(0, 240, 36), 100.0, beat);
        const auto out = renderVoiceFor(r, r.getVoices()[0], 13230);
        EXPECT_NEAR(12.0 * std::log2(zeroCrossingHz(out.left, 441, 8820) / sourceHz), c.semitones, 0.04);
    }
}

TEST_F(RendererVoiceEdges, AnUntunedMelodySampleIsPlayedAsAMiddleCToItsEndWhateverTheNoteLength)
{
    struct Case
    {
        int pitch;
        double step;
    };
    // The step is 2 to the power (pitch - 60) / 12, so pitch 67 reads the source 1.4983 times as
    // fast.
    const Case cases[] = { { 60, 1.0 }, { 72, 2.0 }, { 48, 0.5 }, { 67, 1.4983070768766815 } };
    constexpr int frames = 8000;
    ASSERT_TRUE(bank.loadSample(trackIndex(TrackId::Melody), writeNoiseWav(sampleFile("noise.wav"), frames), -1));
    // The middle C fallback is only taken where no pitch was detected, so the test depends on
    // this.
    ASSERT_FALSE(bank.getSample(trackIndex(TrackId::Melody), -1).pitchDetected);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "pitch " << c.pitch);
        auto beat = emptyRenderBeat(1, 120);
        BeatRenderer r;
        r.sampleBank = &bank;
        r.startNote(6, 6, renderNote(0, 10, c.pitch, 100, 1, "mel-saw"), 100.0, beat); // a 5 ms note
        // 24000 samples leave room for the slowest case: at step 0.5 the 8000 frames last (8000 -
        // 1) / 0.5 = 15998 samples. A voice that stopped with its 10 tick note would end after a
        // few hundred.
        const auto out = renderVoiceFor(r, r.getVoices()[0], 3 * frames);
        // The read position steps on until it reaches the last source sample.
        EXPECT_NEAR(soundingLength(out.left), std::ceil((frames - 1) / c.step), 2.0);
        EXPECT_FALSE(out.stillActive);
    }
}

TEST_F(RendererVoiceEdges, APluckLeadIsAStringAloneAndANylonGuitarIsItsFontWithAQuietSine)
{
    renderer.prepare(rate, 512);
    ASSERT_TRUE(renderer.soundFontBank().isFontLoaded(1)) << "the built fonts are needed";
    auto beat = emptyRenderBeat(1, 120);
    constexpr int melodyChannel = 6 * 8;
    // Looks through every font on the melody channel, since a pluck must start none of them,
    // whichever one a patch might name.
    auto anyFontSounds = [&]
    {
        for (int f = 0; f < SoundFontBank::fontCount; ++f)
            if (renderer.soundFontBank().isChannelActive(melodyChannel, f))
                return true;
        return false;
    };

    // A short pluck ends at 0.76 s by its patch, but the string still rings then: the voice
    // plays on until the string or its released envelope has died away.
    renderer.startNote(6, 6, renderNote(0, 48, 57, 110, 1, "mel-pluck"), 110.0, beat);
    EXPECT_FALSE(anyFontSounds());
    auto& pluck = renderer.getVoices()[0];
    // Rendering to 0.8 s passes the 0.76 s end of the patch, so an active voice here is being kept
    // alive by its string.
    const auto held = renderVoiceFor(renderer, pluck, (int) (0.8 * rate));
    EXPECT_TRUE(held.stillActive);
    EXPECT_TRUE(finiteAndNormal(held.left));
    EXPECT_NEAR(periodicPitchHz(held.left, 441, 8820, 60.0, 1000.0), 220.0, 2.0);
    EXPECT_GT(rmsOf(held.left, (int) (0.78 * rate), 441), 0.0);
    // Goes on with the same voice from 0.8 s to 1.3 s. The sound has to stop inside this run, not
    // merely at its edge.
    const auto tail = renderVoiceFor(renderer, pluck, (int) (0.5 * rate));
    EXPECT_FALSE(tail.stillActive);
    EXPECT_LT(soundingLength(tail.left), (int) tail.left.size());

    // The nylon guitar: font 1 sounds the note, the voice itself adds only a faint sine.
    renderer.reset();
    renderer.startNote(6, 6, renderNote(0, 960, 57, 110, 1, "gtr-nylon"), 110.0, beat);
    EXPECT_TRUE(renderer.soundFontBank().isChannelActive(melodyChannel, 1));
    // Slot 1, not 0: the choice of slots moves on from the pluck's, and reset() does not take it
    // back to the start.
    auto& nylon = renderer.getVoices()[1];
    // renderVoice adds only the voice's own part, so the sine can be measured without the font
    // that sounds the same note.
    const auto sine = renderVoiceFor(renderer, nylon, 8820);
    EXPECT_NEAR(zeroCrossingHz(sine.left, 441, 8379), 220.0, 0.5);
    const double fundamental = toneLevel(sine.left, 441, 8379, 220.0);
    EXPECT_GT(fundamental, 0.0);
    for (double overtone : { 440.0, 660.0, 880.0 })
        EXPECT_LT(toneLevel(sine.left, 441, 8379, overtone), 0.01 * fundamental) << overtone;
    double peak = 0.0;
    for (float x : sine.left)
        peak = std::max(peak, (double) std::abs(x));
    EXPECT_LT(peak, 0.02 * 0.18 * 2.0); // sine depth x font scale x the centre pan's gain
}

TEST_F(RendererVoiceEdges, TheLogDrumSoundsAtItsNoteAndStopsAtItsRelease)
{
    auto beat = emptyRenderBeat(1, 120);
    beat.bassPatchId = "bass-log";
    BeatRenderer r;
    r.startNote(5, 5, renderNote(0, 960, 45, 110), 110.0, beat); // gate 0.5 s, release 35 ms
    const auto out = renderVoiceFor(r, r.getVoices()[0], (int) rate);
    EXPECT_TRUE(finiteAndNormal(out.left));
    // Note 45 is 110 Hz. The first 0.15 s are left out so that the start of the drum does not
    // disturb the measurement.
    EXPECT_NEAR(periodicPitchHz(out.left, (int) (0.15 * rate), 8820, 40.0, 500.0), 110.0, 1.0);
    EXPECT_GT(soundingLength(out.left), (int) (0.53 * rate));
    // Gate and release end at 0.535 s, sample 23593.5, so the voice may sound for 23595 samples at
    // most. The check above asks for more than 0.53 s, which keeps it from being cut at the gate.
    EXPECT_LE(soundingLength(out.left), (int) std::ceil(0.535 * rate) + 1);
    EXPECT_FALSE(out.stillActive);
}
} // namespace

// A sample voice's frames and levels, worked out four side by side on processors with 256-bit
// vectors, must be every bit the baseline gives: drums that fade out by time, a sliding 808,
// a melodic one-shot that rings to the sample's end, mono and stereo, slow and fast steps.
TEST(SampleVoices, TheWideBuildReadsTheSameBitsAsTheBaseline)
{
    // Without AVX2 there is no wide build to run, and the comparison would set the baseline
    // against itself.
    if (!simd::cpuHasAvx2())
        GTEST_SKIP() << "no AVX2 here";
    const struct
    {
        int track, channels, frames;
        double step, endTime, amp;
        bool slides;
    } cases[] = {
        { 0, 1, 30000, 1.0, 0.4, 0.8, false },  { 2, 2, 9000, 1.37, 0.1, 0.5, false },
        { 4, 2, 60000, 0.5, 0.9, 0.9, true },   { 6, 1, 20000, 2.9, 0.2, 0.6, false },
        { 6, 2, 44100, 0.031, 5.0, 1.0, false }, { 1, 1, 5000, 1.0, 0.008, 0.7, false },
        { 7, 2, 3, 0.75, 0.3, 0.4, false },
    };
    for (const auto& c : cases)
    {
        auto buffer = std::make_shared<juce::AudioBuffer<float>>(c.channels, c.frames);
        // The first 20 of every 500 frames are zeros and subnormal floats, up to 6.0e-40, so
        // kernels that treated such values differently would show it. The channels carry different
        // sines, so mixing them up would show too.
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < c.frames; ++i)
                buffer->setSample(ch, i, i % 500 < 20 ? 1.0e-40f * (float) (i % 7)
                                                      : (float) (std::sin(0.01 * i * (ch + 1)) * std::exp(-i / 9000.0)));
        SoundPreset sound;
        sound.glide = 0.4f;
        // Each call builds a new renderer and voice, because rendering moves the voice on; both
        // renders must begin from the same state.
        const auto play = [&] {
            BeatRenderer renderer;
            RendererVoice voice;
            voice.active = voice.isSample = true;
            voice.kind = voice.track = c.track;
            voice.sample.buffer = buffer;
            voice.step = c.step;
            voice.targetStep = c.step * 1.5;
            voice.hasSlide = c.slides;
            voice.freq = 55.0;
            voice.targetFreq = 82.0;
            voice.gateTime = 0.5;
            voice.endTime = c.endTime;
            voice.amp = c.amp;
            voice.preset = &sound;
            // Frames divided by step is the output length of the whole sample. The 300 samples
            // more take the runs past its end, where both builds must also agree.
            return voiceBitsInRuns(renderer, voice, (int) (c.frames / c.step) + 300);
        };
        const auto wide = play();
        std::vector<uint32_t> baseline;
        {
            // The baseline kernels hold for as long as this object lives, so the braces let the
            // next case use the wide ones again.
            const BaselineKernels only;
            baseline = play();
        }
        ASSERT_EQ(wide.size(), baseline.size());
        // The values are raw bits, so a zero with the wrong sign counts as a difference, which
        // comparing floats would miss.
        for (size_t i = 0; i < wide.size(); ++i)
            ASSERT_EQ(wide[i], baseline[i]) << "track " << c.track << ", step " << c.step << ", value " << i;
    }
}

// A bass or 808 voice on a font works out its quiet sine over runs of samples, four side by
// side on processors with 256-bit vectors: every bit must be the baseline's, for a voice that
// falls silent in its release and one cut at its end, with and without a glide, in runs of
// every length.
TEST(LowEndFontVoices, TheQuietSineRunsTheSameBitsOnTheWideBuildAsOnTheBaseline)
{
    if (!simd::cpuHasAvx2())
        GTEST_SKIP() << "no AVX2 here";
    const struct
    {
        int kind;
        double gate, end, glide;
    } cases[] = { { 4, 0.4, 2.5, 0.0 }, { 5, 0.05, 0.3, 0.6 }, { 5, 1.2, 1.25, 0.2 } };
    for (const auto& c : cases)
    {
        SoundPreset sound;
        sound.id = "test-low-end";
        sound.glide = (float) c.glide;
        // With sounds false the voice is inactive, which gives the buffers' starting contents to
        // compare against.
        const auto play = [&](bool sounds = true) {
            BeatRenderer renderer;
            renderer.prepare(44100.0, 512);
            RendererVoice voice;
            voice.active = sounds;
            // Set by hand, without startNote, so no font note is started and only the voice's own
            // sine reaches the buffers.
            voice.isSoundFont = true;
            voice.kind = voice.track = c.kind;
            voice.freq = 55.0;
            voice.targetFreq = 82.0;
            voice.velocity = 0.9;
            voice.amp = 0.7;
            voice.preset = &sound;
            voice.patch = synthPatchForSound(sound);
            voice.gateTime = c.gate;
            voice.endTime = c.end;
            return voiceBitsInRuns(renderer, voice, (int) (44100 * (c.end + 0.2)));
        };
        const auto wide = play();
        std::vector<uint32_t> baseline;
        {
            const BaselineKernels only;
            baseline = play();
        }
        // If the voice added nothing, both builds would trivially agree, so the wide render must
        // differ from that of an inactive voice.
        ASSERT_NE(wide, play(false)) << "the voice sounds";
        ASSERT_EQ(wide.size(), baseline.size());
        for (size_t i = 0; i < wide.size(); ++i)
            ASSERT_EQ(wide[i], baseline[i]) << "kind " << c.kind << ", gate " << c.gate << ", value " << i;
    }
}
