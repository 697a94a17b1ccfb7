/*
 * Runs a block of audio through EQ, compressor, delay, reverb and limiter, in that order, for one
 * chain alone or for two or three side by side. A block is first checked and cleared of broken
 * samples, then takes the EQ, and only then are the other units' states read, once, to decide
 * which of them process and which merely fade or fall. For silence, rest and restIfTailDied move
 * the units on without a buffer, using a snapshot of those states that setters, resets and
 * processed blocks invalidate. EQ settings travel through a hand-over object that is fetched in
 * prepare and at the start of a block, while the other units' settings go straight to them.
 */
#include "mixfx/MixFx.h"

#include "core/SimdDispatch.h"

#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
 #include <emmintrin.h>
 #include <immintrin.h>
#endif

namespace
{
// The exponent field of a 32-bit float, which is also the exact bit pattern of positive infinity.
// It therefore serves both as a mask and as a limit: sign-cleared bits above it belong to a value
// that is not a number.
constexpr uint32_t exponentBits = 0x7f800000u;

// Clears the sign bit, so that -1.0f (0xbf800000) and 1.0f both give 0x3f800000. The copy through
// memcpy reads the bits without breaking the aliasing rules.
uint32_t sizeBits(float sample) noexcept
{
    uint32_t bits;
    std::memcpy(&bits, &sample, sizeof bits);
    return bits & 0x7fffffffu;
}

// True when a sample is infinite or not a number, that is when all its exponent bits are set.
bool holdsNonFinite(const float* samples, int count) noexcept
{
    // The index is shared by the vector loop and the scalar one: with 10 samples the first covers
    // 0 to 7 and the second takes up 8 and 9. A count of zero enters neither and gives false.
    int k = 0;
#if defined(__SSE2__)
    const __m128i exponent = _mm_set1_epi32((int) exponentBits);
    __m128i found = _mm_setzero_si128();
    for (; k + 4 <= count; k += 4)
    {
        const __m128i bits = _mm_and_si128(_mm_castps_si128(_mm_loadu_ps(samples + k)), exponent);
        // Hits are gathered rather than branched on, so one test after the loop answers for every
        // group of four.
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

// The size of the largest sample, as bits: below a float's bits, every sample is smaller; past
// those of infinity, one is not a number. Sizes as bits order as the floats do.
uint32_t largestSizeBits(const float* samples, int count) noexcept
{
    int k = 0;
    uint32_t largest = 0;
#if defined(__SSE2__)
    // The sign bit cleared, the bits compare as the non-negative ints they now are.
    const __m128i size = _mm_set1_epi32(0x7fffffff);
    __m128i most = _mm_setzero_si128();
    for (; k + 4 <= count; k += 4)
    {
        const __m128i bits = _mm_and_si128(_mm_castps_si128(_mm_loadu_ps(samples + k)), size);
        const __m128i more = _mm_cmpgt_epi32(bits, most);
        // SSE2 has no maximum for 32-bit ints, so the mask picks the new bits where they are
        // larger and keeps the old ones elsewhere.
        most = _mm_or_si128(_mm_and_si128(more, bits), _mm_andnot_si128(more, most));
    }
    // Each lane holds the maximum of every fourth sample, so the four must still be reduced to one
    // before the leftover samples join in.
    alignas(16) uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), most);
    for (const auto lane : lanes)
        largest = std::max(largest, lane);
#endif
    for (; k < count; ++k)
        largest = std::max(largest, sizeBits(samples[k]));
    return largest;
}

#if defined(__SSE2__)
// Same answer as holdsNonFinite, 16 samples a pass. It may only be called on a processor with
// AVX2. The up to 15 samples left over are tested by their exponent bits, the same test the vector
// loop makes.
ZARVIK_AVX2_TARGET bool holdsNonFiniteAvx2(const float* samples, int count) noexcept
{
    int k = 0;
    const __m256i exponent = _mm256_set1_epi32((int) exponentBits);
    __m256i found = _mm256_setzero_si256();
    for (; k + 16 <= count; k += 16)
    {
        const __m256i a = _mm256_and_si256(_mm256_castps_si256(_mm256_loadu_ps(samples + k)), exponent);
        const __m256i b = _mm256_and_si256(_mm256_castps_si256(_mm256_loadu_ps(samples + k + 8)), exponent);
        found = _mm256_or_si256(found, _mm256_or_si256(_mm256_cmpeq_epi32(a, exponent), _mm256_cmpeq_epi32(b, exponent)));
    }
    if (_mm256_movemask_epi8(found) != 0)
        return true;
    for (; k < count; ++k)
        if ((sizeBits(samples[k]) & exponentBits) == exponentBits)
            return true;
    return false;
}

ZARVIK_AVX2_TARGET uint32_t largestSizeBitsAvx2(const float* samples, int count) noexcept
{
    int k = 0;
    const __m256i size = _mm256_set1_epi32(0x7fffffff);
    // Two running maxima, one for each half of a pass, do not depend on one another until they are
    // merged after the loop. The signed comparison is right because the cleared sign bit leaves no
    // lane negative.
    __m256i mostA = _mm256_setzero_si256(), mostB = _mm256_setzero_si256();
    for (; k + 16 <= count; k += 16)
    {
        mostA = _mm256_max_epi32(mostA, _mm256_and_si256(_mm256_castps_si256(_mm256_loadu_ps(samples + k)), size));
        mostB = _mm256_max_epi32(mostB, _mm256_and_si256(_mm256_castps_si256(_mm256_loadu_ps(samples + k + 8)), size));
    }
    alignas(32) uint32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), _mm256_max_epi32(mostA, mostB));
    uint32_t largest = 0;
    for (const auto lane : lanes)
        largest = std::max(largest, lane);
    for (; k < count; ++k)
        largest = std::max(largest, sizeBits(samples[k]));
    return largest;
}
#endif

