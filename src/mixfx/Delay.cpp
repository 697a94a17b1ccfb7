#include "mixfx/Delay.h"

#include "mixfx/FxMath.h"

namespace
{
#if defined(__SSE2__)
// What the steady pass of Delay::process works with.
struct SteadyEcho
{
    float* left;
    float* right;
    float* lineA;
    float* lineB;
    int len;
    float distance, feedback, wet, dry, width, level;
    bool pingPong;
};

// Both sides of one sample side by side, twice over: left, right, left, right.
inline __m128 lowPair(__m128 x) noexcept { return _mm_movelh_ps(x, x); }
inline __m128 highPair(__m128 x) noexcept { return _mm_movehl_ps(x, x); }

// The cut filters' and wet-level followers' states and steps, lane by lane: a filter on
// steps as the sample loop steps it, and a follower keeps std::max(follower * 0.995f, heard),
// the first of equals.
template <bool lowOn, bool highOn>
struct CutLanes
{
    __m128 lowK, highK, fall;
    __m128 low, high, follow;

    [[gnu::always_inline]] __m128 cut(__m128 x) noexcept
    {
        if constexpr (lowOn)
        {
            low = _mm_add_ps(low, _mm_mul_ps(_mm_sub_ps(x, low), lowK));
            x = _mm_sub_ps(x, low);
        }
        if constexpr (highOn)
        {
            high = _mm_add_ps(high, _mm_mul_ps(_mm_sub_ps(x, high), highK));
            x = high;
        }
        return x;
    }
    [[gnu::always_inline]] void fallTo(__m128 heard) noexcept { follow = _mm_max_ps(heard, _mm_mul_ps(follow, fall)); }
};

// What the steady pass does with four samples once it has read the lines, with the same
// operations on each value as the sample loop: the feedback, width and mix in lanes; the cut
// filters and the wet-level followers, which hang on the sample before, step through the four
// samples with both sides side by side in one register. Filter states and followers: left, right.
template <bool lowOn, bool highOn>
struct EchoLanes : CutLanes<lowOn, highOn>
{
    float* left;
    float* right;
    float* lineA;
    float* lineB;
    int len;
    bool pingPong;
    __m128 back, wetGain, dryGain, half, spread, level;

    EchoLanes(const SteadyEcho& echo, const fxmath::CutFilters& filters, const std::array<float, 2>& lows,
              const std::array<float, 2>& highs, const std::array<float, 2>& follows) noexcept
        : CutLanes<lowOn, highOn> { _mm_set1_ps(filters.lowCoefficient),
                                    _mm_set1_ps(filters.highCoefficient),
                                    _mm_set1_ps(0.995f),
                                    _mm_setr_ps(lows[0], lows[1], lows[0], lows[1]),
                                    _mm_setr_ps(highs[0], highs[1], highs[0], highs[1]),
                                    _mm_setr_ps(follows[0], follows[1], follows[0], follows[1]) },
          left(echo.left), right(echo.right), lineA(echo.lineA), lineB(echo.lineB), len(echo.len),
          pingPong(echo.pingPong), back(_mm_set1_ps(echo.feedback)), wetGain(_mm_set1_ps(echo.wet)),
          dryGain(_mm_set1_ps(echo.dry)), half(_mm_set1_ps(0.5f)), spread(_mm_set1_ps(echo.width)),
          level(_mm_set1_ps(echo.level))
    {
    }


    // Four reads of each line through the filters, sample after sample.
    [[gnu::always_inline]] void cutFour(__m128& a, __m128& b) noexcept
    {
        if constexpr (lowOn || highOn)
        {
            const __m128 early = _mm_unpacklo_ps(a, b), late = _mm_unpackhi_ps(a, b);
            const __m128 y0 = this->cut(lowPair(early));
            const __m128 y1 = this->cut(highPair(early));
            const __m128 y2 = this->cut(lowPair(late));
            const __m128 y3 = this->cut(highPair(late));
            const __m128 firstTwo = _mm_movelh_ps(y0, y1), lastTwo = _mm_movelh_ps(y2, y3);
            a = _mm_shuffle_ps(firstTwo, lastTwo, _MM_SHUFFLE(2, 0, 2, 0));
            b = _mm_shuffle_ps(firstTwo, lastTwo, _MM_SHUFFLE(3, 1, 3, 1));
        }
    }

    // std::max(follower * 0.995f, heard) sample after sample, which keeps the first of equals.
    [[gnu::always_inline]] void followFour(__m128 heardLeft, __m128 heardRight) noexcept
    {
        const __m128 early = _mm_unpacklo_ps(heardLeft, heardRight), late = _mm_unpackhi_ps(heardLeft, heardRight);
        this->fallTo(lowPair(early));
        this->fallTo(highPair(early));
        this->fallTo(lowPair(late));
        this->fallTo(highPair(late));
    }

