#include "mixfx/MelodyVoice.h"

#include "core/FastMath.h"
#include "core/SimdDispatch.h"
#include "mixfx/BeatRenderer.h"
#include "sound/SoundFontBank.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <type_traits>

namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr double sixtyFourPi = 201.06192982974676;

double frac(double x) noexcept { return x - std::floor(x); }


} // namespace

void StringVoice::prepare(double sampleRate)
{
    rate = std::max(sampleRate, 8000.0);
    if ((int) line.size() != lineLength)
        line.assign((size_t) lineLength, 0.0f);
    clear();
}

void StringVoice::clear() noexcept
{
    // Only a pluck writes the line, so a line no pluck has touched since is zero already.
    if (written)
        std::fill(line.begin(), line.end(), 0.0f);
    written = false;
    writeIndex = count = 0;
    last = level = 0.0f;
    sounding = false;
}

void StringVoice::pluck(double freq, double velocity, double brightness) noexcept
{
    clear();
    if ((int) line.size() != lineLength)
        return; // never prepared: stays silent rather than allocate here
    written = true;
    const double lowest = rate / 4092.0;
    const double f = freq < lowest ? lowest : std::min(freq, 0.25 * rate);
    delayLength = rate / f - 0.5;

    const double ceiling = std::ceil(rate / f - 0.5);
    int n = 3;
    if (ceiling >= 1.0 && ceiling <= 2147483645.0)
        n = std::min((int) ceiling + 2, 4094);
    fillLength = n;

    const double b = std::clamp(brightness, 0.0, 1.0);
    // The loop falls by 60 dB in 0.7 + 1.2 b seconds: brighter strings ring longer.
    feedback = static_cast<float>(std::exp(-6.907755278982137 / ((1.2 * b + 0.7) * f)));
    const double m = std::clamp(velocity, 0.0, 1.0);

    // The burst is fixed by the pitch and velocity alone.
    uint64_t state = static_cast<uint32_t>(static_cast<int64_t>(velocity * 1000.0 + f * 17.0));
    const float scale = static_cast<float>(m * (0.45 * b + 0.55));
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        line[(size_t) i] = BeatRenderer::nextNoise(state) * scale;
        sum += line[(size_t) i];
    }
    const auto mean = static_cast<float>(sum / n);
    for (int i = 0; i < n; ++i)
        line[(size_t) i] -= mean;

    level = static_cast<float>(m);
    writeIndex = n;
    sounding = true;
}

float StringVoice::next() noexcept
{
    return Steps(*this).next();
}

int StringVoice::Steps::take(float* out, int samples, bool wide) noexcept
{
    int soundingFor = sounding ? samples : 0;
    // A four reads no sample written in the same four when each read point lies more than
    // four samples (and a rounding) behind its write point, as it does on every line of five
    // samples or longer.
    int k = wide && delayLength >= 5.0 ? takeInFours(out, samples, soundingFor) : 0;
    for (; k < samples; ++k)
    {
        const bool was = sounding;
        out[k] = next();
        if (was && !sounding)
            soundingFor = k;
    }
    return soundingFor;
}

// Each four's read points, fractions, reads, losses and the level's shares side by side; the
// level, whose chain runs sample after sample, one by one. A four that rings through without
// wrapping then writes the line and out in one store each, any other four sample by sample.
// A four whose read points are not four neighbours clear of the line's end steps by next().
// Stops after the sample the string falls silent on (the rest are left to next(), which gives
// zeros), there setting soundingFor, or before the last four that is not whole.
ZARVIK_AVX2_TARGET int StringVoice::Steps::takeInFours(float* out, int samples, int& soundingFor) noexcept
{
    const __m256d delay = _mm256_set1_pd(delayLength), length = _mm256_set1_pd(lineLength);
    const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3), wrap = _mm_set1_epi32(lineLength - 1);
    const __m128 half = _mm_set1_ps(0.5f), loss = _mm_set1_ps(feedback), share = _mm_set1_ps(0.001f);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    alignas(16) float ys[4], xs[4], heard[4], shares[4];
    // The moving state in locals, which no write to the line or out can touch.
    int writeAt = writeIndex, stepped = count;
    float lastRead = last, heardLevel = level;
    bool ringing = sounding;
    int k = 0;
    while (ringing && samples - k >= 4)
    {
        const __m128i writes = _mm_and_si128(_mm_add_epi32(_mm_set1_epi32(writeAt), lanes), wrap);
        __m256d r = _mm256_sub_pd(_mm256_cvtepi32_pd(writes), delay);
        r = _mm256_blendv_pd(r, _mm256_add_pd(r, length), _mm256_cmp_pd(r, _mm256_setzero_pd(), _CMP_LT_OQ));
        const __m128i reads = _mm256_cvttpd_epi32(r);
        const int first = _mm_cvtsi128_si32(reads);
        if (first > lineLength - 5
            || _mm_movemask_epi8(_mm_cmpeq_epi32(reads, _mm_add_epi32(_mm_set1_epi32(first), lanes))) != 0xffff)
        {
            writeIndex = writeAt;
            count = stepped;
            last = lastRead;
            level = heardLevel;
            for (int j = 0; j < 4 && sounding; ++j, ++k)
            {
                out[k] = next();
                if (!sounding)
                    soundingFor = k;
            }
            writeAt = writeIndex;
            stepped = count;
            lastRead = last;
            heardLevel = level;
            ringing = sounding;
            continue;
        }
        const __m128 a = _mm_loadu_ps(line + first), b = _mm_loadu_ps(line + first + 1);
        const __m128 fraction = _mm256_cvtpd_ps(_mm256_sub_pd(r, _mm256_cvtepi32_pd(reads)));
        const __m128 x = _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), fraction));
        // Each sample's last read is the one before it, the four's first the string's last.
        const __m128 before =
            _mm_castsi128_ps(_mm_alignr_epi8(_mm_castps_si128(x), _mm_castps_si128(_mm_set1_ps(lastRead)), 12));
        const __m128 y = _mm_mul_ps(_mm_mul_ps(_mm_add_ps(x, before), half), loss);
        const __m128 heardFour = _mm_mul_ps(half, y);
        _mm_store_ps(shares, _mm_mul_ps(share, _mm_and_ps(y, magnitude)));
        if (writeAt <= lineLength - 4)
        {
            float levels[4], levelAfter = heardLevel;
            for (int j = 0; j < 4; ++j)
                levels[j] = levelAfter = shares[j] + 0.999f * levelAfter;
            // Past the first tenth of a second every sample may end the string, before it none.
            bool still = false;
            if (stepped + 1 > silentAfter)
                still = (levels[0] < 0.00001f) | (levels[1] < 0.00001f) | (levels[2] < 0.00001f)
                        | (levels[3] < 0.00001f);
            else if (stepped + 4 > silentAfter)
                for (int j = 0; j < 4; ++j)
                    still = still || (levels[j] < 0.00001f && stepped + j + 1 > silentAfter);
            if (!still)
            {
                _mm_storeu_ps(line + writeAt, y);
                _mm_storeu_ps(out + k, heardFour);
                writeAt = (int) ((size_t) (writeAt + 4) % lineLength);
                stepped += 4;
                heardLevel = levelAfter;
                lastRead = _mm_cvtss_f32(_mm_shuffle_ps(x, x, 0xff));
                k += 4;
                continue;
            }
        }
        _mm_store_ps(ys, y);
        _mm_store_ps(xs, x);
        _mm_store_ps(heard, heardFour);
        for (int j = 0; j < 4 && ringing; ++j, ++k)
        {
            line[(size_t) writeAt] = ys[j];
            writeAt = (int) ((size_t) (writeAt + 1) % lineLength);
            ++stepped;
            heardLevel = shares[j] + 0.999f * heardLevel;
            lastRead = xs[j];
            out[k] = heard[j];
            if (heardLevel < 0.00001f && stepped > silentAfter)
            {
                ringing = false;
                soundingFor = k;
            }
        }
    }
    writeIndex = writeAt;
    count = stepped;
    last = lastRead;
    level = heardLevel;
    sounding = ringing;
    // The caller runs baseline code: leave the wide registers clean for it.
    _mm256_zeroupper();
    return k;
}

void SineRotor::start(double phase, double step) noexcept
{
    sine = std::sin(phase);
    cosine = std::cos(phase);
    stepSine = std::sin(step);
    stepCosine = std::cos(step);
}

double SineRotor::advance() noexcept
{
    const double next = sine * stepCosine + cosine * stepSine;
    cosine = cosine * stepCosine - sine * stepSine;
    sine = next;
    return next;
}

double polyBlep(double t, double dt) noexcept
{
    if (t < dt)
    {
        const double x = t / dt;
        return 2.0 * x - x * x - 1.0;
    }
    if (t > 1.0 - dt)
    {
        const double x = (t - 1.0) / dt;
        return x * x + 2.0 * x + 1.0;
    }
    return 0.0;
}

double polyBlepSaw(double phase, double increment) noexcept
{
    const double t = frac(phase / twoPi);
    const double dt = std::max(increment / twoPi, 0.000001);
    return (2.0 * t - 1.0) - polyBlep(t, dt);
}

double polyBlepPulse(double phase, double increment) noexcept
{
    const double t = frac(phase / twoPi);
    const double dt = std::max(increment / twoPi, 0.000001);
    return polyBlep(t, dt) + (t < 0.5 ? 0.7 : -0.7) - polyBlep(frac(t + 0.5), dt);
}

double sineOf(double x) noexcept
{
    return fastmath::sine(x);
}

namespace
{
// The melody voices take the sine inline, where it runs several times a sample.
using fastmath::sine;
} // namespace

namespace
{
// The kinds of melody sound past the synth types 0..12: another synth type, which sounds like
// the plain one, then the modal, lone string and font layers.
constexpr int otherSynth = 13, modalSound = 14, stringSound = 15, fontSound = 16, fontWithString = 17;

// The synth types whose waveform is worked out over a run of samples after the voice has
// stepped through them.
constexpr bool wavesAfterSteps(int sound)
{
    return sound == 0 || sound == 5 || sound == 8 || sound == 9 || sound == 11 || sound == 12;
}
} // namespace

namespace
{
// Synth type 7's decays e^-1.6t, e^-3.4t and e^-6.2t, with the program's own e^x, and the
// sines of its partials at p, 2.76 p, 5.41 p and 8.17 p: one sample's four side by side on
// 256-bit processors, each lane the same double as the baseline's.
struct TypeSevenParts
{
    double decay[4], partial[4];

    static constexpr double falls[4] = { -1.6, -3.4, -6.2, 0.0 }, ratios[4] = { 1.0, 2.76, 5.41, 8.17 };

    ZARVIK_AVX2_TARGET void workOutSideBySide(double t, double p) noexcept
    {
        _mm256_storeu_pd(decay, fastmath::exponentOfFour(_mm256_mul_pd(_mm256_loadu_pd(falls), _mm256_set1_pd(t))));
        _mm256_storeu_pd(partial, fastmath::sineOfFour(_mm256_mul_pd(_mm256_loadu_pd(ratios), _mm256_set1_pd(p))));
        // The caller runs baseline code: leave the wide registers clean for it.
        _mm256_zeroupper();
    }

    TypeSevenParts(double t, double p, bool wide) noexcept
    {
        if (wide)
        {
            workOutSideBySide(t, p);
            return;
        }
        for (int k = 0; k < 4; ++k)
        {
            decay[k] = fastmath::exponent(falls[k] * t);
            partial[k] = fastmath::sine(ratios[k] * p);
        }
    }
};
} // namespace

// The factors of a synth voice that follow from its note and sound alone, each worked out as
// the sample's own expression would.
struct MelodyConstants
{
    double pitchTurn = 0.0, brightness = 0.0, filterVelocity = 0.0, filterBrightness = 0.0, toneLevel = 0.0,
           velocityLevel = 0.0;
    // Whether the run takes the 256-bit kernels.
    bool wide = simd::useAvx2();

    explicit MelodyConstants(const RendererVoice& voice) noexcept
    {
        const double v = voice.velocity;
        if (voice.preset == nullptr)
            return;
        pitchTurn = twoPi * voice.freq * (1.0 + voice.detune);
        brightness = std::clamp((0.45 * v + 0.55) * voice.preset->tone, 0.15, 1.0);
        filterVelocity = 0.65 * v + 0.35;
        filterBrightness = 0.06 * brightness;
        toneLevel = 0.1 * voice.preset->tone + 0.22;
        velocityLevel = 0.28 * v + 0.72;
    }
};

// A run of a synth voice's samples as its waveform and filter read them: the voice steps
// through the run first, then the waveform is worked out over it (side by side where the
// processor has 256-bit vectors), then the filter runs over it sample by sample.
struct SynthFrames
{
    static constexpr int length = 64;
    alignas(32) double time[length], phase[length], phase2[length], vibratoPhase[length], noise[length];
    alignas(32) double phase3[length], phase4[length], phase5[length];
    alignas(32) double step1[length], step2[length], step3[length], step4[length], step5[length];
    alignas(32) double cutoff[length], level[length];
    alignas(32) double left[length], right[length];
    // Each kept sample's envelopes. The first heldCount samples of the run are held ones, their
    // times and envelopes worked out before the voice steps through them.
    alignas(32) double heldAmp[length], heldFilter[length];
    int heldCount = 0;
    // Set when the voice fell silent on the sample after the last one kept.
    bool endsSilent = false;
    // The piano's factors that follow from its note and sound: its stretched partials' half
    // turns to the radian, its brightness, its two bright partials' falls and its noise's share.
    double pianoPartials[3] {};
    float pianoBrightness = 0.0f, pianoBodyFall = 0.0f, pianoUpperFall = 0.0f, pianoNoise = 0.0f;
    // The plain type's brightness.
    double plainBrightness = 0.0;
};

