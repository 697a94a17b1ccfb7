// The instrument and effect libraries scanning the fixture bundles in the test home's
// ~/.vst3 through the real instrument service, and through stand-in services that hang.

#include "core/AppFolders.h"
#include "core/LockNames.h"
#include "sound/InstrumentLibrary.h"
#include "support/StateWait.h"
#include "support/TestEnvironment.h"
#include "sound/PluginScanFixtures.h"
#include "support/TestPlugins.h"

#include <gtest/gtest.h>

using namespace zarvik::test;

namespace
{
// The scan runs on the library's own thread. Waiting with -1 sets no time limit, so the returned
// status is the final one and the files are ready to be read.
juce::String scan(InstrumentLibrary& library, bool force = false)
{
    library.scanInBackground(force);
    library.waitForThreadToExit(-1);
    return library.getStatus();
}

juce::StringArray namesOf(const juce::Array<juce::PluginDescription>& list)
{
    juce::StringArray names;
    for (const auto& d : list)
        names.add(d.name);
    return names;
}

// Gives -1 when the cache is absent or is not a JSON object, which keeps that case apart from an
// empty cache with 0 entries.
int cachedCount(const InstrumentLibrary& library)
{
    const auto cache = juce::JSON::parse(library.getFolder().getChildFile("scan-cache.json"));
    return cache.getDynamicObject() != nullptr ? cache.getDynamicObject()->getProperties().size() : -1;
}
} // namespace

// Four bundles are installed, but the instrument cache ends with 2 entries and the list with 1
// plugin. The effect bundle is examined and remembered without being listed, while the two that
// carry the product's name are passed over.
TEST(InstrumentLibrary, EachKindListsOnlyItsOwnPluginsAndNeverTheProduct)
{
    ownScanLocks();
    install(testInstrumentBundle());
    install(testFxBundle());
    install(productBundle());
    // This is a working instrument under a name that contains the product's in lower case. If the
    // name check missed it, both the plugin list and the cache count would show it.
    install(testInstrumentBundle(), "my zarvik copy.vst3");

    InstrumentLibrary instruments(false);
    EXPECT_EQ(scan(instruments), "1 installed instruments");
    EXPECT_EQ(namesOf(instruments.getPlugins()), juce::StringArray("Trelm Test Instrument"));
    EXPECT_EQ(namesOf(readInstrumentCatalog(instruments.getFolder())), juce::StringArray("Trelm Test Instrument"));
    EXPECT_EQ(juce::parseXML(instruments.getFolder().getChildFile("catalog.xml"))->getTagName(), "instruments");
    // Bundles named for the product never reach the service.
    EXPECT_EQ(cachedCount(instruments), 2);

    InstrumentLibrary effects(true);
    // The effects have a subfolder of their own, so the two kinds do not overwrite each other's
    // catalog and cache.
    EXPECT_EQ(effects.getFolder(), instruments.getFolder().getChildFile("Effects"));
    EXPECT_EQ(scan(effects), "1 installed effects");
    EXPECT_EQ(namesOf(effects.getPlugins()), juce::StringArray("Trelm Test Fx"));

    // A new library starts from the catalog.
    EXPECT_EQ(namesOf(InstrumentLibrary(true).getPlugins()), juce::StringArray("Trelm Test Fx"));
}

// The kept output is altered by hand while the plugin stays as it was. The name that comes back
// then tells whether the scan read the kept output or asked the service.
TEST(InstrumentLibrary, AnUnchangedPluginIsReadFromItsKeptOutputUntilAScanIsForced)
{
    ownScanLocks();
    install(testInstrumentBundle());
    InstrumentLibrary library(false);
    ASSERT_EQ(scan(library), "1 installed instruments");

    const auto candidate = userVst3Folder().getChildFile(testInstrumentBundle().getFileName()).getFullPathName();
    // The kept output is named by the same key that marks the plugin in the cache, and that key is
    // built from the format and the full path of the installed bundle.
    const auto kept = library.getFolder().getChildFile(instrumentScanKey("VST3", candidate) + ".xml");
    ASSERT_TRUE(kept.existsAsFile());
    kept.replaceWithText(kept.loadFileAsString().replace("Trelm Test Instrument", "Kept Answer"));

    EXPECT_EQ(scan(library), "1 installed instruments");
    EXPECT_EQ(namesOf(library.getPlugins()), juce::StringArray("Kept Answer"));
    EXPECT_EQ(namesOf(readInstrumentCatalog(library.getFolder())), juce::StringArray("Kept Answer"));

    // A forced scan passes over the kept output and asks the service again, which brings back the
    // plugin's real name.
    scan(library, true);
    EXPECT_EQ(namesOf(library.getPlugins()), juce::StringArray("Trelm Test Instrument"));
}

