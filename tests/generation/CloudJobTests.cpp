// The engine's cloud jobs against a loopback generation service: a generation publishes the
// audio, then the tracks; a take whose tracks failed gets them back through recovery.

#include "RendererStandIns.h"
#include "LoopbackCloudService.h"

#include "generation/TakeFiles.h"

#include <gtest/gtest.h>

using namespace zarvik::test;

namespace
{
// A whole header line with its closing CRLF, as generate and recover take it; the service is then
// expected to see only the value after the colon.
const juce::String auth { "Authorization: Bearer tok-123\r\n" };

class CloudJobs : public EngineWithStandIns
{
protected:
    LoopbackHttpServer server;

    void SetUp() override
    {
        EngineWithStandIns::SetUp();
        ::setenv("ZARVIK_GENERATION_URL", server.baseUrl().toRawUTF8(), 1);
        serveReadyCloudJob(server, testHome().getChildFile("cloud-beat.wav"));
    }
    void TearDown() override { useLocalRenderer(); }

    // Derived from the request file, so it is meaningful only once generate has been called.
    juce::File takeFolder() const { return engine.getRequestFile().getParentDirectory(); }
};
} // namespace

TEST_F(CloudJobs, aGenerationPublishesTheAudioThenTheTracks)
{
    ASSERT_TRUE(engine.generate("trap", "dark", 12, true, {}, auth));
    waitForJob(engine);

    // The count starts at 0 and rises with each publication: 1 for the audio, 2 once the tracks
    // are in.
    EXPECT_EQ(engine.getGenerationCount(), 2) << engine.getStatusText();
    const auto result = take_files::readJsonObject(takeFolder().getChildFile("result.json"));
    EXPECT_EQ(result.getProperty("cloud_job", {}).toString(), "gen_cloud-1");
    EXPECT_TRUE((bool) result.getProperty("success", false));
    // The default of -1.0 makes a missing property fail here instead of passing as zero.
    EXPECT_GE((double) result.getProperty("client_playable_seconds", -1.0), 0.0);
    // The published take information is the one from before the timing was added.
    EXPECT_FALSE(engine.getTakeInfo().hasProperty("client_playable_seconds"));
    EXPECT_TRUE(takeFolder().getChildFile("transcription.json").existsAsFile());
    EXPECT_TRUE(engine.isTakeLoaded());
    // The file downloads count as well as the job calls: each request must carry the token.
    for (const auto& request : server.requests())
        EXPECT_EQ(request.header("Authorization"), "Bearer tok-123") << request.target;
}

TEST_F(CloudJobs, failedTracksAreRecoveredFromTheServiceWithoutANewGeneration)
{
    // Only the MIDI download fails; the audio and the stem are still served, so the job publishes
    // once and the count stays at 1.
    server.setReply("/files/beat.mid", cannedReply(500, "{}"));
    ASSERT_TRUE(engine.generate("trap", "dark", 12, true, {}, auth));
    waitForJob(engine);
    ASSERT_EQ(engine.getGenerationCount(), 1);
    EXPECT_TRUE(engine.getStatusText().endsWith(" | Use RECOVER for this beat (no charge).")) << engine.getStatusText();

    server.setReply("/files/beat.mid", hatKickMidiReply());
    // Without clearing, the order sent by the first generation would be counted below and the
    // check for zero would fail.
    server.clearRequests();
    ASSERT_TRUE(engine.recover(auth));
    waitForJob(engine);
    EXPECT_EQ(engine.getGenerationCount(), 2) << engine.getStatusText();
    EXPECT_EQ(server.requestCount("/v1/generate"), 0);
    EXPECT_TRUE(takeFolder().getChildFile("transcription.json").existsAsFile());
}
