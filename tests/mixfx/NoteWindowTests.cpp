#include "mixfx/NoteWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
struct WindowCase
{
    const char* name;
    double bpm, sampleRate, ppq;
    int bars, blockSize;
    double firstBeat; // where the blocks start: at the song's start, before a loop end, far out
};

// Where the renderer places a note start: folded into the block's cycle, pushed on by a loop
// when it falls before the block.
bool lands(int32_t start, double startBeat, int n, double bps, double loopBeats, double ppq)
{
    const double blockStart = std::nearbyint(startBeat / bps);
    const double cycleStart = std::floor(startBeat / loopBeats) * loopBeats;
    const double b = std::fmod(start / ppq, loopBeats) + cycleStart;
    double sample = std::nearbyint(b / bps);
    if (sample < blockStart)
        sample = std::nearbyint((b + loopBeats) / bps);
    return !(sample < blockStart || sample >= blockStart + n);
}
} // namespace

// Every start that lands in a block, in or beyond the loop's first cycle, must pass the
// window; and the window must be narrow, or it saves nothing.
TEST(NoteWindow, EveryStartThatLandsPassesAndFewOthersDo)
{
    const WindowCase cases[] = {
        { "song start", 140.0, 44100.0, 960.0, 8, 512, 0.0 },
        { "loop end, one-sample blocks", 97.0, 48000.0, 96.0, 4, 1, 16.0 - 3.0 / 48000.0 * 97.0 / 60.0 },
        { "loop end, long blocks", 200.0, 44100.0, 480.0, 2, 4096, 8.0 - 0.05 },
        { "odd tempo mid loop", 133.3, 44100.0, 960.0, 16, 333, 21.7 },
        { "ticks finer than samples", 90.0, 44100.0, 100000.0, 1, 64, 4.0 - 0.004 },
        { "host far out", 120.0, 96000.0, 960.0, 8, 256, 1.0e6 + 31.99 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const double bps = c.bpm / 60.0 / c.sampleRate;
        const double loopBeats = c.bars * 4.0;
        const auto loopTicks = static_cast<int32_t>(loopBeats * c.ppq);
        for (int blockIndex = 0; blockIndex < 8; ++blockIndex)
        {
            const double startBeat = c.firstBeat + blockIndex * c.blockSize * bps;
            const double blockStart = std::nearbyint(startBeat / bps);
            const double cycleStart = std::floor(startBeat / loopBeats) * loopBeats;
            const NoteWindow window(blockStart, c.blockSize, cycleStart, bps, loopBeats, c.ppq);
            const auto check = [&](int32_t start) {
                if (lands(start, startBeat, c.blockSize, bps, loopBeats, c.ppq))
                {
                    EXPECT_TRUE(window.mayLand(start)) << "start " << start << " in block " << blockIndex;
                }
            };
            // Every tick around the block, in its cycle and one loop on, and at the loop's ends.
            const auto near = static_cast<int32_t>((startBeat - cycleStart) * c.ppq);
            const auto reach = static_cast<int32_t>(4.0 * c.blockSize * bps * c.ppq) + 64;
            for (const int32_t centre : { near, near - loopTicks, 0, loopTicks })
                for (int32_t start = centre - reach; start <= centre + reach; ++start)
                    check(start);
            // A coarse sweep of the rest, counting how many pass inside the first cycle.
            const int32_t stride = std::max(1, loopTicks / 20000);
            int passing = 0, inside = 0;
            for (int32_t start = -loopTicks; start < 2 * loopTicks; start += stride)
            {
                check(start);
                if (start >= 0 && start < loopTicks)
                {
                    ++inside;
                    passing += window.mayLand(start) ? 1 : 0;
                }
            }
            EXPECT_LT(passing, inside / 4);
        }
    }
}

// A position the window cannot place safely lets every note through to the exact steps.
TEST(NoteWindow, UnplaceableBlocksLetEveryNoteThrough)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double bps = 140.0 / 60.0 / 44100.0;
    const NoteWindow windows[] = {
        { nan, 512, 0.0, bps, 32.0, 960.0 },
        { 0.0, 512, nan, bps, 32.0, 960.0 },
        { 0.0, 512, 0.0, 0.0, 32.0, 960.0 },
        { 0.0, 512, 0.0, bps, 32.0, 960.5 },
        { 1.0e17, 512, 0.0, bps, 32.0, 960.0 },
    };
    for (const auto& window : windows)
        for (const int32_t start : { std::numeric_limits<int32_t>::min(), -1, 0, 1, 5000, 30719, 30720,
                                     std::numeric_limits<int32_t>::max() })
            EXPECT_TRUE(window.mayLand(start)) << start;
}

