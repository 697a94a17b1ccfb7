#include "core/AppFolders.h"
#include "beat/Eight08Calibration.h"
#include "mixfx/RenderFixtures.h"
#include "sound/TestSoundFontWriter.h"
#include "sound/TestWavFiles.h"
#include "support/CountingAllocator.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <thread>

namespace
{
using namespace zarvik::test;

constexpr double rate = 44100.0;
constexpr int blockSize = 512;
constexpr int melodyPart = 6 * 8; // MELODY, part 0: the SoundFont channel of a ch 1 melody note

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
        const SampleBuffer played = bank.getSample(0, -1).buffer;
        BeatRenderer renderer;
        renderer.sampleBank = &bank;
        const auto beat = kickBeat();
        const auto heard = renderInBlocks(renderer, beat, 0, 2 * blockSize, blockSize);
        ASSERT_GT(energyOf(heard), 1.0) << c.change;

        c.apply(bank, second);
        EXPECT_EQ(seekAndRender(renderer, beat), 0) << c.change;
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
    ASSERT_NE(library.liveSampleFor(beat.kitId, 0, 36, "").buffer, played.lock());

    EXPECT_EQ(seekAndRender(renderer, beat), 0);
    EXPECT_FALSE(played.expired());
    library.assignKitSamples(beat);
    EXPECT_TRUE(played.expired());
}

// Holds a lock on a thread of its own from construction until release(). A block that
// waited for it would only go on once the holder gave up, which release() then reports.
class HeldElsewhere
{
public:
    explicit HeldElsewhere(juce::CriticalSection& lock)
        : holder([this, &lock] {
              const juce::ScopedLock sl(lock);
              held.signal();
              letGoInTime = letGo.wait(giveUpMs);
          })
    {
        held.wait();
    }

    ~HeldElsewhere() { release(); }

    bool release()
    {
        letGo.signal();
        if (holder.joinable())
            holder.join();
        return letGoInTime;
    }

private:
    static constexpr int giveUpMs = 20000;
    juce::WaitableEvent held, letGo;
    bool letGoInTime = false;
    std::thread holder;
};

bool keyHeld(const SoundFontSynth& synth, int key)
{
    for (const auto& v : synth.allVoices())
        if (v.isPlaying() && v.playingKey == key && v.ampEnvState.segment < SoundFontSynth::EnvelopeState::release)
            return true;
    return false;
}

// The guitar font is the test's sine font; a "gtr-nylon" melody note plays it on its part.
class RendererRealtimeFonts : public RendererRealtime
{
protected:
    void SetUp() override
    {
        RendererRealtime::SetUp();
        const auto bytes = sineFont().bytes();
        const auto file = userDocumentsAppFolder().getChildFile("Instruments").getChildFile("freepats-natural-guitar.sf2");
        ASSERT_TRUE(file.getParentDirectory().createDirectory());
        ASSERT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
        renderer.prepare(rate, blockSize);
        ASSERT_TRUE(renderer.soundFontBank().isFontLoaded(1));
    }

    void addGuitar(int start, int dur, int pitch)
    {
        addNote(beat, TrackId::Melody, renderNote(start, dur, pitch, 100, 1, "gtr-nylon"));
    }

    void renderUpTo(double seconds)
    {
        juce::AudioBuffer<float> block(2, blockSize);
        const double bps = beat.bpm / 60.0 / rate;
        for (; done < seconds * rate; done += blockSize)
            renderer.renderBlock(block, beat, done * bps, beat.bpm, {}, {}, {});
    }

    SoundFontSynth& guitar() { return *renderer.soundFontBank().channelSynth(melodyPart, 1); }

    BeatRenderer renderer;
    Beat beat = emptyRenderBeat(); // 120 BPM: 960 ticks a half second
    int done = 0;
};

TEST_F(RendererRealtimeFonts, whileAnotherThreadHoldsTheFontsBlocksGoOnAndAMissedNoteOffArrivesLater)
{
    addGuitar(0, 240, 69);   // its note-off falls due at 0.125 s, while the fonts are held
    addGuitar(480, 240, 72); // starts at 0.25 s, while the fonts are held
    renderUpTo(0.01);
    ASSERT_EQ(guitar().noteCounter(), 1u);
    ASSERT_TRUE(keyHeld(guitar(), 69));

    HeldElsewhere busy(renderer.soundFontBank().getLock());
    renderUpTo(0.4);
    EXPECT_TRUE(keyHeld(guitar(), 69));
    EXPECT_EQ(guitar().noteCounter(), 1u);
    ASSERT_TRUE(busy.release()) << "a block waited for the fonts";

    renderUpTo(0.42);
    EXPECT_FALSE(keyHeld(guitar(), 69));
    // The note that could not start on its font played without it; it never starts late.
    EXPECT_EQ(guitar().noteCounter(), 1u);
}

TEST_F(RendererRealtimeFonts, aResetWhileAnotherThreadHoldsTheFontsSilencesThemOnceItLetsGo)
{
    addGuitar(0, 1920, 69);
    renderUpTo(0.01);
    ASSERT_TRUE(keyHeld(guitar(), 69));

    HeldElsewhere busy(renderer.soundFontBank().getLock());
    renderer.reset();
    renderUpTo(0.05);
    ASSERT_TRUE(busy.release()) << "a block waited for the fonts";

    renderUpTo(0.06);
    EXPECT_FALSE(guitar().anyVoicePlaying());
}
} // namespace
