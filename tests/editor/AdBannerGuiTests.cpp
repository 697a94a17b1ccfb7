#include "core/AppFolders.h"
#include "editor/AdBanner.h"
#include "editor/AdFixtures.h"
#include "support/DesktopEvents.h"
#include "support/StandInOpener.h"
#include "support/StateWait.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace zarvik::test;

namespace
{
juce::File userAds()
{
    return AdBanner::userAdsFolder();
}

// Points the program's location at a fake file, so that ads installed beside the real test program
// cannot join the lists.
struct AdBannerTest : ::testing::Test
{
    // The program's own ads folder lies beside a fake program file inside the test home.
    juce::File program = zarvik::test::testHome().getChildFile("program");
    // Members are initialised in the order of their declaration, so program has to stay above this
    // one.
    juce::File resourcesAds = program.getChildFile("Resources/Ads");

    void SetUp() override { setProgramModuleFileForTesting(program.getChildFile("bin/zarvik")); }
    // The override is held outside the fixture and would reach later tests if it were not taken
    // back.
    void TearDown() override { setProgramModuleFileForTesting({}); }
};
} // namespace

TEST_F(AdBannerTest, theUserFolderOverridesTheProgramsAdWithTheSameId)
{
    writePng(resourcesAds.getChildFile("house.png"));
    writePng(resourcesAds.getChildFile("shared.png"));
    resourcesAds.getChildFile("ads.json")
        .replaceWithText(
            R"({"ads": [{"id": "shared", "file": "shared.png", "title": "program"}, {"id": "house", "file": "house.png"}]})");
    // The file name differs from the program's shared.png on purpose: only the id links the two
    // entries.
    writeGif(userAds().getChildFile("mine.gif"));
    userAds()
        .getChildFile("ads.json")
        .replaceWithText(R"({"ads": [{"id": "shared", "file": "mine.gif", "title": "user"}]})");

    AdBanner banner;
    EXPECT_EQ(ids(banner.getSources()), "house,shared");
    EXPECT_EQ(byId(banner.getSources()).at("shared").title, "user");
    EXPECT_TRUE(banner.showsPicture()) << "a GIF decodes";
}

TEST_F(AdBannerTest, onlyUndecodablePicturesEndOnTheEmptyStateAfterOnePass)
{
    // The endings are enough to make these files sources. That they are no pictures shows only
    // when the banner tries to decode them.
    writeJunk(userAds().getChildFile("Pictures/a.webp"));
    writeJunk(userAds().getChildFile("Pictures/b.webp"));
    writeJunk(userAds().getChildFile("Pictures/c.png"));

    AdBanner banner;
    ASSERT_EQ(banner.getSources().size(), 3u);
    // Resting on the last index means the banner gave up after one round. Without that limit it
    // would go from one broken picture to the next without end.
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
    // With the CR LF pairs taken out, a line feed that is left must have stood alone.
    EXPECT_EQ(text.replace("\r\n", "").containsChar('\n'), false) << "every line ends in CR LF";
    EXPECT_TRUE(text.contains("\r\n\r\nOr drop media here"));

    readme.replaceWithText("my own notes");
    // The first banner wrote the readme, so a second one is needed to show that an existing file
    // keeps the user's text.
    AdBanner second;
    EXPECT_EQ(readme.loadFileAsString(), "my own notes");
}

