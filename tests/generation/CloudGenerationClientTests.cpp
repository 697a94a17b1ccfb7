/*
 * Drives CloudGenerationClient through whole jobs against a loopback HTTP server: submit, poll,
 * download the mix, fetch the stems and write transcription.json. CloudFixture sets up a service
 * where everything succeeds, and each test then replaces single replies or fields before it calls
 * client(). Results are judged by the files left in the take folder, the status texts and the
 * requests the server saw. Separate tests cover the job id rule, the accepted base addresses and
 * the splitting of a drums stem, none of which needs the server.
 */
#include "generation/CloudGenerationClient.h"
#include "generation/TakeFolderFixture.h"
#include "support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <juce_audio_basics/juce_audio_basics.h>

using zarvik::test::CannedReply;
using zarvik::test::cannedReply;
using zarvik::test::LoopbackHttpServer;

namespace
{
const juce::String auth { "Authorization: Bearer tok-123\r\n" };

juce::MemoryBlock fileBytes(const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData(block);
    return block;
}

// Sends raw bytes with a generic content type, so the client gets no hint from the header whether
// a file is audio or MIDI.
CannedReply bytesReply(const juce::MemoryBlock& bytes)
{
    CannedReply reply;
    setReplyBytes(reply, bytes);
    reply.contentType = "application/octet-stream";
    return reply;
}

// Builds a two-track MIDI file without a tempo event. At 480 ticks per quarter, each track has one
// note lasting a quarter, from tick 0 to 480, and a second note-on at 960 with no matching
// note-off. The transcription is later expected to hold one note for the first track, so the open
// note must be dropped.
juce::MemoryBlock midiBytes()
{
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote(480);
    auto addTrack = [&midi](const juce::String& name, int pitch) {
        juce::MidiMessageSequence track;
        // Meta event type 3 is the MIDI track name, which the transcription takes over as the name
        // of its track.
        track.addEvent(juce::MidiMessage::textMetaEvent(3, name), 0);
        track.addEvent(juce::MidiMessage::noteOn(1, pitch, (juce::uint8) 100), 0);
        track.addEvent(juce::MidiMessage::noteOff(1, pitch), 480);
        track.addEvent(juce::MidiMessage::noteOn(1, pitch + 1, (juce::uint8) 90), 960); // never released
        midi.addTrack(track);
    };
    addTrack("Hat Kick", 36);
    addTrack("808 Bass", 38);
    juce::MemoryOutputStream out;
    midi.writeTo(out);
    return out.getMemoryBlock();
}

// With no files given, the "files" member is left out altogether rather than sent as an empty
// list, as in a job whose stems aren't ready.
juce::String jobJson(const juce::String& status, const juce::String& stemsStatus, const juce::String& files = {})
{
    juce::String text { "{\"status\":\"" + status + "\",\"stemsStatus\":\"" + stemsStatus
                        + "\",\"audioUrl\":\"/files/beat.wav\"" };
    if (files.isNotEmpty())
        text << ",\"files\":{\"items\":[" << files << "]}";
    return text + "}";
}

juce::String item(const juce::String& name, const juce::String& url)
{
    return "{\"name\":\"" + name + "\",\"url\":\"" + url + "\"}";
}

// The extensions differ in case on purpose, so matching by extension has to ignore case. The first
// entry points at the same URL as audioUrl, the mix itself.
const juce::String standardFiles = item("AI Beat.wav", "/files/beat.wav") + "," + item("Drums.WAV", "/files/drums.wav")
                                   + "," + item("vocals.wav", "/files/vocals.wav") + ","
                                   + item("beat.MID", "/files/beat.mid");

// A loopback cloud service whose job is ready with its stems, and a client for it.
struct CloudFixture : ::testing::Test
{
    LoopbackHttpServer server;
    juce::TemporaryFile folderHolder;
    // Members are initialised in declaration order, so take must stay below folderHolder and
    // baseUrl below server.
    juce::File take = folderHolder.getFile();
    juce::StringArray statuses;
    juce::String baseUrl = server.baseUrl() + "/";
    juce::String headers = auth;
    // Runs inside the client's status callback, after the text has been recorded, so a test can
    // change the server's replies in the middle of a job.
    std::function<void(const juce::String&)> statusHook;

