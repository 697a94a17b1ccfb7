// The generation engine against the python stand-ins of the renderer: a whole local job, the
// ways a job fails or is stopped while the previous take plays on, the render lock across
// processes, the reference list, and the take playback of the audio thread.

#include "RendererStandIns.h"
#include "TakeFolderFixture.h"

#include "core/LockNames.h"
#include "generation/RenderLock.h"
#include "generation/RenderProgress.h"
#include "support/CountingAllocator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace zarvik::test;

namespace
{
class NeuralBeatEngineTest : public EngineWithStandIns
{
protected:
    // True means only that a job was started and has ended, not that it succeeded: a job turned
    // away by the render lock returns true as well. Callers have to check the status or the
    // generation count.
    bool generateShortTake(int seconds = 4)
    {
        if (!engine.generate("trap", "dark", seconds, true, {}, {}))
            return false;
        waitForJob(engine);
        return true;
    }

    juce::File takeFolder() const { return engine.getRequestFile().getParentDirectory(); }
};

// A second process that holds the render lock until it is killed.
struct LockHolder
{
    juce::ChildProcess child;
    // Written by the child after it has the lock, so its existence proves that the lock is held.
    juce::File ready = testHome().getChildFile("lock-held");

    explicit LockHolder(const juce::String& name)
    {
        // The script has to open the same lock file as the engine, or the two would never meet.
        // LOCK_NB makes it fail at once when the lock is taken, ending the script before the ready
        // file is written. Keeping f referenced through the sleep matters too, since closing the
        // file would drop the lock.
        const juce::String script = "import fcntl, os, sys, time\n"
                                    "folder = '/var/tmp' if os.path.isdir('/var/tmp') else '/tmp'\n"
                                    "f = open(os.path.join(folder, sys.argv[1]), 'a+')\n"
                                    "fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"
                                    "open(sys.argv[2], 'w').close()\n"
                                    "time.sleep(60)\n";
        child.start(juce::StringArray { python3Path(), "-c", script, interprocessLockName(name), ready.getFullPathName() }, 0);
        // Also ends when the child has exited, as it does if it cannot get the lock; the test then
        // finds no ready file instead of waiting in vain.
        waitUntil([this] { return ready.existsAsFile() || !child.isRunning(); });
    }
    ~LockHolder()
    {
        // The system releases a process's file locks when it ends. Waiting for that end makes sure
        // the lock is free before the test goes on.
        child.kill();
        child.waitForProcessToFinish(5000);
    }
};
} // namespace

TEST_F(NeuralBeatEngineTest, aLocalJobPublishesTheAudioThenTheTracksOfAnAMinorTake)
{
    ASSERT_TRUE(generateShortTake());
    EXPECT_EQ(engine.getGenerationCount(), 2);
    EXPECT_EQ(engine.getStatusText(), "100% complete | Ready - press Play");
    EXPECT_TRUE(take_files::isTakeFolderName(takeFolder().getFileName())) << takeFolder().getFileName();
    EXPECT_TRUE(takeFolder().isAChildOf(renderer.getChildFile("Takes")));

    const auto request = takeFolder().getChildFile("request.json").loadFileAsString();
    EXPECT_TRUE(request.contains("\r\n"));
    // The keys are collected in the order they are stored and compared as a list, so a changed
    // order fails as well as a missing or additional key.
    juce::StringArray keys;
    const auto requestObject = take_files::readJsonObject(takeFolder().getChildFile("request.json"));
    for (const auto& p : requestObject.getDynamicObject()->getProperties())
        keys.add(p.name.toString());
    EXPECT_EQ(keys, juce::StringArray({ "family", "direction", "duration", "planner", "seed" }));

    const auto info = engine.getTakeInfo();
    EXPECT_EQ(info["estimatedKey"].toString(), "A minor");
    EXPECT_TRUE(info["transcription"].isObject());
    EXPECT_DOUBLE_EQ((double) info["seconds"], 4.0);
    EXPECT_TRUE(engine.isTakeLoaded());
    EXPECT_FALSE(engine.isTakePlaying());
    // More than one part means that the take was split into tracks and is not just one audio file.
    EXPECT_GT(engine.copyTakeMixer().parts.size(), 1u);

    // A second generation never shares the folder.
    const auto first = takeFolder();
    ASSERT_TRUE(generateShortTake());
    EXPECT_NE(takeFolder(), first);
}

