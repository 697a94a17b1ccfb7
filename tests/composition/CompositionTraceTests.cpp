/*
 * Checks the one-line text of a composition trace and the files it is written to. A trace is
 * filled from a groove and a genre profile or by hand, formatted as key=value pairs in a fixed
 * order, then stamped with the local time and written. The shared trace file gathers one line per
 * take, while the log named after the take id holds the latest one. The file tests expect exact
 * line and file counts, so they need to start with no logs present.
 */
#include "composition/CompositionTrace.h"

#include "core/TraceLog.h"
#include "core/TakeLogs.h"

#include <gtest/gtest.h>

#include <regex>

namespace
{
// Group 4 holds the text after the stamp. The dot does not match a line break, so a record that
// spills over two lines fails the match.
const std::regex stampedLine(R"(^\d{1,2} (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} )"
                             R"((1[0-2]|[1-9]):[0-5]\d:[0-5]\d(am|pm) \| (.*)$)");

// The lines of a log file split at "\r\n", checking that no bare line feed is left.
juce::StringArray crlfLines(const juce::File& file)
{
    const auto text = file.loadFileAsString();
    EXPECT_TRUE(text.endsWith("\r\n")) << file.getFullPathName();
    juce::StringArray lines;
    lines.addTokens(text.upToLastOccurrenceOf("\r\n", false, false), "\r\n", "");
    juce::StringArray result;
    // addTokens treats the two characters as separate breaks, so "a\r\nb" becomes "a", an empty
    // token and "b". Stepping by two skips the empty ones.
    for (int i = 0; i < lines.size(); i += 2)
        result.add(lines[i]);
    // The text may hold exactly one carriage return per line. For "a\r\nb\r\n" that is 6
    // characters, 4 once the returns are gone, and 2 lines.
    EXPECT_EQ(text.removeCharacters("\r").length(), text.length() - result.size());
    return result;
}

std::string textAfterStamp(const juce::String& line)
{
    std::smatch m;
    // The match results point into this string, so it has to be a named local that lives until the
    // group is copied out.
    const auto s = line.toStdString();
    EXPECT_TRUE(std::regex_match(s, m, stampedLine)) << s;
    return m.size() > 4 ? m[4].str() : std::string();
}
} // namespace

TEST(CompositionTrace, defaultTraceFormatsWithEveryKey)
{
    // Empty values keep their key, and lists keep their brackets, so the line has the same keys in
    // the same order for an unfilled trace.
    EXPECT_EQ(CompositionTrace().format(),
              "take=- genre=generic profile= strategy= seed=1 bpm=120.0 key= prog= density=0.50 humanize=0.00 "
              "notes=0 rests=0 newEngine=0 styleFamily= motifId= motif=/ rhythmFp=[] anchors=[] sil=0.00 gesture= "
              "pitchStrat= xf=[] xfBudget=[] phrase= phraseFn=[] 808=/root=36/req=36/src=unset inst=//pen=0.00 "
              "roles=[] fams=[] perf=[] voic=[] trend=none@0/w=0.00 refRaw=[-] refSong=[-] refArtist=[-] "
              "refSrc=none artistOnly=0 q=0.00");
}

TEST(CompositionTrace, countsOptionalKeysAndBudgetEntries)
{
    CompositionTrace t;
    // All three entries count as notes. Two also count as rests: the second through its
    // "rest_bias" label, the third through its zero pitch and velocity.
    t.lineNotes = { { 0, 60, 90, "chord_tone" }, { 240, 64, 80, "rest_bias" }, { 480, 0, 0, "scale_tone" } };
    t.xfBudget = { { "rhythmic_variation", "trap-hook/rvar{rhythm+length}/min=0.58", 0.83f, "statement", 4 } };
    t.roles = { "Lead", "Texture" };
    t.refSrc = "";
    auto line = t.format();
    EXPECT_TRUE(line.contains(" notes=3 rests=2 "));
    EXPECT_TRUE(line.contains(" xfBudget=[rhythmic_variation@4/statement/id=0.83/trap-hook/rvar{rhythm+length}/min=0.58]"));
    EXPECT_TRUE(line.contains(" roles=[Lead,Texture] "));
    EXPECT_TRUE(line.contains(" refSrc=none "));
    EXPECT_FALSE(line.contains("humDetail="));
    EXPECT_FALSE(line.contains("motifHint="));

    // Counts set by hand take precedence over those derived from lineNotes, so the line now says 5
    // and 1 although the three entries are still there.
    t.notes = 5;
    t.rests = 1;
    t.humDetail = "keys/lift";
    t.motifHint = "lyrical";
    line = t.format();
    EXPECT_TRUE(line.contains(" humanize=0.00 humDetail=keys/lift notes=5 rests=1 "));
    EXPECT_TRUE(line.contains(" voic=[] motifHint=lyrical trend="));
}

