#include "mixfx/Reverb.h"

#include "mixfx/FxMath.h"

#include "core/SimdDispatch.h"
#include "core/WideTranspose.h"

#if defined(__SSE2__)
 #include <immintrin.h>
#endif

namespace
{
struct Voicing
{
    float spread, scale, earlyGain, lateGain, allPassGain, decayScale, dampingOffset;
};

constexpr Voicing voicings[] = {
    { 1.01f, 0.72f, 0.82f, 0.55f, 0.45f, 0.70f, 0.08f },  // Room
    { 1.02f, 0.95f, 0.50f, 0.85f, 0.55f, 0.95f, 0.0f },   // Chamber
    { 1.04f, 0.88f, 0.22f, 1.05f, 0.72f, 1.05f, -0.12f }, // Plate
    { 1.06f, 1.22f, 0.38f, 1.05f, 0.58f, 1.18f, 0.05f },  // Hall
    { 1.08f, 1.30f, 0.15f, 1.15f, 0.65f, 1.35f, 0.15f },  // Ambient
    { 0.92f, 0.72f, 0.40f, 0.80f, 0.82f, 0.85f, -0.05f }, // Spring
};

struct TapRow
{
    int count;
    float times[8], left[8], right[8];
};

constexpr TapRow tapRows[] = {
    { 7, { 3.2f, 5.1f, 7.4f, 9.8f, 12.5f, 15.8f, 19.5f }, { 0.55f, 0.42f, -0.35f, 0.28f, -0.22f, 0.16f, -0.10f },
      { 0.48f, -0.38f, 0.30f, -0.24f, 0.18f, -0.12f, 0.08f } },
    { 5, { 5.5f, 9.0f, 13.5f, 19.0f, 26.0f }, { 0.40f, 0.28f, -0.22f, 0.16f, -0.10f },
      { 0.32f, -0.30f, 0.20f, -0.14f, 0.08f } },
    { 5, { 2.1f, 3.8f, 5.5f, 7.2f, 9.0f }, { 0.35f, -0.28f, 0.22f, -0.18f, 0.12f },
      { -0.30f, 0.26f, -0.20f, 0.16f, -0.10f } },
    { 6, { 8.0f, 14.5f, 22.0f, 31.0f, 42.0f, 55.0f }, { 0.42f, 0.30f, -0.22f, 0.18f, -0.12f, 0.08f },
      { 0.28f, -0.35f, 0.20f, -0.15f, 0.10f, -0.07f } },
    { 4, { 12.0f, 24.0f, 38.0f, 52.0f }, { 0.18f, 0.12f, -0.08f, 0.05f }, { 0.14f, -0.10f, 0.07f, -0.04f } },
    { 6, { 3.0f, 6.5f, 10.0f, 15.5f, 21.0f, 28.0f }, { 0.55f, -0.40f, 0.32f, -0.25f, 0.18f, -0.12f },
      { -0.48f, 0.38f, -0.28f, 0.22f, -0.15f, 0.10f } },
};

constexpr float combBaseMs[] = { 29.71f, 37.11f, 41.14f, 43.70f, 53.12f, 61.93f, 67.35f, 71.89f };
constexpr float allPassBaseMs[] = { 5.00f, 1.68f, 12.95f, 9.32f };

int nearestLength(double samples, int minimum, int bufferSize) noexcept
{
    return juce::jlimit(minimum, std::max(bufferSize - 1, minimum), static_cast<int>(std::round(samples)));
}

template <typename Line>
void setLength(Line& line, int length) noexcept
{
    line.length = length;
    if (line.position >= length)
        line.position = 0;
}
} // namespace

void Reverb::prepare(double rate, bool withLines)
{
    sampleRate = rate > 0.0 ? rate : 44100.0;
    storage.drop();
    preDelaySize = fxmath::lineSize(sampleRate, 0.28, 8, 64);
    combSize = fxmath::lineSize(sampleRate, 0.18, 16, 128);
    allPassSize = fxmath::lineSize(sampleRate, 0.04, 8, 32);
    if (withLines)
        provideLines();
    linesWritten = false;
    preDelayWrite = 0;
    for (int c = 0; c < 2; ++c)
    {
        // Until the voicing sets them, every line runs at its full buffer length.
        for (auto& comb : combs[(size_t) c])
        {
            comb.length = combSize;
            comb.position = 0;
            comb.state = 0.0f;
        }
        for (auto& allPass : allPasses[(size_t) c])
        {
            allPass.length = allPassSize;
            allPass.position = 0;
        }
    }
    slowSmoothing = fxmath::smoothingCoefficient(sampleRate, 0.012);
    fastSmoothing = fxmath::smoothingCoefficient(sampleRate, 0.005);
    updateVoicing();
    updateFilters();
    updatePreDelayTarget();
}

void Reverb::set(ReverbParams p) noexcept
{
    p.sanitize();
    const bool revoice = !voiced || p.type != params.type || std::abs(p.size - params.size) > 1.0e-4f
                         || std::abs(p.decaySec - params.decaySec) > 1.0e-4f;
    params = p;
    activityTarget = switchesOn(p) ? 1.0f : 0.0f;
    if (activityTarget == 0.0f)
    {
        activity = 0.0f;
        wet = 0.0f;
    }
    if (revoice)
        updateVoicing();
    updateFilters();
    updatePreDelayTarget();
}

void Reverb::setTempo(float bpm) noexcept
{
    tempo = bpm;
    if (params.sync)
        updatePreDelayTarget();
}

float Reverb::preDelayMs() const noexcept
{
    return params.sync ? static_cast<float>(preDelayMsFor(tempo, params.division)) : params.preDelayMs;
}

void Reverb::updatePreDelayTarget() noexcept
{
    const int len = preDelaySize;
    preDelayTarget = juce::jlimit(0.0f, static_cast<float>(std::max(len - 4, 1)),
                                  preDelayMs() * static_cast<float>(sampleRate) / 1000.0f);
    publishShown();
}

void Reverb::updateVoicing() noexcept
{
    const auto typeIndex = static_cast<size_t>(clampReverbType(static_cast<int>(params.type)));
    const auto& v = voicings[typeIndex];
    const auto& tapRow = tapRows[typeIndex];
    const double fs = std::max(sampleRate, 1.0);
    const double scale = (static_cast<double>(params.size) * 0.95 + 0.38) * static_cast<double>(v.scale);
    const double t60 = std::max(static_cast<double>(v.decayScale) * static_cast<double>(params.decaySec), 0.1);

    earlyGain = v.earlyGain;
    lateGain = v.lateGain;
    allPassGain = v.allPassGain;
    dampingOffset = v.dampingOffset;
    numTaps = std::min(tapRow.count, 8);
    for (int i = 0; i < numTaps; ++i)
        taps[(size_t) i] = { static_cast<float>(tapRow.times[i] * scale), tapRow.left[i], tapRow.right[i] };

    for (size_t k = 0; k < 8; ++k)
    {
        const int size = combSize;
        const double base = static_cast<double>(combBaseMs[k]) * scale;
        const int leftLength = nearestLength(base * fs / 1000.0, 4, size);
        const double stagger = 1.0 + 0.013 * static_cast<double>((3 * k) % 5);
        const int rightLength = nearestLength(base * static_cast<double>(v.spread) * stagger * fs / 1000.0, 4, size);
        setLength(combs[0][k], leftLength);
        setLength(combs[1][k], rightLength);
        combGains[k] = juce::jlimit(0.0f, 0.98f,
                                    static_cast<float>(std::pow(10.0, -3.0 * leftLength / fs / t60)));
    }
    for (size_t i = 0; i < 4; ++i)
    {
        const int size = allPassSize;
        const double timeMs = static_cast<double>(allPassBaseMs[i]) * (scale * 0.35 + 0.85);
        setLength(allPasses[0][i], nearestLength(timeMs * fs / 1000.0, 2, size));
        const double rightMs = timeMs * (static_cast<double>(v.spread) + 0.02 * static_cast<double>(i));
        setLength(allPasses[1][i], nearestLength(rightMs * fs / 1000.0, 2, size));
    }
    voiced = true;
}

void Reverb::updateFilters() noexcept
{
    cuts.update(params.lowCutHz, params.highCutHz, sampleRate);
}

bool Reverb::shouldRun() const noexcept
{
    return (!params.bypass && params.wet > 0.0005f) || activity > 0.001f
           || std::abs(activity - activityTarget) > 1.0e-4f || wet > 0.001f || followers.left > 1.0e-7f
           || followers.right > 1.0e-7f;
}

int Reverb::lineSamples() const noexcept
{
    return preDelaySize + combSize + 4 * allPassSize;
}

void Reverb::rest(int numSamples) noexcept
{
    preDelayWrite = fxmath::movedOn(preDelayWrite, numSamples, preDelaySize);
    for (auto& channel : combs)
        for (auto& comb : channel)
            comb.position = fxmath::movedOn(comb.position, numSamples, comb.length);
    for (auto& channel : allPasses)
        for (auto& ap : channel)
            ap.position = fxmath::movedOn(ap.position, numSamples, ap.length);
}

void Reverb::letTailFade() noexcept
{
    if (followers.fadeWhileIdle(1.0e-8f, 1.0e-9f))
        reset();
}

namespace
{
// Samples per pass through the network: each stage runs over a whole piece before the
// next, so its state stays in registers and the scratch stays on the stack.
constexpr int pieceSize = 512;
// Samples per call of the settled reads of the pre-delay line.
constexpr int readPart = 256;

#if defined(__SSE2__)
// fxmath::flush on four lanes at once, by the same range test on the magnitude bits. Doubling
// the bits drops the sign, and moving the kept range to the bottom of the signed integers
// turns the unsigned test into one signed comparison, whose lanes are those to clear. A lane
// whose limit is the largest integer is never cleared.
constexpr int flushLimit = static_cast<int>(0x80000000u + 2u * (fxmath::flushLargestKept - fxmath::flushSmallestKept));

inline __m128 flushLanesAbove(__m128 x, __m128i limits) noexcept
{
    const __m128i bits = _mm_castps_si128(x);
    const __m128i moved = _mm_add_epi32(_mm_add_epi32(bits, bits),
                                        _mm_set1_epi32(static_cast<int>(0x80000000u - 2u * fxmath::flushSmallestKept)));
    return _mm_andnot_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(moved, limits)), x);
}

inline __m128 flushLanes(__m128 x) noexcept { return flushLanesAbove(x, _mm_set1_epi32(flushLimit)); }

// flushLanes on eight lanes.
ZARVIK_AVX2_TARGET forcedinline __m256 flushLanes8(__m256 x) noexcept
{
    const __m256i bits = _mm256_castps_si256(x);
    const __m256i moved = _mm256_add_epi32(
        _mm256_add_epi32(bits, bits), _mm256_set1_epi32(static_cast<int>(0x80000000u - 2u * fxmath::flushSmallestKept)));
    return _mm256_andnot_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(moved, _mm256_set1_epi32(flushLimit))), x);
}

// What an all-pass writes to its line from its reading h and its input x, eight samples at once.
ZARVIK_AVX2_TARGET forcedinline __m256 allPassWritten(__m256 h, __m256 x, __m256 gain) noexcept
{
    return flushLanes8(_mm256_add_ps(_mm256_mul_ps(h, gain), x));
}

// What an all-pass passes on, flushed or not.
ZARVIK_AVX2_TARGET forcedinline __m256 allPassOut(__m256 h, __m256 x, __m256 gain, bool flushed) noexcept
{
    const __m256 y = _mm256_sub_ps(h, _mm256_mul_ps(gain, x));
    return flushed ? flushLanes8(y) : y;
}