namespace
{
// The synth voice's one-pole filters on each side, at the cutoff factor G.
[[gnu::always_inline]] inline void filterSynthSample(RendererVoice& voice, double F, double E, double G) noexcept
{
    voice.lowpassL += (F - voice.lowpassL) * std::clamp(G, 0.02, 0.92);
    voice.lowpassR += (E - voice.lowpassR) * std::clamp(0.96 * G, 0.02, 0.92);
}

// EnvelopeShape::at with the program's own e^x and x^y, for a held stretch of samples.
[[gnu::always_inline]] inline double heldLevel(const EnvelopeShape& shape, double t) noexcept
{
    return shape.at(
        t, [](double x) noexcept { return fastmath::exponent(x); },
        [](double x, double y) noexcept { return fastmath::power(x, y); });
}

// The same four samples side by side, each lane the same double, in three passes over up to
// 64 samples at a time: the exponents of the falls, their e^x (without the checks of its edges
// where every exponent lies inside them), then the levels. The long chains of e^x's series
// overlap with each other instead of with the steps around them. The times rise, so a piece
// whose last sample is still in its attack or hold has no sample on its fall: it skips the
// first two passes.
ZARVIK_AVX2_TARGET int heldLevelsInFours(const EnvelopeShape& shape, const double* times, double* levels,
                                         int count) noexcept
{
    const __m256d delay = _mm256_set1_pd(shape.delay), attack = _mm256_set1_pd(shape.attack);
    const __m256d hold = _mm256_set1_pd(shape.hold), decay = _mm256_set1_pd(shape.decay);
    const __m256d sustain = _mm256_set1_pd(shape.sustain), fall = _mm256_set1_pd(shape.fall);
    const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0), signBit = _mm256_set1_pd(-0.0);
    const bool straight = shape.curve == 1.0;
    constexpr int piece = 64;
    alignas(32) double falls[piece];
    int k = 0;
    while (count - k >= 4)
    {
        const int n = std::min((count - k) / 4 * 4, piece);
        const double* const t = times + k;
        const double lastSinceDelay = t[n - 1] - shape.delay;
        const bool anyFalling = !(lastSinceDelay - shape.attack < shape.hold) && !(lastSinceDelay < shape.attack);
        if (anyFalling)
        {
            __m256d inRange = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
            for (int j = 0; j < n; j += 4)
            {
                const __m256d sinceAttack = _mm256_sub_pd(_mm256_sub_pd(_mm256_loadu_pd(t + j), delay), attack);
                const __m256d fallen = _mm256_div_pd(_mm256_xor_pd(_mm256_sub_pd(sinceAttack, hold), signBit), decay);
                inRange = _mm256_and_pd(inRange, fastmath::detail::exponentInRange(fallen));
                _mm256_store_pd(falls + j, fallen);
            }
            if (_mm256_movemask_pd(inRange) == 0xf)
                fastmath::detail::exponentsInRange(falls, n);
            else
                for (int j = 0; j < n; j += 4)
                    _mm256_store_pd(falls + j, fastmath::exponentOfFour(_mm256_load_pd(falls + j)));
        }
        for (int j = 0; j < n; j += 4)
        {
            const __m256d a = _mm256_sub_pd(_mm256_loadu_pd(t + j), delay);
            const __m256d sinceAttack = _mm256_sub_pd(a, attack);
            // Without a falling sample every lane takes one of the values below.
            __m256d level = anyFalling ? _mm256_add_pd(sustain, _mm256_mul_pd(fall, _mm256_load_pd(falls + j))) : one;
            level = _mm256_blendv_pd(level, one, _mm256_cmp_pd(sinceAttack, hold, _CMP_LT_OQ));
            // Only a four in its attack divides again.
            const __m256d attacking = _mm256_cmp_pd(a, attack, _CMP_LT_OQ);
            if (_mm256_movemask_pd(attacking) != 0)
            {
                const __m256d rising = _mm256_div_pd(a, attack);
                level = _mm256_blendv_pd(level, straight ? rising : fastmath::powerOfFour(rising, shape.curve), attacking);
            }
            level = _mm256_blendv_pd(level, zero, _mm256_cmp_pd(a, zero, _CMP_LE_OQ));
            _mm256_storeu_pd(levels + k + j, level);
        }
        k += n;
    }
    _mm256_zeroupper();
    return k;
}

} // namespace

void heldLevels(const EnvelopeShape& shape, const double* times, double* levels, int count, bool wide) noexcept
{
    int k = wide ? heldLevelsInFours(shape, times, levels, count) : 0;
    for (; k < count; ++k)
        levels[k] = heldLevel(shape, times[k]);
}

namespace
{
// How a stretch of released samples ended: at the run's end, before a sample on which the voice
// fell silent, or after the sample past the voice's end.
enum class ReleasedStretch
{
    runOut,
    fallenSilent,
    pastEnd
};

// Whether the voice's sample after time t starts a released stretch whose release factors are
// made, with no font note left to let go.
bool releasedStretchDue(const RendererVoice& voice, double t, double dt) noexcept
{
    return voice.shapesGate == voice.gateTime && !(t + dt < voice.gateTime) && !voice.heldFilterDue
           && voice.releaseSteps.dt == dt && !voice.soundFontPairSet();
}

// Steps a due released stretch from time t and sample sounded up to upTo: each sample's levels
// are the last ones times the release factors, kept in registers until the stretch ends, and
// keep(k, t, amp, filter) takes each kept sample.
template <typename Keep>
[[gnu::always_inline]] inline ReleasedStretch stepReleased(RendererVoice& voice, double& t, double dt, int& sounded,
                                                           int upTo, Keep&& keep) noexcept
{
    const double gate = voice.gateTime, end = voice.endTime;
    const double ampFall = voice.releaseSteps.amp, filterFall = voice.releaseSteps.filter;
    double ampLevel = voice.ampEnv, filterLevel = voice.filterEnv;
    auto outcome = ReleasedStretch::runOut;
    // Four samples at a time while none of them can end the stretch: a factor in [0, 1] never
    // raises the level, and the times only rise, so a four whose last level is still audible
    // and whose last time is not past the end holds neither ending. The last samples go one by
    // one below.
    if (ampFall >= 0.0 && ampFall <= 1.0)
        while (upTo - sounded >= 4)
        {
            const double t1 = t + dt, t2 = t1 + dt, t3 = t2 + dt, t4 = t3 + dt;
            const double a1 = ampLevel * ampFall, a2 = a1 * ampFall, a3 = a2 * ampFall, a4 = a3 * ampFall;
            if (a4 < 0.0007 || t4 > end)
                break;
            const double f1 = filterLevel * filterFall, f2 = f1 * filterFall, f3 = f2 * filterFall;
            const double f4 = f3 * filterFall;
            keep(sounded, t1, a1, f1);
            keep(sounded + 1, t2, a2, f2);
            keep(sounded + 2, t3, a3, f3);
            keep(sounded + 3, t4, a4, f4);
            sounded += 4;
            t = t4;
            ampLevel = a4;
            filterLevel = f4;
        }
    while (sounded < upTo)
    {
        t += dt;
        ampLevel *= ampFall;
        filterLevel *= filterFall;
        if (ampLevel < 0.0007 && t > gate)
        {
            outcome = ReleasedStretch::fallenSilent;
            break;
        }
        keep(sounded++, t, ampLevel, filterLevel);
        if (t > end)
        {
            outcome = ReleasedStretch::pastEnd;
            break;
        }
    }
    voice.ampEnv = ampLevel;
    voice.filterEnv = filterLevel;
    return outcome;
}

// The vibrato's depth and rate of a synth type: the lead's is the widest and fastest, the
// plain type's as wide, the saw stacks' in between.
constexpr double vibratoDepth(int type)
{
    return type == 11 || type == 0 ? 0.0048 : type == 8 || type == 9 ? 0.0022 : 0.0008;
}
constexpr double vibratoRate(int type) { return type == 11 ? 5.1 : 4.6; }

// Of the types whose waveform is worked out after the steps, the lead and the piano read the
// noise of their first moments.
constexpr bool wavesReadNoise(int type) { return type == 0 || type == 11 || type == 12; }

// Whether a type's waveform reads the vibrato's phase: the electric piano's tremolo and the
// pad's swell follow it.
constexpr bool wavesReadVibratoPhase(int type) { return type == 5 || type == 9; }

// The noise of count kept samples at their times, drawn from state while a sample lies in the
// first 12 ms (after them the times only grow) and zero after them where the waveform reads it.
template <bool readsNoise>
uint64_t drawNoise(uint64_t state, double* noise, const double* times, int count) noexcept
{
    int k = 0;
    for (; k < count && times[k] < 0.012; ++k)
        noise[k] = (1.0 - times[k] / 0.012) * BeatRenderer::nextNoise(state);
    if constexpr (readsNoise)
        for (; k < count; ++k)
            noise[k] = 0.0;
    return state;
}

// Each type moves only the phases its waveform reads; the others stay where they are.
constexpr bool movesPhase2(int type) { return type != 3 && type != 6 && type != 10; }
constexpr bool movesPhase3(int type) { return type == 4 || (type >= 8 && type <= 11) || type == 0 || type == otherSynth; }
constexpr bool movesPhases4And5(int type) { return type == 8 || type == 9; }
// The saw stack, the pad and the lead read the pitch steps for their saws' edges.
constexpr bool wavesReadSteps(int type) { return type == 8 || type == 9 || type == 11; }

// A stretch of a synth voice's released samples that is known to run out (none of its levels
// falls silent and none of its times is past the end), stepped one sample after another beside
// the voice's vibrato and phases instead of before them: each sample's time, levels and filter
// level are the last ones plus the step and times the release factors, as stepReleased() gives.
struct ReleasedBeside
{
    double t, dt, amp, ampFall, filter, filterFall;

    [[gnu::always_inline]] void at(SynthFrames& f, int k) noexcept
    {
        t += dt;
        amp *= ampFall;
        filter *= filterFall;
        f.time[k] = t;
        f.heldAmp[k] = amp;
        f.heldFilter[k] = filter;
    }

    // Whether count released samples from time t at the voice's levels surely run out: the
    // levels' factors lie in [0, 1] (so the levels never rise), the last level, bounded below by
    // the product of the factor's powers with a margin far above the roundings, stays audible,
    // and the last time, with a whole step to spare, is not past the end.
    static bool runsOut(const RendererVoice& voice, double t, double dt, int count) noexcept
    {
        const double fall = voice.releaseSteps.amp;
        if (!(fall >= 0.0 && fall <= 1.0) || !(t + (count + 1) * dt <= voice.endTime))
            return false;
        double power = 1.0, square = fall;
        for (int n = count; n > 0; n >>= 1, square *= square)
            if ((n & 1) != 0)
                power *= square;
        return voice.ampEnv * power >= 0.0007 * (1.0 + 1e-9);
    }
};

// What steps no released samples beside the vibrato and phases.
struct NoReleased
{
    void at(SynthFrames&, int) const noexcept {}
};

// A run of a synth voice whose waveform is worked out after its steps, taken apart: the voice
// first steps through the run's times, envelopes and noise one sample after another (what
// carries from sample to sample), then through its vibrato, pitch steps and phases in one loop,
// so that the vibrato's rotors and the phases' sums run beside each other, then the filter's
// cutoffs and the levels follow side by side. Each value is the double the sample's own
// expression gives.
template <int type>
struct SynthSteps
{
    static constexpr double depth = vibratoDepth(type);
    static constexpr int length = SynthFrames::length;

    // The run's values that the frames keep no room for.
    struct Scratch
    {
        alignas(32) double fadeIn[length], rightCutoff[length];
    };

    double dt, pitchTurn, filterAmount, filterVelocity, filterBase, filterBrightness, amp, toneLevel, velocityLevel;

    SynthSteps(const RendererVoice& voice, const MelodyConstants& held, double step) noexcept
        : dt(step), pitchTurn(held.pitchTurn), filterAmount(voice.patch.filterAmount),
          filterVelocity(held.filterVelocity), filterBase(voice.patch.filterBase),
          filterBrightness(held.filterBrightness), amp(voice.amp), toneLevel(held.toneLevel),
          velocityLevel(held.velocityLevel)
    {
    }

    // The vibrato's fade-in at each of count samples from their times: it waits until the note
    // has spoken, then fades in like a player's. Four side by side where wide is set.
    template <bool wide>
    [[gnu::always_inline]] static void fadeIns(const SynthFrames& f, Scratch& s, int count) noexcept
    {
        int k = 0;
        if constexpr (wide)
            k = fadeInsInFours(f, s, count);
        for (; k < count; ++k)
            s.fadeIn[k] = std::clamp((f.time[k] - 0.22) / 0.45, 0.0, 1.0);
    }

    [[gnu::always_inline]] ZARVIK_AVX2_TARGET static __m256d clampOfFour(__m256d x, double low, double high) noexcept
    {
        // std::clamp's own choices lane by lane, a NaN and a -0 kept as they are.
        return _mm256_min_pd(_mm256_set1_pd(high), _mm256_max_pd(_mm256_set1_pd(low), x));
    }

