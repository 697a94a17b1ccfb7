#include "mixfx/RenderFixtures.h"

#include "sound/RenderedInstrument.h"

#include <gtest/gtest.h>

namespace
{
using namespace zarvik::test;

class BeatRendererBlocks : public RendererTest
{
};

// At 60 BPM and 441000 ticks a beat, ten ticks make one sample at 44.1 kHz, so notes can
// sit exactly on a block boundary or a fraction of a sample to either side of it.
TEST_F(BeatRendererBlocks, ANoteOnOrNearABlockBoundaryStartsExactlyOnceWhateverTheBlockSize)
{
    constexpr int ticksPerSample = 10;
    // Two renderers reused case after case: their noise advances alike, so they stay comparable.
    BeatRenderer whole, pieces;
    for (int block : { 1, 64, 512, 4096, 37, 1001 })
        for (int nudge : { 0, -1, 1, -4, 4, -20, 20 })
        {
            SCOPED_TRACE(testing::Message() << "block " << block << " nudge " << nudge);
            const int boundary = 3 * block + 100 - (100 % block == 0 ? 0 : 100 % block) + block;
            const int from = boundary - 2 * block;
            auto beat = emptyRenderBeat(2, 60);
            beat.ppq = 44100 * ticksPerSample;
            addNote(beat, TrackId::Kick, renderNote(boundary * ticksPerSample + nudge, beat.ppq / 4, 36));
            const int length = 2 * block + 2000;

            const auto reference = renderInBlocks(whole, beat, from, length, length);
            const auto blocks = renderInBlocks(pieces, beat, from, length, block);
            const int expectedStart = boundary - from + (int) std::nearbyint(nudge / (double) ticksPerSample);
            EXPECT_EQ(firstSoundingSample(reference), expectedStart);
            expectIdentical(reference, blocks);
        }
}

TEST_F(BeatRendererBlocks, AnOfflineRenderIsTheSameWhateverTheBlockSize)
{
    auto beat = emptyRenderBeat(1, 140);
    beat.eight08PatchId = "808-long";
    beat.bassPatchId = "bass-finger";
    for (int step = 0; step < 16; ++step)
    {
        addNote(beat, TrackId::Kick, renderNote(step * 240 + (step % 3) * 7, 120, 36));
        addNote(beat, TrackId::Hats, renderNote(step * 240 + 120, 60, 42, 90, 1, "hat_closed"));
    }
    addNote(beat, TrackId::Snare, renderNote(960, 240, 38));
    addNote(beat, TrackId::Perc, renderNote(1500, 240, 56));
    addNote(beat, TrackId::Eight08, renderNote(0, 1900, 36));
    addNote(beat, TrackId::Bass, renderNote(2000, 400, 40));
    for (const char* sound : { "mel-saw", "pno-grand", "mel-pluck", "modal-glass" })
        addNote(beat, TrackId::Melody, renderNote(480 * (int) beat.track(TrackId::Melody).notes.size(), 700, 64, 100, 2, sound));

    BeatRenderer offline;
    juce::AudioBuffer<float> reference;
    offline.renderOffline(reference, beat, 8, beat.bpm, 44100.0);
    ASSERT_GT(energyOf(reference), 1.0);
    for (int block : { 64, 333, 4096 })
    {
        SCOPED_TRACE(block);
        BeatRenderer renderer;
        expectIdentical(reference, renderInBlocks(renderer, beat, 0, reference.getNumSamples(), block));
    }
}

TEST_F(BeatRendererBlocks, TheLoopWrapsWithoutReplayingANoteAndLateNotesFoldIntoTheLoop)
{
    auto beat = emptyRenderBeat(1, 120);
    addNote(beat, TrackId::Kick, renderNote(0, 240, 36));
    addNote(beat, TrackId::Snare, renderNote(4 * 960 + 960, 240, 38)); // a bar past the loop: beat 1
    const double rate = 44100.0;
    const double bps = beat.bpm / 60.0 / rate;
    const int loopSamples = 88200;

    // Live playback wraps the song position; a continuous position gives the same sound.
    BeatRenderer wrapped, straight;
    wrapped.prepare(rate, 500);
    straight.prepare(rate, 500);
    juce::AudioBuffer<float> a(2, 500), b(2, 500);
    const TrackMutes none {};
    const PartMutes noParts {};
    for (int done = 0; done < 2 * loopSamples + 1000; done += 500)
    {
        const double position = done * bps;
        wrapped.renderBlock(a, beat, std::fmod(position, 4.0), beat.bpm, none, none, noParts);
        straight.renderBlock(b, beat, position, beat.bpm, none, none, noParts);
        expectIdentical(a, b);
    }

    BeatRenderer one;
    const auto pass = renderInBlocks(one, beat, 0, 30000, 512);
    EXPECT_EQ(firstSoundingSample(pass), 0);
    EXPECT_GT(energyOf(pass, 22050, 2000), 0.0); // the folded snare on beat 1
}

class BeatRendererMix : public RendererTest
{
};

TEST_F(BeatRendererMix, SoloWinsOverMuteAndOnlyAnAudibleKickDucksTheLowEnd)
{
    auto beat = emptyRenderBeat(1, 120);
    beat.eight08PatchId = "808-long";
    addNote(beat, TrackId::Kick, renderNote(960, 240, 36));
    addNote(beat, TrackId::Perc, renderNote(0, 240, 56));
    addNote(beat, TrackId::Eight08, renderNote(0, 3000, 36));

    // The kick plays at zero gain, so the output holds only what it does to the 808.
    auto renderWith = [&](const TrackMutes& mute, const TrackMutes& solo)
    {
        BeatRenderer r;
        r.trackGain[0] = 0.0f;
        r.prepare(44100.0, 44100);
        juce::AudioBuffer<float> out(2, 44100);
        r.renderBlock(out, beat, 0.0, beat.bpm, mute, solo, PartMutes {});
        return out;
    };
    TrackMutes mute {}, solo {};
    mute[3] = true;
    solo[3] = true;
    const auto soloed = renderWith(mute, solo);
    EXPECT_GT(energyOf(soloed, 0, 2000), 0.0);
    EXPECT_EQ(energyOf(soloed, 15000, 25000), 0.0); // the 808 is silent

    // Beat 1 at 120 BPM is sample 22050: the 808 dips there only while the kick is audible.
    solo = {};
    solo[4] = true;
    const auto eight08Alone = renderWith({}, solo);
    solo[0] = true;
    const auto underKick = renderWith({}, solo);
    EXPECT_LT(energyOf(underKick, 22050, 800), 0.5 * energyOf(eight08Alone, 22050, 800));
    EXPECT_EQ(energyOf(underKick, 10000, 800), energyOf(eight08Alone, 10000, 800));
    TrackMutes kickMuted {};
    kickMuted[0] = kickMuted[3] = true;
    EXPECT_EQ(energyOf(renderWith(kickMuted, {}), 22050, 800), energyOf(eight08Alone, 22050, 800));
}

// The hats of a beat, as two parts: an accent on the downbeat and a ghost note on beat three
// in the first, an open hat on beat two in the second, at a velocity scale and one gain.
Beat hatParts(double scale, float gain, bool onlySecondInLane = false)
{
    auto beat = emptyRenderBeat(1, 120);
    const auto hat = [&](int start, int vel, int part, const char* role) {
        auto note = renderNote(start, 120, 42, (int) std::lround(vel * scale), part, role);
        note.gain = gain;
        return note;
    };
    auto& parts = beat.trackParts(TrackId::Hats);
    parts.resize(2);
    parts[0].notes = { hat(0, 120, 1, "hat_closed"), hat(1920, 60, 1, "hat_closed") };
    parts[1].notes = { hat(960, 48, 2, "hat_open") };
    for (size_t p = onlySecondInLane ? 1 : 0; p < parts.size(); ++p)
        for (const auto& note : parts[p].notes)
            addNote(beat, TrackId::Hats, note);
    return beat;
}

juce::AudioBuffer<float> renderWithParts(const Beat& beat, const PartMutes& partMute = {})
{
    BeatRenderer renderer;
    renderer.prepare(44100.0, 512);
    juce::AudioBuffer<float> out(2, 88200), block(2, 512);
    for (int done = 0; done < out.getNumSamples(); done += 512)
    {
        renderer.renderBlock(block, beat, done * 2.0 / 44100.0, beat.bpm, {}, {}, partMute);
        for (int c = 0; c < 2; ++c)
            out.copyFrom(c, done, block, c, 0, std::min(512, out.getNumSamples() - done));
    }
    return out;
}

// Composed loud or soft, a beat's hats sound alike: the loudest hit sets the lane's level and
// every other hit keeps its step under it, in the whole lane and in one part of it alone.
TEST_F(BeatRendererMix, HatsSitAtOneLevelWhateverTheyWereComposedAtAndKeepTheirSteps)
{
    const auto loud = renderWithParts(hatParts(1.0, 1.0f));
    const auto soft = renderWithParts(hatParts(0.25, 0.3f));
    ASSERT_GT(energyOf(loud), 0.0);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < loud.getNumSamples(); i += 7)
            ASSERT_NEAR(soft.getSample(c, i), loud.getSample(c, i), 1.0e-4f * loud.getMagnitude(c, 0, 88200)) << i;