// A row of allPassPieceWide that crosses a line's end, or starts at it. Where the line's buffer
// holds the whole row past its position, the row's lanes before the end and those from the
// line's start are two loads, one at the position and one a length before it, blended; each
// store puts back what its load found in the lanes that are not the line's, so that the memory
// around the line (the buffer's unused end, the buffer before it) keeps its bits. Otherwise
// the line is read and written lane by lane at its wrapped positions.
template <size_t N, bool flushEach, bool flushFirst>
ZARVIK_AVX2_TARGET forcedinline void allPassRowAcrossEnds(float* const* line, const int* length, int* p,
                                                          int bufferSize, const float* in, float* out, int n,
                                                          __m256 gain) noexcept
{
    __m256 x = _mm256_loadu_ps(in + n);
#pragma GCC unroll 4
    for (size_t j = 0; j < N; ++j)
    {
        __m256 h;
        if (p[j] + 8 <= length[j])
        {
            float* const at = line[j] + p[j];
            h = _mm256_loadu_ps(at);
            _mm256_storeu_ps(at, allPassWritten(h, x, gain));
            p[j] += 8;
        }
        else if (p[j] + 8 <= bufferSize)
        {
            float* const at = line[j] + p[j];
            float* const wrapped = at - length[j];
            const __m256 beforeEnd = _mm256_castsi256_ps(
                _mm256_cmpgt_epi32(_mm256_set1_epi32(length[j] - p[j]), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
            const __m256 tail = _mm256_loadu_ps(at), head = _mm256_loadu_ps(wrapped);
            h = _mm256_blendv_ps(head, tail, beforeEnd);
            const __m256 written = allPassWritten(h, x, gain);
            _mm256_storeu_ps(at, _mm256_blendv_ps(tail, written, beforeEnd));
            _mm256_storeu_ps(wrapped, _mm256_blendv_ps(written, head, beforeEnd));
            p[j] += 8 - length[j];
        }
        else
        {
            alignas(32) int where[8];
            for (int i = 0; i < 8; ++i)
                where[i] = p[j] + i < length[j] ? p[j] + i : p[j] + i - length[j];
            const float* const from = line[j];
            h = _mm256_setr_ps(from[where[0]], from[where[1]], from[where[2]], from[where[3]], from[where[4]],
                               from[where[5]], from[where[6]], from[where[7]]);
            alignas(32) float written[8];
            _mm256_store_ps(written, allPassWritten(h, x, gain));
            for (int i = 0; i < 8; ++i)
                line[j][where[i]] = written[i];
            p[j] += 8 - length[j];
        }
        x = allPassOut(h, x, gain, flushEach || (flushFirst && j == 0));
    }
    _mm256_storeu_ps(out + n, x);
}

// allPassChain eight samples at a time over the whole of a piece, up to its last whole eight;
// returns the samples done. A row that crosses a line's end reads and writes that line lane
// by lane at its wrapped positions, which are all different as no line is shorter than eight;
// within a row every read of a line comes before its writes, as sample by sample.
template <size_t N, bool flushEach, bool flushFirst = true>
ZARVIK_AVX2_TARGET int allPassPieceWide(float* const* lines, const int* lengths, int* positions, int bufferSize,
                                        const float* in, float* out, float g, int count) noexcept
{
    const __m256 gain = _mm256_set1_ps(g);
    float* line[N];
    int length[N], p[N];
    for (size_t j = 0; j < N; ++j)
    {
        line[j] = lines[j];
        length[j] = lengths[j];
        p[j] = positions[j];
    }
    int n = 0;
    while (n + 8 <= count)
    {
        // The rows before any line's end need no test: each line's position just moves on.
        int rows = (count - n) / 8;
        for (size_t j = 0; j < N; ++j)
            rows = std::min(rows, (length[j] - p[j]) / 8);
        if (rows > 0)
        {
            float* at[N];
            for (size_t j = 0; j < N; ++j)
                at[j] = line[j] + p[j];
            const float* const from = in + n;
            float* const to = out + n;
            const int samples = 8 * rows;
            for (int k = 0; k < samples; k += 8)
            {
                __m256 x = _mm256_loadu_ps(from + k);
#pragma GCC unroll 4
                for (size_t j = 0; j < N; ++j)
                {
                    const __m256 h = _mm256_loadu_ps(at[j] + k);
                    _mm256_storeu_ps(at[j] + k, allPassWritten(h, x, gain));
                    x = allPassOut(h, x, gain, flushEach || (flushFirst && j == 0));
                }
                _mm256_storeu_ps(to + k, x);
            }
            for (size_t j = 0; j < N; ++j)
                p[j] += samples;
            n += samples;
            if (n + 8 > count)
                break;
        }
        allPassRowAcrossEnds<N, flushEach, flushFirst>(line, length, p, bufferSize, in, out, n, gain);
        n += 8;
    }
    // A line's position may have come to its end, where the next row crosses it.
    for (size_t j = 0; j < N; ++j)
        positions[j] = p[j] < length[j] ? p[j] : 0;
    return n;
}
#endif

// A channel's N all-passes in series over a piece, from input to signal. Each one's only memory
// is its own line, so running each sample through all of them before the next computes exactly
// what running them one after the other over the whole piece computes: the wide kernels take
// the piece's whole eights the second way, the rest goes the first. Only the first
// one flushes what it passes on (with flushEach, every one): that stops what the pre-delay
// holds unchecked, and a later one's output under 1e-20 moves what the next writes by less
// than 1e-20; the lines and the combs flush everything they write. Each line has bufferSize
// floats of the storage, with more of the storage before the first.
template <size_t N, bool flushEach>
void allPassChain(float* const* lines, const int* lengths, int* positions, int bufferSize, float g, const float* input,
                  float* signal, int count, bool wide) noexcept
{
    using fxmath::flush;
    int p[N];
    for (size_t j = 0; j < N; ++j)
        p[j] = positions[j] < lengths[j] ? positions[j] : 0;
    int n = 0;
#if defined(__SSE2__)
    if (wide && *std::min_element(lengths, lengths + N) >= 8)
    {
        // The piece's whole eights a few all-passes at a time, from the signal in place after the
        // first pass: a row then waits for nothing of the row before it and for only the steps of
        // its own pass, where all N in series keep too many steps of a sample waiting. Four go as
        // two pairs, so that the signal goes through memory half as often as one by one.
        constexpr size_t group = N == 4 ? 2 : 1;
        n = allPassPieceWide<group, flushEach>(lines, lengths, p, bufferSize, input, signal, g, count);
        for (size_t j = group; j < N; j += group)
            allPassPieceWide<group, flushEach, false>(lines + j, lengths + j, p + j, bufferSize, signal, signal, g,
                                                      count);
    }
#endif
    while (n < count)
    {
        // Up to the first line's end the positions of each line are all different, so four
        // samples at once read what the plain loop reads: values written before these four.
        int run = count - n;
        float* at[N];
        for (size_t j = 0; j < N; ++j)
        {
            run = std::min(run, lengths[j] - p[j]);
            at[j] = lines[j] + p[j];
        }
        const float* const in = input + n;
        float* const out = signal + n;
        int k = 0;
#if defined(__SSE2__)
        const __m128 gain = _mm_set1_ps(g);
        for (; k + 4 <= run; k += 4)
        {
            __m128 x = _mm_loadu_ps(in + k);
#pragma GCC unroll 4
            for (size_t j = 0; j < N; ++j)
            {
                const __m128 h = _mm_loadu_ps(at[j] + k);
                _mm_storeu_ps(at[j] + k, flushLanes(_mm_add_ps(_mm_mul_ps(h, gain), x)));
                x = flushEach || j == 0 ? flushLanes(_mm_sub_ps(h, _mm_mul_ps(gain, x))) : _mm_sub_ps(h, _mm_mul_ps(gain, x));
            }
            _mm_storeu_ps(out + k, x);
        }
        // The four samples across the first line's end: the lines that wrap within them are
        // read and written lane by lane at their wrapped positions, which are all different as
        // no line is shorter than four.
        if (k < run && n + k + 4 <= count && *std::min_element(lengths, lengths + N) >= 4)
        {
            __m128 x = _mm_loadu_ps(in + k);
#pragma GCC unroll 4
            for (size_t j = 0; j < N; ++j)
            {
                const int q = p[j] + k;
                if (q + 4 <= lengths[j])
                {
                    const __m128 h = _mm_loadu_ps(at[j] + k);
                    _mm_storeu_ps(at[j] + k, flushLanes(_mm_add_ps(_mm_mul_ps(h, gain), x)));
                    x = flushEach || j == 0 ? flushLanes(_mm_sub_ps(h, _mm_mul_ps(gain, x))) : _mm_sub_ps(h, _mm_mul_ps(gain, x));
                    continue;
                }
                int where[4];
                for (int i = 0; i < 4; ++i)
                    where[i] = q + i < lengths[j] ? q + i : q + i - lengths[j];
                float* const line = lines[j];
                const __m128 h = _mm_setr_ps(line[where[0]], line[where[1]], line[where[2]], line[where[3]]);
                alignas(16) float written[4];
                _mm_store_ps(written, flushLanes(_mm_add_ps(_mm_mul_ps(h, gain), x)));
                for (int i = 0; i < 4; ++i)
                    line[where[i]] = written[i];
                x = flushEach || j == 0 ? flushLanes(_mm_sub_ps(h, _mm_mul_ps(gain, x))) : _mm_sub_ps(h, _mm_mul_ps(gain, x));
            }
            _mm_storeu_ps(out + k, x);
            k += 4;
        }
#endif
        for (; k < run; ++k)
        {
            float x = in[k];
            for (size_t j = 0; j < N; ++j)
            {
                const float h = at[j][k];
                at[j][k] = flush(h * g + x);
                x = flushEach || j == 0 ? flush(h - g * x) : h - g * x;
            }
            out[k] = x;
        }
        // Past the run only by a row across the first line's end, by less than any length.
        n += k;
        for (size_t j = 0; j < N; ++j)
        {
            p[j] += k;
            if (p[j] >= lengths[j])
                p[j] -= lengths[j];
        }
    }
    for (size_t j = 0; j < N; ++j)
        positions[j] = p[j];
}

// N combs side by side over a piece, adding their outputs to `sum` in comb order. Each
// comb's damping state is a serial chain; interleaving several lets them overlap.
template <size_t N>
void combPiece(float* const* lines, const int* lengths, int* positions, float* states, const float* gains,
               const float* input, const float* damping, float* sum, int count) noexcept
{
    using fxmath::flush;
    float* line[N];
    int length[N], p[N];
    float state[N], gain[N];
    for (size_t j = 0; j < N; ++j)
    {
        line[j] = lines[j];
        length[j] = lengths[j];
        p[j] = positions[j];
        state[j] = states[j];
        gain[j] = gains[j];
    }
    for (int n = 0; n < count; ++n)
    {
        const float a = damping[n];
        const float x = input[n];
        float s = sum[n];
        for (size_t j = 0; j < N; ++j)
        {
            const float y = line[j][p[j]];
            state[j] = flush(state[j] + (y - state[j]) * a);
            line[j][p[j]] = flush(((1.0f - a) * y + a * state[j]) * gain[j] + x);
            if (++p[j] >= length[j])
                p[j] = 0;
            // A comb line only ever holds zeros and flushed values, so y needs no flush of its own.
            s += y;
        }
        sum[n] = s;
    }
    for (size_t j = 0; j < N; ++j)
    {
        positions[j] = p[j];
        states[j] = state[j];
    }
}
#if defined(__SSE2__)
// Four combs in the lanes of one register: the same arithmetic as combPiece<4>, lane by lane.
template <>
void combPiece<4>(float* const* lines, const int* lengths, int* positions, float* states, const float* gains,
                  const float* input, const float* damping, float* sum, int count) noexcept
{
    float* const line0 = lines[0];
    float* const line1 = lines[1];
    float* const line2 = lines[2];
    float* const line3 = lines[3];
    const int length0 = lengths[0], length1 = lengths[1], length2 = lengths[2], length3 = lengths[3];
    int p0 = positions[0], p1 = positions[1], p2 = positions[2], p3 = positions[3];
    __m128 state = _mm_loadu_ps(states);
    const __m128 gain = _mm_loadu_ps(gains);
    const __m128 one = _mm_set1_ps(1.0f);
    for (int n = 0; n < count; ++n)
    {
        const __m128 a = _mm_set1_ps(damping[n]);
        const float y0 = line0[p0], y1 = line1[p1], y2 = line2[p2], y3 = line3[p3];
        const __m128 y = _mm_setr_ps(y0, y1, y2, y3);
        state = flushLanes(_mm_add_ps(state, _mm_mul_ps(_mm_sub_ps(y, state), a)));
        const __m128 fed = _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(one, a), y), _mm_mul_ps(a, state)), gain),
                                      _mm_set1_ps(input[n]));
        const __m128 written = flushLanes(fed);
        line0[p0] = _mm_cvtss_f32(written);
        line1[p1] = _mm_cvtss_f32(_mm_shuffle_ps(written, written, 1));
        line2[p2] = _mm_cvtss_f32(_mm_shuffle_ps(written, written, 2));
        line3[p3] = _mm_cvtss_f32(_mm_shuffle_ps(written, written, 3));
        if (++p0 >= length0)
            p0 = 0;
        if (++p1 >= length1)
            p1 = 0;
        if (++p2 >= length2)
            p2 = 0;
        if (++p3 >= length3)
            p3 = 0;
        sum[n] = (((sum[n] + y0) + y1) + y2) + y3;
    }
    positions[0] = p0;
    positions[1] = p1;
    positions[2] = p2;
    positions[3] = p3;
    _mm_storeu_ps(states, state);
}

// One sample of four combs in the lanes: the damping state, and what is written back but for
// the input, which is added once the four samples are back in line order. `damping` holds the
// sample's damping amount, then one minus it, each in four lanes. The states are flushed when
// a line turns (see eightCombPiece), or with flushEach after every sample.
template <bool flushEach>
forcedinline __m128 combStep(__m128& state, __m128 y, const float* damping, __m128 gain) noexcept
{
    const __m128 a = _mm_load_ps(damping);
    state = _mm_add_ps(state, _mm_mul_ps(_mm_sub_ps(y, state), a));
    if constexpr (flushEach)
        state = flushLanes(state);
    return _mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_load_ps(damping + 4), y), _mm_mul_ps(a, state)), gain);
}

// Samples k to k + 3 of four comb lines, read as four vectors and turned into four samples of
// the four combs by transposing, and back; the four reads of a line come before its four
// writes, as sample by sample, as no read meets a write of an earlier one of the four. `total`
// adds the combs' readings to each sample's sum in comb order, four samples side by side. With
// steady damping every sample uses the first lanes.
template <bool steady, bool flushEach>
forcedinline void combRows(float* const* at, int k, __m128& state, __m128 gain, const float* dampingLanes, __m128 input,
                           __m128& total) noexcept
{
    __m128 y0 = _mm_loadu_ps(at[0] + k), y1 = _mm_loadu_ps(at[1] + k);
    __m128 y2 = _mm_loadu_ps(at[2] + k), y3 = _mm_loadu_ps(at[3] + k);
    total = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_add_ps(total, y0), y1), y2), y3);
    _MM_TRANSPOSE4_PS(y0, y1, y2, y3);
    const float* const d = steady ? dampingLanes : dampingLanes + 8 * k;
    constexpr int step = steady ? 0 : 8;
    y0 = combStep<flushEach>(state, y0, d, gain);
    y1 = combStep<flushEach>(state, y1, d + step, gain);
    y2 = combStep<flushEach>(state, y2, d + 2 * step, gain);
    y3 = combStep<flushEach>(state, y3, d + 3 * step, gain);
    _MM_TRANSPOSE4_PS(y0, y1, y2, y3);
    _mm_storeu_ps(at[0] + k, flushLanes(_mm_add_ps(y0, input)));
    _mm_storeu_ps(at[1] + k, flushLanes(_mm_add_ps(y1, input)));
    _mm_storeu_ps(at[2] + k, flushLanes(_mm_add_ps(y2, input)));
    _mm_storeu_ps(at[3] + k, flushLanes(_mm_add_ps(y3, input)));
}

