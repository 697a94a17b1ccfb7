#include "mixfx/MixFx.h"

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace
{
// True when a sample is infinite or not a number, that is when all its exponent bits are set.
bool holdsNonFinite(const float* samples, int count) noexcept
{
    int k = 0;
#if defined(__SSE2__)
    const __m128i exponent = _mm_set1_epi32(0x7f800000);
    __m128i found = _mm_setzero_si128();
    for (; k + 4 <= count; k += 4)
    {
        const __m128i bits = _mm_and_si128(_mm_castps_si128(_mm_loadu_ps(samples + k)), exponent);
        found = _mm_or_si128(found, _mm_cmpeq_epi32(bits, exponent));
    }
    if (_mm_movemask_epi8(found) != 0)
        return true;
#endif
    for (; k < count; ++k)
        if (!std::isfinite(samples[k]))
            return true;
    return false;
}
} // namespace

MixFx::MixFx()
{
    eqHandOver.publish(handedIn);
    eq.setState(handedIn);
}

int MixFx::bypassMaskFromText(const juce::String& text, int currentMask)
{
    const auto words = text.toLowerCase();
    if (words.isEmpty())
        return currentMask;
    if (words.contains("all"))
        return allBits;
    struct Word
    {
        const char* text;
        int bit;
    };
    constexpr Word unitWords[] = { { "eq", eqBit },
                                   { "comp", compressorBit },
                                   { "delay", delayBit },
                                   { "reverb", reverbBit },
                                   { "limit", limiterBit } };
    int named = 0;
    for (const auto& word : unitWords)
        if (words.contains(word.text))
            named |= word.bit;
    return named != 0 ? named : currentMask;
}

void MixFx::prepare(double rate, int size, bool withLines)
{
    sampleRate = rate > 0.0 ? rate : 44100.0;
    blockSize = std::max(size, 1);
    delay.prepare(sampleRate, withLines);
    delay.setTempo(bpm);
    if (eqHandOver.fetch())
        eq.setState(eqHandOver.latest());
    eq.prepare(sampleRate, blockSize);
    compressor.prepare(sampleRate);
    reverb.prepare(sampleRate, withLines);
    reverb.setTempo(bpm);
    limiter.prepare(sampleRate);
    mask = bypassMaskFromText(juce::SystemStats::getEnvironmentVariable("ZARVIK_DEV_BYPASS_FX", {}), mask);
    reset();
}

void MixFx::provideLines(bool delayLines, bool reverbLines)
{
    if (delayLines)
        delay.provideLines();
    if (reverbLines)
        reverb.provideLines();
}

void MixFx::reset() noexcept
{
    eq.reset();
    compressor.reset();
    delay.reset();
    reverb.reset();
    limiter.reset();
}

MixFx::UnitStates MixFx::unitStates() const noexcept
{
    const auto runs = [this](int bit) { return (mask & bit) == 0; };
    UnitStates s;
    s.compressorIdle = runs(compressorBit) && compressor.isIdle();
    s.delayRuns = runs(delayBit) && delay.shouldRun();
    s.reverbRuns = runs(reverbBit) && reverb.shouldRun();
    s.limiterIdle = runs(limiterBit) && limiter.isIdle();
    return s;
}

bool MixFx::tailHasDied(juce::int64 quietSamples) const noexcept
{
    if (!enabled || (mask & allBits) == allBits)
        return true;
    return tailHasDied(quietSamples, unitStates());
}

bool MixFx::tailHasDied(juce::int64 quietSamples, const UnitStates& s) const noexcept
{
    const auto runs = [this](int bit) { return (mask & bit) == 0; };
    if (runs(compressorBit) && !s.compressorIdle && !compressor.hasSettled(restLevel))
        return false;
    if (runs(limiterBit) && !s.limiterIdle && !limiter.hasSettled())
        return false;
    // A sound still in a line is heard within the line's length, through every line after it;
    // a unit switched off must first have cleared its lines, or switching it on would replay them.
    juce::int64 longestWay = 0;
    if (runs(delayBit))
    {
        if (s.delayRuns)
            longestWay += delay.lineSamples();
        else if (!delay.tailCleared())
            return false;
    }
    if (runs(reverbBit))
    {
        if (s.reverbRuns)
            longestWay += reverb.lineSamples();
        else if (!reverb.tailCleared())
            return false;
    }
    if (runs(limiterBit) && !s.limiterIdle)
        longestWay += limiter.lookaheadLineSamples();
    return quietSamples >= longestWay;
}

