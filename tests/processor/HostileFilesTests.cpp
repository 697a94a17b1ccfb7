/*
 * Feeds the processor and its sample loaders damaged input and checks that it is turned away
 * cheaply. The first test wraps malformed XML as a host state and compares the song and genre
 * before and after. The second writes WAV files whose headers promise more than the file holds,
 * sends them through four loading paths and watches the largest single allocation while the load
 * runs.
 */
#include "processor/ProcessorFixtures.h"
#include "project/ProjectFolder.h"
#include "sound/DrumKitLibrary.h"
#include "support/CountingAllocator.h"
#include "support/CraftedFiles.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <string>

using namespace zarvik::test;

namespace
{
// Far below what any of the damaged headers below declare, far above what reading them needs.
constexpr size_t boundedBytes = 1 << 20;

// Creates the parent folder of the full path, so a name such as "Kits/Kick 01.wav" also works. An
// existing file is replaced, which lets several cases reuse sample.wav.
juce::File writeFile(const char* name, const juce::MemoryBlock& bytes)
{
    const auto file = testHome().getChildFile("hostile").getChildFile(name);
    file.getParentDirectory().createDirectory();
    file.replaceWithData(bytes.getData(), bytes.getSize());
    return file;
}

TEST(HostileFiles, statesTheParserCannotTakeLeaveTheSongInPlace)
{
    const std::string deep = nestedXml(30000, "PARAMS");
    const struct
    {
        // The bytes f0 9f open a four-byte UTF-8 character and e2 80 a three-byte one, so both
        // texts end a character too early, one inside an attribute and one after the root element.
        const char* what;
        std::string text;
        bool refused; // else a state the processor takes, without the slot
    } cases[] = {
        { "an instruction followed by text", "<PARAMS><?x?>b</PARAMS>", true },
        { "30000 levels deep", deep, true },
        { "a name cut in the middle of a character", "<PARAMS genre=\"trap\xf0\x9f\"/>", true },
        { "the text cut in the middle of a character", "<PARAMS genre=\"trap\"/>\xe2\x80", true },
        { "a document type naming a file", "<!DOCTYPE PARAMS SYSTEM \"/etc/passwd\"><PARAMS genre=\"&x;\"/>", true },
        { "a tempo with a ten-digit exponent", "<PARAMS><PARAM id=\"bpm\" value=\"1e9999999999\"/></PARAMS>", true },
        { "an effect slot whose description hides an instruction",
          "<PARAMS><PluginFx><Slot index=\"0\" description=\"&lt;PLUGIN&gt;&lt;?x?&gt;b&lt;/PLUGIN&gt;\"/></PluginFx>"
          "</PARAMS>",
          false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ZarvikTrelmProcessor processor;
        loadSong(processor, laneFixtureBeat());
        // A snapshot taken after the fixture song is loaded. The comparison below uses
        // isEquivalentTo because two separately written trees are equal in content, not in
        // identity.
        const auto song = processor.writeBeatTree();
        const auto genre = processor.getGenre();
        const auto block = hostStateBlock(c.text);
        processor.setStateInformation(block.getData(), (int) block.getSize());
        // For the state that is accepted, nothing is compared: the case passes if
        // setStateInformation returns without failing.
        if (c.refused)
        {
            EXPECT_TRUE(processor.writeBeatTree().isEquivalentTo(song));
            EXPECT_EQ(processor.getGenre(), genre);
        }
    }
}

TEST(HostileFiles, samplesWithLyingHeadersFailWithoutAllocatingWhatTheyDeclare)
{
    // Selects the loading path. Three of them read a single file, while projectLane needs a whole
    // saved project around the damaged one.
    enum Loader { userSample, kitSample, vocalTake, projectLane };
    const struct
    {
        const char* what;
        Loader loader;
        CraftedWav wav;
    } cases[] = {
        { "1441 channels in 108 bytes", userSample, { 1, 1441, 44100, 16, 0, 64, 64 } },
        { "2^32 bytes of data declared in 108", userSample, { 1, 1, 44100, 16, 0, 0xffffffffu, 64 } },
        { "a two-channel kit sample at 1 GHz", kitSample, { 1, 2, 1000000000u, 16, 0, 0xfffffff0u, 4000 } },
        { "a vocal take declaring 2.76 GB", vocalTake, { 1, 1, 48000, 24, 0, 0xa4cb8000u, 3000 } },
        { "a project lane declaring 4 GB", projectLane, { 1, 1, 48000, 24, 0, 0xfffffff0u, 3000 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto bytes = craftedWavBytes(c.wav);
        // Starts as true so that a path which forgot to report its result would fail the test.
        // Each branch below overwrites it.
        bool loaded = true;
        if (c.loader == projectLane)
        {
            ZarvikTrelmProcessor processor;
            const auto folder = testHome().getChildFile("lane project");
            ASSERT_TRUE(processor.saveProjectFolder(folder));
            // The project is saved intact first and its lane file replaced afterwards, so the WAV
            // is the part that is damaged. The read must still return a document, just without
            // audio in the first lane.
            folder.getChildFile("vocal_0.wav").replaceWithData(bytes.getData(), bytes.getSize());
            startCountingAllocations();
            const auto document = project_folder::read(folder);
            ASSERT_TRUE(document.has_value());
            loaded = !document->vocalLanes.empty() && document->vocalLanes[0].hasAudio();
        }
        else
        {
            const auto file = writeFile(c.loader == kitSample ? "Kits/Kick 01.wav" : "sample.wav", bytes);
            ZarvikTrelmProcessor processor;
            // Counting begins after the processor is built, which keeps its construction out of
            // the measurement.
            startCountingAllocations();
            if (c.loader == userSample)
                loaded = processor.getSampleBank().loadSample(0, file, -1);
            else if (c.loader == kitSample)
                loaded = !DrumKitLibrary::instance().loadKitSample(file).isEmpty();
            else
                loaded = processor.getVocalBank().loadTake(0, file);
        }
        // This is the largest single request, not a total. A reader trusting the vocal take's
        // header would ask for 0xa4cb8000 = 2,764,800,000 bytes, against a bound of 1,048,576.
        const auto largest = largestAllocationSinceStart();
        stopCountingAllocations();
        EXPECT_FALSE(loaded);
        EXPECT_LT(largest, boundedBytes);
    }
}
} // namespace