    [[gnu::always_inline]] ZARVIK_AVX2_TARGET static __m256d times(double factor) noexcept { return _mm256_set1_pd(factor); }

    ZARVIK_AVX2_TARGET static int fadeInsInFours(const SynthFrames& f, Scratch& s, int count) noexcept
    {
        int k = 0;
        for (; k + 4 <= count; k += 4)
            _mm256_store_pd(s.fadeIn + k, clampOfFour(_mm256_div_pd(_mm256_sub_pd(_mm256_load_pd(f.time + k), times(0.22)),
                                                                    times(0.45)),
                                                      0.0, 1.0));
        return k;
    }

    // The voice's steps through count kept samples, one sample after another: the vibrato's
    // phase (kept where the waveform reads it), the sines of the vibrato and of the drift (the
    // two rotors turning side by side in one pair of doubles, each lane the double its own
    // rotor's step gives; they are set going at the voice's first run), the pitch steps that
    // follow from them (kept where the waveform reads them) and the phases that add those up.
    // Past 64 pi all the phases are folded back into one turn after the sample has kept them.
    // From a second on (faded), every sample's fade-in is whole, 1 as the clamp of its (far
    // greater) quotient would give; before it the fade-ins come from fadeIns(). The filters run
    // over the filteredCount samples of the stretch before in the same loop, their chain beside
    // the rotors' and the phases' sums, which depend on nothing of theirs; a stretch of
    // released samples that runs out is stepped beside them too (released).
    template <bool faded, typename Lowpass, typename Released>
    [[gnu::always_inline]] void step(RendererVoice& voice, SynthFrames& f, const Scratch& s, int count, double vibratoStep,
                                     Lowpass& lowpass, SynthFrames& filtered, const Scratch& filteredScratch,
                                     int filteredCount, Released& releasedSteps) const noexcept
    {
        // A copy of its own, so that its sums stay in registers beside the frames' stores.
        Released released = releasedSteps;
        if (!voice.vibratoStarted)
        {
            voice.vibrato.start(voice.vibratoPhase, vibratoStep);
            voice.drift.start(0.08 * voice.vibratoPhase, 0.08 * vibratoStep);
            voice.vibratoStarted = true;
        }
        double vibratoPhase = voice.vibratoPhase;
        SineRotor& vibrato = voice.vibrato;
        SineRotor& drift = voice.drift;
        __m128d sine = _mm_set_pd(drift.sine, vibrato.sine), cosine = _mm_set_pd(drift.cosine, vibrato.cosine);
        const __m128d stepSine = _mm_set_pd(drift.stepSine, vibrato.stepSine);
        const __m128d stepCosine = _mm_set_pd(drift.stepCosine, vibrato.stepCosine);
        // The first two phases side by side too, each lane the double its own sum gives; the
        // vibrato's and the drift's factors likewise.
        __m128d phases = _mm_set_pd(voice.phase2, voice.phase);
        double p3 = voice.phase3, p4 = voice.phase4, p5 = voice.phase5;
        const __m128d one = _mm_set1_pd(1.0), steps = _mm_set_pd(1.0068, 1.0), dts = _mm_set1_pd(dt);
        const __m128d depths = _mm_set_pd(0.0012, depth);
        const auto stepAt = [&](int k, auto mayFold) __attribute__((always_inline))
        {
            released.at(f, k);
            vibratoPhase += vibratoStep;
            if constexpr (wavesReadVibratoPhase(type))
                f.vibratoPhase[k] = vibratoPhase;
            const __m128d next = _mm_add_pd(_mm_mul_pd(sine, stepCosine), _mm_mul_pd(cosine, stepSine));
            cosine = _mm_sub_pd(_mm_mul_pd(cosine, stepCosine), _mm_mul_pd(sine, stepSine));
            sine = next;

            // 1 + fadeIn depth vibrato and 1 + 0.0012 drift; a whole fade-in's depth is depth.
            const __m128d scales = faded ? depths : _mm_move_sd(depths, _mm_set_sd(s.fadeIn[k] * depth));
            const __m128d factors = _mm_add_pd(one, _mm_mul_pd(scales, sine));
            const double w = pitchTurn * _mm_cvtsd_f64(_mm_unpackhi_pd(factors, factors)) * _mm_cvtsd_f64(factors);
            // w dt and 1.0068 w dt (1 w being w).
            const __m128d firstSteps = _mm_mul_pd(_mm_mul_pd(steps, _mm_set1_pd(w)), dts);
            if constexpr (movesPhase2(type))
                phases = _mm_add_pd(phases, firstSteps);
            else
                phases = _mm_add_sd(phases, firstSteps);
            if constexpr (wavesReadSteps(type))
            {
                _mm_storel_pd(f.step1 + k, firstSteps);
                _mm_storeh_pd(f.step2 + k, firstSteps);
            }
            if constexpr (movesPhase3(type))
            {
                const double step3 = 0.9935 * w * dt;
                p3 += step3;
                if constexpr (wavesReadSteps(type))
                    f.step3[k] = step3;
            }
            if constexpr (movesPhases4And5(type))
            {
                const double step4 = 1.0124 * w * dt, step5 = 0.9878 * w * dt;
                p4 += step4;
                p5 += step5;
                f.step4[k] = step4;
                f.step5[k] = step5;
            }
            _mm_storel_pd(f.phase + k, phases);
            _mm_storeh_pd(f.phase2 + k, phases);
            if constexpr (movesPhase3(type))
                f.phase3[k] = p3;
            if constexpr (movesPhases4And5(type))
            {
                f.phase4[k] = p4;
                f.phase5[k] = p5;
            }
            if (decltype(mayFold)::value && _mm_cvtsd_f64(phases) > sixtyFourPi)
            {
                // Each by name, so that the phases stay in registers.
                const double p = std::fmod(_mm_cvtsd_f64(phases), twoPi);
                const double p2 = std::fmod(_mm_cvtsd_f64(_mm_unpackhi_pd(phases, phases)), twoPi);
                phases = _mm_set_pd(p2, p);
                p3 = std::fmod(p3, twoPi);
                p4 = std::fmod(p4, twoPi);
                p5 = std::fmod(p5, twoPi);
            }
        };
        const int beside = std::min(count, filteredCount);
        const auto stepAll = [&](auto mayFold) __attribute__((always_inline))
        {
            int k = 0;
#pragma GCC unroll 2
            for (; k < beside; ++k)
            {
                stepAt(k, mayFold);
                lowpass.at(filtered, filteredScratch, k);
            }
#pragma GCC unroll 2
            for (; k < count; ++k)
                stepAt(k, mayFold);
        };
        // A stretch whose first phase lies so far below the fold that not even count of the
        // widest steps the vibrato and the drift could give reach it runs without asking after
        // each sample: the steps' bound takes the rotors' sines as up to 2 and a hundredth more
        // for the roundings, far more than they reach.
        const double widestStep = std::abs(pitchTurn) * (1.0 + 2.0 * 0.0012) * (1.0 + 2.0 * depth) * dt * 1.01;
        if (_mm_cvtsd_f64(phases) + count * widestStep < sixtyFourPi)
            stepAll(std::false_type {});
        else
            stepAll(std::true_type {});
        lowpass.run(filtered, filteredScratch, beside, filteredCount);
        releasedSteps = released;
        voice.vibratoPhase = vibratoPhase;
        _mm_storel_pd(&vibrato.sine, sine);
        _mm_storeh_pd(&drift.sine, sine);
        _mm_storel_pd(&vibrato.cosine, cosine);
        _mm_storeh_pd(&drift.cosine, cosine);
        _mm_storel_pd(&voice.phase, phases);
        _mm_storeh_pd(&voice.phase2, phases);
        voice.phase3 = p3;
        voice.phase4 = p4;
        voice.phase5 = p5;
    }

    // step() from the fade-ins, with the filters run over the filteredCount samples the last
    // stretch handed on.
    // A stretch stepped with its released samples beside (not NoReleased) starts a second or
    // more into its note, its first time kept already.
    template <bool wide, typename Lowpass, typename Released>
    [[gnu::always_inline]] void steps(RendererVoice& voice, SynthFrames& f, Scratch& s, int count, double vibratoStep,
                                      Lowpass& lowpass, SynthFrames& filtered, const Scratch& filteredScratch,
                                      int filteredCount, Released& released) const noexcept
    {
        // The run's times only grow.
        if (count > 0 && f.time[0] >= 1.0)
            step<true>(voice, f, s, count, vibratoStep, lowpass, filtered, filteredScratch, filteredCount, released);
        else if constexpr (std::is_same_v<Released, NoReleased>)
        {
            fadeIns<wide>(f, s, count);
            step<false>(voice, f, s, count, vibratoStep, lowpass, filtered, filteredScratch, filteredCount, released);
        }
    }

    // Sample k's cutoff on each side and its level, from its envelopes.
    void filterSetting(SynthFrames& f, Scratch& s, int k) const noexcept
    {
        const double G = filterAmount * f.heldFilter[k] * filterVelocity + filterBase + filterBrightness;
        f.cutoff[k] = std::clamp(G, 0.02, 0.92);
        s.rightCutoff[k] = std::clamp(0.96 * G, 0.02, 0.92);
        f.level[k] = amp * f.heldAmp[k] * toneLevel * velocityLevel;
    }

    ZARVIK_AVX2_TARGET int filterSettingsInFours(SynthFrames& f, Scratch& s, int count) const noexcept
    {
        int k = 0;
        for (; k + 4 <= count; k += 4)
        {
            const __m256d G = _mm256_add_pd(
                _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(times(filterAmount), _mm256_load_pd(f.heldFilter + k)),
                                            times(filterVelocity)),
                              times(filterBase)),
                times(filterBrightness));
            _mm256_store_pd(f.cutoff + k, clampOfFour(G, 0.02, 0.92));
            _mm256_store_pd(s.rightCutoff + k, clampOfFour(_mm256_mul_pd(times(0.96), G), 0.02, 0.92));
            _mm256_store_pd(f.level + k, _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(times(amp), _mm256_load_pd(f.heldAmp + k)),
                                                                     times(toneLevel)),
                                                       times(velocityLevel)));
        }
        return k;
    }

    template <bool wide>
    [[gnu::always_inline]] void filterSettings(SynthFrames& f, Scratch& s, int count) const noexcept
    {
        int k = 0;
        if constexpr (wide)
            k = filterSettingsInFours(f, s, count);
        for (; k < count; ++k)
            filterSetting(f, s, k);
    }

    // The voice's one-pole filters on each side over a stretch's waveform, each sample's output
    // kept in place of its input, their state held from stretch to stretch.
    struct Lowpass
    {
        double low, lowRight;

        explicit Lowpass(const RendererVoice& voice) noexcept : low(voice.lowpassL), lowRight(voice.lowpassR) {}

        [[gnu::always_inline]] void at(SynthFrames& f, const Scratch& s, int k) noexcept
        {
            low += (f.left[k] - low) * f.cutoff[k];
            lowRight += (f.right[k] - lowRight) * s.rightCutoff[k];
            f.left[k] = low;
            f.right[k] = lowRight;
        }

        [[gnu::always_inline]] void run(SynthFrames& f, const Scratch& s, int from, int to) noexcept
        {
#pragma GCC unroll 4
            for (int k = from; k < to; ++k)
                at(f, s, k);
        }

        void keep(RendererVoice& voice) const noexcept
        {
            voice.lowpassL = low;
            voice.lowpassR = lowRight;
        }
    };
};

// A synth run's filtered sides at their levels, added to left and right: each side through the
// float the voice hands on, then through its gain.
struct SynthMix
{
    double leftGain, rightGain;

    void run(const SynthFrames& f, float* left, float* right, int count) const noexcept { run(f, left, right, 0, count); }

    void run(const SynthFrames& f, float* left, float* right, int from, int count) const noexcept
    {
        for (int k = from; k < count; ++k)
        {
            const double H = f.level[k];
            const auto l = static_cast<float>(f.left[k] * H), r = static_cast<float>(f.right[k] * H);
            left[k] += static_cast<float>(leftGain * l);
            right[k] += static_cast<float>(rightGain * r);
        }
    }

    // The same, four samples side by side.
    ZARVIK_AVX2_TARGET void runFourAtATime(const SynthFrames& f, float* left, float* right, int count) const noexcept
    {
        const __m256d leftGains = _mm256_set1_pd(leftGain), rightGains = _mm256_set1_pd(rightGain);
        int k = 0;
        for (; k + 4 <= count; k += 4)
        {
            const __m256d H = _mm256_load_pd(f.level + k);
            const __m128 l = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_load_pd(f.left + k), H));
            const __m128 r = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_load_pd(f.right + k), H));
            _mm_storeu_ps(left + k, _mm_add_ps(_mm_loadu_ps(left + k), _mm256_cvtpd_ps(_mm256_mul_pd(leftGains, _mm256_cvtps_pd(l)))));
            _mm_storeu_ps(right + k,
                          _mm_add_ps(_mm_loadu_ps(right + k), _mm256_cvtpd_ps(_mm256_mul_pd(rightGains, _mm256_cvtps_pd(r)))));
        }
        run(f, left, right, k, count);
    }
};