TEST(InstrumentLibrary, AHangingServiceIsEndedAndCountsAsUnavailable)
{
    ownScanLocks();
    install(testInstrumentBundle());
    useHangingService();
    InstrumentLibrary library(false);
    // Has to be set before the scan starts. It bounds the wait for a service that would not end by
    // itself.
    library.setServiceTimeLimitMs(300);
    const auto started = juce::Time::getMillisecondCounterHiRes();
    EXPECT_EQ(scan(library), "0 installed instruments; 1 plugins unavailable");
    // It was given its whole time, not taken for a failed start.
    EXPECT_GE(juce::Time::getMillisecondCounterHiRes() - started, 300.0);
    // Its stamp is kept: the next scan does not wait on it again.
    EXPECT_EQ(cachedCount(library), 1);
    EXPECT_TRUE(readInstrumentCatalog(library.getFolder()).isEmpty());
}

// A stamp is written before the service answers. If the library goes away in between, a leftover
// stamp would make the next scan treat the plugin as done, so the earlier state must return. The
// two rows cover a plugin without an entry and one whose entry was "123".
TEST(InstrumentLibrary, AScanEndedByTheLibrarysEndRestoresTheCandidatesCacheEntry)
{
    ownScanLocks();
    install(testInstrumentBundle());
    useHangingService();
    const auto candidate = userVst3Folder().getChildFile(testInstrumentBundle().getFileName()).getFullPathName();
    const auto key = instrumentScanKey("VST3", candidate);

    for (const juce::String earlier : { "", "123" })
    {
        auto library = std::make_unique<InstrumentLibrary>(false);
        const auto cacheFile = library->getFolder().getChildFile("scan-cache.json");
        cacheFile.replaceWithText(earlier.isEmpty() ? "{}" : "{\"" + key + "\": \"" + earlier + "\"}");
        // The scan is forced, so the entry planted above cannot keep the service from being
        // started.
        library->scanInBackground(true);
        // The stamp is written before the service starts.
        EXPECT_TRUE(waitUntil([&] {
            const auto cache = juce::JSON::parse(cacheFile);
            return cache.hasProperty(key) && cache[juce::Identifier(key)].toString() != earlier;
        })) << cacheFile.loadFileAsString();
        // Destroying the library while the service hangs is what ends the scan. The cache is read
        // afterwards, when the thread can no longer write to it.
        library.reset();

        const auto cache = juce::JSON::parse(cacheFile);
        // Without an earlier entry the key must be gone altogether, not left behind with an empty
        // value.
        EXPECT_EQ(cache.hasProperty(key), earlier.isNotEmpty()) << earlier;
        if (earlier.isNotEmpty())
        {
            EXPECT_EQ(cache[juce::Identifier(key)].toString(), earlier);
        }
    }
}

TEST(InstrumentLibrary, AMissingServiceOrAHeldScanLockChangeNothingElse)
{
    ownScanLocks();
    install(testInstrumentBundle());
    {
        // The module is placed in a folder with no helper near it, so the scan has to report the
        // helper as missing.
        setProgramModuleFileForTesting(testHome().getChildFile("empty").getChildFile("module"));
        InstrumentLibrary library(false);
        EXPECT_EQ(scan(library), "Instrument helper missing; reinstall this build.");
        setProgramModuleFileForTesting({});
    }

    // Another running copy holds the instrument scan lock (the framework keeps it as a
    // record lock on a file in /var/tmp).
    const auto prefix = "zarvik-held-" + juce::String(juce::Random::getSystemRandom().nextInt()) + "-";
    // The random prefix gives this run a lock name of its own, so test runs side by side do not
    // block each other.
    InstrumentLibrary::setLockNamePrefixForTesting(prefix);
    juce::ChildProcess holder;
    // The lock has to be held by another process, because record locks do not conflict within the
    // process that owns them. The script flushes its output: into a pipe the word would otherwise
    // stay buffered until the sleep of 60 seconds ends.
    ASSERT_TRUE(holder.start(juce::StringArray { "python3", "-c",
                                                 "import fcntl, sys, time\n"
                                                 "f = open(sys.argv[1], 'a+')\n"
                                                 "fcntl.lockf(f, fcntl.LOCK_EX)\n"
                                                 "print('held', flush=True)\n"
                                                 "time.sleep(60)\n",
                                                 "/var/tmp/" + interprocessLockName(prefix + "ZARVIK-INSTRUMENT-SCAN") }));
    // Four characters and a closing zero, which the string comparison needs.
    char answer[5] = {};
    // Reading blocks until the script has printed, and it prints after taking the lock. The scan
    // below therefore cannot start too early.
    ASSERT_EQ(holder.readProcessOutput(answer, 4), 4);
    ASSERT_STREQ(answer, "held");

    InstrumentLibrary library(false);
    // A status that no scan would produce shows that the refused scan left it untouched, even
    // though it was forced.
    library.setStatus("before");
    EXPECT_EQ(scan(library, true), "before");
    EXPECT_FALSE(library.getFolder().getChildFile("catalog.xml").exists());
    EXPECT_FALSE(library.getFolder().getChildFile("scan-cache.json").exists());
    // The effect library has a lock of its own.
    InstrumentLibrary effects(true);
    // The scan runs to its end while the instrument lock is still held. It finds 0 effects because
    // the installed bundle is an instrument.
    EXPECT_EQ(scan(effects), "0 installed effects");
    holder.kill();
}