    // Four samples from n, writing the lines at writeAt, from their reads a and b.
    [[gnu::always_inline]] void four(int n, int writeAt, __m128 a, __m128 b) noexcept
    {
        cutFour(a, b);
        const __m128 inL = _mm_loadu_ps(left + n);
        const __m128 inR = _mm_loadu_ps(right + n);
        const __m128 intoA = _mm_add_ps(inL, _mm_mul_ps(back, pingPong ? b : a));
        const __m128 intoB = _mm_add_ps(inR, _mm_mul_ps(back, pingPong ? a : b));
        fxmath::writeLine(lineA, len, writeAt, fxmath::guardLanes(intoA));
        fxmath::writeLine(lineB, len, writeAt, fxmath::guardLanes(intoB));

        const __m128 mid = _mm_mul_ps(_mm_add_ps(a, b), half);
        const __m128 side = _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(a, b), half), spread);
        const __m128 wetLeft = _mm_mul_ps(_mm_add_ps(mid, side), level);
        const __m128 wetRight = _mm_mul_ps(_mm_sub_ps(mid, side), level);
        const __m128 outL = _mm_add_ps(_mm_mul_ps(wetGain, wetLeft), _mm_mul_ps(dryGain, inL));
        const __m128 outR = _mm_add_ps(_mm_mul_ps(wetGain, wetRight), _mm_mul_ps(dryGain, inR));
        _mm_storeu_ps(left + n, fxmath::guardLanes(outL));
        _mm_storeu_ps(right + n, fxmath::guardLanes(outR));
        followFour(_mm_mul_ps(fxmath::magnitudes(wetLeft), wetGain), _mm_mul_ps(fxmath::magnitudes(wetRight), wetGain));
    }

    void keep(std::array<float, 2>& lows, std::array<float, 2>& highs, std::array<float, 2>& follows) const noexcept
    {
        const auto firstTwo = [](__m128 x) noexcept -> std::array<float, 2> {
            return { _mm_cvtss_f32(x), _mm_cvtss_f32(_mm_shuffle_ps(x, x, _MM_SHUFFLE(1, 1, 1, 1))) };
        };
        lows = firstTwo(this->low);
        highs = firstTwo(this->high);
        follows = firstTwo(this->follow);
    }
};

inline int fourOn(int writeAt, int len) noexcept { return writeAt + 4 >= len ? writeAt + 4 - len : writeAt + 4; }

// Four samples at a time with their smoothers at rest. The echo lies at least five samples
// behind, so four samples read nothing the same four write.
template <bool lowOn, bool highOn>
int passSteady(const SteadyEcho& echo, const fxmath::CutFilters& filters, int numSamples, int& writeIndex,
               std::array<float, 2>& lows, std::array<float, 2>& highs, std::array<float, 2>& follows) noexcept
{
    EchoLanes<lowOn, highOn> lanes(echo, filters, lows, highs, follows);
    const fxmath::RowReads rows(echo.len, echo.distance);
    fxmath::RowRun reads(rows);
    int writeAt = writeIndex;
    int n = 0;
    for (; n + 4 <= numSamples; n += 4)
    {
        __m128 a, b;
        reads.readBoth(echo.lineA, echo.lineB, writeAt, a, b);
        lanes.four(n, writeAt, a, b);
        writeAt = fourOn(writeAt, echo.len);
    }
    writeIndex = writeAt;
    lanes.keep(lows, highs, follows);
    return n;
}

// One delay's side of the wide steady pass: its line reads, feedback and mix eight samples at a
// time with the operations of the sample loop on each value, its filters and followers left to
// whoever steps them sample after sample.
struct WideEcho
{
    float* left;
    float* right;
    float* lineA;
    float* lineB;
    int len;
    bool pingPong;
    __m256 back, wetGain, dryGain, half, spread, level;
    fxmath::WideRowRun reads;

    // rows: the echo's reads, which outlive this.
    ZARVIK_AVX2_TARGET WideEcho(const SteadyEcho& echo, const fxmath::RowReads& rows) noexcept
        : left(echo.left), right(echo.right), lineA(echo.lineA), lineB(echo.lineB), len(echo.len),
          pingPong(echo.pingPong), back(_mm256_set1_ps(echo.feedback)), wetGain(_mm256_set1_ps(echo.wet)),
          dryGain(_mm256_set1_ps(echo.dry)), half(_mm256_set1_ps(0.5f)), spread(_mm256_set1_ps(echo.width)),
          level(_mm256_set1_ps(echo.level)), reads(rows)
    {
    }

    // The lines' reads of the eight samples written from writeAt.
    [[gnu::always_inline]] ZARVIK_AVX2_TARGET void read(int writeAt, __m256& a, __m256& b) noexcept
    {
        reads.readEight(lineA, lineB, writeAt, fourOn(writeAt, len), a, b);
    }

