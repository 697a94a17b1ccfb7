/*
 * Runs AdSync against a server on this machine that offers a JSON manifest and the files it lists.
 * publish prepares both, a sync brings the local ads folder in line with them, and the tests check
 * the returned result, the files on disk, the recorded version and the number of requests. Folder
 * contents and the ZARVIK_ADS_PUSH_URL variable outlive a single test, so SetUp resets both each
 * time. All tests but one call the blocking syncNow; the last path goes through a thread pool and
 * the message thread.
 */
#include "online/AdSync.h"
#include "online/MessageThreadWait.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

using namespace zarvik::test;

namespace
{
constexpr const char* feedPath = "/feed/push.json";

struct AdFile
{
    juce::String path;
    juce::String body;
    // When false, the manifest lists size 0, which the sync takes as "size not known" and does not
    // compare.
    bool listSize = true;
};

struct AdSyncTest : ::testing::Test
{
    LoopbackHttpServer server;
    juce::File ads;

    void SetUp() override
    {
        ::setenv("ZARVIK_ADS_PUSH_URL", (server.baseUrl() + feedPath).toRawUTF8(), 1);
        ads = AdSync::adsFolder();
        // Deletes everything beside the ads folder too, so adsFolder() must resolve to a place the
        // tests may empty.
        ads.getParentDirectory().deleteRecursively();
        // Only the parent is made again; the sync has to create the ads folder and its subfolders
        // itself.
        ads.getParentDirectory().createDirectory();
    }

    // Publishes a manifest of version and serves each file's body beside the feed.
    void publish(int version, const std::vector<AdFile>& files, const juce::String& baseUrl = {})
    {
        juce::StringArray entries;
        for (const auto& file : files)
        {
            // The path goes through the JSON writer because a raw backslash would start an escape:
            // "Videos\b.mp4" would otherwise be read with a backspace in it. Sizes count UTF-8
            // bytes, not characters.
            entries.add("{\"path\":" + juce::JSON::toString(file.path) + ",\"size\":"
                        + juce::String(file.listSize ? file.body.getNumBytesAsUTF8() : 0) + "}");
            // Files are served under forward slashes, whichever separator the manifest uses.
            server.setReply("/feed/" + file.path.replaceCharacter('\\', '/'), 200, file.body);
        }
        // baseUrl is left out unless given, so by default the files are looked for beside the
        // manifest.
        server.setReply(feedPath, 200,
                        "{\"adsVersion\":" + juce::String(version) + ",\"updated\":\"2024-06-01\""
                            + (baseUrl.isEmpty() ? juce::String() : ",\"baseUrl\":\"" + baseUrl + "\"")
                            + ",\"files\":[" + entries.joinIntoString(",") + "]}");
    }

    // Counts all requests except those for the manifest, which even an idle sync fetches.
    int mediaRequests() const { return server.requestCount() - server.requestCount(feedPath); }
};

void expectResult(const AdSync::Result& result, bool ok, bool changed, int version, const juce::String& message)
{
    EXPECT_EQ(result.ok, ok) << message;
    EXPECT_EQ(result.changed, changed) << message;
    EXPECT_EQ(result.adsVersion, version) << message;
    EXPECT_EQ(result.message, message);
}
} // namespace

