#include "core/AppFolders.h"
#include "editor/AdBanner.h"
#include "support/DesktopEvents.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <map>

using zarvik::test::DesktopEvents;

namespace
{
void writeImage(const juce::File& file, juce::ImageFileFormat& format)
{
    juce::Image image(juce::Image::RGB, 32, 16, true);
    image.clear(image.getBounds(), juce::Colours::orange);
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    auto stream = file.createOutputStream();
    ASSERT_TRUE(stream != nullptr && format.writeImageToStream(image, *stream));
}

void writePng(const juce::File& file)
{
    juce::PNGImageFormat png;
    writeImage(file, png);
}

void writeJpeg(const juce::File& file)
{
    juce::JPEGImageFormat jpeg;
    writeImage(file, jpeg);
}

// JUCE reads GIFs but cannot write them: a one-pixel GIF, byte by byte.
void writeGif(const juce::File& file)
{
    static const unsigned char gif[] = {'G', 'I', 'F', '8', '9', 'a',  1, 0, 1, 0, 0x80, 0, 0, 0xff, 0x80,
                                        0,   0,   0,   0,   '!', 0xf9, 4, 0, 0, 0, 0,    0, 0, ',',  0,
                                        0,   0,   0,   1,   0,   1,    0, 0, 2, 2, 'D',  1, 0, ';'};
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE(file.replaceWithData(gif, sizeof(gif)));
}

void writeJunk(const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE(file.replaceWithText("not a picture"));
}

juce::File userAds()
{
    return AdBanner::userAdsFolder();
}

std::map<juce::String, AdItem> byId(const std::vector<AdItem>& items)
{
    std::map<juce::String, AdItem> map;
    for (const auto& item : items)
        map[item.id] = item;
    return map;
}

AdItem ad(const char* id, int kind, bool priority = false, float frequency = 1.0f)
{
    AdItem item;
    item.id = id;
    item.file = juce::String("/ads/") + id;
    item.kind = kind;
    item.priority = priority;
    item.frequency = frequency;
    return item;
}

juce::String ids(const std::vector<AdItem>& items)
{
    juce::StringArray out;
    for (const auto& item : items)
        out.add(item.id);
    return out.joinIntoString(",");
}

struct AdBannerTest : ::testing::Test
{
    // The program's own ads folder lies beside a fake program file inside the test home.
    juce::File program = zarvik::test::testHome().getChildFile("program");
    juce::File resourcesAds = program.getChildFile("Resources/Ads");

    void SetUp() override { setProgramModuleFileForTesting(program.getChildFile("bin/zarvik")); }
    void TearDown() override { setProgramModuleFileForTesting({}); }
};
} // namespace

TEST_F(AdBannerTest, adsJsonEntriesFollowTheKeyRules)
{
    const auto folder = userAds();
    writePng(folder.getChildFile("pics/a.png"));
    writePng(folder.getChildFile("b.PNG"));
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
        EXPECT_EQ(item.genres.joinIntoString(","), c.genres) << c.id;
        EXPECT_EQ(item.emotions.joinIntoString(","), c.emotions) << c.id;
    }
    EXPECT_EQ(items.size(), std::size(cases)) << "disabled, missing and outside files are skipped";
    EXPECT_EQ(items.at("targeted").link, "https://example.com/x");
    EXPECT_TRUE(items.at("targeted").priority);
    EXPECT_EQ(items.at("targeted").title, "Summer");
    EXPECT_EQ(items.at("defaults").file, folder.getChildFile("pics/a.png").getFullPathName());
}

TEST_F(AdBannerTest, dropFoldersTurnMediaFilesIntoAds)
{
    const auto folder = userAds();
    writePng(folder.getChildFile("Pictures/summer.png"));
    writeJunk(folder.getChildFile("Pictures/notes.txt"));
    writeJunk(folder.getChildFile("Pictures/clip.mp4"));
    writeJpeg(folder.getChildFile("Priority/launch.jpg"));
    writeJunk(folder.getChildFile("Videos/intro.webm"));
    writePng(folder.getChildFile("Pictures/nested/deep.png"));

    const auto items = readAdFolder(folder);
    EXPECT_EQ(ids(items), "Pictures-clip,Pictures-summer,Videos-intro,Priority-launch");
    const auto map = byId(items);
    EXPECT_EQ(map.at("Pictures-clip").kind, 1) << "a video in Pictures is still a video";
    EXPECT_EQ(map.at("Pictures-summer").title, "summer");
    EXPECT_FALSE(map.at("Pictures-summer").priority);
    EXPECT_FLOAT_EQ(map.at("Pictures-summer").durationSec, 8.0f);
    EXPECT_TRUE(map.at("Priority-launch").priority);
    EXPECT_FLOAT_EQ(map.at("Priority-launch").durationSec, 10.0f);
    EXPECT_FLOAT_EQ(map.at("Priority-launch").frequency, 2.0f);

    folder.getChildFile("ads.json").replaceWithText("[1, 2]");
    EXPECT_EQ(readAdFolder(folder).size(), 4u)
        << "an ads.json that is no object leaves the drop folders in charge";
}

