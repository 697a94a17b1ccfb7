// Recovering a take's tracks and adjusting its key and tempo, against the python stand-ins:
// the adjustment job file, the key shifts, what each failure says while the loaded take
// plays on, and which take a recovery picks.

#include "RendererStandIns.h"

#include "generation/RenderLock.h"
#include "support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace zarvik::test;

namespace
{
// Adds what the edit tests share: a take with a known key and shift, the job file last written,
// and a count of take folders that shows whether a call created one.
class TakeEdits : public EngineWithStandIns
{
protected:
    // A loaded take whose result says it is an adjusted take in keyText, shifted by semitones.
    juce::File loadKeyedTake(const juce::String& name, const juce::String& keyText, int semitones)
    {
        // The saved take is written first, then its result is read back, extended and rewritten,
        // so that it is complete before the engine loads it.
        const auto folder = writeSavedTake(renderer, name, 3.0);
        auto result = take_files::readJsonObject(folder.getChildFile("result.json"));
        result.getDynamicObject()->setProperty("edit_key", keyText);
        result.getDynamicObject()->setProperty("edit_semitones", semitones);
        take_files::writeJsonFile(folder.getChildFile("result.json"), result);
        EXPECT_TRUE(engine.loadSavedTake(folder, {}));
        // Loading runs on the engine's thread. Without this wait the next call could meet a job
        // still in progress.
        waitForJob(engine);
        return folder;
    }

    // Tests read this right after adjustBeat returns, so the job file has to be written before the
    // engine's thread starts on it.
    juce::var lastJob() const { return take_files::readJsonObject(engine.getRequestFile()); }

    int takeFolderCount() const
    {
        return renderer.getChildFile("Takes").getNumberOfChildFiles(juce::File::findDirectories);
    }
};
} // namespace

TEST_F(TakeEdits, keyChangesFoldTheShiftAndAFailedAdjustmentKeepsTheTake)
{
    setStandIns(renderer, R"({"adjust": {"exit": 5, "error": "stand-in refused"}})");
    struct Case
    {
        const char* key;
        int semitones;
        int target;
        int expectedShift;
        const char* expectedKey;
    };
    // The expected shift is the take's existing shift plus the distance from its tonic to the
    // target, folded into -6 to 5. "D major" with shift 5 and target 0 gives 5 - 2 = 3. "A MINOR
    // scale" with shift 2 and target 0 gives 2 - 9 = -7, which folds to 5. A distance of half an
    // octave comes out as -6.
    const Case cases[] = {
        { "C major", 0, 11, -1, "B major" },  { "D major", 5, 0, 3, "C major" },
        { "E minor", -5, 6, -3, "F# minor" }, { "F# major", 0, 0, -6, "C major" },
        { "A minor", 0, 3, -6, "Eb minor" },  { "A MINOR scale", 2, 0, 5, "C minor" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.key);
        // Target and key text together make the folder name, so no case reuses the take of
        // another.
        const auto folder = loadKeyedTake(juce::String("k") + juce::String(c.target) + c.key, c.key, c.semitones);
        const int count = engine.getGenerationCount();
        engine.startTakePlayback();
        ASSERT_TRUE(engine.adjustBeat(120, c.target));
        // Playback stops as soon as the adjustment is accepted, before its outcome is known.
        EXPECT_FALSE(engine.isTakePlaying());
        const auto job = lastJob();
        EXPECT_TRUE(take_files::isTakeFolderName(engine.getRequestFile().getParentDirectory().getFileName()));
        EXPECT_EQ((int) job["semitones"], c.expectedShift);
        EXPECT_EQ(job["key"].toString(), c.expectedKey);
        // A take without an earlier origin of its own is the origin of its adjustment.
        EXPECT_EQ(job["origin"].toString(), folder.getFullPathName());
        EXPECT_EQ(job["export_name"].toString(), "");
        waitForJob(engine);
        EXPECT_EQ(engine.getStatusText(), "Adjustment failed; original retained. stand-in refused");
        // An unchanged count and audio path show that the failed job's folder was not loaded.
        EXPECT_EQ(engine.getGenerationCount(), count);
        EXPECT_EQ(juce::File(engine.getTakeAudioFile()).getParentDirectory(), folder);
    }
}

