#include "mixfx/ParametricEq.h"

#include "core/SimdDispatch.h"
#include "mixfx/FxMath.h"

#include <cstring>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
 #include <immintrin.h>
#endif

namespace
{
using ArrayCoefficients = juce::dsp::IIR::ArrayCoefficients<float>;

std::array<float, 6> bandCoefficients(const EqBand& band, double fs)
{
    const auto f = band.freqHz < 20.0f ? 20.0f : std::min(band.freqHz, static_cast<float>(0.45 * fs));
    const auto q = juce::jlimit(0.1f, 20.0f, band.q);
    const auto gain = std::pow(10.0f, juce::jlimit(-24.0f, 24.0f, band.gainDb) / 20.0f);
    switch (band.type)
    {
        case EqFilterType::LowShelf:
            return ArrayCoefficients::makeLowShelf(fs, f, juce::jlimit(0.1f, 4.0f, q), gain);
        case EqFilterType::HighShelf:
            return ArrayCoefficients::makeHighShelf(fs, f, juce::jlimit(0.1f, 4.0f, q), gain);
        case EqFilterType::LowPass:
            return ArrayCoefficients::makeLowPass(fs, f, juce::jlimit(0.1f, 8.0f, q));
        case EqFilterType::HighPass:
            return ArrayCoefficients::makeHighPass(fs, f, juce::jlimit(0.1f, 8.0f, q));
        case EqFilterType::Notch:
            return ArrayCoefficients::makeNotch(fs, f, q);
        case EqFilterType::Peak:
        default:
            return ArrayCoefficients::makePeakFilter(fs, f, q, gain);
    }
}

std::array<float, 6> neutralCoefficients(double fs) { return ArrayCoefficients::makeAllPass(fs, 1000.0f); }

// Writes normalised second-order coefficients into an existing set, so no allocation
// happens and the filters reading it keep their state.
void assign(juce::dsp::IIR::Coefficients<float>& target, const std::array<float, 6>& values) noexcept
{
    auto* raw = target.getRawCoefficients();
    const float a0 = values[3];
    raw[0] = values[0] / a0;
    raw[1] = values[1] / a0;
    raw[2] = values[2] / a0;
    raw[3] = values[4] / a0;
    raw[4] = values[5] / a0;
}
} // namespace

juce::dsp::IIR::Coefficients<float>::Ptr makeEqBandCoefficients(const EqBand& band, double sampleRate)
{
    return new juce::dsp::IIR::Coefficients<float>(bandCoefficients(band, sampleRate > 0.0 ? sampleRate : 44100.0));
}

int eqBandSectionCount(const EqBand& band) noexcept
{
    if (!eqBandHasSlope(band.type))
        return 1;
    return band.slope == 2 ? 4 : (band.slope == 1 ? 2 : 1);
}

float eqMagnitudeAt(const EqBand* bands, int count, float freqHz, double sampleRate)
{
    if (bands == nullptr || count <= 0 || sampleRate <= 0.0)
        return 1.0f;
    const double f = juce::jlimit(20.0, 0.49 * sampleRate, static_cast<double>(freqHz));
    double product = 1.0;
    for (int i = 0; i < std::min(count, maxEqBands); ++i)
    {
        if (bands[i].bypass)
            continue;
        const auto section = makeEqBandCoefficients(bands[i], sampleRate)->getMagnitudeForFrequency(f, sampleRate);
        for (int k = 0; k < eqBandSectionCount(bands[i]); ++k)
            product *= section;
    }
    return (std::isfinite(product) && product >= 0.0) ? static_cast<float>(product) : 0.0f;
}

bool eqIsActive(const ParametricEqState& state) noexcept
{
    if (state.bypass)
        return false;
    for (int i = 0; i < std::min(state.numBands, maxEqBands); ++i)
    {
        const auto& band = state.bands[(size_t) i];
        if (band.bypass)
            continue;
        const bool shapesAlways = band.type == EqFilterType::LowPass || band.type == EqFilterType::HighPass
                                  || band.type == EqFilterType::Notch;
        if (shapesAlways || std::abs(band.gainDb) > 0.05f)
            return true;
    }
    return false;
}

ParametricEq::ParametricEq()
{
    for (auto& band : sections)
        for (auto& section : band)
            section.coefficients = new juce::dsp::IIR::Coefficients<float>(neutralCoefficients(sampleRate));
}

void ParametricEq::prepare(double rate, int blockSize)
{
    sampleRate = rate > 0.0 ? rate : 44100.0;
    smoothing = fxmath::smoothingCoefficient(sampleRate, 0.005);
    if (wet.getNumSamples() != std::max(blockSize, 1))
        wet.setSize(2, std::max(blockSize, 1));
    updateCoefficients();
    reset();
}

void ParametricEq::setState(const ParametricEqState& state) noexcept
{
    current = state;
    current.numBands = juce::jlimit(0, maxEqBands, current.numBands);
    active = eqIsActive(current);
    targetMix = active ? 1.0f : 0.0f;
    updateCoefficients();
}

void ParametricEq::updateCoefficients() noexcept
{
    const auto neutral = neutralCoefficients(sampleRate);
    for (int i = 0; i < maxEqBands; ++i)
    {
        const auto& band = current.bands[(size_t) i];
        const bool used = i < current.numBands && !band.bypass;
        const auto values = used ? bandCoefficients(band, sampleRate) : neutral;
        const int count = used ? eqBandSectionCount(band) : 0;
        for (int k = 0; k < 4; ++k)
            assign(*sections[(size_t) i][(size_t) k].coefficients, k < count ? values : neutral);
    }
}

void ParametricEq::reset() noexcept
{
    for (auto& band : sections)
        for (auto& section : band)
            for (auto& channelState : section.state)
                channelState.fill(0.0f);
    mix = targetMix;
    clock = 0;
}

template <typename Visit>
void ParametricEq::forEachSectionInUse(Visit&& visit) noexcept
{
    if (!active)
        return;
    for (int i = 0; i < current.numBands; ++i)
    {
        const auto& band = current.bands[(size_t) i];
        if (band.bypass)
            continue;
        for (int k = 0; k < eqBandSectionCount(band); ++k)
            visit(sections[(size_t) i][(size_t) k]);
    }
}

void ParametricEq::flushStates() noexcept
{
    forEachSectionInUse([](Section& section) noexcept
    {
        for (auto& channelState : section.state)
            for (auto& value : channelState)
                juce::dsp::util::snapToZero(value);
    });
}

bool ParametricEq::holdsNoTail() const noexcept
{
    bool silent = true;
    const_cast<ParametricEq*>(this)->forEachSectionInUse([&](const Section& section) noexcept
    {
        for (const auto& channelState : section.state)
            silent = silent && channelState[0] == 0.0f && channelState[1] == 0.0f;
    });
    return silent;
}

