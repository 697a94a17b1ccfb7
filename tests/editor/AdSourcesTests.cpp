/*
 * Checks the way from a folder on disk to the ads a banner plays. readAdFolder turns an ads.json
 * list, or the drop folders when that file gives no usable object, into items with clamped values.
 * adWeight and adCopies rate an item against the genre, emotion and tempo of an AdContext.
 * buildAdPlaylist drops mismatched items, repeats the others by their copies and orders them with
 * the Lcg48 it is handed, whose state moves on with the call. spreadAdKinds, the alternation of
 * pictures and videos, is also tested alone.
 */
#include "editor/AdBanner.h"
#include "editor/AdFixtures.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace zarvik::test;

namespace
{
struct AdFolderTest : ::testing::Test
{
    juce::File folder = testHome().getChildFile("ads");
};
} // namespace

TEST_F(AdFolderTest, adsJsonEntriesFollowTheKeyRules)
{

    writePng(folder.getChildFile("pics/a.png"));
    writePng(folder.getChildFile("b.PNG"));
    // This picture exists but lies beside the ads folder, so the "absolute" entry below is dropped
    // for its location and not because its file is missing.
    writePng(zarvik::test::testHome().getChildFile("outside.png"));
    folder.getChildFile("ads.json")
        .replaceWithText(R"({"ads": [
        {"id": "defaults", "file": "pics/a.png"},
        {"id": "short", "file": "pics/a.png", "durationSec": 0.5, "frequency": 0.01, "bpmMin": -5, "bpmMax": 0},
        {"id": "long", "file": "pics/a.png", "durationSec": 500, "frequency": 50, "bpmMin": 400, "bpmMax": 999},
        {"id": "zero", "file": "pics/a.png", "durationSec": 0, "frequency": -1, "bpmMin": 150, "bpmMax": 200},
        {"id": "targeted", "file": "pics/a.png", "genres": [" Trap ", "trap", "DRILL", 5], "emotions": ["Dark "],
         "link": "  https://example.com/x  ", "priority": true, "title": "Summer"},
        {"id": "said video", "file": "pics/a.png", "kind": "VIDEO"},
        {"id": "other kind", "file": "b.PNG", "kind": "banner"},
        {"file": "b.PNG"},
        {"id": "disabled", "file": "pics/a.png", "enabled": false},
        {"id": "missing", "file": "pics/none.png"},
        {"id": "no file"},
        {"id": "dot dot", "file": "../../outside.png"},
        {"id": "absolute", "file": ")" +
                         zarvik::test::testHome().getChildFile("outside.png").getFullPathName() + R"("},
        {"id": "drive", "file": "C:/outside.png"},
        "not an object"
    ]})");
    const auto items = byId(readAdFolder(folder));

    struct Case
    {
        const char* id;
        float duration, frequency;
        int bpmMin, bpmMax, kind;
        const char* genres;
        const char* emotions;
    };
    // Numbers outside a range move to its nearest limit: 0.5 s becomes 1, 500 s becomes 120,
    // frequency 0.01 becomes 0.1 and 50 becomes 20. A duration of 0 or a frequency of -1 falls
    // back to the defaults 8 and 1 instead. A bpmMin of 400 stops at 300 and a bpmMax of 999 at
    // 400, while a bpmMax of 0 reads as 300. Kind 1 is a video, and the word VIDEO wins over the
    // .png extension. The entry without an id is called b after its file.
    const Case cases[] = {
        {"defaults", 8.0f, 1.0f, 0, 300, 0, "", ""},
        {"short", 1.0f, 0.1f, 0, 300, 0, "", ""},
        {"long", 120.0f, 20.0f, 300, 400, 0, "", ""},
        {"zero", 8.0f, 1.0f, 150, 200, 0, "", ""},
        {"targeted", 8.0f, 1.0f, 0, 300, 0, "trap,drill", "dark"},
        {"said video", 8.0f, 1.0f, 0, 300, 1, "", ""},
        {"other kind", 8.0f, 1.0f, 0, 300, 0, "", ""},
        {"b", 8.0f, 1.0f, 0, 300, 0, "", ""},
    };
    for (const auto& c : cases)
    {
        ASSERT_EQ(items.count(c.id), 1u) << c.id;
        const auto& item = items.at(c.id);
        EXPECT_FLOAT_EQ(item.durationSec, c.duration) << c.id;
        EXPECT_FLOAT_EQ(item.frequency, c.frequency) << c.id;
        EXPECT_EQ(item.bpmMin, c.bpmMin) << c.id;
        EXPECT_EQ(item.bpmMax, c.bpmMax) << c.id;
        EXPECT_EQ(item.kind, c.kind) << c.id;
        // Tags are trimmed, lower-cased and rid of repeats and non-strings, so " Trap ", "trap",
        // "DRILL" and 5 come out as "trap,drill".
        EXPECT_EQ(item.genres.joinIntoString(","), c.genres) << c.id;
        EXPECT_EQ(item.emotions.joinIntoString(","), c.emotions) << c.id;
    }
    // Eight of the fifteen entries survive. The loop looks up expected ids only, so it takes this
    // count to notice an entry that was let in by mistake.
    EXPECT_EQ(items.size(), std::size(cases)) << "disabled, missing and outside files are skipped";
    EXPECT_EQ(items.at("targeted").link, "https://example.com/x");
    EXPECT_TRUE(items.at("targeted").priority);
    EXPECT_EQ(items.at("targeted").title, "Summer");
    EXPECT_EQ(items.at("defaults").file, folder.getChildFile("pics/a.png").getFullPathName());
}