TEST_F(TakeEdits, adjustmentsThatCannotOrNeedNotRunWriteNothing)
{
    // An empty key text leaves the engine no tonic to measure a shift from.
    loadKeyedTake("plain", "", 0);
    const int folders = takeFolderCount();

    // Same tempo, key kept: nothing would change.
    EXPECT_FALSE(engine.adjustBeat(120, -1));
    // A target key is refused outright here, even though the message says that tempo alone would
    // still work.
    EXPECT_FALSE(engine.adjustBeat(120, 4));
    EXPECT_EQ(engine.getStatusText(), "Key could not be detected; tempo can still be adjusted.");
    EXPECT_EQ(takeFolderCount(), folders);

    renderer.getChildFile("adjust_audio.py").deleteFile();
    // 100 differs from the take's tempo, so this is a real change and the refusal comes from the
    // deleted script.
    EXPECT_FALSE(engine.adjustBeat(100, -1));
    EXPECT_EQ(engine.getStatusText(), "Audio adjustment tools are unavailable.");
    EXPECT_EQ(takeFolderCount(), folders);
}

TEST_F(TakeEdits, anAdjustedTakeIsLoadedWithTheMixOfTheTakeBeforeIt)
{
    ASSERT_TRUE(engine.generate("trap", {}, 4, true, {}, {}));
    waitForJob(engine);
    const auto first = juce::File(engine.getTakeAudioFile()).getParentDirectory();
    // The text of this file is expected as export_name in the job below.
    first.getChildFile("Export Name.txt").replaceWithText("Night Drive");
    // Muting before the adjustment gives the mixer a state that must survive the loading of a
    // different take.
    engine.toggleMute(6, -1);
    ASSERT_TRUE(engine.isMuted(6, -1));
    const int count = engine.getGenerationCount();

    // A tempo-only change keeps the key text and the shift of the take.
    ASSERT_TRUE(engine.adjustBeat(96, -1));
    auto job = lastJob();
    EXPECT_EQ((int) job["bpm"], 96);
    EXPECT_EQ(job["key"].toString(), "A minor");
    EXPECT_EQ(job["key_basis"].toString(), "estimated");
    EXPECT_EQ((int) job["semitones"], 0);
    EXPECT_EQ(job["export_name"].toString(), "Night Drive");
    // The request file lies in the new take's folder. It is read now because the next adjustment
    // makes the engine point at another one.
    const auto adjusted = engine.getRequestFile().getParentDirectory();
    waitForJob(engine);
    EXPECT_EQ(engine.getGenerationCount(), count + 1);
    EXPECT_EQ(juce::File(engine.getTakeAudioFile()).getParentDirectory(), adjusted);
    EXPECT_TRUE(engine.isMuted(6, -1));
    EXPECT_EQ(engine.getTakeInfo()["estimatedKey"].toString(), "A minor");

    // The next adjustment continues from the adjusted take and still points at the first.
    ASSERT_TRUE(engine.adjustBeat(250, 11));
    job = lastJob();
    // The requested 250 is limited to 200.
    EXPECT_EQ((int) job["bpm"], 200);
    // A to B is 11 - 9 = 2, added to the shift of 0 that the tempo-only change carried over.
    EXPECT_EQ((int) job["semitones"], 2);
    EXPECT_EQ(job["key"].toString(), "B minor");
    EXPECT_EQ(job["origin"].toString(), first.getFullPathName());
    waitForJob(engine);
    EXPECT_EQ(engine.getGenerationCount(), count + 2);
}

TEST_F(TakeEdits, recoveringTheLoadedTakeKeepsItsPlayPositionAndEveryFailureKeepsIt)
{
    // Only the transcription fails, so generate still leaves a playable take that lacks its MIDI,
    // which is the state recovery is for.
    setStandIns(renderer, R"({"transcribe": {"exit": 1}})");
    ASSERT_TRUE(engine.generate("trap", {}, 4, true, {}, {}));
    waitForJob(engine);
    ASSERT_EQ(engine.getStatusText(), "AUDIO | MIDI unavailable - see transcription.log | Press Play");
    engine.startTakePlayback();
    engine.setTakePosition(1.5);

    struct Case
    {
        const char* what;
        const char* standIns;
        bool holdLock;
        bool cancel; // once the recovery's child runs
        const char* status;
    };
    const Case failures[] = {
        { "exit 1", R"({"transcribe": {"exit": 1}})", false, false,
          "Recovery failed. Original beat retained; use RECOVER to retry." },
        { "cancel", R"({"transcribe": {"sleep": 30}})", false, true, "Recovery stopped. Original beat retained." },
        { "lock busy", "{}", true, false, "Another render is running; retry recovery when it finishes." },
    };
    const auto takeFolder = engine.getRequestFile().getParentDirectory();
    for (const auto& c : failures)
    {
        SCOPED_TRACE(c.what);
        setStandIns(renderer, c.standIns);
        // Carries the same name as the lock in the engine's limits, so entering it here makes the
        // engine find it busy. It goes out of scope after each round, before the next recovery
        // needs it.
        RenderLock lock(testLimits().renderLockName);
        if (c.holdLock)
        {
            ASSERT_TRUE(lock.tryEnter());
        }
        // The stand-in writes its first status as it starts.
        takeFolder.getChildFile("status.json").deleteFile();
        ASSERT_TRUE(engine.recover({}));
        if (c.cancel)
        {
            // Waits for the child's own first status, so that the stop reaches a running recovery.
            // The 30 s sleep keeps it from finishing first, and deleting the old status file rules
            // out a message left by an earlier run.
            EXPECT_TRUE(waitUntil([&] { return standInStatus(takeFolder) == "Separating stems"; }));
            engine.signalThreadShouldExit();
        }
        waitForJob(engine);
        EXPECT_EQ(engine.getStatusText(), c.status);
        // The count stays at 2 in every round: no failed recovery is taken for a new take.
        EXPECT_EQ(engine.getGenerationCount(), 2);
        EXPECT_TRUE(engine.isTakePlaying());
        EXPECT_TRUE(engine.getTakeInfo()["transcription"].isVoid());
    }

    setStandIns(renderer, "{}");
    ASSERT_TRUE(engine.recover({}));
    waitForJob(engine);
    EXPECT_EQ(engine.getGenerationCount(), 3);
    EXPECT_EQ(engine.getStatusText(), "100% complete | Ready - press Play");
    EXPECT_TRUE(engine.isTakePlaying());
    // Recovering the take that is already loaded swaps in the new data without moving the playhead
    // or stopping playback.
    EXPECT_DOUBLE_EQ(engine.getPlayheadSeconds(), 1.5);
    EXPECT_TRUE(engine.getTakeInfo()["transcription"].isObject());
}