// Over notes in start order, and over notes out of order through their positions in start
// order, the searched runs must visit exactly the notes the window lets through, each once and
// in the notes' own order: repeated starts, starts before the first cycle and past the loop
// included, more notes in one block than the search gathers, and a window it cannot place.
TEST(NoteWindow, SearchOverOrderedNotesVisitsWhatAFullLookPasses)
{
    const WindowCase cases[] = {
        { "song start", 140.0, 44100.0, 960.0, 8, 512, 0.0 },
        { "loop end, one-sample blocks", 97.0, 48000.0, 96.0, 4, 1, 16.0 - 3.0 / 48000.0 * 97.0 / 60.0 },
        { "loop end, long blocks", 200.0, 44100.0, 480.0, 2, 4096, 8.0 - 0.05 },
        { "host far out", 120.0, 96000.0, 960.0, 8, 256, 1.0e6 + 31.99 },
        { "unplaceable", 120.0, 44100.0, 960.5, 8, 512, 3.0 },
    };
    struct Start
    {
        int32_t start;
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const double bps = c.bpm / 60.0 / c.sampleRate;
        const double loopBeats = c.bars * 4.0;
        const auto loopTicks = static_cast<int32_t>(loopBeats * c.ppq);
        std::vector<Start> starts;
        uint32_t noise = 12345;
        for (int32_t t = -loopTicks / 3; t < 2 * loopTicks; t += 1 + (int32_t) ((noise = noise * 1664525u + 1013904223u) >> 29))
        {
            starts.push_back({ t });
            if ((noise >> 8) % 5 == 0)
                starts.push_back({ t }); // the same start twice
        }
        auto spread = starts;
        for (const int32_t far : { std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max() })
            spread.insert(far < 0 ? spread.begin() : spread.end(), Start { far });
        // One stretch inside the first cycle: most blocks find nothing, some find its ends.
        std::vector<Start> stretch;
        for (const auto& start : starts)
            if (start.start >= loopTicks / 4 && start.start < loopTicks / 2)
                stretch.push_back(start);
        // The notes of the first cycle and a few past it, dealt out of order as layers written
        // one after another are, with a crowd of notes on one start in the middle. (Every start
        // past the cycle may land in any block, so only a few of them keep the search in use.)
        std::vector<Start> inCycle;
        size_t pastCycle = 0;
        for (const auto& start : spread)
            if (start.start < loopTicks || pastCycle++ % 97 == 0)
                inCycle.push_back(start);
        std::vector<Start> dealt;
        for (size_t hand = 0; hand < 7; ++hand)
            for (size_t k = hand; k < inCycle.size(); k += 7)
                dealt.push_back(inCycle[k]);
        dealt.insert(dealt.begin() + (std::ptrdiff_t) (dealt.size() / 2), 300, Start { loopTicks / 3 });
        std::vector<uint32_t> byStart(dealt.size());
        for (size_t k = 0; k < byStart.size(); ++k)
            byStart[k] = (uint32_t) k;
        std::stable_sort(byStart.begin(), byStart.end(),
                         [&dealt](uint32_t a, uint32_t b) { return dealt[a].start < dealt[b].start; });
        const double crowdBeat = (double) (loopTicks / 3) / c.ppq;
        for (int blockIndex = -1; blockIndex < 48; ++blockIndex)
        {
            // Block -1 holds the crowd.
            const double startBeat = blockIndex < 0 ? crowdBeat - 0.25 * c.blockSize * bps
                                                    : c.firstBeat + blockIndex * 9.75 * c.blockSize * bps;
            const double blockStart = std::nearbyint(startBeat / bps);
            const double cycleStart = std::floor(startBeat / loopBeats) * loopBeats;
            const NoteWindow window(blockStart, c.blockSize, cycleStart, bps, loopBeats, c.ppq);
            std::vector<const Start*> looked, searched;
            window.forEachMayLand(dealt, false, [&](const Start& note) { looked.push_back(&note); });
            window.forEachMayLand(dealt, byStart, [&](const Start& note) { searched.push_back(&note); });
            EXPECT_EQ(searched, looked) << "dealt, block " << blockIndex;
            if (blockIndex < 0)
            {
                EXPECT_GE(looked.size(), 300u);
            }
        }
        for (const auto* notes : { &spread, &stretch })
        {
            for (int blockIndex = 0; blockIndex < 24; ++blockIndex)
            {
                const double startBeat = c.firstBeat + blockIndex * 19.5 * c.blockSize * bps;
                const double blockStart = std::nearbyint(startBeat / bps);
                const double cycleStart = std::floor(startBeat / loopBeats) * loopBeats;
                const NoteWindow window(blockStart, c.blockSize, cycleStart, bps, loopBeats, c.ppq);
                std::vector<const Start*> looked, searched;
                window.forEachMayLand(*notes, false, [&](const Start& note) { looked.push_back(&note); });
                window.forEachMayLand(*notes, true, [&](const Start& note) { searched.push_back(&note); });
                EXPECT_EQ(searched, looked) << "block " << blockIndex;
            }
        }
    }
}