void ParametricEq::pass(int numSamples) noexcept
{
    if (numSamples > 0)
        clock = (int) ((clock + (juce::int64) numSamples) % flushInterval);
}

void ParametricEq::process(float* left, float* right, int numSamples) noexcept
{
    const int total = numSamples;
    // A fade out ends on the sample where the crossfade reaches the level at which the EQ
    // stops running, not at the end of the block that reaches it: the samples after it stay
    // dry and the sections keep their state, whatever the host's block size.
    if (!(targetMix > 0.001f))
    {
        float fading = mix;
        int running = 0;
        while (running < numSamples && fading > 0.001f)
        {
            fading += (targetMix - fading) * smoothing;
            ++running;
        }
        numSamples = running;
    }
    forEachChunk(numSamples, [&](int start, int length) {
        processChunk(left + start, right != nullptr ? right + start : nullptr, length);
    });
    pass(total - numSamples);
}

template <typename Work>
void ParametricEq::forEachChunk(int numSamples, Work&& work) noexcept
{
    // A block longer than prepared is taken in prepared-size pieces: the audio thread never
    // allocates. A piece also ends at each flush point.
    const int chunk = std::max(wet.getNumSamples(), 1);
    for (int start = 0; start < numSamples;)
    {
        const int length = std::min({ chunk, numSamples - start, flushInterval - clock });
        work(start, length);
        start += length;
        advanceClock(length);
    }
}

void ParametricEq::advanceClock(int numSamples) noexcept
{
    clock += numSamples;
    if (clock == flushInterval)
    {
        flushStates();
        clock = 0;
    }
}

void ParametricEq::processPair(ParametricEq& a, float* leftA, float* rightA, ParametricEq& b, float* leftB,
                               float* rightB, int numSamples) noexcept
{
    ParametricEq* const eqs[2] { &a, &b };
    float* const lefts[2] { leftA, leftB };
    float* const rights[2] { rightA, rightB };
    if (!processTogether(eqs, lefts, rights, numSamples))
    {
        a.process(leftA, rightA, numSamples);
        b.process(leftB, rightB, numSamples);
    }
}

void ParametricEq::processTrio(ParametricEq& a, float* leftA, float* rightA, ParametricEq& b, float* leftB,
                               float* rightB, ParametricEq& c, float* leftC, float* rightC, int numSamples) noexcept
{
    ParametricEq* const eqs[3] { &a, &b, &c };
    float* const lefts[3] { leftA, leftB, leftC };
    float* const rights[3] { rightA, rightB, rightC };
    if (!processTogether(eqs, lefts, rights, numSamples))
    {
        processPair(a, leftA, rightA, b, leftB, rightB, numSamples);
        c.process(leftC, rightC, numSamples);
    }
}

template <size_t Count>
bool ParametricEq::processTogether(ParametricEq* const (&eqs)[Count], float* const (&lefts)[Count],
                                   float* const (&rights)[Count], int numSamples) noexcept
{
    // Side by side only where none fades out (which would end its run within the block) and
    // all cut the block into the same chunks: the same prepared size and the same clock.
    if (!simd::useAvx2())
        return false;
    for (size_t e = 0; e < Count; ++e)
        if (rights[e] == nullptr || !(eqs[e]->targetMix > 0.001f) || eqs[e]->clock != eqs[0]->clock
            || eqs[e]->wet.getNumSamples() != eqs[0]->wet.getNumSamples())
            return false;
    // All cut the block alike, so the first one's pieces are the others' too.
    eqs[0]->forEachChunk(numSamples, [&](int start, int length) {
        float* chunkLefts[Count];
        float* chunkRights[Count];
        for (size_t e = 0; e < Count; ++e)
        {
            chunkLefts[e] = lefts[e] + start;
            chunkRights[e] = rights[e] + start;
        }
        processChunks(eqs, chunkLefts, chunkRights, length);
        for (size_t e = 1; e < Count; ++e)
            eqs[e]->advanceClock(length);
    });
    return true;
}

namespace
{
// One channel's state of every section in use, in band order, copied out of the sections
// so that the loop below can keep it away from the audio it writes.
struct SectionRun
{
    static constexpr int most = maxEqBands * 4;
    const float* coefficients[most];
    float first[most], second[most];
    bool broken[most] {};
    int count = 0;

    // One sample through sections [from, to), in the arithmetic order of transposed direct form II.
    float run(float x, int from, int to) noexcept
    {
        for (int s = from; s < to; ++s)
        {
            const float* c = coefficients[s];
            const float y = (x * c[0]) + first[s];
            first[s] = (x * c[1]) - (y * c[3]) + second[s];
            second[s] = (x * c[2]) - (y * c[4]);
            broken[s] = broken[s] || !std::isfinite(y);
            x = y;
        }
        return x;
    }
};

#if defined(__SSE2__)
// Where a pass over some sections reads a stereo block and where it writes it: the same
// place or another. A pass that mixes (the wide kernels, in place only) writes the settled
// crossfade of its output with the samples it read, as the crossfade after it would.
struct StereoBlock
{
    const float* inLeft;
    const float* inRight;
    float* outLeft;
    float* outRight;
    int numSamples;
    bool mixes = false;
    float dryWeight = 0.0f, wetWeight = 0.0f;
};

// A group of up to eight sections laid out as the pipelines below hold them in their
// registers: section i of the group in floats 2i (left) and 2i + 1 (right), zeros after the
// last section.
struct GroupLanes
{
    static constexpr int floats = 16;
    alignas(32) float coefficients[5][floats] {};
    alignas(32) float first[floats] {};
    alignas(32) float second[floats] {};
    // Bit 2i + c is set while section i's last output on channel c is finite.
    unsigned finite = 0;

    GroupLanes() = default;
    GroupLanes(const SectionRun (&runs)[2], int from, int count) noexcept { take(runs, from, count); }

    void take(const SectionRun (&runs)[2], int from, int count) noexcept
    {
        for (int i = 0; i < count; ++i)
            for (int c = 0; c < 2; ++c)
            {
                for (int k = 0; k < 5; ++k)
                    coefficients[k][2 * i + c] = runs[0].coefficients[from + i][k];
                first[2 * i + c] = runs[c].first[from + i];
                second[2 * i + c] = runs[c].second[from + i];
            }
    }

