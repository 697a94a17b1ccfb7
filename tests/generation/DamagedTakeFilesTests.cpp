// Take folders, saved mixes and replies that someone else wrote: nested too deeply, with
// numbers too long for any integer, audio whose header lies, a pipe where a file should be,
// or paths that lead out of the take folder. Each ends in the reader's ordinary failure, and
// fast.

#include "RendererStandIns.h"
#include "TakeFolderFixture.h"

#include "core/SafeAudioFile.h"
#include "core/SafeJson.h"
#include "core/SafeXml.h"
#include "generation/OnlinePlanner.h"
#include "generation/TakeMixer.h"
#include "generation/TakeToBeat.h"
#include "processor/ZarvikTrelmProcessor.h"
#include "style/UserTaste.h"
#include "support/CraftedFiles.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <sys/stat.h>

using namespace zarvik::test;

namespace
{
// A few hundred thousand open brackets: far deeper than any stack takes by recursion.
const juce::String deepJson = juce::String::repeatedString("[", 300000);
// The db value has 30 digits, while the largest signed 64-bit integer has 19; apart from that the
// text is well-formed JSON.
const juce::String longNumberJson = R"({"instrument": {"db": 123456789012345678901234567890, "mute": true}})";

double millisecondsSince(double start) { return juce::Time::getMillisecondCounterHiRes() - start; }

class DamagedTakeTest : public EngineWithStandIns
{
protected:
    // The engine's status after loading the folder, and how long the load took.
    juce::String load(const juce::File& folder, const juce::var& mix = {})
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        // A refused load starts no job. The prefix keeps its text from matching an expected job
        // status, and elapsedMs keeps the value of the load before it.
        if (!engine.loadSavedTake(folder, mix))
            return "refused: " + engine.getStatusText();
        waitForJob(engine);
        elapsedMs = millisecondsSince(start);
        return engine.getStatusText();
    }

    // A saved take of that name whose result names the given path for its audio.
    juce::File takeNaming(const juce::String& name, const std::function<juce::String(const juce::File&)>& path)
    {
        // The folder starts as a complete, loadable take and only its result.json is replaced. The
        // callback runs once the folder exists, so it may also create or overwrite the audio file
        // it names.
        const auto folder = writeSavedTake(renderer, name, 3.0);
        juce::var result(new juce::DynamicObject());
        result.getDynamicObject()->setProperty("success", true);
        result.getDynamicObject()->setProperty("path", path(folder));
        take_files::writeJsonFile(folder.getChildFile("result.json"), result);
        return folder;
    }

    // Milliseconds of the last accepted load, from the call until its job ended.
    double elapsedMs = 0.0;
};

