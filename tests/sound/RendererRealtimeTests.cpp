/*
 * Takes samples away from under a playing voice and proves that the audio thread neither allocates
 * nor frees when the voice lets go. Each test renders two blocks so that a voice holds the sample,
 * replaces or clears it at its source, then counts allocations across a reset and one more block.
 * A weak pointer watches the buffer: it must outlive the voice and go only with a later clean-up
 * call outside the counted stretch.
 */
#include "processor/AppFolders.h"
#include "sound/Eight08Calibration.h"
#include "sound/RenderFixtures.h"
#include "sound/TestWavFiles.h"
#include "support/CountingAllocator.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace
{
using namespace zarvik::test;

constexpr double rate = 44100.0;
constexpr int blockSize = 512;

using SampleBuffer = std::weak_ptr<const juce::AudioBuffer<float>>;

// Only the files a test writes are found: the program lives in the test's home, and the
// user's kit folder is one of its folders.
class RendererRealtime : public RendererTest
{
protected:
    void SetUp() override
    {
        RendererTest::SetUp();
        setProgramModuleFileForTesting(testHome().getChildFile("program/bin/zarvik"));
        Eight08CalibrationStore::instance().resetForTesting();
        ::setenv("ZARVIK_DRUM_KITS", kits().getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override
    {
        setProgramModuleFileForTesting({});
        RendererTest::TearDown();
    }

    static juce::File kits() { return testHome().getChildFile("kits"); }

    // A seek on the audio thread: every voice lets go of its sample, then the block plays on.
    // Returns how many allocations and frees that took.
    static long seekAndRender(BeatRenderer& renderer, const Beat& beat)
    {
        // The buffer is made before counting starts, as its own allocation would be counted too.
        juce::AudioBuffer<float> block(2, blockSize);
        startCountingAllocations();
        renderer.reset();
        renderer.renderBlock(block, beat, 1.0, beat.bpm, {}, {}, {});
        return stopCountingAllocations();
    }

    static Beat kickBeat()
    {
        auto beat = emptyRenderBeat();
        beat.family = "trap";
        beat.kitId = "trap-modern";
        beat.seed = 7;
        addNote(beat, TrackId::Kick, renderNote(0, 240, 36));
        return beat;
    }
};

TEST_F(RendererRealtime, aBankSampleTakenAwayWhileAVoicePlaysItIsFreedLaterOffTheAudioThread)
{
    // Two seconds far outlast the 1024 samples rendered first, so the voice is still sounding when
    // its sample is taken away.
    const auto first = writeSineWav(testHome().getChildFile("samples/Long Kick.wav"), 60.0, 2.0);
    const auto second = writeSineWav(testHome().getChildFile("samples/Other Kick.wav"), 80.0, 2.0);
    const struct
    {
        const char* change;
        void (*apply)(SampleBank&, const juce::File&);
    } cases[] = {
        { "replaced", [](SampleBank& bank, const juce::File& file) { ASSERT_TRUE(bank.loadSample(0, file, -1)); } },
        { "cleared", [](SampleBank& bank, const juce::File&) { bank.clearSample(0, -1); } },
    };
    for (const auto& c : cases)
    {
        SampleBank bank;
        ASSERT_TRUE(bank.loadSample(0, first, -1));
        // Only a weak pointer is kept: a shared one would itself hold the buffer alive and hide a
        // free on the audio thread.
        const SampleBuffer played = bank.getSample(0, -1).buffer;
        BeatRenderer renderer;
        renderer.sampleBank = &bank;
        const auto beat = kickBeat();
        const auto heard = renderInBlocks(renderer, beat, 0, 2 * blockSize, blockSize);
        ASSERT_GT(energyOf(heard), 1.0) << c.change;

        c.apply(bank, second);
        EXPECT_EQ(seekAndRender(renderer, beat), 0) << c.change;
        // The voice has let go by now, so the bank must still own the retired buffer. Had the
        // voice been the last owner, the free would have fallen inside the counted stretch.
        EXPECT_FALSE(played.expired()) << c.change;
        bank.releaseRetiredSamples();
        EXPECT_TRUE(played.expired()) << c.change;
    }
}

TEST_F(RendererRealtime, aKitSampleOfAnAssignmentThatWasReplacedOutlivesTheVoiceThatPlaysIt)
{
    writeSineWav(kits().getChildFile("a/Kick 1.wav"), 60.0, 1.0);
    auto& library = DrumKitLibrary::instance();
    const auto beat = kickBeat();
    library.assignKitSamples(beat);
    const SampleBuffer played = library.liveSampleFor(beat.kitId, 0, 36, "").buffer;
    ASSERT_FALSE(played.expired());
    BeatRenderer renderer;
    const auto heard = renderInBlocks(renderer, beat, 0, 2 * blockSize, blockSize);
    ASSERT_GT(energyOf(heard), 1.0);

    // A rescan forgets the loaded samples, and two new assignments retire the playing one.
    library.rescan();
    library.assignKitSamples(beat);
    library.assignKitSamples(beat);
    // The new assignment must really use another buffer, or nothing would have been retired. The
    // locked pointer ends with this statement and doesn't prolong the old buffer's life.
    ASSERT_NE(library.liveSampleFor(beat.kitId, 0, 36, "").buffer, played.lock());

    EXPECT_EQ(seekAndRender(renderer, beat), 0);
    EXPECT_FALSE(played.expired());
    // With the voice gone, the next assignment drops the retired buffer, on the thread that makes
    // the assignment.
    library.assignKitSamples(beat);
    EXPECT_TRUE(played.expired());
}
} // namespace