// Points `at` at each of eight lines' positions; returns how many of `run` samples come before
// the first of them turns.
inline int runToTurn(float* const* lines, const int* lengths, const int* positions, float** at, int run) noexcept
{
    for (size_t j = 0; j < 8; ++j)
    {
        run = std::min(run, lengths[j] - positions[j]);
        at[j] = lines[j] + positions[j];
    }
    return run;
}

// Moves eight positions on by a run that ends at or before the first turn; returns whether a
// line turned.
inline bool moveOn(const int* lengths, int* positions, int run) noexcept
{
    bool turned = false;
    for (size_t j = 0; j < 8; ++j)
    {
        positions[j] += run;
        if (positions[j] >= lengths[j])
        {
            positions[j] = 0;
            turned = true;
        }
    }
    return turned;
}

// Eight combs in the lanes of two registers, one loop: the two damping chains overlap
// instead of running one after the other. Lane by lane the arithmetic of combPiece<8>;
// dampingLanes holds each sample's damping amount as combStep reads it, or with steady damping
// the one amount of every sample.
// The damping states are flushed whenever a line turns instead of after every sample (with
// flushEach, after every sample): a state under 1e-20 lingers for at most one line's length,
// which changes what the comb writes by less than 1e-20, and a line turns at the same sample
// however the input is cut into blocks.
template <bool steady, bool flushEach>
void eightCombPiece(float* const* lines, const int* lengths, int* positions, float* states, const float* gains,
                    const float* input, const float* damping, const float* dampingLanes, float* sum,
                    int count) noexcept
{
    __m128 stateLow = _mm_loadu_ps(states);
    __m128 stateHigh = _mm_loadu_ps(states + 4);
    const __m128 gainLow = _mm_loadu_ps(gains);
    const __m128 gainHigh = _mm_loadu_ps(gains + 4);
    const __m128 one = _mm_set1_ps(1.0f);
    for (int n = 0; n < count;)
    {
        // Up to the first line's end no position wraps, so each line is read and written in order.
        float* at[8];
        const int run = runToTurn(lines, lengths, positions, at, count - n);
        const auto store = [&at](size_t first, int k, __m128 written) noexcept {
            at[first][k] = _mm_cvtss_f32(written);
            at[first + 1][k] = _mm_cvtss_f32(_mm_shuffle_ps(written, written, 1));
            at[first + 2][k] = _mm_cvtss_f32(_mm_shuffle_ps(written, written, 2));
            at[first + 3][k] = _mm_cvtss_f32(_mm_shuffle_ps(written, written, 3));
        };
        int k = 0;
        // Four samples at a time, then one at a time up to the wrap.
        for (; k + 4 <= run; k += 4)
        {
            __m128 total = _mm_loadu_ps(sum + n + k);
            const __m128 x = _mm_loadu_ps(input + n + k);
            const float* const lanes = steady ? dampingLanes : dampingLanes + 8 * n;
            combRows<steady, flushEach>(at, k, stateLow, gainLow, lanes, x, total);
            combRows<steady, flushEach>(at + 4, k, stateHigh, gainHigh, lanes, x, total);
            _mm_storeu_ps(sum + n + k, total);
        }
        for (; k < run; ++k)
        {
            const __m128 a = _mm_set1_ps(damping[n + k]);
            const __m128 x = _mm_set1_ps(input[n + k]);
            const float y0 = at[0][k], y1 = at[1][k], y2 = at[2][k], y3 = at[3][k];
            const float y4 = at[4][k], y5 = at[5][k], y6 = at[6][k], y7 = at[7][k];
            const __m128 yLow = _mm_setr_ps(y0, y1, y2, y3);
            const __m128 yHigh = _mm_setr_ps(y4, y5, y6, y7);
            stateLow = _mm_add_ps(stateLow, _mm_mul_ps(_mm_sub_ps(yLow, stateLow), a));
            stateHigh = _mm_add_ps(stateHigh, _mm_mul_ps(_mm_sub_ps(yHigh, stateHigh), a));
            if constexpr (flushEach)
            {
                stateLow = flushLanes(stateLow);
                stateHigh = flushLanes(stateHigh);
            }
            const __m128 rest = _mm_sub_ps(one, a);
            store(0, k, flushLanes(_mm_add_ps(
                            _mm_mul_ps(_mm_add_ps(_mm_mul_ps(rest, yLow), _mm_mul_ps(a, stateLow)), gainLow), x)));
            store(4, k, flushLanes(_mm_add_ps(
                            _mm_mul_ps(_mm_add_ps(_mm_mul_ps(rest, yHigh), _mm_mul_ps(a, stateHigh)), gainHigh), x)));
            sum[n + k] = (((((((sum[n + k] + y0) + y1) + y2) + y3) + y4) + y5) + y6) + y7;
        }
        if (moveOn(lengths, positions, run))
        {
            stateLow = flushLanes(stateLow);
            stateHigh = flushLanes(stateHigh);
        }
        n += run;
    }
    _mm_storeu_ps(states, stateLow);
    _mm_storeu_ps(states + 4, stateHigh);
}
#endif
#if defined(__SSE2__)
// The 256-bit twins of the comb kernels: the same float operations in the same order per value,
// eight combs in the lanes of one register.

// Transposes the four rows of four lanes in each half of four registers.
ZARVIK_AVX2_TARGET forcedinline void transposeHalves(__m256 (&r)[4]) noexcept
{
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpacklo_ps(r[2], r[3]);
    const __m256 t2 = _mm256_unpackhi_ps(r[0], r[1]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    r[0] = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
    r[1] = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
    r[2] = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));
    r[3] = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

// combStep for the eight combs of one sample; a is its damping amount, rest one minus it.
template <bool flushEach>
ZARVIK_AVX2_TARGET forcedinline __m256 combStepEight(__m256& state, __m256 y, __m256 a, __m256 rest, __m256 gain) noexcept
{
    state = _mm256_add_ps(state, _mm256_mul_ps(_mm256_sub_ps(y, state), a));
    if constexpr (flushEach)
        state = flushLanes8(state);
    return _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(rest, y), _mm256_mul_ps(a, state)), gain);
}

// The damping lanes of a row's sample i, or with steady damping the one amount.
template <bool steady>
ZARVIK_AVX2_TARGET forcedinline void dampingOf(const float* lanes, int i, __m256 steadyAmount, __m256 steadyRest,
                                               __m256& a, __m256& rest) noexcept
{
    if constexpr (steady)
    {
        a = steadyAmount;
        rest = steadyRest;
    }
    else
    {
        a = _mm256_broadcast_ss(lanes + 8 * i);
        rest = _mm256_broadcast_ss(lanes + 8 * i + 4);
    }
}

// Samples k to k + 7 of eight comb lines, read as eight rows and transposed into eight samples
// of the eight combs, and back; as in combRows, the reads of a line come before its writes.
template <bool steady, bool flushEach>
ZARVIK_AVX2_TARGET forcedinline void combRowsEight(float* const* at, int k, __m256& state, __m256 gain,
                                                   const float* lanes, __m256 steadyAmount, __m256 steadyRest,
                                                   const float* input, float* sum) noexcept
{
    __m256 r[8];
    __m256 total = _mm256_loadu_ps(sum + k);
#pragma GCC unroll 8
    for (size_t j = 0; j < 8; ++j)
    {
        r[j] = _mm256_loadu_ps(at[j] + k);
        total = _mm256_add_ps(total, r[j]);
    }
    simd::transposeEight(r);
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i)
    {
        __m256 a, rest;
        dampingOf<steady>(lanes + 8 * k, i, steadyAmount, steadyRest, a, rest);
        r[i] = combStepEight<flushEach>(state, r[i], a, rest, gain);
    }
    simd::transposeEight(r);
    const __m256 x = _mm256_loadu_ps(input + k);
#pragma GCC unroll 8
    for (size_t j = 0; j < 8; ++j)
        _mm256_storeu_ps(at[j] + k, flushLanes8(_mm256_add_ps(r[j], x)));
    _mm256_storeu_ps(sum + k, total);
}

// Samples k to k + 3 of the eight lines: combs j and j + 4 share a register, one in each half.
template <bool steady, bool flushEach>
ZARVIK_AVX2_TARGET forcedinline void combRowsFour(float* const* at, int k, __m256& state, __m256 gain,
                                                  const float* lanes, __m256 steadyAmount, __m256 steadyRest,
                                                  const float* input, float* sum) noexcept
{
    __m128 low[4], high[4];
    __m128 total = _mm_loadu_ps(sum + k);
#pragma GCC unroll 4
    for (size_t j = 0; j < 4; ++j)
    {
        low[j] = _mm_loadu_ps(at[j] + k);
        total = _mm_add_ps(total, low[j]);
    }
#pragma GCC unroll 4
    for (size_t j = 0; j < 4; ++j)
    {
        high[j] = _mm_loadu_ps(at[j + 4] + k);
        total = _mm_add_ps(total, high[j]);
    }
    __m256 r[4];
#pragma GCC unroll 4
    for (size_t j = 0; j < 4; ++j)
        r[j] = _mm256_insertf128_ps(_mm256_castps128_ps256(low[j]), high[j], 1);
    transposeHalves(r);
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i)
    {
        __m256 a, rest;
        dampingOf<steady>(lanes + 8 * k, i, steadyAmount, steadyRest, a, rest);
        r[i] = combStepEight<flushEach>(state, r[i], a, rest, gain);
    }
    transposeHalves(r);
    const __m128 four = _mm_loadu_ps(input + k);
    const __m256 x = _mm256_insertf128_ps(_mm256_castps128_ps256(four), four, 1);
#pragma GCC unroll 4
    for (size_t j = 0; j < 4; ++j)
    {
        const __m256 written = flushLanes8(_mm256_add_ps(r[j], x));
        _mm_storeu_ps(at[j] + k, _mm256_castps256_ps128(written));
        _mm_storeu_ps(at[j + 4] + k, _mm256_extractf128_ps(written, 1));
    }
    _mm_storeu_ps(sum + k, total);
}

// eightCombPiece with the eight combs in one register: eight samples at a time, then four, then
// one at a time up to a wrap. The states are flushed as eightCombPiece flushes them.
template <bool steady, bool flushEach>
ZARVIK_AVX2_TARGET void eightCombPieceWide(float* const* lines, const int* lengths, int* positions, float* states,
                                           const float* gains, const float* input, const float* damping,
                                           const float* dampingLanes, float* sum, int count) noexcept
{
    __m256 state = _mm256_loadu_ps(states);
    const __m256 gain = _mm256_loadu_ps(gains);
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 steadyAmount = _mm256_broadcast_ss(dampingLanes);
    const __m256 steadyRest = _mm256_broadcast_ss(dampingLanes + 4);
    for (int n = 0; n < count;)
    {
        float* at[8];
        const int run = runToTurn(lines, lengths, positions, at, count - n);
        const float* const lanes = steady ? dampingLanes : dampingLanes + 8 * n;
        int k = 0;
        for (; k + 8 <= run; k += 8)
            combRowsEight<steady, flushEach>(at, k, state, gain, lanes, steadyAmount, steadyRest, input + n, sum + n);
        if (k + 4 <= run)
        {
            combRowsFour<steady, flushEach>(at, k, state, gain, lanes, steadyAmount, steadyRest, input + n, sum + n);
            k += 4;
        }
        for (; k < run; ++k)
        {
            const __m256 a = _mm256_set1_ps(damping[n + k]);
            const __m256 x = _mm256_set1_ps(input[n + k]);
            const float y0 = at[0][k], y1 = at[1][k], y2 = at[2][k], y3 = at[3][k];
            const float y4 = at[4][k], y5 = at[5][k], y6 = at[6][k], y7 = at[7][k];
            const __m256 y = _mm256_setr_ps(y0, y1, y2, y3, y4, y5, y6, y7);
            state = _mm256_add_ps(state, _mm256_mul_ps(_mm256_sub_ps(y, state), a));
            if constexpr (flushEach)
                state = flushLanes8(state);
            const __m256 rest = _mm256_sub_ps(one, a);
            alignas(32) float written[8];
            _mm256_store_ps(written, flushLanes8(_mm256_add_ps(
                                         _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(rest, y), _mm256_mul_ps(a, state)), gain),
                                         x)));
            for (size_t j = 0; j < 8; ++j)
                at[j][k] = written[j];
            sum[n + k] = (((((((sum[n + k] + y0) + y1) + y2) + y3) + y4) + y5) + y6) + y7;
        }
        if (moveOn(lengths, positions, run))
            state = flushLanes8(state);
        n += run;
    }
    _mm256_storeu_ps(states, state);
}

// combRowsEight for both channels (the left's eight lines, then the right's), their damping
// steps taken in turns: each step waits only for the one before it in its own channel, so the
// two chains run side by side instead of one after the other. The way back to the lines goes by
// fours within each half of a register and stores halves: the loop waits on the one pipe that
// moves values across the halves, and a half's store takes it off that pipe.
template <bool steady, bool flushEach>
ZARVIK_AVX2_TARGET forcedinline void combRowsEightPair(float* const* at, int k, __m256 (&state)[2],
                                                       const __m256 (&gain)[2], const float* lanes,
                                                       __m256 steadyAmount, __m256 steadyRest,
                                                       const float* const* inputs, float* const* sums, int n) noexcept
{
    __m256 r[2][8], total[2];
#pragma GCC unroll 2
    for (size_t c = 0; c < 2; ++c)
    {
        total[c] = _mm256_loadu_ps(sums[c] + n + k);
#pragma GCC unroll 8
        for (size_t j = 0; j < 8; ++j)
        {
            r[c][j] = _mm256_loadu_ps(at[8 * c + j] + k);
            total[c] = _mm256_add_ps(total[c], r[c][j]);
        }
        simd::transposeEight(r[c]);
    }
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i)
    {
        __m256 a, rest;
        dampingOf<steady>(lanes + 8 * k, i, steadyAmount, steadyRest, a, rest);
#pragma GCC unroll 2
        for (size_t c = 0; c < 2; ++c)
            r[c][(size_t) i] = combStepEight<flushEach>(state[c], r[c][(size_t) i], a, rest, gain[c]);
    }