TEST_F(DamagedTakeTest, takeAudioThatCannotBeReadSafelyLoadsNothing)
{
    const auto elsewhere = testHome().getChildFile("elsewhere.wav");
    writeWav(elsewhere, toneBuffer(44100, 44100.0, 220.0, 0.3f, 2), 44100.0, 16);
    const auto crafted = [](const juce::File& folder, const CraftedWav& wav) {
        const auto file = folder.getChildFile("beat.wav");
        const auto bytes = craftedWavBytes(wav);
        file.replaceWithData(bytes.getData(), bytes.getSize());
        return file.getFullPathName();
    };
    struct Case
    {
        // Serves as the trace label and as the take's folder name, which is why the file of the
        // "frames" case is found under Takes/frames further down.
        const char* name;
        std::function<juce::String(const juce::File&)> path; // writes what the take's "path" names
    };
    // The first two cases write a WAV whose header is crafted, the third a pipe, and the last two
    // name a sound file that is outside. From Takes/escape, three steps up lead out of the
    // renderer folder itself.
    const std::vector<Case> cases {
        { "channels", [&](const juce::File& f) { return crafted(f, { 1, 3000, 44100, 16, 0, 6000, 6000 }); } },
        { "frames", [&](const juce::File& f) { return crafted(f, { 1, 1, 44100, 16, 0, 344000000u, 64 }); } },
        { "pipe",
          [](const juce::File& f) {
              // Opening a FIFO for reading normally blocks until someone opens it for writing, and
              // nobody does here. A reader that simply opened it would hang the job, which the
              // time check below would show.
              const auto file = f.getChildFile("beat.wav");
              ::mkfifo(file.getFullPathName().toRawUTF8(), 0600);
              return file.getFullPathName();
          } },
        { "outside", [&](const juce::File&) { return elsewhere.getFullPathName(); } },
        { "escape", [](const juce::File&) { return juce::String("../../../elsewhere.wav"); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto folder = takeNaming(c.name, c.path);
        // The engine is shared by all the cases, so the count is compared with its value just
        // before the load: a failed load publishes nothing.
        const int before = engine.getGenerationCount();
        EXPECT_EQ(load(folder), "Could not read rendered audio.");
        EXPECT_LT(elapsedMs, 1000.0);
        EXPECT_EQ(engine.getGenerationCount(), before);
    }
    // The 108-byte file never sizes a buffer: the reader is refused before anything is read.
    const auto frames = renderer.getChildFile("Takes/frames/beat.wav");
    // Pins the real size on disk, so that the refusal below comes from what the header claims and
    // not from a large file.
    ASSERT_EQ(frames.getSize(), 108);
    EXPECT_EQ(safe_audio::openReader(frames, TakeMixer::fileLimits), nullptr);

    // A take whose audio is named relative to its folder loads.
    const auto good = takeNaming("relative", [](const juce::File&) { return juce::String("relative.wav"); });
    EXPECT_TRUE(load(good).endsWithIgnoreCase("press Play")) << engine.getStatusText();
}

TEST_F(DamagedTakeTest, damagedJsonInATakeFolderOrSavedMixReadsAsNothing)
{
    const auto folder = writeSavedTake(renderer, "json", 3.0);
    for (const auto* name : { "instrument-mix.json", "transcription.json", "request.json", "status.json" })
    {
        SCOPED_TRACE(name);
        for (const auto& text : { deepJson, longNumberJson })
        {
            const auto file = folder.getChildFile(name);
            file.replaceWithText(text);
            const auto start = juce::Time::getMillisecondCounterHiRes();
            const auto read = take_files::readJsonObject(file);
            EXPECT_LT(millisecondsSince(start), 1000.0);
            // Even a text that cannot be parsed gives an object, an empty one, so callers can look
            // up properties without checking for a failed read first.
            ASSERT_TRUE(read.isObject());
            // The overlong number costs only its own precision: the object around it survives, and
            // db is still an integer. The deep text loses everything.
            if (text == longNumberJson)
                EXPECT_TRUE(read["instrument"]["db"].isInt64()) << "held to a 64-bit integer";
            else
                EXPECT_EQ(read.getDynamicObject()->getProperties().size(), 0);
        }
        // Leaves the deep text behind in each file, so the load after the loop meets all four
        // damaged files at once.
        folder.getChildFile(name).replaceWithText(deepJson);
    }
    // The take still loads, without tracks and with the mixer's own settings.
    const int before = engine.getGenerationCount();
    EXPECT_EQ(load(folder), "AUDIO | MIDI unavailable - see transcription.log | Press Play");
    EXPECT_LT(elapsedMs, 1000.0);
    // The same take with the mix handed in by the caller, as a parsed object holding the overlong
    // number, rather than read from the folder.
    EXPECT_EQ(load(folder, safe_json::parse(longNumberJson)), "AUDIO | MIDI unavailable - see transcription.log | Press Play");
    // Both loads succeed and each publishes once, since loading a saved take brings its audio and
    // details in together.
    EXPECT_EQ(engine.getGenerationCount(), before + 2);
}

TEST_F(DamagedTakeTest, stemsOutsideTheTakeFolderAreNeverOpened)
{
    TakeFolder take(renderer.getChildFile("Takes/stems"), 44100.0, 44100);
    const auto inside = take.addStem("other", 220.0);
    const auto outsideFolder = testHome().getChildFile("outside");
    outsideFolder.createDirectory();
    const auto outside = outsideFolder.getChildFile("kick.wav");
    // A real, readable sound file: if it is not used, the reason is its location and not its
    // content.
    writeWav(outside, toneBuffer(44100, 44100.0, 60.0, 0.3f, 2), 44100.0, 16);
    take.addTrack(6, "other", "lead");
    take.addTrack(0, "kick", "kick");

    // The same outside file named in two ways, by its absolute path and by climbing out of the
    // take folder.
    for (const auto& path : { outside.getFullPathName(), juce::String("../../../outside/kick.wav") })
    {
        SCOPED_TRACE(path);
        // The stem entry is changed before takeInfo is called, so each round builds its
        // information from the new path.
        take.stems->setProperty("kick", path);
        const auto info = take.takeInfo();
        const auto beat = beatFromNeuralTake(info);
        // An empty File is the answer for a track without a usable stem. The lead on track 6 keeps
        // its own file, so one bad path does not cost the other stems.
        EXPECT_EQ(stemFileForTrackPart(info, beat, 0, -1), juce::File());
        EXPECT_EQ(stemFileForTrackPart(info, beat, 6, -1), inside);
    }
    // With a plain name inside the folder the same track finds its stem, which shows that the
    // track and stem entries were right all along.
    take.stems->setProperty("kick", "kick.wav");
    writeWav(take.folder.getChildFile("kick.wav"), toneBuffer(44100, 44100.0, 60.0, 0.3f, 2), 44100.0, 16);
    const auto info = take.takeInfo();
    EXPECT_EQ(stemFileForTrackPart(info, beatFromNeuralTake(info), 0, -1), take.folder.getChildFile("kick.wav"));
}

TEST_F(DamagedTakeTest, aHostStateWithADeepMixAndAnUnreadableTakeEndsQuickly)
{
    const auto folder = writeSavedTake(renderer, "state", 1.0);
    const auto bytes = craftedWavBytes({ 1, 3000, 44100, 16, 0, 6000, 6000 });
    folder.getChildFile("state.wav").replaceWithData(bytes.getData(), bytes.getSize());
    juce::MemoryBlock block;
    {
        // A fresh processor supplies a valid state to start from; only the take path and the mix
        // are then replaced, so the rest of the state cannot be the cause of a failure.
        ZarvikTrelmProcessor source;
        source.getStateInformation(block);
    }
    auto state = safe_xml::parseHostState(block.getData(), (int) block.getSize());
    ASSERT_NE(state, nullptr);
    state->setAttribute("neuralTake", folder.getFullPathName());
    state->setAttribute("neuralMix", deepJson);
    block.reset();
    juce::AudioProcessor::copyXmlToBinary(*state, block);

    // Held by pointer so that the destructor can run inside the timed span, before the clock is
    // read.
    auto processor = std::make_unique<ZarvikTrelmProcessor>();
    // Set before the state goes in, because restoring a state that names a take starts a load job
    // at once.
    processor->getNeuralEngine().setLimits(testLimits());
    const auto start = juce::Time::getMillisecondCounterHiRes();
    processor->setStateInformation(block.getData(), (int) block.getSize());
    waitForJob(processor->getNeuralEngine());
    EXPECT_EQ(processor->getNeuralEngine().getStatusText(), "Could not read rendered audio.");
    processor.reset();
    EXPECT_LT(millisecondsSince(start), 1000.0) << "loading the state and destroying the processor";
}

TEST(OnlinePlannerReply, aDeepOrOverlongReplyKeepsTheLocalPlan)
{
    AiPlan local;
    local.usedOnline = false;
    // The damage sits at three places: the reply itself, the text inside a well-formed reply, and
    // a 23-digit number in the JSON carried by that text, which needs a second parse to reach.
    const juce::String replies[] = {
        deepJson,
        R"({"choices": [{"message": {"content": ")" + juce::String::repeatedString("[", 100000) + R"("}}]})",
        R"({"choices": [{"message": {"content": "{\"bpm\": 99999999999999999999999, \"family\": 7}"}}]})",
    };
    for (const auto& reply : replies)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        // What is checked for all three replies is that merging returns in time; the plan itself
        // is checked for the deep reply after the loop.
        const auto plan = AiAssist::mergeOnlineReply(local, reply, 1, {});
        EXPECT_LT(millisecondsSince(start), 1000.0);
        (void) plan;
    }
    EXPECT_FALSE(AiAssist::mergeOnlineReply(local, deepJson, 1, {}).usedOnline);
}
} // namespace