TEST_F(AdFolderTest, dropFoldersTurnMediaFilesIntoAds)
{

    writePng(folder.getChildFile("Pictures/summer.png"));
    writeJunk(folder.getChildFile("Pictures/notes.txt"));
    writeJunk(folder.getChildFile("Pictures/clip.mp4"));
    writeJpeg(folder.getChildFile("Priority/launch.jpg"));
    writeJunk(folder.getChildFile("Videos/intro.webm"));
    writePng(folder.getChildFile("Pictures/nested/deep.png"));

    const auto items = readAdFolder(folder);
    // An id is the folder name, a dash and the file name without its extension. The text file and
    // the nested picture are left out, and the Priority folder comes after Pictures and Videos.
    EXPECT_EQ(ids(items), "Pictures-clip,Pictures-summer,Videos-intro,Priority-launch");
    const auto map = byId(items);
    EXPECT_EQ(map.at("Pictures-clip").kind, 1) << "a video in Pictures is still a video";
    EXPECT_EQ(map.at("Pictures-summer").title, "summer");
    EXPECT_FALSE(map.at("Pictures-summer").priority);
    EXPECT_FLOAT_EQ(map.at("Pictures-summer").durationSec, 8.0f);
    EXPECT_TRUE(map.at("Priority-launch").priority);
    EXPECT_FLOAT_EQ(map.at("Priority-launch").durationSec, 10.0f);
    EXPECT_FLOAT_EQ(map.at("Priority-launch").frequency, 2.0f);

    // This is valid JSON, so it is the array at the root that sends the reader back to the drop
    // folders.
    folder.getChildFile("ads.json").replaceWithText("[1, 2]");
    EXPECT_EQ(readAdFolder(folder).size(), 4u)
        << "an ads.json that is no object leaves the drop folders in charge";
}

TEST(AdPlaylist, weightsDecideHowManyCopiesAnAdGets)
{
    const AdContext context; // trap, dark, 140 BPM
    auto priority = ad("priority", 0, true);
    auto plain = ad("plain", 0);
    auto matched = ad("matched", 0);
    matched.genres = {"trap"};
    matched.emotions = {"dark"};
    matched.bpmMin = 100;
    matched.bpmMax = 180;
    auto heavy = ad("heavy", 0, false, 20.0f);
    struct Case
    {
        AdItem item;
        double weight;
        int copies;
    };
    // Against plain's 1.4667, priority adds 3 and the frequency of 20 adds 19. Copies are whole
    // numbers with a ceiling: 4.4667 gives 4 and 20.4667 gives 12, not 20.
    const Case cases[] = {{priority, 4.4667, 4}, {plain, 1.4667, 1}, {matched, 4.0, 4}, {heavy, 20.4667, 12}};
    for (const auto& c : cases)
    {
        EXPECT_NEAR(adWeight(c.item, context), c.weight, 1e-3) << c.item.id;
        EXPECT_EQ(adCopies(c.item, context), c.copies) << c.item.id;
    }
}