TEST_F(AdSyncTest, aNewVersionDownloadsEveryFileThroughPartialFilesAndAnUnchangedOneNothing)
{
    // The second entry combines a backslash path with an unknown size; both must still lead to
    // Videos/b.mp4.
    publish(7, { { "Pictures/a.png", "PNG-A" }, { "Videos\\b.mp4", "MP4-B", false }, { "Priority/c.jpg", "JPG-C" } });
    ads.getChildFile("Pictures").createDirectory();
    // A leftover partial file must neither block the new download nor remain afterwards.
    ASSERT_TRUE(ads.getChildFile("Pictures/a.png.partial").replaceWithText("left from a broken sync"));

    expectResult(AdSync::syncNow(), true, true, 7, "Pushed 3 ad file(s) v7");
    EXPECT_EQ(ads.getChildFile("Pictures/a.png").loadFileAsString(), "PNG-A");
    EXPECT_EQ(ads.getChildFile("Videos/b.mp4").loadFileAsString(), "MP4-B");
    EXPECT_EQ(ads.getChildFile("Priority/c.jpg").loadFileAsString(), "JPG-C");
    EXPECT_EQ(ads.findChildFiles(juce::File::findFiles, true, "*.partial").size(), 0);
    EXPECT_EQ(server.requestCount("/feed/Pictures/a.png"), 1) << "files lie beside the feed by default";
    EXPECT_EQ(server.requests().front().header("User-Agent"), "ZARVIKTrelm/2.0 (ad sync)");
    const auto state = juce::JSON::parse(AdSync::pushStateFile());
    EXPECT_EQ(static_cast<int>(state.getProperty("adsVersion", 0)), 7);
    EXPECT_EQ(state.getProperty("updated", {}).toString(), "2024-06-01");
    EXPECT_FALSE(AdSync::pushStateFile().loadFileAsString().containsChar('\n')) << "single-line JSON";

    const auto stateText = AdSync::pushStateFile().loadFileAsString();
    // Counting starts again here, so the next sync's requests are not mixed with the first three
    // downloads.
    server.clearRequests();
    expectResult(AdSync::syncNow(), true, false, 7, "Ads up to date");
    EXPECT_EQ(mediaRequests(), 0);
    EXPECT_EQ(AdSync::pushStateFile().loadFileAsString(), stateText) << "nothing written";

    // A file of the wrong size is fetched again even at the same version.
    ASSERT_TRUE(ads.getChildFile("Priority/c.jpg").replaceWithText("JPG"));
    // Only this file is fetched: it has 3 bytes where 5 are listed. The video has no listed size,
    // so being present is enough for it.
    expectResult(AdSync::syncNow(), true, true, 7, "Pushed 1 ad file(s) v7");
    EXPECT_EQ(ads.getChildFile("Priority/c.jpg").loadFileAsString(), "JPG-C");
}

TEST_F(AdSyncTest, pathsOutsideTheAdsFolderAndFilesThatAreNoMediaAreSkipped)
{
    // Entries that climb out of the ads folder would land here, so the checks look for them in
    // this place.
    const auto appFolder = ads.getParentDirectory();
    // Of these ten entries two are accepted: the picture and ads.json at the top level. The same
    // extension is refused for the other two JSON entries.
    publish(3, { { "../x.png", "X" },
                 { "/x.png", "X" },
                 { "C:/x.png", "X" },
                 { "Pictures/../../y.png", "Y" },
                 { "Pictures/run.sh", "#!/bin/sh" },
                 { "Pictures/page.html", "<html>" },
                 { "push_state.json", "{\"adsVersion\":99}" },
                 { "Pictures/b.json", "{}" },
                 { "ads.json", "{\"ads\":[]}" },
                 { "Pictures/ok.webp", "WEBP" } });

    // Refused entries are passed over and not counted as failures, so the result is still ok and
    // the version is recorded.
    expectResult(AdSync::syncNow(), true, true, 3, "Pushed 2 ad file(s) v3");
    EXPECT_EQ(mediaRequests(), 2) << "only the banner catalogue and the picture were fetched";
    EXPECT_TRUE(ads.getChildFile("Pictures/ok.webp").existsAsFile());
    EXPECT_TRUE(ads.getChildFile("ads.json").existsAsFile());
    EXPECT_FALSE(appFolder.getChildFile("x.png").exists());
    EXPECT_FALSE(appFolder.getChildFile("y.png").exists());
    EXPECT_FALSE(juce::File("/x.png").exists());
    EXPECT_FALSE(ads.getChildFile("Pictures/run.sh").exists());
    // One refused entry carries version 99, so reading 3 shows that it did not take the place of
    // the recorded version.
    EXPECT_EQ(AdSync::readLocalAdsVersion(), 3);

    // The extension is matched without regard to case.
    EXPECT_EQ(AdSync::manifestTarget(ads, "Videos/clip.MP4"), ads.getChildFile("Videos/clip.MP4"));
    // Dots are resolved before the folder check, so a path that steps back but stays inside is
    // accepted.
    EXPECT_EQ(AdSync::manifestTarget(ads, "Pictures/./a/../b.png"), ads.getChildFile("Pictures/b.png"));
}

