/*
 * Exercises the export that mixes a take, vocals and a producer tag into a WAV file. The take
 * comes from a file on disk or from audio held by the mixer; the helpers build both kinds, and the
 * tests read the result back to check its samples and length. mixTakeToWav returns an empty string
 * on success and a message otherwise. The later tests check that a failed or cancelled export
 * leaves the earlier file in place and nothing beside it.
 */
#include "project/ExportFixtures.h"
#include "project/SongExport.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>

using namespace zarvik::test;

namespace
{
juce::File takeFolder()
{
    auto folder = testHome().getChildFile("take");
    folder.createDirectory();
    return folder;
}

// A mono take file: a ramp of the given length at the given rate.
juce::File writeMonoTake(int length, double rate)
{
    const auto file = takeFolder().getChildFile("take.wav");
    // A FileOutputStream opened on an existing file writes at its end, so a take left by an
    // earlier test has to go first.
    file.deleteFile();
    juce::AudioBuffer<float> audio(1, length);
    for (int i = 0; i < length; ++i)
        audio.setSample(0, i, 0.5f * (float) (i % 100) / 100.0f);
    juce::WavAudioFormat wav;
    // The writer owns the stream. Its destruction on return completes the WAV header and closes
    // the file, so callers get a finished take.
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(new juce::FileOutputStream(file), rate, 1, 24, {}, 0));
    writer->writeFromAudioSampleBuffer(audio, 0, length);
    return file;
}

