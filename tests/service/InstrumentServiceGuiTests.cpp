// Render jobs of the real instrument service program through the fixture instrument and a
// built-in SoundFont. A plug-in job opens the sound chooser, so these run under a display.

#include "service/ServiceRuns.h"
#include "support/TestPlugins.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace zarvik::test;

namespace
{
// Settings handed to the test instrument inside its saved state. The latency is in frames; "tone"
// makes it sound, and the failure cases use "nan" and "silent" instead.
struct InstrumentSetup
{
    int latency = 0;
    juce::String mode = "tone";
};

// Builds a request that loads the test instrument with the given setup. Tests that need a faulty
// job start from this one and alter a property before it is written.
juce::DynamicObject::Ptr instrumentJob(double rate, juce::int64 samples, const InstrumentSetup& setup = {})
{
    auto job = jobWith(rate, samples);
    job->setProperty("pluginXml", describe(testInstrumentBundle()).createXml()->toString());
    juce::XmlElement own("TestInstrument");
    own.setAttribute("latency", setup.latency);
    own.setAttribute("mode", setup.mode);
    // The state is binary, so it travels as text. This is JUCE's own Base64 form, which
    // fromBase64Encoding reads back; a standard encoder would not produce the same text.
    job->setProperty("pluginState", hostedState(own).toBase64Encoding());
    job->setProperty("testAutoApply", true);
    return job;
}

// Looks at channels 0 and 1, so the audio must be stereo, and returns the louder of the two peaks.
float peakOf(const juce::AudioBuffer<float>& audio)
{
    return std::max(audio.getMagnitude(0, 0, audio.getNumSamples()), audio.getMagnitude(1, 0, audio.getNumSamples()));
}

// Searches the left channel and ignores levels up to 0.0001, so tiny residues do not count as the
// note's start. Silence gives -1, which cannot be mistaken for a frame.
int firstSoundingFrame(const juce::AudioBuffer<float>& audio)
{
    for (int i = 0; i < audio.getNumSamples(); ++i)
        if (std::abs(audio.getSample(0, i)) > 1.0e-4f)
            return i;
    return -1;
}

// Reads the state that the job left beside its output and unwraps the instrument's own XML from
// it. Through this a test learns what the instrument was given while rendering. Null means that
// the file did not hold an encoded state.
std::unique_ptr<juce::XmlElement> instrumentReport(const JobFolder& job)
{
    juce::MemoryBlock state;
    if (!state.fromBase64Encoding(job.folder.getChildFile("plugin-state.txt").loadFileAsString()))
        return nullptr;
    return ownState(state);
}
} // namespace

TEST(ServiceRenderJob, DropsTheInstrumentsLatencyAndWritesExactlyTheJobsFrames)
{
    // Channel 10 on the way in, as a drum lane would send it.
    const JobFolder job({ { 0.0, 60, 100, 0.5, 10 } });
    job.write(instrumentJob(44100.0, 10000, { 2048 }));
    // render gives 0 on success and 1 on failure; the job's error text is printed if the check
    // fails.
    ASSERT_EQ(job.render(), 0) << job.error();

    EXPECT_EQ(job.folder.getChildFile("done").loadFileAsString(), "ok");
    EXPECT_FALSE(job.folder.getChildFile("error.json").exists());
    const auto rendered = readRendered(job.output);
    ASSERT_TRUE(rendered.has_value());
    EXPECT_EQ(rendered->channels, 2);
    EXPECT_EQ(rendered->bits, 24);
    EXPECT_EQ(rendered->rate, 44100.0);
    EXPECT_EQ(rendered->audio.getNumSamples(), 10000);
    // The note starts on the first frame: the 2048 frames of pre-roll were dropped.
    EXPECT_EQ(firstSoundingFrame(rendered->audio), 0);
    // Velocity 100 makes a square of 2.0, brought down to about -1 dBFS.
    EXPECT_NEAR(peakOf(rendered->audio), 0.89125f, 1.0e-5f);

    const auto report = instrumentReport(job);
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->getIntAttribute("latency"), 2048);
    // The instrument must run for 10000 + 2048 = 12048 frames: the first 2048 are discarded as
    // latency, and the file still gets its full 10000.
    EXPECT_EQ(report->getIntAttribute("samples"), 10000 + 2048);
    // The note was sent on channel 10 but is reported on channel 1, so an instrument that listens
    // on the first channel can play a drum lane too.
    EXPECT_EQ(report->getIntAttribute("channel"), 1);
    EXPECT_EQ(report->getDoubleAttribute("tempo"), 120.0);
}