TEST(NoteWindow, LaneOrderHoldsOnlyForItsOwnBeatAndSortedLanes)
{
    Beat beat;
    const auto noteAt = [](int32_t start) {
        Note note;
        note.start = start;
        return note;
    };
    for (const int32_t start : { 0, 480, 480, 960 })
        beat.track(TrackId::Kick).notes.push_back(noteAt(start));
    for (const int32_t start : { 960, 0 })
        beat.track(TrackId::Snare).notes.push_back(noteAt(start));
    // Hats dealt out of order, as layers written one after another are.
    for (int32_t hand = 0; hand < 3; ++hand)
        for (int32_t start = hand * 4; start < 4 * 960; start += 12)
            beat.track(TrackId::Hats).notes.push_back(noteAt(start));
    const auto order = LaneNoteOrder::of(beat);
    const auto lane = [&beat](TrackId id) {
        return (size_t) (&beat.track(id) - beat.tracks.data());
    };
    EXPECT_TRUE(order.sorted(beat, lane(TrackId::Kick)));
    EXPECT_FALSE(order.sorted(beat, lane(TrackId::Snare)));
    EXPECT_TRUE(order.sorted(beat, lane(TrackId::Perc))) << "an empty lane is in order";
    EXPECT_FALSE(order.sorted(beat, lane(TrackId::Hats)));
    // The out-of-order lane is searched through its positions and visits what a full look
    // passes, in the notes' own order.
    const auto& hats = beat.track(TrackId::Hats).notes;
    const double bps = 120.0 / 60.0 / 44100.0;
    for (int blockIndex = 0; blockIndex < 40; ++blockIndex)
    {
        const double blockStart = blockIndex * 700.0;
        const NoteWindow window(blockStart, 512, 0.0, bps, beat.bars * 4.0, (double) beat.ppq);
        std::vector<const Note*> looked, searched;
        window.forEachMayLand(hats, false, [&](const Note& note) { looked.push_back(&note); });
        order.forEachMayLand(beat, lane(TrackId::Hats), window, [&](const Note& note) { searched.push_back(&note); });
        EXPECT_EQ(searched, looked) << "block " << blockIndex;
    }
    const Beat other = beat;
    EXPECT_FALSE(order.sorted(other, lane(TrackId::Kick)));
    EXPECT_FALSE(order.sorted(beat, (size_t) numTracks));
}
