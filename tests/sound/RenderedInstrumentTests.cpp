/*
 * Saves a rendered instrument's record, loads it back through its file and checks what survives,
 * what is refused and how a layer's fingerprint reacts to edits. The saved form carries only the
 * path of the audio, so the loading tests first write a real WAV file and then build the form
 * around it. The fingerprint test recomputes one hash by hand and otherwise only asks whether the
 * value moved.
 */
#include "sound/RenderedInstrument.h"

#include "sound/TestWavFiles.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
using zarvik::test::testHome;
using zarvik::test::writeSineWav;

// Only the path is taken from the file, which need not exist; the missing-file case relies on
// that.
juce::var savedForm(const juce::File& file, double bpm)
{
    RenderedInstrument record;
    record.path = file.getFullPathName();
    record.name = "Keys";
    record.pluginXml = "<PLUGIN name=\"Keys\"/>";
    record.pluginState = "AAEC";
    record.bpm = bpm;
    return record.toVar();
}

TEST(RenderedInstrument, TheSavedFormLoadsBackWithItsAudioOnBothSides)
{
    const auto file = writeSineWav(testHome().getChildFile("render/mono.wav"), 220.0, 0.5, 48000.0, 0.5f, 1);
    const auto loaded = RenderedInstrument::fromVar(savedForm(file, 93.0));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->path, file.getFullPathName());
    EXPECT_EQ(loaded->name, "Keys");
    EXPECT_EQ(loaded->pluginXml, "<PLUGIN name=\"Keys\"/>");
    EXPECT_EQ(loaded->pluginState, "AAEC");
    EXPECT_DOUBLE_EQ(loaded->bpm, 93.0);
    EXPECT_DOUBLE_EQ(loaded->sampleRate, 48000.0);
    ASSERT_EQ(loaded->audio.getNumChannels(), 2);
    EXPECT_EQ(loaded->audio.getNumSamples(), 24000);
    EXPECT_GT(loaded->audio.getMagnitude(1, 0, 24000), 0.4f); // a mono file fills the right side too
    EXPECT_EQ(loaded->audio.getSample(0, 100), loaded->audio.getSample(1, 100));

    // The audio and its sample rate are not saved, as they come from the file on loading. Both the
    // set of keys and their order are fixed here.
    const auto keys = loaded->toVar().getDynamicObject()->getProperties();
    ASSERT_EQ(keys.size(), 5);
    const char* order[] = { "path", "name", "pluginXml", "pluginState", "bpm" };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(keys.getName(i).toString(), order[i]);
}

TEST(RenderedInstrument, UnusableSavedFormsLoadAsNothing)
{
    const auto good = writeSineWav(testHome().getChildFile("render/good.wav"), 220.0, 0.1);
    const auto slow = writeSineWav(testHome().getChildFile("render/slow.wav"), 220.0, 0.1, 4000.0);
    auto nanFile = testHome().getChildFile("render/nan.wav");
    {
        // The writer has to be destroyed before the file is read, since it completes the WAV
        // header on closing; hence the scope. At 32 bits the samples are stored as floats, so the
        // NaN survives. It sits in the right channel only, so checking the left alone would miss
        // it.
        juce::AudioBuffer<float> audio(2, 100);
        audio.clear();
        audio.setSample(1, 50, std::numeric_limits<float>::quiet_NaN());
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(nanFile.createOutputStream().release(), 44100.0, 2, 32, {}, 0));
        ASSERT_NE(writer, nullptr);
        writer->writeFromAudioSampleBuffer(audio, 0, 100);
    }
    // The file named does exist under the test home, so only the form of the path is at fault.
    auto relative = savedForm(good, 120.0);
    relative.getDynamicObject()->setProperty("path", "render/good.wav");

    struct Case
    {
        const char* what;
        juce::var form;
    };
    const Case cases[] = {
        { "relative path", relative },
        { "tempo 0", savedForm(good, 0.0) },
        { "missing file", savedForm(testHome().getChildFile("render/none.wav"), 120.0) },
        { "4000 Hz file", savedForm(slow, 120.0) },
        { "not-a-number sample", savedForm(nanFile, 120.0) },
    };
    for (const auto& c : cases)
        EXPECT_EQ(RenderedInstrument::fromVar(c.form), nullptr) << c.what;
    // The same form without a defect loads, so the refusals above come from the one thing changed
    // in each case.
    EXPECT_NE(RenderedInstrument::fromVar(savedForm(good, 120.0)), nullptr);
}

TEST(RenderedInstrument, TheFingerprintFollowsTheNotesAndTheBeat)
{
    Beat beat;
    beat.trackParts(TrackId::Melody).resize(2);
    EXPECT_TRUE(layerMidiHash(beat, 2).isEmpty());
    EXPECT_TRUE(layerMidiHash(beat, -1).isEmpty());

    // No notes: the hash of the four beat values alone, "01 00 00 00 08 00 ... " by hand.
    juce::String text;
    // Lowest byte first: 960 is 0x3C0 and becomes "c0 03 00 00", 140 becomes "8c 00 00 00".
    for (int32_t v : { 1, 8, 960, 140 })
        for (int b = 0; b < 4; ++b)
            text << (text.isEmpty() ? "" : " ") << juce::String::toHexString((v >> (8 * b)) & 0xFF).paddedLeft('0', 2);
    // Unsigned arithmetic wraps at 32 bits, and only the final value is reduced below 2^31 - 1.
    // The first two characters, '0' and '1', give 48 * 31 + 49 = 1537.
    uint32_t hash = 0;
    for (auto c : text)
        hash = hash * 31u + (uint32_t) c;
    EXPECT_EQ(layerMidiHash(beat, 0), juce::String((juce::int64) (hash % 2147483647u)));

    const auto empty = layerMidiHash(beat, 1);
    Note note;
    note.dur = 240;
    note.pitch = 60;
    note.vel = 100;
    beat.trackParts(TrackId::Melody)[1].notes.push_back(note);
    const auto withNote = layerMidiHash(beat, 1);
    EXPECT_NE(withNote, empty);
    beat.trackParts(TrackId::Melody)[1].notes[0].gain = 0.5f;
    EXPECT_NE(layerMidiHash(beat, 1), withNote);
    beat.bpm = 141;
    // Layer 0 still has no notes, so the tempo alone has to move its hash.
    EXPECT_NE(layerMidiHash(beat, 0), empty);
}
} // namespace
