#pragma once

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
