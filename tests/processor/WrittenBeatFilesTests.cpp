// Every genre as a producer first meets it: the rendered mix sits near zero and the MIDI
// files we write read back in a DAW as the beat sounds.

#include "beat/BeatDump.h"
#include "beat/SongArrangement.h"
#include "processor/ProcessorFixtures.h"
#include "processor/ProcessorMidiCapture.h"
#include "mixfx/SongRender.h"

#include <gtest/gtest.h>

#include <map>

using namespace zarvik::test;

namespace
{
const char* const genres[] = { "trap",  "phonk",  "drill",     "boombap",  "hiphop",    "lofi",      "jazz",   "house",
                               "edm",   "dnb",    "rnb",       "gospel",   "pop",       "country",   "afrobeats",
                               "amapiano", "reggaeton", "dancehall", "jersey", "ukg",     "funk",      "rock" };
constexpr int seeds[] = { 1, 2, 3 };

// Every note-on finds exactly one note-off on its channel and pitch, and the track ends
// with its end-of-track event; returns where that lies.
double checkTrack(const juce::MidiMessageSequence& track, const juce::String& where)
{
    std::map<int, bool> sounding;
    for (const auto* holder : track)
    {
        const auto& m = holder->message;
        if (!m.isNoteOnOrOff())
            continue;
        auto& on = sounding[m.getChannel() * 128 + m.getNoteNumber()];
        if (m.isNoteOn())
        {
            EXPECT_FALSE(on) << where << ": note " << m.getNoteNumber() << " starts again at " << m.getTimeStamp();
        }
        else
        {
            EXPECT_TRUE(on) << where << ": a second note-off for note " << m.getNoteNumber() << " at " << m.getTimeStamp();
        }
        on = m.isNoteOn();
    }
    for (const auto& [key, on] : sounding)
        EXPECT_FALSE(on) << where << ": note " << key % 128 << " never ends";
    EXPECT_GT(track.getNumEvents(), 0) << where;
    if (track.getNumEvents() == 0)
        return 0;
    EXPECT_TRUE(track.getEventPointer(track.getNumEvents() - 1)->message.isEndOfTrackMetaEvent()) << where;
    return track.getEndTime();
}

juce::MidiFile readBack(const juce::MemoryBlock& bytes)
{
    juce::MidiFile file;
    juce::MemoryInputStream in(bytes, false);
    EXPECT_TRUE(file.readFrom(in));
    return file;
}

class WrittenBeatFiles : public ::testing::TestWithParam<const char*>
{
};
} // namespace

TEST_P(WrittenBeatFiles, mixSitsOnZeroAndMidiFilesReadBackNoteForNoteAndBarForBar)
{
    const juce::String genre = GetParam();
    for (const int seed : seeds)
    {
        const auto where = genre + " seed " + juce::String(seed);
        const auto loop = composeRequest({ genre, "confident", "", seed });

        const auto loopFile = readBack(beatToMidiFile(loop));
        ASSERT_EQ(loopFile.getNumTracks(), numTracks) << where;
        for (int t = 0; t < numTracks; ++t)
            EXPECT_EQ(checkTrack(*loopFile.getTrack(t), where + " lane " + juce::String(t)), loop.bars * 4.0 * loop.ppq)
                << where;

        const auto song = arrangeSong(loop);
        resetProcessWideStores();
        ZarvikTrelmProcessor processor;
        loadSong(processor, song);
        const double seconds = 6.0;
        const auto played = captureProcessorMidi(processor, seconds);
        const double end = checkTrack(*played.getTrack(0), where + " played");
        const double barTicks = 4.0 * played.getTimeFormat();
        EXPECT_EQ(std::fmod(end, barTicks), 0.0) << where;
        EXPECT_GE(end, seconds * processor.getTempo() / 60.0 * played.getTimeFormat()) << where;
        EXPECT_LT(end - barTicks, (seconds + 1.0) * processor.getTempo() / 60.0 * played.getTimeFormat()) << where;

        // What offset is left comes from the voices themselves: a low note starts its
        // waveform at phase zero under a fast envelope, so its first half-cycle stands alone,
        // and a kick's one-sided first milliseconds pass through the sample voice's 3 ms ramp.
        // That stays far below the -40 dBFS that off-centre font samples once left.
        SongRender render(song, "confident", 44100.0);
        render.renderer().loadKitSamplesOnDemand = true;
        const auto audio = render.render(12.0);
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        {
            double sum = 0;
            for (int i = 0; i < audio.getNumSamples(); ++i)
                sum += audio.getSample(ch, i);
            EXPECT_LT(std::abs(sum / audio.getNumSamples()), 2.0e-3) << where << " channel " << ch;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryGenre, WrittenBeatFiles, ::testing::ValuesIn(genres));
