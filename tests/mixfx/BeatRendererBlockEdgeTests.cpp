#include "mixfx/RenderFixtures.h"
#include "sound/TestWavFiles.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using namespace zarvik::test;

constexpr double rate = 44100.0;

// A rack that only notes the size of every buffer it is handed.
class BlockSizeRecorder final : public FxProcessor
{
public:
    struct Call
    {
        int track, part, samples, channels;
    };

    void prepare(double, int) override {}
    void setPlaying(bool) override {}
    void setTransport(double, double, bool) noexcept override {}
    bool isActive(int, int) noexcept override { return true; }
    bool hasAnyActive() noexcept override { return true; }
    void process(int track, int part, juce::AudioBuffer<float>& buffer) noexcept override
    {
        calls.push_back({ track, part, buffer.getNumSamples(), buffer.getNumChannels() });
    }

    std::vector<Call> calls;
};

class BeatRendererBlockEdges : public RendererTest
{
};

TEST_F(BeatRendererBlockEdges, AShortBlockIsProcessedAtItsOwnLengthInEveryPartAndLane)
{
    auto beat = emptyRenderBeat(1, 120);
    addNote(beat, TrackId::Kick, renderNote(0, 240, 36));
    addNote(beat, TrackId::Melody, renderNote(0, 480, 60, 100, 3, "mel-saw"));
    BlockSizeRecorder rack;
    BeatRenderer renderer;
    renderer.prepare(rate, 512);
    renderer.fxRack = &rack;
    rack.calls.reserve(200);
    juce::AudioBuffer<float> out(2, 256);
    renderer.renderBlock(out, beat, 0.0, beat.bpm, {}, {}, {});

    ASSERT_EQ(rack.calls.size(), (size_t) (numTracks * numPartsPerTrack + numTracks));
    int lanes = 0;
    for (const auto& call : rack.calls)
    {
        EXPECT_EQ(call.samples, 256) << call.track << "/" << call.part;
        EXPECT_EQ(call.channels, 2) << call.track << "/" << call.part;
        lanes += call.part == -1 ? 1 : 0;
    }
    EXPECT_EQ(lanes, numTracks);
    EXPECT_GT(energyOf(out), 0.0);
}

TEST_F(BeatRendererBlockEdges, AfterAResetNothingRingsOnAndNothingDucksButTheNoiseRunsOn)
{
    // 60 BPM at 44100 ticks a beat: one tick is one sample. The first block plays a kick and
    // a piano note on its font; the 808 sample starts the next block.
    auto beat = emptyRenderBeat(1, 60);
    beat.ppq = 44100;
    addNote(beat, TrackId::Kick, renderNote(0, 20000, 36));
    addNote(beat, TrackId::Melody, renderNote(0, 40000, 60, 100, 1, "pno-grand"));
    addNote(beat, TrackId::Eight08, renderNote(256, 40000, 36));
    SampleBank bank;
    ASSERT_TRUE(bank.loadSample(trackIndex(TrackId::Eight08),
                                writeSineWav(testHome().getChildFile("reset/808.wav"), 55.0, 0.5), -1));
    const double bps = 1.0 / rate;

    BeatRenderer played, fresh;
    for (auto* r : { &played, &fresh })
    {
        r->sampleBank = &bank;
        r->prepare(rate, 4096);
    }
    ASSERT_TRUE(played.soundFontBank().isFontLoaded(0)) << "the built fonts are needed";
    juce::AudioBuffer<float> first(2, 256), afterReset(2, 4096), reference(2, 4096);
    played.renderBlock(first, beat, 0.0, beat.bpm, {}, {}, {});
    EXPECT_TRUE(played.soundFontBank().isChannelActive(6 * 8, 0));
    played.reset();
    for (const auto& v : played.getVoices())
        EXPECT_FALSE(v.active);
    for (int c = 0; c < SoundFontBank::channelCount; ++c)
        for (int f = 0; f < SoundFontBank::fontCount; ++f)
            EXPECT_FALSE(played.soundFontBank().isChannelActive(c, f)) << c << "/" << f;

    played.renderBlock(afterReset, beat, 256 * bps, beat.bpm, {}, {}, {});
    fresh.renderBlock(reference, beat, 256 * bps, beat.bpm, {}, {}, {});
    ASSERT_GT(energyOf(reference), 1.0);
    expectIdentical(afterReset, reference);

    // Synthesised hats draw on the renderer's noise: a reset renderer plays them anew, only a
    // new renderer plays them as before.
    auto hats = emptyRenderBeat(1, 120);
    addNote(hats, TrackId::Hats, renderNote(0, 240, 46, 100, 1, "hat_open"));
    BeatRenderer again, other;
    const auto once = renderInBlocks(again, hats, 0, 4096, 4096);
    const auto twice = renderInBlocks(again, hats, 0, 4096, 4096); // prepare resets
    expectIdentical(once, renderInBlocks(other, hats, 0, 4096, 4096));
    EXPECT_NE(energyOf(once), energyOf(twice));
}