    // Samples n to n + 7 fed back into the lines from their filtered reads, from writeAt on,
    // which moves past them.
    [[gnu::always_inline]] ZARVIK_AVX2_TARGET void feed(int n, __m256 a, __m256 b, int& writeAt) const noexcept
    {
        const int secondAt = fourOn(writeAt, len);
        const __m256 inL = _mm256_loadu_ps(left + n), inR = _mm256_loadu_ps(right + n);
        const __m256 intoA = fxmath::wideGuardLanes(_mm256_add_ps(inL, _mm256_mul_ps(back, pingPong ? b : a)));
        const __m256 intoB = fxmath::wideGuardLanes(_mm256_add_ps(inR, _mm256_mul_ps(back, pingPong ? a : b)));
        if (writeAt + 8 <= len)
        {
            _mm256_storeu_ps(lineA + writeAt, intoA);
            _mm256_storeu_ps(lineB + writeAt, intoB);
        }
        else
        {
            fxmath::writeLine(lineA, len, writeAt, _mm256_castps256_ps128(intoA));
            fxmath::writeLine(lineB, len, writeAt, _mm256_castps256_ps128(intoB));
            fxmath::writeLine(lineA, len, secondAt, _mm256_extractf128_ps(intoA, 1));
            fxmath::writeLine(lineB, len, secondAt, _mm256_extractf128_ps(intoB, 1));
        }
        writeAt = fourOn(secondAt, len);
    }

    // Samples n to n + 7 mixed from their filtered reads; gives what the followers hear.
    [[gnu::always_inline]] ZARVIK_AVX2_TARGET void mix(int n, __m256 a, __m256 b, __m256& heardLeft,
                                                       __m256& heardRight) const noexcept
    {
        const __m256 inL = _mm256_loadu_ps(left + n);
        const __m256 inR = _mm256_loadu_ps(right + n);
        const __m256 mid = _mm256_mul_ps(_mm256_add_ps(a, b), half);
        const __m256 side = _mm256_mul_ps(_mm256_mul_ps(_mm256_sub_ps(a, b), half), spread);
        const __m256 wetLeft = _mm256_mul_ps(_mm256_add_ps(mid, side), level);
        const __m256 wetRight = _mm256_mul_ps(_mm256_sub_ps(mid, side), level);
        const __m256 outL = _mm256_add_ps(_mm256_mul_ps(wetGain, wetLeft), _mm256_mul_ps(dryGain, inL));
        const __m256 outR = _mm256_add_ps(_mm256_mul_ps(wetGain, wetRight), _mm256_mul_ps(dryGain, inR));
        _mm256_storeu_ps(left + n, fxmath::wideGuardLanes(outL));
        _mm256_storeu_ps(right + n, fxmath::wideGuardLanes(outR));
        heardLeft = _mm256_mul_ps(fxmath::wideMagnitudes(wetLeft), wetGain);
        heardRight = _mm256_mul_ps(fxmath::wideMagnitudes(wetRight), wetGain);
    }
};

// The steady pass eight samples at a time in 256-bit lanes, the same operations on each value,
// the filters and followers still sample after sample; the last four as passSteady takes them.
// The echo lies at least nine samples behind, so eight samples read nothing the same eight write.
template <bool lowOn, bool highOn>
[[gnu::noinline]] ZARVIK_AVX2_TARGET int passSteadyWide(const SteadyEcho& echo, const fxmath::CutFilters& filters,
                                                        int numSamples, int& writeIndex, std::array<float, 2>& lows,
                                                        std::array<float, 2>& highs,
                                                        std::array<float, 2>& follows) noexcept
{
    EchoLanes<lowOn, highOn> lanes(echo, filters, lows, highs, follows);
    const fxmath::RowReads rows(echo.len, echo.distance);
    WideEcho side(echo, rows);
    int writeAt = writeIndex;
    int n = 0;
    // With a filter on, each row's mix and followers run a row behind its reads, filters and
    // feedback: the filters' chains then run on from row to row while the row before is mixed,
    // instead of waiting behind the mix of their own row.
    constexpr int lag = lowOn || highOn ? 8 : 0;
    __m256 heldA = _mm256_setzero_ps(), heldB = _mm256_setzero_ps();
    for (;; n += 8)
    {
        const bool more = n + 8 <= numSamples;
        __m256 a = _mm256_setzero_ps(), b = _mm256_setzero_ps();
        if (more)
        {
            side.read(writeAt, a, b);
            if constexpr (lowOn || highOn)
            {
                __m128 earlyA = _mm256_castps256_ps128(a), earlyB = _mm256_castps256_ps128(b);
                __m128 lateA = _mm256_extractf128_ps(a, 1), lateB = _mm256_extractf128_ps(b, 1);
                lanes.cutFour(earlyA, earlyB);
                lanes.cutFour(lateA, lateB);
                a = _mm256_set_m128(lateA, earlyA);
                b = _mm256_set_m128(lateB, earlyB);
            }
            side.feed(n, a, b, writeAt);
        }
        if constexpr (lag == 0)
        {
            heldA = a;
            heldB = b;
        }
        if (const int mixed = n - lag; mixed >= 0 && (lag > 0 || more))
        {
            __m256 heardLeft, heardRight;
            side.mix(mixed, heldA, heldB, heardLeft, heardRight);
            lanes.followFour(_mm256_castps256_ps128(heardLeft), _mm256_castps256_ps128(heardRight));
            lanes.followFour(_mm256_extractf128_ps(heardLeft, 1), _mm256_extractf128_ps(heardRight, 1));
        }
        if (!more)
            break;
        if constexpr (lag > 0)
        {
            heldA = a;
            heldB = b;
        }
    }
    if (n + 4 <= numSamples)
    {
        __m128 a, b;
        side.reads.readFour(side.lineA, side.lineB, writeAt, a, b);
        lanes.four(n, writeAt, a, b);
        writeAt = fourOn(writeAt, side.len);
        n += 4;
    }
    writeIndex = writeAt;
    lanes.keep(lows, highs, follows);
    return n;
}

