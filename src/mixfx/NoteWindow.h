#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

// Which note starts, in ticks, can land in one block. A note lands where its start, folded
// into the loop cycle that holds the block (or pushed on by one loop, when it falls before
// the block), rounds to a sample of the block. Working that out costs a division, an fmod
// and a rounding per note; this window is a few comparisons. It is wider than the block by
// a margin far beyond any rounding of those steps, so a note outside it provably misses the
// block, and a note inside it is still placed by the exact steps.
class NoteWindow
{
public:
    // blockStart: the block's first sample of the song; cycleStart: the first beat of its
    // loop cycle; beatsPerSample, loopBeats and ppq as the caller places notes with them.
    NoteWindow(double blockStart, int samples, double cycleStart, double beatsPerSample, double loopBeats,
               double ppq) noexcept
    {
        // Past this many samples the rounding of the steps could reach the margin.
        constexpr double farthestSample = 281474976710656.0; // 2^48
        constexpr double margin = 16.0;
        const double loopTicks = loopBeats * ppq;
        const bool placeable = std::isfinite(blockStart) && std::isfinite(cycleStart) && samples > 0
                               && beatsPerSample > 0.0 && std::isfinite(beatsPerSample) && loopBeats > 0.0
                               && ppq >= 1.0 && ppq == std::floor(ppq) && loopBeats == std::floor(loopBeats)
                               && loopTicks < 1099511627776.0 // 2^40
                               && std::abs(blockStart) + samples + margin
                                          + (std::abs(cycleStart) + 2.0 * loopBeats) / beatsPerSample
                                      < farthestSample;
        if (!placeable)
            return;
        const double low = ((blockStart - margin) * beatsPerSample - cycleStart) * ppq;
        const double high = ((blockStart + samples + margin) * beatsPerSample - cycleStart) * ppq;
        direct = ticksBetween(low, high);
        wrapped = ticksBetween(low - loopTicks, high - loopTicks);
        loopEnd = static_cast<uint64_t>(loopTicks);
    }

    // False only for a start that cannot land in the block. Starts outside the first loop
    // cycle are folded by fmod, so they are always looked at; inside it, with whole ticks
    // per beat and beats per loop, the fold leaves a start as it is.
    bool mayLand(int32_t start) const noexcept
    {
        const auto t = static_cast<int64_t>(start);
        return direct.holds(t) || wrapped.holds(t) || static_cast<uint64_t>(t) >= loopEnd;
    }

private:
    struct Ticks
    {
        int64_t first = 0;
        uint64_t span = 0;

        bool holds(int64_t t) const noexcept { return static_cast<uint64_t>(t - first) <= span; }
    };

    // Whole ticks covering low..high; a 32-bit start never lies beyond the clamp.
    static Ticks ticksBetween(double low, double high) noexcept
    {
        constexpr double reach = 1099511627776.0; // 2^40
        const auto first = static_cast<int64_t>(std::floor(std::clamp(low, -reach, reach)));
        const auto last = static_cast<int64_t>(std::ceil(std::clamp(high, -reach, reach)));
        return { first, static_cast<uint64_t>(last - first) };
    }

    Ticks direct, wrapped;
    uint64_t loopEnd = 0; // 0 until the window is placed: every note is looked at
};