#pragma GCC unroll 2
    for (size_t c = 0; c < 2; ++c)
    {
        // Each register then holds four samples of comb j in its low half and the same four of
        // comb j + 4 in its high half, each fed the same four inputs.
        __m256 first[4] { r[c][0], r[c][1], r[c][2], r[c][3] }, second[4] { r[c][4], r[c][5], r[c][6], r[c][7] };
        transposeHalves(first);
        transposeHalves(second);
        const float* const x = inputs[c] + n + k;
        const __m256 xFirst = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(x));
        const __m256 xSecond = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(x + 4));
        float* const* const rowsOf = at + 8 * c;
#pragma GCC unroll 4
        for (size_t j = 0; j < 4; ++j)
        {
            const __m256 a = flushLanes8(_mm256_add_ps(first[j], xFirst));
            const __m256 b = flushLanes8(_mm256_add_ps(second[j], xSecond));
            _mm_storeu_ps(rowsOf[j] + k, _mm256_castps256_ps128(a));
            _mm_storeu_ps(rowsOf[j + 4] + k, _mm256_extractf128_ps(a, 1));
            _mm_storeu_ps(rowsOf[j] + k + 4, _mm256_castps256_ps128(b));
            _mm_storeu_ps(rowsOf[j + 4] + k + 4, _mm256_extractf128_ps(b, 1));
        }
        _mm256_storeu_ps(sums[c] + n + k, total[c]);
    }
}

// eightCombPieceWide for both channels in one loop, each with its own input and sum: the two
// damping chains are independent, so the second's steps fill the time the first's wait for
// each other. Lines, lengths, positions, states and gains hold the left channel's eight, then
// the right's. A run ends at the first turn of any of the sixteen lines, and a channel's states
// are flushed only when one of its own lines turns, so each channel computes what it computes
// alone.
template <bool steady, bool flushEach>
ZARVIK_AVX2_TARGET void combPairPieceWide(float* const* lines, const int* lengths, int* positions, float* states,
                                          const float* gains, const float* const* inputs, const float* damping,
                                          const float* dampingLanes, float* const* sums, int count) noexcept
{
    __m256 state[2] = { _mm256_loadu_ps(states), _mm256_loadu_ps(states + 8) };
    const __m256 gain[2] = { _mm256_loadu_ps(gains), _mm256_loadu_ps(gains + 8) };
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 steadyAmount = _mm256_broadcast_ss(dampingLanes);
    const __m256 steadyRest = _mm256_broadcast_ss(dampingLanes + 4);
    for (int n = 0; n < count;)
    {
        float* at[16];
        const int run = runToTurn(lines + 8, lengths + 8, positions + 8, at + 8,
                                  runToTurn(lines, lengths, positions, at, count - n));
        const float* const lanes = steady ? dampingLanes : dampingLanes + 8 * n;
        int k = 0;
        for (; k + 8 <= run; k += 8)
            combRowsEightPair<steady, flushEach>(at, k, state, gain, lanes, steadyAmount, steadyRest, inputs, sums, n);
        if (k + 4 <= run)
        {
            for (size_t c = 0; c < 2; ++c)
                combRowsFour<steady, flushEach>(at + 8 * c, k, state[c], gain[c], lanes, steadyAmount, steadyRest,
                                                inputs[c] + n, sums[c] + n);
            k += 4;
        }
        for (; k < run; ++k)
        {
            const __m256 a = _mm256_set1_ps(damping[n + k]);
            const __m256 rest = _mm256_sub_ps(one, a);
            for (size_t c = 0; c < 2; ++c)
            {
                float* const* const row = at + 8 * c;
                const __m256 x = _mm256_set1_ps(inputs[c][n + k]);
                const float y0 = row[0][k], y1 = row[1][k], y2 = row[2][k], y3 = row[3][k];
                const float y4 = row[4][k], y5 = row[5][k], y6 = row[6][k], y7 = row[7][k];
                const __m256 y = _mm256_setr_ps(y0, y1, y2, y3, y4, y5, y6, y7);
                state[c] = _mm256_add_ps(state[c], _mm256_mul_ps(_mm256_sub_ps(y, state[c]), a));
                if constexpr (flushEach)
                    state[c] = flushLanes8(state[c]);
                alignas(32) float written[8];
                _mm256_store_ps(written, flushLanes8(_mm256_add_ps(
                                             _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(rest, y), _mm256_mul_ps(a, state[c])),
                                                           gain[c]),
                                             x)));
                for (size_t j = 0; j < 8; ++j)
                    row[j][k] = written[j];
                float& s = sums[c][n + k];
                s = (((((((s + y0) + y1) + y2) + y3) + y4) + y5) + y6) + y7;
            }
        }
        for (size_t c = 0; c < 2; ++c)
            if (moveOn(lengths + 8 * c, positions + 8 * c, run))
                state[c] = flushLanes8(state[c]);
        n += run;
    }
    _mm256_storeu_ps(states, state[0]);
    _mm256_storeu_ps(states + 8, state[1]);
}
#endif
#if defined(__SSE2__)
// Lanes at or past the line's end, by less than a length, moved back by one length.
inline __m128i wrapLanes(__m128i index, __m128i length) noexcept
{
    return _mm_sub_epi32(index, _mm_andnot_si128(_mm_cmplt_epi32(index, length), length));
}

// The position of fxmath::readBehind on four lanes. A position is negative by less than the
// line, so one wrap is all its loop ever does; adding zero to a position that is not negative
// changes nothing, as it is never -0.
inline __m128 positionLanes(__m128 index, __m128 distance, int len) noexcept
{
    const __m128 position = _mm_sub_ps(index, distance);
    return _mm_add_ps(position,
                      _mm_and_ps(_mm_cmplt_ps(position, _mm_setzero_ps()), _mm_set1_ps(static_cast<float>(len))));
}

// The line at four positions (at most one length past the end) and at the position after each.
inline void gatherLanes(const float* line, int len, __m128i whole, __m128& here, __m128& after) noexcept
{
    const __m128i length = _mm_set1_epi32(len);
    whole = wrapLanes(whole, length);
    __m128i next = _mm_add_epi32(whole, _mm_set1_epi32(1));
    next = _mm_and_si128(next, _mm_cmplt_epi32(next, length));
    alignas(16) int at[4], following[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(at), whole);
    _mm_store_si128(reinterpret_cast<__m128i*>(following), next);
    here = _mm_setr_ps(line[at[0]], line[at[1]], line[at[2]], line[at[3]]);
    after = _mm_setr_ps(line[following[0]], line[following[1]], line[following[2]], line[following[3]]);
}

// fxmath::readBehind at four distances at once, the same arithmetic lane by lane.
inline void readBehindLanes(const float* line, int len, int index, __m128 distance, float* out) noexcept
{
    const __m128 position = positionLanes(_mm_set1_ps(static_cast<float>(index)), distance, len);
    const __m128i whole = _mm_cvttps_epi32(position);
    const __m128 frac = _mm_sub_ps(position, _mm_cvtepi32_ps(whole));
    __m128 a, b;
    gatherLanes(line, len, whole, a, b);
    _mm_storeu_ps(out, _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), frac)));
}

// fxmath::readBehind of four samples in a row: lane k reads `distance` behind index k, the
// same arithmetic lane by lane. Four positions in a row are loaded as two vectors; the rare
// four that are not (a wrap, or a rounding across an integer where the float spacing grows)
// are read one by one.
inline __m128 readBehindRow(const float* line, int len, __m128 index, __m128 distance) noexcept
{
    const __m128 position = positionLanes(index, distance, len);
    const __m128i whole = _mm_cvttps_epi32(position);
    const __m128 frac = _mm_sub_ps(position, _mm_cvtepi32_ps(whole));
    const int first = _mm_cvtsi128_si32(whole);
    const __m128i inRow = _mm_cmpeq_epi32(whole, _mm_add_epi32(_mm_set1_epi32(first), _mm_setr_epi32(0, 1, 2, 3)));
    __m128 a, b;
    if (first <= len - 5 && _mm_movemask_ps(_mm_castsi128_ps(inRow)) == 15)
    {
        a = _mm_loadu_ps(line + first);
        b = _mm_loadu_ps(line + first + 1);
    }
    else
        gatherLanes(line, len, whole, a, b);
    return _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), frac));
}

// Four consecutive line indices from `at`, wrapped, as floats.
inline __m128 rowIndex(int at, int len) noexcept
{
    return _mm_cvtepi32_ps(wrapLanes(_mm_add_epi32(_mm_set1_epi32(at), _mm_setr_epi32(0, 1, 2, 3)), _mm_set1_epi32(len)));
}

// One read of the pre-delay line over a settled piece, a fixed distance behind each sample's
// index. Where every position it takes in the piece lies in one binade of the floats, each is
// the first plus the sample's offset exactly (the spacing there divides one half, as the line
// is far shorter than 2^22 samples, so every index rounds alike), the whole parts run in a row
// and the fraction is one number: the read is then two loads and the interpolation.
struct PieceRead
{
    __m128 distance;
    const float* row = nullptr; // where the first sample reads, when the fraction is one number
    __m128 fraction;

    void settle(const float* line, int len, float behind, int from, int samples) noexcept
    {
        distance = _mm_set1_ps(behind);
        row = nullptr;
        const float first = static_cast<float>(from) - behind;
        const float last = static_cast<float>(from + samples - 1) - behind;
        std::uint32_t firstBits, lastBits;
        std::memcpy(&firstBits, &first, sizeof first);
        std::memcpy(&lastBits, &last, sizeof last);
        if (first > 0.0f && firstBits >> 23 == lastBits >> 23 && static_cast<int>(last) + 1 < len)
        {
            const int whole = static_cast<int>(first);
            row = line + whole;
            fraction = _mm_set1_ps(first - static_cast<float>(whole));
        }
    }
    // Samples n to n + 3; index holds their indices as floats.
    __m128 read(const float* line, int len, int n, __m128 index) const noexcept
    {
        if (row == nullptr)
            return readBehindRow(line, len, index, distance);
        const __m128 a = _mm_loadu_ps(row + n);
        return _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(row + n + 1), a), fraction));
    }
};

// The pre-delay line, its read and the early taps once the pre-delay has settled, four samples
// at a time: the four writes come first, then the reads of the four. The sample-by-sample loop
// reads a sample's pre-delay after its write and its taps after moving on; the caller makes
// sure that the pre-delay is at least one sample and at most len - 4, and every tap at least two
// and at most len - 3, so that no read of one of the four meets a write of a later one.
struct SettledReads
{
    float* line;
    int len;
    float delay;
    const float* tapDistances;
    const float* tapLeft;
    const float* tapRight;
    int tapCount;
    bool wide; // the 256-bit kernels
};

// readSettledRows over a piece none of whose indices reaches the line's end and whose every
// read takes its fraction once: the same operations, the taps unrolled.
template <size_t taps>
void readRowsAtOnce(float* line, const PieceRead& delayRead, const PieceRead* tapReads, const float* tapLeft,
                    const float* tapRight, int at, const float* inL, const float* inR, float* delayed,
                    float* earlyLeft, float* earlyRight, int rows, int first) noexcept
{
    const float* row[taps];
    __m128 fraction[taps], gainLeft[taps], gainRight[taps];
    for (size_t t = 0; t < taps; ++t)
    {
        row[t] = tapReads[t].row;
        fraction[t] = tapReads[t].fraction;
        gainLeft[t] = _mm_set1_ps(tapLeft[t]);
        gainRight[t] = _mm_set1_ps(tapRight[t]);
    }
    const float* const delayRow = delayRead.row;
    const __m128 delayFraction = delayRead.fraction;
    const __m128 half = _mm_set1_ps(0.5f);
    float* const written = line + at;
    for (int n = first; n < rows; n += 4)
    {
        const __m128 left = _mm_loadu_ps(inL + n);
        const __m128 right = inR != nullptr ? _mm_loadu_ps(inR + n) : left;
        _mm_storeu_ps(written + n, _mm_mul_ps(_mm_add_ps(left, right), half));
        const __m128 d = _mm_loadu_ps(delayRow + n);
        _mm_storeu_ps(delayed + n, _mm_add_ps(d, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(delayRow + n + 1), d), delayFraction)));
        __m128 eL = _mm_setzero_ps(), eR = _mm_setzero_ps();
#pragma GCC unroll 8
        for (size_t t = 0; t < taps; ++t)
        {
            const __m128 a = _mm_loadu_ps(row[t] + n);
            const __m128 reading = _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(row[t] + n + 1), a), fraction[t]));
            eL = _mm_add_ps(eL, _mm_mul_ps(reading, gainLeft[t]));
            eR = _mm_add_ps(eR, _mm_mul_ps(reading, gainRight[t]));
        }
        _mm_storeu_ps(earlyLeft + n, eL);
        _mm_storeu_ps(earlyRight + n, eR);
    }
}

// A settled read of samples n to n + 7 from its row: each between the row's sample and the
// next one, at fraction.
ZARVIK_AVX2_TARGET forcedinline __m256 rowReadWide(const float* row, __m256 fraction, int n) noexcept
{
    const __m256 a = _mm256_loadu_ps(row + n);
    return _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(row + n + 1), a), fraction));
}

