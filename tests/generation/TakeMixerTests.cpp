// The per-part mixer of a generated take: splitting, solo and mute, replacements, the
// saved mix, part files and block rendering through the effect rack.

#include "generation/TakeMixer.h"
#include "generation/TakeFolderFixture.h"
#include "mixfx/PluginFxRack.h"
#include "mixfx/TestFxBundle.h"
#include "support/CountingAllocator.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace zarvik::test;

namespace
{
constexpr double rate = 48000.0;
// Half a second at 48 kHz. The kick notes of SoloFixture, at 0.1 s and 0.3 s, start at samples
// 4800 and 14400 and so fall inside it.
constexpr int takeLength = 24000;

juce::File freshFolder(const juce::String& name)
{
    // Tests run in parallel processes: each gets folders of its own.
    auto folder = zarvik::test::testHome()
                      .getChildFile("take-mixer-" + name + "-" + juce::Uuid().toString());
    folder.createDirectory();
    return folder;
}

// The take's own mix: something no stem holds exactly, so the residual has work to do.
juce::AudioBuffer<float> takeMix()
{
    auto mix = toneBuffer(takeLength, rate, 523.0, 0.3f);
    const auto low = toneBuffer(takeLength, rate, 61.0, 0.2f);
    for (int c = 0; c < 2; ++c)
        mix.addFrom(c, 0, low, c, 0, takeLength);
    return mix;
}

// KICK with one part, SNARE with three, and the MELODY "other" part as the residual.
struct SoloFixture
{
    // Stems go in before the tracks that name them, and buildFromTake runs last. The order of
    // addTrack fixes the indexes the tests rely on: kick 0, snare 1, clap 2, rim 3, other 4.
    // Within the SNARE lane, snare, clap and rim are parts 0 to 2.
    TakeFolder take { freshFolder("solo"), rate, takeLength };
    juce::AudioBuffer<float> mix = takeMix();
    TakeMixer mixer;

    SoloFixture()
    {
        take.addStem("kick", 60.0);
        take.addStem("snare", 200.0);
        take.addStem("clap", 210.0);
        take.addStem("rim", 220.0);
        take.addStem("other", 440.0);
        // Start and end in seconds, then pitch and velocity. The one-shot test places its samples
        // by these two notes. The other tracks carry no notes and still become parts, because they
        // name a stem.
        take.addTrack(0, "kick", "lead", { noteVar(0.1, 0.2, 36, 127), noteVar(0.3, 0.35, 36, 64) });
        take.addTrack(1, "snare", "lead");
        take.addTrack(1, "clap", "lead");
        take.addTrack(1, "rim", "lead");
        take.addTrack(6, "other", "lead");
        // EXPECT and not ASSERT, since GoogleTest's fatal assertions cannot be used in a
        // constructor. A failed build is reported but the test body still runs.
        EXPECT_TRUE(mixer.buildFromTake(take.takeInfo(), mix, rate));
    }
};

// Claims that every slot is active, so the mixer has to hand over each part and lane it renders,
// and leaves the audio untouched, so the output can still be compared with the take. A part of -1
// in a recorded call stands for the lane's own chain.
struct CountingRack final : FxProcessor
{
    std::vector<std::pair<int, int>> calls;
    void prepare(double, int) override {}
    void setPlaying(bool) override {}
    void setTransport(double, double, bool) noexcept override {}
    bool isActive(int, int) noexcept override { return true; }
    bool hasAnyActive() noexcept override { return true; }
    void process(int track, int part, juce::AudioBuffer<float>&) noexcept override { calls.emplace_back(track, part); }
};
} // namespace