// The one place that chooses between the two scans. The caller must pass wide as true only where
// AVX2 is available; the callers here ask simd::useAvx2() once and reuse the answer for their
// channels. Without SSE2 in the build, the flag has no effect.
bool anyNonFinite(const float* samples, int count, bool wide) noexcept
{
#if defined(__SSE2__)
    if (wide)
        return holdsNonFiniteAvx2(samples, count);
#endif
    juce::ignoreUnused(wide);
    return holdsNonFinite(samples, count);
}

uint32_t largestSize(const float* samples, int count, bool wide) noexcept
{
#if defined(__SSE2__)
    if (wide)
        return largestSizeBitsAvx2(samples, count);
#endif
    juce::ignoreUnused(wide);
    return largestSizeBits(samples, count);
}
} // namespace

// Compares the peak of all channels with restLevel as integer bits, which order as the sizes
// themselves do. The comparison is strict, so a peak of exactly restLevel is not quiet. An
// infinite sample equals exponentBits rather than exceeding it and so takes the ordinary
// comparison at the end.
bool MixFx::isQuiet(const juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    if (buffer.hasBeenCleared())
        return true;
    // Keeps the raw pointer scans inside the buffer when the caller asks for more samples than it
    // holds.
    numSamples = std::min(numSamples, buffer.getNumSamples());
    const bool wide = simd::useAvx2();
    uint32_t largest = 0;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        largest = std::max(largest, largestSize(buffer.getReadPointer(c), numSamples, wide));
    // A sample that is not a number leaves the answer to the magnitude's own rules.
    if (largest > exponentBits)
        return buffer.getMagnitude(0, numSamples) < restLevel;
    return largest < sizeBits(restLevel);
}

MixFx::MixFx()
{
    // The EQ and the hand-over start from the same state, the one that later setter calls are
    // compared with.
    eqHandOver.publish(handedIn);
    eq.setState(handedIn);
}

