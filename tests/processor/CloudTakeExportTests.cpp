// A loaded cloud take: its original downloads exported as a new folder and its lanes dragged
// out, each only after the account service confirms the signed publishing agreement.

#include "generation/RendererStandIns.h"
#include "online/MessageThreadWait.h"
#include "project/ExportFixtures.h"
#include "support/LoopbackHttpServer.h"

#include <cstdlib>
#include <functional>
#include <optional>

using namespace zarvik::test;

namespace
{
// The path holds the job id gen_abc that start() writes into result.json as cloud_job. If the two
// differ, the stubbed reply no longer answers the processor's request and the exports fail as
// unverified.
const juce::String agreementPath { "/v1/generate/gen_abc/agreement" };
// A receipt object is what counts as signed. The unsigned case also answers 200 but with a null
// receipt, so the body and not the status has to decide.
const juce::String signedReply { R"({"receipt": {"id": "r-7"}})" };
// Expected when a needed download is present but empty, or when the mp3 is missing or is a folder.
// The next message is for option 8 when no usable stem or no MIDI file is left.
const juce::String incomplete { "Downloads are incomplete. Press RECOVER and export again; no charge." };
const juce::String notDownloaded { "Stems/MIDI are not downloaded. Press RECOVER; no charge." };

struct CloudTakeExport : ::testing::Test
{
    LoopbackHttpServer server;
    // Constructed as manual-reset, so a single signal frees every pool thread waiting on it and
    // later waiters pass straight through.
    juce::WaitableEvent poolRelease { true };
    // Read while the fixture is constructed, before start() overwrites the variable, so that
    // TearDown can put the old value back. A variable that was unset comes back as an empty one.
    juce::String savedAccountUrl = juce::SystemStats::getEnvironmentVariable("ZARVIK_ACCOUNT_API_URL", {});
    juce::File renderer = installRendererStandIns(take_files::defaultRendererFolder());
    juce::File folder, tracks, exports;
    std::optional<ZarvikTrelmProcessor> processor;
    juce::Array<juce::URL> pagesOpened;

    // The table test calls start() again for each case, because its cases damage the downloads,
    // the server's reply or the session.
    void SetUp() override { start(); }

    // A fresh processor on a freshly written cloud take, the agreement signed.
    void start()
    {
        // The old processor goes first, so it is no longer alive while the environment and the
        // take's files change under it. Its successor is built only after both are ready.
        processor.reset();
        ::setenv("ZARVIK_ACCOUNT_API_URL", server.baseUrl().toRawUTF8(), 1);
        ::setenv("TMPDIR", testHome().getChildFile("tmp").getFullPathName().toRawUTF8(), 1);
        testHome().getChildFile("tmp").createDirectory();
        ::setenv("ZARVIK_PUBLISHING_URL", "https://publish.example.com", 1);
        // Set on every start, since an earlier case may have left a refusal or a null receipt on
        // the server.
        server.setReply(agreementPath, 200, signedReply);

        folder = writeSavedTake(renderer, "AI Beat", 3.0);
        auto result = take_files::readJsonObject(folder.getChildFile("result.json"));
        // Has to be written before loadSavedTake reads the folder. The same id later appears in
        // the address of the publishing page.
        result.getDynamicObject()->setProperty("cloud_job", "gen_abc");
        take_files::writeJsonFile(folder.getChildFile("result.json"), result);
        tracks = folder.getChildFile("cloud-tracks");
        tracks.deleteRecursively();
        tracks.createDirectory();
        // Three entries are there to be left out or to trip the matching: the approximate stem and
        // the text file must not be copied, while bass.WAV must be despite its upper-case
        // extension. Each file's bytes contain its own name, so a copy stored under the wrong name
        // fails the comparison.
        for (const auto* name : { "AI Beat.mp3", "Drums.wav", "bass.WAV", "Beat.mid", "Kick (approximate).wav",
                                  "notes.txt" })
            tracks.getChildFile(name).replaceWithText(juce::String("bytes of ") + name);
        exports = testHome().getChildFile("exports");
        exports.createDirectory();

        processor.emplace();
        processor->getNeuralEngine().setLimits(testLimits());
        // Replaces the opening of a browser with a list the tests can count and read.
        processor->openAgreementPage = [this](const juce::URL& page) { pagesOpened.add(page); };
        signInForExport(*processor);
        ASSERT_TRUE(processor->getNeuralEngine().loadSavedTake(folder, {}));
        // Loading runs as a job, so the result can be applied only after the wait, and the take is
        // checked as loaded only after it is applied.
        waitForJob(processor->getNeuralEngine());
        processor->applyNeuralResult();
        ASSERT_TRUE(processor->getNeuralEngine().isTakeLoaded());
    }