    // Also called by hand from the failure table to restore the good replies, so it must work when
    // the take folder already exists. The source audio is made in a sibling folder to keep it out
    // of the take, and can be deleted at the end because its bytes have been loaded into memory.
    void SetUp() override
    {
        take.createDirectory();
        const auto scratch = take.getSiblingFile(take.getFileName() + "-src");
        scratch.createDirectory();
        const auto drums = scratch.getChildFile("drums.wav");
        zarvik::test::writeWav(drums, zarvik::test::toneBuffer(9000, 44100.0, 3000.0, 0.5f), 44100.0, 24);
        server.setReply("/v1/generate", cannedReply(202, "{\"id\":\"gen_abc-1\"}"));
        server.setReply("/v1/generate/gen_abc-1", 200, jobJson("ready", "ready", standardFiles));
        server.setReply("/files/beat.wav", bytesReply(fileBytes(drums)));
        server.setReply("/files/drums.wav", bytesReply(fileBytes(drums)));
        server.setReply("/files/vocals.wav", bytesReply(fileBytes(drums)));
        server.setReply("/files/beat.mid", bytesReply(midiBytes()));
        scratch.deleteRecursively();
    }
    // Needed because the TemporaryFile can't remove a folder that still has content. It runs
    // before the members are destroyed.
    void TearDown() override { take.deleteRecursively(); }

    // Takes baseUrl and headers as they are at the time of the call, so a test must change them
    // first. The status callback captures the fixture, so the client must not outlive it. Polling
    // every 5 ms keeps the tests quick.
    std::unique_ptr<CloudGenerationClient> client()
    {
        auto made = std::make_unique<CloudGenerationClient>(baseUrl, headers, [] { return false; },
                                                            [this](const juce::String& text) {
                                                                statuses.add(text);
                                                                if (statusHook)
                                                                    statusHook(text);
                                                            });
        made->setPollIntervalMs(5);
        return made;
    }

    juce::var body() const { return juce::JSON::parse("{\"prompt\":\"trap\",\"bpm\":140}"); }

    // Searches subfolders too, so leftovers in cloud-tracks are found as well.
    bool noPartialFiles() const
    {
        return take.findChildFiles(juce::File::findFiles, true, "*.partial").isEmpty();
    }
};
} // namespace

TEST(CloudJobIds, FollowTheIdRule)
{
    // After the lower-case "gen_" come 1 to 95 characters: 95 pass, for a total length of 99, and
    // 96 fail. Letters of both cases, digits, hyphen and underscore pass, while a dot does not.
    const struct
    {
        juce::String id;
        bool valid;
    } cases[] = { { "gen_", false }, { "gen_a", true }, { "gen_" + juce::String::repeatedString("a", 95), true },
                  { "gen_" + juce::String::repeatedString("a", 96), false }, { "gen_a.b", false },
                  { "GEN_abc", false }, { "gen_a-B_9", true } };
    for (const auto& c : cases)
        EXPECT_EQ(isValidCloudJobId(c.id), c.valid) << c.id;
}

TEST(CloudBaseUrls, OnlySecureOrLoopbackAddressesCarryTheToken)
{
    // Plain http passes just for the loopback address. User info, a query, a fragment, an
    // upper-case scheme or a missing host each rule an https address out.
    const struct
    {
        const char* url;
        bool secure;
    } cases[] = { { "https://cloud.example.com/", true }, { "HTTPS://cloud.example.com", false },
                  { "http://cloud.example.com", false }, { "https://user@cloud.example.com", false },
                  { "https://cloud.example.com/?a=1", false }, { "https://cloud.example.com/#x", false },
                  { "http://127.0.0.1:9", true }, { "https://", false } };
    for (const auto& c : cases)
    {
        CloudGenerationClient client(c.url, auth, {}, {});
        EXPECT_EQ(client.hasSecureBaseUrl(), c.secure) << c.url;
    }
    // All trailing slashes go, not just one, so a path can be appended without doubling them.
    EXPECT_EQ(CloudGenerationClient("https://a.example.com//", auth, {}, {}).getBaseUrl(), "https://a.example.com");
}