// Takes the channel count and length from the file itself, so a test sees what was really written
// and not what it expected.
juce::AudioBuffer<float> readAll(const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    juce::AudioBuffer<float> audio((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read(&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

// Builds a mono vocal of one constant value. Resampling a constant does not change it away from
// its ends, so the expected mix can be worked out by hand.
ExportVocalTake vocal(double offset, double rate, int length, float value)
{
    ExportVocalTake take;
    take.offsetSeconds = offset;
    take.sampleRate = rate;
    take.audio.setSize(1, length);
    take.audio.clear();
    for (int i = 0; i < length; ++i)
        take.audio.setSample(0, i, value);
    return take;
}

// A mixer that holds its take audio in memory, at a low rate so long exports stay small.
TakeMixer sharedMixer(double rate, int length)
{
    TakeMixer mixer;
    mixer.sampleRate = rate;
    auto audio = std::make_shared<juce::AudioBuffer<float>>(2, length);
    // The take is silent, so whatever sounds in the export comes from the vocals or the tag under
    // test.
    audio->clear();
    mixer.takeAudio = audio;
    return mixer;
}
} // namespace

TEST(TakeExport, monoTakeFillsBothChannelsAndGainSkipsTheVocals)
{
    const auto take = writeMonoTake(4800, 48000.0);
    double rate = 0.0;
    // The second argument is an output: it receives the file's own sample rate, while the mono
    // audio comes back as two channels.
    const auto read = renderTakeAudio(take.getFullPathName(), rate);
    ASSERT_EQ(read.getNumChannels(), 2);
    EXPECT_EQ(rate, 48000.0);

    // A 24 kHz vocal of 1/16 s at 1/16 s ends after the 0.1 s take; its samples are not halved.
    const auto destination = takeFolder().getChildFile("mix.wav");
    const std::vector<ExportVocalTake> vocals { vocal(0.0625, 24000.0, 1500, 0.25f) };
    // This mixer holds no take audio, so the take is read from the path given to the export.
    TakeMixer mixer;
    ASSERT_EQ(mixTakeToWav(mixer, take.getFullPathName(), destination, vocals, {}, 120.0, 0.5f, nullptr), "");
    const auto info = readAudioInfo(destination);
    EXPECT_EQ(info.rate, 48000.0);
    EXPECT_EQ(info.bits, 24);
    // The vocal starts at 0.0625 × 48000 = frame 3000. Its 1500 samples at 24 kHz fill another
    // 3000 frames, so the mix ends at 6000 instead of at the take's 4800.
    EXPECT_EQ(info.frames, 6000);
    const auto mix = readAll(destination);
    ASSERT_EQ(mix.getNumChannels(), 2);
    // These frames lie before the vocal's start at frame 3000, so they hold the take alone, at
    // half gain.
    for (int i : { 10, 99, 1234 })
        for (int c = 0; c < 2; ++c)
            EXPECT_NEAR(mix.getSample(c, i), 0.5f * read.getSample(0, i), 1.0e-5f) << i;
    EXPECT_NEAR(mix.getSample(1, 5500), 0.25f, 1.0e-5f); // past the take: the vocal alone
}

TEST(TakeExport, producerTagIsAddedAtItsStartUnderTheGain)
{
    auto mixer = sharedMixer(1000.0, 100);
    ProducerTag tag;
    tag.startSample = 10;
    tag.audio.setSize(1, 5);
    tag.audio.clear();
    for (int i = 0; i < 5; ++i)
        tag.audio.setSample(0, i, 0.1f * (float) (i + 1));
    const auto destination = takeFolder().getChildFile("tag.wav");
    ASSERT_EQ(mixTakeToWav(mixer, {}, destination, {}, tag, 120.0, 2.0f, nullptr), "");
    const auto mix = readAll(destination);
    EXPECT_EQ(mix.getSample(0, 9), 0.0f);
    // The tag's samples 0.1 to 0.5 sit on frames 10 to 14. With a gain of 2, frame 10 gives 0.1 ×
    // 2 = 0.2 and frame 13 gives 0.4 × 2 = 0.8. Looking at channel 1 as well shows that the mono
    // tag reaches both sides.
    EXPECT_NEAR(mix.getSample(0, 10), 0.2f, 1.0e-5f);
    EXPECT_NEAR(mix.getSample(1, 13), 0.8f, 1.0e-5f);
    EXPECT_EQ(mix.getSample(0, 14), 0.0f); // the tag's last sample has no right neighbour
}

TEST(TakeExport, thirtyMinutesIsTheLongestExport)
{
    const auto destination = takeFolder().getChildFile("long.wav");
    // 100 samples at 100 Hz: one second of take, lengthened by a vocal at 1 kHz.
    const std::vector<ExportVocalTake> exact { vocal(1799.0, 1000.0, 1000, 0.0f) };
    ASSERT_EQ(mixTakeToWav(sharedMixer(100.0, 100), {}, destination, exact, {}, 120.0, 1.0f, nullptr), "");
    // The vocal starts at 1799 s and lasts 1000 / 1000 = 1 s, so it ends at exactly 1800 s, or
    // 180000 frames at 100 Hz. The limit itself is allowed.
    EXPECT_EQ(readAudioInfo(destination).frames, 180000);
    // A single sample placed at 1800 s ends just past the limit, which is enough for a refusal.
    const std::vector<ExportVocalTake> over { vocal(1800.0, 1000.0, 1, 0.0f) };
    EXPECT_EQ(mixTakeToWav(sharedMixer(100.0, 100), {}, destination, over, {}, 120.0, 1.0f, nullptr),
              "Export exceeds the 30-minute limit.");
}

TEST(TakeExport, failuresLeaveTheDestinationAsItWas)
{
    const auto take = writeMonoTake(4800, 48000.0);
    const auto missing = takeFolder().getChildFile("missing.wav").getFullPathName();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        juce::String audioFile;
        std::vector<ExportVocalTake> vocals;
        float gain;
        juce::String message;
    };
    // The cases cover an unreadable take, a gain that is not a number, a negative offset and a
    // zero rate. In the last one each vocal is finite, but 3.0e38 + 3.0e38 exceeds the largest
    // float, about 3.4e38, so the fault appears only in the sum.
    const std::vector<Case> cases {
        { missing, {}, 1.0f, "Could not read the beat. Use RECOVER first." },
        { take.getFullPathName(), {}, nan, "Invalid export settings." },
        { take.getFullPathName(), { vocal(-0.1, 44100.0, 10, 0.1f) }, 1.0f, "Invalid vocal placement." },
        { take.getFullPathName(), { vocal(0.0, 0.0, 10, 0.1f) }, 1.0f, "Invalid vocal placement." },
        { take.getFullPathName(), { vocal(0.0, 44100.0, 10, 3.0e38f), vocal(0.0, 44100.0, 10, 3.0e38f) }, 1.0f,
          "An effect produced invalid audio. Bypass it and retry." },
    };
    auto folder = takeFolder().getChildFile("out");
    folder.createDirectory();
    const auto destination = folder.getChildFile("beat.wav");
    // Plain text stands where the WAV would go, so even a partial overwrite is noticed.
    destination.replaceWithText("earlier export");
    for (const auto& c : cases)
    {
        EXPECT_EQ(mixTakeToWav(TakeMixer {}, c.audioFile, destination, c.vocals, {}, 120.0, c.gain, nullptr), c.message);
        EXPECT_EQ(destination.loadFileAsString(), "earlier export");
        // A count of one means that no temporary file stays behind in the folder.
        EXPECT_EQ(folder.findChildFiles(juce::File::findFilesAndDirectories, false, "*").size(), 1);
    }
}

// The processor's destructor asks its pool for the thread back: a long take export stops at
// its next block, as the song export does, instead of being killed in the middle of a write.
TEST(TakeExport, anExportWhosePoolEndsStopsAndLeavesTheDestinationAsItWas)
{
    auto folder = takeFolder().getChildFile("ending");
    folder.createDirectory();
    const auto destination = folder.getChildFile("beat.wav");
    ASSERT_TRUE(destination.replaceWithText("earlier export"));
    // Thirty minutes at 8 kHz, far longer than the pool waits.
    const std::vector<ExportVocalTake> vocals { vocal(1799.0, 8000.0, 8000, 0.0f) };

    juce::ThreadPool pool(1);
    std::atomic<bool> finished { false };
    juce::String message;
    pool.addJob([&] {
        message = mixTakeToWav(sharedMixer(8000.0, 8000), {}, destination, vocals, {}, 120.0, 1.0f, nullptr);
        // Set after the message is stored. The atomic store and load order the two, so once the
        // test sees true it may read the message from its own thread.
        finished = true;
    });
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 60000.0;
    // Waits until the temporary export file appears, which shows that writing has begun. Ending
    // the pool sooner could remove the job before it ran, and nothing would be cancelled. The
    // deadline keeps a stuck export from hanging the test.
    while (folder.findChildFiles(juce::File::findFiles, false, ".zarvik-export-*").isEmpty() && !finished
           && juce::Time::getMillisecondCounterHiRes() < deadline)
        juce::Thread::yield();
    ASSERT_FALSE(finished.load()) << "the export ended before the pool did";
    // The first argument asks the running job to stop, and the call then waits up to a minute for
    // it to return. True means that the job ended within that time.
    EXPECT_TRUE(pool.removeAllJobs(true, 60000));
    ASSERT_TRUE(finished.load());
    EXPECT_EQ(message, "The export was cancelled.");
    EXPECT_EQ(destination.loadFileAsString(), "earlier export");
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);
}