// Looks for the unit words anywhere in the text, whatever their case, so "Compressor, delay" gives
// compressorBit | delayBit. The units named replace currentMask rather than adding to it, "all"
// outranks the single words, and text that names no unit leaves the mask as it was.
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
    // A rate that is not positive falls back to 44100, and a block size below 1 becomes 1, so the
    // units are prepared with usable numbers.
    sampleRate = rate > 0.0 ? rate : 44100.0;
    blockSize = std::max(size, 1);
    delay.prepare(sampleRate, withLines);
    // The tempo goes to the unit directly because MixFx::setTempo returns early when the tempo has
    // not changed. The same holds for the reverb below.
    delay.setTempo(bpm);
    // Settings published since the last block are taken up before eq.prepare, so it works on the
    // newest state.
    if (eqHandOver.fetch())
        eq.setState(eqHandOver.latest());
    eq.prepare(sampleRate, blockSize);
    compressor.prepare(sampleRate);
    reverb.prepare(sampleRate, withLines);
    reverb.setTempo(bpm);
    limiter.prepare(sampleRate);
    mask = bypassMaskFromText(juce::SystemStats::getEnvironmentVariable("ZARVIK_DEV_BYPASS_FX", {}), mask);
    // Comes last, so that it clears the units as they stand after preparation and drops any rest
    // states kept from before.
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
    restStatesKept = false;
    eq.reset();
    compressor.reset();
    delay.reset();
    reverb.reset();
    limiter.reset();
}

// Says which of the two units that can be paired would run here: 1 for the EQ, 2 for the
// compressor, 3 for both. Zero covers a chain that is off or fully bypassed as well as one where
// neither runs.
int MixFx::pairingKind() const noexcept
{
    if (!enabled || (mask & allBits) == allBits)
        return 0;
    return (eqRuns() ? 1 : 0) | (compressorRuns() ? 2 : 0);
}

// Snapshot of what the units after the EQ are about to do. A bypassed unit has false in its field,
// so compressorIdle or limiterIdle being false means that the unit works only if its mask bit is
// clear too; readers must check the mask as well.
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

// Tells whether a snapshot may serve later rest blocks too. The delay and the reverb must each be
// bypassed, running, or done clearing their tail; one that is still fading can change between
// blocks, so the states are then read afresh each time.
bool MixFx::restKeeps(const UnitStates& s) const noexcept
{
    const auto runs = [this](int bit) { return (mask & bit) == 0; };
    return (!runs(delayBit) || s.delayRuns || delay.tailCleared())
           && (!runs(reverbBit) || s.reverbRuns || reverb.tailCleared());
}

// A chain that is off or fully bypassed has no tail to wait for, whatever its lines hold.
bool MixFx::tailHasDied(juce::int64 quietSamples) const noexcept
{
    if (!enabled || (mask & allBits) == allBits)
        return true;
    return tailHasDied(quietSamples, unitStates());
}

// Answers whether the chain may stop, given how many samples its input has been quiet. The
// recursive units are asked first, since no count of quiet samples can vouch for their states; the
// lines are then judged by length. The snapshot must be current.
bool MixFx::tailHasDied(juce::int64 quietSamples, const UnitStates& s) const noexcept
{
    const auto runs = [this](int bit) { return (mask & bit) == 0; };
    // A resting EQ keeps its states: silence through it must have left nothing in them.
    if (runs(eqBit) && eq.shouldRun() && !eq.holdsNoTail())
        return false;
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
    // The lengths add up because a sound may leave one line at its very end and then enter the
    // next. With, say, 48000 samples of delay, 24000 of reverb and 240 of limiter, the quiet must
    // have lasted 72240 samples.
    return quietSamples >= longestWay;
}

// Publishes only on a real change, so it can be called repeatedly with the same bands at little
// cost. The count is clamped to maxEqBands, and a null pointer means no bands at all. The
// comparison is with the bands as stored, after sanitize.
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
    // Entries past the new count keep their old contents; numBands alone says how many are valid.
    handedIn.numBands = count;
    // The kept rest states need no invalidating here, unlike in the other setters, because
    // UnitStates holds nothing about the EQ.
    eqHandOver.publish(handedIn);
}

void MixFx::setEqBypass(bool bypass) noexcept
{
    if (bypass == handedIn.bypass)
        return;
    handedIn.bypass = bypass;
    eqHandOver.publish(handedIn);
}