    void TearDown() override
    {
        // A test that stops halfway may leave pool threads waiting on this event. They have to be
        // let go before the processor that owns the pool is destroyed.
        poolRelease.signal();
        processor.reset();
        ::setenv("ZARVIK_ACCOUNT_API_URL", savedAccountUrl.toRawUTF8(), 1);
        ::unsetenv("ZARVIK_PUBLISHING_URL");
        ::unsetenv("TMPDIR");
    }

    // Runs one export to its completion; the message it reported.
    juce::String exportTo(const juce::File& destination, int option)
    {
        int calls = 0;
        // Success is reported as an empty message, so a non-empty start value keeps a callback
        // that never came from looking like a success.
        juce::String message = "unset";
        processor->exportSong(destination, option, true, [&](juce::String text) { ++calls; message = text; }, {});
        // Covers both ways a message can arrive: during exportSong itself, or later from the
        // message loop.
        EXPECT_TRUE(runMessagesUntil([&] { return calls > 0; }, 60000));
        EXPECT_EQ(calls, 1);
        EXPECT_FALSE(processor->isExportRunning());
        return message;
    }

    juce::StringArray namesIn(const juce::File& where) const
    {
        juce::StringArray names;
        for (const auto& f : where.findChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles,
                                                  false, "*"))
            names.add(f.getFileName());
        // Sorted without regard to case, so bass.WAV comes before Beat.mid. A case-sensitive sort
        // would put it last and break the expected lists.
        names.sort(true);
        return names;
    }

    bool anyStagingFolder() const
    {
        // Unlike namesIn, this search doesn't skip hidden files, because the folders it looks for
        // begin with a dot.
        for (const auto& f : exports.findChildFiles(juce::File::findDirectories, false, "*"))
            if (f.getFileName().startsWith(".zarvik-download-"))
                return true;
        return false;
    }
};
} // namespace

TEST_F(CloudTakeExport, originalDownloadsAreCopiedOnlyWhenCompleteAndSigned)
{
    const juce::String unverified { "Could not verify the signed agreement. Check your connection and account, then retry." };
    const juce::String signThere { "Sign the agreement in your browser, then export again. No additional credits are charged." };
    // An empty expected message marks a successful export, and only then is the copied list
    // compared. The list must be in the order namesIn gives.
    struct Case
    {
        const char* name;
        int option;
        std::function<void()> prepare;
        juce::String expected;
        juce::StringArray copied;
        int pages = 0;
    };
    // Options 7 and 8 copy downloads, the first the mp3 and the wav, the second the stems and the
    // MIDI. One empty stem beside a good one refuses the whole export instead of copying the rest.
    const Case cases[] = {
        { "mix and mp3", 7, [] {}, "", { "AI Beat.mp3", "AI Beat.wav" } },
        { "stems and midi", 8, [] {}, "", { "bass.WAV", "Beat.mid", "Drums.wav" } },
        { "empty mp3", 7, [&] { tracks.getChildFile("AI Beat.mp3").replaceWithText({}); }, incomplete, {} },
        { "missing mp3", 7, [&] { tracks.getChildFile("AI Beat.mp3").deleteFile(); }, incomplete, {} },
        { "mp3 is a folder", 7,
          [&] {
              // The file has to go before a folder can take its name. The path then exists without
              // being a file, so a plain existence test would accept it.
              tracks.getChildFile("AI Beat.mp3").deleteFile();
              tracks.getChildFile("AI Beat.mp3").createDirectory();
          },
          incomplete, {} },
        { "empty stem", 8, [&] { tracks.getChildFile("Drums.wav").replaceWithText({}); }, incomplete, {} },
        { "no midi", 8, [&] { tracks.getChildFile("Beat.mid").deleteFile(); }, notDownloaded, {} },
        { "only approximate stems", 8,
          [&] {
              // The approximate kick is now the only wav left, with the MIDI file still in place,
              // so the refusal shows that such a stem doesn't count as downloaded.
              for (const auto* name : { "Drums.wav", "bass.WAV" })
                  tracks.getChildFile(name).deleteFile();
          },
          notDownloaded, {} },
        { "no stems folder", 8, [&] { tracks.deleteRecursively(); }, notDownloaded, {} },
        { "agreement refused", 7, [&] { server.setReply(agreementPath, 401, R"({"error": "expired"})"); },
          unverified, {} },
        { "agreement not signed", 8, [&] { server.setReply(agreementPath, 200, R"({"receipt": null})"); },
          signThere, {}, 1 },
        { "edited mix, agreement refused", 9, [&] { server.setReply(agreementPath, 401, "{}"); }, unverified, {} },
        { "signed out", 7, [&] { processor->getAccountManager().setSession({}); }, "Sign in before exporting.", {} },
    };
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        start();
        pagesOpened.clear();
        c.prepare();
        // A new number for each case, so a folder left by a successful case can't cause the
        // existing-folder refusal in a later one.
        const auto destination = exports.getChildFile("ZARVIK Beat downloads " + juce::String(++n));
        EXPECT_EQ(exportTo(destination, c.option), c.expected);
        EXPECT_FALSE(anyStagingFolder());
        // A fatal check, as the list is indexed just below.
        ASSERT_EQ(pagesOpened.size(), c.pages);
        if (c.pages > 0)
        {
            EXPECT_EQ(pagesOpened[0].toString(true), "https://publish.example.com/account/publishing?beat=gen_abc");
        }
        if (c.expected.isNotEmpty())
        {
            EXPECT_FALSE(destination.exists());
            continue;
        }
        EXPECT_EQ(namesIn(destination), c.copied);
        for (const auto& name : c.copied)
        {
            // The wav lies in the take folder itself, while the other files come from
            // cloud-tracks.
            const auto source = name == "AI Beat.wav" ? folder.getChildFile(name) : tracks.getChildFile(name);
            EXPECT_TRUE(destination.getChildFile(name).hasIdenticalContentTo(source)) << name;
        }
    }
}

