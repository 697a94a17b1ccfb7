#include "mixfx/SongRender.h"

#include "beat/BeatDump.h"
#include "mixfx/RenderFixtures.h"
#include "support/CountingAllocator.h"

#include <gtest/gtest.h>

namespace
{
using namespace zarvik::test;

class RendererAllocation : public RendererTest
{
};

TEST_F(RendererAllocation, PlayingAFullBeatLiveNeverAllocatesOrFreesInsideABlock)
{
    const auto song = composeRequest({ "trap", "dark", "", 5 });
    SongRender render(song, "dark", 44100.0);
    auto& renderer = render.renderer();
    renderer.loadKitSamplesOnDemand = false; // the live path: published kit samples only

    // The counter sees an ordinary allocation.
    startCountingAllocations();
    auto probe = std::make_unique<int>(1);
    ASSERT_EQ(stopCountingAllocations(), 1);

    // The beat twice round its loop, block by block as the audio callback plays it, the
    // output buffer made ahead.
    const double bps = song.bpm / 60.0 / 44100.0;
    const auto total = (juce::int64) std::ceil(2 * song.bars * 4.0 / bps);
    juce::AudioBuffer<float> block(2, 512);
    long during = 0;
    double energy = 0.0;
    for (juce::int64 done = 0; done < total; done += 512)
    {
        startCountingAllocations();
        renderer.renderBlock(block, song, (double) done * bps, song.bpm, {}, {}, {});
        during += stopCountingAllocations();
        energy += block.getRMSLevel(0, 0, 512);
    }
    EXPECT_EQ(during, 0);
    EXPECT_GT(energy, 1.0);
}
} // namespace