// The cut filters and followers of two delays in the lanes of one register, the first delay's
// left and right in lanes 0 and 1, the second's in lanes 2 and 3: each lane does what
// EchoLanes does in its lanes 0 and 1, so the two delays' chains run side by side at the cost
// of one.
template <bool lowOn, bool highOn>
struct EchoLanePair : CutLanes<lowOn, highOn>
{
    EchoLanePair(const fxmath::CutFilters& first, const fxmath::CutFilters& second,
                 const std::array<const std::array<float, 2>*, 2>& lows,
                 const std::array<const std::array<float, 2>*, 2>& highs,
                 const std::array<const std::array<float, 2>*, 2>& follows) noexcept
        : CutLanes<lowOn, highOn> {
            _mm_setr_ps(first.lowCoefficient, first.lowCoefficient, second.lowCoefficient, second.lowCoefficient),
            _mm_setr_ps(first.highCoefficient, first.highCoefficient, second.highCoefficient, second.highCoefficient),
            _mm_set1_ps(0.995f), bothPairs(lows), bothPairs(highs), bothPairs(follows)
        }
    {
    }

    static __m128 bothPairs(const std::array<const std::array<float, 2>*, 2>& pairs) noexcept
    {
        return _mm_setr_ps((*pairs[0])[0], (*pairs[0])[1], (*pairs[1])[0], (*pairs[1])[1]);
    }

    // Four samples of each delay's two sides, e is the first delay's, f the second's, through
    // the filters sample after sample.
    [[gnu::always_inline]] void cutFour(__m128& ea, __m128& eb, __m128& fa, __m128& fb) noexcept
    {
        const __m128 earlyE = _mm_unpacklo_ps(ea, eb), lateE = _mm_unpackhi_ps(ea, eb);
        const __m128 earlyF = _mm_unpacklo_ps(fa, fb), lateF = _mm_unpackhi_ps(fa, fb);
        const __m128 y0 = this->cut(_mm_movelh_ps(earlyE, earlyF));
        const __m128 y1 = this->cut(_mm_movehl_ps(earlyF, earlyE));
        const __m128 y2 = this->cut(_mm_movelh_ps(lateE, lateF));
        const __m128 y3 = this->cut(_mm_movehl_ps(lateF, lateE));
        const __m128 firstTwoE = _mm_movelh_ps(y0, y1), lastTwoE = _mm_movelh_ps(y2, y3);
        const __m128 firstTwoF = _mm_movehl_ps(y1, y0), lastTwoF = _mm_movehl_ps(y3, y2);
        ea = _mm_shuffle_ps(firstTwoE, lastTwoE, _MM_SHUFFLE(2, 0, 2, 0));
        eb = _mm_shuffle_ps(firstTwoE, lastTwoE, _MM_SHUFFLE(3, 1, 3, 1));
        fa = _mm_shuffle_ps(firstTwoF, lastTwoF, _MM_SHUFFLE(2, 0, 2, 0));
        fb = _mm_shuffle_ps(firstTwoF, lastTwoF, _MM_SHUFFLE(3, 1, 3, 1));
    }