TEST_F(AdSyncTest, aBrokenDownloadKeepsTheOldFileAndTheOldVersion)
{
    publish(1, { { "Pictures/a.png", "GOOD" }, { "Pictures/b.png", "GOOD-B" } });
    ASSERT_TRUE(AdSync::syncNow().ok);

    struct Case
    {
        const char* name;
        CannedReply reply;
        bool listSize;
    };
    // Announces 4000 bytes but sends 3, so the connection ends before the promised length.
    CannedReply truncated = cannedReply(200, "BAD");
    truncated.declaredLength = 4000;
    // Three cases list no size, so the transfer itself has to reveal the failure. In the other one
    // the listed size is the 4 bytes of "NEW!" while 11 arrive.
    const Case cases[] = {
        { "transfer cut short", truncated, false },
        { "size differs from the listed one", cannedReply(200, "LONGER BODY"), true },
        { "not found", cannedReply(404, "gone"), false },
        { "empty body", cannedReply(200, ""), false },
    };
    int version = 1;
    for (const auto& c : cases)
    {
        ++version;
        publish(version, { { "Pictures/a.png", "NEW!", c.listSize }, { "Pictures/b.png", "NEW-B" } });
        // Must follow publish, which has just set a good reply for the same path.
        server.setReply("/feed/Pictures/a.png", c.reply);
        // One file fails and the other arrives, so the result is not ok and yet reports a change.
        expectResult(AdSync::syncNow(), false, true, version, "Pushed 1 ad file(s) v" + juce::String(version) + ", 1 failed");
        EXPECT_EQ(ads.getChildFile("Pictures/a.png").loadFileAsString(), "GOOD") << c.name;
        EXPECT_EQ(ads.getChildFile("Pictures/b.png").loadFileAsString(), "NEW-B") << c.name;
        EXPECT_FALSE(ads.getChildFile("Pictures/a.png.partial").exists()) << c.name;
        // The recorded version stays at 1 after a partial success, so the local state does not
        // claim a version it only half holds.
        EXPECT_EQ(AdSync::readLocalAdsVersion(), 1) << c.name << ": the version is not recorded";
        // Puts the old content back, so that the next round can find "NEW-B" only by downloading
        // it again.
        ASSERT_TRUE(ads.getChildFile("Pictures/b.png").replaceWithText("GOOD-B"));
    }
}