// Each half publishes by itself and only if it changed, so a state that differs in both is
// published twice, the bypass first.
void MixFx::setEqState(const ParametricEqState& state) noexcept
{
    setEqBypass(state.bypass);
    setEqBands(state.bands.data(), state.numBands);
}

void MixFx::setCompressor(float thresholdDb, float ratio, float attackMs, float releaseMs, float makeupDb,
                          float kneeDb, float mix, bool bypass) noexcept
{
    setCompressor({ thresholdDb, ratio, attackMs, releaseMs, makeupDb, kneeDb, mix, bypass });
}

// Acts on the unit at once, with no hand-over like the EQ's. The kept rest states are dropped
// because new parameters can change whether a unit is idle or runs, and rest would otherwise go on
// using the old answer. The delay, reverb and limiter setters follow the same rule.
void MixFx::setCompressor(const CompressorParams& params) noexcept
{
    restStatesKept = false;
    compressor.set(params);
}

void MixFx::setDelay(const DelayParams& params) noexcept
{
    restStatesKept = false;
    delay.set(params);
}

void MixFx::setReverb(const ReverbParams& params) noexcept
{
    restStatesKept = false;
    reverb.set(params);
}

void MixFx::setLimiter(const LimiterParams& params) noexcept
{
    restStatesKept = false;
    limiter.set(params);
}

void MixFx::resetDelay() noexcept
{
    restStatesKept = false;
    delay.reset();
}

void MixFx::resetReverb() noexcept
{
    restStatesKept = false;
    reverb.reset();
}

void MixFx::resetLimiter() noexcept
{
    restStatesKept = false;
    limiter.reset();
}

void MixFx::setTempo(float newBpm) noexcept
{
    // The clamp comes before the comparison, so 500 becomes 400 and a second call with 500 changes
    // nothing. Changes of up to 0.001 are ignored and leave the kept rest states valid.
    newBpm = juce::jlimit(20.0f, 400.0f, newBpm);
    if (std::abs(newBpm - bpm) <= 0.001f)
        return;
    restStatesKept = false;
    bpm = newBpm;
    delay.setTempo(bpm);
    reverb.setTempo(bpm);
}

void MixFx::adoptHandedOverEq() noexcept
{
    if (eqHandOver.fetch())
        eq.setState(eqHandOver.latest());
}

// Only the limiter's latency is reported, rounded to the nearest whole sample. It falls to zero
// when the limiter is bypassed or the chain is off, so it can change with the mask.
int MixFx::latencySamples() const noexcept
{
    if (!enabled || (mask & allBits) == allBits || (mask & limiterBit) != 0)
        return 0;
    return (int) std::lround(limiter.latencySamples());
}

bool MixFx::accepts(const juce::AudioBuffer<float>& buffer) const noexcept
{
    return enabled && buffer.getNumSamples() > 0 && buffer.getNumChannels() > 0 && (mask & allBits) != allBits;
}

// Unlike accepts, this has effects: it drops the kept rest states and, when it refuses a block,
// already passes the EQ over those samples. A caller that gets false has nothing left to do for
// that block. Asking again about an accepted block does no harm.
bool MixFx::takes(const juce::AudioBuffer<float>& buffer) noexcept
{
    restStatesKept = false;
    if (!accepts(buffer))
    {
        eq.pass(buffer.getNumSamples());
        return false;
    }
    return true;
}

namespace
{
// Gives null for a mono buffer, which callers hand on as the right channel. Channels past the
// second are neither checked nor processed by the chain.
float* rightOf(juce::AudioBuffer<float>& buffer) noexcept
{
    return buffer.getNumChannels() > 1 ? buffer.getWritePointer(1) : nullptr;
}
} // namespace

