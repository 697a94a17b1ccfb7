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

// A song handed on block by block is the song rendered whole, sample for sample, and the
// render goes on from where a stop left it.
TEST_F(SongLanes, ASongHandedOnBlockByBlockIsTheSongRenderedWhole)
{
    const auto song = composeRequest({ "rnb", "romantic", "", 3 });
    const double seconds = 3.01;
    SongRender whole(song, "romantic", 44100.0);
    const auto expected = whole.render(seconds);

    SongRender streamed(song, "romantic", 44100.0);
    juce::AudioBuffer<float> got(2, expected.getNumSamples());
    int done = 0, blocks = 0;
    const auto take = [&](juce::AudioBuffer<float>& block) {
        EXPECT_LE(block.getNumSamples(), 512);
        for (int c = 0; c < 2; ++c)
            got.copyFrom(c, done, block, c, 0, block.getNumSamples());
        done += block.getNumSamples();
        return ++blocks != 3;
    };
    EXPECT_FALSE(streamed.renderBlocks(seconds, take)) << "the taker stopped it at the third block";
    EXPECT_EQ(done, 3 * 512);
    const auto rest = streamed.render(seconds - 3 * 512 / 44100.0);
    ASSERT_EQ(done + rest.getNumSamples(), expected.getNumSamples());
    for (int c = 0; c < 2; ++c)
    {
        got.copyFrom(c, done, rest, c, 0, rest.getNumSamples());
        for (int i = 0; i < expected.getNumSamples(); ++i)
            ASSERT_EQ(got.getSample(c, i), expected.getSample(c, i)) << "channel " << c << ", sample " << i;
    }
}