TEST_F(AdSyncTest, manifestProblemsAndSettingsGiveTheirMessages)
{
    struct Case
    {
        const char* name;
        CannedReply manifest;
        const char* message;
        int version;
    };
    // The reported version is 0 until a valid one has been read, so only the manifest with an
    // empty file list gives its own, 4.
    const Case cases[] = {
        { "feed missing", cannedReply(404, "{}"), "Could not fetch push manifest", 0 },
        { "not JSON", cannedReply(200, "<html>"), "Invalid push manifest", 0 },
        { "version 0", cannedReply(200, R"({"adsVersion":0,"files":[{"path":"a.png"}]})"), "Push manifest missing adsVersion", 0 },
        { "no version", cannedReply(200, R"({"files":[{"path":"a.png"}]})"), "Push manifest missing adsVersion", 0 },
        { "empty files", cannedReply(200, R"({"adsVersion":4,"files":[]})"), "Push manifest has no files", 4 },
    };
    for (const auto& c : cases)
    {
        server.setReply(feedPath, c.manifest);
        expectResult(AdSync::syncNow(), false, false, c.version, c.message);
    }

    ::setenv("ZARVIK_ADS_PUSH_URL", "   ", 1);
    // The config holds a working address on purpose: a variable made of spaces still counts as set
    // and hides it, whereas an empty one does not.
    ASSERT_TRUE(AdSync::pushConfigFile().replaceWithText("{\"pushUrl\":\"" + server.baseUrl() + feedPath + "\"}"));
    expectResult(AdSync::syncNow(), false, false, 0, "No push URL configured");
    ::setenv("ZARVIK_ADS_PUSH_URL", "", 1);
    EXPECT_EQ(AdSync::pushUrl(), server.baseUrl() + feedPath) << "an empty variable falls through to the config";

    ASSERT_TRUE(AdSync::pushConfigFile().replaceWithText("{not json"));
    // A config that cannot be parsed leaves syncing switched on; it takes an explicit false to
    // stop it.
    EXPECT_TRUE(AdSync::isPushEnabled());
    ASSERT_TRUE(AdSync::pushConfigFile().replaceWithText("{\"enabled\":false}"));
    server.clearRequests();
    // Being switched off is a success without change, and not even the manifest is requested.
    expectResult(AdSync::syncNow(), true, false, 0, "Push ads disabled");
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(AdSyncTest, fileAddressesJoinTheBaseAndThePathWithOneSlash)
{
    EXPECT_EQ(AdSync::fileUrl("https://a.example/feed//", "//Pictures/a.png"), "https://a.example/feed/Pictures/a.png");
    EXPECT_EQ(AdSync::fileUrl("https://a.example", "a.png"), "https://a.example/a.png");

    // This base ends in a slash, so a plain join would ask for a doubled one and miss the prepared
    // file.
    publish(2, { { "Pictures/a.png", "PNG" } }, server.baseUrl() + "/feed/");
    EXPECT_EQ(AdSync::syncNow().message, "Pushed 1 ad file(s) v2");
    EXPECT_EQ(server.requestCount("/feed/Pictures/a.png"), 1);
}

TEST_F(AdSyncTest, anAsyncSyncHandsItsResultToTheMessageThread)
{
    publish(5, { { "Pictures/a.png", "PNG" } });
    juce::ThreadPool pool(1);
    std::optional<AdSync::Result> delivered;
    // The check inside the callback matters because the work itself is done on the pool's thread.
    AdSync::syncAsync(pool, [&](AdSync::Result result) {
        EXPECT_TRUE(juce::MessageManager::getInstance()->isThisTheMessageThread());
        delivered = result;
    });
    // The message queue has to run here, or the result would never be delivered.
    ASSERT_TRUE(runMessagesUntil([&] { return delivered.has_value(); }, stateDeadlineMs));
    EXPECT_EQ(delivered->message, "Pushed 1 ad file(s) v5");
}

TEST_F(AdSyncTest, aFeedNamingAnythingButHttpsSyncsNothingAndSaysWhy)
{
    // The file really exists and the manifest lists its name, so a file address taken as the base
    // would have something to copy.
    const auto local = juce::File::createTempFile("png");
    ASSERT_TRUE(local.replaceWithText("a local file"));
    // Plain http is refused for outside hosts by name and by number; the loopback server used
    // elsewhere in these tests is the exception.
    const juce::String refusedBases[] = { juce::URL(local.getParentDirectory()).toString(false), "ftp://ads.example/feed",
                                          "http://ads.example/feed", "http://192.0.2.7/feed" };
    for (const auto& base : refusedBases)
    {
        SCOPED_TRACE(base);
        publish(3, { { "Pictures/" + local.getFileName(), "PNG" } }, base);
        // Cleared in each round, so a download attempted for one base cannot be blamed on another.
        server.clearRequests();
        // The manifest was read before its base was refused, so the result names version 3 while
        // the recorded version stays 0.
        expectResult(AdSync::syncNow(), false, false, 3,
                     "Ad sync refused the manifest's baseUrl \"" + base + "\": not an https address");
        EXPECT_EQ(mediaRequests(), 0);
        EXPECT_FALSE(ads.getChildFile("Pictures/" + local.getFileName()).exists());
        EXPECT_EQ(AdSync::readLocalAdsVersion(), 0);
    }

    server.clearRequests();
    // Here the manifest's own address is refused, so nothing is fetched and the reported version
    // is 0.
    for (const auto* push : { "ftp://ads.example/push.json", "http://ads.example/push.json", "file:///etc/hostname" })
    {
        ::setenv("ZARVIK_ADS_PUSH_URL", push, 1);
        expectResult(AdSync::syncNow(), false, false, 0,
                     "Ad sync refused the push address \"" + juce::String(push) + "\": not an https address");
    }
    EXPECT_EQ(server.requestCount(), 0);
    local.deleteFile();
}
