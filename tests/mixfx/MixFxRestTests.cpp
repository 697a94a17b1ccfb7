#include "mixfx/MixFx.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
constexpr double fs = 44100.0;
constexpr int block = 512;

struct RestCase
{
    const char* name;
    bool compressing;
    DelayParams delay;
    ReverbParams reverb;
};

// A limiter pulled down by a loud burst, alone or behind one more unit whose state outlives
// the sound: a compressor's detector, a delay whose echoes leave quiet gaps shorter than its
// line, a reverb's network.
std::vector<RestCase> restCases()
{
    const auto off = stemDefaultDelay();
    const auto dry = stemDefaultReverb();
    auto echoes = off;
    echoes.timeMs = 600.0f;
    echoes.feedback = 0.3f;
    echoes.mix = 0.4f;
    auto room = dry;
    room.wet = 0.35f;
    room.decaySec = 2.0f;
    room.preDelayMs = 31.7f;
    return { { "limiter", false, off, dry },
             { "compressor", true, off, dry },
             { "delay", false, echoes, dry },
             { "reverb", false, off, room } };
}

LimiterParams restLimiter()
{
    LimiterParams limiter;
    limiter.inputDb = 9.0f;
    limiter.lookaheadMs = 1.3f;
    return limiter;
}

std::unique_ptr<MixFx> chainFor(const RestCase& c)
{
    auto fx = std::make_unique<MixFx>();
    fx->setEqState(flatParametricEqState());
    if (c.compressing)
        fx->setCompressor(-24.0f, 6.0f, 5.0f, 250.0f, 3.0f, 3.0f, 1.0f, false);
    else
        fx->setCompressor(stemDefaultCompressor());
    fx->setDelay(c.delay);
    fx->setReverb(c.reverb);
    fx->setLimiter(restLimiter());
    fx->prepare(fs, block);
    return fx;
}

// A 50 ms burst of a low tone with an edge, loud enough to be limited; `from` counts from its start.
void fillBurst(juce::AudioBuffer<float>& buffer, int from)
{
    buffer.clear();
    for (int n = 0; n < block && from + n < 2205; ++n)
        for (int c = 0; c < 2; ++c)
            buffer.setSample(c, n, 0.8f * std::sin(0.0137f * float(from + n + 40 * c)) + ((from + n) % 97 == 0 ? 0.3f : 0.0f));
}

struct Played
{
    juce::AudioBuffer<float> after;
    int restedBlocks = 0;
    CompMeterSnapshot comp;
    LimiterMeterSnapshot limiter;
};

enum class Resting
{
    never,
    askThenRest,
    inOneCall,
};

// A burst, 12 s of silence, another burst. Unless `resting` is never, the chain rests through
// the silence once its tail has died, as the beat renderer lets it.
Played play(MixFx& fx, Resting resting)
{
    const bool mayRest = resting != Resting::never;
    constexpr int burstBlocks = 8;
    Played played;
    juce::AudioBuffer<float> buffer(2, block);
    for (int b = 0; b < burstBlocks; ++b)
    {
        fillBurst(buffer, b * block);
        fx.process(buffer);
    }
    juce::int64 quiet = 0;
    for (int done = 0; done < (int) (12.0 * fs); done += block)
    {
        buffer.clear();
        if (mayRest && resting == Resting::inOneCall && fx.restIfTailDied(quiet, block))
        {
            ++played.restedBlocks;
            continue;
        }
        if (mayRest && resting == Resting::askThenRest && fx.tailHasDied(quiet))
        {
            fx.rest(block);
            ++played.restedBlocks;
            continue;
        }
        fx.process(buffer);
        quiet = buffer.getMagnitude(0, block) < MixFx::restLevel ? quiet + block : 0;
    }
    played.comp = fx.getCompMeter();
    played.limiter = fx.getLimiterMeter();
    played.after.setSize(2, burstBlocks * block);
    for (int b = 0; b < burstBlocks; ++b)
    {
        fillBurst(buffer, b * block);
        fx.process(buffer);
        for (int c = 0; c < 2; ++c)
            played.after.copyFrom(c, b * block, buffer, c, 0, block);
    }
    return played;
}
float largestDifference(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float largest = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int n = 0; n < a.getNumSamples(); ++n)
            largest = std::max(largest, std::abs(a.getSample(ch, n) - b.getSample(ch, n)));
    return largest;
}
} // namespace