// The melody track decides whether there is a residual. "other" names that stem directly, and
// "transcribed" with the role "lead" counts as well, while the same source with "counter" does
// not. The "vocals" case has two parts with stems and still fails, so the number of parts alone is
// not enough.
TEST(TakeMixer, aTakeSplitsOnlyWithAResidualPartAndAtLeastTwoParts)
{
    struct Case { std::vector<std::pair<juce::String, juce::String>> melody; bool splits; };
    const Case cases[] = {
        { { { "other", "lead" } }, true },
        { { { "transcribed", "lead" } }, true },
        { { { "transcribed", "counter" } }, false },
        { { { "vocals", "lead" } }, false },
        { {}, false },
    };
    int n = 0;
    for (const auto& c : cases)
    {
        TakeFolder take(freshFolder("split" + juce::String(n++)), rate, takeLength);
        take.addStem("kick", 60.0);
        take.addStem("other", 440.0);
        take.addStem("vocals", 330.0);
        take.addTrack(0, "kick", "lead");
        for (const auto& [source, role] : c.melody)
            take.addTrack(6, source, role);
        TakeMixer mixer;
        // n was already raised when the folder was named, so a failure in the first case prints 1.
        // A refused build must also leave parts empty, which the next line checks.
        EXPECT_EQ(mixer.buildFromTake(take.takeInfo(), takeMix(), rate), c.splits) << n;
        EXPECT_EQ(mixer.parts.empty(), !c.splits);
    }

    // The residual alone is one part: nothing to split.
    TakeFolder alone(freshFolder("alone"), rate, takeLength);
    alone.addStem("other", 440.0);
    alone.addTrack(6, "other", "lead");
    TakeMixer mixer;
    EXPECT_FALSE(mixer.buildFromTake(alone.takeInfo(), takeMix(), rate));

    // A stem of a single sample is no stem: the residual is left alone again.
    writeWav(alone.folder.getChildFile("kick.wav"), toneBuffer(1, rate, 60.0, 0.1f), rate);
    // The stem map is set by hand because the file was written directly and not through addStem.
    // Its value is the full path.
    alone.stems->setProperty("kick", alone.folder.getChildFile("kick.wav").getFullPathName());
    alone.addTrack(0, "kick", "lead");
    EXPECT_FALSE(mixer.buildFromTake(alone.takeInfo(), takeMix(), rate));
    // Two samples is the shortest stem that counts. The file is rewritten under the same path and
    // the same mixer builds again, so the result turns from false to true only if the stem is read
    // anew.
    writeWav(alone.folder.getChildFile("kick.wav"), toneBuffer(2, rate, 60.0, 0.1f), rate);
    EXPECT_TRUE(mixer.buildFromTake(alone.takeInfo(), takeMix(), rate));
}

TEST(TakeMixer, partsAddUpToTheTakeAndTheWholeMixIsTheTakeAtUnityGain)
{
    TakeFolder take(freshFolder("unity"), rate, takeLength);
    // A stem at another rate and shorter than the take: resampled and padded with silence.
    writeWav(take.folder.getChildFile("kick.wav"), toneBuffer(20000, 44100.0, 60.0, 0.2f, 1), 44100.0, 16);
    // 20000 samples at 44.1 kHz become about 21769 at 48 kHz, which leaves some 2231 samples of
    // silence before the take's end at 24000. The file is mono, and the check on channel 1 below
    // shows that the part still has a second channel.
    take.stems->setProperty("kick", take.folder.getChildFile("kick.wav").getFullPathName());
    take.addStem("other", 440.0);
    take.addTrack(0, "kick", "lead");
    take.addTrack(6, "other", "lead");
    const auto mix = takeMix();
    TakeMixer mixer;
    ASSERT_TRUE(mixer.buildFromTake(take.takeInfo(), mix, rate));
    // The residual comes out as the take minus the other parts, not as other.wav itself: that tone
    // is in neither the mix nor the kick, yet the two parts must add up to the mix.
    ASSERT_EQ(mixer.parts.size(), 2u);
    EXPECT_EQ(mixer.parts[0].sourceId, "kick");
    EXPECT_EQ(mixer.parts[0].audio->getNumSamples(), takeLength);
    EXPECT_EQ(mixer.parts[0].audio->getSample(1, takeLength - 1), 0.0f) << "past the stem's end stays silent";

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < takeLength; ++i)
        {
            // The last two arguments choose what is heard: an index into parts, or -1 together
            // with a lane, where lane 8 stands for the whole take. The whole take must come back
            // bit for bit, so the comparison is exact. Parts fetched one by one and added carry
            // float rounding, hence the tolerance on the next check.
            ASSERT_EQ(mixer.sampleAt(c, i, 0.0f, false, -1, 8), mix.getSample(c, i)) << c << " " << i;
            ASSERT_NEAR(mixer.sampleAt(c, i, 0.0f, false, 0, 0) + mixer.sampleAt(c, i, 0.0f, false, 1, 6),
                        mix.getSample(c, i), 1.0e-6f);
        }

    const auto wavFile = take.folder.getChildFile("mix.wav");
    // The comparison after reading back is exact too, so the file has to keep the float samples. A
    // 16-bit format would round them.
    ASSERT_TRUE(mixer.writePartWav(wavFile, -1, 8));
    const auto written = readWav(wavFile);
    ASSERT_EQ(written.getNumSamples(), takeLength);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < takeLength; ++i)
            ASSERT_EQ(written.getSample(c, i), mix.getSample(c, i));

    // An index equal to the number of parts is one past the end and is refused. In the next call
    // part 1 belongs to lane 6 while lane 0 is passed, and the part is still written: a valid
    // index outranks the lane.
    EXPECT_FALSE(mixer.writePartWav(wavFile, (int) mixer.parts.size(), 8));
    EXPECT_TRUE(mixer.writePartWav(wavFile, 1, 0));
    EXPECT_NEAR(readWav(wavFile).getSample(0, 100), mixer.parts[1].audio->getSample(0, 100), 1.0e-7f);
}