// readRowsAtOnce eight samples at a time, the rest four at a time. As every read lies behind the
// line's start, no read of one of the eight meets the write of a later one.
template <size_t taps>
ZARVIK_AVX2_TARGET void readRowsAtOnceWide(float* line, const PieceRead& delayRead, const PieceRead* tapReads,
                                           const float* tapLeft, const float* tapRight, int at, const float* inL,
                                           const float* inR, float* delayed, float* earlyLeft, float* earlyRight,
                                           int rows, int first) noexcept
{
    const float* row[taps];
    __m256 fraction[taps], gainLeft[taps], gainRight[taps];
    for (size_t t = 0; t < taps; ++t)
    {
        row[t] = tapReads[t].row;
        fraction[t] = _mm256_set1_ps(_mm_cvtss_f32(tapReads[t].fraction));
        gainLeft[t] = _mm256_set1_ps(tapLeft[t]);
        gainRight[t] = _mm256_set1_ps(tapRight[t]);
    }
    const float* const delayRow = delayRead.row;
    const __m256 delayFraction = _mm256_set1_ps(_mm_cvtss_f32(delayRead.fraction));
    const __m256 half = _mm256_set1_ps(0.5f);
    float* const written = line + at;
    int n = first;
    for (; n + 8 <= rows; n += 8)
    {
        const __m256 left = _mm256_loadu_ps(inL + n);
        const __m256 right = inR != nullptr ? _mm256_loadu_ps(inR + n) : left;
        _mm256_storeu_ps(written + n, _mm256_mul_ps(_mm256_add_ps(left, right), half));
        _mm256_storeu_ps(delayed + n, rowReadWide(delayRow, delayFraction, n));
        __m256 eL = _mm256_setzero_ps(), eR = _mm256_setzero_ps();
#pragma GCC unroll 8
        for (size_t t = 0; t < taps; ++t)
        {
            const __m256 reading = rowReadWide(row[t], fraction[t], n);
            eL = _mm256_add_ps(eL, _mm256_mul_ps(reading, gainLeft[t]));
            eR = _mm256_add_ps(eR, _mm256_mul_ps(reading, gainRight[t]));
        }
        _mm256_storeu_ps(earlyLeft + n, eL);
        _mm256_storeu_ps(earlyRight + n, eR);
    }
    if (n < rows)
        readRowsAtOnce<taps>(line, delayRead, tapReads, tapLeft, tapRight, at, inL, inR, delayed, earlyLeft, earlyRight,
                             rows, n);
}

// readBehindRow on eight samples in a row.
ZARVIK_AVX2_TARGET forcedinline __m256 readBehindRowWide(const float* line, int len, __m256 index, __m256 distance) noexcept
{
    __m256 position = _mm256_sub_ps(index, distance);
    position = _mm256_add_ps(position, _mm256_and_ps(_mm256_cmp_ps(position, _mm256_setzero_ps(), _CMP_LT_OQ),
                                                     _mm256_set1_ps(static_cast<float>(len))));
    const __m256i whole = _mm256_cvttps_epi32(position);
    const __m256 frac = _mm256_sub_ps(position, _mm256_cvtepi32_ps(whole));
    const int first = _mm_cvtsi128_si32(_mm256_castsi256_si128(whole));
    const __m256i inRow = _mm256_cmpeq_epi32(whole, _mm256_add_epi32(_mm256_set1_epi32(first),
                                                                    _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
    __m256 a, b;
    if (first <= len - 9 && _mm256_movemask_ps(_mm256_castsi256_ps(inRow)) == 255)
    {
        a = _mm256_loadu_ps(line + first);
        b = _mm256_loadu_ps(line + first + 1);
    }
    else
    {
        const __m256i length = _mm256_set1_epi32(len);
        const __m256i wrapped = _mm256_sub_epi32(whole, _mm256_andnot_si256(_mm256_cmpgt_epi32(length, whole), length));
        __m256i next = _mm256_add_epi32(wrapped, _mm256_set1_epi32(1));
        next = _mm256_and_si256(next, _mm256_cmpgt_epi32(length, next));
        alignas(32) int at[8], following[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(at), wrapped);
        _mm256_store_si256(reinterpret_cast<__m256i*>(following), next);
        a = _mm256_setr_ps(line[at[0]], line[at[1]], line[at[2]], line[at[3]], line[at[4]], line[at[5]], line[at[6]],
                           line[at[7]]);
        b = _mm256_setr_ps(line[following[0]], line[following[1]], line[following[2]], line[following[3]],
                           line[following[4]], line[following[5]], line[following[6]], line[following[7]]);
    }
    return _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), frac));
}

// PieceRead::read on samples n to n + 7.
ZARVIK_AVX2_TARGET forcedinline __m256 pieceReadWide(const PieceRead& read, const float* line, int len, int n,
                                                     __m256 index) noexcept
{
    if (read.row == nullptr)
        return readBehindRowWide(line, len, index, _mm256_set1_ps(_mm_cvtss_f32(read.distance)));
    return rowReadWide(read.row, _mm256_set1_ps(_mm_cvtss_f32(read.fraction)), n);
}

// readSettledRows' tap-by-tap loop eight samples at a time over a piece none of whose indices
// reaches the line's end, for `taps` taps, each read's constants taken once; returns the
// samples done. The caller makes sure that the pre-delay is at most len - 8 and every tap at
// most len - 7, so that no read of one of the eight meets a write of a later one.
template <size_t taps>
ZARVIK_AVX2_TARGET int readRowsByTapWide(float* line, int len, const PieceRead& delayRead, const PieceRead* tapReads,
                                         const float* tapLeft, const float* tapRight, int at, const float* inL,
                                         const float* inR, float* delayed, float* earlyLeft, float* earlyRight,
                                         int rows) noexcept
{
    constexpr size_t room = std::max<size_t>(taps, 1);
    const float* row[room];
    __m256 step[room], gainLeft[room], gainRight[room];
    for (size_t t = 0; t < taps; ++t)
    {
        row[t] = tapReads[t].row;
        // A settled read's fraction, or an unsettled one's distance.
        step[t] = _mm256_set1_ps(_mm_cvtss_f32(row[t] != nullptr ? tapReads[t].fraction : tapReads[t].distance));
        gainLeft[t] = _mm256_set1_ps(tapLeft[t]);
        gainRight[t] = _mm256_set1_ps(tapRight[t]);
    }
    const __m256 half = _mm256_set1_ps(0.5f);
    int n = 0;
    for (; n + 8 <= rows; n += 8)
    {
        const __m256 left = _mm256_loadu_ps(inL + n);
        const __m256 right = inR != nullptr ? _mm256_loadu_ps(inR + n) : left;
        _mm256_storeu_ps(line + at + n, _mm256_mul_ps(_mm256_add_ps(left, right), half));
        const __m256 index = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(at + n),
                                                                 _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
        _mm256_storeu_ps(delayed + n, pieceReadWide(delayRead, line, len, n, index));
        const __m256 tapIndex = _mm256_add_ps(index, _mm256_set1_ps(1.0f));
        __m256 eL = _mm256_setzero_ps(), eR = _mm256_setzero_ps();
#pragma GCC unroll 8
        for (size_t t = 0; t < taps; ++t)
        {
            const __m256 reading =
                row[t] != nullptr ? rowReadWide(row[t], step[t], n) : readBehindRowWide(line, len, tapIndex, step[t]);
            eL = _mm256_add_ps(eL, _mm256_mul_ps(reading, gainLeft[t]));
            eR = _mm256_add_ps(eR, _mm256_mul_ps(reading, gainRight[t]));
        }
        _mm256_storeu_ps(earlyLeft + n, eL);
        _mm256_storeu_ps(earlyRight + n, eR);
    }
    return n;
}

// Runs whole fours only; returns the samples done. With noWrap the caller has made sure that
// no index of the piece reaches the line's end.
template <bool noWrap>
int readSettledRows(const SettledReads& r, int& writeAt, const float* inL, const float* inR, float* delayed,
                    float* earlyLeft, float* earlyRight, int count) noexcept
{
    float* const line = r.line;
    const int len = r.len, tapCount = r.tapCount, rows = count & ~3;
    int at = writeAt;
    PieceRead delayRead, tapReads[8];
    __m128 gainLeft[8], gainRight[8];
    if constexpr (noWrap)
        delayRead.settle(line, len, r.delay, at, rows);
    else
        delayRead.distance = _mm_set1_ps(r.delay);
    for (int t = 0; t < tapCount; ++t)
    {
        if constexpr (noWrap)
            tapReads[t].settle(line, len, r.tapDistances[t], at + 1, rows);
        else
            tapReads[t].distance = _mm_set1_ps(r.tapDistances[t]);
        gainLeft[t] = _mm_set1_ps(r.tapLeft[t]);
        gainRight[t] = _mm_set1_ps(r.tapRight[t]);
    }
    if constexpr (noWrap)
    {
        bool atOnce = delayRead.row != nullptr;
        for (int t = 0; t < tapCount; ++t)
            atOnce = atOnce && tapReads[t].row != nullptr;
        if (atOnce && tapCount >= 1 && tapCount <= 8)
        {
            const auto run = [&](auto read) noexcept {
                read(line, delayRead, tapReads, r.tapLeft, r.tapRight, at, inL, inR, delayed, earlyLeft, earlyRight, rows,
                     0);
            };
            const auto pick = [&](auto taps) noexcept {
                constexpr size_t t = decltype(taps)::value;
                r.wide ? run(readRowsAtOnceWide<t>) : run(readRowsAtOnce<t>);
            };
            switch (tapCount)
            {
                case 1: pick(std::integral_constant<size_t, 1> {}); break;
                case 2: pick(std::integral_constant<size_t, 2> {}); break;
                case 3: pick(std::integral_constant<size_t, 3> {}); break;
                case 4: pick(std::integral_constant<size_t, 4> {}); break;
                case 5: pick(std::integral_constant<size_t, 5> {}); break;
                case 6: pick(std::integral_constant<size_t, 6> {}); break;
                case 7: pick(std::integral_constant<size_t, 7> {}); break;
                default: pick(std::integral_constant<size_t, 8> {}); break;
            }
            writeAt = at + rows;
            return rows;
        }
    }
    int done = 0;
    if constexpr (noWrap)
    {
        bool fitsEight = r.wide && r.delay <= static_cast<float>(len - 8);
        for (int t = 0; t < tapCount; ++t)
            fitsEight = fitsEight && r.tapDistances[t] <= static_cast<float>(len - 7);
        if (fitsEight)
        {
            const auto pick = [&](auto taps) noexcept {
                return readRowsByTapWide<decltype(taps)::value>(line, len, delayRead, tapReads, r.tapLeft, r.tapRight,
                                                                at, inL, inR, delayed, earlyLeft, earlyRight, rows);
            };
            switch (tapCount)
            {
                case 0: done = pick(std::integral_constant<size_t, 0> {}); break;
                case 1: done = pick(std::integral_constant<size_t, 1> {}); break;
                case 2: done = pick(std::integral_constant<size_t, 2> {}); break;
                case 3: done = pick(std::integral_constant<size_t, 3> {}); break;
                case 4: done = pick(std::integral_constant<size_t, 4> {}); break;
                case 5: done = pick(std::integral_constant<size_t, 5> {}); break;
                case 6: done = pick(std::integral_constant<size_t, 6> {}); break;
                case 7: done = pick(std::integral_constant<size_t, 7> {}); break;
                default: done = pick(std::integral_constant<size_t, 8> {}); break;
            }
            at += done;
        }
    }
    const __m128 half = _mm_set1_ps(0.5f);
    for (int n = done; n < rows; n += 4)
    {
        const __m128 left = _mm_loadu_ps(inL + n);
        const __m128 right = inR != nullptr ? _mm_loadu_ps(inR + n) : left;
        const __m128 written = _mm_mul_ps(_mm_add_ps(left, right), half);
        if (noWrap || at + 4 <= len)
            _mm_storeu_ps(line + at, written);
        else
        {
            alignas(16) float four[4];
            _mm_store_ps(four, written);
            for (int k = 0; k < 4; ++k)
                line[at + k < len ? at + k : at + k - len] = four[k];
        }
        const __m128 index = rowIndex(at, len);
        _mm_storeu_ps(delayed + n, delayRead.read(line, len, n, index));

        // The taps read behind the position after each sample's own.
        const __m128 tapIndex = noWrap ? _mm_add_ps(index, _mm_set1_ps(1.0f)) : rowIndex(at + 1 < len ? at + 1 : 0, len);
        __m128 eL = _mm_setzero_ps(), eR = _mm_setzero_ps();
        for (int t = 0; t < tapCount; ++t)
        {
            const __m128 reading = tapReads[t].read(line, len, n, tapIndex);
            eL = _mm_add_ps(eL, _mm_mul_ps(reading, gainLeft[t]));
            eR = _mm_add_ps(eR, _mm_mul_ps(reading, gainRight[t]));
        }
        _mm_storeu_ps(earlyLeft + n, eL);
        _mm_storeu_ps(earlyRight + n, eR);
        at = at + 4 < len ? at + 4 : at + 4 - len;
    }
    writeAt = at;
    return rows;
}

// The output's constants once its smoothers have settled.
struct SettledMix
{
    float lateLevel, earlyLevel, output, width, wetGain, dryGain;
    fxmath::CutFilters filters;
};

// One sample of the cut filters, left and right in lanes 0 and 1: the same arithmetic as
// the general loop's, the states being serial chains from sample to sample.
template <bool lowOn, bool highOn>
forcedinline __m128 cutStep(__m128 v, __m128& low, __m128& high, __m128 lowCoefficient, __m128 highCoefficient) noexcept
{
    if constexpr (lowOn)
    {
        low = _mm_add_ps(low, _mm_mul_ps(_mm_sub_ps(v, low), lowCoefficient));
        v = _mm_sub_ps(v, low);
    }
    // The high-cut state follows even while off, so switching it on never jumps.
    const __m128 smoothed = _mm_add_ps(high, _mm_mul_ps(_mm_sub_ps(v, high), highCoefficient));
    high = flushLanes(smoothed);
    return highOn ? smoothed : v;
}