TEST_F(AdBannerTest, videosShowTheirPosterElseATextCard)
{
    const auto json = userAds().getChildFile("ads.json");
    // Junk will do for the video, as the card is made from the ad's entry and not from the film.
    writeJunk(userAds().getChildFile("teaser.mp4"));
    json.replaceWithText(R"({"ads": [{"file": "teaser.mp4", "priority": true, "durationSec": 30}]})");
    {
        AdBanner banner;
        EXPECT_EQ(banner.messageText(), juce::String::fromUTF8("teaser.mp4  \xc2\xb7  priority video"));
        EXPECT_EQ(banner.badgeText(), juce::String::fromUTF8("AD \xe2\x98\x85"));
        EXPECT_FALSE(banner.showsPicture());
        // The tolerance of one second covers the time between the banner's construction and this
        // line.
        EXPECT_NEAR((double)(banner.cardEndTime() - juce::Time::getMillisecondCounter()), 30000.0, 1000.0);
    }
    json.replaceWithText(R"({"ads": [{"file": "teaser.mp4", "title": "Teaser", "durationSec": 1}]})");
    {
        AdBanner banner;
        EXPECT_EQ(banner.messageText(), juce::String::fromUTF8("Teaser  \xc2\xb7  video"));
        EXPECT_EQ(banner.badgeText(), "AD");
        // The longer time is for text cards: a picture with durationSec 1 does leave after one
        // second, as a later test checks.
        EXPECT_NEAR((double)(banner.cardEndTime() - juce::Time::getMillisecondCounter()), 12000.0, 1000.0)
            << "a card of a second or less lasts 12 s";
    }
    // The poster is found by its name, teaser with a picture ending, while ads.json still lists
    // only the video.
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
        // juce::var takes over the counted object, so release has to give it up, or it would be
        // deleted twice.
        list.add(juce::var(entry.release()));
        auto root = std::make_unique<juce::DynamicObject>();
        root->setProperty("ads", list);
        userAds().getChildFile("ads.json").replaceWithText(juce::JSON::toString(juce::var(root.release())));

        AdBanner banner;
        // A banner without a size has no area to hit. At 600 by 120 the point 300, 60 is its
        // middle.
        banner.setSize(600, 120);
        juce::StringArray opened;
        // Recording the link here keeps the test from starting a browser.
        banner.openLink = [&](const juce::URL& url) { opened.add(url.toString(false)); };
        ASSERT_TRUE(banner.showsPicture()) << c.link;
        EXPECT_EQ(banner.showsLinkHint(), c.opens) << c.link;

        DesktopEvents events(banner);
        // The drag begins and ends inside the banner, so a release over the ad is not enough to
        // count as a click.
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
    // The id is noted instead of assumed, so the test does not depend on which of the two ads
    // comes first.
    const auto first = banner.currentAd().id;
    EXPECT_NEAR((double)(banner.cardEndTime() - juce::Time::getMillisecondCounter()), 1000.0, 200.0);
    // The change arrives through the message loop, so messages must run during the wait.
    ASSERT_TRUE(zarvik::test::runMessagesUntil([&] { return banner.getPlaylistIndex() == 1; }, zarvik::test::stateDeadlineMs));
    EXPECT_NE(banner.currentAd().id, first);
    EXPECT_TRUE(banner.showsPicture());
}

TEST_F(AdBannerTest, aClickHandsOnlyAWellFormedLinkToTheOpenerAsOneArgument)
{
    // openLink is not replaced in this test, so an accepted link takes the program's own way to
    // the opener.
    StandInOpener opener;
    writePng(userAds().getChildFile("poster.png"));
    // Two of the links hold shell text that would create this file if anything expanded it.
    const auto marker = zarvik::test::testHome().getChildFile("x");
    const struct
    {
        const char* link;
        bool opens;
    } cases[] = {
        {"https://example.invalid/p$(touch${IFS}$HOME/x)", false},
        {"https://example.invalid/a b", false},
        {"https://example.invalid/\"$(touch $HOME/x)\"", false},
        {"https://example.com/offer?utm=ad&id=7", true},
    };
    for (const auto& c : cases)
    {
        // JSON::toString adds the quotes and escapes those inside the link, which one of the rows
        // needs.
        userAds().getChildFile("ads.json").replaceWithText(
            "{\"ads\": [{\"id\": \"poster\", \"file\": \"poster.png\", \"link\": " + juce::JSON::toString(c.link) + "}]}");
        AdBanner banner;
        banner.setSize(600, 120);
        ASSERT_TRUE(banner.showsPicture()) << c.link;
        EXPECT_EQ(banner.showsLinkHint(), c.opens) << c.link;
        DesktopEvents(banner).click({300.0f, 60.0f});
        if (c.opens)
        {
            EXPECT_EQ(opener.awaitArguments(), juce::StringArray(c.link));
        }
    }
    EXPECT_FALSE(marker.exists());
}

TEST_F(AdBannerTest, aLinkClickHeldStillOpensOnce)
{
    writePng(userAds().getChildFile("poster.png"));
    userAds().getChildFile("ads.json").replaceWithText(
        R"({"ads": [{"id": "poster", "file": "poster.png", "link": "https://example.com/offer"}]})");
    AdBanner banner;
    banner.setSize(600, 120);
    int opened = 0;
    banner.openLink = [&](const juce::URL&) { ++opened; };
    ASSERT_TRUE(banner.showsPicture());

    DesktopEvents events(banner);
    // A long press is still a click: what rules a click out is the distance moved, not the time
    // held.
    events.slowClick({300.0f, 60.0f}, 500);
    EXPECT_EQ(opened, 1);
    events.drag({300.0f, 60.0f}, {310.0f, 60.0f});
    EXPECT_EQ(opened, 1) << "a 10 px drag opens nothing";
}
