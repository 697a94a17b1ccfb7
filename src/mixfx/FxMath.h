#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

// Small helpers every unit of an effect chain shares.
namespace fxmath
{
constexpr float pi = 3.14159265358979f;
constexpr float halfPi = pi * 0.5f;

// Keeps one bad sample from reaching the next unit or the speakers.
inline float guard(float x) noexcept { return std::isfinite(x) ? std::clamp(x, -4.0f, 4.0f) : 0.0f; }

// Recursive states flush tiny and broken values so they can neither crawl in denormals nor stick:
// x is kept when 1e-20 <= |x| <= 3e38, which is false for infinities and NaN. It runs dozens of
// times per reverb sample, so it compares the magnitude's bit pattern, which orders
// non-negative floats as their values do, in one unsigned range test.
constexpr std::uint32_t flushSmallestKept = 0x1e3ce508u; // 1.0e-20f
constexpr std::uint32_t flushLargestKept = 0x7f61b1e6u;  // 3.0e38f

inline float flush(float x) noexcept
{
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const std::uint32_t magnitude = bits & 0x7fffffffu;
    return magnitude - flushSmallestKept <= flushLargestKept - flushSmallestKept ? x : 0.0f;
}

// Equal to the bit, telling -0 from 0: a state at rest is one a step leaves exactly as it is.
inline bool sameBits(float a, float b) noexcept
{
    std::uint32_t x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

inline float smoothingCoefficient(double sampleRate, double seconds) noexcept
{
    return static_cast<float>(1.0 - std::exp(-1.0 / std::max(sampleRate * seconds, 1.0)));
}

inline float dbToGain(float db) noexcept { return db <= -100.0f ? 0.0f : std::pow(10.0f, db / 20.0f); }

inline float gainToDb(float gain) noexcept { return std::max(20.0f * std::log10(std::max(gain, 1.0e-8f)), -100.0f); }

// One-pole coefficient of a feedback filter at frequency hz.
inline float onePoleCoefficient(float hz, double sampleRate) noexcept
{
    const double fs = sampleRate > 0.0 ? sampleRate : 44100.0;
    return static_cast<float>(1.0 - std::exp(-2.0 * 3.141592653589793 * hz / fs));
}

// A linearly interpolated read `distance` samples behind `index` in a circular line of `len` samples.
inline float readBehind(const float* line, int len, int index, float distance) noexcept
{
    float position = static_cast<float>(index) - distance;
    while (position < 0.0f)
        position += static_cast<float>(len);
    auto whole = static_cast<int>(position);
    const float frac = position - static_cast<float>(whole);
    if (whole >= len)
        whole -= len;
    const int next = whole + 1 < len ? whole + 1 : 0;
    return line[whole] + (line[next] - line[whole]) * frac;
}

inline float readBehind(const std::vector<float>& line, int index, float distance) noexcept
{
    return readBehind(line.data(), static_cast<int>(line.size()), index, distance);
}

inline void resizeZeroed(std::vector<float>& line, int size)
{
    line.assign(static_cast<size_t>(std::max(size, 0)), 0.0f);
}

// The memory of a unit's delay lines. The thread that processes the unit reads it through an
// atomic pointer; another thread provides it, zeroed, once the unit first has something to do,
// so a unit that is never switched on holds none. While the unit is processed the storage is
// only ever provided, never replaced or freed: `drop` belongs to preparing, when nothing
// processes it.
class LineStorage
{
public:
    LineStorage() = default;
    LineStorage(const LineStorage&) = delete;
    LineStorage& operator=(const LineStorage&) = delete;

    // Zeroed floats; storage that is already there stays as it is.
    void provide(size_t floats)
    {
        if (lines.load(std::memory_order_relaxed) != nullptr)
            return;
        held.assign(floats, 0.0f);
        heldFloats.store(floats, std::memory_order_relaxed);
        lines.store(held.data(), std::memory_order_release);
    }
    void drop() noexcept
    {
        lines.store(nullptr, std::memory_order_relaxed);
        heldFloats.store(0, std::memory_order_relaxed);
        std::vector<float>().swap(held);
    }
    // Null until provided.
    float* get() const noexcept { return lines.load(std::memory_order_acquire); }
    size_t bytes() const noexcept { return heldFloats.load(std::memory_order_relaxed) * sizeof(float); }

private:
    std::vector<float> held;
    std::atomic<size_t> heldFloats { 0 };
    std::atomic<float*> lines { nullptr };
};

#if defined(__SSE2__)
// Four samples at a time with the operations the one-sample helpers above use on each value.
inline __m128 magnitudes(__m128 x) noexcept { return _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff))); }