TEST(TakeMixer, gainsReachMinus48DecibelsAndOnlyMutesOrSolosSilence)
{
    struct Case { float db, groupDb; bool mute, groupMute, soloedOut; float gain; };
    // Part and lane levels add in decibels before the conversion: -24 and -24 make -48 dB, a gain
    // of 10^(-48/20) = 0.00398. The sum -60 and -40 is -100 dB, plainly 0.00001, which lies
    // outside the tolerance of 0.000001, so it has to be cut to exact silence.
    const Case cases[] = {
        { 0.0f, 0.0f, false, false, false, 1.0f },
        { -24.0f, -24.0f, false, false, false, 0.0039810717f },
        { 12.0f, 0.0f, false, false, false, 3.9810717f },
        { -60.0f, -40.0f, false, false, false, 0.0f },
        { 0.0f, 0.0f, true, false, false, 0.0f },
        { 0.0f, 0.0f, false, true, false, 0.0f },
        { 0.0f, 0.0f, false, false, true, 0.0f },
    };
    for (const auto& c : cases)
    {
        TakeMixerPart part;
        part.db = c.db;
        part.groupDb = c.groupDb;
        part.mute = c.mute;
        part.groupMute = c.groupMute;
        part.soloedOut = c.soloedOut;
        EXPECT_NEAR(TakeMixer::targetGain(part), c.gain, 1.0e-6f) << c.db << " " << c.groupDb;
    }
}

TEST(TakeMixer, soloMatrix)
{
    SoloFixture f;
    ASSERT_EQ(f.mixer.parts.size(), 5u); // kick, snare 0..2, other
    // "out" lists the expected soloedOut in the order of parts. partSolo is indexed by lane and
    // then by the part's number in that lane, so [1][2] is the rim, at index 3 of the list.
    struct Case { const char* what; std::function<void(SoloFlags&)> set; std::array<bool, 5> out; };
    // Any solo silences whatever is not soloed itself. A part's solo silences its neighbours in
    // the lane, but once the lane is soloed too, all three SNARE parts are heard. A vocal solo
    // matches none of the five parts, so every one of them goes quiet.
    const Case cases[] = {
        { "no solo", [](SoloFlags&) {}, { false, false, false, false, false } },
        { "SNARE part 2", [](SoloFlags& s) { s.partSolo[1][2] = true; }, { true, true, true, false, true } },
        { "SNARE lane", [](SoloFlags& s) { s.trackSolo[1] = true; }, { true, false, false, false, true } },
        { "SNARE lane and part 2", [](SoloFlags& s) { s.trackSolo[1] = s.partSolo[1][2] = true; },
          { true, false, false, false, true } },
        { "KICK part 0 and MELODY lane", [](SoloFlags& s) { s.partSolo[0][0] = s.trackSolo[6] = true; },
          { false, true, true, true, false } },
        { "a vocal lane", [](SoloFlags& s) { s.vocalSolo[3] = true; }, { true, true, true, true, true } },
    };
    for (const auto& c : cases)
    {
        SoloFlags solo;
        c.set(solo);
        // The flags are fresh for each case but the mixer is shared, so applyMuteSolo must also
        // clear what an earlier case set. Parts 1 and 2 go from true to false between the second
        // and third case.
        f.mixer.applyMuteSolo(solo);
        for (size_t i = 0; i < 5; ++i)
            EXPECT_EQ(f.mixer.parts[i].soloedOut, c.out[i]) << c.what << " part " << i;
    }
}