TEST_F(AdBannerTest, theUserFolderOverridesTheProgramsAdWithTheSameId)
{
    writePng(resourcesAds.getChildFile("house.png"));
    writePng(resourcesAds.getChildFile("shared.png"));
    resourcesAds.getChildFile("ads.json")
        .replaceWithText(
            R"({"ads": [{"id": "shared", "file": "shared.png", "title": "program"}, {"id": "house", "file": "house.png"}]})");
    writeGif(userAds().getChildFile("mine.gif"));
    userAds()
        .getChildFile("ads.json")
        .replaceWithText(R"({"ads": [{"id": "shared", "file": "mine.gif", "title": "user"}]})");

    AdBanner banner;
    EXPECT_EQ(ids(banner.getSources()), "house,shared");
    EXPECT_EQ(byId(banner.getSources()).at("shared").title, "user");
    EXPECT_TRUE(banner.showsPicture()) << "a GIF decodes";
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
    EXPECT_EQ(normaliseContextText("  Hip-Hop / Rap "), "hip-hop");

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
    EXPECT_EQ(ids(buildAdPlaylist(sources, AdContext{}, random)),
              "clip,plain,clip,star,star,trap,trap,star,trap,trap,star");
    EXPECT_NE(ids(buildAdPlaylist(sources, AdContext{}, random)),
              "clip,plain,clip,star,star,trap,trap,star,trap,trap,star")
        << "the generator runs on; it is never reseeded";
}