TEST(ServiceRenderJob, ALatencyBeyondTenSecondsIsCutToTen)
{
    // Twenty seconds reported and delayed: only ten are dropped, so the note arrives ten
    // seconds late, and an instrument reporting an absurd latency cannot stretch the render.
    const JobFolder job;
    // The latency is 20 × 44100 = 882000 frames, of which 441000 are dropped, so the note lands on
    // frame 882000 - 441000 = 441000. The extra 2000 frames leave room for it to be heard.
    job.write(instrumentJob(44100.0, 441000 + 2000, { 20 * 44100 }));
    ASSERT_EQ(job.render(), 0) << job.error();
    const auto rendered = readRendered(job.output);
    ASSERT_TRUE(rendered.has_value());
    EXPECT_EQ(rendered->audio.getNumSamples(), 441000 + 2000);
    EXPECT_EQ(firstSoundingFrame(rendered->audio), 441000);
}

TEST(ServiceRenderJob, PlacesEventsOnTheNearestSampleAndKeepsQuietLevels)
{
    // 480000 us a quarter at 960 ticks: 2000 ticks a second, so 1.2345 s is a whole tick.
    const JobFolder job({ { 1.2345, 60, 25 } }, 480000);
    job.write(instrumentJob(48000.0, 60000));
    ASSERT_EQ(job.render(), 0) << job.error();
    const auto rendered = readRendered(job.output);
    ASSERT_TRUE(rendered.has_value());
    // The time is tick 1.2345 × 2000 = 2469, and the frame is 1.2345 × 48000 = 59256. Both are
    // whole numbers, so the start can be compared exactly.
    EXPECT_EQ(firstSoundingFrame(rendered->audio), 59256);
    // Velocity 25 is a quarter of the 100 that gives a level of 2.0, hence 0.5. Quiet renders are
    // not raised to the ceiling, and 24-bit audio holds 0.5 exactly, which allows an exact
    // comparison.
    EXPECT_EQ(peakOf(rendered->audio), 0.5f); // below the ceiling: written as it came
}

TEST(ServiceRenderJob, AMonoInstrumentFeedsBothChannels)
{
    ::setenv("ZARVIK_TEST_INSTRUMENT_LAYOUT", "mono", 1); // the service inherits it
    const JobFolder job;
    job.write(instrumentJob(44100.0, 4096));
    ASSERT_EQ(job.render(), 0) << job.error();
    const auto rendered = readRendered(job.output);
    ASSERT_TRUE(rendered.has_value());
    // Without this check two silent channels would pass the comparison below.
    EXPECT_GT(peakOf(rendered->audio), 0.1f);
    for (int i = 0; i < rendered->audio.getNumSamples(); ++i)
        ASSERT_EQ(rendered->audio.getSample(0, i), rendered->audio.getSample(1, i)) << i;
}