    // EchoLanes::followFour for both delays.
    [[gnu::always_inline]] void followFour(__m128 leftE, __m128 rightE, __m128 leftF, __m128 rightF) noexcept
    {
        const __m128 earlyE = _mm_unpacklo_ps(leftE, rightE), lateE = _mm_unpackhi_ps(leftE, rightE);
        const __m128 earlyF = _mm_unpacklo_ps(leftF, rightF), lateF = _mm_unpackhi_ps(leftF, rightF);
        this->fallTo(_mm_movelh_ps(earlyE, earlyF));
        this->fallTo(_mm_movehl_ps(earlyF, earlyE));
        this->fallTo(_mm_movelh_ps(lateE, lateF));
        this->fallTo(_mm_movehl_ps(lateF, lateE));
    }

    static void keepLanes(__m128 x, std::array<float, 2>& first, std::array<float, 2>& second) noexcept
    {
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, x);
        first = { lanes[0], lanes[1] };
        second = { lanes[2], lanes[3] };
    }
};

// Both halves of eight samples, as two fours.
struct Halves
{
    __m128 early, late;
};

ZARVIK_AVX2_TARGET forcedinline Halves halvesOf(__m256 x) noexcept
{
    return { _mm256_castps256_ps128(x), _mm256_extractf128_ps(x, 1) };
}

// passSteadyWide for two delays whose filters are the same ones on, over the same whole eights
// of samples: each delay's values take the operations they take alone, and their filters and
// followers share registers (EchoLanePair).
template <bool lowOn, bool highOn>
[[gnu::noinline]] ZARVIK_AVX2_TARGET void passSteadyPairWide(const std::array<const SteadyEcho*, 2>& echoes,
                                                             const std::array<const fxmath::CutFilters*, 2>& filters,
                                                             int numSamples, const std::array<int*, 2>& writeIndices,
                                                             const std::array<std::array<float, 2>*, 2>& lows,
                                                             const std::array<std::array<float, 2>*, 2>& highs,
                                                             const std::array<std::array<float, 2>*, 2>& follows) noexcept
{
    static_assert(lowOn || highOn, "two delays share only their filters' and followers' chains");
    EchoLanePair<lowOn, highOn> lanes(*filters[0], *filters[1], { lows[0], lows[1] }, { highs[0], highs[1] },
                                      { follows[0], follows[1] });
    const fxmath::RowReads rowsE(echoes[0]->len, echoes[0]->distance), rowsF(echoes[1]->len, echoes[1]->distance);
    WideEcho e(*echoes[0], rowsE), f(*echoes[1], rowsF);
    int writeE = *writeIndices[0], writeF = *writeIndices[1];
    __m256 heldEA = _mm256_setzero_ps(), heldEB = _mm256_setzero_ps();
    __m256 heldFA = _mm256_setzero_ps(), heldFB = _mm256_setzero_ps();
    // As in passSteadyWide, each row is mixed a row behind its reads, filters and feedback.
    for (int n = 0;; n += 8)
    {
        const bool more = n + 8 <= numSamples;
        __m256 ea = _mm256_setzero_ps(), eb = _mm256_setzero_ps(), fa = _mm256_setzero_ps(), fb = _mm256_setzero_ps();
        if (more)
        {
            e.read(writeE, ea, eb);
            f.read(writeF, fa, fb);
            Halves hea = halvesOf(ea), heb = halvesOf(eb), hfa = halvesOf(fa), hfb = halvesOf(fb);
            lanes.cutFour(hea.early, heb.early, hfa.early, hfb.early);
            lanes.cutFour(hea.late, heb.late, hfa.late, hfb.late);
            ea = _mm256_set_m128(hea.late, hea.early);
            eb = _mm256_set_m128(heb.late, heb.early);
            fa = _mm256_set_m128(hfa.late, hfa.early);
            fb = _mm256_set_m128(hfb.late, hfb.early);
            e.feed(n, ea, eb, writeE);
            f.feed(n, fa, fb, writeF);
        }
        if (const int mixed = n - 8; mixed >= 0)
        {
            __m256 eLeft, eRight, fLeft, fRight;
            e.mix(mixed, heldEA, heldEB, eLeft, eRight);
            f.mix(mixed, heldFA, heldFB, fLeft, fRight);
            const Halves el = halvesOf(eLeft), er = halvesOf(eRight), fl = halvesOf(fLeft), fr = halvesOf(fRight);
            lanes.followFour(el.early, er.early, fl.early, fr.early);
            lanes.followFour(el.late, er.late, fl.late, fr.late);
        }
        if (!more)
            break;
        heldEA = ea;
        heldEB = eb;
        heldFA = fa;
        heldFB = fb;
    }
    *writeIndices[0] = writeE;
    *writeIndices[1] = writeF;
    EchoLanePair<lowOn, highOn>::keepLanes(lanes.low, *lows[0], *lows[1]);
    EchoLanePair<lowOn, highOn>::keepLanes(lanes.high, *highs[0], *highs[1]);
    EchoLanePair<lowOn, highOn>::keepLanes(lanes.follow, *follows[0], *follows[1]);
}