TEST(AdPlaylist, spreadingAlternatesPicturesAndVideosAsFarAsTheMixAllows)
{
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

TEST_F(AdBannerTest, onlyUndecodablePicturesEndOnTheEmptyStateAfterOnePass)
{
    writeJunk(userAds().getChildFile("Pictures/a.webp"));
    writeJunk(userAds().getChildFile("Pictures/b.webp"));
    writeJunk(userAds().getChildFile("Pictures/c.png"));

    AdBanner banner;
    ASSERT_EQ(banner.getSources().size(), 3u);
    EXPECT_EQ(banner.getPlaylistIndex(), (int)banner.getPlaylist().size() - 1)
        << "one pass over the playlist";
    EXPECT_EQ(banner.messageText(), AdBanner::emptyStateText());
    EXPECT_EQ(banner.badgeText(), "");
    EXPECT_FALSE(banner.isShowingAd());
}

TEST_F(AdBannerTest, withoutAdsTheBannerSaysHowToAddThemAndWritesItsReadmeOnce)
{
    AdBanner banner;
    EXPECT_EQ(banner.messageText(), AdBanner::emptyStateText());
    EXPECT_EQ(banner.badgeText(), "");
    EXPECT_FALSE(banner.showsLinkHint());
    for (const auto* name : {"Pictures", "Videos", "Priority"})
        EXPECT_TRUE(userAds().getChildFile(name).isDirectory()) << name;

    const auto readme = userAds().getChildFile("README.txt");
    const auto text = readme.loadFileAsString();
    EXPECT_TRUE(text.startsWith(juce::String::fromUTF8("ZARVIK Trelm \xe2\x80\x94 Ad drop folders\r\n"
                                                       "================================\r\n")));
    EXPECT_EQ(juce::StringArray::fromTokens(text, "\n", {}).size(), 9) << "eight lines and the end";
    EXPECT_EQ(text.replace("\r\n", "").containsChar('\n'), false) << "every line ends in CR LF";
    EXPECT_TRUE(text.contains("\r\n\r\nOr drop media here"));

    readme.replaceWithText("my own notes");
    AdBanner second;
    EXPECT_EQ(readme.loadFileAsString(), "my own notes");
}

TEST_F(AdBannerTest, videosShowTheirPosterElseATextCard)
{
    const auto json = userAds().getChildFile("ads.json");
    writeJunk(userAds().getChildFile("teaser.mp4"));
    json.replaceWithText(R"({"ads": [{"file": "teaser.mp4", "priority": true, "durationSec": 30}]})");
    {
        AdBanner banner;
        EXPECT_EQ(banner.messageText(), juce::String::fromUTF8("teaser.mp4  \xc2\xb7  priority video"));
        EXPECT_EQ(banner.badgeText(), juce::String::fromUTF8("AD \xe2\x98\x85"));
        EXPECT_FALSE(banner.showsPicture());
        EXPECT_NEAR((double)(banner.cardEndTime() - juce::Time::getMillisecondCounter()), 30000.0, 1000.0);
    }
    json.replaceWithText(R"({"ads": [{"file": "teaser.mp4", "title": "Teaser", "durationSec": 1}]})");
    {
        AdBanner banner;
        EXPECT_EQ(banner.messageText(), juce::String::fromUTF8("Teaser  \xc2\xb7  video"));
        EXPECT_EQ(banner.badgeText(), "AD");
        EXPECT_NEAR((double)(banner.cardEndTime() - juce::Time::getMillisecondCounter()), 12000.0, 1000.0)
            << "a card of a second or less lasts 12 s";
    }
    writePng(userAds().getChildFile("teaser.png"));
    AdBanner banner;
    EXPECT_TRUE(banner.showsPicture()) << "the picture beside the video stands in for it";
    EXPECT_EQ(banner.messageText(), "");
}

TEST_F(AdBannerTest, aClickOpensOnlyWebLinksAndADragOpensNothing)
{
    writePng(userAds().getChildFile("poster.png"));
    struct Case
    {
        const char* link;
        bool opens;
    };
    const Case cases[] = {
        {"https://example.com/offer", true},
        {"http://example.com", true},
        {"file:///etc/passwd", false},
        {"mailto:a@example.com", false},
        {"a@example.com", false},
        {"javascript:alert(1)", false},
        {"", false},
    };
    for (const auto& c : cases)
    {
        auto entry = std::make_unique<juce::DynamicObject>();
        entry->setProperty("id", "poster");
        entry->setProperty("file", "poster.png");
        entry->setProperty("link", c.link);
        juce::Array<juce::var> list;
        list.add(juce::var(entry.release()));
        auto root = std::make_unique<juce::DynamicObject>();
        root->setProperty("ads", list);
        userAds().getChildFile("ads.json").replaceWithText(juce::JSON::toString(juce::var(root.release())));

        AdBanner banner;
        banner.setSize(600, 120);
        juce::StringArray opened;
        banner.openLink = [&](const juce::URL& url) { opened.add(url.toString(false)); };
        ASSERT_TRUE(banner.showsPicture()) << c.link;
        EXPECT_EQ(banner.showsLinkHint(), c.opens) << c.link;

        DesktopEvents events(banner);
        events.drag({100.0f, 60.0f}, {300.0f, 60.0f});
        EXPECT_TRUE(opened.isEmpty()) << c.link << ": a drag opens nothing";
        events.click({300.0f, 60.0f});
        EXPECT_EQ(opened.size(), c.opens ? 1 : 0) << c.link;
        if (c.opens)
        {
            EXPECT_EQ(opened[0], c.link);
        }
    }
}

TEST_F(AdBannerTest, aPictureGivesWayToTheNextWhenItsTimeRunsOut)
{
    writePng(userAds().getChildFile("a.png"));
    writePng(userAds().getChildFile("b.png"));
    userAds()
        .getChildFile("ads.json")
        .replaceWithText(
            R"({"ads": [{"id": "a", "file": "a.png", "durationSec": 1}, {"id": "b", "file": "b.png", "durationSec": 1}]})");
    AdBanner banner;
    ASSERT_EQ(banner.getPlaylist().size(), 2u);
    ASSERT_EQ(banner.getPlaylistIndex(), 0);
    const auto first = banner.currentAd().id;
    EXPECT_NEAR((double)(banner.cardEndTime() - juce::Time::getMillisecondCounter()), 1000.0, 200.0);
    ASSERT_TRUE(zarvik::test::runMessagesUntil([&] { return banner.getPlaylistIndex() == 1; }, 5000));
    EXPECT_NE(banner.currentAd().id, first);
    EXPECT_TRUE(banner.showsPicture());
}