// Both cut filters of left and right in one register: the low cut of a sample in lanes 0 and 1,
// the high cut of the sample before, fed what the low cut passed, in lanes 2 and 3. Each lane
// does what the general loop does; only the high-cut lanes are flushed, as the limits' low
// lanes stop no value. A step that only the low or only the high cut takes keeps the other's
// state. Returns the filtered values before the flush: the high cut's output in lanes 2 and 3.
struct PairedCuts
{
    __m128 state;         // low left, low right, high left, high right
    __m128 passed;        // lanes 0 and 1: what the low cut passed at the last step
    __m128 coefficients;  // low, low, high, high
    __m128i limits;

    template <bool lowStep, bool highStep>
    forcedinline __m128 step(__m128 pair) noexcept
    {
        const __m128 x = _mm_movelh_ps(pair, passed);
        const __m128 smoothed = _mm_add_ps(state, _mm_mul_ps(_mm_sub_ps(x, state), coefficients));
        const __m128 flushed = flushLanesAbove(smoothed, limits);
        if constexpr (lowStep && highStep)
            state = flushed;
        else if constexpr (lowStep)
            state = _mm_shuffle_ps(flushed, state, _MM_SHUFFLE(3, 2, 1, 0));
        else
            state = _mm_shuffle_ps(state, flushed, _MM_SHUFFLE(3, 2, 1, 0));
        if constexpr (lowStep)
            passed = _mm_sub_ps(x, smoothed);
        return smoothed;
    }
    static __m128i flushLimits() noexcept { return _mm_setr_epi32(0x7fffffff, 0x7fffffff, flushLimit, flushLimit); }
};

// The output of a piece's whole fours once every smoother of the output has settled: the
// per-sample arithmetic of the general loop with constant levels, four samples side by side
// where no state runs from sample to sample, and left and right side by side in the cut
// filters and followers, whose states do. Returns the samples done.
template <bool lowOn, bool highOn>
int mixSettledRows(const SettledMix& m, float (*late)[pieceSize], const float* earlyLeft, const float* earlyRight,
                   float* low, float* high, float* outL, float* outR, float& followLeft, float& followRight,
                   int count) noexcept
{
    const int rows = count & ~3;
    const __m128 lateLevel = _mm_set1_ps(m.lateLevel), earlyLevel = _mm_set1_ps(m.earlyLevel);
    const __m128 lowCoefficient = _mm_set1_ps(m.filters.lowCoefficient);
    const __m128 highCoefficient = _mm_set1_ps(m.filters.highCoefficient);
    const __m128 output = _mm_set1_ps(m.output), width = _mm_set1_ps(m.width), half = _mm_set1_ps(0.5f);
    const __m128 wetGain = _mm_set1_ps(m.wetGain), dryGain = _mm_set1_ps(m.dryGain);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 fall = _mm_set1_ps(0.995f);
    __m128 lowState = _mm_setr_ps(low[0], low[1], 0.0f, 0.0f), highState = _mm_setr_ps(high[0], high[1], 0.0f, 0.0f);
    __m128 follow = _mm_setr_ps(followLeft, followRight, 0.0f, 0.0f);
    const auto levels = [&](int n, const float* lateLine, const float* earlyLine) noexcept {
        return _mm_add_ps(_mm_mul_ps(lateLevel, _mm_loadu_ps(lateLine + n)),
                          _mm_mul_ps(earlyLevel, _mm_loadu_ps(earlyLine + n)));
    };
    // With the low cut on, both cuts share a register, one sample apart: a row's first sample
    // has been through the low cut at the end of the row before.
    PairedCuts paired { _mm_setr_ps(low[0], low[1], high[0], high[1]), _mm_setzero_ps(),
                        _mm_setr_ps(m.filters.lowCoefficient, m.filters.lowCoefficient, m.filters.highCoefficient,
                                    m.filters.highCoefficient),
                        PairedCuts::flushLimits() };
    __m128 vL = _mm_setzero_ps(), vR = _mm_setzero_ps();
    if constexpr (lowOn)
        if (rows > 0)
        {
            vL = levels(0, late[0], earlyLeft);
            vR = levels(0, late[1], earlyRight);
            paired.step<true, false>(_mm_unpacklo_ps(vL, vR));
        }
    const auto row = [&](int n, auto last) noexcept
    {
        if constexpr (!lowOn)
        {
            vL = levels(n, late[0], earlyLeft);
            vR = levels(n, late[1], earlyRight);
        }
        // Samples 0 and 1, then 2 and 3, as left-right pairs.
        const __m128 pairs01 = _mm_unpacklo_ps(vL, vR), pairs23 = _mm_unpackhi_ps(vL, vR);
        __m128 cut01, cut23;
        if constexpr (lowOn)
        {
            const __m128 passed0 = paired.passed;
            const __m128 s1 = paired.step<true, true>(_mm_movehl_ps(pairs01, pairs01));
            const __m128 passed1 = paired.passed;
            const __m128 s2 = paired.step<true, true>(pairs23);
            const __m128 passed2 = paired.passed;
            const __m128 s3 = paired.step<true, true>(_mm_movehl_ps(pairs23, pairs23));
            const __m128 passed3 = paired.passed;
            __m128 s4;
            if constexpr (!decltype(last)::value)
            {
                vL = levels(n + 4, late[0], earlyLeft);
                vR = levels(n + 4, late[1], earlyRight);
                s4 = paired.step<true, true>(_mm_unpacklo_ps(vL, vR));
            }
            else
                s4 = paired.step<false, true>(_mm_setzero_ps());
            if constexpr (highOn)
            {
                cut01 = _mm_movehl_ps(s2, s1);
                cut23 = _mm_movehl_ps(s4, s3);
            }
            else
            {
                cut01 = _mm_movelh_ps(passed0, passed1);
                cut23 = _mm_movelh_ps(passed2, passed3);
            }
        }
        else
        {
            const __m128 c0 = cutStep<lowOn, highOn>(pairs01, lowState, highState, lowCoefficient, highCoefficient);
            const __m128 c1 = cutStep<lowOn, highOn>(_mm_movehl_ps(pairs01, pairs01), lowState, highState,
                                                     lowCoefficient, highCoefficient);
            const __m128 c2 = cutStep<lowOn, highOn>(pairs23, lowState, highState, lowCoefficient, highCoefficient);
            const __m128 c3 = cutStep<lowOn, highOn>(_mm_movehl_ps(pairs23, pairs23), lowState, highState,
                                                     lowCoefficient, highCoefficient);
            cut01 = _mm_movelh_ps(c0, c1);
            cut23 = _mm_movelh_ps(c2, c3);
        }
        const __m128 l = flushLanes(_mm_mul_ps(output, _mm_shuffle_ps(cut01, cut23, _MM_SHUFFLE(2, 0, 2, 0))));
        const __m128 r = flushLanes(_mm_mul_ps(output, _mm_shuffle_ps(cut01, cut23, _MM_SHUFFLE(3, 1, 3, 1))));

        const __m128 inL = _mm_loadu_ps(outL + n);
        const __m128 inR = outR != nullptr ? _mm_loadu_ps(outR + n) : inL;
        const __m128 mid = _mm_mul_ps(_mm_add_ps(l, r), half);
        const __m128 side = _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(l, r), half), width);
        const __m128 wetLeft = _mm_add_ps(mid, side);
        const __m128 wetRight = _mm_sub_ps(mid, side);
        _mm_storeu_ps(outL + n, fxmath::guardLanes(_mm_add_ps(_mm_mul_ps(wetGain, wetLeft), _mm_mul_ps(dryGain, inL))));
        if (outR != nullptr)
            _mm_storeu_ps(outR + n, fxmath::guardLanes(_mm_add_ps(_mm_mul_ps(wetGain, wetRight), _mm_mul_ps(dryGain, inR))));

        // std::max(f * 0.995f, level) keeps f * 0.995f unless level is larger, as _mm_max_ps does
        // with the level first.
        const __m128 levelL = _mm_mul_ps(_mm_and_ps(wetLeft, magnitude), wetGain);
        const __m128 levelR = _mm_mul_ps(_mm_and_ps(wetRight, magnitude), wetGain);
        const __m128 levels01 = _mm_unpacklo_ps(levelL, levelR), levels23 = _mm_unpackhi_ps(levelL, levelR);
        follow = _mm_max_ps(levels01, _mm_mul_ps(follow, fall));
        follow = _mm_max_ps(_mm_movehl_ps(levels01, levels01), _mm_mul_ps(follow, fall));
        follow = _mm_max_ps(levels23, _mm_mul_ps(follow, fall));
        follow = _mm_max_ps(_mm_movehl_ps(levels23, levels23), _mm_mul_ps(follow, fall));
    };
    int n = 0;
    for (; n + 4 < rows; n += 4)
        row(n, std::false_type {});
    if (n < rows)
        row(n, std::true_type {});
    alignas(16) float lanes[4];
    if constexpr (lowOn)
    {
        _mm_store_ps(lanes, paired.state);
        low[0] = lanes[0];
        low[1] = lanes[1];
        high[0] = lanes[2];
        high[1] = lanes[3];
    }
    else
    {
        _mm_store_ps(lanes, lowState);
        low[0] = lanes[0];
        low[1] = lanes[1];
        _mm_store_ps(lanes, highState);
        high[0] = lanes[0];
        high[1] = lanes[1];
    }
    _mm_store_ps(lanes, follow);
    followLeft = lanes[0];
    followRight = lanes[1];
    return rows;
}

// A settled piece's output levels of samples n to n + 7, as mixSettledRows computes them.
ZARVIK_AVX2_TARGET forcedinline __m256 levelsWide(__m256 lateLevel, __m256 earlyLevel, const float* lateLine,
                                                  const float* earlyLine, int n) noexcept
{
    return _mm256_add_ps(_mm256_mul_ps(lateLevel, _mm256_loadu_ps(lateLine + n)),
                         _mm256_mul_ps(earlyLevel, _mm256_loadu_ps(earlyLine + n)));
}

// The high cut's state after one step, flushed as the general loop flushes it: the step's value
// is the cut's output either way.
forcedinline __m128 highCutStep(__m128 high, __m128 passed, __m128 coefficient, __m128& smoothed) noexcept
{
    smoothed = _mm_add_ps(high, _mm_mul_ps(_mm_sub_ps(passed, high), coefficient));
    return flushLanes(smoothed);
}

// Eight steps of a cut, left and right in lanes 0 and 1 of each, as the row's left and right.
ZARVIK_AVX2_TARGET forcedinline void joinCutRow(const __m128 (&steps)[8], __m256& left, __m256& right) noexcept
{
    const __m128 cut01 = _mm_movelh_ps(steps[0], steps[1]), cut23 = _mm_movelh_ps(steps[2], steps[3]);
    const __m128 cut45 = _mm_movelh_ps(steps[4], steps[5]), cut67 = _mm_movelh_ps(steps[6], steps[7]);
    left = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_shuffle_ps(cut01, cut23, _MM_SHUFFLE(2, 0, 2, 0))),
                                _mm_shuffle_ps(cut45, cut67, _MM_SHUFFLE(2, 0, 2, 0)), 1);
    right = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_shuffle_ps(cut01, cut23, _MM_SHUFFLE(3, 1, 3, 1))),
                                 _mm_shuffle_ps(cut45, cut67, _MM_SHUFFLE(3, 1, 3, 1)), 1);
}

// The low cut's eight steps of a settled piece's row from n, left and right in lanes 0 and 1 of
// each, giving what it passes at each step.
ZARVIK_AVX2_TARGET forcedinline void lowCutRow(__m256 lateLevel, __m256 earlyLevel, const float (*late)[pieceSize],
                                               const float* earlyLeft, const float* earlyRight, int n,
                                               __m128 lowCoefficient, __m128& lowState, __m128 (&passed)[8]) noexcept
{
    const __m256 vL = levelsWide(lateLevel, earlyLevel, late[0], earlyLeft, n);
    const __m256 vR = levelsWide(lateLevel, earlyLevel, late[1], earlyRight, n);
    // Left-right pairs: samples 0, 1 and 4, 5 of the row, then 2, 3 and 6, 7.
    const __m256 pairs0145 = _mm256_unpacklo_ps(vL, vR), pairs2367 = _mm256_unpackhi_ps(vL, vR);
    const __m128 pairs01 = _mm256_castps256_ps128(pairs0145), pairs23 = _mm256_castps256_ps128(pairs2367);
    const __m128 pairs45 = _mm256_extractf128_ps(pairs0145, 1), pairs67 = _mm256_extractf128_ps(pairs2367, 1);
    const __m128 v[8] { pairs01, _mm_movehl_ps(pairs01, pairs01), pairs23, _mm_movehl_ps(pairs23, pairs23),
                        pairs45, _mm_movehl_ps(pairs45, pairs45), pairs67, _mm_movehl_ps(pairs67, pairs67) };
#pragma GCC unroll 8
    for (size_t i = 0; i < 8; ++i)
    {
        lowState = _mm_add_ps(lowState, _mm_mul_ps(_mm_sub_ps(v[i], lowState), lowCoefficient));
        passed[i] = _mm_sub_ps(v[i], lowState);
    }
}