TEST_F(CloudFixture, GeneratesThenFetchesTracksIntoATranscription)
{
    server.setReply("/v1/generate/gen_abc-1", 200, jobJson("queued", "pending"));
    juce::String savedBeforeDownload;
    // The first queued status does two jobs. It captures result.json as it stands before any
    // download, then switches the server to the ready job. Without the switch the service would go
    // on answering "queued".
    statusHook = [this, &savedBeforeDownload](const juce::String& text) {
        if (text.startsWith("Queued on AWS"))
        {
            savedBeforeDownload = take.getChildFile("result.json").loadFileAsString();
            server.setReply("/v1/generate/gen_abc-1", 200, jobJson("ready", "ready", standardFiles));
        }
    };
    auto cloud = client();
    ASSERT_TRUE(cloud->start(juce::JSON::parse("{\"prompt\":\"trap\"}"), take)) << statuses.joinIntoString("\n");

    const auto saved = juce::JSON::parse(savedBeforeDownload);
    ASSERT_TRUE(saved.isObject());
    const auto& keys = saved.getDynamicObject()->getProperties();
    // JUCE keeps properties in the order they were set, so both the count and the first name can
    // be checked.
    ASSERT_EQ(keys.size(), 5);
    EXPECT_EQ(keys.getName(0).toString(), "cloud_job");
    // The fixture's base address ends in a slash, but the saved one must not.
    EXPECT_EQ(saved["cloud_url"].toString(), server.baseUrl());
    // This request gives no tempo, so 120 is recorded in its place; the key has no such substitute
    // and stays void.
    EXPECT_EQ((int) saved["requested_bpm"], 120);
    EXPECT_TRUE(saved["requested_key"].isVoid());
    EXPECT_FALSE((bool) saved["success"]);

    const auto result = juce::JSON::parse(take.getChildFile("result.json"));
    EXPECT_TRUE((bool) result["success"]);
    EXPECT_EQ(result["path"].toString(), take.getChildFile("AI Beat.wav").getFullPathName());
    // The account header goes with the service's own files.
    for (const auto& request : server.requests())
        EXPECT_EQ(request.header("Authorization"), "Bearer tok-123") << request.target;

    ASSERT_TRUE(cloud->fetchTracks(take)) << statuses.joinIntoString("\n");
    const auto record = juce::JSON::parse(take.getChildFile("transcription.json"));
    EXPECT_EQ((double) record["bpm"], 120.0);
    const auto tracks = *record["tracks"].getArray();
    ASSERT_EQ(tracks.size(), 5); // two MIDI tracks, then snare, hats and vocals from the stems
    EXPECT_EQ(tracks[0]["name"].toString(), "Hat Kick");
    EXPECT_EQ((int) tracks[0]["track"], 0);
    EXPECT_EQ(tracks[0]["notes"].size(), 1);
    // The transcription's own track number isn't the index in the list: the second entry, the
    // bass, has number 5.
    EXPECT_EQ((int) tracks[1]["track"], 5);
    EXPECT_EQ(tracks[1]["source"].toString(), "bass");
    EXPECT_EQ(tracks[4]["source"].toString(), "vocals");
    EXPECT_EQ(tracks[4]["role"].toString(), "counter");
    const auto stems = record["stems"];
    EXPECT_TRUE(juce::File(stems["drums"].toString()).existsAsFile());
    EXPECT_EQ(juce::File(stems["kick"].toString()).getFileName(), "kick (approximate).wav");
    EXPECT_EQ(record["mp3"].toString(), "");
    EXPECT_TRUE(noPartialFiles());
}

TEST(DrumComponents, AddUpToTheDrumsStem)
{
    juce::TemporaryFile holder;
    const auto folder = holder.getFile();
    folder.createDirectory();
    const auto drums = folder.getChildFile("drums.wav");
    auto source = zarvik::test::toneBuffer(10000, 48000.0, 300.0, 0.4f, 1);
    // Adds a second sine of 0.9 radians per sample, about 6875 Hz at 48 kHz, so the source has
    // high content for the split to work on.
    for (int i = 0; i < source.getNumSamples(); ++i)
        source.addSample(0, i, 0.3f * (float) std::sin(0.9 * i));
    ASSERT_TRUE(zarvik::test::writeWav(drums, source, 48000.0, 32));

    juce::var stems(new juce::DynamicObject());
    stems.getDynamicObject()->setProperty("drums", drums.getFullPathName());
    // The same object is input and output: the drums path is read from it, and the paths of the
    // three new files are added under kick, snare and hats.
    ASSERT_TRUE(splitDrumComponents(stems));
    const auto kick = zarvik::test::readWav(juce::File(stems["kick"].toString()));
    const auto snare = zarvik::test::readWav(juce::File(stems["snare"].toString()));
    const auto hats = zarvik::test::readWav(juce::File(stems["hats"].toString()));
    // The mono source comes back as two channels, so both are compared with source channel 0
    // below.
    ASSERT_EQ(kick.getNumChannels(), 2);
    ASSERT_EQ(kick.getNumSamples(), source.getNumSamples());
    float worst = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < source.getNumSamples(); ++i)
            worst = std::max(worst, std::abs(kick.getSample(c, i) + snare.getSample(c, i) + hats.getSample(c, i)
                                             - source.getSample(0, i)));
    // The parts must sum to the source sample by sample. The limit allows one 24-bit step (8388608
    // is 2 to the power 23) for each of the three parts, about 0.00000036 in total.
    EXPECT_LT(worst, 3.0f / 8388608.0f);

    // Having no drums stem counts as success, and nothing is added to the object.
    juce::var noDrums(new juce::DynamicObject());
    EXPECT_TRUE(splitDrumComponents(noDrums));
    EXPECT_FALSE(noDrums.hasProperty("kick"));
}

