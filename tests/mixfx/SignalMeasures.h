#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace zarvik::test
{
// The level of one frequency in a run of samples, under a Hann window so that a strong
// neighbour does not leak into it (Goertzel).
inline double toneLevel(const std::vector<float>& x, int from, int count, double hz, double rate = 44100.0)
{
    const double w = 2.0 * 3.141592653589793 * hz / rate;
    const double c = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (int i = 0; i < count; ++i)
    {
        const double window = 0.5 - 0.5 * std::cos(2.0 * 3.141592653589793 * i / (count - 1));
        const double s0 = x[(size_t) (from + i)] * window + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - c * s1 * s2)) / count;
}

// The strongest frequency on a grid from low to high Hz.
inline double strongestFrequency(const std::vector<float>& x, int from, int count, double low, double high,
                                 double step, double rate = 44100.0)
{
    double best = low, bestLevel = -1.0;
    for (double hz = low; hz <= high; hz += step)
        if (const double level = toneLevel(x, from, count, hz, rate); level > bestLevel)
            best = hz, bestLevel = level;
    return best;
}

// The pitch of a periodic sound from its autocorrelation: the shortest lag that matches the
// sound nearly as well as the best one, so that a rich or chorused tone reads as its
// fundamental and not as a strong overtone or an octave below.
inline double periodicPitchHz(const std::vector<float>& x, int from, int count, double low, double high,
                              double rate = 44100.0)
{
    const int shortest = (int) std::floor(rate / high), longest = (int) std::ceil(rate / low);
    const int n = count - longest;
    std::vector<double> match((size_t) (longest + 2), 0.0);
    double best = 0.0;
    for (int lag = shortest; lag <= longest + 1; ++lag)
    {
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (int i = from; i < from + n; ++i)
        {
            const double a = x[(size_t) i], b = x[(size_t) (i + lag)];
            xy += a * b, xx += a * a, yy += b * b;
        }
        match[(size_t) lag] = xx > 0.0 && yy > 0.0 ? xy / std::sqrt(xx * yy) : 0.0;
        best = std::max(best, match[(size_t) lag]);
    }
    for (int lag = shortest + 1; lag <= longest; ++lag)
    {
        const double m = match[(size_t) lag];
        if (m < 0.9 * best || m < match[(size_t) (lag - 1)] || m < match[(size_t) (lag + 1)])
            continue;
        // A parabola through the peak and its neighbours places it between samples.
        const double a = match[(size_t) (lag - 1)], c = match[(size_t) (lag + 1)];
        const double denominator = a - 2.0 * m + c;
        const double shift = denominator != 0.0 ? 0.5 * (a - c) / denominator : 0.0;
        return rate / (lag + shift);
    }
    return 0.0;
}

// The frequency of a near-sine from its rising zero crossings, placed between samples.
inline double zeroCrossingHz(const std::vector<float>& x, int from, int count, double rate = 44100.0)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (int i = from + 1; i < from + count; ++i)
        if (x[(size_t) (i - 1)] < 0.0f && x[(size_t) i] >= 0.0f)
        {
            const double at = static_cast<float>(i - 1) + x[(size_t) (i - 1)] / (x[(size_t) (i - 1)] - x[(size_t) i]);
            if (first < 0.0)
                first = at;
            last = at;
            ++crossings;
        }
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

inline double rmsOf(const std::vector<float>& x, int from, int count)
{
    double sum = 0.0;
    for (int i = from; i < from + count; ++i)
        sum += (double) x[(size_t) i] * x[(size_t) i];
    return count > 0 ? std::sqrt(sum / count) : 0.0;
}

// Every sample a number, and none so small that the CPU would crawl through it.
inline bool finiteAndNormal(const std::vector<float>& x)
{
    return std::all_of(x.begin(), x.end(),
                       [](float v) { return std::isfinite(v) && std::fpclassify(v) != FP_SUBNORMAL; });
}

// The index after the last sample that is not zero; 0 for silence.
inline int soundingLength(const std::vector<float>& x)
{
    for (int i = (int) x.size(); i > 0; --i)
        if (x[(size_t) (i - 1)] != 0.0f)
            return i;
    return 0;
}
} // namespace zarvik::test