// fxmath::guard in four lanes: the clamp as min and max agree with std::clamp on every finite value.
inline __m128 guardLanes(__m128 x) noexcept
{
    const __m128i finite = _mm_cmplt_epi32(_mm_castps_si128(magnitudes(x)), _mm_set1_epi32(0x7f800000));
    const __m128 clamped = _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(-4.0f)), _mm_set1_ps(4.0f));
    return _mm_and_ps(clamped, _mm_castsi128_ps(finite));
}

// Of values that are no NaN, the largest lane is the running maximum whatever the order.
inline float largestLane(__m128 x) noexcept
{
    const __m128 pairs = _mm_max_ps(x, _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtss_f32(_mm_max_ps(pairs, _mm_shuffle_ps(pairs, pairs, _MM_SHUFFLE(1, 0, 3, 2))));
}

// Where fxmath::readBehind reads for four consecutive write positions, lane by lane with its
// operations: the first point of each pair, the second, and the fraction between them. The
// distance lies between 0 and the line's length less two, as readBehind's callers keep it.
struct ReadLanes
{
    __m128i whole, next;
    __m128 fraction;
    int first;
    bool inARow;
};

inline ReadLanes readLanes(int writeAt, int len, float distance) noexcept
{
    const __m128i lastIndex = _mm_set1_epi32(len - 1);
    const __m128i length = _mm_set1_epi32(len);
    __m128i index = _mm_add_epi32(_mm_set1_epi32(writeAt), _mm_setr_epi32(0, 1, 2, 3));
    index = _mm_sub_epi32(index, _mm_and_si128(_mm_cmpgt_epi32(index, lastIndex), length));
    __m128 position = _mm_sub_ps(_mm_cvtepi32_ps(index), _mm_set1_ps(distance));
    // The distance is under the line's length, so one turn brings every position back into it.
    const __m128 behindStart = _mm_cmplt_ps(position, _mm_setzero_ps());
    position = _mm_or_ps(_mm_and_ps(behindStart, _mm_add_ps(position, _mm_cvtepi32_ps(length))),
                         _mm_andnot_ps(behindStart, position));
    __m128i whole = _mm_cvttps_epi32(position);
    ReadLanes lanes;
    lanes.fraction = _mm_sub_ps(position, _mm_cvtepi32_ps(whole));
    whole = _mm_sub_epi32(whole, _mm_and_si128(_mm_cmpgt_epi32(whole, lastIndex), length));
    const __m128i next = _mm_add_epi32(whole, _mm_set1_epi32(1));
    lanes.whole = whole;
    lanes.next = _mm_andnot_si128(_mm_cmpgt_epi32(next, lastIndex), next);
    lanes.first = _mm_cvtsi128_si32(whole);
    const __m128i inARow
        = _mm_cmpeq_epi32(whole, _mm_add_epi32(_mm_set1_epi32(lanes.first), _mm_setr_epi32(0, 1, 2, 3)));
    lanes.inARow = _mm_movemask_ps(_mm_castsi128_ps(inARow)) == 0xf && lanes.first + 4 < len;
    return lanes;
}

inline __m128 readLine(const float* line, const ReadLanes& lanes) noexcept
{
    __m128 a, b;
    if (lanes.inARow)
    {
        a = _mm_loadu_ps(line + lanes.first);
        b = _mm_loadu_ps(line + lanes.first + 1);
    }
    else
    {
        alignas(16) int whole[4], next[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(whole), lanes.whole);
        _mm_store_si128(reinterpret_cast<__m128i*>(next), lanes.next);
        a = _mm_setr_ps(line[whole[0]], line[whole[1]], line[whole[2]], line[whole[3]]);
        b = _mm_setr_ps(line[next[0]], line[next[1]], line[next[2]], line[next[3]]);
    }
    return _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), lanes.fraction));
}

