#pragma once

#include "TakeFolderFixture.h"

#include "generation/NeuralBeatEngine.h"
#include "generation/TakeFiles.h"
#include "support/StateWait.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstdlib>

// A renderer folder with the python stand-ins of tests/fixtures/renderer in place of the
// real renderer scripts; "standin.json" tells them what to do.
namespace zarvik::test
{
inline juce::String python3Path()
{
    juce::StringArray dirs;
    dirs.addTokens(juce::SystemStats::getEnvironmentVariable("PATH", "/usr/bin"), ":", {});
    for (const auto& dir : dirs)
        if (const auto candidate = juce::File(dir).getChildFile("python3"); candidate.existsAsFile())
            return candidate.getFullPathName();
    return "/usr/bin/python3";
}

// Generation goes to the local renderer, as the environment chooses it.
inline void useLocalRenderer()
{
    ::unsetenv("ZARVIK_GENERATION_URL");
    ::setenv("ZARVIK_LOCAL_RENDERER", "1", 1);
}

inline juce::File installRendererStandIns(const juce::File& folder, bool withTranscription = true)
{
    useLocalRenderer();
    folder.createDirectory();
    const auto fixtures = juce::File(ZARVIK_SOURCE_DIR).getChildFile("tests/fixtures/renderer");
    for (const auto* name : { "render.py", "transcribe.py", "adjust_audio.py", "standin_common.py" })
        fixtures.getChildFile(name).copyFileTo(folder.getChildFile(name));
    juce::var runtime(new juce::DynamicObject());
    runtime.getDynamicObject()->setProperty("python", python3Path());
    if (withTranscription)
        runtime.getDynamicObject()->setProperty("transcription_python", python3Path());
    take_files::writeJsonFile(folder.getChildFile("runtime.json"), runtime);
    return folder;
}

inline void setStandIns(const juce::File& folder, const juce::String& json)
{
    folder.getChildFile("standin.json").replaceWithText(json);
}

// Short limits and a render lock no other test process shares.
inline NeuralBeatEngine::Limits testLimits()
{
    NeuralBeatEngine::Limits limits;
    limits.pollMs = 20;
    limits.cloudPollMs = 5;
    limits.renderLockName = "zarvik-test-render-" + juce::String(juce::SystemStats::getEnvironmentVariable("HOME", {}).hashCode64());
    return limits;
}

// A saved take without the renderer: a tone, its result and, when given, its transcription.
inline juce::File writeSavedTake(const juce::File& renderer, const juce::String& name, double seconds,
                                 int channels = 2, const juce::String& transcriptionJson = {})
{
    const auto folder = renderer.getChildFile("Takes").getChildFile(name);
    const auto audio = folder.getChildFile(name + ".wav");
    writeWav(audio, toneBuffer((int) (seconds * 44100.0), 44100.0, 220.0, 0.3f, channels), 44100.0, 16);
    juce::var result(new juce::DynamicObject());
    result.getDynamicObject()->setProperty("success", true);
    result.getDynamicObject()->setProperty("path", audio.getFullPathName());
    take_files::writeJsonFile(folder.getChildFile("result.json"), result);
    if (transcriptionJson.isNotEmpty())
        folder.getChildFile("transcription.json").replaceWithText(transcriptionJson);
    return folder;
}

inline void waitForJob(NeuralBeatEngine& engine)
{
    EXPECT_TRUE(waitUntil([&engine] { return !engine.isThreadRunning(); })) << "the job never ended";
}

// The message the stand-in scripts last wrote to the take folder's status file.
inline juce::String standInStatus(const juce::File& takeFolder)
{
    return take_files::readJsonObject(takeFolder.getChildFile("status.json")).getProperty("message", {}).toString();
}
// An engine on a renderer folder of stand-ins, with the test limits.
class EngineWithStandIns : public ::testing::Test
{
protected:
    juce::File renderer = installRendererStandIns(testHome().getChildFile("renderer"));
    NeuralBeatEngine engine { renderer };

    void SetUp() override { engine.setLimits(testLimits()); }
};
} // namespace zarvik::test