TEST(CompositionTrace, headerComesFromGrooveAndProfile)
{
    GrooveStyle g;
    g.genre = "trap";
    g.seed = 77;
    g.bpm = 142.5f;
    // A root below zero wraps within the octave: -3 is pitch class 9, which is A.
    g.rootNote = -3;
    g.isMinor = false;
    g.scaleName = "Major";
    g.progressionName = "I-V-vi-IV";
    g.density = 0.625f;
    GenreProfile profile;
    profile.name = "trap";
    profile.melody.humanize = 0.3f;
    const auto t = makeTraceHeader(g, profile);
    EXPECT_EQ(t.key, "A major / Major");
    EXPECT_EQ(t.strategy, "unset");
    EXPECT_EQ(t.phrase, "AA");
    EXPECT_TRUE(t.format().contains(
        "genre=trap profile=trap strategy=unset seed=77 bpm=142.5 key=A major / Major prog=I-V-vi-IV density=0.63 "
        "humanize=0.30"));
    EXPECT_TRUE(t.format().contains(" motif=unset/unset "));
}

TEST(CompositionTrace, stampIsTheLocalTimeOnATwelveHourClock)
{
    struct Case
    {
        int year, month, day, hours, minutes, seconds;
        const char* expected;
    };
    // juce::Time counts months from 0, so 2 is March. Hour 0 and hour 12 both print as 12, with am
    // and pm telling them apart, and neither day nor hour is padded.
    const Case cases[] = {
        { 2026, 2, 5, 21, 7, 3, "5 Mar 2026 9:07:03pm" },
        { 2025, 0, 31, 0, 0, 9, "31 Jan 2025 12:00:09am" },
        { 2024, 11, 1, 12, 30, 0, "1 Dec 2024 12:30:00pm" },
        { 2024, 5, 15, 11, 59, 59, "15 Jun 2024 11:59:59am" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(traceTimestamp(juce::Time(c.year, c.month, c.day, c.hours, c.minutes, c.seconds, 0, true)),
                  c.expected);
}

TEST(CompositionTrace, twoTracedTakesLeaveTwoLinesAndTheLatestInTheTakeLog)
{
    CompositionTrace first;
    first.takeId = "TRP-00042-A";
    first.seed = 42;
    first.appendToTraceLog();

    CompositionTrace second = first;
    second.seed = 43;
    // Control characters turn into one space apiece, so "\r\n" leaves two spaces and the tab one.
    // Left in place, the line break would split the record in two.
    second.refRaw = "two\r\nlines\tand a tab";
    second.appendToTraceLog();

    const auto lines = crlfLines(compositionTraceFile());
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(textAfterStamp(lines[0]), first.format().toStdString());
    EXPECT_EQ(textAfterStamp(lines[1]), blankControlCharacters(second.format()).toStdString());
    EXPECT_TRUE(lines[1].contains("refRaw=[two  lines and a tab]"));

    // Both takes share an id, yet the take log holds one line, equal to the second trace: it is
    // replaced where the shared file is appended to.
    const auto takeLines = crlfLines(takeLogFile("TRP-00042-A"));
    ASSERT_EQ(takeLines.size(), 1);
    EXPECT_EQ(textAfterStamp(takeLines[0]), textAfterStamp(lines[1]));
}

TEST(CompositionTrace, takeIdsNameOnlyFilesInsideTheTakesFolder)
{
    CompositionTrace noTake;
    noTake.writeTakeLog();
    // An empty take id writes nothing and does not even create the folder.
    EXPECT_FALSE(takeLogsFolder().exists());

    struct Case
    {
        const char* takeId;
        const char* fileName;
    };
    // Slashes, backslashes, dots, colons, asterisks and line feeds each become a hyphen.
    // "../../escape" has six such characters in front, hence six hyphens and a file that stays
    // inside the folder.
    const Case cases[] = {
        { "TRP/00001\\A", "TRP-00001-A.log" },
        { "..", "--.log" },
        { "../../escape", "------escape.log" },
        { "a:b*c\nd", "a-b-c-d.log" },
    };
    for (const auto& c : cases)
    {
        CompositionTrace t;
        t.takeId = c.takeId;
        t.writeTakeLog();
        const auto file = takeLogsFolder().getChildFile(c.fileName);
        EXPECT_TRUE(file.existsAsFile()) << c.fileName;
        EXPECT_TRUE(file.isAChildOf(takeLogsFolder()));
    }
    // Four files for four ids shows that no two names collided and no extra file was left. Ids are
    // also cut at 64 characters, and writing a take log leaves the shared trace file alone.
    EXPECT_EQ(takeLogsFolder().getNumberOfChildFiles(juce::File::findFiles), 4);
    EXPECT_EQ(sanitisedTakeId(juce::String::repeatedString("x", 100)).length(), 64);
    EXPECT_FALSE(compositionTraceFile().exists());
}