    void giveBack(SectionRun (&runs)[2], int from, int count) const noexcept
    {
        for (int i = 0; i < count; ++i)
            for (int c = 0; c < 2; ++c)
            {
                runs[c].first[from + i] = first[2 * i + c];
                runs[c].second[from + i] = second[2 * i + c];
                runs[c].broken[from + i] = (finite & (1u << (2 * i + c))) == 0;
            }
    }
};

// Both channels of two sections in one register: section 2p in lanes 0-1 (left, right) and
// section 2p+1 in lanes 2-3 of register p. The sections run as a pipeline: at step n section j
// takes sample n - j, its input being what section j - 1 gave at the step before, so a step
// does the sections' work side by side. Each lane does the arithmetic of SectionRun::run on
// the same values in the same order, so the output is the same to the bit. The first and the
// last steps, where some sections have no sample yet or any more, leave those sections' state
// untouched.
//
// A section whose output has once been infinite or NaN stays so for the rest of the block
// (its first state takes the broken value along into the next output), so its output for the
// last sample alone tells whether it broke.
template <int Count>
void runStereoGroup(SectionRun (&runs)[2], int from, const StereoBlock& block) noexcept
{
    const float* const inLeft = block.inLeft;
    const float* const inRight = block.inRight;
    float* const outLeft = block.outLeft;
    float* const outRight = block.outRight;
    const int numSamples = block.numSamples;
    constexpr int pairs = (Count + 1) / 2;
    constexpr auto size = static_cast<size_t>(pairs);
    __m128 b0[size], b1[size], b2[size], a1[size], a2[size], first[size], second[size], out[size], last[size];
    GroupLanes group(runs, from, Count);
    for (int p = 0; p < pairs; ++p)
    {
        b0[p] = _mm_load_ps(group.coefficients[0] + 4 * p);
        b1[p] = _mm_load_ps(group.coefficients[1] + 4 * p);
        b2[p] = _mm_load_ps(group.coefficients[2] + 4 * p);
        a1[p] = _mm_load_ps(group.coefficients[3] + 4 * p);
        a2[p] = _mm_load_ps(group.coefficients[4] + 4 * p);
        first[p] = _mm_load_ps(group.first + 4 * p);
        second[p] = _mm_load_ps(group.second + 4 * p);
        out[p] = last[p] = _mm_setzero_ps();
    }

    const int steps = numSamples + Count - 1;
    // The inputs of every register at one step: the block's sample in the lower half of the
    // first, each section's from its predecessor's output of the step before.
    const auto inputs = [&](__m128 sample, __m128 (&x)[size]) __attribute__((always_inline))
    {
        x[0] = _mm_movelh_ps(sample, out[0]);
#pragma GCC unroll 4
        for (int p = 1; p < pairs; ++p)
            x[p] = _mm_shuffle_ps(out[p - 1], out[p], _MM_SHUFFLE(1, 0, 3, 2));
    };
    const auto section = [&](int p, __m128 x, __m128& y, __m128& f, __m128& g) __attribute__((always_inline))
    {
        y = _mm_add_ps(_mm_mul_ps(x, b0[p]), first[p]);
        f = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(x, b1[p]), _mm_mul_ps(y, a1[p])), second[p]);
        g = _mm_sub_ps(_mm_mul_ps(x, b2[p]), _mm_mul_ps(y, a2[p]));
    };
    // One step with every section in the middle of the block.
    const auto steady = [&](__m128 sample) __attribute__((always_inline))
    {
        __m128 x[size];
        inputs(sample, x);
#pragma GCC unroll 4
        for (int p = 0; p < pairs; ++p)
            section(p, x[p], out[p], first[p], second[p]);
    };
    constexpr int lane = (Count % 2 == 1) ? 0 : 2; // where the last section's output lies
    const auto step = [&](int n, auto edge) __attribute__((always_inline))
    {
        const bool hasInput = !decltype(edge)::value || n < numSamples;
        const __m128 in = hasInput ? _mm_unpacklo_ps(_mm_load_ss(inLeft + n), _mm_load_ss(inRight + n)) : _mm_setzero_ps();
        if constexpr (decltype(edge)::value)
        {
            __m128 x[size];
            inputs(in, x);
#pragma GCC unroll 4
            for (int p = 0; p < pairs; ++p)
            {
                __m128 y, f, g;
                section(p, x[p], y, f, g);
                // Section j has a sample at step n when j <= n < numSamples + j.
                const auto has = [&](int j) { return j < Count && j <= n && n < numSamples + j ? -1 : 0; };
                const int lo = has(2 * p), hi = has(2 * p + 1);
                const __m128 active = _mm_castsi128_ps(_mm_setr_epi32(lo, lo, hi, hi));
                first[p] = _mm_or_ps(_mm_and_ps(active, f), _mm_andnot_ps(active, first[p]));
                second[p] = _mm_or_ps(_mm_and_ps(active, g), _mm_andnot_ps(active, second[p]));
                const int lastLo = n == numSamples - 1 + 2 * p ? -1 : 0, lastHi = n == numSamples + 2 * p ? -1 : 0;
                const __m128 atLast = _mm_castsi128_ps(_mm_setr_epi32(lastLo, lastLo, lastHi, lastHi));
                last[p] = _mm_or_ps(_mm_and_ps(atLast, y), _mm_andnot_ps(atLast, last[p]));
                out[p] = y;
            }
        }
        else
            steady(in);
        if (n >= Count - 1)
        {
            alignas(16) float result[4];
            _mm_store_ps(result, out[pairs - 1]);
            outLeft[n - Count + 1] = result[lane];
            outRight[n - Count + 1] = result[lane + 1];
        }
    };
    const int steadyFrom = Count - 1, steadyTo = std::max(numSamples - 1, steadyFrom);
    int n = 0;
    for (; n < steadyFrom; ++n)
        step(n, std::true_type {});
    // Four steady steps at a time read four samples of each channel at once and write four:
    // the samples written lie Count - 1 behind those read, so none is written before it is read.
    constexpr int pick = _MM_SHUFFLE(lane + 1, lane, lane + 1, lane);
    for (; n + 4 <= steadyTo; n += 4)
    {
        const __m128 l4 = _mm_loadu_ps(inLeft + n), r4 = _mm_loadu_ps(inRight + n);
        const __m128 early = _mm_unpacklo_ps(l4, r4), late = _mm_unpackhi_ps(l4, r4);
        steady(early);
        const __m128 y0 = out[pairs - 1];
        steady(_mm_movehl_ps(early, early));
        const __m128 y01 = _mm_shuffle_ps(y0, out[pairs - 1], pick);
        steady(late);
        const __m128 y2 = out[pairs - 1];
        steady(_mm_movehl_ps(late, late));
        const __m128 y23 = _mm_shuffle_ps(y2, out[pairs - 1], pick);
        _mm_storeu_ps(outLeft + n - Count + 1, _mm_shuffle_ps(y01, y23, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(outRight + n - Count + 1, _mm_shuffle_ps(y01, y23, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    for (; n < steadyTo; ++n)
        step(n, std::false_type {});
    for (; n < steps; ++n)
        step(n, std::true_type {});

    const __m128 zero = _mm_setzero_ps();
    for (int p = 0; p < pairs; ++p)
    {
        _mm_store_ps(group.first + 4 * p, first[p]);
        _mm_store_ps(group.second + 4 * p, second[p]);
        // y * 0 is 0 only for a finite y.
        group.finite |= (unsigned) _mm_movemask_ps(_mm_cmpeq_ps(_mm_mul_ps(last[p], zero), zero)) << (4 * p);
    }
    group.giveBack(runs, from, Count);
}

// The same pipeline on 256-bit registers: four sections to a register, section 4p + e in
// lanes 2e (left) and 2e + 1 (right) of register p; the lanes do the arithmetic of
// runStereoGroup in the same order. A section in the upper lanes of a 128-bit half takes what
// the one below gave at the step before; one in the lower lanes of a half takes its
// predecessor's output from two steps before, so the move across halves, slower than one
// within a half, stays off the path from one step to the next. Section j is therefore
// delay(j) = j + j / 2 steps behind the block.
//
// Each step is bound by its sections' recursion, with the arithmetic units mostly idle: the
// groups of `Chains` EQs of equal length and block run their steps side by side, each on its
// own registers and with its own arithmetic, so that one fills the other's waits.
struct GroupJob
{
    SectionRun (*runs)[2];
    int from;
    StereoBlock block;
};

template <int Count, bool Mixes, size_t Chains>
ZARVIK_AVX2_TARGET void runStereoGroupsWide(const GroupJob (&jobs)[Chains]) noexcept
{
    const int numSamples = jobs[0].block.numSamples; // the same in every job
    // The blocks in locals: the outputs written could otherwise be the jobs' own memory.
    StereoBlock blocks[Chains];
    for (size_t c = 0; c < Chains; ++c)
        blocks[c] = jobs[c].block;
    constexpr int regs = (Count + 3) / 4;
    constexpr auto size = static_cast<size_t>(regs);
    constexpr size_t chains = Chains;
    __m256 b0[chains][size], b1[chains][size], b2[chains][size], a1[chains][size], a2[chains][size];
    __m256 first[chains][size], second[chains][size], out[chains][size], last[chains][size], older[chains][size];
    constexpr auto delay = [](int j) { return j + j / 2; };
    constexpr int lastDelay = delay(Count - 1);
    GroupLanes group[chains];
#pragma GCC unroll 2
    for (size_t c = 0; c < Chains; ++c)
    {
        group[c].take(*jobs[c].runs, jobs[c].from, Count);
        for (int p = 0; p < regs; ++p)
        {
            older[c][p] = _mm256_setzero_ps();
            b0[c][p] = _mm256_load_ps(group[c].coefficients[0] + 8 * p);
            b1[c][p] = _mm256_load_ps(group[c].coefficients[1] + 8 * p);
            b2[c][p] = _mm256_load_ps(group[c].coefficients[2] + 8 * p);
            a1[c][p] = _mm256_load_ps(group[c].coefficients[3] + 8 * p);
            a2[c][p] = _mm256_load_ps(group[c].coefficients[4] + 8 * p);
            first[c][p] = _mm256_load_ps(group[c].first + 8 * p);
            second[c][p] = _mm256_load_ps(group[c].second + 8 * p);
            out[c][p] = last[c][p] = _mm256_setzero_ps();
        }
    }

    const int steps = numSamples + lastDelay;
    // The block's sample lies in lanes 2-3 of half `half` of `sample`; the other lanes are not
    // read. Sections 1 and 3 of a register take `out` (the step before) within their half,
    // sections 0 and 2 take `older` (two steps before) across halves: one permute brings each
    // half the outputs it takes from the other (or the sample) into its upper lanes, and one
    // in-half shuffle puts them beside those of `out`.
    const auto inputs = [&](size_t c, __m256 sample, __m256 (&x)[size], auto half)
                            ZARVIK_AVX2_TARGET __attribute__((always_inline))
    {
        constexpr int below = decltype(half)::value == 0 ? 0x02 : 0x03;
#pragma GCC unroll 8
        for (int p = 0; p < regs; ++p)
        {
            // Below: the previous register's top section, or the block's sample; above: this
            // register's lower half.
            const __m256 halves = p > 0 ? _mm256_permute2f128_ps(older[c][p], older[c][p - 1], 0x03)
                                        : _mm256_permute2f128_ps(older[c][p], sample, below);
            x[p] = _mm256_shuffle_ps(halves, out[c][p], _MM_SHUFFLE(1, 0, 3, 2));
        }
    };
    const auto section = [&](size_t c, int p, __m256 x, __m256& y, __m256& f, __m256& g)
                             ZARVIK_AVX2_TARGET __attribute__((always_inline))
    {
        y = _mm256_add_ps(_mm256_mul_ps(x, b0[c][p]), first[c][p]);
        f = _mm256_add_ps(_mm256_sub_ps(_mm256_mul_ps(x, b1[c][p]), _mm256_mul_ps(y, a1[c][p])), second[c][p]);
        g = _mm256_sub_ps(_mm256_mul_ps(x, b2[c][p]), _mm256_mul_ps(y, a2[c][p]));
    };
    const auto steady = [&](const __m256 (&sample)[chains], auto half) ZARVIK_AVX2_TARGET __attribute__((always_inline))
    {
#pragma GCC unroll 2
        for (size_t c = 0; c < Chains; ++c)
        {
            __m256 x[size];
            inputs(c, sample[c], x, half);
#pragma GCC unroll 8
            for (int p = 0; p < regs; ++p)
            {
                older[c][p] = out[c][p];
                section(c, p, x[p], out[c][p], first[c][p], second[c][p]);
            }
        }
    };
    constexpr int lane = 2 * ((Count - 1) % 4); // where the last section's output lies
    const auto step = [&](int n, auto edge) ZARVIK_AVX2_TARGET __attribute__((always_inline))
    {
        const bool hasInput = !decltype(edge)::value || n < numSamples;
        __m256 in[chains];
#pragma GCC unroll 2
        for (size_t c = 0; c < Chains; ++c)
        {
            const StereoBlock& block = blocks[c];
            // Past the block's end there is no sample to load: the steps there only drain the sections.
            __m128 sample = _mm_setzero_ps();
            if (hasInput)
            {
                const __m128 pair = _mm_unpacklo_ps(_mm_load_ss(block.inLeft + n), _mm_load_ss(block.inRight + n));
                sample = _mm_movelh_ps(pair, pair);
            }
            in[c] = _mm256_castps128_ps256(sample);
        }
        if constexpr (decltype(edge)::value)
        {
#pragma GCC unroll 2
            for (size_t c = 0; c < Chains; ++c)
            {
                __m256 x[size];
                inputs(c, in[c], x, std::integral_constant<int, 0> {});
#pragma GCC unroll 8
                for (int p = 0; p < regs; ++p)
                {
                    __m256 y, f, g;
                    section(c, p, x[p], y, f, g);
                    // Section j has a sample at step n when n - numSamples < delay(j) <= n, and its
                    // last one when delay(j) = n - numSamples + 1; sections past the group never.
                    const auto d = [](int j) { return j < Count ? j + j / 2 : 1 << 30; };
                    const __m256i dj = _mm256_setr_epi32(d(4 * p), d(4 * p), d(4 * p + 1), d(4 * p + 1),
                                                         d(4 * p + 2), d(4 * p + 2), d(4 * p + 3), d(4 * p + 3));
                    const __m256i after = _mm256_cmpgt_epi32(dj, _mm256_set1_epi32(n - numSamples));
                    const __m256i upTo = _mm256_cmpgt_epi32(_mm256_set1_epi32(n + 1), dj);
                    const __m256 use = _mm256_castsi256_ps(_mm256_and_si256(after, upTo));
                    const __m256i lastOne = _mm256_cmpeq_epi32(dj, _mm256_set1_epi32(n - numSamples + 1));
                    const __m256 keep = _mm256_castsi256_ps(lastOne);
                    first[c][p] = _mm256_blendv_ps(first[c][p], f, use);
                    second[c][p] = _mm256_blendv_ps(second[c][p], g, use);
                    last[c][p] = _mm256_blendv_ps(last[c][p], y, keep);
                    older[c][p] = out[c][p];
                    out[c][p] = y;
                }
            }
        }
        else
            steady(in, std::integral_constant<int, 0> {});
        if (n >= lastDelay)
        {
            const int at = n - lastDelay;
#pragma GCC unroll 2
            for (size_t c = 0; c < Chains; ++c)
            {
                const StereoBlock& block = blocks[c];
                alignas(32) float result[8];
                _mm256_store_ps(result, out[c][regs - 1]);
                if constexpr (Mixes)
                {
                    block.outLeft[at] =
                        fxmath::guard(block.dryWeight * block.inLeft[at] + block.wetWeight * result[lane]);
                    block.outRight[at] =
                        fxmath::guard(block.dryWeight * block.inRight[at] + block.wetWeight * result[lane + 1]);
                }
                else
                {
                    block.outLeft[at] = result[lane];
                    block.outRight[at] = result[lane + 1];
                }
            }
        }
    };
    const int steadyFrom = lastDelay, steadyTo = std::max(numSamples - 1, steadyFrom);
    int n = 0;
    for (; n < steadyFrom; ++n)
        step(n, std::true_type {});
    // Eight steady steps at a time read eight samples of each channel and write eight that lie
    // lastDelay behind them, so none is written before it is read. Each half of the interleaved
    // loads holds every second step's sample pair in lanes 2-3, and a copy with its lower pairs
    // doubled holds the other steps' there: the permute that takes a step's sample reads it from
    // its half as it lies, and no pair is moved into place first.
    constexpr int half = lane / 4, inHalf = lane % 4;
    constexpr int pick = _MM_SHUFFLE(inHalf + 1, inHalf, inHalf + 1, inHalf);
    // Four steps on the samples of half `from`: lanes 0-1 of `early`, its lanes 2-3, then those
    // of `late`; gives the four outputs of each channel in half `half` of `lefts` and `rights`.
    const auto four = [&](const __m256 (&early)[chains], const __m256 (&doubledEarly)[chains],
                          const __m256 (&late)[chains], const __m256 (&doubledLate)[chains], __m256 (&lefts)[chains],
                          __m256 (&rights)[chains], auto from) ZARVIK_AVX2_TARGET __attribute__((always_inline))
    {
        __m256 y0[chains], y01[chains], y2[chains], y23[chains];
        steady(doubledEarly, from);
#pragma GCC unroll 2
        for (size_t c = 0; c < Chains; ++c)
            y0[c] = out[c][regs - 1];
        steady(early, from);
#pragma GCC unroll 2
        for (size_t c = 0; c < Chains; ++c)
            y01[c] = _mm256_shuffle_ps(y0[c], out[c][regs - 1], pick);
        steady(doubledLate, from);
#pragma GCC unroll 2
        for (size_t c = 0; c < Chains; ++c)
            y2[c] = out[c][regs - 1];
        steady(late, from);
#pragma GCC unroll 2
        for (size_t c = 0; c < Chains; ++c)
        {
            y23[c] = _mm256_shuffle_ps(y2[c], out[c][regs - 1], pick);
            lefts[c] = _mm256_shuffle_ps(y01[c], y23[c], _MM_SHUFFLE(2, 0, 2, 0));
            rights[c] = _mm256_shuffle_ps(y01[c], y23[c], _MM_SHUFFLE(3, 1, 3, 1));
        }
    };
    for (; n + 8 <= steadyTo; n += 8)
    {
        __m256 early[chains], late[chains], doubledEarly[chains], doubledLate[chains];
#pragma GCC unroll 2
        for (size_t c = 0; c < Chains; ++c)
        {
            const StereoBlock& block = blocks[c];
            const __m256 l8 = _mm256_loadu_ps(block.inLeft + n), r8 = _mm256_loadu_ps(block.inRight + n);
            // Samples 0, 1 | 4, 5 and 2, 3 | 6, 7 of both channels, interleaved.
            early[c] = _mm256_unpacklo_ps(l8, r8);
            late[c] = _mm256_unpackhi_ps(l8, r8);
            doubledEarly[c] = _mm256_castpd_ps(_mm256_movedup_pd(_mm256_castps_pd(early[c])));
            doubledLate[c] = _mm256_castpd_ps(_mm256_movedup_pd(_mm256_castps_pd(late[c])));
        }
        __m256 lefts0[chains], rights0[chains], lefts4[chains], rights4[chains];
        four(early, doubledEarly, late, doubledLate, lefts0, rights0, std::integral_constant<int, 0> {});
        four(early, doubledEarly, late, doubledLate, lefts4, rights4, std::integral_constant<int, 1> {});
        constexpr int halves = half == 0 ? 0x20 : 0x31;
        const int at = n - lastDelay;
#pragma GCC unroll 2
        for (size_t c = 0; c < Chains; ++c)
        {
            const StereoBlock& block = blocks[c];
            __m256 lefts = _mm256_permute2f128_ps(lefts0[c], lefts4[c], halves);
            __m256 rights = _mm256_permute2f128_ps(rights0[c], rights4[c], halves);
            if constexpr (Mixes)
            {
                // The samples at `at` are still the block's own: they are written just below.
                const __m256 dryWeight = _mm256_set1_ps(block.dryWeight), wetWeight = _mm256_set1_ps(block.wetWeight);
                lefts = fxmath::wideGuardLanes(_mm256_add_ps(_mm256_mul_ps(dryWeight, _mm256_loadu_ps(block.inLeft + at)),
                                                             _mm256_mul_ps(wetWeight, lefts)));
                rights = fxmath::wideGuardLanes(_mm256_add_ps(
                    _mm256_mul_ps(dryWeight, _mm256_loadu_ps(block.inRight + at)), _mm256_mul_ps(wetWeight, rights)));
            }
            _mm256_storeu_ps(block.outLeft + at, lefts);
            _mm256_storeu_ps(block.outRight + at, rights);
        }
    }
    for (; n < steadyTo; ++n)
        step(n, std::false_type {});
    for (; n < steps; ++n)
        step(n, std::true_type {});

    const __m256 zero = _mm256_setzero_ps();
    for (size_t c = 0; c < Chains; ++c)
    {
        for (int p = 0; p < regs; ++p)
        {
            _mm256_store_ps(group[c].first + 8 * p, first[c][p]);
            _mm256_store_ps(group[c].second + 8 * p, second[c][p]);
            const __m256 finite = _mm256_cmp_ps(_mm256_mul_ps(last[c][p], zero), zero, _CMP_EQ_OQ);
            group[c].finite |= (unsigned) _mm256_movemask_ps(finite) << (8 * p);
        }
        group[c].giveBack(*jobs[c].runs, jobs[c].from, Count);
    }
}

// Calls kernel with the number of sections as a constant, for groups of up to eight.
template <typename Kernel>
void withGroupSize(int count, Kernel&& kernel) noexcept
{
    switch (count)
    {
        case 1: kernel(std::integral_constant<int, 1> {}); break;
        case 2: kernel(std::integral_constant<int, 2> {}); break;
        case 3: kernel(std::integral_constant<int, 3> {}); break;
        case 4: kernel(std::integral_constant<int, 4> {}); break;
        case 5: kernel(std::integral_constant<int, 5> {}); break;
        case 6: kernel(std::integral_constant<int, 6> {}); break;
        case 7: kernel(std::integral_constant<int, 7> {}); break;
        default: kernel(std::integral_constant<int, 8> {}); break;
    }
}

// Groups after the first take the block from where the one before wrote it.
void runStereo(SectionRun (&runs)[2], int begin, int end, StereoBlock block, bool wide) noexcept
{
    if (block.numSamples < 1)
        return;
    constexpr int group = 8;
    for (int from = begin; from < end; from += group)
    {
        withGroupSize(std::min(group, end - from), [&](auto size) noexcept
        {
            constexpr int count = decltype(size)::value;
            const GroupJob job[1] { { &runs, from, block } };
            if (wide && block.mixes)
                runStereoGroupsWide<count, true, 1>(job);
            else if (wide)
                runStereoGroupsWide<count, false, 1>(job);
            else
                runStereoGroup<count>(runs, from, block);
        });
        block.inLeft = block.outLeft;
        block.inRight = block.outRight;
    }
}
#endif

// A section that gives back x * 1 + s1 and whose states cancel (b1 = a1, b2 = a2, as a band
// at 0 dB has) passes its input through unchanged while both its states are +0 and every
// input is +0 or a normal number small enough that x * b1 and x * b2 cannot overflow: then
// y = x, and x * b1 - y * a1 + 0 and x * b2 - y * a2 are +0 again.
bool passesThrough(const float* c) noexcept
{
    const auto bits = [](float v) noexcept
    {
        uint32_t b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    };
    return bits(c[0]) == bits(1.0f) && bits(c[1]) == bits(c[3]) && bits(c[2]) == bits(c[4])
           && std::abs(c[1]) <= 16.0f && std::abs(c[2]) <= 16.0f;
}

bool atRest(const SectionRun (&runs)[2], int s, size_t channels) noexcept
{
    for (size_t c = 0; c < channels; ++c)
        if (!fxmath::sameBits(runs[c].first[s], 0.0f) || !fxmath::sameBits(runs[c].second[s], 0.0f))
            return false;
    return true;
}

// Every sample +0 or a normal number of magnitude up to 1e36: no -0, no denormal (a
// processor that treats denormals as zero would not pass them on), no infinity or NaN.
bool cleanForPassThrough(const float* x, int numSamples) noexcept
{
    constexpr uint32_t smallest = 0x00800000u, largest = 0x7b4097ceu; // FLT_MIN, 1e36f
    int n = 0;
    bool clean = true;
#if defined(__SSE2__)
    const __m128i magnitude = _mm_set1_epi32(0x7fffffff), bottom = _mm_set1_epi32((int) smallest),
                  span = _mm_set1_epi32((int) (largest - smallest)), zero = _mm_setzero_si128();
    __m128i bad = zero;
    for (; n + 4 <= numSamples; n += 4)
    {
        // A magnitude's bit pattern orders as its value does and stays below 2^31, so signed
        // compares of its distance from FLT_MIN's pattern tell whether it lies in range.
        const __m128i v = _mm_castps_si128(_mm_loadu_ps(x + n));
        const __m128i above = _mm_sub_epi32(_mm_and_si128(v, magnitude), bottom);
        const __m128i outside = _mm_or_si128(_mm_cmpgt_epi32(above, span), _mm_cmpgt_epi32(zero, above));
        bad = _mm_or_si128(bad, _mm_andnot_si128(_mm_cmpeq_epi32(v, zero), outside));
    }
    clean = _mm_movemask_epi8(bad) == 0;
#endif
    for (; n < numSamples; ++n)
    {
        uint32_t b;
        std::memcpy(&b, x + n, sizeof b);
        const uint32_t m = b & 0x7fffffffu;
        clean = clean && (b == 0 || (m >= smallest && m <= largest));
    }
    return clean;
}
} // namespace

// What a block's filtering will do: every section in use with its state, and the stretch of
// sections that runs first, from the block into the wet buffer (or, mixing, into the block).
struct ParametricEq::FilterPlan
{
    SectionRun runs[2];
    float* left;
    float* right;
    float* wetLeft;
    float* wetRight;
    int numSamples;
    const float* settledMix;
    const float* fromLeft;
    const float* fromRight;
    int first = 0, last = 0;
    bool mixes = false, mixed = false, wide = false;

    size_t channels() const noexcept { return right != nullptr ? 2 : 1; }

    // Sections [from, to) over the block, from where the stretch before left it.
    void filter(int from, int to, bool mixing = false) noexcept
    {
        if (from >= to)
            return;
        float* const outLeft = outputLeft(mixing);
        float* const outRight = outputRight(mixing);
        if (right != nullptr)
        {
#if defined(__SSE2__)
            runStereo(runs, from, to, stereoBlock(outLeft, outRight, mixing), wide);
#else
            for (int n = 0; n < numSamples; ++n)
            {
                outLeft[n] = runs[0].run(fromLeft[n], from, to);
                outRight[n] = runs[1].run(fromRight[n], from, to);
            }
#endif
        }
        else
            for (int n = 0; n < numSamples; ++n)
                outLeft[n] = runs[0].run(fromLeft[n], from, to);
        moveOn(outLeft, outRight, mixing);
    }

    // Where a stretch writes: into the block when it mixes, else into the wet buffers.
    float* outputLeft(bool mixing) const noexcept { return mixing ? left : wetLeft; }
    float* outputRight(bool mixing) const noexcept { return mixing ? right : wetRight; }

    void moveOn(float* outLeft, float* outRight, bool mixing) noexcept
    {
        fromLeft = outLeft;
        fromRight = right != nullptr ? outRight : nullptr;
        mixed = mixing;
    }

#if defined(__SSE2__)
    StereoBlock stereoBlock(float* outLeft, float* outRight, bool mixing) const noexcept
    {
        StereoBlock block { fromLeft, fromRight, outLeft, outRight, numSamples };
        if (mixing)
        {
            block.mixes = true;
            block.dryWeight = 1.0f - *settledMix;
            block.wetWeight = *settledMix;
        }
        return block;
    }
#endif

    bool clean() const noexcept
    {
        return cleanForPassThrough(fromLeft, numSamples)
               && (fromRight == nullptr || cleanForPassThrough(fromRight, numSamples));
    }
};

bool ParametricEq::planFilter(FilterPlan& plan, float* left, float* right, float* wetLeft, float* wetRight,
                              int numSamples, const float* settledMix) noexcept
{
    // Every section runs on each sample before the next sample, and both channels side by
    // side: the sections' recursions then overlap instead of each waiting out its own over
    // the block. Each section computes what it would alone, in the same order.
    auto& runs = plan.runs;
    forEachSectionInUse([&](Section& section) noexcept
    {
        for (size_t c = 0; c < 2; ++c)
        {
            auto& run = runs[c];
            run.coefficients[run.count] = section.coefficients->getRawCoefficients();
            run.first[run.count] = section.state[c][0];
            run.second[run.count] = section.state[c][1];
            ++run.count;
        }
    });
    if (runs[0].count == 0)
        return false;

    plan.left = left;
    plan.right = right;
    plan.wetLeft = wetLeft;
    plan.wetRight = wetRight;
    plan.numSamples = numSamples;
    plan.settledMix = settledMix;
    plan.fromLeft = left;
    plan.fromRight = right;
    const size_t channels = plan.channels();
#if defined(__SSE2__)
    plan.wide = simd::useAvx2();
#endif
    // Sections run in stretches, the first from the block into the wet buffer, any later one
    // on the wet buffer; a section that would pass this block through unchanged is left out,
    // its state staying +0, once the samples reaching it are known to allow it. A single
    // stretch on the wide kernels may instead write the settled crossfade into the block.
    const auto skippable = [&](int s) noexcept
    { return passesThrough(runs[0].coefficients[s]) && atRest(runs, s, channels); };
    // Only sections at either end are left out: one in the middle would split the pass over
    // the block in two. Sections run two or four to a register, in groups of eight, so leaving
    // one out pays only where it saves a register's work; otherwise checking the samples costs
    // more than it saves.
    const int count = runs[0].count;
    const int perRegister = plan.wide ? 4 : 2;
    const auto registers = [&](int n) noexcept
    { return (8 / perRegister) * (n / 8) + (n % 8 + perRegister - 1) / perRegister; };
    int lead = 0, trail = 0;
    while (lead < count && skippable(lead))
        ++lead;
    while (trail < count - lead && skippable(count - 1 - trail))
        ++trail;
    int leaveOut = lead + trail;
    while (leaveOut > 0 && registers(count - (leaveOut - 1)) == registers(count - lead - trail))
        --leaveOut;
    if (registers(count - leaveOut) == registers(count))
        leaveOut = 0;
    plan.first = std::min(lead, leaveOut);
    plan.last = count - (leaveOut - plan.first);
    if (plan.first > 0 && !plan.clean())
        plan.first = 0;
    plan.mixes = settledMix != nullptr && plan.wide && right != nullptr && plan.last == count
                 && plan.last - plan.first <= 8;
    return true;
}

ParametricEq::Filtered ParametricEq::finishFilter(FilterPlan& plan) noexcept
{
    auto& runs = plan.runs;
    const int count = runs[0].count;
    if (plan.last < count && !plan.clean())
        plan.filter(plan.last, count);

    const size_t channels = plan.channels();
    int s = 0;
    forEachSectionInUse([&](Section& section) noexcept
    {
        for (size_t c = 0; c < channels; ++c)
        {
            auto& run = runs[c];
            // A state driven out of range would silence every later block; start the section afresh.
            if (run.broken[s])
                run.first[s] = run.second[s] = 0.0f;
            section.state[c] = { run.first[s], run.second[s] };
        }
        ++s;
    });
    if (plan.mixed)
        return Filtered::mixed;
    return plan.fromLeft == plan.left ? Filtered::untouched : Filtered::intoWet;
}

template <size_t Count>
void ParametricEq::processChunks(ParametricEq* const (&eqs)[Count], float* const (&lefts)[Count],
                                 float* const (&rights)[Count], int numSamples) noexcept
{
    ChunkMix chunks[Count];
    FilterPlan plans[Count];
    bool runs[Count];
    for (size_t e = 0; e < Count; ++e)
    {
        chunks[e] = eqs[e]->startChunk(rights[e]);
        runs[e] = eqs[e]->planFilter(plans[e], lefts[e], rights[e], chunks[e].wetLeft, chunks[e].wetRight, numSamples,
                                     chunks[e].settledMix());
    }
    // Plans whose first stretches have the same length and kind run side by side, in the
    // order of the chains; the others run alone.
    bool done[Count] {};
    for (size_t e = 0; e < Count; ++e)
    {
        if (done[e] || !runs[e])
            continue;
        FilterPlan& plan = plans[e];
        const int length = plan.last - plan.first;
        const auto alike = [&](const FilterPlan& other) noexcept
        { return other.last - other.first == length && other.mixes == plan.mixes; };
        FilterPlan* group[Count] { &plan };
        size_t members = 1;
#if defined(__SSE2__)
        if (plan.wide && length > 0 && length <= 8)
            for (size_t o = e + 1; o < Count; ++o)
                if (!done[o] && runs[o] && alike(plans[o]))
                {
                    group[members++] = &plans[o];
                    done[o] = true;
                }
        if constexpr (Count >= 3)
            if (members == 3)
            {
                filterGroupWide<3>(group);
                continue;
            }
        if (members == 2)
        {
            filterGroupWide<2>(group);
            continue;
        }
#endif
        plan.filter(plan.first, plan.last, plan.mixes);
    }
    for (size_t e = 0; e < Count; ++e)
        eqs[e]->mixChunk(chunks[e], runs[e] ? eqs[e]->finishFilter(plans[e]) : Filtered::untouched, lefts[e],
                         rights[e], numSamples);
}

#if defined(__SSE2__)
template <size_t Members, size_t Count>
void ParametricEq::filterGroupWide(FilterPlan* const (&plans)[Count]) noexcept
{
    static_assert(Members <= Count);
    GroupJob jobs[Members];
    float* outLefts[Members];
    float* outRights[Members];
    for (size_t m = 0; m < Members; ++m)
    {
        FilterPlan& plan = *plans[m];
        outLefts[m] = plan.outputLeft(plan.mixes);
        outRights[m] = plan.outputRight(plan.mixes);
        jobs[m] = { &plan.runs, plan.first, plan.stereoBlock(outLefts[m], outRights[m], plan.mixes) };
    }
    const FilterPlan& first = *plans[0];
    withGroupSize(first.last - first.first, [&](auto size) noexcept
    {
        constexpr int count = decltype(size)::value;
        if (first.mixes)
            runStereoGroupsWide<count, true, Members>(jobs);
        else
            runStereoGroupsWide<count, false, Members>(jobs);
    });
    for (size_t m = 0; m < Members; ++m)
        plans[m]->moveOn(outLefts[m], outRights[m], plans[m]->mixes);
}
#endif

ParametricEq::Filtered ParametricEq::filterBlock(float* left, float* right, float* wetLeft, float* wetRight,
                                                 int numSamples, const float* settledMix) noexcept
{
    FilterPlan plan;
    if (!planFilter(plan, left, right, wetLeft, wetRight, numSamples, settledMix))
        return Filtered::untouched;
    plan.filter(plan.first, plan.last, plan.mixes);
    return finishFilter(plan);
}

#if defined(__SSE2__)
namespace
{
// The settled crossfade eight samples at a time, written over the dry samples; gives back
// how many it mixed.
ZARVIK_AVX2_TARGET int mixSettledWide(float* dryInOut, const float* wet, int numSamples, float smoothMix) noexcept
{
    const __m256 dryWeight = _mm256_set1_ps(1.0f - smoothMix), wetWeight = _mm256_set1_ps(smoothMix);
    int n = 0;
#pragma GCC unroll 2
    for (; n + 8 <= numSamples; n += 8)
    {
        const __m256 mixed = _mm256_add_ps(_mm256_mul_ps(dryWeight, _mm256_loadu_ps(dryInOut + n)),
                                           _mm256_mul_ps(wetWeight, _mm256_loadu_ps(wet + n)));
        _mm256_storeu_ps(dryInOut + n, fxmath::wideGuardLanes(mixed));
    }
    return n;
}
} // namespace
#endif

ParametricEq::ChunkMix ParametricEq::startChunk(float* right) noexcept
{
    ChunkMix chunk;
    chunk.smoothMix = mix;
    // Once the crossfade's step leaves it to the bit as it is (it usually stops a few steps
    // short of the target, where the step rounds away), every sample mixes with the same two
    // weights, four or eight at a time, or as the wide kernels write their output.
    const float next = chunk.smoothMix + (targetMix - chunk.smoothMix) * smoothing;
    chunk.settled = std::memcmp(&next, &chunk.smoothMix, sizeof(float)) == 0;
    chunk.wide = simd::useAvx2();
    // The sections write into the wet buffer, so the block itself stays the dry signal the
    // crossfade mixes with.
    chunk.wetLeft = wet.getWritePointer(0);
    chunk.wetRight = right != nullptr ? wet.getWritePointer(1) : nullptr;
    return chunk;
}

void ParametricEq::processChunk(float* left, float* right, int numSamples) noexcept
{
    ChunkMix chunk = startChunk(right);
    const float* settledMix = chunk.settledMix();
    mixChunk(chunk, filterBlock(left, right, chunk.wetLeft, chunk.wetRight, numSamples, settledMix), left, right,
             numSamples);
}

void ParametricEq::mixChunk(ChunkMix& chunk, Filtered filtered, float* left, float* right, int numSamples) noexcept
{
    float smoothMix = chunk.smoothMix;
    const float target = targetMix, k = smoothing;
    const bool settled = chunk.settled, wide = chunk.wide;
    float* wetLeft = chunk.wetLeft;
    float* wetRight = chunk.wetRight;
    switch (filtered)
    {
        case Filtered::mixed: return;
        case Filtered::untouched:
            wetLeft = left;
            wetRight = right;
            break;
        case Filtered::intoWet: break;
    }

    int n = 0;
#if defined(__SSE2__)
    if (settled)
    {
        const __m128 dryWeight = _mm_set1_ps(1.0f - smoothMix), wetWeight = _mm_set1_ps(smoothMix);
        const auto mixLanes = [&](float* io, const float* wetIn) noexcept
        {
            _mm_storeu_ps(io, fxmath::guardLanes(_mm_add_ps(_mm_mul_ps(dryWeight, _mm_loadu_ps(io)),
                                                            _mm_mul_ps(wetWeight, _mm_loadu_ps(wetIn)))));
        };
        if (wide)
        {
            n = mixSettledWide(left, wetLeft, numSamples, smoothMix);
            if (right != nullptr)
                mixSettledWide(right, wetRight, numSamples, smoothMix);
        }
        for (; n + 4 <= numSamples; n += 4)
        {
            mixLanes(left + n, wetLeft + n);
            if (right != nullptr)
                mixLanes(right + n, wetRight + n);
        }
    }
#endif
    for (; n < numSamples; ++n)
    {
        smoothMix += (target - smoothMix) * k;
        left[n] = fxmath::guard((1.0f - smoothMix) * left[n] + smoothMix * wetLeft[n]);
        if (right != nullptr)
            right[n] = fxmath::guard((1.0f - smoothMix) * right[n] + smoothMix * wetRight[n]);
    }
    mix = smoothMix;
}