namespace
{
struct FailureCase
{
    const char* name;
    // Runs after the good replies are in place and before the client is made, so it can change the
    // server as well as the fixture's base address.
    std::function<void(CloudFixture&)> arrange;
    bool recovers; // runs RECOVER on a saved job instead of a new generation
    // The last status text expected; an empty one leaves the text unchecked.
    juce::String message;
};
} // namespace

TEST_F(CloudFixture, EveryFailureTellsWhyAndLeavesNothingHalfWritten)
{
    const FailureCase cases[] = {
        { "submit 500", [](CloudFixture& f) { f.server.setReply("/v1/generate", 500, "{\"error\":\"Out of credits.\"}"); },
          false, "Out of credits." },
        { "submit without reply", [](CloudFixture& f) { f.server.setReply("/v1/generate", 500, "oops"); }, false,
          "Generation could not be confirmed. Check your account before retrying." },
        { "bare id", [](CloudFixture& f) { f.server.setReply("/v1/generate", 202, "{\"id\":\"gen_\"}"); }, false,
          "Invalid cloud job response. Do not generate again until the job is checked." },
        { "malformed polls", [](CloudFixture& f) { f.server.setReply("/v1/generate/gen_abc-1", 200, "{not json"); },
          false, "Connection interrupted. Use RECOVER for this same beat; no extra credits." },
        { "poll 401", [](CloudFixture& f) { f.server.setReply("/v1/generate/gen_abc-1", 401, "{\"error\":\"Session expired.\"}"); },
          false, "Session expired." },
        { "job failed", [](CloudFixture& f) { f.server.setReply("/v1/generate/gen_abc-1", 200, jobJson("failed", "")); },
          false, "Generation failed." },
        { "stems absent",
          [](CloudFixture& f) { f.server.setReply("/v1/generate/gen_abc-1", 200, jobJson("queued", "absent")); }, true,
          "Tracks are unavailable; the original mix is retained." },
        { "file outside its folder",
          [](CloudFixture& f) {
              // The bad name comes first in an otherwise good list. One entry that would leave the
              // folder is enough to fail the whole recovery.
              f.server.setReply("/v1/generate/gen_abc-1", 200,
                                jobJson("ready", "ready", item("../x.wav", "/files/drums.wav") + "," + standardFiles));
          },
          true, "Invalid cloud filename." },
        { "short body",
          [](CloudFixture& f) {
              // Ten bytes arrive where 5000 were declared, so the body ends early although the
              // status is 200.
              auto reply = cannedReply(200, "RIFF-short");
              reply.declaredLength = 5000;
              f.server.setReply("/files/beat.wav", reply);
          },
          false, "" },
        { "3 GB declared",
          [](CloudFixture& f) {
              // 3000000000 is above 2147483647, so a length kept in a signed 32-bit integer would
              // overflow. Just four bytes follow.
              auto reply = cannedReply(200, "RIFF");
              reply.declaredLength = 3000000000LL;
              f.server.setReply("/files/beat.wav", reply);
          },
          false, "Download interrupted. Use RECOVER; no extra credits." },
        { "download on plain http elsewhere",
          [](CloudFixture& f) {
              // The service itself is acceptable here; the address it hands out for the mix is
              // not, so the rule has to be applied to download URLs too.
              f.server.setReply("/v1/generate/gen_abc-1", 200,
                                "{\"status\":\"ready\",\"audioUrl\":\"http://192.0.2.7/beat.wav\"}");
          },
          false, "Invalid download URL." },
        { "service on plain http elsewhere", [](CloudFixture& f) { f.baseUrl = "http://192.0.2.7"; }, false,
          "Sign in to generate on AWS." },
        { "recovery elsewhere", [](CloudFixture& f) { f.baseUrl = "http://localhost:1"; }, true,
          "Sign in to the original cloud service before recovery." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each row starts from an empty take, the working address and fresh good replies, or the
        // changes of an earlier row would leak into this one. The request log is cleared last, so
        // it counts this row's traffic alone.
        take.deleteRecursively();
        take.createDirectory();
        statuses.clear();
        baseUrl = server.baseUrl();
        SetUp();
        server.clearRequests();
        if (c.recovers)
        {
            // Recovery reads the job and its service from result.json, so both have to be saved
            // before the call. The mix is a plain text marker, which shows any overwrite at once.
            writeTakeJson(take.getChildFile("result.json"),
                          juce::JSON::parse("{\"cloud_job\":\"gen_abc-1\",\"cloud_url\":\"" + server.baseUrl()
                                            + "\",\"success\":false}"));
            take.getChildFile("AI Beat.wav").replaceWithText("old mix");
        }
        c.arrange(*this);
        // Must follow arrange, because two of the rows change baseUrl, which is passed to the
        // client as it is made.
        auto cloud = client();
        const bool ok = c.recovers ? cloud->recover(take) : cloud->start(body(), take);
        EXPECT_FALSE(ok);
        if (c.message.isNotEmpty())
        {
            EXPECT_EQ(statuses[statuses.size() - 1], c.message);
        }
        EXPECT_TRUE(noPartialFiles());
        EXPECT_FALSE(take.getChildFile("transcription.json").exists());
        // A failed recovery must leave the mix that was already there, while a failed new
        // generation must leave no file under that name.
        if (c.recovers)
            EXPECT_EQ(take.getChildFile("AI Beat.wav").loadFileAsString(), "old mix");
        else
            EXPECT_FALSE(take.getChildFile("AI Beat.wav").exists());
        // Picks the rows by the start of their names, so renaming them would silently drop this
        // check. Both must be refused before any request goes out.
        if (juce::String(c.name).startsWith("service") || juce::String(c.name).startsWith("recovery"))
        {
            EXPECT_EQ(server.requestCount(), 0);
        }
    }
}

TEST_F(CloudFixture, AShortStemKeepsTheEarlierFile)
{
    // The name matches the entry in standardFiles exactly, case included, so the download aims at
    // this very file.
    const auto earlier = take.getChildFile("cloud-tracks").getChildFile("Drums.WAV");
    earlier.getParentDirectory().createDirectory();
    earlier.replaceWithText("earlier stem");
    auto reply = cannedReply(200, "RIFF-short");
    // The body has 10 of 4000 declared bytes. The earlier stem has to survive until a complete
    // replacement has arrived.
    reply.declaredLength = 4000;
    server.setReply("/files/drums.wav", reply);
    writeTakeJson(take.getChildFile("result.json"),
                  juce::JSON::parse("{\"cloud_job\":\"gen_abc-1\",\"cloud_url\":\"" + server.baseUrl() + "\"}"));
    take.getChildFile("AI Beat.wav").replaceWithText("mix");
    EXPECT_FALSE(client()->recover(take));
    EXPECT_EQ(earlier.loadFileAsString(), "earlier stem");
    EXPECT_TRUE(noPartialFiles());
}

TEST_F(CloudFixture, RecoveryWithTheMixInPlaceFetchesOnlyTheTracksAndKeepsTheTokenAtHome)
{
    // The drums stem lies on another origin (same machine, other host name): no account header.
    const auto elsewhere = "http://localhost:" + juce::String(server.port()) + "/files/drums.wav";
    server.setReply("/v1/generate/gen_abc-1", 200,
                    jobJson("ready", "ready", item("drums.wav", elsewhere) + "," + item("beat.mid", "/files/beat.mid")));
    writeTakeJson(take.getChildFile("result.json"),
                  juce::JSON::parse("{\"cloud_job\":\"gen_abc-1\",\"cloud_url\":\"" + server.baseUrl() + "\"}"));
    take.getChildFile("AI Beat.wav").replaceWithText("mix");
    ASSERT_TRUE(client()->recover(take)) << statuses.joinIntoString("\n");
    EXPECT_EQ(server.requestCount("/files/beat.wav"), 0);
    // Comparing the two truth values checks both directions: the drums request must lack the
    // header, and every other request must carry it.
    for (const auto& request : server.requests())
        EXPECT_EQ(request.header("Authorization").isEmpty(), request.target == "/files/drums.wav") << request.target;
    const auto record = juce::JSON::parse(take.getChildFile("transcription.json"));
    EXPECT_EQ(record["source"].toString(), take.getChildFile("AI Beat.wav").getFullPathName());
    // The marker text isn't audio, so finding it unchanged also shows that recovery takes an
    // existing mix as it is.
    EXPECT_EQ(take.getChildFile("AI Beat.wav").loadFileAsString(), "mix");
}