inline void writeLine(float* line, int len, int writeAt, __m128 x) noexcept
{
    if (writeAt + 4 <= len)
    {
        _mm_storeu_ps(line + writeAt, x);
        return;
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, x);
    for (int i = 0; i < 4; ++i)
        line[(writeAt + i) % len] = lanes[i];
}
#endif

// A circular line's position numSamples further on.
inline int movedOn(int position, int numSamples, int length) noexcept
{
    return length > 0 ? static_cast<int>((static_cast<std::int64_t>(position) + std::max(numSamples, 0)) % length)
                      : position;
}

inline int lineSize(double sampleRate, double seconds, int extra, int minimum) noexcept
{
    return std::max(static_cast<int>(std::ceil(seconds * sampleRate)) + extra, minimum);
}

// The one-pole low and high cut of the delay and reverb feedback paths; 0 Hz and
// 20000 Hz switch them off.
struct CutFilters
{
    float lowCoefficient = 0.0f;
    float highCoefficient = 1.0f;
    bool lowOn = false;
    bool highOn = false;

    void update(float lowCutHz, float highCutHz, double sampleRate) noexcept
    {
        lowOn = lowCutHz >= 20.0f;
        lowCoefficient = lowOn ? onePoleCoefficient(std::clamp(lowCutHz, 20.0f, 2000.0f), sampleRate) : 0.0f;
        highOn = highCutHz > 0.0f && highCutHz < 19999.0f;
        highCoefficient = highOn ? onePoleCoefficient(std::clamp(highCutHz, 1000.0f, 20000.0f), sampleRate) : 1.0f;
    }
};

// Wet-level followers of a unit whose tail rings on after it is switched off.
struct TailFollowers
{
    float left = 0.0f, right = 0.0f;
    bool cleared = true;

    // An idle block lets the levels fall; true once when the tail has died and the
    // lines should be cleared, so that switching back on never replays it. Once is
    // enough, and spares an idle chain from wiping its lines every block.
    bool fadeWhileIdle(float fallingAbove, float deadBelow) noexcept
    {
        if (left > fallingAbove || right > fallingAbove)
        {
            left *= 0.9f;
            right *= 0.9f;
        }
        if (cleared || left >= deadBelow || right >= deadBelow)
            return false;
        cleared = true;
        return true;
    }
};

// An equal-power wet/dry pair; the sine and cosine are recomputed only while the angle moves.
struct EqualPowerMix
{
    float angle = -1.0f;
    float wet = 0.0f, dry = 1.0f;

    void setAngle(float newAngle) noexcept
    {
        if (newAngle != angle)
        {
            angle = newAngle;
            wet = std::sin(newAngle);
            dry = std::cos(newAngle);
        }
    }
};

// A value the processing thread writes and a meter display reads from another thread,
// neither one waiting: whole values, no ordering. Copies copy the value.
template <typename T>
class Relaxed
{
public:
    Relaxed(T initial = T {}) noexcept : value(initial) {}
    Relaxed(const Relaxed& other) noexcept : value(static_cast<T>(other)) {}
    Relaxed& operator=(const Relaxed& other) noexcept { return *this = static_cast<T>(other); }
    Relaxed& operator=(T v) noexcept
    {
        value.store(v, std::memory_order_relaxed);
        return *this;
    }
    operator T() const noexcept { return value.load(std::memory_order_relaxed); }

private:
    std::atomic<T> value;
};

template <typename Element, size_t N>
void copyOldestFirst(const std::array<Element, N>& ring, int nextIndex, std::array<float, N>& out) noexcept
{
    for (size_t i = 0; i < N; ++i)
        out[i] = ring[(static_cast<size_t>(nextIndex) + i) % N];
}

// A writer and the audio thread exchange whole values without either one waiting: the
// writer fills its own slot and swaps it into the middle; the reader swaps the middle
// out only when it holds something new.
template <typename T>
class TripleBuffer
{
public:
    void publish(const T& value) noexcept
    {
        slots[(size_t) back] = value;
        back = middle.exchange(back | freshBit, std::memory_order_acq_rel) & indexMask;
    }