// Whether count times rising from times[0], at falls of up to fastest per second, keep every
// exponent -fall t of the float e^x well inside its floor and ceiling (a margin of one for the
// float roundings of the times and the products), where its clamps change nothing.
inline bool fallsInRange(const double* times, int count, double fastest) noexcept
{
    return count > 0 && times[0] * fastest > -86.0 && times[count - 1] * fastest < 86.0;
}

// fastmath::floatExponentOfEight(), its clamps left out where x is known to lie inside them.
template <bool inRange>
[[gnu::always_inline]] ZARVIK_AVX2_TARGET inline __m256 fallOfEight(__m256 x) noexcept
{
    if constexpr (inRange)
        return fastmath::detail::floatExponentInRangeOfEight(x);
    else
        return fastmath::floatExponentOfEight(x);
}

// The electric piano (synth type 5): sine partials, the upper ones fading fastest, a slow
// tremolo, each side through its own soft saturation. The voice hands on floats, so the
// waveform is worked out in float from phases cut down in double: the partials' phases as half
// turns, each factor of pi folded into its multiple.
struct ElectricPianoWave
{
    static constexpr double perPi = fastmath::detail::inversePi;
    static constexpr double first = 2.0 * perPi, second = perPi, third = 6.82 * perPi, fourth = 14.1 * perPi;
    static constexpr double tremolo = 1.18 * perPi, beside = perPi;

    static void sample(double t, double p, double vibratoPhase, double phase2, float& F, float& E) noexcept
    {
        using fastmath::floatSineOfHalfTurns, fastmath::floatExponent, fastmath::floatTanh;
        const auto time = static_cast<float>(t);
        const float H = floatExponent(-2.1f * time);
        float I = 0.18f * floatExponent(-0.85f * time) * floatSineOfHalfTurns(first * p)
                  + 0.55f * floatSineOfHalfTurns(second * p) + 0.1f * H * floatSineOfHalfTurns(third * p)
                  + 0.04f * H * floatSineOfHalfTurns(fourth * p);
        I *= 0.78f + 0.22f * floatSineOfHalfTurns(tremolo * vibratoPhase);
        F = floatTanh(1.25f * I);
        E = floatTanh(1.22f * (I + 0.06f * floatSineOfHalfTurns(beside * phase2)));
    }

    static void run(SynthFrames& f, int count) noexcept
    {
        for (int k = 0; k < count; ++k)
        {
            float F, E;
            sample(f.time[k], f.phase[k], f.vibratoPhase[k], f.phase2[k], F, E);
            f.left[k] = F;
            f.right[k] = E;
        }
    }

    // The sines of eight phases at halfTurnsPerUnit half turns to the radian.
    [[gnu::always_inline]] ZARVIK_AVX2_TARGET static __m256 sines(const double* x, double halfTurnsPerUnit) noexcept
    {
        const __m256d scale = _mm256_set1_pd(halfTurnsPerUnit);
        return fastmath::sineOfHalfTurnsOfEight(fastmath::halfTurnRemainderOfEight(
            _mm256_mul_pd(scale, _mm256_load_pd(x)), _mm256_mul_pd(scale, _mm256_load_pd(x + 4))));
    }

    [[gnu::always_inline]] ZARVIK_AVX2_TARGET static __m256 times(float factor) noexcept { return _mm256_set1_ps(factor); }

    // Eight floats as doubles at out.
    [[gnu::always_inline]] ZARVIK_AVX2_TARGET static void store(double* out, __m256 x) noexcept
    {
        _mm256_store_pd(out, _mm256_cvtps_pd(_mm256_castps256_ps128(x)));
        _mm256_store_pd(out + 4, _mm256_cvtps_pd(_mm256_extractf128_ps(x, 1)));
    }

    // The same, eight samples side by side, up to the next whole eight: the samples past count
    // are set to zeros first and their results left unread. The partials are summed over the
    // whole run before either side's saturation, so that the saturations' long chains of
    // operations overlap from one eight to the next instead of holding up the partials.
    ZARVIK_AVX2_TARGET static void runSideBySide(SynthFrames& f, int count) noexcept
    {
        for (int k = count; k % 8 != 0; ++k)
            f.time[k] = f.phase[k] = f.vibratoPhase[k] = f.phase2[k] = 0.0;
        alignas(32) float leftDrive[SynthFrames::length], rightDrive[SynthFrames::length];
        if (fallsInRange(f.time, count, 2.1))
            partials<true>(f, count, leftDrive, rightDrive);
        else
            partials<false>(f, count, leftDrive, rightDrive);
        for (int k = 0; k < count; k += 8)
        {
            store(f.left + k, fastmath::floatTanhOfEight(_mm256_load_ps(leftDrive + k)));
            store(f.right + k, fastmath::floatTanhOfEight(_mm256_load_ps(rightDrive + k)));
        }
    }

    // The partials' sum on each side before its saturation, of the whole eights up to count.
    // Where the falls' exponents all lie inside e^x's floor and ceiling (inRange), its clamps
    // are left out: they would change nothing.
    template <bool inRange>
    [[gnu::noinline]] ZARVIK_AVX2_TARGET static void partials(const SynthFrames& f, int count, float* leftDrive,
                                                             float* rightDrive) noexcept
    {
        for (int k = 0; k < count; k += 8)
        {
            const __m256 time = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(_mm256_load_pd(f.time + k))),
                                                     _mm256_cvtpd_ps(_mm256_load_pd(f.time + k + 4)), 1);
            const __m256 H = fallOfEight<inRange>(_mm256_mul_ps(times(-2.1f), time));
            const __m256 one = _mm256_mul_ps(
                _mm256_mul_ps(times(0.18f), fallOfEight<inRange>(_mm256_mul_ps(times(-0.85f), time))),
                sines(f.phase + k, first));
            const __m256 two = _mm256_mul_ps(times(0.55f), sines(f.phase + k, second));
            const __m256 three = _mm256_mul_ps(_mm256_mul_ps(times(0.1f), H), sines(f.phase + k, third));
            const __m256 four = _mm256_mul_ps(_mm256_mul_ps(times(0.04f), H), sines(f.phase + k, fourth));
            __m256 I = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(one, two), three), four);
            I = _mm256_mul_ps(I, _mm256_add_ps(times(0.78f), _mm256_mul_ps(times(0.22f), sines(f.vibratoPhase + k, tremolo))));
            _mm256_store_ps(leftDrive + k, _mm256_mul_ps(times(1.25f), I));
            const __m256 side = _mm256_mul_ps(times(0.06f), sines(f.phase2 + k, beside));
            _mm256_store_ps(rightDrive + k, _mm256_mul_ps(times(1.22f), _mm256_add_ps(I, side)));
        }
    }
};

// The piano (synth type 12): partials stretched with the pitch as a string's are, the bright
// ones fading faster the darker the sound, the hammer's noise at the strike, each side through
// its own soft saturation. Like the electric piano it is worked out in float from phases cut
// down in double.
struct PianoWave
{
    static constexpr double perPi = fastmath::detail::inversePi;
    static constexpr double fundamental = perPi, fifth = 5.09 * perPi, seventh = 7.13 * perPi, beside = 2.01 * perPi;

    // The factors of a voice of brightness B and pitch factor k.
    static void prepare(SynthFrames& f, double B, double k, double velocity) noexcept
    {
        f.pianoPartials[0] = 2.003 * k * perPi;
        f.pianoPartials[1] = 3.011 * k * perPi;
        f.pianoPartials[2] = 4.037 * k * perPi;
        f.pianoBrightness = static_cast<float>(B);
        f.pianoBodyFall = static_cast<float>(-(3.4 - B));
        f.pianoUpperFall = static_cast<float>(-(5.4 - B));
        f.pianoNoise = static_cast<float>(0.16 * velocity);
    }

    static void run(SynthFrames& f, int count) noexcept
    {
        using fastmath::floatSineOfHalfTurns, fastmath::floatExponent, fastmath::floatTanh;
        const float B = f.pianoBrightness;
        for (int k = 0; k < count; ++k)
        {
            const double p = f.phase[k];
            const auto time = static_cast<float>(f.time[k]);
            const float O = floatExponent(f.pianoBodyFall * time);
            const float V = floatExponent(-6.8f * time);
            const float L = 0.22f * O * B * floatSineOfHalfTurns(f.pianoPartials[0] * p)
                            + 0.46f * floatExponent(-1.15f * time) * floatSineOfHalfTurns(fundamental * p)
                            + 0.12f * floatExponent(f.pianoUpperFall * time) * B * floatSineOfHalfTurns(f.pianoPartials[1] * p)
                            + 0.07f * V * floatSineOfHalfTurns(f.pianoPartials[2] * p)
                            + 0.04f * V * floatSineOfHalfTurns(fifth * p) + 0.025f * V * floatSineOfHalfTurns(seventh * p);
            const float N = f.pianoNoise * static_cast<float>(f.noise[k]);
            f.left[k] = floatTanh(1.15f * (0.85f * N + L));
            f.right[k] = floatTanh(1.15f * (0.04f * O * floatSineOfHalfTurns(beside * f.phase2[k]) + 0.96f * L + N));
        }
    }

    [[gnu::always_inline]] ZARVIK_AVX2_TARGET static __m256 floats(const double* x) noexcept
    {
        return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(_mm256_load_pd(x))),
                                    _mm256_cvtpd_ps(_mm256_load_pd(x + 4)), 1);
    }

    // The same, eight samples side by side, up to the next whole eight: the samples past count
    // are set to zeros first and their results left unread.
    ZARVIK_AVX2_TARGET static void runSideBySide(SynthFrames& f, int count) noexcept
    {
        for (int k = count; k % 8 != 0; ++k)
            f.time[k] = f.phase[k] = f.phase2[k] = f.noise[k] = 0.0;
        // The fixed falls are the fastest there are, the brightness's two no faster (and no NaN).
        const bool fallsBound = std::abs(f.pianoBodyFall) <= 6.8f && std::abs(f.pianoUpperFall) <= 6.8f;
        if (fallsBound && fallsInRange(f.time, count, 6.8))
            sides<true>(f, count);
        else
            sides<false>(f, count);
    }

    // Its sides over the whole eights up to count, the falls' clamps left out where they lie
    // inside them (inRange).
    template <bool inRange>
    [[gnu::noinline]] ZARVIK_AVX2_TARGET static void sides(SynthFrames& f, int count) noexcept
    {
        using W = ElectricPianoWave;
        const __m256 B = _mm256_set1_ps(f.pianoBrightness);
        for (int k = 0; k < count; k += 8)
        {
            const __m256 time = floats(f.time + k);
            const __m256 O = fallOfEight<inRange>(_mm256_mul_ps(W::times(f.pianoBodyFall), time));
            const __m256 V = fallOfEight<inRange>(_mm256_mul_ps(W::times(-6.8f), time));
            const double* p = f.phase + k;
            __m256 L = _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(W::times(0.22f), O), B), W::sines(p, f.pianoPartials[0]));
            L = _mm256_add_ps(L, _mm256_mul_ps(_mm256_mul_ps(W::times(0.46f), fallOfEight<inRange>(_mm256_mul_ps(
                                                                                   W::times(-1.15f), time))),
                                               W::sines(p, fundamental)));
            L = _mm256_add_ps(
                L, _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(W::times(0.12f), fallOfEight<inRange>(_mm256_mul_ps(
                                                                                  W::times(f.pianoUpperFall), time))),
                                               B),
                                 W::sines(p, f.pianoPartials[1])));
            L = _mm256_add_ps(L, _mm256_mul_ps(_mm256_mul_ps(W::times(0.07f), V), W::sines(p, f.pianoPartials[2])));
            L = _mm256_add_ps(L, _mm256_mul_ps(_mm256_mul_ps(W::times(0.04f), V), W::sines(p, fifth)));
            L = _mm256_add_ps(L, _mm256_mul_ps(_mm256_mul_ps(W::times(0.025f), V), W::sines(p, seventh)));
            const __m256 N = _mm256_mul_ps(W::times(f.pianoNoise), floats(f.noise + k));
            W::store(f.left + k, fastmath::floatTanhOfEight(_mm256_mul_ps(
                                            W::times(1.15f), _mm256_add_ps(_mm256_mul_ps(W::times(0.85f), N), L))));
            const __m256 side = _mm256_mul_ps(_mm256_mul_ps(W::times(0.04f), O), W::sines(f.phase2 + k, beside));
            W::store(f.right + k,
                            fastmath::floatTanhOfEight(_mm256_mul_ps(
                                W::times(1.15f), _mm256_add_ps(_mm256_add_ps(side, _mm256_mul_ps(W::times(0.96f), L)), N))));
        }
    }
};