TEST_F(NeuralBeatEngineTest, everyFailedJobLeavesThePreviousTakePlaying)
{
    ASSERT_TRUE(generateShortTake());
    ASSERT_EQ(engine.getGenerationCount(), 2);
    const auto loadedAudio = engine.getTakeAudioFile();

    struct Case
    {
        const char* what;
        const char* standIns;
        int renderLimitMs;
        const char* cancelAt; // the stand-in's status once its child runs; nullptr: never cancelled
        juce::String status;  // "@" stands for the job's take folder
        int published;
    };
    // The cases run in this order on one engine, each starting from the take the previous one
    // left. In the first seven the render itself yields nothing. In the last two the audio is
    // already published when track preparation ends early: a cancel leaves it at that one
    // publication, while a failed preparation still publishes a second time.
    const Case cases[] = {
        { "exit 3 without result", R"({"render": {"result": "none", "exit": 3}})", 900000, nullptr, "Render failed: See render.log in @", 0 },
        { "success false", R"({"render": {"result": "fail"}})", 900000, nullptr, "Render failed: stand-in refused", 0 },
        { "exit 1 with a good result", R"({"render": {"exit": 1}})", 900000, nullptr, "Render failed: See render.log in @", 0 },
        { "no path", R"({"render": {"result": "nopath"}})", 900000, nullptr, "Renderer returned no audio.", 0 },
        { "one frame too long", R"({"render": {"frames": 172800001}})", 900000, nullptr, "Could not read rendered audio.", 0 },
        { "cancel in render", R"({"render": {"sleep": 30}})", 900000, "Planning musical phrases", "Cancelled", 0 },
        { "render time limit", R"({"render": {"sleep": 30}})", 400, nullptr, "Render timed out. Try a shorter take.", 0 },
        { "cancel in track preparation", R"({"transcribe": {"sleep": 30}})", 900000, "Separating stems",
          "Audio ready | Track preparation cancelled", 1 },
        { "preparation exit 1", R"({"transcribe": {"exit": 1}})", 900000, nullptr,
          "AUDIO | MIDI unavailable - see transcription.log | Press Play", 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        setStandIns(renderer, c.standIns);
        // Built anew for each case, so the 400 ms limit of one case does not carry over to the
        // next.
        auto limits = testLimits();
        limits.renderMs = c.renderLimitMs;
        engine.setLimits(limits);
        // Playback is started before the job, so that finding it still running afterwards shows
        // the failed job never interrupted it.
        engine.startTakePlayback();
        const int before = engine.getGenerationCount();
        const auto audioBefore = engine.getTakeAudioFile();

        ASSERT_TRUE(engine.generate("trap", {}, 4, true, {}, {}));
        if (c.cancelAt != nullptr)
        {
            EXPECT_TRUE(waitUntil([&] { return standInStatus(takeFolder()) == c.cancelAt; })) << standInStatus(takeFolder());
            // This only asks the job to stop; waitForJob then waits until it has.
            engine.signalThreadShouldExit();
        }
        waitForJob(engine);

        EXPECT_EQ(engine.getStatusText(), c.status.replace("@", takeFolder().getFullPathName()));
        EXPECT_EQ(engine.getGenerationCount(), before + c.published);
        // Only a job that published nothing must leave the old audio in place and playing. The
        // other two have replaced the take, which is then merely loaded.
        if (c.published == 0)
        {
            EXPECT_EQ(engine.getTakeAudioFile(), audioBefore);
            EXPECT_TRUE(engine.isTakePlaying());
        }
        EXPECT_TRUE(engine.isTakeLoaded());
    }
    // The last two cases published audio of their own, so the take from the start of the test has
    // been replaced by now.
    EXPECT_NE(engine.getTakeAudioFile(), loadedAudio);
}

TEST_F(NeuralBeatEngineTest, aTranscriptionStoppedAtItsTimeLimitIsNeverRead)
{
    setStandIns(renderer, R"({"transcribe": {"half": true, "sleep": 30}})");
    auto limits = testLimits();
    limits.transcribeMs = 500;
    engine.setLimits(limits);
    ASSERT_TRUE(generateShortTake());
    EXPECT_EQ(engine.getGenerationCount(), 2);
    EXPECT_EQ(engine.getStatusText(), "AUDIO | MIDI unavailable - see transcription.log | Press Play");
    // The void value shows that nothing from the stopped step reached the take information,
    // although the second publication did happen.
    EXPECT_TRUE(engine.getTakeInfo()["transcription"].isVoid());
}

TEST_F(NeuralBeatEngineTest, theRenderLockHeldByAnotherProcessOrEngineRefusesTheJob)
{
    {
        // The inner scope ends the holder and frees the lock, so the second half of the test meets
        // only the lock taken in this process.
        LockHolder holder(testLimits().renderLockName);
        ASSERT_TRUE(holder.ready.existsAsFile());
        ASSERT_TRUE(generateShortTake());
        // The generate call itself succeeds. The refusal appears only as the job's status, since
        // the lock is tried after the job has started.
        EXPECT_EQ(engine.getStatusText(), "Another ZARVIK instance is rendering. Try again when it finishes.");
        EXPECT_EQ(engine.getGenerationCount(), 0);
    }

    // Two engines of one process: the file lock alone would let both in.
    RenderLock held(testLimits().renderLockName);
    ASSERT_TRUE(held.tryEnter());
    // POSIX record locks belong to the process, so the system would grant this second request too.
    // RenderLock must therefore also keep track of holders within its own process.
    RenderLock second(testLimits().renderLockName);
    EXPECT_FALSE(second.tryEnter());
    ASSERT_TRUE(generateShortTake());
    EXPECT_EQ(engine.getStatusText(), "Another ZARVIK instance is rendering. Try again when it finishes.");
}

TEST_F(NeuralBeatEngineTest, aSavedTakeReloadsOnceAndARefusedLoadChangesNothing)
{
    ASSERT_TRUE(generateShortTake());
    const auto folder = takeFolder();
    const auto missing = renderer.getChildFile("Takes/0123456789abcdef0123456789abcdef");
    // The folder exists but is empty, so it is the missing audio that refuses the load, not a
    // missing folder.
    ASSERT_TRUE(missing.createDirectory().wasOk());

    EXPECT_FALSE(engine.loadSavedTake(missing, {}));
    EXPECT_EQ(engine.getStatusText(), "Saved audio is missing. Generate a new beat.");
    EXPECT_EQ(engine.getGenerationCount(), 2);

    // The saved mix is handed in; a void one would take the folder's file.
    auto mix = engine.saveInstrumentMix();
    ASSERT_TRUE(engine.loadSavedTake(folder, mix));
    EXPECT_FALSE(engine.loadSavedTake(folder, mix)); // the thread runs
    waitForJob(engine);
    // From 2 to 3: a reload publishes once, where a generation publishes audio and tracks
    // separately.
    EXPECT_EQ(engine.getGenerationCount(), 3);
    EXPECT_EQ(engine.getStatusText(), "100% complete | Ready - press Play");

    // Loading never starts a script: a failing renderer does not matter.
    setStandIns(renderer, R"({"render": {"exit": 3}, "transcribe": {"exit": 3}})");
    ASSERT_TRUE(engine.loadSavedTake(folder, {}));
    waitForJob(engine);
    EXPECT_EQ(engine.getGenerationCount(), 4);
}

TEST_F(NeuralBeatEngineTest, destroyingTheEngineMidJobStopsItsChild)
{
    setStandIns(renderer, R"({"render": {"sleep": 60}})");
    // Declared outside the block so it can still be read after the engine is gone.
    double destroyedAt = 0.0;
    {
        NeuralBeatEngine busy(renderer);
        busy.setLimits(testLimits());
        ASSERT_TRUE(busy.generate("trap", {}, 4, true, {}, {}));
        const auto folder = busy.getRequestFile().getParentDirectory();
        // The child must really be running before the engine is destroyed, otherwise there would
        // be nothing to stop.
        EXPECT_TRUE(waitUntil([&] { return standInStatus(folder) == "Planning musical phrases"; }));
        // Last statement of the block, so the time measured after it is that of the engine's
        // destructor.
        destroyedAt = juce::Time::getMillisecondCounterHiRes();
    }
    // Far less than the child's minute: the engine killed it instead of waiting.
    EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - destroyedAt, 30000.0);
}