TEST(ServiceRenderJob, ABuiltInFontPlaysTheNotes)
{
    const JobFolder job({ { 0.0, 60, 110, 0.4 } });
    auto request = jobWith(44100.0, 22050);
    // A job with a font number and no plug-in description plays through a built-in SoundFont; 0 is
    // a valid number.
    request->setProperty("font", 0);
    job.write(request);
    ASSERT_EQ(job.render(), 0) << job.error();
    const auto rendered = readRendered(job.output);
    ASSERT_TRUE(rendered.has_value());
    EXPECT_EQ(rendered->audio.getNumSamples(), 22050);
    EXPECT_GT(peakOf(rendered->audio), 0.01f);
    // No plug-in took part, so there is no state to save.
    EXPECT_FALSE(job.folder.getChildFile("plugin-state.txt").exists());
    EXPECT_EQ(job.folder.getChildFile("done").loadFileAsString(), "ok");
}

// Each case starts from a working instrument job and spoils one aspect of it, so the message
// belongs to that change. The change may be to the request or to the files in the job's folder,
// which is why setUp receives both.
TEST(ServiceRenderJob, FailuresWriteTheirMessageAndNoDone)
{
    struct Case
    {
        const char* label;
        std::function<void(JobFolder&, juce::DynamicObject&)> setUp;
        const char* error; // empty: the plug-in format's own text
    };
    // Removes the plug-in description so that the font number decides the instrument. The inner
    // lambda copies the number because it runs after this call has returned.
    const auto builtIn = [](int font) {
        return [font](JobFolder&, juce::DynamicObject& job) {
            job.removeProperty("pluginXml");
            job.setProperty("font", font);
        };
    };
    // Replaces the saved state while keeping the same plug-in, so the instrument loads normally
    // and fails through the sound it makes.
    const auto instrument = [](InstrumentSetup setup) {
        return [setup](JobFolder&, juce::DynamicObject& job) {
            juce::XmlElement own("TestInstrument");
            own.setAttribute("latency", setup.latency);
            own.setAttribute("mode", setup.mode);
            job.setProperty("pluginState", hostedState(own).toBase64Encoding());
        };
    };
    // The rate and sample counts sit just outside what is accepted. The values of 1e300 fit no
    // integer type, and converting such a double is undefined in C++, so they have to be refused
    // as doubles before any conversion.
    const std::vector<Case> cases {
        { "rate 7999", [](JobFolder&, juce::DynamicObject& j) { j.setProperty("rate", 7999); },
          "Invalid render length or rate" },
        { "rate 192001", [](JobFolder&, juce::DynamicObject& j) { j.setProperty("rate", 192001); },
          "Invalid render length or rate" },
        { "samples 0", [](JobFolder&, juce::DynamicObject& j) { j.setProperty("samples", 0); },
          "Invalid render length or rate" },
        { "samples 172800001",
          [](JobFolder&, juce::DynamicObject& j) { j.setProperty("samples", (juce::int64) 172800001); },
          "Invalid render length or rate" },
        { "damaged description", [](JobFolder&, juce::DynamicObject& j) { j.setProperty("pluginXml", "<GEAR name=\"x\"/>"); },
          "Invalid plugin description" },
        { "samples 1e300", [](JobFolder&, juce::DynamicObject& j) { j.setProperty("samples", 1e300); },
          "Invalid render length or rate" },
        { "rate -1e300", [](JobFolder&, juce::DynamicObject& j) { j.setProperty("rate", -1e300); },
          "Invalid render length or rate" },
        { "a description the parser never finishes",
          [](JobFolder&, juce::DynamicObject& j) { j.setProperty("pluginXml", "<instruments><?x?>b</instruments>"); },
          "Invalid plugin description" },
        { "plug-in file gone",
          [](JobFolder& f, juce::DynamicObject& j) {
              // The description stays well formed and only its path is wrong, so the job gets past
              // the parsing check and fails when the plug-in is loaded.
              auto gone = describe(testInstrumentBundle());
              gone.fileOrIdentifier = f.folder.getChildFile("gone.vst3").getFullPathName();
              j.setProperty("pluginXml", gone.createXml()->toString());
          },
          "" },
        { "an effect",
          [](JobFolder&, juce::DynamicObject& j) {
              // The effect is a real plug-in that can be described, so the refusal concerns its
              // kind. The state is emptied because it was made for the instrument.
              j.setProperty("pluginXml", describe(testFxBundle()).createXml()->toString());
              j.setProperty("pluginState", "");
          },
          "Choose an instrument that accepts MIDI and produces audio" },
        { "notes unreadable", [](JobFolder& f, juce::DynamicObject&) { f.notes.replaceWithText("not midi"); },
          "Could not read melody MIDI" },
        { "font 18", builtIn(18), "Unknown built-in instrument" },
        { "font -1", builtIn(-1), "Unknown built-in instrument" },
        { "font 1e10",
          [](JobFolder&, juce::DynamicObject& j) {
              j.removeProperty("pluginXml");
              // 1e10 is beyond a 32-bit int, so narrowing it before the range check could turn it
              // into some other font number.
              j.setProperty("font", 1e10);
          },
          "Unknown built-in instrument" },
        { "NaN", instrument({ 0, "nan" }), "Instrument produced invalid audio" },
        { "silent", instrument({ 0, "silent" }), "Instrument produced silence. Select a loaded preset and try again." },
        { "notes after the end", [](JobFolder& f, juce::DynamicObject&) { writeNotes(f.notes, { { 1.0, 60, 100 } }); },
          "Instrument produced silence. Select a loaded preset and try again." },
        { "output is a folder",
          [](JobFolder& f, juce::DynamicObject&) { f.output.getChildFile("keep").create(); },
          "Cannot save replacement audio" },
    };
    for (const auto& c : cases)
    {
        JobFolder job;
        // 2048 frames at 44100 Hz last about 46 ms. The case that puts its note at 1.0 s therefore
        // ends before the note begins and counts as silence.
        auto request = instrumentJob(44100.0, 2048);
        // The changes have to be made before write, which puts the request on disk for the
        // service.
        c.setUp(job, *request);
        job.write(request);
        EXPECT_EQ(job.render(), 1) << c.label;
        // The done file marks success alone, so anything waiting for it must not find one after a
        // failure.
        EXPECT_FALSE(job.folder.getChildFile("done").exists()) << c.label;
        const auto error = job.error();
        // An empty expectation accepts any text but still demands some, because that message comes
        // from the plug-in format.
        if (juce::String(c.error).isEmpty())
            EXPECT_TRUE(error.isNotEmpty()) << c.label;
        else
            EXPECT_EQ(error, c.error) << c.label;
        // Pins the line ends of the error file as CRLF, whatever the system's own convention is.
        EXPECT_TRUE(job.folder.getChildFile("error.json").loadFileAsString().contains("\r\n")) << c.label;
    }
}

TEST(ServiceRenderJob, AJobPointingOutsideAnExistingFolderWritesNothing)
{
    struct Case
    {
        const char* key;
        juce::String path;
    };
    // The folder "not here" is not created, so the path is absolute but has no existing parent.
    const auto missingFolder = testHome().getChildFile("not here").getChildFile("x").getFullPathName();
    // Output and MIDI paths are each tried as a bare file name and with a missing parent folder.
    // One bad path is enough to stop the job.
    const std::vector<Case> cases {
        { "output", "out.wav" },
        { "output", missingFolder },
        { "midi", "notes.mid" },
        { "midi", missingFolder },
    };
    for (const auto& c : cases)
    {
        const JobFolder job;
        auto request = jobWith(7999.0, 0); // would otherwise fail with an error file
        request->setProperty(c.key, c.path);
        job.write(request);
        EXPECT_EQ(job.render(), 1) << c.key << " " << c.path;
        // The rate and length are invalid too, so an error file here would mean that they were
        // reported before the paths were checked. The exit code of 1 is the sign of failure that
        // remains.
        EXPECT_TRUE(job.wroteNothing()) << c.key << " " << c.path;
    }
}