// polyBlepSaw() of four phases and increments side by side, each lane the same double. Most
// fours lie wholly between the saw's edges, where no lane takes a correction: those skip the
// corrections' divisions, and each lane is the plain ramp less the zero it would have taken.
// Whether a four lies there is first asked of a bound a shade above each increment's share of
// a turn (its product with the turn's reciprocal lies within three roundings of the quotient, so
// a margin of 1e-14 covers it): a lane at least that far from both edges is at least the share
// itself from them. Only a four near an edge divides for the share.
ZARVIK_AVX2_TARGET inline __m256d polyBlepSawOfFour(__m256d phase, __m256d increment) noexcept
{
    const __m256d turns = _mm256_set1_pd(twoPi), one = _mm256_set1_pd(1.0), two = _mm256_set1_pd(2.0);
    const __m256d least = _mm256_set1_pd(0.000001);
    const __m256d x = _mm256_div_pd(phase, turns);
    const __m256d t = _mm256_sub_pd(x, _mm256_floor_pd(x));
    const __m256d ramp = _mm256_sub_pd(_mm256_mul_pd(two, t), one);
    const __m256d bound = _mm256_max_pd(
        least, _mm256_mul_pd(_mm256_mul_pd(increment, _mm256_set1_pd(1.0 / twoPi)), _mm256_set1_pd(1.0 + 1e-14)));
    const __m256d clearLanes = _mm256_and_pd(_mm256_cmp_pd(t, bound, _CMP_GE_OQ),
                                             _mm256_cmp_pd(t, _mm256_sub_pd(one, bound), _CMP_LE_OQ));
    if (_mm256_movemask_pd(clearLanes) == 0xf)
        return _mm256_sub_pd(ramp, _mm256_setzero_pd());
    const __m256d dt = _mm256_max_pd(least, _mm256_div_pd(increment, turns));
    const __m256d risingLanes = _mm256_cmp_pd(t, dt, _CMP_LT_OQ);
    const __m256d fallingLanes = _mm256_cmp_pd(t, _mm256_sub_pd(one, dt), _CMP_GT_OQ);
    if (_mm256_movemask_pd(_mm256_or_pd(risingLanes, fallingLanes)) == 0)
        return _mm256_sub_pd(ramp, _mm256_setzero_pd());
    const __m256d below = _mm256_div_pd(t, dt), above = _mm256_div_pd(_mm256_sub_pd(t, one), dt);
    const __m256d rising =
        _mm256_sub_pd(_mm256_sub_pd(_mm256_mul_pd(two, below), _mm256_mul_pd(below, below)), one);
    const __m256d falling =
        _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(above, above), _mm256_mul_pd(two, above)), one);
    __m256d blep = _mm256_blendv_pd(_mm256_setzero_pd(), falling, fallingLanes);
    blep = _mm256_blendv_pd(blep, rising, risingLanes);
    return _mm256_sub_pd(ramp, blep);
}

// The swelling pad (synth type 9): two saws a side over a shared one and two sine partials,
// under a slow swell that moves from one side to the other. Its waveform runs over the run's
// samples after the steps, four side by side where the processor has 256-bit vectors, with the
// same doubles either way.
struct SwellWave
{
    static void run(SynthFrames& f, int count) noexcept { run(f, 0, count); }

    static void run(SynthFrames& f, int from, int count) noexcept
    {
        for (int k = from; k < count; ++k)
        {
            const double G = polyBlepSaw(f.phase4[k], f.step4[k]);
            const double H = 0.1 * sine(1.5 * f.phase5[k]) + 0.22 * sine(f.phase3[k]);
            const double I = 0.72 + 0.28 * sine(0.22 * f.vibratoPhase[k]);
            f.left[k] = (0.32 * polyBlepSaw(f.phase[k], f.step1[k]) + 0.22 * G + H) * I;
            f.right[k] = (0.32 * polyBlepSaw(f.phase2[k], f.step2[k]) + 0.2 * G + 0.85 * H) * (1.45 - I);
        }
    }

    [[gnu::always_inline]] ZARVIK_AVX2_TARGET static __m256d times(double factor) noexcept
    {
        return _mm256_set1_pd(factor);
    }

    // The same, four samples side by side.
    ZARVIK_AVX2_TARGET static void runSideBySide(SynthFrames& f, int count) noexcept
    {
        int k = 0;
        for (; k + 4 <= count; k += 4)
        {
            const __m256d G = polyBlepSawOfFour(_mm256_load_pd(f.phase4 + k), _mm256_load_pd(f.step4 + k));
            const __m256d H = _mm256_add_pd(
                _mm256_mul_pd(times(0.1), fastmath::sineOfFour(_mm256_mul_pd(times(1.5), _mm256_load_pd(f.phase5 + k)))),
                _mm256_mul_pd(times(0.22), fastmath::sineOfFour(_mm256_load_pd(f.phase3 + k))));
            const __m256d I = _mm256_add_pd(
                times(0.72),
                _mm256_mul_pd(times(0.28), fastmath::sineOfFour(_mm256_mul_pd(times(0.22), _mm256_load_pd(f.vibratoPhase + k)))));
            const __m256d first = polyBlepSawOfFour(_mm256_load_pd(f.phase + k), _mm256_load_pd(f.step1 + k));
            const __m256d second = polyBlepSawOfFour(_mm256_load_pd(f.phase2 + k), _mm256_load_pd(f.step2 + k));
            _mm256_store_pd(f.left + k,
                            _mm256_mul_pd(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(times(0.32), first), _mm256_mul_pd(times(0.22), G)), H), I));
            _mm256_store_pd(f.right + k,
                            _mm256_mul_pd(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(times(0.32), second), _mm256_mul_pd(times(0.2), G)),
                                                        _mm256_mul_pd(times(0.85), H)),
                                          _mm256_sub_pd(times(1.45), I)));
        }
        run(f, k, count);
    }
};

// The saw stack (synth type 8): five saws a little apart, the right side a shade below the
// left. Its waveform runs over the run's samples after the steps, four side by side where the
// processor has 256-bit vectors, with the same doubles either way.
struct SawStackWave
{
    static void run(SynthFrames& f, int count) noexcept { run(f, 0, count); }

    static void run(SynthFrames& f, int from, int count) noexcept
    {
        for (int k = from; k < count; ++k)
        {
            f.left[k] = 0.28 * polyBlepSaw(f.phase[k], f.step1[k]) + 0.22 * polyBlepSaw(f.phase2[k], f.step2[k])
                        + 0.2 * polyBlepSaw(f.phase3[k], f.step3[k]) + 0.16 * polyBlepSaw(f.phase4[k], f.step4[k])
                        + 0.14 * polyBlepSaw(f.phase5[k], f.step5[k]);
            f.right[k] = 0.97 * f.left[k];
        }
    }

    // The saws of four samples from k side by side, each at its level.
    [[gnu::always_inline]] ZARVIK_AVX2_TARGET static __m256d saw(double level, const double* phase, const double* step,
                                                                 int k) noexcept
    {
        return _mm256_mul_pd(_mm256_set1_pd(level), polyBlepSawOfFour(_mm256_load_pd(phase + k), _mm256_load_pd(step + k)));
    }

    // The same, four samples side by side.
    ZARVIK_AVX2_TARGET static void runSideBySide(SynthFrames& f, int count) noexcept
    {
        using W = SwellWave;
        int k = 0;
        for (; k + 4 <= count; k += 4)
        {
            __m256d F = _mm256_add_pd(saw(0.28, f.phase, f.step1, k), saw(0.22, f.phase2, f.step2, k));
            F = _mm256_add_pd(F, saw(0.2, f.phase3, f.step3, k));
            F = _mm256_add_pd(F, saw(0.16, f.phase4, f.step4, k));
            F = _mm256_add_pd(F, saw(0.14, f.phase5, f.step5, k));
            _mm256_store_pd(f.left + k, F);
            _mm256_store_pd(f.right + k, _mm256_mul_pd(W::times(0.97), F));
        }
        run(f, k, count);
    }
};

// The plain synth (type 0): a sine with its octave by the brightness, a trace of the second
// phase's sine and a tick of noise at the start; the right side takes the third phase's sine.
// Its waveform runs over the run's samples after the steps, four side by side where the
// processor has 256-bit vectors, with the same doubles as the sample-by-sample voice's.
struct PlainWave
{
    static void run(SynthFrames& f, int count) noexcept { run(f, 0, count); }

    // One sample's sides, as the sample-by-sample voice works them out.
    static void sides(double B, double p, double phase2, double phase3, double t, double C, double& F,
                      double& E) noexcept
    {
        F = 0.14 * B * sine(2.0 * p) + 0.72 * sine(p) + 0.08 * sine(phase2) + (t < 0.06 ? 0.06 * C : 0.0);
        E = 0.06 * sine(phase3) + 0.94 * F;
    }

    static void run(SynthFrames& f, int from, int count) noexcept
    {
        for (int k = from; k < count; ++k)
            sides(f.plainBrightness, f.phase[k], f.phase2[k], f.phase3[k], f.time[k], f.noise[k], f.left[k],
                  f.right[k]);
    }

    // The same, four samples side by side.
    ZARVIK_AVX2_TARGET static void runSideBySide(SynthFrames& f, int count) noexcept
    {
        using W = SwellWave;
        const __m256d octave = W::times(0.14 * f.plainBrightness);
        int k = 0;
        for (; k + 4 <= count; k += 4)
        {
            const __m256d p = _mm256_load_pd(f.phase + k);
            const __m256d tick = _mm256_blendv_pd(_mm256_setzero_pd(), _mm256_mul_pd(W::times(0.06), _mm256_load_pd(f.noise + k)),
                                                  _mm256_cmp_pd(_mm256_load_pd(f.time + k), W::times(0.06), _CMP_LT_OQ));
            __m256d F = _mm256_mul_pd(octave, fastmath::sineOfFour(_mm256_mul_pd(W::times(2.0), p)));
            F = _mm256_add_pd(F, _mm256_mul_pd(W::times(0.72), fastmath::sineOfFour(p)));
            F = _mm256_add_pd(F, _mm256_mul_pd(W::times(0.08), fastmath::sineOfFour(_mm256_load_pd(f.phase2 + k))));
            F = _mm256_add_pd(F, tick);
            _mm256_store_pd(f.left + k, F);
            _mm256_store_pd(f.right + k, _mm256_add_pd(_mm256_mul_pd(W::times(0.06), fastmath::sineOfFour(_mm256_load_pd(f.phase3 + k))),
                                                       _mm256_mul_pd(W::times(0.94), F)));
        }
        run(f, k, count);
    }
};

// The lead (synth type 11): two saws a side over a shared one and its own sine, with a breath
// of noise as it starts. Its waveform runs over the run's samples after the steps, four side by
// side where the processor has 256-bit vectors, with the same doubles either way.
struct LeadWave
{
    static void run(SynthFrames& f, int count) noexcept { run(f, 0, count); }

    static void run(SynthFrames& f, int from, int count) noexcept
    {
        for (int k = from; k < count; ++k)
        {
            const double Cp = f.time[k] < 0.08 ? 0.1 * f.noise[k] : 0.0;
            const double shared = polyBlepSaw(f.phase3[k], f.step3[k]);
            const double own = sine(f.phase[k]);
            f.left[k] = 0.34 * polyBlepSaw(f.phase[k], f.step1[k]) + 0.22 * shared + 0.28 * own + Cp;
            f.right[k] = 0.34 * polyBlepSaw(f.phase2[k], f.step2[k]) + 0.18 * shared + 0.9 * 0.28 * own + 0.7 * Cp;
        }
    }

    // The same, four samples side by side.
    ZARVIK_AVX2_TARGET static void runSideBySide(SynthFrames& f, int count) noexcept
    {
        using W = SwellWave;
        int k = 0;
        for (; k + 4 <= count; k += 4)
        {
            const __m256d Cp = _mm256_blendv_pd(_mm256_setzero_pd(), _mm256_mul_pd(W::times(0.1), _mm256_load_pd(f.noise + k)),
                                                _mm256_cmp_pd(_mm256_load_pd(f.time + k), W::times(0.08), _CMP_LT_OQ));
            const __m256d shared = polyBlepSawOfFour(_mm256_load_pd(f.phase3 + k), _mm256_load_pd(f.step3 + k));
            const __m256d p = _mm256_load_pd(f.phase + k);
            const __m256d own = fastmath::sineOfFour(p);
            const __m256d first = polyBlepSawOfFour(p, _mm256_load_pd(f.step1 + k));
            const __m256d second = polyBlepSawOfFour(_mm256_load_pd(f.phase2 + k), _mm256_load_pd(f.step2 + k));
            _mm256_store_pd(f.left + k, _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(W::times(0.34), first),
                                                                                  _mm256_mul_pd(W::times(0.22), shared)),
                                                                    _mm256_mul_pd(W::times(0.28), own)),
                                                      Cp));
            _mm256_store_pd(f.right + k,
                            _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(W::times(0.34), second),
                                                                      _mm256_mul_pd(W::times(0.18), shared)),
                                                        _mm256_mul_pd(W::times(0.9 * 0.28), own)),
                                          _mm256_mul_pd(W::times(0.7), Cp)));
        }
        run(f, k, count);
    }
};