TEST_F(NeuralBeatEngineTest, generationNeedsItsRendererAndAnExistingReference)
{
    struct Case
    {
        const char* what;
        std::function<void()> prepare;
        juce::String status;
    };
    const auto reference = testHome().getChildFile("ref.wav");
    // The order matters: the second case puts back the render.py that the first one moved away.
    const Case cases[] = {
        { "no render.py", [&] { renderer.getChildFile("render.py").moveFileTo(renderer.getChildFile("r.py")); },
          "Local renderer is not installed on this computer." },
        { "reference deleted",
          [&] {
              renderer.getChildFile("r.py").moveFileTo(renderer.getChildFile("render.py"));
              // The file exists while it is set as the reference and is gone by the time generate
              // runs, so generate has to check for it again.
              reference.replaceWithText("x");
              ASSERT_TRUE(engine.setReferenceAudio("trap", reference));
              reference.deleteFile();
          },
          "Reference audio is missing. Choose or clear it in Learn Audio." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        c.prepare();
        EXPECT_FALSE(engine.generate("trap", {}, 4, true, {}, {}));
        EXPECT_EQ(engine.getStatusText(), c.status);
    }
    // The folder made for the refused request stays, empty.
    const auto takes = renderer.getChildFile("Takes").findChildFiles(juce::File::findDirectories, false);
    // Two requests were refused but only one folder was made, so one of the two refusals comes
    // before the folder is created.
    ASSERT_EQ(takes.size(), 1);
    EXPECT_EQ(takes[0].getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);

    // Cleared, generation runs without one.
    ASSERT_TRUE(engine.setReferenceAudio("trap", {}));
    EXPECT_EQ(engine.getReferenceAudio("trap"), juce::File());
    ASSERT_TRUE(generateShortTake());
    EXPECT_FALSE(take_files::readJsonObject(engine.getRequestFile()).hasProperty("reference_audio"));
}

TEST(ReferenceAudioList, sizeLimitAndExactFamilyKeys)
{
    const auto renderer = testHome().getChildFile("renderer");
    renderer.createDirectory();
    NeuralBeatEngine engine(renderer);
    const auto largest = testHome().getChildFile("largest.wav");
    const auto tooLarge = testHome().getChildFile("too-large.wav");
    // The limit itself is allowed and one byte more is not, so one file is made on each side of
    // it.
    for (const auto& [file, size] : { std::pair { largest, NeuralBeatEngine::maxReferenceBytes },
                                      std::pair { tooLarge, NeuralBeatEngine::maxReferenceBytes + 1 } })
    {
        juce::FileOutputStream out(file);
        ASSERT_TRUE(out.openedOk());
        // Seeking to size - 1 and writing a single byte gives a file of exactly that size without
        // writing its content. The stream closes at the end of each round, before the sizes are
        // looked at.
        ASSERT_TRUE(out.setPosition(size - 1));
        out.writeByte(0);
    }
    EXPECT_TRUE(engine.setReferenceAudio("trap", largest));
    // Refused in turn: a file one byte too large, a folder, and an empty family name. None of them
    // may leave an entry behind.
    EXPECT_FALSE(engine.setReferenceAudio("Trap", tooLarge));
    EXPECT_FALSE(engine.setReferenceAudio("Trap", testHome()));
    EXPECT_FALSE(engine.setReferenceAudio({}, largest));
    EXPECT_EQ(engine.getReferenceAudio("trap"), largest);
    // Family names are compared with their case, and there is no fallback from "Trap" to "trap".
    EXPECT_EQ(engine.getReferenceAudio("Trap"), juce::File());
    EXPECT_TRUE(engine.setReferenceAudio("Trap", largest));
    // Clearing one spelling must leave the other one's entry alone, as the stored list shows
    // below.
    EXPECT_TRUE(engine.setReferenceAudio("trap", {}));
    EXPECT_EQ(engine.getReferenceAudio("trap"), juce::File());
    const auto list = take_files::readJsonObject(renderer.getChildFile("audio-references.json"));
    // A missing key would read as empty text too, so this holds whether clearing empties the entry
    // or removes it.
    EXPECT_EQ(list["trap"].toString(), "");
    EXPECT_EQ(list["Trap"].toString(), largest.getFullPathName());
}

TEST(RenderProgressEstimate, budgetsCountersAndAShownPercentThatNeverFalls)
{
    const auto renderer = testHome().getChildFile("progress");
    const auto take = renderer.getChildFile("Takes/aaaa");
    take.createDirectory();

    RenderProgress progress;
    // The clock is handed in as seconds, which lets the test jump ahead without waiting. Start and
    // now are both 100.0 here, so nothing has elapsed and the ETA is the whole estimate: 7 * 60 +
    // 10 = 430 seconds.
    progress.init(renderer, 180, true, 100.0);
    EXPECT_EQ(progress.format(100.0, -1.0), "~0% complete  |  ETA ~7m 10s");

    // Planning with counters: the best fraction stays.
    take.getChildFile("render.log").replaceWithText("x 3/10 [a\n");
    progress.update("planning musical phrases", take, 101.0);
    // The log now says 0.2 after 0.3, and the higher value has to stay. The two calls also spell
    // the stage with different case, and the fraction from the first still holds in the second.
    take.getChildFile("render.log").replaceWithText("x 2/10 [a\n");
    progress.update("Planning musical phrases", take, 103.0);
    EXPECT_DOUBLE_EQ(progress.currentLogFraction(), 0.3);

    // Rendering past its budget: at least ten seconds left, growing, never 100 %.
    progress.update("Rendering audio", take, 110.0);
    int lastPercent = -1;
    double lastEta = 0.0;
    // The later times lie far beyond the 430 seconds estimated at the start, where a plain
    // subtraction would give a negative remainder.
    for (const double t : { 300.0, 400.0, 1000.0, 5000.0 })
    {
        const auto text = progress.update("Ready", take, t);
        // The first "~" stands before the percentage, and reading the integer stops at the "%"
        // sign.
        const int percent = text.fromFirstOccurrenceOf("~", false, false).getIntValue();
        const auto eta = text.fromLastOccurrenceOf("ETA ~", false, false);
        // Turns the text back into seconds: "7m 10s" gives 7 * 60 + 10 = 430.
        const double seconds = eta.upToFirstOccurrenceOf("m", false, false).getIntValue() * 60.0
                             + eta.fromFirstOccurrenceOf("m ", false, false).getIntValue();
        EXPECT_GE(percent, lastPercent) << text;
        EXPECT_LT(percent, 100) << text;
        EXPECT_GE(seconds, lastEta) << text;
        lastPercent = percent;
        lastEta = seconds;
    }

    struct Counter
    {
        const char* log;
        double expected;
    };
    // A counter is a number, a slash and a number followed by "[", and the fallback of -1.0 comes
    // back when none is valid. Results above 1 and divisions by zero are skipped, so "5/4 [ 1/0 ["
    // has none. An overflowing counter does not end the search: after 1e400/2 the 1/2 is still
    // found, even with two spaces before its bracket.
    const Counter counters[] = {
        { "1/4 [", 0.25 },         { "5/4 [ 1/0 [", -1.0 },      { "2.5/10 [", 0.25 },
        { "3/10 no bracket", -1.0 }, { "1e400/2 [ 1/2  [", 0.5 }, { "9999999999999999999999999999999999/1 [", -1.0 },
    };
    for (const auto& c : counters)
        EXPECT_DOUBLE_EQ(RenderProgress::bestLogFraction(c.log, -1.0), c.expected) << c.log;
}

TEST(RenderProgressEstimate, historyOfTheSameSettingsTunesTheBudgets)
{
    const auto renderer = testHome().getChildFile("history");
    // Writes the three files the history is read from: settings in request.json, render time in
    // result.json and preparation time in transcription.json.
    auto writeTake = [&](const char* name, int duration, bool planner, double renderSeconds, double prepSeconds) {
        const auto folder = renderer.getChildFile("Takes").getChildFile(name);
        folder.createDirectory();
        take_files::writeJsonFile(folder.getChildFile("request.json"),
                                  juce::JSON::parse("{\"duration\": " + juce::String(duration) + ", \"planner\": "
                                                    + (planner ? "true" : "false") + "}"));
        take_files::writeJsonFile(folder.getChildFile("result.json"),
                                  juce::JSON::parse("{\"success\": true, \"render_seconds\": " + juce::String(renderSeconds) + "}"));
        take_files::writeJsonFile(folder.getChildFile("transcription.json"),
                                  juce::JSON::parse("{\"success\": true, \"elapsed_seconds\": " + juce::String(prepSeconds) + "}"));
    };
    writeTake("a", 180, true, 100.0, 50.0);
    writeTake("b", 180, true, 200.0, 0.5); // a preparation time of a second or less teaches nothing
    writeTake("c", 120, true, 999.0, 999.0); // another duration
    writeTake("d", 180, false, 999.0, 999.0); // planner off

    RenderProgress progress;
    // Only takes with the same duration and planner setting count, which leaves "a" and "b". The
    // 999 seconds in the other two would show up in the budgets at once.
    progress.init(renderer, 180, true, 0.0);
    const auto& budgets = progress.stageBudgets();
    // Median of {100, 200} is the upper middle one.
    EXPECT_DOUBLE_EQ(budgets[1], 0.45 * 200.0);
    // The 200 seconds of rendering are split into 90 and 110, and the 50 seconds of preparation
    // into 44 and 6. The other 35 seconds of the total come from outside these four entries.
    EXPECT_DOUBLE_EQ(budgets[2], 0.55 * 200.0);
    EXPECT_DOUBLE_EQ(budgets[3], 0.88 * 50.0);
    EXPECT_DOUBLE_EQ(budgets[4], 0.12 * 50.0);
    EXPECT_DOUBLE_EQ(progress.totalBudget(), 35.0 + 200.0 + 50.0);
}


TEST_F(NeuralBeatEngineTest, takePlaybackNeverAllocatesAndStopsAtTheLastSample)
{
    ASSERT_TRUE(engine.loadSavedTake(writeSavedTake(renderer, "mono", 3.0, 1), {}));
    waitForJob(engine);
    ASSERT_TRUE(engine.isTakeLoaded());

    // The rack and the block get their memory before counting starts, so only what the playback
    // itself allocates is counted.
    PluginFxRack rack;
    rack.prepare(48000.0, 512);
    juce::AudioBuffer<float> block(2, 512);
    engine.startTakePlayback();
    int blocks = 0;
    startCountingAllocations();
    // The bound keeps the test from looping forever if playback does not stop by itself.
    while (engine.isTakePlaying() && blocks < 1000)
    {
        engine.renderTake(block, 48000.0, 0.5f, &rack);
        ++blocks;
    }
    EXPECT_EQ(stopCountingAllocations(), 0);
    // Playback ends on the last source frame, one frame short of three seconds. At 48 kHz that is
    // 144000 - 1.09 = 143998.91 samples, or 281.25 blocks of 512, so the last of 282 blocks is
    // only partly filled.
    EXPECT_EQ(blocks, (int) std::ceil((3.0 * 48000.0 - 48000.0 / 44100.0) / 512.0));
    EXPECT_NEAR(engine.getPlayheadSeconds(), 3.0, 0.001);

    // The mono file plays on both channels; playback starts again from the beginning.
    engine.startTakePlayback();
    engine.setTakePosition(1.0);
    engine.renderTake(block, 48000.0, 1.0f, nullptr);
    EXPECT_GT(block.getMagnitude(0, 0, 512), 0.1f);
    // Exact equality is intended: both channels are fed from the same single source channel.
    EXPECT_EQ(block.getMagnitude(0, 0, 512), block.getMagnitude(1, 0, 512));
    // Positions outside the take are held to its ends, 0 below and the last sample above.
    engine.setTakePosition(-5.0);
    EXPECT_DOUBLE_EQ(engine.getPlayheadSeconds(), 0.0);
    engine.setTakePosition(1.0e9);
    EXPECT_NEAR(engine.getPlayheadSeconds(), 3.0, 0.001);

    // Without a take, the caller renders its own song and the buffer is not touched.
    engine.unloadTake();
    block.clear();
    block.setSample(0, 0, 0.25f);
    EXPECT_FALSE(engine.renderTake(block, 48000.0, 1.0f, nullptr));
    EXPECT_EQ(block.getSample(0, 0), 0.25f);
}

TEST_F(NeuralBeatEngineTest, aMutedPartFadesInsteadOfCutting)
{
    ASSERT_TRUE(generateShortTake());
    ASSERT_GT(engine.copyTakeMixer().parts.size(), 1u);
    engine.startTakePlayback();
    juce::AudioBuffer<float> block(2, 64);
    // One block is rendered before muting, so the fade starts from a part that is already
    // sounding.
    engine.renderTake(block, 44100.0, 1.0f, nullptr);
    engine.toggleMute(6, -1);
    EXPECT_TRUE(engine.isMuted(6, -1));
    // The mute only sets a target; the gain moves towards it while audio is rendered. Here 64 of
    // about 220 samples pass, some 29 percent of the fade, so a straight ramp from 1 would stand
    // near 0.71, between the two bounds.
    engine.renderTake(block, 44100.0, 1.0f, nullptr);
    // The mixer is a copy, so its gains are those reached at the end of the second block.
    const auto mixer = engine.copyTakeMixer();
    for (const auto& p : mixer.parts)
        if (p.track == 6)
        {
            // 64 samples of a 5 ms fade at 44.1 kHz: under way, not done.
            EXPECT_GT(p.gain, 0.5f);
            EXPECT_LT(p.gain, 0.9f);
        }
}

TEST_F(NeuralBeatEngineTest, aReaderThatSeesANewCountFindsTheNewTake)
{
    constexpr int loads = 6;
    std::vector<juce::File> folders;
    for (int i = 0; i < loads; ++i)
        folders.push_back(writeSavedTake(renderer, "take" + juce::String(i), 3.0));

    std::atomic<bool> done { false };
    // The reader thread only counts what it sees, and the checks are made by the test's own thread
    // after the join.
    std::atomic<int> stale { 0 }, reads { 0 };
    std::thread reader([&] {
        while (!done.load())
        {
            // The count has to be read first. Whatever is read after it may be newer but never
            // older, whereas in the opposite order an ordinary publication in between would look
            // like a stale take.
            const int count = engine.getGenerationCount();
            const auto name = juce::File(engine.getTakeAudioFile()).getFileNameWithoutExtension();
            const auto info = engine.getTakeInfo();
            // After n loads the current take is number n - 1: a count of 3 allows take2 or a later
            // one, while take1 would be stale. At a count of 0 there is no take to compare.
            if (count > 0 && (name.fromFirstOccurrenceOf("take", false, false).getIntValue() < count - 1
                              || !info.isObject()))
                ++stale;
            ++reads;
        }
    });
    for (const auto& folder : folders)
    {
        ASSERT_TRUE(engine.loadSavedTake(folder, {}));
        waitForJob(engine);
    }
    done.store(true);
    reader.join();
    EXPECT_EQ(engine.getGenerationCount(), loads);
    EXPECT_EQ(stale.load(), 0);
    // Shows that the reader did get to run, as zero stale reads would otherwise mean nothing.
    EXPECT_GT(reads.load(), 0);
}
