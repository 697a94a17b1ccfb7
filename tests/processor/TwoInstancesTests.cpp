#include "processor/AudioCallbackFixtures.h"

#include "sound/TestWavFiles.h"
#include "support/TestEnvironment.h"

#include <cstdlib>

using namespace zarvik::test;

namespace
{
// A song of kicks only, of one genre, so that its sound is its kit's kick sample.
Beat kickSong(const juce::String& family)
{
    Beat beat;
    beat.family = family;
    beat.kitId = family + "-modern";
    beat.seed = 5;
    beat.bars = 1;
    auto& kicks = beat.track(TrackId::Kick).notes;
    for (int step = 0; step < 4; ++step)
        kicks.push_back(laneNote(step * 960, 36));
    return beat;
}

juce::AudioBuffer<float> playFromStart(ZarvikTrelmProcessor& processor, int blocks)
{
    constexpr int blockSize = 512;
    juce::AudioBuffer<float> out(2, blocks * blockSize), block(2, blockSize);
    juce::MidiBuffer midi;
    processor.seekToBeat(0.0);
    processor.setPlaying(true);
    for (int b = 0; b < blocks; ++b)
    {
        block.clear();
        processor.processBlock(block, midi);
        for (int c = 0; c < 2; ++c)
            out.copyFrom(c, b * blockSize, block, c, 0, blockSize);
    }
    processor.setPlaying(false);
    return out;
}

// The pitch of what plays, as zero crossings per second of the left channel: the two kits'
// kicks lie far apart, whatever the mix chains do to their level.
double crossingsPerSecond(const juce::AudioBuffer<float>& audio)
{
    int crossings = 0;
    for (int i = 1; i < audio.getNumSamples(); ++i)
        crossings += (audio.getSample(0, i - 1) < 0.0f) != (audio.getSample(0, i) < 0.0f) ? 1 : 0;
    return crossings * 44100.0 / audio.getNumSamples();
}
} // namespace

// Two plug-in instances in one process, each with a song of its own genre and kit: each
// plays its own kit's samples, whatever the other loads or composes after it.
TEST(TwoInstances, eachPlaysTheKitOfItsOwnSong)
{
    resetProcessWideStores();
    const auto kits = testHome().getChildFile("kits");
    writeSineWav(kits.getChildFile("Trap/Kick Deep.wav"), 55.0, 0.4);
    writeSineWav(kits.getChildFile("House/Kick Bright.wav"), 330.0, 0.4);
    ::setenv("ZARVIK_DRUM_KITS", kits.getFullPathName().toRawUTF8(), 1);

    ZarvikTrelmProcessor first;
    first.prepareToPlay(44100.0, 512);
    loadSong(first, kickSong("trap"));
    const double deep = crossingsPerSecond(playFromStart(first, 80));

    ZarvikTrelmProcessor second;
    second.prepareToPlay(44100.0, 512);
    loadSong(second, kickSong("house"));
    const double bright = crossingsPerSecond(playFromStart(second, 80));
    ASSERT_GT(bright, 3.0 * deep) << "the two kits' kicks are told apart";

    EXPECT_NEAR(crossingsPerSecond(playFromStart(first, 80)), deep, 0.2 * deep) << "the first still plays its own kick";
    // And the other way round: the first loading its song again leaves the second's kit alone.
    loadSong(first, kickSong("trap"));
    EXPECT_NEAR(crossingsPerSecond(playFromStart(second, 80)), bright, 0.2 * bright);
    ::unsetenv("ZARVIK_DRUM_KITS");
    resetProcessWideStores();
}
