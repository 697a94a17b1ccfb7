/*
 * Checks that mixer chains processed side by side by MixFx::processPair or processTrio, and delays
 * by Delay::processPair, give the very bits each gives on its own. Each test builds two copies of
 * a chain or delay from the same settings and feeds both the same blocks. A change of setting
 * reaches both copies just before the same block, because the output depends on all that was
 * processed earlier. Audio is compared after every block, the meters after the last. The case
 * tables run first without and then with the baseline kernels.
 */
#include "mixfx/Delay.h"
#include "mixfx/MixFx.h"

#include "support/BaselineKernels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{
constexpr double fs = 44100.0;
// The largest block the chains are prepared for; no entry of the block list in the chain test may
// be longer.
constexpr int prepared = 512;

// One chain's settings in a case: its EQ's bands (none: flat), whether the EQ switches off
// or on at block `switchAt`, its compressor, and whether it runs on one channel.
struct ChainSetup
{
    // The case table fills these fields by position, so a new field belongs at the end: one put in
    // between would shift the values of the rows.
    std::vector<EqBand> bands;
    float compressorThresholdDb = -18.0f;
    bool compressorOn = true;
    // Blocks count from 0, so -1 here and in compressorAt means that the change never comes.
    int switchAt = -1;
    // This also sets the starting state: true starts the EQ bypassed, and without a switchAt it
    // stays so.
    bool switchesOn = false;
    bool mono = false;
    int warmUp = 0; // samples it runs alone first, so that its EQ's clock stands elsewhere
    // At block compressorAt its compressor's makeup moves (its smoothers glide), or it switches off.
    int compressorAt = -1;
    // Chooses what happens at compressorAt: true switches the compressor off, false raises its
    // makeup. Without a compressorAt it has no effect.
    bool compressorOff = false;
    // Its delay (with both cuts) and reverb sound.
    bool echoes = false;
};

EqBand band(EqFilterType type, float hz, float gainDb, float q = 0.9f, EqSlope slope = 0)
{
    EqBand b;
    b.type = type;
    b.freqHz = hz;
    b.gainDb = gainDb;
    b.q = q;
    b.slope = slope;
    return b;
}

// Bands past numBands keep the flat state's values, and an empty list leaves no band in use. The
// list must fit in eq.bands, as nothing here checks its length.
ParametricEqState eqOf(const ChainSetup& setup, bool bypass)
{
    ParametricEqState eq = flatParametricEqState();
    eq.numBands = (int) setup.bands.size();
    for (size_t i = 0; i < setup.bands.size(); ++i)
        eq.bands[i] = setup.bands[i];
    eq.bypass = bypass;
    return eq;
}

// With changed false this gives the starting settings, with true those from block compressorAt on.
// A compressor that starts off stays bypassed either way.
CompressorParams compressorOf(const ChainSetup& setup, bool changed)
{
    auto compressor = stemDefaultCompressor();
    compressor.thresholdDb = setup.compressorThresholdDb;
    compressor.ratio = 4.0f;
    compressor.bypass = !setup.compressorOn || (changed && setup.compressorOff);
    if (changed && !setup.compressorOff)
        compressor.makeupDb += 4.0f;
    return compressor;
}

// Called twice for each setup, so that the chain run alone and its twin start out equal. The delay
// and reverb are always configured but bypassed unless the setup has echoes. At 44.1 kHz a delay
// time of 30 ms is 1323 samples, well inside the 4412 samples of a run.
std::unique_ptr<MixFx> makeChain(const ChainSetup& setup)
{
    auto fx = std::make_unique<MixFx>();
    fx->setEqState(eqOf(setup, setup.switchesOn));
    fx->setCompressor(compressorOf(setup, false));
    auto delay = stemDefaultDelay();
    delay.bypass = !setup.echoes;
    delay.mix = 0.3f;
    delay.timeMs = 30.0f;
    delay.lowCutHz = 150.0f;
    delay.highCutHz = 9000.0f;
    fx->setDelay(delay);
    auto reverb = stemDefaultReverb();
    reverb.bypass = !setup.echoes;
    reverb.wet = 0.25f;
    fx->setReverb(reverb);
    LimiterParams limiter;
    fx->setLimiter(limiter);
    fx->prepare(fs, prepared);
    return fx;
}

// A loud chord with a little noise, different for every seed.
void fill(juce::AudioBuffer<float>& buffer, int start, int seed)
{
    // The noise starts afresh with the seed on every call, while the sines follow start and so run
    // on unbroken from block to block. One generator serves both channels in turn, so their noise
    // differs. The three parts add up to 0.95 at most.
    juce::Random random(seed);
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int n = 0; n < buffer.getNumSamples(); ++n)
        {
            const float t = float(start + n) / float(fs);
            buffer.setSample(c, n, 0.6f * std::sin(2.0f * fxmath::pi * (110.0f + 30.0f * float(seed + c)) * t)
                                       + 0.3f * std::sin(2.0f * fxmath::pi * 2500.0f * t)
                                       + 0.05f * (random.nextFloat() * 2.0f - 1.0f));
        }
}