// The steady pass for the filters that are on, wide where it can be.
template <bool lowOn, bool highOn>
int passSteadyBy(bool wide, const SteadyEcho& echo, const fxmath::CutFilters& filters, int numSamples,
                 int& writeIndex, std::array<float, 2>& lows, std::array<float, 2>& highs,
                 std::array<float, 2>& follows) noexcept
{
    if (wide && echo.distance >= 9.0f)
        return passSteadyWide<lowOn, highOn>(echo, filters, numSamples, writeIndex, lows, highs, follows);
    return passSteady<lowOn, highOn>(echo, filters, numSamples, writeIndex, lows, highs, follows);
}

// The steady pass for the filters that are on.
int passSteadyFor(bool wide, const SteadyEcho& echo, const fxmath::CutFilters& filters, int numSamples,
                  int& writeIndex, std::array<float, 2>& lows, std::array<float, 2>& highs,
                  std::array<float, 2>& follows) noexcept
{
    const auto pass = [&](auto by) noexcept { return by(wide, echo, filters, numSamples, writeIndex, lows, highs, follows); };
    if (filters.lowOn)
        return filters.highOn ? pass(passSteadyBy<true, true>) : pass(passSteadyBy<true, false>);
    return filters.highOn ? pass(passSteadyBy<false, true>) : pass(passSteadyBy<false, false>);
}

// What a delay's steady pass is handed, to run it or to run it beside another delay's.
struct SteadyPass
{
    bool wide;
    const SteadyEcho& echo;
    const fxmath::CutFilters& filters;
    int numSamples;
    int& writeIndex;
    std::array<float, 2>& lows;
    std::array<float, 2>& highs;
    std::array<float, 2>& follows;

    int run() const noexcept { return passSteadyFor(wide, echo, filters, numSamples, writeIndex, lows, highs, follows); }
    // Whether this pass and another run side by side: on the wide kernels, both with a filter
    // on, the same ones, and over the same whole eights of samples.
    bool pairsWith(const SteadyPass& other) const noexcept
    {
        return wide && other.wide && echo.distance >= 9.0f && other.echo.distance >= 9.0f
               && (filters.lowOn || filters.highOn) && filters.lowOn == other.filters.lowOn
               && filters.highOn == other.filters.highOn && numSamples == other.numSamples && numSamples >= 8
               && numSamples % 8 == 0;
    }
    // Both passes side by side; pairsWith must hold. Returns the samples done, all of them.
    int runWith(const SteadyPass& other) const noexcept
    {
        const auto pair = [&](auto kernel) noexcept {
            kernel({ &echo, &other.echo }, { &filters, &other.filters }, numSamples, { &writeIndex, &other.writeIndex },
                   { &lows, &other.lows }, { &highs, &other.highs }, { &follows, &other.follows });
        };
        if (filters.lowOn)
            filters.highOn ? pair(passSteadyPairWide<true, true>) : pair(passSteadyPairWide<true, false>);
        else
            pair(passSteadyPairWide<false, true>);
        return numSamples;
    }
};
#endif
} // namespace

void Delay::prepare(double rate, bool withLines)
{
    sampleRate = rate > 0.0 ? rate : 44100.0;
    storage.drop();
    linesWritten = false;
    lineLength = fxmath::lineSize(sampleRate, 2.05, 8, 64);
    if (withLines)
        provideLines();
    writeIndex = 0;
    smoothing = fxmath::smoothingCoefficient(sampleRate, 0.005);
    fadeStep = 1.0f / static_cast<float>(std::max(0.008 * sampleRate, 1.0));
    updateTime();
    updateFilters();
}

void Delay::set(DelayParams p) noexcept
{
    p.sanitize();
    const bool timeChanged = std::abs(p.timeMs - params.timeMs) > 1.0e-5f || p.sync != params.sync
                             || p.division != params.division;
    const bool filtersChanged = std::abs(p.lowCutHz - params.lowCutHz) > 1.0e-5f
                                || std::abs(p.highCutHz - params.highCutHz) > 1.0e-5f;
    params = p;
    activityTarget = switchesOn(p) ? 1.0f : 0.0f;
    if (activityTarget == 0.0f)
    {
        // Switching off stops the echoes on the next sample; a fade would smear the tail.
        activity = 0.0f;
        mix = 0.0f;
    }
    if (timeChanged)
        updateTime();
    if (filtersChanged)
        updateFilters();
    publishShown();
}

void Delay::setTempo(float bpm) noexcept
{
    tempo = bpm;
    if (params.sync)
        updateTime();
    publishShown();
}