TEST(TakeMixer, replacementsMustMatchTheTakeAndRemovingTwiceIsHarmless)
{
    SoloFixture f;
    const auto folder = f.take.folder;
    auto replacementAudio = toneBuffer(takeLength, rate, 900.0, 0.25f);
    struct Case { const char* name; int length; double fileRate; bool nan; bool accepted; };
    // One sample too few, the wrong sample rate or a single NaN is enough to be refused. The
    // accepted file comes last, so the checks after the loop see its state.
    const Case cases[] = {
        { "short.wav", takeLength - 1, rate, false, false },
        { "slow.wav", takeLength, 44100.0, false, false },
        { "nan.wav", takeLength, rate, true, false },
        { "good.wav", takeLength, rate, false, true },
    };
    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> audio(2, c.length);
        audio.copyFrom(0, 0, replacementAudio, 0, 0, c.length);
        audio.copyFrom(1, 0, replacementAudio, 1, 0, c.length);
        if (c.nan)
            audio.setSample(1, 77, std::numeric_limits<float>::quiet_NaN());
        writeWav(folder.getChildFile(c.name), audio, c.fileRate);
        EXPECT_EQ(f.mixer.setReplacement(1, 1, folder.getChildFile(c.name), "Organ", "<xml/>", "AAA"), c.accepted)
            << c.name;
    }
    // The file is the one just accepted. What fails here is the target, because the SNARE lane has
    // three parts.
    EXPECT_FALSE(f.mixer.setReplacement(1, 5, folder.getChildFile("good.wav"), "Organ", {}, {}));

    const auto& clap = f.mixer.parts[2];
    // While a replacement is in place, audio holds the new sound and stemBackup keeps the stem,
    // which is what lets the replacement be undone.
    ASSERT_NE(clap.stemBackup, nullptr);
    EXPECT_EQ(clap.instrument, "Organ");
    EXPECT_EQ(clap.replacement, folder.getChildFile("good.wav").getFullPathName());
    // The whole mix swaps the clap's stem for its replacement and keeps everything else.
    for (int i = 0; i < takeLength; i += 331)
        EXPECT_NEAR(f.mixer.sampleAt(0, i, 0.0f, false, -1, 8),
                    f.mix.getSample(0, i) - clap.stemBackup->getSample(0, i) + replacementAudio.getSample(0, i),
                    1.0e-6f);

    // Fetched before the removal, which sets stemBackup to null. The later comparison is between
    // pointers: the same buffer has to return, not a copy with equal samples.
    const auto stem = clap.stemBackup;
    // A default File asks for the replacement to be removed. The second call finds nothing to
    // remove and must still report success.
    EXPECT_TRUE(f.mixer.setReplacement(1, 1, {}, {}, {}, {}));
    EXPECT_TRUE(f.mixer.setReplacement(1, 1, {}, {}, {}, {}));
    EXPECT_EQ(f.mixer.parts[2].audio, stem);
    EXPECT_EQ(f.mixer.parts[2].stemBackup, nullptr);
    EXPECT_TRUE(f.mixer.parts[2].instrument.isEmpty());
    // With the stem back, the whole mix is again equal to the take exactly, with no rounding left
    // from the swap.
    EXPECT_EQ(f.mixer.sampleAt(1, 500, 0.0f, false, -1, 8), f.mix.getSample(1, 500));
}