// Compares bytes, not values: 0 and -0 count as different, and a NaN equals a NaN of the same
// bits. The sizes are read from a alone, so b must have at least as many channels and samples.
bool sameBits(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp(a.getReadPointer(c), b.getReadPointer(c), sizeof(float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

struct GroupCase
{
    const char* name;
    std::vector<ChainSetup> chains; // two run as a pair, three as a trio
};

// Two or three chains run side by side give, block by block, the bits each gives alone: with
// the same and different EQs, EQs of other lengths, EQs that fade out or glide in mid-run,
// clocks apart, compressors that glide or switch off mid-run, one channel, and blocks of
// several lengths that cross the EQs' flush points.
TEST(MixFxChainPair, aPairOrTrioGivesTheBitsOfEachChainAlone)
{
    const std::vector<EqBand> three { band(EqFilterType::LowShelf, 120.0f, 3.0f), band(EqFilterType::Peak, 900.0f, -4.0f),
                                      band(EqFilterType::HighShelf, 8000.0f, 2.5f) };
    const std::vector<EqBand> otherThree { band(EqFilterType::HighPass, 60.0f, 0.0f),
                                           band(EqFilterType::Peak, 2400.0f, 5.0f, 2.0f),
                                           band(EqFilterType::LowPass, 14000.0f, 0.0f) };
    // Two bands against the three of the lists above, the first with slope 2 where those keep the
    // default 0.
    const std::vector<EqBand> five { band(EqFilterType::HighPass, 40.0f, 0.0f, 0.7f, 2),
                                     band(EqFilterType::Peak, 300.0f, 2.0f) };
    // Six low-passes from 16000 Hz down to 11000 Hz in steps of 1000.
    std::vector<EqBand> many;
    for (int i = 0; i < 6; ++i)
        many.push_back(band(EqFilterType::LowPass, 16000.0f - 1000.0f * float(i), 0.0f, 0.7f, 1));
    // Read a row against ChainSetup's order: { three, -18.0f, true, 3 } is a chain whose EQ is on
    // for blocks 0 to 2 and bypassed from block 3. In { three, -30.0f, true, -1, false, false, 0,
    // 3, true } the EQ never switches and the compressor goes off at block 3.
    const GroupCase cases[] = {
        { "same EQ", { { three }, { three } } },
        { "different EQs of one length", { { three }, { otherThree, -30.0f } } },
        { "EQs of different lengths", { { three }, { five } } },
        { "EQs past one group", { { many }, { many, -6.0f } } },
        { "one flat EQ", { { {} }, { three } } },
        { "one EQ fades out", { { three, -18.0f, true, 3 }, { three } } },
        { "both glide in", { { three, -18.0f, true, 2, true }, { otherThree, -18.0f, true, 2, true } } },
        { "one glides in", { { three }, { otherThree, -18.0f, true, 4, true } } },
        { "clocks apart", { { three }, { three, -18.0f, true, -1, false, false, 100 } } },
        { "one channel", { { three, -18.0f, true, -1, false, true }, { three } } },
        { "compressor off", { { three, -18.0f, false }, { otherThree } } },
        { "one compressor glides", { { three }, { otherThree, -24.0f, true, -1, false, false, 0, 2 } } },
        { "one compressor switches off", { { three, -30.0f, true, -1, false, false, 0, 3, true }, { three } } },
        { "one channel, compressors hard at work", { { three, -40.0f, true, -1, false, true }, { five, -36.0f } } },
        { "three alike", { { three }, { otherThree, -30.0f }, { three, -40.0f } } },
        { "three, two alike", { { three }, { five, -30.0f }, { otherThree, -36.0f } } },
        { "three, the last flat", { { three }, { three, -30.0f }, { {} } } },
        { "three, one fades out", { { three }, { otherThree, -18.0f, true, 3 }, { three, -30.0f } } },
        { "three, one clock apart", { { three, -18.0f, true, -1, false, false, 100 }, { three }, { otherThree } } },
        { "three, one channel", { { three }, { three, -18.0f, true, -1, false, true }, { otherThree, -40.0f } } },
        { "three, one compressor off", { { three }, { otherThree }, { three, -18.0f, false } } },
        { "three, one compressor switches off",
          { { three }, { three, -30.0f, true, -1, false, false, 0, 3, true }, { five, -36.0f } } },
        { "delays and reverbs", { { three, -18.0f, true, -1, false, false, 0, -1, false, true }, { otherThree, -24.0f, true, -1, false, false, 0, -1, false, true } } },
        { "one delay and reverb", { { three, -18.0f, true, -1, false, false, 0, -1, false, true }, { five } } },
        { "three with delays and reverbs",
          { { three, -18.0f, true, -1, false, false, 0, -1, false, true }, { otherThree, -24.0f, true, -1, false, false, 0, -1, false, true }, { five, -30.0f } } },
        { "three, the last with a delay and reverb",
          { { three }, { otherThree, -24.0f }, { five, -30.0f, true, -1, false, false, 0, -1, false, true } } },
    };
    // The odd lengths move later blocks off multiples of 512: they start at 0, 512, 1024, 1324,
    // 1836, 1913 and so on, up to 4412 samples in all.
    const int blocks[] = { 512, 512, 300, 512, 77, 512, 512, 512, 1, 512, 450 };
    const auto channels = [](const ChainSetup& s) { return s.mono ? 1 : 2; };
    for (const bool baseline : { false, true })
    {
        // Needs a name to last until the end of the loop body, so that the chains are both built
        // and run under the same choice of kernels.
        const zarvik::test::BaselineKernels kernels(baseline);
        for (const auto& c : cases)
        {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(baseline ? "baseline kernels" : "wide kernels");
            const size_t count = c.chains.size();
            // The processing below takes any count but two for a trio and reads together[2], so
            // another count has to stop the test here.
            ASSERT_TRUE(count == 2 || count == 3);
            std::vector<std::unique_ptr<MixFx>> alone, together;
            for (const auto& setup : c.chains)
            {
                alone.push_back(makeChain(setup));
                together.push_back(makeChain(setup));
            }
            // Both copies get the same warm-up, or they would differ before the first block. It
            // leaves start at 0: after 100 samples of warm-up the chain enters block 0 with 100
            // samples behind it and its neighbours with none.
            for (size_t i = 0; i < count; ++i)
                if (const auto& setup = c.chains[i]; setup.warmUp > 0)
                    for (auto* chain : { alone[i].get(), together[i].get() })
                    {
                        juce::AudioBuffer<float> warm(channels(setup), setup.warmUp);
                        fill(warm, 0, 9);
                        chain->process(warm);
                    }
            int start = 0;
            for (int k = 0; k < (int) std::size(blocks); ++k)
            {
                const int n = blocks[k];
                std::vector<juce::AudioBuffer<float>> out, side;
                for (size_t i = 0; i < count; ++i)
                {
                    const auto& setup = c.chains[i];
                    for (auto* chain : { alone[i].get(), together[i].get() })
                    {
                        // Passing !switchesOn flips the bypass the chain was made with: an EQ that
                        // started on fades out, one that started bypassed comes in.
                        if (setup.switchAt == k)
                            chain->setEqState(eqOf(setup, !setup.switchesOn));
                        if (setup.compressorAt == k)
                            chain->setCompressor(compressorOf(setup, true));
                    }
                    juce::AudioBuffer<float> in(channels(setup), n);
                    // A seed for each chain keeps their inputs apart. Two chains with equal
                    // settings would otherwise give equal output, and swapped or mixed-up channels
                    // would go unnoticed.
                    fill(in, start, (int) i + 1);
                    // Processing overwrites its buffer, so each copy of the chain needs its own
                    // copy of the input.
                    out.push_back(in);
                    side.push_back(in);
                    alone[i]->process(out[i]);
                }
                // Runs after the loop above has finished, since all chains of the group must have
                // their changes for block k before they are processed together.
                if (count == 2)
                    MixFx::processPair(*together[0], side[0], *together[1], side[1]);
                else
                    MixFx::processTrio(*together[0], side[0], *together[1], side[1], *together[2], side[2]);
                // Stops at the first differing block, as the ones after it would build on a state
                // that has already parted.
                for (size_t i = 0; i < count; ++i)
                    ASSERT_TRUE(sameBits(out[i], side[i])) << "block " << k << ", chain " << i;
                start += n;
            }
            for (size_t i = 0; i < count; ++i)
            {
                // The meters can drift apart while the audio still agrees, so they are compared
                // too, without tolerance.
                const auto meter = alone[i]->getCompMeter(), sideMeter = together[i]->getCompMeter();
                EXPECT_EQ(meter.gainReductionDb, sideMeter.gainReductionDb);
                EXPECT_EQ(meter.inputDb, sideMeter.inputDb);
                EXPECT_EQ(meter.outputDb, sideMeter.outputDb);
                EXPECT_EQ(meter.history, sideMeter.history);
            }
        }
    }
}
struct DelayCase
{
    const char* name;
    DelayParams a, b;
    // Only a can run on one channel; b is always stereo.
    bool monoA = false;
    int changeAt = -1; // at this block b's mix moves, so that its smoothers glide
};

// In the case table a low cut of 0 or a high cut of 20000 stands where the case goes without that
// filter.
DelayParams delayOf(float timeMs, float lowCutHz, float highCutHz, bool pingPong = false, float feedback = 0.4f)
{
    DelayParams p;
    p.timeMs = timeMs;
    p.lowCutHz = lowCutHz;
    p.highCutHz = highCutHz;
    p.pingPong = pingPong;
    p.feedback = feedback;
    p.mix = 0.35f;
    return p;
}

// Two delays run as a pair give, block by block, the bits each gives alone: both filters, one
// or the other, different cuts and times, ping-pong, a delay without filters or with other
// ones beside it, one gliding, one on one channel, and blocks that are not whole eights.
TEST(MixFxChainPair, pairedDelaysGiveTheBitsOfEachAlone)
{
    // Times fall on either side of a block and mostly between samples: at 44.1 kHz, 9 ms is 396.9
    // samples, shorter than a block of 512, and 41 ms is 1808.1.
    const DelayCase cases[] = {
        { "both cuts", delayOf(18.0f, 150.0f, 9000.0f), delayOf(24.0f, 90.0f, 6000.0f) },
        { "low cuts", delayOf(12.0f, 200.0f, 20000.0f), delayOf(33.3f, 60.0f, 20000.0f, true) },
        { "high cuts", delayOf(9.0f, 0.0f, 5000.0f, true), delayOf(41.0f, 0.0f, 12000.0f) },
        { "other cuts beside", delayOf(18.0f, 150.0f, 9000.0f), delayOf(24.0f, 0.0f, 6000.0f) },
        { "no cuts beside", delayOf(18.0f, 0.0f, 20000.0f), delayOf(24.0f, 150.0f, 6000.0f) },
        { "one glides", delayOf(18.0f, 150.0f, 9000.0f), delayOf(24.0f, 90.0f, 6000.0f), false, 3 },
        { "one channel", delayOf(18.0f, 150.0f, 9000.0f), delayOf(24.0f, 90.0f, 6000.0f), true },
    };
    // 300 leaves four samples over after whole eights, 77 leaves five, and 1 has no whole eight at
    // all. Full blocks follow each of them, so a state left wrong by the remainder would show
    // there.
    const int blocks[] = { 512, 512, 512, 300, 512, 512, 77, 512, 512, 1, 512, 512, 480, 512 };
    for (const bool baseline : { false, true })
    {
        const zarvik::test::BaselineKernels kernels(baseline);
        for (const auto& c : cases)
        {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(baseline ? "baseline kernels" : "wide kernels");
            Delay alone[2], paired[2];
            // All four delays go through prepare, tempo, settings and reset in the same order, so
            // that a delay and its paired twin begin alike.
            for (auto* d : { &alone[0], &alone[1], &paired[0], &paired[1] })
            {
                d->prepare(fs);
                d->setTempo(120.0f);
            }
            for (auto* d : { &alone[0], &paired[0] })
                d->set(c.a);
            for (auto* d : { &alone[1], &paired[1] })
                d->set(c.b);
            for (auto* d : { &alone[0], &alone[1], &paired[0], &paired[1] })
                d->reset();
            int start = 0;
            for (int k = 0; k < (int) std::size(blocks); ++k)
            {
                const int n = blocks[k];
                // In the case that glides this is block 3, the one of 300 samples: b's mix goes
                // from 0.35 to 0.6 while a keeps its settings beside it.
                if (k == c.changeAt)
                {
                    auto moved = c.b;
                    moved.mix = 0.6f;
                    alone[1].set(moved);
                    paired[1].set(moved);
                }
                juce::AudioBuffer<float> inA(c.monoA ? 1 : 2, n), inB(2, n);
                fill(inA, start, 3);
                fill(inB, start, 4);
                auto outA = inA, outB = inB, pairedA = inA, pairedB = inB;
                // A null right channel is how a delay is told to run on one channel.
                const auto right = [](juce::AudioBuffer<float>& b) { return b.getNumChannels() > 1 ? b.getWritePointer(1) : nullptr; };
                alone[0].process(outA.getWritePointer(0), right(outA), n);
                alone[1].process(outB.getWritePointer(0), right(outB), n);
                Delay::processPair(paired[0], pairedA.getWritePointer(0), right(pairedA), paired[1],
                                   pairedB.getWritePointer(0), right(pairedB), n);
                ASSERT_TRUE(sameBits(outA, pairedA)) << "block " << k;
                ASSERT_TRUE(sameBits(outB, pairedB)) << "block " << k;
                start += n;
            }
            for (int i = 0; i < 2; ++i)
            {
                // Levels must be equal to the last bit, although only their values after the final
                // block are looked at.
                EXPECT_EQ(alone[i].meter().levelLeft, paired[i].meter().levelLeft);
                EXPECT_EQ(alone[i].meter().levelRight, paired[i].meter().levelRight);
            }
        }
    }
}
} // namespace