// A run of a synth voice whose waveform is worked out after its steps, its kernels side by side
// on 256-bit processors where wide is set.
template <int Sound, bool wide>
[[gnu::always_inline]] inline void renderSynthRun(BeatRenderer& renderer, RendererVoice& voice, float* left,
                                                  float* right, int count, double leftGain, double rightGain, double dt)
{
    using Wave = std::conditional_t<
        Sound == 0, PlainWave,
        std::conditional_t<Sound == 5, ElectricPianoWave,
        std::conditional_t<Sound == 8, SawStackWave,
                           std::conditional_t<Sound == 9, SwellWave, std::conditional_t<Sound == 11, LeadWave, PianoWave>>>>>;
    const MelodyConstants held(voice);
    // Two stretches' frames in turn: each stretch's waveform waits for its filters and its mix
    // until the next stretch's steps, beside which the filters' long chain runs.
    SynthFrames stretches[2];
    for (SynthFrames& frames : stretches)
    {
        if constexpr (Sound == 12)
            PianoWave::prepare(frames, held.brightness, 1.0 + 0.00012 * voice.pitch, voice.velocity);
        if constexpr (Sound == 0)
            frames.plainBrightness = held.brightness;
    }
    const SynthSteps<Sound> steps(voice, held, dt);
    typename SynthSteps<Sound>::Scratch scratches[2];
    typename SynthSteps<Sound>::Lowpass lowpass(voice);
    const SynthMix mix { leftGain, rightGain };
    const double vibratoStep = twoPi * vibratoRate(Sound) * dt;
    // The samples of the stretch from waitingFrom whose waveform waits for its filters and mix.
    int waiting = 0, waitingFrom = 0, turn = 0;
    const auto mixWaiting = [&](const SynthFrames& frames) __attribute__((always_inline))
    {
        if constexpr (wide)
            mix.runFourAtATime(frames, left + waitingFrom, right + waitingFrom, waiting);
        else
            mix.run(frames, left + waitingFrom, right + waitingFrom, waiting);
    };
    for (int from = 0; from < count && voice.active; from += SynthFrames::length, turn ^= 1)
    {
        SynthFrames& frames = stretches[turn];
        auto& scratch = scratches[turn];
        SynthFrames& waitingFrames = stretches[turn ^ 1];
        const int upTo = std::min(count - from, SynthFrames::length);
        frames.endsSilent = false;
        // The held samples at the run's start take both envelopes from their times, worked
        // out together; the shapes are made first if the gate is new.
        if (voice.shapesGate != voice.gateTime)
            settleEnvelopes(voice, voice.time + dt, dt);
        frames.heldCount = heldTimes(frames.time, voice.time, dt, voice.gateTime, upTo);
        if (frames.heldCount > 0)
        {
            heldLevels(voice.ampShape, frames.time, frames.heldAmp, frames.heldCount, wide);
            heldLevels(voice.filterShape, frames.time, frames.heldFilter, frames.heldCount, wide);
        }

        // The voice steps through the run: the held samples read their envelopes, the
        // released ones work theirs out and keep them after the held ones' (where a released
        // level falls silent, the run ends before that sample). The kept samples' vibrato,
        // drift and noise follow from their times after that.
        double t = voice.time;
        const double end = voice.endTime;
        int sounded = 0;
        bool ended = false;
        // Set where the stretch's released samples are stepped beside its phases.
        std::optional<ReleasedBeside> releasedBeside;
        // The times only grow: where the last held one is not past the end, none is.
        if (frames.heldCount > 0 && !(frames.time[frames.heldCount - 1] > end))
        {
            sounded = frames.heldCount;
            t = frames.time[sounded - 1];
        }
        while (sounded < frames.heldCount)
        {
            t = frames.time[sounded++];
            if (t > end)
            {
                ended = true;
                break;
            }
        }
        if (sounded > 0)
        {
            voice.ampEnv = frames.heldAmp[sounded - 1];
            voice.filterEnv = frames.heldFilter[sounded - 1];
            voice.heldFilterDue = false;
        }
        while (!ended && sounded < upTo)
        {
            if (releasedStretchDue(voice, t, dt))
            {
                // A whole stretch of released samples from a second on that runs out is
                // stepped beside the phases below, its first time kept for the steps' choice.
                if (sounded == 0 && !(t + dt < 1.0) && ReleasedBeside::runsOut(voice, t, dt, upTo))
                {
                    releasedBeside = ReleasedBeside { t, dt, voice.ampEnv, voice.releaseSteps.amp, voice.filterEnv,
                                                      voice.releaseSteps.filter };
                    frames.time[0] = t + dt;
                    sounded = upTo;
                    break;
                }
                const auto outcome = stepReleased(voice, t, dt, sounded, upTo,
                                                  [&](int k, double time, double amp, double filter) noexcept
                                                  {
                                                      frames.heldAmp[k] = amp;
                                                      frames.heldFilter[k] = filter;
                                                      frames.time[k] = time;
                                                  });
                if (outcome == ReleasedStretch::fallenSilent)
                {
                    renderer.releaseSoundFontNote(voice);
                    voice.active = false;
                    frames.endsSilent = true;
                    break;
                }
                ended = outcome == ReleasedStretch::pastEnd;
                continue;
            }
            t += dt;
            voiceEnvelopes(voice, t, dt, true);
            if (renderer.fallsSilentAt(voice, t))
            {
                frames.endsSilent = true;
                break;
            }
            frames.heldAmp[sounded] = voice.ampEnv;
            frames.heldFilter[sounded] = voice.filterEnv;
            frames.time[sounded++] = t;
            ended = t > end;
        }
        if (ended)
            voice.active = false;
        voice.time = t;
        // A waveform that does not read the noise leaves a stretch from 12 ms on (the times
        // only grow) without any: it draws none there.
        if (wavesReadNoise(Sound) || (sounded > 0 && frames.time[0] < 0.012))
            voice.noiseState = drawNoise<wavesReadNoise(Sound)>(voice.noiseState, frames.noise, frames.time, sounded);
        if (releasedBeside)
        {
            steps.template steps<wide>(voice, frames, scratch, sounded, vibratoStep, lowpass, waitingFrames,
                                       scratches[turn ^ 1], waiting, *releasedBeside);
            voice.time = releasedBeside->t;
            voice.ampEnv = releasedBeside->amp;
            voice.filterEnv = releasedBeside->filter;
        }
        else
        {
            NoReleased none;
            steps.template steps<wide>(voice, frames, scratch, sounded, vibratoStep, lowpass, waitingFrames,
                                       scratches[turn ^ 1], waiting, none);
        }
        mixWaiting(waitingFrames);
        steps.template filterSettings<wide>(frames, scratch, sounded);
        if constexpr (wide)
            Wave::runSideBySide(frames, sounded);
        else
            Wave::run(frames, sounded);
        waiting = sounded;
        waitingFrom = from;
        if (frames.endsSilent)
        {
            // The sample the voice falls silent on hands on zeros.
            left[from + sounded] += static_cast<float>(leftGain * 0.0f);
            right[from + sounded] += static_cast<float>(rightGain * 0.0f);
        }
    }
    // The last stretch's filters and mix have nothing to run beside.
    SynthFrames& last = stretches[turn ^ 1];
    lowpass.run(last, scratches[turn ^ 1], 0, waiting);
    mixWaiting(last);
    lowpass.keep(voice);
}

// The same, built for 256-bit processors: the voice's steps run in the wider instruction set's
// forms, with the wide kernels inlined into them, each operation the same as the baseline's.
template <int Sound>
ZARVIK_AVX2_TARGET void renderSynthRunWide(BeatRenderer& renderer, RendererVoice& voice, float* left, float* right,
                                           int count, double leftGain, double rightGain, double dt)
{
    renderSynthRun<Sound, true>(renderer, voice, left, right, count, leftGain, rightGain, dt);
    // The caller runs baseline code: leave the wide registers clean for it.
    _mm256_zeroupper();
}
} // namespace

template <int Sound>
[[gnu::always_inline]] inline std::pair<float, float> BeatRenderer::melodySample(RendererVoice& voice, double dt,
                                                                                  const MelodyConstants& held)
{
    static_assert(!wavesAfterSteps(Sound), "these types work their waveform out after their steps");
    constexpr bool hasString = Sound == stringSound;
    const double t = voice.time;
    const double v = voice.velocity;
    if (fallsSilentAt(voice, t))
        return { 0.0f, 0.0f };

    if constexpr (hasString)
    {
        const double f = voice.string.next() * voice.ampEnv * v * 1.15;
        const double e = 0.96 * f;
        // A lone string rings on past the note until its own decay is over.
        if (t > voice.endTime && !voice.string.isSounding())
            voice.active = false;
        return { static_cast<float>(voice.amp * f), static_cast<float>(voice.amp * e) };
    }

    const auto& sound = *voice.preset;
    constexpr int type = Sound;
    constexpr double depth = vibratoDepth(type);
    const double vibratoStep = twoPi * vibratoRate(type) * dt;
    if (!voice.vibratoStarted)
    {
        voice.vibrato.start(voice.vibratoPhase, vibratoStep);
        voice.drift.start(0.08 * voice.vibratoPhase, 0.08 * vibratoStep);
        voice.vibratoStarted = true;
    }
    voice.vibratoPhase += vibratoStep;
    // Vibrato waits until the note has spoken, then fades in like a player's.
    const double fadeIn = std::clamp((t - 0.22) / 0.45, 0.0, 1.0);
    const double drift = 1.0 + 0.0012 * voice.drift.advance();
    const double w = held.pitchTurn * drift * (1.0 + fadeIn * depth * voice.vibrato.advance());
    const double i1 = w * dt, i2 = 1.0068 * w * dt, i3 = 0.9935 * w * dt;
    voice.phase += i1;
    if constexpr (movesPhase2(type))
        voice.phase2 += i2;
    if constexpr (movesPhase3(type))
        voice.phase3 += i3;

    const double p = voice.phase;
    const double B = held.brightness;
    const double C = t < 0.012 ? (1.0 - t / 0.012) * nextNoise(voice.noiseState) : 0.0;
    double F = 0.0, E = 0.0;
    if constexpr (Sound >= modalSound)
        return { 0.0f, 0.0f }; // every layer has returned above
    switch (type)
    {
        case 1:
            F = 0.28 * polyBlepPulse(voice.phase2, i2) + 0.55 * polyBlepPulse(p, i1);
            E = 0.96 * F;
            break;
        case 2:
            F = 0.65 * polyBlepSaw(p, i1);
            E = 0.65 * polyBlepSaw(voice.phase2, i2);
            break;
        case 3: F = E = 0.75 * (2.0 / 3.141592653589793) * std::asin(sine(p)); break;
        case 4:
            F = 0.34 * (polyBlepSaw(voice.phase2, i2) + polyBlepSaw(p, i1));
            E = 0.34 * (polyBlepSaw(voice.phase3, i3) + polyBlepSaw(p, i1));
            break;
        case 6:
            F = 0.35 * polyBlepSaw(p, i1) + 0.5 * sine(p) + 0.18 * C;
            E = 0.92 * F + 0.05 * C;
            break;
        case 7:
        {
            // The two upper partials share one decay, and the body's decay feeds both sides:
            // each is worked out once per sample.
            const TypeSevenParts parts(t, p, held.wide);
            const double body = parts.decay[1];
            const double upper = parts.decay[2];
            F = 0.42 * parts.decay[0] * parts.partial[0] + 0.22 * body * parts.partial[1]
                + 0.12 * upper * parts.partial[2] + 0.06 * upper * parts.partial[3] + 0.08 * C;
            E = 0.06 * body * sine(2.74 * voice.phase2) + 0.92 * F;
            break;
        }
        case 10:
        {
            const double D = 1.0 + 0.012 * std::exp(-28.0 * t);
            const double H = std::exp(-1.55 * t);
            const double X = std::exp(-((1.0 - B) * 2.4 + 4.8) * t);
            const double K = 0.22 * C * v;
            const double L = 0.08 * X * polyBlepSaw(p, i1) + 0.22 * X * sine(2.015 * D * p)
                             + 0.5 * H * sine(D * p) + 0.1 * X * sine(3.04 * p);
            const double O = std::clamp((double) sound.drive, 0.9, 1.6);
            F = std::tanh((L + K) * O);
            E = std::tanh((0.05 * H * sine(voice.phase3) + 0.94 * L + 0.7 * K) * O);
            break;
        }
        default:
            PlainWave::sides(B, p, voice.phase2, voice.phase3, t, C, F, E);
            break;
    }

    const double G = voice.patch.filterAmount * voice.filterEnv * held.filterVelocity + voice.patch.filterBase
                     + held.filterBrightness;
    const double H = voice.amp * voice.ampEnv * held.toneLevel * held.velocityLevel;
    filterSynthSample(voice, F, E, G);

    if (voice.phase > sixtyFourPi)
        for (double* ph : { &voice.phase, &voice.phase2, &voice.phase3, &voice.phase4, &voice.phase5 })
            *ph = std::fmod(*ph, twoPi);
    if (t > voice.endTime)
        voice.active = false;
    return { static_cast<float>(voice.lowpassL * H), static_cast<float>(voice.lowpassR * H) };
}


namespace
{
// A font layer's quiet sine under count of its samples, from each sample's phase and level,
// with a plucked string layer's heard samples where the voice has one (withString), added to
// left and right: m = sine(phase) h level v and f = heard level v 1.15 (0 without a string),
// then (m + f) amp scale on the left and (0.9 m + 0.96 f) amp scale on the right, each side
// through the float the voice hands on.
struct FontSineMix
{
    // The most samples one wide call takes.
    static constexpr int chunk = 64;
    double h, scale, velocity, amp, leftGain, rightGain;
    // Whether the phases never fall from sample to sample.
    bool rising;

    template <bool withString>
    void sample(double phase, double level, const float* heard, float& left, float& right) const noexcept
    {
        const double m = sine(phase) * h * level * velocity;
        double f = 0.0, e = 0.0;
        if constexpr (withString)
        {
            f = *heard * level * velocity * 1.15;
            e = 0.96 * f;
        }
        const auto l = static_cast<float>((m + f) * amp * scale);
        const auto r = static_cast<float>((0.9 * m + e) * amp * scale);
        left += static_cast<float>(leftGain * l);
        right += static_cast<float>(rightGain * r);
    }