TEST(TakeMixer, savedMixClampsFallsBackToLaneNamesAndRoundTrips)
{
    SoloFixture f;
    // Entries go by source name first and by lane name second, and case matters: "snare" belongs
    // to the snare part, while "SNARE" serves the parts of that lane without an entry of their
    // own. "SNAREx" matches nothing. Group entries are keyed by lane number.
    const auto mix = juce::JSON::parse(R"({
        "kick": {"db": 40, "mute": true},
        "snare": {"db": -100},
        "SNARE": {"db": 3.5},
        "SNAREx": {"db": 1},
        "MELODY": {"db": -6, "replacement": "relative.wav"},
        "groups": {"1": {"db": -30, "mute": true}, "6": {"db": 6}}
    })");
    f.mixer.fromVar(mix);
    struct Case { size_t part; float db; bool mute; float groupDb; bool groupMute; };
    const Case cases[] = {
        { 0, 12.0f, true, 0.0f, false },   // "db": 40 loads as +12
        { 1, -24.0f, false, -24.0f, true },
        { 2, 3.5f, false, -24.0f, true },  // "clap" has no entry: the lane's name applies
        { 4, -6.0f, false, 6.0f, false },
    };
    for (const auto& c : cases)
    {
        const auto& p = f.mixer.parts[c.part];
        EXPECT_EQ(p.db, c.db) << c.part;
        EXPECT_EQ(p.mute, c.mute) << c.part;
        EXPECT_EQ(p.groupDb, c.groupDb) << c.part;
        EXPECT_EQ(p.groupMute, c.groupMute) << c.part;
        // Loading sets the running gain straight to its target. Otherwise the first smoothed block
        // would glide from the old level to the saved one.
        EXPECT_EQ(p.gain, TakeMixer::targetGain(p)) << "no fade after loading";
    }
    // The saved path is relative, so it is dropped, while the level of -6 dB from the same entry
    // still applies.
    EXPECT_TRUE(f.mixer.parts[4].replacement.isEmpty());

    // JSON text has no way to write infinity, so this object is built by hand. juce::var counts
    // references to it and frees it, so no delete is needed.
    auto* nonFinite = new juce::DynamicObject();
    nonFinite->setProperty("db", std::numeric_limits<double>::infinity());
    auto* top = new juce::DynamicObject();
    top->setProperty("kick", juce::var(nonFinite));
    TakeMixer copy = f.mixer;
    copy.fromVar(juce::var(top));
    // The copy held +12 dB from the first load. An infinite level therefore resets the part to 0
    // dB; it is neither clamped to +12 nor ignored.
    EXPECT_EQ(copy.parts[0].db, 0.0f);

    const auto saved = f.mixer.toVar();
    auto* object = saved.getDynamicObject();
    ASSERT_NE(object, nullptr);
    const auto& members = object->getProperties();
    // Five parts and "groups". The names are read by position next, so the count is asserted
    // first. Parts are saved in their own order, with the groups after them.
    ASSERT_EQ(members.size(), 6);
    EXPECT_EQ(members.getName(0).toString(), "kick");
    EXPECT_EQ(members.getName(5).toString(), "groups");
    EXPECT_EQ(saved["groups"].getDynamicObject()->getProperties().getName(1).toString(), "1");
    // Goes through text, as a stored mix would. The copy has loaded other values since it was
    // made, so the equal levels below must come from this load.
    copy.fromVar(juce::JSON::parse(juce::JSON::toString(saved)));
    for (size_t i = 0; i < copy.parts.size(); ++i)
    {
        EXPECT_EQ(copy.parts[i].db, f.mixer.parts[i].db);
        EXPECT_EQ(copy.parts[i].mute, f.mixer.parts[i].mute);
        EXPECT_EQ(copy.parts[i].groupDb, f.mixer.parts[i].groupDb);
    }
}

