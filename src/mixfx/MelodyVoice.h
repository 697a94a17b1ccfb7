#pragma once

#include "core/SimdDispatch.h"

#include <cmath>
#include <cstddef>
#include <vector>

// The plucked-string layer of melody, 808 and bass voices: a noise burst circulating in a
// damped delay line. The line is sized once in prepare (never on the audio thread) and reused
// by every pluck.
class StringVoice
{
public:
    static constexpr int lineLength = 4096;

    void prepare(double sampleRate);
    void clear() noexcept;
    void pluck(double freq, double velocity, double brightness) noexcept;
    float next() noexcept;

    // The string's moving state held in locals over a run of samples, so that it stays in
    // registers: next() is StringVoice::next() step for step, and the string takes the state
    // back when the run is over.
    class Steps
    {
    public:
        explicit Steps(StringVoice& s) noexcept
            : string(s), line(s.line.data()), delayLength(s.delayLength), silentAfter(0.1 * s.rate),
              writeIndex(s.writeIndex), count(s.count), feedback(s.feedback), last(s.last), level(s.level),
              sounding(s.sounding)
        {
        }

        Steps(const Steps&) = delete;
        Steps& operator=(const Steps&) = delete;
        ~Steps() { finish(); }

        [[gnu::always_inline]] float next() noexcept
        {
            if (!sounding)
                return 0.0f;
            double r = writeIndex - delayLength;
            if (r < 0.0)
                r += lineLength;
            const int i = (int) r;
            const float a = line[(size_t) i];
            // The read point lies in [0, lineLength), so the wraps are unsigned ones, a mask.
            const float x = a + (line[(size_t) (i + 1) % lineLength] - a) * static_cast<float>(r - i);
            // The two-point average is the string's loss: highs die first.
            const float y = (x + last) * 0.5f * feedback;
            last = x;
            line[(size_t) writeIndex] = y;
            writeIndex = (int) ((size_t) (writeIndex + 1) % lineLength);
            ++count;
            level = 0.001f * std::abs(y) + 0.999f * level;
            if (level < 0.00001f && count > silentAfter)
                sounding = false;
            return 0.5f * y;
        }

        // The next samples into out, each the float next() gives, four side by side on
        // 256-bit processors (wide) while the line is long enough that no four reads what the
        // same four writes. Returns after how many of them the string still sounds: count, or
        // the sample on which it fell silent (0 if it was silent already).
        int take(float* out, int samples, bool wide) noexcept;

        bool isSounding() const noexcept { return sounding; }

        // Hands the state back to the string (done again when the steps go out of scope).
        void finish() noexcept
        {
            string.writeIndex = writeIndex;
            string.count = count;
            string.last = last;
            string.level = level;
            string.sounding = sounding;
        }

    private:
        ZARVIK_AVX2_TARGET int takeInFours(float* out, int samples, int& soundingFor) noexcept;

        StringVoice& string;
        float* const line;
        const double delayLength, silentAfter;
        int writeIndex, count;
        const float feedback;
        float last, level;
        bool sounding;
    };

    bool isSounding() const noexcept { return sounding; }
    double getDelayLength() const noexcept { return delayLength; }
    int getFillLength() const noexcept { return fillLength; }
    float getFeedback() const noexcept { return feedback; }

private:
    double rate = 44100.0;
    double delayLength = 100.0;
    std::vector<float> line;
    int writeIndex = 0;
    int count = 0;
    int fillLength = 0;
    float feedback = 0.98f;
    float last = 0.0f;
    float level = 0.0f;
    bool sounding = false;
    bool written = false;
};

// Band-limited oscillator shapes for a phase in radians and its per-sample increment.
double polyBlep(double t, double dt) noexcept;
// A sine whose phase moves by a fixed step each sample, turned on by one small rotation
// instead of a sin() per sample; over a note it strays from the exact sine by far less than
// a vibrato could ever show.
struct SineRotor
{
    double sine = 0.0, cosine = 1.0, stepSine = 0.0, stepCosine = 1.0;

    void start(double phase, double step) noexcept;
    // The sine one step further on.
    double advance() noexcept;
};

double polyBlepSaw(double phase, double increment) noexcept;
double polyBlepPulse(double phase, double increment) noexcept;

// sin(x) within an ulp or two for the phases the synth voices reach, several times faster.
double sineOf(double x) noexcept;