    bool fetch() noexcept
    {
        if ((middle.load(std::memory_order_acquire) & freshBit) == 0)
            return false;
        front = middle.exchange(front, std::memory_order_acq_rel) & indexMask;
        return true;
    }

    const T& latest() const noexcept { return slots[(size_t) front]; }

private:
    static constexpr int freshBit = 4;
    static constexpr int indexMask = 3;
    T slots[3] {};
    std::atomic<int> middle { 1 };
    int back = 0;
    int front = 2;
};
} // namespace fxmath

namespace fxmath
{
#if defined(__SSE2__)
// The reads of a line `distance` behind four write positions in a row, as readLanes finds
// them, told in a few integer steps wherever it can be. Read exactly, a point lies at k + g
// past the line's start, for a whole k and g one less the distance's fraction; rounding that
// to a float moves g alike for every k under one power of two. So four reads whose k share
// one power of two (past the first point, and clear of the line's ends) fall on whole points
// in a row, one fraction apart from them; elsewhere readLanes tells. The distance lies between
// one sample and the line's length less two, the line is shorter than 2^23 samples.
class RowReads
{
public:
    RowReads(int length, float readDistance) noexcept
        : len(length), behind(static_cast<int>(readDistance) + 1), distance(readDistance),
          rest(1.0f - (readDistance - static_cast<float>(static_cast<int>(readDistance))))
    {
    }

    // The first point of the row and the fraction past each; false where the row breaks.
    bool at(int writeAt, int& first, float& fraction) const noexcept
    {
        if (writeAt + 4 > len)
            return false;
        int k = writeAt - behind;
        if (k < 0)
            k += len;
        const int last = k + 3;
        if (k < 1 || last + 2 >= len || (k ^ last) >= (k & last))
            return false;
        const auto whole = static_cast<float>(k);
        const float past = (whole + rest) - whole;
        // A point that rounds up to the next whole one reads it alone.
        first = past < 1.0f ? k : k + 1;
        fraction = past < 1.0f ? past : 0.0f;
        return true;
    }

    // How many fours of write positions from writeAt read in a row the way `at` tells for the
    // first of them, each row four points on from the one before: as far as k stays under the
    // same power of two and clear of the line's ends. None where `at` declines.
    int rowsFrom(int writeAt, int& first, float& fraction) const noexcept
    {
        if (!at(writeAt, first, fraction))
            return 0;
        int k = writeAt - behind;
        if (k < 0)
            k += len;
        int power = 1;
        while (power <= k)
            power *= 2;
        return std::min({ (len - writeAt) / 4, (len - 6 - k) / 4 + 1, (power - 4 - k) / 4 + 1 });
    }

    // readLine over four points in a row from `first`, one fraction past each.
    static __m128 readRow(const float* line, int first, __m128 fraction) noexcept
    {
        const __m128 a = _mm_loadu_ps(line + first);
        const __m128 b = _mm_loadu_ps(line + first + 1);
        return _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), fraction));
    }

    // readLine of two lines of this length at once, for the four write positions from writeAt.
    void readBoth(const float* lineA, const float* lineB, int writeAt, __m128& a, __m128& b) const noexcept
    {
        int first;
        float fraction;
        if (at(writeAt, first, fraction))
        {
            const __m128 past = _mm_set1_ps(fraction);
            a = readRow(lineA, first, past);
            b = readRow(lineB, first, past);
            return;
        }
        const ReadLanes lanes = readLanes(writeAt, len, distance);
        a = readLine(lineA, lanes);
        b = readLine(lineB, lanes);
    }

private:
    int len, behind;
    float distance, rest;
};

// RowReads::readBoth for write positions four on from each other, telling a run of rows once.
class RowRun
{
public:
    explicit RowRun(const RowReads& lineReads) noexcept : rows(lineReads) {}

