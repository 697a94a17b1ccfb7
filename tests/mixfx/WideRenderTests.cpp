#include "beat/BeatDump.h"
#include "core/SimdDispatch.h"
#include "mixfx/RenderFixtures.h"
#include "mixfx/SongRender.h"
#include "support/BaselineKernels.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
using namespace zarvik::test;

juce::AudioBuffer<float> renderSong(const Beat& song, const char* emotion, bool baselineOnly)
{
    const BaselineKernels kernels(baselineOnly);
    SongRender render(song, emotion, 44100.0);
    return render.render(8.0);
}
}

// Each wide kernel has its own test against its baseline; this one holds whole songs, every
// voice and chain together, so a kernel that drifts where the units meet shows up too.
TEST(WideRender, aSongSoundsTheSameToTheBitWithTheWideKernelsAsWithoutThem)
{
    if (! simd::cpuHasAvx2())
        GTEST_SKIP() << "this processor runs only the baseline kernels";

    struct Case
    {
        const char* genre;
        const char* emotion;
        int seed;
    };
    const Case cases[] = { { "trap", "dark", 1 }, { "rnb", "romantic", 3 }, { "house", "euphoric", 2 },
                           { "lofi", "chill", 4 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.genre);
        const auto song = composeRequest({ c.genre, c.emotion, "", c.seed });
        const auto wide = renderSong(song, c.emotion, false);
        const auto baseline = renderSong(song, c.emotion, true);
        ASSERT_EQ(wide.getNumChannels(), baseline.getNumChannels());
        ASSERT_EQ(wide.getNumSamples(), baseline.getNumSamples());
        for (int ch = 0; ch < wide.getNumChannels(); ++ch)
            EXPECT_EQ(std::memcmp(wide.getReadPointer(ch), baseline.getReadPointer(ch),
                                  sizeof(float) * (size_t) wide.getNumSamples()),
                      0)
                << "channel " << ch;
    }
}