// A reset sets back only the voices and font copies used since the last one. What it leaves
// must sound exactly as a reset of everything does: the second renderer has every voice and
// every copy handed out first, so its reset goes over all of them.
TEST_F(BeatRendererBlockEdges, AResetAfterPlayingLeavesWhatAResetOfEverythingLeaves)
{
    auto beat = emptyRenderBeat(2, 120);
    addNote(beat, TrackId::Kick, renderNote(0, 240, 36));
    addNote(beat, TrackId::Snare, renderNote(960, 240, 38));
    addNote(beat, TrackId::Hats, renderNote(480, 120, 42));
    for (int i = 0; i < 8; ++i)
    {
        addNote(beat, TrackId::Melody, renderNote(i * 480, 900, 60 + i, 100, 1, "pno-grand"));
        addNote(beat, TrackId::Melody, renderNote(i * 480 + 120, 700, 52 + i, 90, 3, "gtr-nylon"));
        addNote(beat, TrackId::Bass, renderNote(i * 960, 480, 36 + i));
    }
    struct Case
    {
        int blocksBefore; // played before the reset
        bool resetTwice;
        int fromSample; // where playing goes on after it
    };
    const Case cases[] = {
        { 0, false, 0 }, { 1, false, 512 }, { 40, false, 0 }, { 40, true, 20480 }, { 150, false, 44100 },
    };
    constexpr int block = 512;
    const double bps = beat.bpm / 60.0 / rate;
    for (const auto& c : cases)
    {
        BeatRenderer partly, wholly;
        juce::AudioBuffer<float> chunk(2, block);
        for (auto* r : { &partly, &wholly })
        {
            r->prepare(rate, block);
            for (int b = 0; b < c.blocksBefore; ++b)
                r->renderBlock(chunk, beat, b * block * bps, beat.bpm, {}, {}, {});
        }
        ASSERT_TRUE(partly.soundFontBank().isFontLoaded(0)) << "the built fonts are needed";
        (void) wholly.getVoices();
        for (int ch = 0; ch < SoundFontBank::channelCount; ++ch)
            for (int f = 0; f < SoundFontBank::fontCount; ++f)
                (void) wholly.soundFontBank().channelSynth(ch, f);
        for (auto* r : { &partly, &wholly })
            for (int i = 0; i < (c.resetTwice ? 2 : 1); ++i)
                r->reset();

        juce::AudioBuffer<float> a(2, 24 * block), b(2, 24 * block);
        for (int k = 0; k < 24; ++k)
        {
            const double start = (c.fromSample + k * block) * bps;
            juce::AudioBuffer<float> pa(a.getArrayOfWritePointers(), 2, k * block, block);
            juce::AudioBuffer<float> pb(b.getArrayOfWritePointers(), 2, k * block, block);
            partly.renderBlock(pa, beat, start, beat.bpm, {}, {}, {});
            wholly.renderBlock(pb, beat, start, beat.bpm, {}, {}, {});
        }
        ASSERT_GT(energyOf(b), 1.0) << c.blocksBefore;
        SCOPED_TRACE(c.blocksBefore);
        expectIdentical(a, b);
    }
}
} // namespace
