#include "mixfx/SongRender.h"

#include "beat/BeatDump.h"
#include "mixfx/RenderFixtures.h"

#include <gtest/gtest.h>

namespace
{
using namespace zarvik::test;

class SongLanes : public RendererTest
{
};

// With the built fonts and kits, every lane a composed beat fills sounds on its own, and
// muting it leaves nothing of it in the mix.
TEST_F(SongLanes, EveryFilledLaneIsAudibleAndMutingItRemovesItsEnergy)
{
    for (const auto* genre : { "trap", "boombap" })
    {
        const auto beat = composeRequest({ genre, "dark", "", 11 });
        int filled = 0;
        for (int lane = 0; lane < numTracks; ++lane)
        {
            if (beat.tracks[(size_t) lane].notes.empty())
                continue;
            ++filled;
            SCOPED_TRACE(testing::Message() << genre << " lane " << lane);
            TrackMutes others;
            others.fill(true);
            others[(size_t) lane] = false;
            SongRender alone(beat, "dark", 44100.0);
            EXPECT_GT(energyOf(alone.render(2 * 4 * 60.0 / beat.bpm, others)), 1e-4);

            others[(size_t) lane] = true;
            SongRender muted(beat, "dark", 44100.0);
            EXPECT_EQ(energyOf(muted.render(2 * 4 * 60.0 / beat.bpm, others)), 0.0);
        }
        EXPECT_GE(filled, 5) << genre;
    }
}
} // namespace