// Must follow a successful accepts or takes, since it reads channel 0 without asking whether there
// is one.
void MixFx::prepareBlock(juce::AudioBuffer<float>& buffer) noexcept
{
    const int numSamples = buffer.getNumSamples();
    restStatesKept = false;
    // A broken sample must not reach any recursive state, where it would stick.
    const bool wide = simd::useAvx2();
    // The fast scan decides whether a channel needs repair at all, so a sound block costs no
    // second pass. In a channel that does, only the broken samples become zero and the rest stay
    // as they are.
    for (float* channel : { buffer.getWritePointer(0), rightOf(buffer) })
        if (channel != nullptr && anyNonFinite(channel, numSamples, wide))
            for (int n = 0; n < numSamples; ++n)
                if (!std::isfinite(channel[n]))
                    channel[n] = 0.0f;

    // New EQ settings are adopted before eqRuns() is asked, so the choice to run and the
    // processing both rest on the same state.
    adoptHandedOverEq();
}

void MixFx::runAfterEq(juce::AudioBuffer<float>& buffer) noexcept
{
    // The states are taken before the first unit runs: no unit changes another's.
    runAfterEq(buffer, unitStates(), false);
}

// With compressorDone true the compressor has already handled this block and is skipped; the
// states must then have been read before it ran. The work is a generic lambda because the units
// are of different types.
void MixFx::runAfterEq(juce::AudioBuffer<float>& buffer, const UnitStates& states, bool compressorDone) noexcept
{
    float* left = buffer.getWritePointer(0);
    float* right = rightOf(buffer);
    const int numSamples = buffer.getNumSamples();
    runUnitsAfterEq([=](auto& unit) { unit.process(left, right, numSamples); }, states, compressorDone);
}

void MixFx::process(juce::AudioBuffer<float>& buffer) noexcept
{
    if (!takes(buffer))
        return;
    prepareBlock(buffer);
    runEq(buffer);
    runAfterEq(buffer);
}

// The EQ hears of each block either way: one that it does not process is still reported to it
// through pass.
void MixFx::runEq(juce::AudioBuffer<float>& buffer) noexcept
{
    if (eqRuns())
        eq.process(buffer.getWritePointer(0), rightOf(buffer), buffer.getNumSamples());
    else
        eq.pass(buffer.getNumSamples());
}

void MixFx::processPair(MixFx& a, juce::AudioBuffer<float>& bufferA, MixFx& b,
                        juce::AudioBuffer<float>& bufferB) noexcept
{
    // Paired processing takes a single sample count, so blocks of different lengths go through one
    // chain after the other.
    if (bufferA.getNumSamples() != bufferB.getNumSamples())
    {
        a.process(bufferA);
        b.process(bufferB);
        return;
    }
    // Both are asked before either is judged. A refused chain is finished by takes itself, and
    // only an accepted one still needs process, which asks again without harm.
    const bool takesA = a.takes(bufferA), takesB = b.takes(bufferB);
    if (!takesA || !takesB)
    {
        if (takesA)
            a.process(bufferA);
        if (takesB)
            b.process(bufferB);
        return;
    }
    a.prepareBlock(bufferA);
    b.prepareBlock(bufferB);
    if (a.eqRuns() && b.eqRuns())
        ParametricEq::processPair(a.eq, bufferA.getWritePointer(0), rightOf(bufferA), b.eq,
                                  bufferB.getWritePointer(0), rightOf(bufferB), bufferA.getNumSamples());
    else
    {
        a.runEq(bufferA);
        b.runEq(bufferB);
    }
    // Read after the EQs and before the compressors, the same point as in the single-chain path.
    const auto statesA = a.unitStates(), statesB = b.unitStates();
    // When only one compressor works, neither is run here; the call below then treats each one as
    // its own states say.
    const bool together = a.compressorRuns(statesA) && b.compressorRuns(statesB);
    if (together)
        Compressor::processPair(a.compressor, bufferA.getWritePointer(0), rightOf(bufferA), b.compressor,
                                bufferB.getWritePointer(0), rightOf(bufferB), bufferA.getNumSamples());
    runAfterEqSideBySide(a, bufferA, statesA, together, b, bufferB, statesB, together);
}