TEST(AdPlaylist, targetingDropsAdsMeantForOtherWorkUnlessTheyHavePriority)
{
    AdContext context;
    context.genre = normaliseContextText("Trap, Drill");
    context.emotion = normaliseContextText("dark, confident");
    ASSERT_EQ(context.genre, "trap");
    ASSERT_EQ(context.emotion, "dark");
    // Text is cut at the first comma or slash, then trimmed and lower-cased; the hyphen is no
    // separator.
    EXPECT_EQ(normaliseContextText("  Hip-Hop / Rap "), "hip-hop");

    // The context stays at 140 BPM, so a minimum of 150 excludes fast but not its priority copy. A
    // wrong genre alone excludes house, while darkHouse stays because its emotion matches.
    auto fast = ad("fast", 0);
    fast.bpmMin = 150;
    auto fastPriority = fast;
    fastPriority.id = "fastPriority";
    fastPriority.priority = true;
    auto house = ad("house", 0);
    house.genres = {"house"};
    auto darkHouse = house;
    darkHouse.id = "darkHouse";
    darkHouse.emotions = {"dark"};
    auto off = ad("off", 0);
    off.enabled = false;

    Lcg48 random(AdBanner::shuffleSeed);
    const auto playlist = buildAdPlaylist({fast, fastPriority, house, darkHouse, off}, context, random);
    // The playlist holds several copies in shuffled order, so ids are made unique and sorted
    // before they are compared.
    juce::StringArray kept;
    for (const auto& item : playlist)
        kept.addIfNotAlreadyThere(item.id);
    kept.sort(false);
    EXPECT_EQ(kept.joinIntoString(","), "darkHouse,fastPriority");
}

TEST(AdPlaylist, theBannersSeedGivesAFixedOrder)
{
    auto trap = ad("trap", 0);
    trap.genres = {"trap"};
    trap.emotions = {"dark"};
    trap.bpmMin = 100;
    trap.bpmMax = 180;
    auto house = ad("house", 0);
    house.genres = {"house"};
    const std::vector<AdItem> sources = {ad("plain", 0), ad("star", 0, true), ad("clip", 1, false, 2.0f),
                                         trap, house};
    Lcg48 random(AdBanner::shuffleSeed);
    // The eleven entries are two clips, one plain, four stars and four traps; house does not fit
    // the default context. Both clips are videos, so they are parted by a picture and the surplus
    // pictures follow.
    EXPECT_EQ(ids(buildAdPlaylist(sources, AdContext{}, random)),
              "clip,plain,clip,star,star,trap,trap,star,trap,trap,star");
    EXPECT_NE(ids(buildAdPlaylist(sources, AdContext{}, random)),
              "clip,plain,clip,star,star,trap,trap,star,trap,trap,star")
        << "the generator runs on; it is never reseeded";
}

TEST(AdPlaylist, spreadingAlternatesPicturesAndVideosAsFarAsTheMixAllows)
{
    // The more frequent kind leads and its surplus trails: three P and one V give PVPP. Lists of
    // one kind and the empty list come back unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"PPVP", "PVPP"}, {"PPPVV", "PVPVP"}, {"PVP", "PVP"}, {"VVV", "VVV"}, {"PP", "PP"}, {"", ""},
    };
    for (const auto& [before, after] : cases)
    {
        std::vector<AdItem> playlist;
        for (const char* k = before; *k != 0; ++k)
            playlist.push_back(ad(*k == 'V' ? "V" : "P", *k == 'V' ? 1 : 0));
        spreadAdKinds(playlist);
        juce::String kinds;
        for (const auto& item : playlist)
            kinds << (item.kind == 1 ? "V" : "P");
        EXPECT_EQ(kinds, after) << before;
    }
}

TEST_F(AdFolderTest, aDeepAdsJsonFallsBackToTheDropFoldersAndLongNumbersStayInRange)
{
    writePng(folder.getChildFile("Pictures/drop.png"));
    // The first text nests 300000 arrays, which a parser recursing without a limit could not
    // survive. The second holds numbers too large for an int or a double.
    const juce::String texts[] = {
        juce::String::repeatedString("[", 300000),
        R"({"ads": [{"id": "n", "file": "Pictures/drop.png", "bpmMin": 99999999999999999999999,
                     "durationSec": 1e999, "frequency": -123456789012345678901234567890}]})",
    };
    for (const auto& text : texts)
    {
        folder.getChildFile("ads.json").replaceWithText(text);
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto items = readAdFolder(folder);
        EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - start, 1000.0);
        EXPECT_EQ(items.size(), 1u);
    }
}