TEST(TakeMixer, oneShotSamplesReplaceDrumPartsAtTheirNotes)
{
    SoloFixture f;
    const auto folder = f.take.folder;
    juce::AudioBuffer<float> hit(1, 2205); // 50 ms of constant level at 44.1 kHz
    for (int i = 0; i < hit.getNumSamples(); ++i)
        hit.setSample(0, i, 0.5f);
    writeWav(folder.getChildFile("Hit One.wav"), hit, 44100.0);
    // 31 seconds, which is refused for its length. The rate of 8 kHz keeps the file small, and the
    // buffer is cleared because a new AudioBuffer holds undefined samples.
    juce::AudioBuffer<float> longSample(1, 31 * 8000);
    longSample.clear();
    writeWav(folder.getChildFile("long.wav"), longSample, 8000.0, 16);

    const auto samples = folder.getChildFile("Samples");
    EXPECT_FALSE(f.mixer.importReplacementSample(0, 0, folder.getChildFile("long.wav"), samples));
    // Lane 3 has no parts, so there is nothing to replace. A part of -1 addresses the lane without
    // naming a part, and in the accepted call below it reaches the KICK lane's single part.
    EXPECT_FALSE(f.mixer.importReplacementSample(3, -1, folder.getChildFile("Hit One.wav"), samples));
    EXPECT_FALSE(f.mixer.importReplacementSample(0, 0, folder.getChildFile("missing.wav"), samples));
    ASSERT_TRUE(f.mixer.importReplacementSample(0, -1, folder.getChildFile("Hit One.wav"), samples));

    const auto& kick = f.mixer.parts[0];
    EXPECT_EQ(kick.instrument, "Hit One");
    EXPECT_TRUE(kick.pluginXml.isEmpty());
    const juce::File written(kick.replacement);
    // The test does not create this folder, so the import has to. The file gets a name of 32
    // lower-case hex digits, while the instrument keeps the sample's own name.
    EXPECT_EQ(written.getParentDirectory(), samples);
    EXPECT_EQ(written.getFileNameWithoutExtension().length(), 32);
    EXPECT_TRUE(written.getFileNameWithoutExtension().containsOnly("0123456789abcdef"));

    // Notes at 0.1 s (velocity 127) and 0.3 s (velocity 64); each hit lasts 2400 samples.
    struct Probe { int sample; float level; };
    // The first hit covers samples 4800 to 7199 and the second 14400 to 16799, at 0.5 * 64 / 127 =
    // 0.252. The length comes from the sample and not from the note, which runs on to 9600 in the
    // first case. Probes at 7205 and 16805 leave a few samples for the resampler to settle.
    const Probe probes[] = { { 4799, 0.0f }, { 4800, 0.5f }, { 7199, 0.5f }, { 7205, 0.0f },
                             { 14400, 0.5f * 64.0f / 127.0f }, { 16799, 0.5f * 64.0f / 127.0f }, { 16805, 0.0f } };
    for (const auto& p : probes)
        EXPECT_NEAR(kick.audio->getSample(1, p.sample), p.level, 1.0e-4f) << p.sample;
}