// Two chains' units after the EQ (and, where done, the compressor), b's where a's delay runs,
// so that the two delays can run side by side.
void MixFx::runAfterEqSideBySide(MixFx& a, juce::AudioBuffer<float>& bufferA, const UnitStates& statesA,
                                 bool compressorDoneA, MixFx& b, juce::AudioBuffer<float>& bufferB,
                                 const UnitStates& statesB, bool compressorDoneB) noexcept
{
    const int n = bufferA.getNumSamples();
    float* const leftA = bufferA.getWritePointer(0);
    float* const rightA = rightOf(bufferA);
    float* const leftB = bufferB.getWritePointer(0);
    float* const rightB = rightOf(bufferB);
    // Remembers whether b's units ran inside a's delay step, so that they run exactly once.
    bool ranB = false;
    a.runUnitsAfterEq(
        [&](auto& unitA) {
            // The lambda is instantiated for each unit type, and this picks the delay's version at
            // compile time. Reaching it means that a's compressor step is over.
            if constexpr (std::is_same_v<std::decay_t<decltype(unitA)>, Delay>)
            {
                bool delaysPaired = false;
                // All of b's units run here, nested in a's delay step: b's compressor if still
                // due, then both delays together, then b's reverb and limiter. Each chain keeps
                // its own order, and a's reverb follows once this returns.
                b.runUnitsAfterEq(
                    [&](auto& unitB) {
                        if constexpr (std::is_same_v<std::decay_t<decltype(unitB)>, Delay>)
                        {
                            Delay::processPair(unitA, leftA, rightA, unitB, leftB, rightB, n);
                            delaysPaired = true;
                        }
                        else
                            unitB.process(leftB, rightB, n);
                    },
                    statesB, compressorDoneB);
                ranB = true;
                // b's delay was bypassed or only fading, so a's has not been processed yet and
                // runs alone.
                if (!delaysPaired)
                    unitA.process(leftA, rightA, n);
            }
            else
                unitA.process(leftA, rightA, n);
        },
        statesA, compressorDoneA);
    // a's delay never reached the work, being bypassed or only fading, so b still has all its
    // units to run.
    if (!ranB)
        b.runAfterEq(bufferB, statesB, compressorDoneB);
}

void MixFx::processTrio(MixFx& a, juce::AudioBuffer<float>& bufferA, MixFx& b, juce::AudioBuffer<float>& bufferB,
                        MixFx& c, juce::AudioBuffer<float>& bufferC) noexcept
{
    const int numSamples = bufferA.getNumSamples();
    // One mismatch or refusal sends all three down the pair and single paths, which check each
    // chain again. The test uses accepts rather than takes so that the EQ is not passed here and
    // then once more there.
    if (bufferB.getNumSamples() != numSamples || bufferC.getNumSamples() != numSamples || !a.accepts(bufferA)
        || !b.accepts(bufferB) || !c.accepts(bufferC))
    {
        processPair(a, bufferA, b, bufferB);
        c.process(bufferC);
        return;
    }
    MixFx* const chains[3] { &a, &b, &c };
    juce::AudioBuffer<float>* const buffers[3] { &bufferA, &bufferB, &bufferC };
    for (size_t i = 0; i < 3; ++i)
        chains[i]->prepareBlock(*buffers[i]);
    // Each unit runs three side by side where all three chains run it, else two where two do.
    const auto together = [](const bool (&runs)[3], auto&& three, auto&& two) {
        // At most one of the two callbacks runs. If fewer than two chains run the unit, neither
        // does, and the done flags stay false for the code that follows.
        if (runs[0] && runs[1] && runs[2])
        {
            three();
            return;
        }
        // Finds the first two that run, trying 0 with 1, 0 with 2, then 1 with 2: for true, false,
        // true it calls two(0, 2).
        for (size_t i = 0; i < 3; ++i)
            for (size_t j = i + 1; j < 3; ++j)
                if (runs[i] && runs[j])
                {
                    two(i, j);
                    return;
                }
    };
    const auto left = [&](size_t i) { return buffers[i]->getWritePointer(0); };
    const auto right = [&](size_t i) { return rightOf(*buffers[i]); };
    bool eqDone[3] {}, compressorDone[3] {};
    const bool eqRuns[3] { a.eqRuns(), b.eqRuns(), c.eqRuns() };
    together(
        eqRuns,
        [&] {
            ParametricEq::processTrio(a.eq, left(0), right(0), b.eq, left(1), right(1), c.eq, left(2), right(2),
                                      numSamples);
            eqDone[0] = eqDone[1] = eqDone[2] = true;
        },
        [&](size_t i, size_t j) {
            ParametricEq::processPair(chains[i]->eq, left(i), right(i), chains[j]->eq, left(j), right(j), numSamples);
            eqDone[i] = eqDone[j] = true;
        });
    // Catches the chain left over from a pair as well as those whose EQ does not run, which runEq
    // reports through pass.
    for (size_t i = 0; i < 3; ++i)
        if (!eqDone[i])
            chains[i]->runEq(*buffers[i]);
    const UnitStates states[3] { a.unitStates(), b.unitStates(), c.unitStates() };
    const bool compressorRuns[3] { a.compressorRuns(states[0]), b.compressorRuns(states[1]),
                                   c.compressorRuns(states[2]) };
    together(
        compressorRuns,
        [&] {
            Compressor::processTrio(a.compressor, left(0), right(0), b.compressor, left(1), right(1), c.compressor,
                                    left(2), right(2), numSamples);
            compressorDone[0] = compressorDone[1] = compressorDone[2] = true;
        },
        [&](size_t i, size_t j) {
            Compressor::processPair(chains[i]->compressor, left(i), right(i), chains[j]->compressor, left(j), right(j),
                                    numSamples);
            compressorDone[i] = compressorDone[j] = true;
        });
    // Only a's and b's delays are paired; c follows alone. The done flags keep a compressor that
    // ran above from running twice on the same block.
    runAfterEqSideBySide(a, bufferA, states[0], compressorDone[0], b, bufferB, states[1], compressorDone[1]);
    c.runAfterEq(bufferC, states[2], compressorDone[2]);
}