TEST_F(CloudTakeExport, anExistingDestinationAndASecondExportAreRefusedBeforeAnyFileIsTouched)
{
    const auto taken = exports.getChildFile("ZARVIK Beat downloads");
    taken.createDirectory();
    taken.getChildFile("mine.txt").replaceWithText("keep");
    // The downloads are complete and the agreement is signed here, so the existing folder is the
    // only ground for refusal.
    EXPECT_EQ(exportTo(taken, 8), "Choose a new export folder.");
    EXPECT_EQ(namesIn(taken), juce::StringArray("mine.txt"));
    EXPECT_EQ(taken.getChildFile("mine.txt").loadFileAsString(), "keep");

    // Hold every pool thread so the first export's job waits in the queue.
    auto& pool = processor->getThreadPool();
    for (int i = 0; i < pool.getNumThreads(); ++i)
        pool.addJob([this] { poolRelease.wait(); });

    int firstCalls = 0, secondCalls = 0;
    juce::String first = "unset", second;
    const auto firstDestination = exports.getChildFile("first");
    const auto secondDestination = exports.getChildFile("second");
    // The refused export above may already have asked for the agreement. Counting from zero makes
    // the later 2 mean one request for each of the two calls.
    server.clearRequests();
    processor->exportSong(firstDestination, 8, true, [&](juce::String text) { ++firstCalls; first = text; }, {});
    ASSERT_TRUE(processor->isExportRunning());
    // Destination and option both differ from the first call, so only the running export can be
    // the reason for the refusal.
    processor->exportSong(secondDestination, 7, true, [&](juce::String text) { ++secondCalls; second = text; }, {});
    // No messages have been run since the call, so the refusal must be reported before exportSong
    // returns.
    EXPECT_EQ(secondCalls, 1);
    EXPECT_EQ(second, "An export is already running.");
    EXPECT_TRUE(processor->isExportRunning()) << "the refusal leaves the first export's claim";
    EXPECT_EQ(server.requestCount(agreementPath), 2) << "both exports asked for the agreement first";

    poolRelease.signal();
    ASSERT_TRUE(runMessagesUntil([&] { return firstCalls > 0; }, 60000));
    EXPECT_EQ(first, "");
    EXPECT_FALSE(processor->isExportRunning());
    EXPECT_EQ(namesIn(firstDestination), juce::StringArray({ "bass.WAV", "Beat.mid", "Drums.wav" }));
    EXPECT_FALSE(secondDestination.exists());
    EXPECT_FALSE(anyStagingFolder());
}

TEST_F(CloudTakeExport, lanesDragOutAfterTheAgreementAndAnUnsplitTakeOnlyAsItsWholeFile)
{
    server.setReply(agreementPath, 401, "{}");
    // A drag has no completion callback: a refusal shows as an empty list, with the reason in the
    // status text.
    EXPECT_TRUE(processor->laneDragFiles(8, true, -1).isEmpty());
    EXPECT_EQ(processor->getStatusText(),
              "Could not verify the signed agreement. Check your connection and account, then retry.");

    server.setReply(agreementPath, 200, signedReply);
    const auto temp = juce::File::getSpecialLocation(juce::File::tempDirectory);
    const auto firstDrag = processor->laneDragFiles(8, true, -1);
    const auto secondDrag = processor->laneDragFiles(8, true, -1);
    ASSERT_EQ(firstDrag.size(), 1);
    ASSERT_EQ(secondDrag.size(), 1);
    EXPECT_EQ(juce::File(firstDrag[0]), temp.getChildFile("ZARVIK tagged beat.wav"));
    EXPECT_NE(firstDrag[0], secondDrag[0]) << "a second drag gets its own file";
    EXPECT_TRUE(juce::File(secondDrag[0]).hasIdenticalContentTo(folder.getChildFile("AI Beat.wav")));
    // The agreement is signed by now, so the empty list comes from the take and not from a
    // refusal.
    EXPECT_TRUE(processor->laneDragFiles(0, true, -1).isEmpty()) << "an unsplit take has no lanes";
}