void MixFx::setEqBands(const EqBand* bands, int count) noexcept
{
    count = juce::jlimit(0, maxEqBands, count);
    if (bands == nullptr)
        count = 0;
    bool same = count == handedIn.numBands;
    for (int i = 0; same && i < count; ++i)
        same = bands[i] == handedIn.bands[(size_t) i];
    if (same)
        return;
    for (int i = 0; i < count; ++i)
    {
        handedIn.bands[(size_t) i] = bands[i];
        handedIn.bands[(size_t) i].sanitize();
    }
    handedIn.numBands = count;
    eqHandOver.publish(handedIn);
}

void MixFx::setEqBypass(bool bypass) noexcept
{
    if (bypass == handedIn.bypass)
        return;
    handedIn.bypass = bypass;
    eqHandOver.publish(handedIn);
}

void MixFx::setEqState(const ParametricEqState& state) noexcept
{
    setEqBypass(state.bypass);
    setEqBands(state.bands.data(), state.numBands);
}

void MixFx::setCompressor(float thresholdDb, float ratio, float attackMs, float releaseMs, float makeupDb,
                          float kneeDb, float mix, bool bypass) noexcept
{
    compressor.set({ thresholdDb, ratio, attackMs, releaseMs, makeupDb, kneeDb, mix, bypass });
}

void MixFx::setTempo(float newBpm) noexcept
{
    newBpm = juce::jlimit(20.0f, 400.0f, newBpm);
    if (std::abs(newBpm - bpm) <= 0.001f)
        return;
    bpm = newBpm;
    delay.setTempo(bpm);
    reverb.setTempo(bpm);
}

void MixFx::adoptHandedOverEq() noexcept
{
    if (eqHandOver.fetch())
        eq.setState(eqHandOver.latest());
}

void MixFx::process(juce::AudioBuffer<float>& buffer) noexcept
{
    const int numSamples = buffer.getNumSamples();
    if (!enabled || numSamples <= 0 || buffer.getNumChannels() <= 0 || (mask & allBits) == allBits)
        return;

    float* left = buffer.getWritePointer(0);
    float* right = buffer.getNumChannels() > 1 ? buffer.getWritePointer(1) : nullptr;

    // A broken sample must not reach any recursive state, where it would stick.
    for (float* channel : { left, right })
        if (channel != nullptr && holdsNonFinite(channel, numSamples))
            for (int n = 0; n < numSamples; ++n)
                if (!std::isfinite(channel[n]))
                    channel[n] = 0.0f;

    adoptHandedOverEq();
    if ((mask & eqBit) == 0 && eq.shouldRun())
        eq.process(left, right, numSamples);
    runUnitsAfterEq([=](auto& unit) { unit.process(left, right, numSamples); });
}

template <typename Work>
void MixFx::runUnitsAfterEq(Work&& work) noexcept
{
    // The states are taken before the first unit runs: no unit changes another's.
    runUnitsAfterEq(std::forward<Work>(work), unitStates());
}

template <typename Work>
void MixFx::runUnitsAfterEq(Work&& work, const UnitStates& s) noexcept
{
    if ((mask & compressorBit) == 0)
    {
        if (s.compressorIdle)
            compressor.letHeldReductionFall();
        else
            work(compressor);
    }

    if ((mask & delayBit) == 0)
    {
        if (s.delayRuns)
            work(delay);
        else
            delay.letTailFade();
    }

    if ((mask & reverbBit) == 0)
    {
        if (s.reverbRuns)
            work(reverb);
        else
            reverb.letTailFade();
    }

    if ((mask & limiterBit) == 0)
    {
        if (s.limiterIdle)
            limiter.letHeldReductionFall();
        else
            work(limiter);
    }
}

void MixFx::rest(int numSamples) noexcept
{
    if (!enabled || numSamples <= 0 || (mask & allBits) == allBits)
        return;
    runUnitsAfterEq([=](auto& unit) { unit.rest(numSamples); });
}

bool MixFx::restIfTailDied(juce::int64 quietSamples, int numSamples) noexcept
{
    if (!enabled || (mask & allBits) == allBits)
        return true;
    // What the units are is looked at once, for the question and for the rest.
    const auto states = unitStates();
    if (!tailHasDied(quietSamples, states))
        return false;
    if (numSamples > 0)
        runUnitsAfterEq([=](auto& unit) { unit.rest(numSamples); }, states);
    return true;
}