// mixSettledRows<true, true> eight samples at a time, for a piece whose rows are whole eights:
// the cut filters step sample by sample as there, the rest runs in eight lanes. The two cuts of
// left and right run in registers of their own, so that each waits only for its own last step,
// and the high cut's flush is taken off its chain: a row first runs it unflushed, which is exact
// as long as no step's flush would change the state (a state between 1e-20 and 3e38 in
// magnitude, or zero), and runs it again step by step with the flush where one would. Without
// a flush that changes anything, the last unflushed state is the flushed one.
// Each row's cut outputs are kept in the row of `late` they were worked out from, and its mix
// and followers run a row behind its cuts: the cuts' chains then run on from row to row while
// the row before is mixed, instead of waiting behind the mix of their own row.
ZARVIK_AVX2_TARGET int mixSettledRowsWide(const SettledMix& m, float (*late)[pieceSize], const float* earlyLeft,
                                          const float* earlyRight, float* low, float* high, float* outL, float* outR,
                                          float& followLeft, float& followRight, int count) noexcept
{
    const int rows = count & ~7;
    const __m256 lateLevel = _mm256_set1_ps(m.lateLevel), earlyLevel = _mm256_set1_ps(m.earlyLevel);
    const __m256 output = _mm256_set1_ps(m.output), width = _mm256_set1_ps(m.width), half = _mm256_set1_ps(0.5f);
    const __m256 wetGain = _mm256_set1_ps(m.wetGain), dryGain = _mm256_set1_ps(m.dryGain);
    const __m128 fall = _mm_set1_ps(0.995f);
    const __m128 lowCoefficient = _mm_set1_ps(m.filters.lowCoefficient);
    const __m128 highCoefficient = _mm_set1_ps(m.filters.highCoefficient);
    // Left and right in lanes 0 and 1; the other two lanes carry a neighbour's values along and
    // are never read.
    __m128 lowState = _mm_setr_ps(low[0], low[1], low[0], low[1]);
    __m128 highState = _mm_setr_ps(high[0], high[1], high[0], high[1]);
    __m128 follow = _mm_setr_ps(followLeft, followRight, 0.0f, 0.0f);
    for (int n = 0; n <= rows; n += 8)
    {
        if (n < rows)
        {
            const __m128 lowRowStart = lowState;
            __m128 passed[8], s[8];
            lowCutRow(lateLevel, earlyLevel, late, earlyLeft, earlyRight, n, lowCoefficient, lowState, passed);
            const __m128 rowStart = highState;
#pragma GCC unroll 8
            for (size_t i = 0; i < 8; ++i)
            {
                highState = _mm_add_ps(highState, _mm_mul_ps(_mm_sub_ps(passed[i], highState), highCoefficient));
                s[i] = highState;
            }
            // The row's outputs are its unflushed states, left and right.
            __m256 cutLeft, cutRight;
            joinCutRow(s, cutLeft, cutRight);
            const __m256 changed = _mm256_or_ps(_mm256_xor_ps(flushLanes8(cutLeft), cutLeft),
                                                _mm256_xor_ps(flushLanes8(cutRight), cutRight));
            if (!_mm256_testz_si256(_mm256_castps_si256(changed), _mm256_castps_si256(changed)))
            {
                // The low cut's steps again from the row's start give what they gave, so that they
                // need not be kept for this rare case.
                __m128 lowAgain = lowRowStart;
                lowCutRow(lateLevel, earlyLevel, late, earlyLeft, earlyRight, n, lowCoefficient, lowAgain, passed);
                highState = rowStart;
#pragma GCC unroll 8
                for (size_t i = 0; i < 8; ++i)
                    highState = highCutStep(highState, passed[i], highCoefficient, s[i]);
                joinCutRow(s, cutLeft, cutRight);
            }
            _mm256_storeu_ps(late[0] + n, cutLeft);
            _mm256_storeu_ps(late[1] + n, cutRight);
        }
        if (n == 0)
            continue;
        // The row before, mixed behind this row's cuts.
        const int mixed = n - 8;
        const __m256 l = flushLanes8(_mm256_mul_ps(output, _mm256_loadu_ps(late[0] + mixed)));
        const __m256 r = flushLanes8(_mm256_mul_ps(output, _mm256_loadu_ps(late[1] + mixed)));

        const __m256 inL = _mm256_loadu_ps(outL + mixed);
        const __m256 inR = outR != nullptr ? _mm256_loadu_ps(outR + mixed) : inL;
        const __m256 mid = _mm256_mul_ps(_mm256_add_ps(l, r), half);
        const __m256 side = _mm256_mul_ps(_mm256_mul_ps(_mm256_sub_ps(l, r), half), width);
        const __m256 wetLeft = _mm256_add_ps(mid, side);
        const __m256 wetRight = _mm256_sub_ps(mid, side);
        _mm256_storeu_ps(outL + mixed, fxmath::wideGuardLanes(_mm256_add_ps(_mm256_mul_ps(wetGain, wetLeft), _mm256_mul_ps(dryGain, inL))));
        if (outR != nullptr)
            _mm256_storeu_ps(outR + mixed,
                             fxmath::wideGuardLanes(_mm256_add_ps(_mm256_mul_ps(wetGain, wetRight), _mm256_mul_ps(dryGain, inR))));

        const __m256 levelL = _mm256_mul_ps(fxmath::wideMagnitudes(wetLeft), wetGain);
        const __m256 levelR = _mm256_mul_ps(fxmath::wideMagnitudes(wetRight), wetGain);
        const __m256 levels0145 = _mm256_unpacklo_ps(levelL, levelR), levels2367 = _mm256_unpackhi_ps(levelL, levelR);
        const __m128 quarters[4] { _mm256_castps256_ps128(levels0145), _mm256_castps256_ps128(levels2367),
                                   _mm256_extractf128_ps(levels0145, 1), _mm256_extractf128_ps(levels2367, 1) };
#pragma GCC unroll 4
        for (const __m128 levels : quarters)
        {
            follow = _mm_max_ps(levels, _mm_mul_ps(follow, fall));
            follow = _mm_max_ps(_mm_movehl_ps(levels, levels), _mm_mul_ps(follow, fall));
        }
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, lowState);
    low[0] = lanes[0];
    low[1] = lanes[1];
    _mm_store_ps(lanes, highState);
    high[0] = lanes[0];
    high[1] = lanes[1];
    _mm_store_ps(lanes, follow);
    followLeft = lanes[0];
    followRight = lanes[1];
    return rows;
}

// mixSettledRows for the cut filters that are on.
int mixSettledRows(const SettledMix& m, float (*late)[pieceSize], const float* earlyLeft, const float* earlyRight,
                   float* low, float* high, float* outL, float* outR, float& followLeft, float& followRight,
                   int count, bool wide) noexcept
{
    const auto run = [&](auto mix) noexcept {
        return mix(m, late, earlyLeft, earlyRight, low, high, outL, outR, followLeft, followRight, count);
    };
    if (m.filters.lowOn && m.filters.highOn && wide && count >= 8 && (count & 4) == 0)
        return run(mixSettledRowsWide);
    if (m.filters.lowOn)
        return m.filters.highOn ? run(mixSettledRows<true, true>) : run(mixSettledRows<true, false>);
    return m.filters.highOn ? run(mixSettledRows<false, true>) : run(mixSettledRows<false, false>);
}
#endif

// Whether a smoother has come to rest: one more step gives the same value, bit for bit, and so
// does every step after it.
inline bool settled(float value, float target, float coefficient) noexcept
{
    const float next = value + (target - value) * coefficient;
    return std::memcmp(&next, &value, sizeof value) == 0;
}
} // namespace

bool Reverb::runCombPair(float* storageLines, const float* const* inputs, const float* dampingAmounts,
                         const float* dampingLanes, bool steadyDamping, float* const* sums, int count) noexcept
{
#if defined(__SSE2__)
    float* lines[16];
    int lengths[16], positions[16];
    float states[16], gains[16];
    for (size_t c = 0; c < 2; ++c)
        for (size_t k = 0; k < 8; ++k)
        {
            const auto& comb = combs[c][k];
            if (comb.length < 2)
                return false;
            const size_t i = 8 * c + k;
            lines[i] = combLine(storageLines, c, k);
            lengths[i] = comb.length;
            positions[i] = comb.position;
            states[i] = comb.state;
            gains[i] = combGains[k];
        }
    for (size_t c = 0; c < 2; ++c)
        std::fill(sums[c], sums[c] + count, 0.0f);
    const auto run = [&](auto pair) noexcept {
        pair(lines, lengths, positions, states, gains, inputs, dampingAmounts, dampingLanes, sums, count);
    };
    if (flushEverySample)
        steadyDamping ? run(combPairPieceWide<true, true>) : run(combPairPieceWide<false, true>);
    else
        steadyDamping ? run(combPairPieceWide<true, false>) : run(combPairPieceWide<false, false>);
    for (size_t c = 0; c < 2; ++c)
        for (size_t k = 0; k < 8; ++k)
        {
            combs[c][k].position = positions[8 * c + k];
            combs[c][k].state = states[8 * c + k];
        }
    return true;
#else
    juce::ignoreUnused(storageLines, inputs, dampingAmounts, dampingLanes, steadyDamping, sums, count);
    return false;
#endif
}

void Reverb::runCombs(float* storageLines, size_t channel, const float* input, const float* dampingAmounts,
                      const float* dampingLanes, bool steadyDamping, bool wide, float* sum, int count) noexcept
{
    // Gather the combs that exist, in order, so the sum keeps the order of a plain loop.
    float* lines[8];
    int lengths[8], positions[8];
    float states[8], gains[8];
    size_t used[8];
    int numUsed = 0;
    for (size_t k = 0; k < 8; ++k)
    {
        auto& comb = combs[channel][k];
        if (comb.length < 2)
            continue;
        lines[numUsed] = combLine(storageLines, channel, k);
        lengths[numUsed] = comb.length;
        positions[numUsed] = comb.position;
        states[numUsed] = comb.state;
        gains[numUsed] = combGains[k];
        used[numUsed] = k;
        ++numUsed;
    }
    std::fill(sum, sum + count, 0.0f);
    // All eight combs exist unless a line is too short for one; they then run in one loop.
    const int groupSize = numUsed == 8 ? 8 : 4;
    for (int first = 0; first < numUsed; first += groupSize)
    {
        const int group = std::min(groupSize, numUsed - first);
        auto* const l = lines + first;
        auto* const len = lengths + first;
        auto* const pos = positions + first;
        auto* const st = states + first;
        auto* const g = gains + first;
        switch (group)
        {
            case 8:
#if defined(__SSE2__)
            {
                const auto run = [&](auto eight) noexcept {
                    eight(l, len, pos, st, g, input, dampingAmounts, dampingLanes, sum, count);
                };
                if (wide)
                {
                    if (flushEverySample)
                        steadyDamping ? run(eightCombPieceWide<true, true>) : run(eightCombPieceWide<false, true>);
                    else
                        steadyDamping ? run(eightCombPieceWide<true, false>) : run(eightCombPieceWide<false, false>);
                }
                else if (flushEverySample)
                    steadyDamping ? run(eightCombPiece<true, true>) : run(eightCombPiece<false, true>);
                else
                    steadyDamping ? run(eightCombPiece<true, false>) : run(eightCombPiece<false, false>);
            }
#else
                combPiece<8>(l, len, pos, st, g, input, dampingAmounts, sum, count);
#endif
                break;
            case 4: combPiece<4>(l, len, pos, st, g, input, dampingAmounts, sum, count); break;
            case 3: combPiece<3>(l, len, pos, st, g, input, dampingAmounts, sum, count); break;
            case 2: combPiece<2>(l, len, pos, st, g, input, dampingAmounts, sum, count); break;
            default: combPiece<1>(l, len, pos, st, g, input, dampingAmounts, sum, count); break;
        }
    }
    for (int i = 0; i < numUsed; ++i)
    {
        auto& comb = combs[channel][used[i]];
        comb.position = positions[i];
        comb.state = states[i];
    }
}

bool Reverb::fedSilenceAtRest(const float* left, const float* right, int numSamples) const noexcept
{
    using fxmath::sameBits;
    if (linesWritten || numSamples <= 0)
        return false;
    for (const auto& channel : combs)
        for (const auto& comb : channel)
            if (!sameBits(comb.state, 0.0f))
                return false;
    for (const float state : { lowState[0], lowState[1], highState[0], highState[1], followers.left, followers.right })
        if (!sameBits(state, 0.0f))
            return false;
    for (const float* channel : { left, right })
        if (channel != nullptr)
            for (int n = 0; n < numSamples; ++n)
                if (!sameBits(channel[n], 0.0f))
                    return false;
    return true;
}

bool Reverb::levelsSettled(float outputTarget) const noexcept
{
    return settled(preDelay, preDelayTarget, slowSmoothing) && settled(damping, params.damping, slowSmoothing)
           && settled(wet, params.wet, slowSmoothing) && settled(width, params.width, slowSmoothing)
           && settled(outputGain, outputTarget, slowSmoothing) && settled(early, params.early, slowSmoothing)
           && settled(activity, activityTarget, fastSmoothing);
}

