/*
 * Checks how a genre id and a free genre text are routed to a row of strategy, performer and
 * instrument names, and when the performance engine may run. Routing remembers its last result in
 * static state, and the engine mode is a process-wide switch, so the fixture resets both around
 * each test. Some tests then read the remembered route to see whether a call got as far as
 * routing. Tracing a route prints it and adds it to the composition log.
 */
#include "composition/GenreRouter.h"

#include "core/TraceLog.h"
#include "core/ComposerSwitches.h"
#include "core/TakeLogs.h"

#include <gtest/gtest.h>

namespace
{
class GenreRouterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetComposerSwitchesForTesting();
        GenreRouter::resetForTesting();
    }
    // Resetting afterwards as well keeps a changed engine mode or a remembered route from reaching
    // tests outside this fixture.
    void TearDown() override { SetUp(); }

    static StyleProfile profile(const char* genreId, const char* family, bool darkNight = false)
    {
        StyleProfile p;
        p.genreId = genreId;
        p.family = family;
        p.darkNight = darkNight;
        return p;
    }
};
} // namespace

TEST_F(GenreRouterTest, routesGenreTextsToTheirRows)
{
    struct Case
    {
        const char* genreId;
        const char* genre;
        bool darkNight;
        const char* key;
        const char* sub;
        const char* instrument;
        bool pe, peRefused;
        const char* label;
    };
    // A known id supplies the key; with "generic", an empty or an unknown id the text does.
    // Country or folk in the text still decides the row: "boombap" with "country" keeps the
    // boombap key but takes the country instrument. peRefused separates that deliberate refusal
    // from a genre such as "house", which merely has no engine. Text is matched without regard to
    // case but not trimmed, so " country" falls to the default row.
    const Case cases[] = {
        { "generic", "Trap", false, "trap", "trap", "instrument.trap.bell-atm-pluck", true, false, "Trap->NEW TrapStrategy" },
        { "boombap", "country", false, "boombap", "country", "instrument.country.guitar-lock", false, true, "Country->Legacy (PE refused)" },
        { "hiphop", "hiphop", true, "hiphop", "dark-hiphop", "instrument.hiphop.dark-ruxa", true, false, "DarkHH->PE GOLDEN (frozen)" },
        { "hiphop", "Hip Hop", false, "hiphop", "hiphop", "instrument.hiphop.broad", true, false, "HipHop->PE GOLDEN (frozen)" },
        { "", "NYDrill", false, "nydrill", "nydrill", "instrument.ukdrill.dark-piano-bell", true, false, "UKDrill->NEW UKDrillStrategy" },
        { "drill", "", false, "drill", "drill", "instrument.ukdrill.dark-piano-bell", true, false, "UKDrill->NEW UKDrillStrategy" },
        { "", "Phonk", false, "phonk", "phonk", "instrument.trap.bell-atm-pluck", true, false, "Trap->NEW TrapStrategy" },
        { "rnb", "", false, "rnb", "rnb", "instrument.rnb.keys-rhodes", true, false, "R&B->NEW RnB Harmony/Groove" },
        { "notagenre", "Folk", false, "folk", "country", "instrument.country.guitar-lock", false, true, "Country->Legacy (PE refused)" },
        { "house", "house", false, "house", "house", "instrument.default", false, false, "Other->Legacy" },
        { "", "", false, "", "", "instrument.default", false, false, "Other->Legacy" },
        { "", " country", false, " country", " country", "instrument.default", false, false, "Other->Legacy" },
    };
    for (const auto& c : cases)
    {
        const auto r = GenreRouter::route(c.genreId, c.genre, c.darkNight);
        SCOPED_TRACE(c.genre);
        EXPECT_EQ(r.genre, c.key);
        EXPECT_EQ(r.sub, c.sub);
        EXPECT_EQ(r.instrument, c.instrument);
        EXPECT_EQ(r.pe, c.pe);
        EXPECT_EQ(r.peRefused, c.peRefused);
        EXPECT_EQ(r.label, c.label);
        // Routing alone records the result, without a call to trace.
        EXPECT_EQ(GenreRouter::lastRoute().label, c.label);
    }
}