    template <bool withString>
    void run(const double* phases, const double* levels, const float* heard, float* left, float* right,
             int count) const noexcept
    {
        for (int k = 0; k < count; ++k)
            sample<withString>(phases[k], levels[k], heard + k, left[k], right[k]);
    }

    // The same, four samples side by side: the sines of the whole run first, then their mix,
    // so that the sines' long chains of steps overlap with each other rather than with the mix.
    template <bool withString>
    ZARVIK_AVX2_TARGET void runFourAtATime(const double* phases, const double* levels, const float* heard,
                                           float* left, float* right, int count) const noexcept
    {
        alignas(32) double sines[chunk];
        const int wide = fastmath::sinesInFours(phases, sines, std::min(count, chunk), rising);
        const Factors factors { _mm256_set1_pd(h),     _mm256_set1_pd(velocity), _mm256_set1_pd(amp),
                                _mm256_set1_pd(scale), _mm256_set1_pd(leftGain), _mm256_set1_pd(rightGain) };
        // Eight samples at a time, two fours whose steps interleave.
        int k = 0;
        for (; k + 8 <= wide; k += 8)
        {
            const Sides low = factors.sidesOf<withString>(_mm256_load_pd(sines + k),
                                                          _mm256_loadu_pd(levels + k), heard + k);
            const Sides high = factors.sidesOf<withString>(_mm256_load_pd(sines + k + 4),
                                                           _mm256_loadu_pd(levels + k + 4), heard + k + 4);
            _mm256_storeu_ps(left + k, _mm256_add_ps(_mm256_loadu_ps(left + k), _mm256_set_m128(high.left, low.left)));
            _mm256_storeu_ps(right + k, _mm256_add_ps(_mm256_loadu_ps(right + k), _mm256_set_m128(high.right, low.right)));
        }
        if (k < wide)
        {
            const Sides four = factors.sidesOf<withString>(_mm256_load_pd(sines + k),
                                                           _mm256_loadu_pd(levels + k), heard + k);
            _mm_storeu_ps(left + k, _mm_add_ps(_mm_loadu_ps(left + k), four.left));
            _mm_storeu_ps(right + k, _mm_add_ps(_mm_loadu_ps(right + k), four.right));
        }
        // The scalar tail and the caller run baseline code: leave the wide registers clean for
        // them, or every later instruction of theirs pays for the dirty upper halves.
        _mm256_zeroupper();
        run<withString>(phases + wide, levels + wide, heard + wide, left + wide, right + wide, count - wide);
    }

    template <bool withString>
    void mix(const double* phases, const double* levels, const float* heard, float* left, float* right,
             int count, bool wide) const noexcept
    {
        if (wide)
            runFourAtATime<withString>(phases, levels, heard, left, right, count);
        else
            run<withString>(phases, levels, heard, left, right, count);
    }

private:
    // What four samples add to each side.
    struct Sides
    {
        __m128 left, right;
    };

    // The mix's factors, four of each side by side.
    struct Factors
    {
        __m256d hs, velocities, amps, scales, leftGains, rightGains;

        template <bool withString>
        [[gnu::always_inline]] ZARVIK_AVX2_TARGET Sides sidesOf(__m256d s, __m256d level,
                                                                const float* heard) const noexcept
        {
            __m256d f = _mm256_setzero_pd(), e = f;
            if constexpr (withString)
            {
                f = _mm256_mul_pd(
                    _mm256_mul_pd(_mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(heard)), level), velocities),
                    _mm256_set1_pd(1.15));
                e = _mm256_mul_pd(_mm256_set1_pd(0.96), f);
            }
            const __m256d m = _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(s, hs), level), velocities);
            const __m128 l = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_mul_pd(_mm256_add_pd(m, f), amps), scales));
            const __m128 r = _mm256_cvtpd_ps(_mm256_mul_pd(
                _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(0.9), m), e), amps), scales));
            return { _mm256_cvtpd_ps(_mm256_mul_pd(leftGains, _mm256_cvtps_pd(l))),
                     _mm256_cvtpd_ps(_mm256_mul_pd(rightGains, _mm256_cvtps_pd(r))) };
        }
    };
};

// The held samples' times, and with phases the font layer's phases, four at a time on a
// processor with 256-bit vectors while the last of each four is still held, not past end and
// inside both binades of steady steps: the same sums of the first time and phase and the steps'
// multiples as the voice's four at a time, with the next four's first ones kept in every lane.
// Returns the sample after the last one stepped, t and phase moved on to it.
template <bool withPhases>
ZARVIK_AVX2_TARGET int heldInSteadyFours(const SteadySteps& steadyTime, const SteadySteps& steadyPhase, double& t,
                                         double& phase, double gate, double end, double* times, double* phases,
                                         int k, int upTo) noexcept
{
    const double d = steadyTime.amount, p = steadyPhase.amount;
    const __m256d timeSteps = _mm256_setr_pd(d, 2.0 * d, 3.0 * d, 4.0 * d), fourTimes = _mm256_set1_pd(4.0 * d);
    const __m256d phaseSteps = _mm256_setr_pd(0.0, p, 2.0 * p, 3.0 * p), fourPhases = _mm256_set1_pd(4.0 * p);
    __m256d first = _mm256_set1_pd(t), firstPhase = _mm256_set1_pd(phase);
    while (upTo - k >= 4)
    {
        const __m256d next = _mm256_add_pd(first, fourTimes);
        const double t4 = _mm256_cvtsd_f64(next);
        if (!(t4 < steadyTime.top) || !(t4 < gate) || t4 > end)
            break;
        if constexpr (withPhases)
        {
            const __m256d nextPhase = _mm256_add_pd(firstPhase, fourPhases);
            if (!(_mm256_cvtsd_f64(nextPhase) < steadyPhase.top))
                break;
            // The first phase is the phase itself, not its sum with 0.
            _mm256_storeu_pd(phases + k, _mm256_blend_pd(_mm256_add_pd(firstPhase, phaseSteps), firstPhase, 0b0001));
            firstPhase = nextPhase;
        }
        _mm256_storeu_pd(times + k, _mm256_add_pd(first, timeSteps));
        first = next;
        k += 4;
    }
    t = _mm256_cvtsd_f64(first);
    phase = _mm256_cvtsd_f64(firstPhase);
    _mm256_zeroupper();
    return k;
}

// A modal voice's ringing x at level: (amp / 4) x level on the left and 0.97 of that on the
// right, each side through the float the voice hands on.
struct ModalMix
{
    double quarterAmp, leftGain, rightGain;

    void run(const float* rung, const double* levels, float* left, float* right, int count) const noexcept
    {
        for (int k = 0; k < count; ++k)
        {
            const double l = quarterAmp * (double) rung[k] * levels[k];
            left[k] += static_cast<float>(leftGain * static_cast<float>(l));
            right[k] += static_cast<float>(rightGain * static_cast<float>(0.97 * l));
        }
    }

    // The same, four samples side by side.
    ZARVIK_AVX2_TARGET void runFourAtATime(const float* rung, const double* levels, float* left, float* right,
                                           int count) const noexcept
    {
        int k = 0;
        const __m256d amps = _mm256_set1_pd(quarterAmp), rightShare = _mm256_set1_pd(0.97);
        const __m256d leftGains = _mm256_set1_pd(leftGain), rightGains = _mm256_set1_pd(rightGain);
        for (; k + 4 <= count; k += 4)
        {
            const __m256d l = _mm256_mul_pd(_mm256_mul_pd(amps, _mm256_cvtps_pd(_mm_loadu_ps(rung + k))),
                                            _mm256_loadu_pd(levels + k));
            const __m128 toLeft = _mm256_cvtpd_ps(_mm256_mul_pd(leftGains, _mm256_cvtps_pd(_mm256_cvtpd_ps(l))));
            const __m128 toRight = _mm256_cvtpd_ps(
                _mm256_mul_pd(rightGains, _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_mul_pd(rightShare, l)))));
            _mm_storeu_ps(left + k, _mm_add_ps(_mm_loadu_ps(left + k), toLeft));
            _mm_storeu_ps(right + k, _mm_add_ps(_mm_loadu_ps(right + k), toRight));
        }
        // The scalar tail and the caller run baseline code: leave the wide registers clean for
        // them, or every later instruction of theirs pays for the dirty upper halves.
        _mm256_zeroupper();
        run(rung + k, levels + k, left + k, right + k, count - k);
    }
};
} // namespace

namespace
{
// A lone string layer's samples heard at level: heard level v 1.15 amp on the left and 0.96 of
// that on the right, each side through the float the voice hands on.
struct StringMix
{
    double velocity, amp, leftGain, rightGain;

    void run(const float* heard, const double* levels, float* left, float* right, int count) const noexcept
    {
        for (int k = 0; k < count; ++k)
        {
            const double f = heard[k] * levels[k] * velocity * 1.15;
            const double e = 0.96 * f;
            left[k] += static_cast<float>(leftGain * static_cast<float>(amp * f));
            right[k] += static_cast<float>(rightGain * static_cast<float>(amp * e));
        }
    }

    // The same, four samples side by side.
    ZARVIK_AVX2_TARGET void runFourAtATime(const float* heard, const double* levels, float* left, float* right,
                                           int count) const noexcept
    {
        const __m256d velocities = _mm256_set1_pd(velocity), loudness = _mm256_set1_pd(1.15);
        const __m256d rightShare = _mm256_set1_pd(0.96), amps = _mm256_set1_pd(amp);
        const __m256d leftGains = _mm256_set1_pd(leftGain), rightGains = _mm256_set1_pd(rightGain);
        int k = 0;
        for (; k + 4 <= count; k += 4)
        {
            const __m256d f = _mm256_mul_pd(
                _mm256_mul_pd(_mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(heard + k)), _mm256_loadu_pd(levels + k)),
                              velocities),
                loudness);
            const __m256d e = _mm256_mul_pd(rightShare, f);
            const __m128 toLeft = _mm256_cvtpd_ps(_mm256_mul_pd(leftGains, _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_mul_pd(amps, f)))));
            const __m128 toRight =
                _mm256_cvtpd_ps(_mm256_mul_pd(rightGains, _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_mul_pd(amps, e)))));
            _mm_storeu_ps(left + k, _mm_add_ps(_mm_loadu_ps(left + k), toLeft));
            _mm_storeu_ps(right + k, _mm_add_ps(_mm_loadu_ps(right + k), toRight));
        }
        // The scalar tail and the caller run baseline code: leave the wide registers clean.
        _mm256_zeroupper();
        run(heard + k, levels + k, left + k, right + k, count - k);
    }

    void mix(const float* heard, const double* levels, float* left, float* right, int count, bool wide) const noexcept
    {
        if (wide)
            runFourAtATime(heard, levels, left, right, count);
        else
            run(heard, levels, left, right, count);
    }
};

// Of count samples at times, after the first soundingFor of which the string still sounds:
// the first past end on which the string is still, which ends the voice, or count if none is.
int endingSample(const double* times, int count, int soundingFor, double end) noexcept
{
    if (count == 0 || !(times[count - 1] > end))
        return count;
    for (int k = soundingFor; k < count; ++k)
        if (times[k] > end)
            return k;
    return count;
}

// A lone string layer with no font note to let go, count samples at the voice's place: each
// sample's envelope as the voice's own step gives it, the string's next sample at that level,
// the string's and the voice's moving state in locals for each run of 64 samples. The string
// steps over each stretch of held or released samples before its mix runs over them.
void renderLoneString(BeatRenderer& renderer, RendererVoice& voice, float* left, float* right, int count,
                      double leftGain, double rightGain, double dt)
{
    constexpr int chunk = 64;
    const bool wide = simd::useAvx2();
    const StringMix mix { voice.velocity, voice.amp, leftGain, rightGain };
    alignas(32) double times[chunk], amps[chunk], filters[chunk];
    alignas(32) float heard[chunk];
    for (int from = 0; from < count && voice.active; from += chunk)
    {
        const int upTo = std::min(count - from, chunk);
        if (voice.shapesGate != voice.gateTime)
            settleEnvelopes(voice, voice.time + dt, dt);
        const double gate = voice.gateTime, end = voice.endTime;
        const int heldCount = heldTimes(times, voice.time, dt, gate, upTo);
        heldLevels(voice.ampShape, times, amps, heldCount, wide);
        StringVoice::Steps string(voice.string);
        // The held samples: no held sample falls silent, and the filter envelope waits for the
        // release. The voice ends on a sample past its end once the string is still; the
        // string steps no further then, as a string that is still stays as it is.
        const int heldEnding = endingSample(times, heldCount, string.take(heard, heldCount, wide), end);
        const int k = heldEnding < heldCount ? heldEnding + 1 : heldCount;
        mix.mix(heard, amps, left + from, right + from, k, wide);
        double t = voice.time;
        if (k > 0)
        {
            t = times[k - 1];
            voice.ampEnv = amps[k - 1];
            voice.heldFilterDue = true;
            voice.heldFilterTime = t;
            voice.heldFilterGate = gate;
        }
        if (heldEnding < heldCount)
            voice.active = false;
        else if (k < upTo)
        {
            // The released samples: the release goes on from the last held sample, settled on
            // the first released one. Their levels and times come first, up to the sample the
            // voice falls silent on, then the string's steps and the mix.
            if (voice.heldFilterDue || voice.releaseSteps.dt != dt)
                settleEnvelopes(voice, t + dt, dt);
            const double ampFall = voice.releaseSteps.amp, filterFall = voice.releaseSteps.filter;
            double level = voice.ampEnv, filterLevel = voice.filterEnv;
            int released = k;
            bool fallsSilent = false;
            for (; released < upTo; ++released)
            {
                t += dt;
                level *= ampFall;
                filterLevel *= filterFall;
                if (level < 0.0007 && t > gate)
                {
                    fallsSilent = true;
                    break;
                }
                times[released] = t;
                amps[released] = level;
                filters[released] = filterLevel;
            }
            const int soundingFor = string.take(heard + k, released - k, wide);
            const int ending = k + endingSample(times + k, released - k, soundingFor, end);
            const int sounded = ending < released ? ending + 1 : released;
            mix.mix(heard + k, amps + k, left + from + k, right + from + k, sounded - k, wide);
            if (ending < released)
            {
                voice.active = false;
                fallsSilent = false;
                t = times[ending];
                level = amps[ending];
                filterLevel = filters[ending];
            }
            if (fallsSilent)
            {
                renderer.releaseSoundFontNote(voice);
                voice.active = false;
                // The sample the voice falls silent on hands on zeros.
                left[from + released] += static_cast<float>(leftGain * 0.0f);
                right[from + released] += static_cast<float>(rightGain * 0.0f);
            }
            voice.ampEnv = level;
            voice.filterEnv = filterLevel;
        }
        voice.time = t;
    }
}
} // namespace

