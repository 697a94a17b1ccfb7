#pragma once

#include "core/SongModel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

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

    // Calls visit(note) for each note, in the notes' own order, that may land. When the notes
    // are in order of their starts, those that may land lie in four runs (before the first
    // cycle, the two windows, past the loop) that binary searches find; otherwise every note
    // is looked at.
    template <typename Notes, typename Visit>
    void forEachMayLand(const Notes& notes, bool inStartOrder, Visit&& visit) const
    {
        if (!inStartOrder)
        {
            lookAtEach(notes, visit);
            return;
        }
        forEachInRuns(
            notes.size(), [&notes](size_t k) { return notes[k].start; },
            [&](size_t k) {
                if (mayLand(notes[k].start))
                    visit(notes[k]);
            });
    }

    // The same for notes out of order, given their positions in order of their starts (stable,
    // one for each note): the runs are found among the positions, and the notes that may land
    // are visited in their own order all the same. A block that would gather more of them than
    // it has room for looks at every note instead.
    template <typename Notes, typename Visit>
    void forEachMayLand(const Notes& notes, const std::vector<uint32_t>& byStart, Visit&& visit) const
    {
        if (byStart.size() != notes.size())
        {
            lookAtEach(notes, visit);
            return;
        }
        std::array<uint32_t, 256> found;
        size_t count = 0;
        bool overflow = false;
        forEachInRuns(
            byStart.size(), [&](size_t k) { return notes[byStart[k]].start; },
            [&](size_t k) {
                if (!mayLand(notes[byStart[k]].start))
                    return;
                if (count < found.size())
                    found[count++] = byStart[k];
                else
                    overflow = true;
            });
        if (overflow)
        {
            lookAtEach(notes, visit);
            return;
        }
        std::sort(found.begin(), found.begin() + (std::ptrdiff_t) count);
        for (size_t k = 0; k < count; ++k)
            visit(notes[found[k]]);
    }

private:
    template <typename Notes, typename Visit>
    void lookAtEach(const Notes& notes, Visit& visit) const
    {
        for (const auto& note : notes)
            if (mayLand(note.start))
                visit(note);
    }

    // Calls each(k) for every k of the four runs, in order, over size starts that startAt(k)
    // gives in order.
    template <typename StartAt, typename Each>
    void forEachInRuns(size_t size, StartAt&& startAt, Each&& each) const
    {
        if (size == 0)
            return;
        const auto lowest = static_cast<int64_t>(startAt(0));
        const auto highest = static_cast<int64_t>(startAt(size - 1));
        // The first position starting at or after tick.
        const auto firstFrom = [&startAt, size, lowest, highest](int64_t tick) -> size_t {
            if (tick <= lowest)
                return 0;
            if (tick > highest)
                return size;
            size_t from = 0, count = size;
            while (count > 0)
            {
                const size_t half = count / 2;
                if (static_cast<int64_t>(startAt(from + half)) < tick)
                {
                    from += half + 1;
                    count -= half + 1;
                }
                else
                    count = half;
            }
            return from;
        };
        const auto runOf = [&firstFrom](const Ticks& ticks) {
            return Run { firstFrom(ticks.first), firstFrom(ticks.first + static_cast<int64_t>(ticks.span) + 1) };
        };
        std::array<Run, 4> runs { { { 0, firstFrom(0) },
                                    runOf(wrapped),
                                    runOf(direct),
                                    { firstFrom(static_cast<int64_t>(loopEnd)), size } } };
        for (size_t a = 1; a < runs.size(); ++a)
            for (size_t b = a; b > 0 && runs[b].from < runs[b - 1].from; --b)
                std::swap(runs[b], runs[b - 1]);
        size_t done = 0;
        for (const auto& run : runs)
        {
            for (size_t k = std::max(run.from, done); k < run.to; ++k)
                each(k);
            done = std::max(done, run.to);
        }
    }

    struct Run
    {
        size_t from = 0, to = 0;
    };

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

// The level of a Beat's loudest hat hit as a voice takes it: velocity / 127 times the
// note's gain held to 0.12..1. It is looked for in the lane's parts, which keep every
// layer's notes even when the lane is cut down to one of them for its own file.
inline float loudestHatOf(const Beat& song) noexcept
{
    float loudest = 0.0f;
    const auto lookAt = [&loudest](const std::vector<Note>& notes) {
        for (const auto& note : notes)
            loudest = std::max(loudest, (float) std::clamp(note.vel, 0, 127) / 127.0f * std::clamp(note.gain, 0.12f, 1.0f));
    };
    const auto& parts = song.trackParts(TrackId::Hats);
    for (const auto& part : parts)
        lookAt(part.notes);
    if (parts.empty())
        lookAt(song.track(TrackId::Hats).notes);
    return loudest;
}

// Which lanes of one Beat keep their notes in order of their starts, where the notes of the
// others lie in that order, and its loudest hat hit. Worked out once by whoever holds that Beat
// unchanged while it renders, off the audio thread (the positions take room), so a block finds
// its notes by search and looks at no note to place its hats.
struct LaneNoteOrder
{
    const Beat* beat = nullptr;
    std::array<bool, numTracks> inStartOrder {};
    std::array<std::vector<uint32_t>, numTracks> byStart; // for lanes out of order only
    float loudestHat = 0.0f;

    static LaneNoteOrder of(const Beat& song)
    {
        LaneNoteOrder order;
        order.beat = &song;
        order.loudestHat = loudestHatOf(song);
        const auto earlier = [](const Note& a, const Note& b) { return a.start < b.start; };
        for (size_t lane = 0; lane < song.tracks.size() && lane < order.inStartOrder.size(); ++lane)
        {
            const auto& notes = song.tracks[lane].notes;
            order.inStartOrder[lane] = std::is_sorted(notes.begin(), notes.end(), earlier);
            if (order.inStartOrder[lane] || notes.size() > std::numeric_limits<uint32_t>::max())
                continue;
            auto& positions = order.byStart[lane];
            positions.resize(notes.size());
            for (size_t k = 0; k < notes.size(); ++k)
                positions[k] = static_cast<uint32_t>(k);
            std::stable_sort(positions.begin(), positions.end(),
                             [&notes, &earlier](uint32_t a, uint32_t b) { return earlier(notes[a], notes[b]); });
        }
        return order;
    }

    // False for another Beat than the one this was worked out for.
    bool sorted(const Beat& song, size_t lane) const noexcept
    {
        return &song == beat && lane < inStartOrder.size() && inStartOrder[lane];
    }

    // Calls visit(note) for each note of the lane that may land in window, in the notes' own
    // order, searching wherever this order was worked out for song.
    template <typename Visit>
    void forEachMayLand(const Beat& song, size_t lane, const NoteWindow& window, Visit&& visit) const
    {
        const auto& notes = song.tracks[lane].notes;
        if (&song == beat && lane < inStartOrder.size() && !inStartOrder[lane])
            window.forEachMayLand(notes, byStart[lane], visit);
        else
            window.forEachMayLand(notes, sorted(song, lane), visit);
    }
};