void Reverb::process(float* left, float* right, int numSamples) noexcept
{
    followers.cleared = false;
    const int len = preDelaySize;
    float* const lines = storage.get();
    if (len < 2 || lines == nullptr)
    {
        rest(numSamples);
        return;
    }
    const float outputTarget = std::pow(10.0f, params.outputDb / 20.0f);
    // Silence fed to a reverb at rest leaves it at rest: with zeros in every line and state and
    // zeros coming in, every value the network works out is +0 (a +0 times a gain of either
    // sign, added to a +0, is +0; the levels only scale it), so it writes +0 over the lines'
    // +0 and passes the +0 input on. Only the levels' smoothers and the lines' positions move.
    const bool atRest = fedSilenceAtRest(left, right, numSamples);
    if (atRest && levelsSettled(outputTarget))
    {
        // Settled levels make no step either; of the mix, only the one angle the block would
        // take is taken.
        rest(numSamples);
        equalPower.setAngle(juce::jlimit(0.0f, 1.0f, wet) * activity * fxmath::halfPi);
        meterLeft = 0.0f;
        meterRight = 0.0f;
        publishShown();
        return;
    }
    linesWritten = !atRest;
    using fxmath::flush;
    // Whether the 256-bit kernels run, asked once a block.
    const bool wide = simd::useAvx2();
    const float fs = static_cast<float>(sampleRate);
    const float g = allPassGain;
    float* const line = lines;
    // Unused taps read harmlessly one sample back and are never added in.
    alignas(16) float tapSamples[8] {};
    float tapLeft[8], tapRight[8];
    for (int t = 0; t < numTaps; ++t)
    {
        tapSamples[t] = taps[(size_t) t].timeMs * fs / 1000.0f;
        tapLeft[t] = taps[(size_t) t].gainLeft;
        tapRight[t] = taps[(size_t) t].gainRight;
    }
    const float longestTap = static_cast<float>(len - 2);
    const float lateLevel = lateGain * 0.125f;

    float delayed[pieceSize], diffused[2][pieceSize], late[2][pieceSize];
    float earlyLeft[pieceSize], earlyRight[pieceSize], dampingAmounts[pieceSize];
    // The tap readings of a piece, tap by tap, summed once the piece is read.
    alignas(16) float tapReadings[8][pieceSize];
    alignas(16) float dampingLanes[8 * pieceSize];

    // The running values live in locals: the compiler cannot tell that the output and line
    // writes leave the members alone, and would reload every one of them after each write.
    const float slow = slowSmoothing, fast = fastSmoothing;
    const float targetPreDelay = preDelayTarget, targetDamping = params.damping, targetWet = params.wet,
                targetWidth = params.width, targetEarly = params.early, targetActivity = activityTarget;
    const float offset = dampingOffset, earlyVoicing = earlyGain;
    const auto filters = cuts;
    float smoothPreDelay = preDelay, smoothDamping = damping, smoothWet = wet, smoothWidth = width,
          smoothOutput = outputGain, smoothEarly = early, smoothActivity = activity;
    float low[2] { lowState[0], lowState[1] }, high[2] { highState[0], highState[1] };
    float followLeft = followers.left, followRight = followers.right;
    auto mix = equalPower;
    int writeAt = preDelayWrite;
    const int tapCount = numTaps;

    for (int start = 0; start < numSamples; start += pieceSize)
    {
        const int count = std::min(pieceSize, numSamples - start);
        float* const outL = left + start;
        float* const outR = right != nullptr ? right + start : nullptr;

        // Once the pre-delay and the damping have settled, the reads run four samples at a time
        // and the damping is one value; the sample-by-sample loop takes what is left.
        int read = 0;
#if defined(__SSE2__)
        if (settled(smoothPreDelay, targetPreDelay, slow) && settled(smoothDamping, targetDamping, slow))
        {
            alignas(16) float tapDistances[8];
            const __m128 shift = _mm_set1_ps(smoothPreDelay);
            for (int t = 0; t < 8; t += 4)
                _mm_store_ps(tapDistances + t,
                             _mm_min_ps(_mm_max_ps(_mm_add_ps(_mm_load_ps(tapSamples + t), shift), _mm_set1_ps(1.0f)),
                                        _mm_set1_ps(longestTap)));
            bool rowsFit = smoothPreDelay >= 1.0f && smoothPreDelay <= static_cast<float>(len - 4);
            for (int t = 0; t < tapCount; ++t)
                rowsFit = rowsFit && tapDistances[t] >= 2.0f && tapDistances[t] <= static_cast<float>(len - 3);
            if (rowsFit)
            {
                const SettledReads reads { line, len, smoothPreDelay, tapDistances, tapLeft, tapRight, tapCount, wide };
                // The reads take a piece in parts: the shorter a part, the more often its reads stay
                // clear of the line's end and each take their fraction once.
                for (int from = 0; from < count;)
                {
                    const int part = std::min(readPart, count - from);
                    const auto rows = [&](auto settledRows) noexcept {
                        return settledRows(reads, writeAt, outL + from, outR != nullptr ? outR + from : nullptr,
                                           delayed + from, earlyLeft + from, earlyRight + from, part);
                    };
                    const int done = writeAt + part < len ? rows(readSettledRows<true>) : rows(readSettledRows<false>);
                    from += done;
                    read = from;
                    if (done < part)
                        break;
                }
                // The settled rows come in whole fours.
                const __m128 amount = _mm_set1_ps(juce::jlimit(0.0f, 1.0f, offset + smoothDamping));
                for (int n = 0; n < read; n += 4)
                    _mm_storeu_ps(dampingAmounts + n, amount);
            }
        }
#endif

        // Pre-delay, early reflections and the damping each sample uses.
        for (int n = read; n < count; ++n)
        {
            smoothPreDelay += (targetPreDelay - smoothPreDelay) * slow;
            smoothDamping += (targetDamping - smoothDamping) * slow;
            const float inL = outL[n];
            const float inR = outR != nullptr ? outR[n] : inL;
            line[writeAt] = (inL + inR) * 0.5f;
            delayed[n] = fxmath::readBehind(line, len, writeAt, smoothPreDelay);
            if (++writeAt >= len)
                writeAt = 0;

            float readings[8];
#if defined(__SSE2__)
            const __m128 shift = _mm_set1_ps(smoothPreDelay);
            const __m128 nearest = _mm_set1_ps(1.0f);
            const __m128 farthest = _mm_set1_ps(longestTap);
            for (int t = 0; t < tapCount; t += 4)
            {
                const __m128 d = _mm_min_ps(_mm_max_ps(_mm_add_ps(_mm_load_ps(tapSamples + t), shift), nearest), farthest);
                readBehindLanes(line, len, writeAt, d, readings + t);
            }
#else
            for (int t = 0; t < tapCount; ++t)
                readings[t] = fxmath::readBehind(line, len, writeAt,
                                                 juce::jlimit(1.0f, longestTap, tapSamples[t] + smoothPreDelay));
#endif
            for (int t = 0; t < tapCount; ++t)
                tapReadings[t][n] = readings[t];
            dampingAmounts[n] = juce::jlimit(0.0f, 1.0f, offset + smoothDamping);
        }

        // Each sample's early reflections sum its taps in tap order, four samples side by side.
        int first = read;
#if defined(__SSE2__)
        for (; first + 4 <= count; first += 4)
        {
            __m128 eL = _mm_setzero_ps(), eR = _mm_setzero_ps();
            for (int t = 0; t < tapCount; ++t)
            {
                const __m128 reading = _mm_load_ps(tapReadings[t] + first);
                eL = _mm_add_ps(eL, _mm_mul_ps(reading, _mm_set1_ps(tapLeft[t])));
                eR = _mm_add_ps(eR, _mm_mul_ps(reading, _mm_set1_ps(tapRight[t])));
            }
            _mm_storeu_ps(earlyLeft + first, eL);
            _mm_storeu_ps(earlyRight + first, eR);
        }
#endif
        for (int n = first; n < count; ++n)
        {
            float eL = 0.0f, eR = 0.0f;
            for (int t = 0; t < tapCount; ++t)
            {
                eL += tapReadings[t][n] * tapLeft[t];
                eR += tapReadings[t][n] * tapRight[t];
            }
            earlyLeft[n] = eL;
            earlyRight[n] = eR;
        }

        // The combs' damping, as they read it four lanes at a time; a settled damping is one
        // amount for the whole piece.
        const bool steadyDamping = read > 0;
#if defined(__SSE2__)
        for (int n = 0; n < (steadyDamping ? 1 : count); ++n)
        {
            const __m128 a = _mm_set1_ps(dampingAmounts[n]);
            _mm_store_ps(dampingLanes + 8 * n, a);
            _mm_store_ps(dampingLanes + 8 * n + 4, _mm_sub_ps(_mm_set1_ps(1.0f), a));
        }
#endif

        // Both channels diffuse the same pre-delayed signal.
        const float* combInputs[2];
        for (size_t c = 0; c < 2; ++c)
        {
            float* apLines[4];
            int apLengths[4], apPositions[4];
            size_t used[4];
            size_t numUsed = 0;
            for (size_t i = 0; i < 4; ++i)
                if (const auto& ap = allPasses[c][i]; ap.length >= 2)
                {
                    apLines[numUsed] = allPassLine(lines, c, i);
                    apLengths[numUsed] = ap.length;
                    apPositions[numUsed] = ap.position;
                    used[numUsed++] = i;
                }
            const auto chain = [&](auto run) noexcept {
                run(apLines, apLengths, apPositions, allPassSize, g, delayed, diffused[c], count, wide);
            };
            switch (numUsed)
            {
                case 4: flushEverySample ? chain(allPassChain<4, true>) : chain(allPassChain<4, false>); break;
                case 3: flushEverySample ? chain(allPassChain<3, true>) : chain(allPassChain<3, false>); break;
                case 2: flushEverySample ? chain(allPassChain<2, true>) : chain(allPassChain<2, false>); break;
                case 1: chain(allPassChain<1, true>); break;
                default: break;
            }
            for (size_t i = 0; i < numUsed; ++i)
                allPasses[c][used[i]].position = apPositions[i];
            combInputs[c] = numUsed > 0 ? diffused[c] : delayed;
        }
        float* const sums[2] { late[0], late[1] };
        if (!wide || !runCombPair(lines, combInputs, dampingAmounts, dampingLanes, steadyDamping, sums, count))
            for (size_t c = 0; c < 2; ++c)
                runCombs(lines, c, combInputs[c], dampingAmounts, dampingLanes, steadyDamping, wide, late[c], count);

        // Once the output's smoothers have settled, the levels are constants and the equal-power
        // angle no longer moves.
        int mixed = 0;
#if defined(__SSE2__)
        if (settled(smoothWet, targetWet, slow) && settled(smoothWidth, targetWidth, slow)
            && settled(smoothOutput, outputTarget, slow) && settled(smoothEarly, targetEarly, slow)
            && settled(smoothActivity, targetActivity, fast))
        {
            mix.setAngle(juce::jlimit(0.0f, 1.0f, smoothWet) * smoothActivity * fxmath::halfPi);
            const SettledMix settledMix { lateLevel, smoothEarly * earlyVoicing, smoothOutput, smoothWidth,
                                          mix.wet, mix.dry, filters };
            mixed = mixSettledRows(settledMix, late, earlyLeft, earlyRight, low, high, outL, outR, followLeft,
                                   followRight, count, wide);
        }
#endif

        for (int n = mixed; n < count; ++n)
        {
            smoothWet += (targetWet - smoothWet) * slow;
            smoothWidth += (targetWidth - smoothWidth) * slow;
            smoothOutput += (outputTarget - smoothOutput) * slow;
            smoothEarly += (targetEarly - smoothEarly) * slow;
            smoothActivity += (targetActivity - smoothActivity) * fast;

            const float earlyLevel = smoothEarly * earlyVoicing;
            float v[2] { lateLevel * late[0][n] + earlyLevel * earlyLeft[n],
                         lateLevel * late[1][n] + earlyLevel * earlyRight[n] };
            for (size_t c = 0; c < 2; ++c)
            {
                if (filters.lowOn)
                {
                    low[c] += (v[c] - low[c]) * filters.lowCoefficient;
                    v[c] -= low[c];
                }
                // The high-cut state follows even while off, so switching it on never jumps.
                const float smoothed = high[c] + (v[c] - high[c]) * filters.highCoefficient;
                high[c] = flush(smoothed);
                if (filters.highOn)
                    v[c] = smoothed;
                v[c] = flush(smoothOutput * v[c]);
            }

            mix.setAngle(juce::jlimit(0.0f, 1.0f, smoothWet) * smoothActivity * fxmath::halfPi);
            const float wetGain = mix.wet;
            const float dryGain = mix.dry;
            const float inL = outL[n];
            const float inR = outR != nullptr ? outR[n] : inL;
            const float mid = (v[0] + v[1]) * 0.5f;
            const float side = (v[0] - v[1]) * 0.5f * smoothWidth;
            const float wetLeft = mid + side;
            const float wetRight = mid - side;
            outL[n] = fxmath::guard(wetGain * wetLeft + dryGain * inL);
            if (outR != nullptr)
                outR[n] = fxmath::guard(wetGain * wetRight + dryGain * inR);
            followLeft = std::max(followLeft * 0.995f, std::abs(wetLeft) * wetGain);
            followRight = std::max(followRight * 0.995f, std::abs(wetRight) * wetGain);
        }
    }

    preDelay = smoothPreDelay;
    damping = smoothDamping;
    wet = smoothWet;
    width = smoothWidth;
    outputGain = smoothOutput;
    early = smoothEarly;
    activity = smoothActivity;
    lowState = { low[0], low[1] };
    highState = { high[0], high[1] };
    equalPower = mix;
    preDelayWrite = writeAt;
    followers.left = fxmath::flush(followLeft);
    followers.right = fxmath::flush(followRight);
    meterLeft = juce::jlimit(0.0f, 1.0f, followers.left);
    meterRight = juce::jlimit(0.0f, 1.0f, followers.right);
    publishShown();
}

void Reverb::reset() noexcept
{
    // Lines come zeroed and only processing writes them, so clearing them again after a clear
    // would leave them as they are.
    if (float* const lines = storage.get(); lines != nullptr && linesWritten)
        std::fill(lines, lines + storageFloats(), 0.0f);
    linesWritten = false;
    preDelayWrite = 0;
    for (auto& channel : combs)
        for (auto& comb : channel)
        {
            comb.position = 0;
            comb.state = 0.0f;
        }
    for (auto& channel : allPasses)
        for (auto& ap : channel)
            ap.position = 0;
    lowState.fill(0.0f);
    highState.fill(0.0f);
    followers.left = followers.right = meterLeft = meterRight = 0.0f;
    wet = params.wet;
    width = params.width;
    damping = params.damping;
    early = params.early;
    preDelay = preDelayTarget;
    activity = activityTarget;
    outputGain = std::pow(10.0f, params.outputDb / 20.0f);
}

void Reverb::publishShown() noexcept
{
    shownType = static_cast<int>(params.type);
    shownPreDelayMs = preDelayMs();
    shownDecaySec = params.decaySec;
    shownSize = params.size;
    shownDamping = params.damping;
    shownEarly = params.early;
}

ReverbMeterSnapshot Reverb::meter() const noexcept
{
    return { static_cast<ReverbType>(static_cast<int>(shownType)), shownPreDelayMs, shownDecaySec, shownSize, shownDamping,
             shownEarly, meterLeft, meterRight };
}
