/*
 * Checks the names and files that belong to a generated take. makeTakeId builds the id from genre,
 * mood, reference, seed and variant, and takeLogFile turns such an id into a file in the takes
 * folder. appendListenRating adds one JSON line per rating to a file of its own and makes the
 * folder when it is needed, while the path functions only compute. The paths are compared with the
 * test home.
 */
#include "core/TakeLogs.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

TEST(TakeLogs, takeIdsNameGenreSeedAndVariant)
{
    struct Case
    {
        const char* genre;
        const char* mood;
        const char* reference;
        uint32_t seed;
        bool variantB;
        bool phaseA;
        const char* id;
    };
    // The number is the seed modulo 100000 with five digits, so 1234567 gives 34567 and seeds
    // 100000 apart share it. Seed 0 counts as 1, but 100000 still gives 00000. A dark mood or a
    // fitting reference turns HH into DHH. Only the hip hop and rap rows end in P or C for the
    // phase, while Afrobeats ignores it.
    const Case cases[] = {
        { "trap", "", "", 123, false, false, "TRP-00123-A" },
        { "trap", "", "", 1234567, true, false, "TRP-34567-B" },
        { "trap", "", "", 0, false, false, "TRP-00001-A" },
        { "trap", "", "", 100000, false, false, "TRP-00000-A" },
        { "trap", "", "", 4294967295u, false, false, "TRP-67295-A" },
        { "UK Drill", "", "", 5, false, false, "UKD-00005-A" },
        { "drill uk", "", "", 5, false, false, "UKD-00005-A" },
        { "Drill & Bass", "", "", 5, false, false, "DRL-00005-A" },
        { "Boom Bap", "", "", 5, false, false, "BB-00005-A" },
        { "R&B", "", "", 5, false, false, "RNB-00005-A" },
        { "Country", "", "", 5, false, false, "CTY-00005-A" },
        { "Deep House", "", "", 5, false, false, "HSE-00005-A" },
        { "EDM", "", "", 5, false, false, "HSE-00005-A" },
        { "Hip-Hop", "dark, confident", "", 42, false, true, "DHH-00042-A-P" },
        { "Hip-Hop", "happy", "", 42, true, false, "HH-00042-B-C" },
        { "rap", "chill", "kade morrow - night song", 42, false, true, "DHH-00042-A-P" },
        { "Afrobeats", "", "", 9, false, true, "AFR-00009-A" },
        { "lo", "", "", 9, false, false, "GEN-00009-A" },
        { "", "", "", 9, false, false, "GEN-00009-A" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(makeTakeId(c.genre, c.mood, c.reference, c.seed, c.variantB, c.phaseA), juce::String(c.id))
            << c.genre << " / " << c.mood;
}

TEST(TakeLogs, logFilesLieInsideTheTakesFolder)
{
    const auto takes = takeLogsFolder();
    EXPECT_EQ(logsFolder(), zarvik::test::testHome().getChildFile("Documents/ZARVIK Trelm/Logs"));
    EXPECT_EQ(compositionTraceFile().getFileName(), "composition-trace.log");
    EXPECT_EQ(takeLogFile("a/b"), takes.getChildFile("a-b.log"));
    EXPECT_EQ(takeLogFile("  TRP-00001-A "), takes.getChildFile("TRP-00001-A.log"));
    EXPECT_EQ(takeLogFile(""), takes.getChildFile("unknown.log"));
    // Both kinds of slash become hyphens, so the dots left over are just part of one file name.
    EXPECT_EQ(takeLogFile("..\\..\\x"), takes.getChildFile("..-..-x.log"));
    EXPECT_TRUE(takeLogFile("../../etc/passwd").isAChildOf(takes));
    EXPECT_FALSE(logsFolder().exists()); // path functions create nothing
}

TEST(TakeLogs, listenRatingsAppendOneClampedJsonLineEach)
{
    // Scores are limited to 1 to 5, so 9 is stored as 5 and -2 as 1. The tags lose only their
    // outer blanks.
    ASSERT_TRUE(appendListenRating("TRP-00001-A", 1, true, "trap", 9, "  punchy ,dark  "));
    ASSERT_TRUE(appendListenRating("TRP-00002-B", 2, false, "trap", -2, ""));

    const auto text = listenRatingsFile().loadFileAsString();
    EXPECT_TRUE(text.endsWith("\r\n"));
    juce::StringArray lines;
    // Splitting at the line feed leaves a carriage return on each line and an empty piece after
    // the last, hence the trim and the removal of empty strings.
    lines.addTokens(text, "\n", "");
    lines.removeEmptyStrings();
    ASSERT_EQ(lines.size(), 2);

    const auto first = juce::JSON::parse(lines[0].trim());
    EXPECT_EQ(first["takeId"].toString(), "TRP-00001-A");
    EXPECT_EQ((int) first["seed"], 1);
    EXPECT_EQ(first["engine"].toString(), "perf");
    EXPECT_EQ((int) first["score"], 5);
    EXPECT_EQ(first["tags"].toString(), "punchy ,dark");
    // The raw text is checked, because the parsed values do not show that the time comes first.
    EXPECT_TRUE(lines[0].startsWith("{\"ts\":"));

    const auto second = juce::JSON::parse(lines[1].trim());
    EXPECT_EQ(second["engine"].toString(), "legacy");
    EXPECT_EQ((int) second["score"], 1);
}

TEST(TakeLogs, listenRatingFailsWhenTheLogsFolderCannotBeMade)
{
    // A file where the Logs folder should be makes the folder impossible to create.
    const auto documents = zarvik::test::testHome().getChildFile("Documents/ZARVIK Trelm");
    ASSERT_TRUE(documents.createDirectory());
    ASSERT_TRUE(documents.getChildFile("Logs").replaceWithText("not a folder"));
    // Score 3 is in range, so the refusal comes from the folder and not from the rating.
    EXPECT_FALSE(appendListenRating("TRP-00001-A", 1, true, "trap", 3, ""));
}

TEST(TakeLogs, timestampsCarryMillisecondsAndOffset)
{
    // juce::Time counts months from 0, so 11 is December. The final true means local time, which
    // makes the offset depend on the machine.
    const auto stamp = isoTimestampWithOffset(juce::Time(2026, 11, 21, 9, 5, 7, 42, true));
    // 2026-12-21T09:05:07.042 followed by Z or a +hh:mm / -hh:mm offset.
    EXPECT_TRUE(stamp.startsWith("2026-12-21T09:05:07.042")) << stamp;
    // Date, time and milliseconds take 23 characters, so the rest is the offset alone.
    const auto tail = stamp.substring(23);
    EXPECT_TRUE(tail == "Z" || (tail.length() == 6 && (tail[0] == '+' || tail[0] == '-') && tail[3] == ':'))
        << stamp;
}