template <typename Work>
void MixFx::runUnitsAfterEq(Work&& work) noexcept
{
    // The states are taken before the first unit runs: no unit changes another's.
    runUnitsAfterEq(std::forward<Work>(work), unitStates());
}

// The shared walk for processing and resting: work decides what happens to an active unit and must
// accept all four types. A bypassed unit is not touched, and one that is idle or not running gets
// only its short fade or fall step. Order matters, since each unit works on the previous one's
// output.
template <typename Work>
void MixFx::runUnitsAfterEq(Work&& work, const UnitStates& s, bool compressorDone) noexcept
{
    if ((mask & compressorBit) == 0 && !compressorDone)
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
    // Stands before the early return, so the EQ is told of the samples even when the chain is off.
    eq.pass(numSamples);
    if (!enabled || numSamples <= 0 || (mask & allBits) == allBits)
        return;
    // The states are taken before the first unit rests, as for a block that runs. Only
    // processing clears a tail's mark of having been cleared, so once kept they stay kept.
    if (!restStatesKept)
    {
        // Read anew on each call until restKeeps agrees, then reused until something clears
        // restStatesKept.
        restStates = unitStates();
        restStatesKept = restKeeps(restStates);
    }
    runUnitsAfterEq([=](auto& unit) { unit.rest(numSamples); }, restStates);
}

// True means that the block is dealt with, either rested or belonging to a chain that is off.
// False means that nothing was changed and the caller still has to process the block.
bool MixFx::restIfTailDied(juce::int64 quietSamples, int numSamples) noexcept
{
    if (!enabled || (mask & allBits) == allBits)
    {
        eq.pass(numSamples);
        return true;
    }
    // What the units are is looked at once, for the question and for the rest.
    const auto states = unitStates();
    if (!tailHasDied(quietSamples, states))
        return false;
    eq.pass(numSamples);
    if (numSamples > 0)
    {
        // Stores the snapshot just taken, so a following rest can go on from it without asking the
        // units again.
        restStates = states;
        restStatesKept = restKeeps(states);
        runUnitsAfterEq([=](auto& unit) { unit.rest(numSamples); }, states);
    }
    return true;
}