void Delay::publishShown() noexcept
{
    shownMs = timeMs();
    shownTempo = tempo;
    shownFeedback = params.feedback;
    shownSync = params.sync;
    shownPingPong = params.pingPong;
    shownDivision = params.division;
}

float Delay::timeMs() const noexcept
{
    return params.sync ? static_cast<float>(delayMsFor(tempo, params.division)) : params.timeMs;
}

void Delay::updateTime() noexcept
{
    const int len = lineLength;
    float d = timeMs() * static_cast<float>(sampleRate) / 1000.0f;
    d = d < 1.0f ? 1.0f : std::min(d, static_cast<float>(std::max(len - 4, 1)));
    if (std::abs(d - targetDistance) > 0.005f * static_cast<float>(sampleRate) || fade < 0.999f)
    {
        oldDistance = distance;
        fade = 0.0f;
    }
    targetDistance = d;
    distance = d;
    publishShown();
}

void Delay::updateFilters() noexcept
{
    cuts.update(params.lowCutHz, params.highCutHz, sampleRate);
}

bool Delay::shouldRun() const noexcept
{
    return (!params.bypass && params.mix > 0.0005f) || activity > 0.001f
           || std::abs(activity - activityTarget) > 1.0e-4f || mix > 0.001f;
}

void Delay::letTailFade() noexcept
{
    if (followers.fadeWhileIdle(1.0e-7f, 1.0e-8f))
        reset();
}

void Delay::process(float* left, float* right, int numSamples) noexcept
{
    processWith(left, right, numSamples, [](const auto& pass) noexcept { return pass.run(); });
}

void Delay::processPair(Delay& first, float* firstLeft, float* firstRight, Delay& second, float* secondLeft,
                        float* secondRight, int numSamples) noexcept
{
    // The second delay runs inside the first's steady pass, where the two passes can share.
    bool secondRan = false;
    first.processWith(firstLeft, firstRight, numSamples, [&](const auto& firstPass) noexcept {
        int firstDone = -1;
        second.processWith(secondLeft, secondRight, numSamples, [&](const auto& secondPass) noexcept {
            if (!firstPass.pairsWith(secondPass))
                return secondPass.run();
            firstDone = firstPass.runWith(secondPass);
            return firstDone;
        });
        secondRan = true;
        return firstDone >= 0 ? firstDone : firstPass.run();
    });
    if (!secondRan)
        second.process(secondLeft, secondRight, numSamples);
}