// The verdict is 1 for an instrument, 0 for an effect and -1 when the file does not tell. Only
// audio module classes count, so a controller class marked Instrument gives -1, and one instrument
// class outweighs an effect class beside it.
TEST(InstrumentLibrary, ModuleInfoDecidesWhichKindScansABundle)
{
    struct Case
    {
        const char* label;
        const char* moduleInfo; // nullptr: no file
        int verdict;
    };
    const std::vector<Case> cases {
        { "effect", R"({"Classes":[{"Category":"Audio Module Class","Sub Categories":["Fx","Delay"]}]})", 0 },
        { "instrument", R"({"Classes":[{"Category":"Audio Module Class","Sub Categories":["Instrument","Synth"]}]})", 1 },
        { "both", R"({"Classes":[{"Category":"Audio Module Class","Sub Categories":["Fx"]},
                      {"Category":"Audio Module Class","Sub Categories":["Instrument"]}]})", 1 },
        { "no audio module", R"({"Classes":[{"Category":"Component Controller Class","Sub Categories":["Instrument"]}]})", -1 },
        { "no classes", R"({"Name":"x"})", -1 },
        { "no file", nullptr, -1 },
    };
    for (const auto& c : cases)
    {
        // Each row has its own bundle, so a description written for one row cannot answer for the
        // next.
        const auto bundle = testHome().getChildFile(juce::String(c.label) + ".vst3");
        if (c.moduleInfo != nullptr)
        {
            const auto file = bundle.getChildFile("Contents/Resources/moduleinfo.json");
            file.getParentDirectory().createDirectory();
            file.replaceWithText(c.moduleInfo);
        }
        EXPECT_EQ(moduleInfoInstrumentVerdict(bundle), c.verdict) << c.label;
    }
}

// The keys are spelled out because they name cache entries and kept outputs on disk: a different
// result would no longer match what earlier scans stored. They come in different lengths, here 10
// and 16 characters, so no fixed width may be assumed.
TEST(InstrumentLibrary, ScanKeysAndArgumentsFollowTheCacheFormat)
{
    EXPECT_EQ(instrumentScanKey("VST3", "/a"), "d47ac3eadc");
    EXPECT_EQ(instrumentScanKey("VST3", juce::String::fromUTF8("/plugins/\xc3\x9cn\xc3\xaf.vst3")), "b29281e955bca97f");
    const juce::File service("/opt/z/ZARVIK Instrument Service");
    const juce::File out("/tmp/o.xml");
    // The service takes its arguments by position: the command, the format, the plugin and last
    // the file for its answer.
    EXPECT_EQ(makeServiceScanArgs(service, "scan-effects", "VST3", "/p/x.vst3", out),
              juce::StringArray(service.getFullPathName(), "scan-effects", "VST3", "/p/x.vst3", "/tmp/o.xml"));
}

// Each row damages one file and then runs both readers. The files stay in place for the rows after
// it, so later rows also read the damage left by earlier ones.
TEST(InstrumentLibrary, DamagedCatalogCacheAndModuleInfoAreReadSafelyAndFast)
{
    // 300000 open brackets without a closing one would take a parser that calls itself for each
    // level just as many calls deep.
    const auto deep = juce::String::repeatedString("[", 300000);
    const auto library = testHome().getChildFile("damaged-library");
    const auto bundle = testHome().getChildFile("damaged.vst3");
    const auto moduleInfo = bundle.getChildFile("Contents/Resources/moduleinfo.json");
    moduleInfo.getParentDirectory().createDirectory();
    library.createDirectory();
    struct Case
    {
        const char* what;
        juce::File file;
        juce::String text;
        // Rows that leave this out expect no verdict. The last row sets 1: a number too large for
        // 64 bits must not spoil the rest of the description.
        int verdict = -1;
    };
    const std::vector<Case> cases {
        { "a catalog the framework's parser never finishes", library.getChildFile("catalog.xml"),
          "<instruments><?x?>b</instruments>" },
        { "a 5-byte catalog", library.getChildFile("catalog.xml"), "<a b=" },
        { "a deep scan cache", library.getChildFile("scan-cache.json"), deep },
        { "a deep module description", moduleInfo, deep },
        { "a module description with a 30-digit number", moduleInfo,
          R"({"Classes":[{"Category":"Audio Module Class","Cardinality":123456789012345678901234567890,
                          "Sub Categories":["Instrument"]}]})",
          1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        c.file.replaceWithText(c.text);
        const auto start = juce::Time::getMillisecondCounterHiRes();
        EXPECT_TRUE(readInstrumentCatalog(library).isEmpty());
        EXPECT_EQ(moduleInfoInstrumentVerdict(bundle), c.verdict);
        // The limit of one second covers both reads together and turns a parser that crawls into a
        // failure.
        EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - start, 1000.0);
    }
}