template <int Sound>
void BeatRenderer::renderMelodyRun(RendererVoice& voice, float* left, float* right, int count, double leftGain,
                                   double rightGain)
{
    const double dt = 1.0 / sampleRate;
    if constexpr (Sound == fontSound || Sound == fontWithString || Sound == modalSound)
    {
        constexpr bool isFont = Sound != modalSound, withString = Sound == fontWithString;
        // The voice steps sample by sample first, keeping each sample's level (and the font
        // layer's phase); its resonator or sine (and string) and its mix then run over those
        // samples, side by side where the processor has 256-bit vectors. The note's pitch, level
        // and font stay as they are for the run.
        const bool fullFont = voice.soundFontLayer == 0 || voice.soundFontLayer == 1;
        const double phaseStep = twoPi * voice.freq * dt;
        const FontSineMix fontMix { fullFont ? 0.02 : 0.08, fullFont ? 0.18 : 0.35, voice.velocity, voice.amp,
                                    leftGain, rightGain, phaseStep >= 0.0 };
        const ModalMix modalMix { voice.amp * 0.25, leftGain, rightGain };
        const bool wide = simd::useAvx2();
        constexpr int chunk = FontSineMix::chunk;
        alignas(32) double phases[chunk], levels[chunk], times[chunk];
        alignas(32) float rung[chunk], heard[chunk];
        for (int from = 0; from < count && voice.active; from += chunk)
        {
            const int upTo = std::min(count - from, chunk);
            // The held levels of a font layer with a string come from the held envelope's shape
            // made before the chunk's first sample, as every held sample's do.
            if constexpr (withString)
                if (voice.shapesGate != voice.gateTime)
                    settleEnvelopes(voice, voice.time + dt, dt);
            int sounded = 0;
            bool endsSilent = false;
            while (sounded < upTo && voice.active)
            {
                if (voice.shapesGate == voice.gateTime && voice.time + dt < voice.gateTime)
                {
                    // A stretch of held samples: the envelope is its shape at each sample's time,
                    // worked out after the times, and the filter envelope is left for the release.
                    // The font layer's phases step in the same loop as the times, so that the two
                    // chains of additions overlap.
                    const double gate = voice.gateTime, end = voice.endTime;
                    double t = voice.time, phase = voice.phase;
                    int k = sounded;
                    bool ends = false;
                    // Four samples at a time while the last of them is still held and not past
                    // the end: the times only rise, so none of the four ends the stretch. Where
                    // the times and phases step by one exact amount each, the four are sums of
                    // the first and the amounts, without the chains of additions.
                    const SteadySteps steadyTime(t, dt), steadyPhase(phase, phaseStep);
                    const bool steady = steadyTime.amount > 0.0 && (!isFont || steadyPhase.amount > 0.0);
                    if (steady && wide)
                        k = heldInSteadyFours<isFont>(steadyTime, steadyPhase, t, phase, gate, end, times,
                                                      phases, k, upTo);
                    else if (steady)
                    {
                        const double d = steadyTime.amount, p = steadyPhase.amount;
                        const double d2 = 2.0 * d, d3 = 3.0 * d, d4 = 4.0 * d, p2 = 2.0 * p, p3 = 3.0 * p, p4 = 4.0 * p;
                        while (upTo - k >= 4)
                        {
                            const double t4 = t + d4;
                            if (!(t4 < steadyTime.top) || !(t4 < gate) || t4 > end)
                                break;
                            if constexpr (isFont)
                            {
                                const double next = phase + p4;
                                if (!(next < steadyPhase.top))
                                    break;
                                phases[k] = phase;
                                phases[k + 1] = phase + p;
                                phases[k + 2] = phase + p2;
                                phases[k + 3] = phase + p3;
                                phase = next;
                            }
                            times[k] = t + d;
                            times[k + 1] = t + d2;
                            times[k + 2] = t + d3;
                            times[k + 3] = t4;
                            k += 4;
                            t = t4;
                        }
                    }
                    while (upTo - k >= 4)
                    {
                        const double t1 = t + dt, t2 = t1 + dt, t3 = t2 + dt, t4 = t3 + dt;
                        if (!(t4 < gate) || t4 > end)
                            break;
                        if constexpr (isFont)
                        {
                            phases[k] = phase;
                            phases[k + 1] = phase += phaseStep;
                            phases[k + 2] = phase += phaseStep;
                            phases[k + 3] = phase += phaseStep;
                            phase += phaseStep;
                        }
                        times[k] = t1;
                        times[k + 1] = t2;
                        times[k + 2] = t3;
                        times[k + 3] = t4;
                        k += 4;
                        t = t4;
                    }
                    while (k < upTo && t + dt < gate)
                    {
                        t += dt;
                        if constexpr (isFont)
                        {
                            phases[k] = phase;
                            phase += phaseStep;
                        }
                        times[k++] = t;
                        if (t > end)
                        {
                            ends = true;
                            break;
                        }
                    }
                    heldLevels(voice.ampShape, times + sounded, levels + sounded, k - sounded, wide);
                    voice.phase = phase;
                    voice.time = t;
                    voice.ampEnv = levels[k - 1];
                    voice.heldFilterDue = true;
                    voice.heldFilterTime = t;
                    voice.heldFilterGate = gate;
                    sounded = k;
                    if (ends)
                    {
                        if constexpr (isFont)
                            releaseSoundFontNote(voice);
                        voice.active = false;
                    }
                    continue;
                }
                if (releasedStretchDue(voice, voice.time, dt))
                {
                    double t = voice.time, phase = voice.phase;
                    const auto outcome = stepReleased(voice, t, dt, sounded, upTo,
                                                      [&](int k, double, double amp, double) noexcept
                                                      {
                                                          levels[k] = amp;
                                                          if constexpr (isFont)
                                                          {
                                                              phases[k] = phase;
                                                              phase += phaseStep;
                                                          }
                                                      });
                    voice.time = t;
                    voice.phase = phase;
                    if (outcome == ReleasedStretch::fallenSilent)
                    {
                        releaseSoundFontNote(voice);
                        voice.active = false;
                        endsSilent = true;
                        break;
                    }
                    if (outcome == ReleasedStretch::pastEnd)
                    {
                        if constexpr (isFont)
                            releaseSoundFontNote(voice);
                        voice.active = false;
                    }
                    continue;
                }
                voice.time += dt;
                const double t = voice.time;
                voiceEnvelopes(voice, t, dt, false);
                if (fallsSilentAt(voice, t))
                {
                    endsSilent = true;
                    break;
                }
                levels[sounded] = voice.ampEnv;
                if constexpr (isFont)
                {
                    phases[sounded] = voice.phase;
                    voice.phase += phaseStep;
                }
                ++sounded;
                if (t > voice.endTime)
                {
                    if constexpr (isFont)
                        releaseSoundFontNote(voice);
                    voice.active = false;
                }
            }
            if constexpr (isFont)
            {
                // The string steps only over the samples that sound: none past the voice's end
                // or on the sample it falls silent on.
                if constexpr (withString)
                    StringVoice::Steps(voice.string).take(heard, sounded, wide);
                fontMix.mix<withString>(phases, levels, heard, left + from, right + from, sounded, wide);
            }
            else
            {
                // The resonator rings eight samples ahead of the voice.
                for (int k = 0; k < sounded; ++k)
                {
                    if (voice.modalAheadRead == RendererVoice::modalAheadLength)
                    {
                        voice.resonator.process(voice.modalAhead.data(), (int) RendererVoice::modalAheadLength);
                        voice.modalAheadRead = 0;
                    }
                    rung[k] = voice.modalAhead[voice.modalAheadRead++];
                }
                if (wide)
                    modalMix.runFourAtATime(rung, levels, left + from, right + from, sounded);
                else
                    modalMix.run(rung, levels, left + from, right + from, sounded);
            }
            if (endsSilent)
            {
                // The sample the voice falls silent on hands on zeros.
                left[from + sounded] += static_cast<float>(leftGain * 0.0f);
                right[from + sounded] += static_cast<float>(rightGain * 0.0f);
            }
        }
    }
    else if constexpr (wavesAfterSteps(Sound))
    {
        if (simd::useAvx2())
            renderSynthRunWide<Sound>(*this, voice, left, right, count, leftGain, rightGain, dt);
        else
            renderSynthRun<Sound, false>(*this, voice, left, right, count, leftGain, rightGain, dt);
    }
    else
    {
        if constexpr (Sound == stringSound)
            if (!voice.soundFontPairSet())
            {
                renderLoneString(*this, voice, left, right, count, leftGain, rightGain, dt);
                return;
            }
        // The held samples of each stretch take their envelopes from their times, worked out
        // together before the voice steps through them; the released ones step their own. The
        // string layer reads no filter envelope while the note is held.
        constexpr bool hasString = Sound == stringSound;
        constexpr int chunk = 64;
        const MelodyConstants held(voice);
        const bool wide = held.wide;
        alignas(32) double times[chunk], amps[chunk], filters[chunk];
        for (int from = 0; from < count && voice.active; from += chunk)
        {
            const int upTo = std::min(count - from, chunk);
            if (voice.shapesGate != voice.gateTime)
                settleEnvelopes(voice, voice.time + dt, dt);
            const int heldCount = heldTimes(times, voice.time, dt, voice.gateTime, upTo);
            heldLevels(voice.ampShape, times, amps, heldCount, wide);
            if constexpr (!hasString)
                heldLevels(voice.filterShape, times, filters, heldCount, wide);
            for (int k = 0; k < upTo && voice.active; ++k)
            {
                voice.time += dt;
                if (k < heldCount)
                {
                    voice.ampEnv = amps[k];
                    voice.heldFilterDue = hasString;
                    if constexpr (hasString)
                    {
                        voice.heldFilterTime = voice.time;
                        voice.heldFilterGate = voice.gateTime;
                    }
                    else
                        voice.filterEnv = filters[k];
                }
                else
                    voiceEnvelopes(voice, voice.time, dt, !hasString);
                const auto [l, r] = melodySample<Sound>(voice, dt, held);
                left[from + k] += static_cast<float>(leftGain * l);
                right[from + k] += static_cast<float>(rightGain * r);
            }
        }
    }
}

void BeatRenderer::renderMelodyVoice(RendererVoice& voice, float* left, float* right, int count, double leftGain,
                                     double rightGain)
{
    using Run = void (BeatRenderer::*)(RendererVoice&, float*, float*, int, double, double);
    static constexpr Run synthRuns[] = {
        &BeatRenderer::renderMelodyRun<0>,  &BeatRenderer::renderMelodyRun<1>,  &BeatRenderer::renderMelodyRun<2>,
        &BeatRenderer::renderMelodyRun<3>,  &BeatRenderer::renderMelodyRun<4>,  &BeatRenderer::renderMelodyRun<5>,
        &BeatRenderer::renderMelodyRun<6>,  &BeatRenderer::renderMelodyRun<7>,  &BeatRenderer::renderMelodyRun<8>,
        &BeatRenderer::renderMelodyRun<9>,  &BeatRenderer::renderMelodyRun<10>, &BeatRenderer::renderMelodyRun<11>,
        &BeatRenderer::renderMelodyRun<12>,
    };
    Run run = &BeatRenderer::renderMelodyRun<otherSynth>;
    if (voice.isModal)
        run = &BeatRenderer::renderMelodyRun<modalSound>;
    else if (voice.isSoundFont)
        run = voice.hasString ? &BeatRenderer::renderMelodyRun<fontWithString> : &BeatRenderer::renderMelodyRun<fontSound>;
    else if (voice.hasString)
        run = &BeatRenderer::renderMelodyRun<stringSound>;
    else if (voice.preset->synthType >= 0 && voice.preset->synthType <= 12)
        run = synthRuns[voice.preset->synthType];
    (this->*run)(voice, left, right, count, leftGain, rightGain);
}