    // The ghost note on beat three is half the accent's velocity: a quarter of its energy.
    auto even = hatParts(1.0, 1.0f);
    for (auto* notes : { &even.track(TrackId::Hats).notes, &even.trackParts(TrackId::Hats)[0].notes })
        for (auto& note : *notes)
            if (note.start == 1920)
                note.vel = 120;
    const auto ghostAsAccent = renderWithParts(even);
    EXPECT_NEAR(energyOf(loud, 44100, 4000) / energyOf(ghostAsAccent, 44100, 4000), 0.25, 0.01);

    // The open hat's part on its own, as its file is made, plays as it does in the lane.
    PartMutes firstMuted {};
    firstMuted[(size_t) trackIndex(TrackId::Hats)][0] = true;
    const auto inLane = renderWithParts(hatParts(1.0, 1.0f), firstMuted);
    const auto alone = renderWithParts(hatParts(1.0, 1.0f, true));
    ASSERT_GT(energyOf(alone, 22050, 4000), 0.0);
    EXPECT_DOUBLE_EQ(energyOf(alone, 22050, 4000), energyOf(inLane, 22050, 4000));
}

TEST_F(BeatRendererMix, OfflineLengthFollowsTheTempoAndTwoNewRenderersSoundAlike)
{
    auto beat = emptyRenderBeat(8, 120);
    addNote(beat, TrackId::Hats, renderNote(0, 240, 42));
    addNote(beat, TrackId::Snare, renderNote(960, 240, 38));
    BeatRenderer a, b;
    juce::AudioBuffer<float> first, second;
    a.renderOffline(first, beat, 8, 120.0, 44100.0);
    EXPECT_EQ(first.getNumSamples(), 705600);
    b.renderOffline(second, beat, 8, 120.0, 44100.0);
    expectIdentical(first, second);
    a.renderOffline(first, beat, 8, 140.0, 44100.0);
    EXPECT_EQ(first.getNumSamples(), 604800);

    auto silent = emptyRenderBeat(0, 120);
    a.renderOffline(first, silent, 8, 120.0, 44100.0);
    EXPECT_EQ(energyOf(first), 0.0);
}