TEST_F(GenreRouterTest, traceLineGoesToStandardOutputAndTheLog)
{
    const auto r = GenreRouter::route("", "trap", false);
    // route has just stored this result, so it is cleared here; otherwise the lastRoute check
    // below would pass even if trace stored nothing.
    GenreRouter::resetForTesting();
    testing::internal::CaptureStdout();
    GenreRouter::trace(r);
    const auto printed = testing::internal::GetCapturedStdout();

    const juce::String expected =
        "[GenreRouter] genre=trap sub=trap composition=strategy.trap.rebuild performance=performer.trap.hook-space "
        "harmony=harmony.trap.sparse-stab instrument=instrument.trap.bell-atm-pluck groove=groove.trap.808-pocket "
        "pe=1 | Trap->NEW TrapStrategy";
    // Standard output gets the bare line with a plain line feed, while the log entry carries a
    // stamp in front and ends in "\r\n".
    EXPECT_EQ(printed, (expected + "\n").toStdString());
    EXPECT_EQ(GenreRouter::lastRoute().composition, "strategy.trap.rebuild");

    const auto log = compositionTraceFile().loadFileAsString();
    EXPECT_TRUE(log.endsWith(" | " + expected + "\r\n")) << log;
    // The first line break sits at the very end of the text, so the log holds a single line. This
    // needs a log that was empty beforehand.
    EXPECT_EQ(log.indexOf("\r\n"), log.length() - 2);
}

TEST_F(GenreRouterTest, performanceEngineFollowsTheEngineMode)
{
    struct Case
    {
        int mode;
        const char* genreId;
        const char* family;
        bool enabled;
        bool routeComputed;
    };
    // Modes 0 and 1 keep the engine off even for trap, while 2 and 3 turn it on for genres that
    // have a performer. Country and folk are turned away before a route is computed, which the
    // last column shows; "house" is routed first and then declined.
    const Case cases[] = {
        { 0, "trap", "trap", false, true },       { 1, "rnb", "rnb", false, true },
        { 0, "country", "country", false, false }, { 3, "trap", "trap", true, true },
        { 3, "", "nydrill", true, true },         { 3, "house", "house", false, true },
        { 3, "generic", "Folk", false, false },   { 2, "house", "house", false, true },
        { 2, "", "phonk", true, true },           { 2, "", "drill", true, true },
    };
    for (const auto& c : cases)
    {
        // Clearing the route per row matters because a label from the row before would make a
        // skipped routing look computed.
        GenreRouter::resetForTesting();
        composerSwitches().engineMode = c.mode;
        EXPECT_EQ(performanceEngineEnabledFor(profile(c.genreId, c.family)), c.enabled) << c.mode << c.family;
        EXPECT_EQ(GenreRouter::lastRoute().label.isNotEmpty(), c.routeComputed) << c.mode << c.family;
    }
    // A country family overrules the trap id, whereas "generic" leaves the decision to the family.
    EXPECT_FALSE(isCurrentPeGenre("trap", "country"));
    EXPECT_TRUE(isCurrentPeGenre("generic", "Boombap"));
}

TEST_F(GenreRouterTest, genreTestsAndPhraseFunctions)
{
    EXPECT_TRUE(isCountryFolk("Americana"));
    EXPECT_FALSE(isCountryFolk(" country"));
    EXPECT_TRUE(isPerformerGenre("UKDrill"));
    EXPECT_FALSE(isPerformerGenre("house"));

    // Two bars share a function up to bar 5, and from bar 6 on it stays at cadence instead of
    // starting over. Negative bars and values outside the enumeration read as establish.
    const char* expected[] = { "establish", "establish", "develop", "develop", "layer-shift",
                               "layer-shift", "cadence", "cadence", "cadence", "cadence" };
    for (int bar = 0; bar < 10; ++bar)
        EXPECT_EQ(phraseFunctionName(phraseFunctionForBar(bar)), expected[bar]) << bar;
    EXPECT_EQ(phraseFunctionName(phraseFunctionForBar(-4)), "establish");
    EXPECT_EQ(phraseFunctionName(static_cast<PhraseFunction>(7)), "establish");
}