TEST_F(TakeEdits, recoveryPicksThePendingTakeAfterAJobWithoutResultAndReplacesTheLoadedOne)
{
    // Written to disk but not loaded, so the engine can learn of it only through the text file
    // below.
    const auto pending = writeSavedTake(renderer, "pending", 3.0);
    loadKeyedTake("loaded", "C major", 0);
    engine.startTakePlayback();
    engine.setTakePosition(2.0);

    // The render ends with no result, so the newest job has nothing to recover.
    setStandIns(renderer, R"({"render": {"result": "none", "exit": 3}})");
    ASSERT_TRUE(engine.generate("trap", {}, 4, true, {}, {}));
    waitForJob(engine);
    // The spaces and the line break around the path check that it is trimmed before use.
    take_files::writeTextFile(renderer.getChildFile("pending-cloud-take.txt"), "  " + pending.getFullPathName() + "\n");
    setStandIns(renderer, "{}");
    const int count = engine.getGenerationCount();

    ASSERT_TRUE(engine.recover({}));
    waitForJob(engine);
    EXPECT_EQ(engine.getGenerationCount(), count + 1);
    EXPECT_EQ(juce::File(engine.getTakeAudioFile()).getParentDirectory(), pending);
    // Unlike a recovery of the loaded take, switching to another one stops playback and returns to
    // the start.
    EXPECT_FALSE(engine.isTakePlaying());
    EXPECT_DOUBLE_EQ(engine.getPlayheadSeconds(), 0.0);

    // Nothing to recover and nothing loaded.
    NeuralBeatEngine fresh(testHome().getChildFile("empty"));
    EXPECT_FALSE(fresh.recover({}));
    EXPECT_EQ(fresh.getStatusText(), "Open a saved generated beat before recovery.");
}

TEST_F(TakeEdits, aCloudTakeOfAnotherServiceGetsNoRequestAndNoToken)
{
    // Two servers are needed to tell the cases apart: one is the service the app is set up for,
    // the other is the one the take's result names.
    LoopbackHttpServer configured, other;
    ::setenv("ZARVIK_GENERATION_URL", configured.baseUrl().toRawUTF8(), 1);
    const auto folder = writeSavedTake(renderer, "cloud", 3.0);
    auto result = take_files::readJsonObject(folder.getChildFile("result.json"));
    result.getDynamicObject()->setProperty("cloud_job", "gen_abc");
    result.getDynamicObject()->setProperty("cloud_url", other.baseUrl());
    take_files::writeJsonFile(folder.getChildFile("result.json"), result);
    ASSERT_TRUE(engine.loadSavedTake(folder, {}));
    waitForJob(engine);

    ASSERT_TRUE(engine.recover("Authorization: Bearer t\r\n"));
    waitForJob(engine);
    EXPECT_EQ(engine.getStatusText(), "Recovery cloud service does not match this app configuration.");
    // Both counts must be zero: the address mismatch is found before any request that could carry
    // the token.
    EXPECT_EQ(configured.requestCount(), 0);
    EXPECT_EQ(other.requestCount(), 0);
    EXPECT_EQ(engine.getGenerationCount(), 1);
    // Environment variables outlast the test while its servers do not, so the address is removed
    // again.
    useLocalRenderer();
}