template <typename SteadyPassRun>
void Delay::processWith(float* left, float* right, int numSamples, SteadyPassRun&& steadyPass) noexcept
{
    followers.cleared = false;
    const int len = lineLength;
    float* const a0 = storage.get();
    if (len < 2 || a0 == nullptr)
    {
        rest(numSamples);
        return;
    }
    linesWritten = linesWritten || numSamples > 0;
    const float outputTarget = std::pow(10.0f, params.outputDb / 20.0f);
    // The running values live in locals: the compiler cannot tell that the line and output
    // writes leave the members alone, and would reload every one of them after each write.
    float* const b0 = a0 + len;
    const float k = smoothing, step = fadeStep, now = distance, before = oldDistance;
    const float targetMix = params.mix, targetFeedback = params.feedback, targetWidth = params.width,
                targetActivity = activityTarget;
    const bool pingPong = params.pingPong;
    const auto filters = cuts;
    float fading = fade, smoothMix = mix, smoothFeedback = feedback, smoothWidth = width, smoothOutput = outputGain,
          smoothActivity = activity;
    float lowLeft = lowA, lowRight = lowB, highLeft = highA, highRight = highB;
    float followLeft = followers.left, followRight = followers.right;
    auto equal = equalPower;
    int writeAt = writeIndex;
    int n = 0;
#if defined(__SSE2__)
    // Once the crossfade is over and every smoother rests where one more step leaves it, each
    // sample only reads the lines, filters, feeds back and mixes with the same gains. With the
    // echo at least five samples behind, four samples read nothing the same four write, so all
    // but the filters and the wet-level followers, which run sample by sample, take four at a
    // time with the same operations on each value.
    const auto still = [k](float value, float target) {
        return fxmath::sameBits(value + (target - value) * k, value);
    };
    const bool steady = right != nullptr && numSamples >= 4 && !(fading < 1.0f) && now >= 5.0f
                        && now <= static_cast<float>(len - 6) && still(smoothMix, targetMix)
                        && still(smoothFeedback, targetFeedback) && still(smoothWidth, targetWidth)
                        && still(smoothOutput, outputTarget) && still(smoothActivity, targetActivity);
    if (steady)
    {
        equal.setAngle(juce::jlimit(0.0f, 1.0f, smoothMix) * smoothActivity * fxmath::halfPi);
        const SteadyEcho echo { left,     right,     a0,         b0,          len,      now,
                                juce::jlimit(0.0f, 0.95f, smoothFeedback), equal.wet,  equal.dry,
                                smoothWidth, smoothOutput, pingPong };
        std::array<float, 2> lows { lowLeft, lowRight }, highs { highLeft, highRight },
            follows { followLeft, followRight };
        n = steadyPass(SteadyPass { simd::useAvx2(), echo, filters, numSamples, writeAt, lows, highs, follows });
        lowLeft = lows[0];
        lowRight = lows[1];
        highLeft = highs[0];
        highRight = highs[1];
        followLeft = follows[0];
        followRight = follows[1];
    }
#endif
    for (; n < numSamples; ++n)
    {
        if (fading < 1.0f)
            fading = std::min(fading + step, 1.0f);
        smoothMix += (targetMix - smoothMix) * k;
        smoothFeedback += (targetFeedback - smoothFeedback) * k;
        smoothWidth += (targetWidth - smoothWidth) * k;
        smoothOutput += (outputTarget - smoothOutput) * k;
        smoothActivity += (targetActivity - smoothActivity) * k;

        float a = fxmath::readBehind(a0, len, writeAt, now);
        float b = fxmath::readBehind(b0, len, writeAt, now);
        if (fading < 0.999f)
        {
            const float t = fading * fxmath::halfPi;
            a = fxmath::readBehind(a0, len, writeAt, before) * std::cos(t) + a * std::sin(t);
            b = fxmath::readBehind(b0, len, writeAt, before) * std::cos(t) + b * std::sin(t);
        }
        if (filters.lowOn)
        {
            lowLeft += (a - lowLeft) * filters.lowCoefficient;
            a -= lowLeft;
            lowRight += (b - lowRight) * filters.lowCoefficient;
            b -= lowRight;
        }
        if (filters.highOn)
        {
            highLeft += (a - highLeft) * filters.highCoefficient;
            a = highLeft;
            highRight += (b - highRight) * filters.highCoefficient;
            b = highRight;
        }

        const float inL = left[n];
        const float inR = right != nullptr ? right[n] : inL;
        const float f = juce::jlimit(0.0f, 0.95f, smoothFeedback);
        a0[writeAt] = fxmath::guard(inL + f * (pingPong ? b : a));
        b0[writeAt] = fxmath::guard(inR + f * (pingPong ? a : b));
        if (++writeAt >= len)
            writeAt = 0;

        equal.setAngle(juce::jlimit(0.0f, 1.0f, smoothMix) * smoothActivity * fxmath::halfPi);
        const float wetGain = equal.wet;
        const float dryGain = equal.dry;
        const float mid = (a + b) * 0.5f;
        const float side = (a - b) * 0.5f * smoothWidth;
        const float wetLeft = (mid + side) * smoothOutput;
        const float wetRight = (mid - side) * smoothOutput;
        left[n] = fxmath::guard(wetGain * wetLeft + dryGain * inL);
        if (right != nullptr)
            right[n] = fxmath::guard(wetGain * wetRight + dryGain * inR);

        followLeft = std::max(followLeft * 0.995f, std::abs(wetLeft) * wetGain);
        followRight = std::max(followRight * 0.995f, std::abs(wetRight) * wetGain);
    }
    fade = fading;
    mix = smoothMix;
    feedback = smoothFeedback;
    width = smoothWidth;
    outputGain = smoothOutput;
    activity = smoothActivity;
    lowA = lowLeft;
    lowB = lowRight;
    highA = highLeft;
    highB = highRight;
    equalPower = equal;
    writeIndex = writeAt;
    followers.left = followLeft;
    followers.right = followRight;
    followers.left = fxmath::flush(followers.left);
    followers.right = fxmath::flush(followers.right);
    meterLeft = juce::jlimit(0.0f, 1.0f, followers.left);
    meterRight = juce::jlimit(0.0f, 1.0f, followers.right);
    publishShown();
}

void Delay::reset() noexcept
{
    // Lines come zeroed and only playing writes them, so lines nothing has played through since
    // they were last cleared are left as they are: resets at a start then touch no memory.
    if (float* const lines = storage.get(); lines != nullptr && linesWritten)
        std::fill(lines, lines + 2 * lineLength, 0.0f);
    linesWritten = false;
    writeIndex = 0;
    lowA = lowB = highA = highB = 0.0f;
    followers.left = followers.right = meterLeft = meterRight = 0.0f;
    mix = params.mix;
    feedback = params.feedback;
    width = params.width;
    outputGain = std::pow(10.0f, params.outputDb / 20.0f);
    activity = activityTarget;
    fade = 1.0f;
}

DelayMeterSnapshot Delay::meter() const noexcept
{
    return { shownMs, shownSync, shownDivision, shownTempo, shownFeedback, shownPingPong, meterLeft, meterRight };
}