    // Kept inline: a call per four samples would cost what the run saves.
    [[gnu::always_inline]] void readBoth(const float* lineA, const float* lineB, int writeAt, __m128& a,
                                         __m128& b) noexcept
    {
        if (rowsLeft == 0)
        {
            float fraction = 0.0f;
            rowsLeft = rows.rowsFrom(writeAt, first, fraction);
            past = _mm_set1_ps(fraction);
        }
        if (rowsLeft == 0)
        {
            rows.readBoth(lineA, lineB, writeAt, a, b);
            return;
        }
        a = RowReads::readRow(lineA, first, past);
        b = RowReads::readRow(lineB, first, past);
        first += 4;
        --rowsLeft;
    }

private:
    const RowReads& rows;
    int rowsLeft = 0, first = 0;
    __m128 past = _mm_setzero_ps();
};
#endif
} // namespace fxmath

#if defined(__SSE2__)
 #include "core/SimdDispatch.h"

 #include <immintrin.h>

namespace fxmath
{
// RowRun's reads for eight write positions at once in 256-bit lanes, for the wide kernels, and
// for four as RowRun reads them: the same points, fractions and operations, so the same bits.
// Called only from ZARVIK_AVX2_TARGET functions.
class WideRowRun
{
public:
    ZARVIK_AVX2_TARGET explicit WideRowRun(const RowReads& lineReads) noexcept
        : rows(lineReads), past(_mm256_setzero_ps())
    {
    }

    [[gnu::always_inline]] ZARVIK_AVX2_TARGET void readFour(const float* lineA, const float* lineB, int writeAt,
                                                            __m128& a, __m128& b) noexcept
    {
        if (rowsLeft == 0)
            startAt(writeAt);
        if (rowsLeft == 0)
        {
            rows.readBoth(lineA, lineB, writeAt, a, b);
            return;
        }
        a = RowReads::readRow(lineA, first, _mm256_castps256_ps128(past));
        b = RowReads::readRow(lineB, first, _mm256_castps256_ps128(past));
        first += 4;
        --rowsLeft;
    }

    // The write positions from writeAt and the four from secondAt, which is writeAt + 4 or,
    // where the line wraps there, its start.
    [[gnu::always_inline]] ZARVIK_AVX2_TARGET void readEight(const float* lineA, const float* lineB, int writeAt,
                                                             int secondAt, __m256& a, __m256& b) noexcept
    {
        if (rowsLeft == 0)
            startAt(writeAt);
        if (rowsLeft >= 2)
        {
            a = readRow(lineA);
            b = readRow(lineB);
            first += 8;
            rowsLeft -= 2;
            return;
        }
        __m128 a0, b0, a1, b1;
        readFour(lineA, lineB, writeAt, a0, b0);
        readFour(lineA, lineB, secondAt, a1, b1);
        a = _mm256_set_m128(a1, a0);
        b = _mm256_set_m128(b1, b0);
    }

private:
    [[gnu::always_inline]] ZARVIK_AVX2_TARGET void startAt(int writeAt) noexcept
    {
        float fraction = 0.0f;
        rowsLeft = rows.rowsFrom(writeAt, first, fraction);
        past = _mm256_set1_ps(fraction);
    }

    [[gnu::always_inline]] ZARVIK_AVX2_TARGET __m256 readRow(const float* line) const noexcept
    {
        const __m256 x = _mm256_loadu_ps(line + first);
        const __m256 y = _mm256_loadu_ps(line + first + 1);
        return _mm256_add_ps(x, _mm256_mul_ps(_mm256_sub_ps(y, x), past));
    }

    const RowReads& rows;
    int rowsLeft = 0, first = 0;
    __m256 past;
};

// magnitudes and guardLanes in eight lanes, for the wide kernels.
[[gnu::always_inline]] ZARVIK_AVX2_TARGET inline __m256 wideMagnitudes(__m256 x) noexcept
{
    return _mm256_and_ps(x, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff)));
}

[[gnu::always_inline]] ZARVIK_AVX2_TARGET inline __m256 wideGuardLanes(__m256 x) noexcept
{
    const __m256i finite = _mm256_cmpgt_epi32(_mm256_set1_epi32(0x7f800000), _mm256_castps_si256(wideMagnitudes(x)));
    const __m256 clamped = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-4.0f)), _mm256_set1_ps(4.0f));
    return _mm256_and_ps(clamped, _mm256_castsi256_ps(finite));
}
} // namespace fxmath
#endif