TEST(TakeMixer, blocksGoThroughTheRackPerPartAndPerLane)
{
    SoloFixture f;
    CountingRack rack;
    juce::AudioBuffer<float> out(2, 256);
    f.mixer.renderBlock(out, 0.0, 1.0, false, rack, -1, 8);
    // Within a lane the parts come first and the lane's chain follows, on what they add up to.
    // Lanes without parts are not sent to the rack.
    const std::vector<std::pair<int, int>> all { { 0, 0 }, { 0, -1 }, { 1, 0 }, { 1, 1 }, { 1, 2 }, { 1, -1 },
                                                 { 6, 0 }, { 6, -1 } };
    EXPECT_EQ(rack.calls, all);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 256; ++i)
            ASSERT_NEAR(out.getSample(c, i), f.mix.getSample(c, i), 1.0e-6f);

    rack.calls.clear();
    // Index 2 is the clap, part 1 of lane 1. Rendering one part still passes through its lane's
    // chain but leaves the neighbours out.
    f.mixer.renderBlock(out, 0.0, 1.0, false, rack, 2, 1);
    EXPECT_EQ(rack.calls, (std::vector<std::pair<int, int>> { { 1, 1 }, { 1, -1 } }));

    // A muted lane is silent even through the lane chain; past the take's end is silence.
    f.mixer.parts[0].mute = true;
    // Without smoothing the mute takes effect at the first sample, so the whole block can be
    // expected to be zero. Just 100 of the 256 samples lie inside the take, which the unmuted
    // render below relies on.
    f.mixer.renderBlock(out, (double) takeLength - 100.0, 1.0, false, rack, -1, 0);
    EXPECT_EQ(out.getMagnitude(0, 256), 0.0f);
    f.mixer.parts[0].mute = false;
    f.mixer.renderBlock(out, (double) takeLength - 100.0, 1.0, false, rack, -1, 0);
    EXPECT_GT(out.getMagnitude(0, 0, 100), 0.0f);
    EXPECT_EQ(out.getMagnitude(100, 156), 0.0f);

    // With smoothing a mute fades over a few milliseconds instead of clicking.
    f.mixer.parts[1].mute = true;
    // 256 samples are about 5.3 ms. A gain strictly between 0 and 1 afterwards means that the fade
    // has begun and carries on into the next block.
    f.mixer.renderBlock(out, 1000.0, 1.0, true, rack, 1, 1);
    EXPECT_LT(f.mixer.parts[1].gain, 1.0f);
    EXPECT_GT(f.mixer.parts[1].gain, 0.0f);
}

TEST(TakeMixer, realRackEffectChangesOnePartOfTheMix)
{
    SoloFixture f;
    PluginFxRack rack;
    // The rack is told which effects exist and is prepared before one is loaded. The effect sits
    // on lane 1, part 1, which is the clap.
    rack.setKnownEffects(PluginFxRack::knownEffectsFrom({ testFx() }));
    rack.prepare(rate, 512);
    ASSERT_EQ(rack.loadEffect(1, 1, 0, testFx(), testFxState(0.0)), "");

    juce::AudioBuffer<float> out(2, 512);
    f.mixer.renderBlock(out, 2000.0, 1.0, false, rack, -1, 8);
    const auto& clap = *f.mixer.parts[2].audio;
    // With this state the effect silences its part, so what is left is the take without the clap.
    // A difference anywhere else would mean that the effect had reached another part.
    for (int i = 0; i < 512; i += 17)
        EXPECT_NEAR(out.getSample(0, i), f.mix.getSample(0, 2000 + i) - clap.getSample(0, 2000 + i), 1.0e-5f) << i;
}

TEST(TakeMixer, renderBlockAllocatesNothingOverATwelvePartTake)
{
    TakeFolder take(freshFolder("twelve"), rate, takeLength);
    const auto info = twelvePartTake(take);
    TakeMixer mixer;
    ASSERT_TRUE(mixer.buildFromTake(info, takeMix(), rate));
    ASSERT_EQ(mixer.parts.size(), 12u);
    PluginFxRack rack;
    rack.prepare(44100.0, 512);
    juce::AudioBuffer<float> out(2, 512);

    // Building, preparing and the output buffer come before the count starts. The loop holds no
    // assertions, since a failing one would allocate and spoil the number.
    startCountingAllocations();
    double position = 0.0;
    // Each block moves on by 512 * 48000 / 44100, about 557.3 take samples. The take ends during
    // block 43, so the remaining blocks cover rendering past the end, and the mute at block 20
    // covers a fade.
    for (int block = 0; block < 60; ++block, position += 512.0 * (48000.0 / 44100.0))
    {
        if (block == 20)
            mixer.parts[3].mute = true;
        mixer.renderBlock(out, position, 48000.0 / 44100.0, true, rack, -1, 8);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; i += 64)
                (void) mixer.sampleAt(c, (int) position + i, 0.5f, true, -1, 8);
    }
    EXPECT_EQ(stopCountingAllocations(), 0);
}