TEST_F(BeatRendererMix, APartWithARenderedInstrumentPlaysItsAudioAtItsOwnTempo)
{
    auto beat = emptyRenderBeat(1, 120);
    auto& parts = beat.trackParts(TrackId::Melody);
    parts.resize(2);
    auto instrument = std::make_shared<RenderedInstrument>();
    instrument->sampleRate = 22050.0;
    instrument->bpm = 60.0; // one beat is 22050 samples of its audio
    instrument->audio.setSize(2, 22050);
    instrument->audio.clear();
    instrument->audio.setSample(0, 11025, 0.5f); // half a beat in
    parts[1].instrument = instrument;
    addNote(beat, TrackId::Melody, renderNote(0, 960, 60, 100, 2, "mel-saw")); // played by the audio instead

    BeatRenderer r;
    r.prepare(44100.0, 44100);
    juce::AudioBuffer<float> out(2, 44100);
    r.renderBlock(out, beat, 0.0, beat.bpm, {}, {}, {});
    // At 120 BPM half a beat is 11025 samples of the song.
    EXPECT_GT(std::abs(out.getSample(0, 11025)), 0.1f);
    EXPECT_EQ(out.getSample(1, 11025), 0.0f);
    EXPECT_EQ(out.getSample(0, 5000), 0.0f);
    EXPECT_EQ(out.getSample(0, 30000), 0.0f); // past its audio: silence
    for (const auto& v : r.getVoices())
        EXPECT_FALSE(v.active);
}
} // namespace
