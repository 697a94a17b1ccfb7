// The instrument service's command line and its scan of plug-in files, run as the real
// program on the fixture bundles.

#include "InstrumentService.h"
#include "service/ServiceRuns.h"
#include "support/TestPlugins.h"

#include <gtest/gtest.h>

using namespace zarvik::test;

// Each blank, tab, return or newline outside quotes ends a token on its own, so two in a row leave
// an empty token between them. Quotes guard the blanks inside them, even when the closing one is
// missing. Afterwards at most one quote goes from each end, which is why a doubled pair keeps its
// inner quotes.
TEST(InstrumentServiceCommandLine, SplitsAtUnquotedBlanksAndTakesOneQuoteOffEachEnd)
{
    struct Case
    {
        const char* line;
        juce::StringArray tokens;
    };
    const std::vector<Case> cases {
        { "scan VST3 /a/b.vst3 out.xml", { "scan", "VST3", "/a/b.vst3", "out.xml" } },
        { "scan VST3 \"/my plugins/b c.vst3\" out.xml", { "scan", "VST3", "/my plugins/b c.vst3", "out.xml" } },
        { "render\t\"job.json\"", { "render", "job.json" } },
        { "scan  VST3", { "scan", "", "VST3" } },
        { "a\r\nb", { "a", "", "b" } },
        { "'single' \"\"x\"\"", { "single", "\"x\"" } },
        { "\"open quote and blank", { "open quote and blank" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(InstrumentService::tokenise(c.line), c.tokens) << c.line;
}

TEST(InstrumentServiceCommandLine, ScansListOnlyTheirKindAndUnknownCommandsExitTwo)
{
    const auto instrument = testInstrumentBundle().getFullPathName();
    const auto effect = testFxBundle().getFullPathName();
    // With a plain path the rows below would pass without showing that a path with a blank arrives
    // as one argument.
    ASSERT_TRUE(instrument.contains(" ")) << "the bundle path must hold a blank";
    struct Case
    {
        juce::StringArray arguments;
        int exitCode;
        juce::StringArray listed; // names in the output file; no file expected with exit code 2
    };
    // Rows of three arguments get the output path as a fourth; the others run as they stand.
    // Command names are matched with case, so Scan exits with 2, while a format written vst3 or a
    // missing bundle is no error: the scan exits with 0 and lists nothing.
    const std::vector<Case> cases {
        { { "scan", "VST3", instrument }, 0, { "Trelm Test Instrument" } },
        { { "scan-effects", "VST3", instrument }, 0, {} },
        { { "scan-effects", "VST3", effect }, 0, { "Trelm Test Fx" } },
        { { "scan", "VST3", effect }, 0, {} },
        { { "scan", "VST3", productBundle().getFullPathName() }, 0, {} },
        { { "scan-effects", "VST3", productBundle().getFullPathName() }, 0, {} },
        { { "scan", "vst3", instrument }, 0, {} },
        { { "scan", "VST3", testHome().getChildFile("missing.vst3").getFullPathName() }, 0, {} },
        { { "Scan", "VST3", instrument }, 2, {} },
        { { "scan", "VST3" }, 2, {} },
        { { "render" }, 2, {} },
        { { "list", "x" }, 2, {} },
    };
    for (const auto& c : cases)
    {
        const auto output = testHome().getChildFile("scan out.xml");
        // A file left by the row before would satisfy the parse below, or fail the check that
        // nothing was written.
        output.deleteFile();
        auto arguments = c.arguments;
        if (c.arguments.size() == 3)
            arguments.add(output.getFullPathName());
        const auto label = c.arguments.joinIntoString(" ");
        ASSERT_EQ(runInstrumentService(arguments), c.exitCode) << label;
        if (c.exitCode == 2)
        {
            EXPECT_FALSE(output.exists()) << label;
            continue;
        }
        const auto document = juce::parseXML(output);
        // A scan that finds nothing still writes a document with its root tag, so null means no
        // file or broken XML, not an empty list.
        ASSERT_NE(document, nullptr) << label;
        EXPECT_TRUE(document->hasTagName("plugins")) << label;
        juce::StringArray names;
        for (const auto* plugin : document->getChildWithTagNameIterator("PLUGIN"))
            names.add(plugin->getStringAttribute("name"));
        EXPECT_EQ(names, c.listed) << label;
    }
}

TEST(InstrumentServiceCommandLine, AScanWhoseOutputCannotBeWrittenExitsOne)
{
    // Nothing here creates the parent folder. The arguments themselves are right, hence exit code
    // 1 and not the 2 of a bad command line.
    const auto output = testHome().getChildFile("no folder").getChildFile("out.xml");
    EXPECT_EQ(runInstrumentService({ "scan", "VST3", testInstrumentBundle().getFullPathName(),
                                     output.getFullPathName() }),
              1);
}

TEST(InstrumentServiceCommandLine, ABadCommandLineSaysHowToCallTheServiceOnStandardError)
{
    for (const auto& arguments : { juce::StringArray { "" }, juce::StringArray { "scan" },
                                   juce::StringArray { "render", "a", "b" }, juce::StringArray { "--help" } })
    {
        const auto label = arguments.joinIntoString(" ");
        juce::StringArray commandLine(instrumentServiceExecutable().getFullPathName());
        commandLine.addArray(arguments);
        // runInstrumentService hands back only an exit code, so the child is started directly; a
        // usage line on standard output would not be seen here.
        juce::ChildProcess child;
        ASSERT_TRUE(child.start(commandLine, juce::ChildProcess::wantStdErr)) << label;
        // Read to the end before waiting, since a child blocked on a full pipe would never finish.
        const auto said = child.readAllProcessOutput();
        ASSERT_TRUE(child.waitForProcessToFinish(60000)) << label;
        EXPECT_EQ(child.getExitCode(), 2u) << label;
        EXPECT_TRUE(said.startsWith("usage: ")) << label << ": " << said;
        EXPECT_EQ(said.trimEnd().indexOfChar('\n'), -1) << label << ": one line";
    }
}

TEST(InstrumentServiceJob, ANumberTooLongForAnyIntegerFailsTheJob)
{
    JobFolder job;
    // Written as text because a signed 64-bit property holds at most 19 digits and this length has
    // 23. The constructor has already made the notes file, so the job does not fail for want of
    // it.
    job.jobFile.replaceWithText("{\"output\": \"" + job.output.getFullPathName() + "\", \"midi\": \""
                                + job.notes.getFullPathName()
                                + "\", \"rate\": 44100, \"samples\": 12345678901234567890123, \"font\": 0}");
    EXPECT_EQ(job.render(), 1);
    EXPECT_EQ(job.error(), "Invalid render length or rate");
    EXPECT_FALSE(job.folder.getChildFile("done").exists());
}