// A chain may rest through silence only once nothing of the old sound could still come out
// of it; the next sound then comes out as if it had processed the silence, and its meters
// have fallen the same way.
TEST(MixFxRest, AChainThatRestsThroughSilenceSoundsAfterwardsAsOneThatPlayedIt)
{
    for (const auto& c : restCases())
    {
        SCOPED_TRACE(c.name);
        auto playing = chainFor(c);
        auto resting = chainFor(c);
        const auto reference = play(*playing, Resting::never);
        const auto rested = play(*resting, Resting::askThenRest);
        EXPECT_GT(rested.restedBlocks, 100);

        EXPECT_LT(largestDifference(reference.after, rested.after), MixFx::restLevel);
        EXPECT_GT(reference.after.getMagnitude(0, reference.after.getNumSamples()), 0.1f);

        EXPECT_NEAR(rested.limiter.gainReductionDb, reference.limiter.gainReductionDb, 1.0e-3f);
        EXPECT_NEAR(rested.limiter.outputLeftDb, reference.limiter.outputLeftDb, 1.0e-3f);
        EXPECT_NEAR(rested.comp.gainReductionDb, reference.comp.gainReductionDb, 1.0e-3f);
        EXPECT_NEAR(rested.comp.inputDb, reference.comp.inputDb, 1.0e-3f);
        for (int i = 0; i < meterHistorySize; ++i)
            EXPECT_NEAR(rested.limiter.history[(size_t) i], reference.limiter.history[(size_t) i], 1.0e-3f);
    }
}

// Asking and resting in one call rests the same blocks as asking first, and leaves the chain
// exactly as it does: the same samples afterwards, the same meters.
TEST(MixFxRest, RestingInOneCallIsAskingThenResting)
{
    for (const auto& c : restCases())
    {
        SCOPED_TRACE(c.name);
        auto asking = chainFor(c);
        auto oneCall = chainFor(c);
        const auto reference = play(*asking, Resting::askThenRest);
        const auto fused = play(*oneCall, Resting::inOneCall);
        EXPECT_EQ(fused.restedBlocks, reference.restedBlocks);
        EXPECT_EQ(largestDifference(reference.after, fused.after), 0.0f);
        EXPECT_EQ(fused.limiter.gainReductionDb, reference.limiter.gainReductionDb);
        EXPECT_EQ(fused.comp.gainReductionDb, reference.comp.gainReductionDb);
        EXPECT_EQ(fused.comp.inputDb, reference.comp.inputDb);
        for (int i = 0; i < meterHistorySize; ++i)
            EXPECT_EQ(fused.limiter.history[(size_t) i], reference.limiter.history[(size_t) i]);
    }
}

// A chain at rest keeps what it found its units to be, and settings that reach it mid-rest must
// drop that: an echo switched off while its chain rests fades, and once its tail is cleared its
// reset can wake it again, so that its line moves on through the rest. The chain rests on as one
// that looks at its units before every rest, and with the echo switched on again it sounds the same.
TEST(MixFxRest, SettingsReachingARestingChainAreLookedAtAgain)
{
    auto echoes = restCases()[2];
    // Echoes between samples, which read at fractions that hang on where the line stands.
    echoes.delay.timeMs = 601.7f;
    auto switchedOff = echoes.delay;
    switchedOff.bypass = true;
    auto keeping = chainFor(echoes);
    auto looking = chainFor(echoes);
    std::array<juce::AudioBuffer<float>, 2> played;
    for (size_t i = 0; i < 2; ++i)
    {
        auto& fx = i == 0 ? *keeping : *looking;
        juce::AudioBuffer<float> buffer(2, block);
        for (int b = 0; b < 8; ++b)
        {
            fillBurst(buffer, b * block);
            fx.process(buffer);
        }
        juce::int64 quiet = 0;
        int rested = 0;
        for (int done = 0; done < (int) (12.0 * fs); done += block)
        {
            if (rested == 40)
                fx.setDelay(switchedOff);
            if (rested > 0 || fx.tailHasDied(quiet))
            {
                // Taking the limiter's settings again changes nothing in the chain but what it kept.
                if (i == 1)
                    fx.setLimiter(restLimiter());
                fx.rest(block);
                ++rested;
                continue;
            }
            buffer.clear();
            fx.process(buffer);
            quiet = buffer.getMagnitude(0, block) < MixFx::restLevel ? quiet + block : 0;
        }
        EXPECT_GT(rested, 200);
        // Switched on again, long enough for the burst's echo to come back.
        fx.setDelay(echoes.delay);
        constexpr int heardBlocks = 64;
        played[i].setSize(2, heardBlocks * block);
        for (int b = 0; b < heardBlocks; ++b)
        {
            fillBurst(buffer, b * block);
            fx.process(buffer);
            for (int c = 0; c < 2; ++c)
                played[i].copyFrom(c, b * block, buffer, c, 0, block);
        }
    }
    EXPECT_GT(played[1].getMagnitude(0, 50 * block, 12 * block), 0.01f);
    EXPECT_EQ(largestDifference(played[0], played[1]), 0.0f);
    EXPECT_EQ(keeping->getDelayMeter().levelLeft, looking->getDelayMeter().levelLeft);
}
