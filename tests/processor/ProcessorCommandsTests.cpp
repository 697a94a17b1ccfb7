/*
 * Runs the processor's editing commands on a known song and checks what each one leaves behind. A
 * command can show up in several places: the editable song, the published snapshot that the audio
 * thread reads, the host parameters, the undo history and the status text. The tests compare these
 * with each other, because a change that reaches one but not the others would let them drift
 * apart. Out-of-range input is mixed in throughout to pin down whether it is clamped, wrapped or
 * ignored.
 */
#include "processor/ProcessorFixtures.h"

using namespace zarvik::test;

namespace
{
struct ProcessorCommands : ::testing::Test
{
    void SetUp() override
    {
        // The stores are reset before the processor is built, so anything it reads from them while
        // starting up cannot come from an earlier test.
        resetProcessWideStores();
        processor = std::make_unique<ZarvikTrelmProcessor>();
        loadSong(*processor, laneFixtureBeat());
    }

    std::unique_ptr<ZarvikTrelmProcessor> processor;
};
} // namespace

TEST_F(ProcessorCommands, statusLineNamesFamilyKeyTempoBarsAndProject)
{
    EXPECT_EQ(processor->getStatusText(), "TRAP  |  C minor  |  140 BPM  |  8 bars");
    processor->setProjectName("My Song");
    EXPECT_EQ(processor->getStatusText(), "TRAP  |  C minor  |  140 BPM  |  8 bars  |  My Song");

    struct Case
    {
        int root;
        const char* name;
    };
    // Roots outside 0 to 11 wrap by octave: -1 becomes 11, which is B, and 13 becomes 1, which is
    // C#. The spelling is mixed, with a sharp for 6 but a flat for 10.
    for (auto c : { Case { -1, "B" }, Case { 13, "C#" }, Case { 6, "F#" }, Case { 0, "C" }, Case { 10, "Bb" } })
        EXPECT_EQ(ZarvikTrelmProcessor::keyName(c.root), c.name) << c.root;
}

TEST_F(ProcessorCommands, tempoIsClampedAndFollowedByTheParameter)
{
    // The limits are 60 and 200, the same as for a tempo read from a saved state.
    processor->setTempo(250);
    EXPECT_EQ(processor->getTempo(), 200);
    processor->setTempo(12);
    EXPECT_EQ(processor->getTempo(), 60);

    processor->setTempoAndParameter(97);
    EXPECT_EQ(processor->getTempo(), 97);
    EXPECT_EQ(parameter(*processor, "bpm"), 97.0f);
    EXPECT_EQ(processor->getBeatSnapshot()->bpm, 97) << "the audio thread's copy follows";
    EXPECT_TRUE(processor->getStatusText().contains("97 BPM"));

    // This is the opposite direction: the parameter is written and the song has to follow, with no
    // call to a tempo command.
    setParameter(*processor, "bpm", 123.0f);
    EXPECT_EQ(processor->getTempo(), 123) << "a host's tempo change reaches the song";
}

TEST_F(ProcessorCommands, keyChangeMovesOnlyTheTunedLanes)
{
    const auto before = processor->getBeat();
    processor->setKey(5);
    const auto after = processor->getBeat();
    EXPECT_EQ(after.rootNote, 5);
    EXPECT_TRUE(after.isMinor);
    EXPECT_EQ(after.scaleName, before.scaleName);

    struct LaneRule
    {
        TrackId lane;
        int interval;
    };
    // The song starts in C, root 0, so a key of 5 moves tuned lanes up by 5 semitones. Drum lanes
    // have interval 0, since their pitches must not follow the key.
    const LaneRule rules[] = {
        { TrackId::Kick, 0 },    { TrackId::Snare, 0 }, { TrackId::Hats, 0 },   { TrackId::Perc, 0 },
        { TrackId::Eight08, 5 }, { TrackId::Bass, 5 },  { TrackId::Melody, 5 },
    };
    for (const auto& rule : rules)
    {
        const auto& was = before.track(rule.lane).notes;
        const auto& now = after.track(rule.lane).notes;
        ASSERT_EQ(was.size(), now.size());
        // The expected pitch stops at 127, the highest MIDI note.
        for (size_t i = 0; i < was.size(); ++i)
            EXPECT_EQ(now[i].pitch, std::min(127, was[i].pitch + rule.interval)) << trackName(rule.lane) << i;
        // The parts hold their own copies of notes, so moving the lane's list alone would leave
        // them in the old key. The first note of each part is checked, without the cap at 127.
        for (size_t p = 0; p < before.trackParts(rule.lane).size(); ++p)
            EXPECT_EQ(after.trackParts(rule.lane)[p].notes[0].pitch,
                      before.trackParts(rule.lane)[p].notes[0].pitch + rule.interval)
                << trackName(rule.lane);
    }
    EXPECT_EQ(after.track(TrackId::Bass).notes[1].pitch, 127) << "125 up 5 stops at the top";

    // This lane is left out of the table because its notes do not share one rule: under the same
    // change the first ends at 65 while the second stays at 60.
    const auto& fx = after.track(TrackId::FxSamples).notes;
    EXPECT_EQ(fx[0].pitch, 65) << "risers follow the key";
    EXPECT_EQ(fx[1].pitch, 60) << "impacts keep their pitch";
    EXPECT_EQ(after.trackParts(TrackId::FxSamples)[0].notes[0].pitch, 65);
    EXPECT_EQ(after.trackParts(TrackId::FxSamples)[0].notes[1].pitch, 60);
    EXPECT_EQ(processor->getBeatSnapshot()->rootNote, 5);
}

TEST_F(ProcessorCommands, keyChangesAreLabelledAndAnUnchangedKeyRecordsNothing)
{
    int notified = 0;
    processor->onStateChanged = [&] { ++notified; };

    struct Case
    {
        int root;
        int expectedRoot;
        const char* position;
    };
    // The order matters, as each case continues from the key and history left by the one before.
    // 14 is stored as 2 and -1 as 11, so the label and the check for an unchanged key work on the
    // wrapped root.
    const Case cases[] = {
        { 6, 6, "Key F#  (1/1)" },
        { 14, 2, "Key D  (2/2)" },
        { 2, 2, "Key D  (2/2)" }, // the current key: no new step, no notification
        { -1, 11, "Key B  (3/3)" },
    };
    for (const auto& c : cases)
    {
        processor->setKey(c.root);
        EXPECT_EQ(processor->getRootNote(), c.expectedRoot) << c.root;
        EXPECT_EQ(processor->historyPositionText(), c.position) << c.root;
    }
    // Four calls but three notifications, because the third asks for the key already set.
    EXPECT_EQ(notified, 3);
    EXPECT_TRUE(processor->getStatusText().startsWith("TRAP  |  B minor"));
}

TEST_F(ProcessorCommands, mutesSolosAndGainsStayInRange)
{
    // Track and part flags are independent: muting track 3 does not make its part 0 report as
    // muted, and part 9, which does not exist, reads as false.
    processor->toggleMute(3, -1);
    EXPECT_TRUE(processor->isMuted(3, -1));
    EXPECT_FALSE(processor->isMuted(3, 0));
    EXPECT_FALSE(processor->isMuted(3, 9));
    processor->toggleMute(6, 2);
    EXPECT_TRUE(processor->isMuted(6, 2));
    // Track 9 is out of range and must be ignored. The next line toggles track 3 a second time,
    // which clears its mute.
    processor->toggleMute(9, -1);
    processor->toggleMute(3, -1);
    EXPECT_FALSE(processor->isMuted(3, -1));

    processor->toggleSolo(1, -1);
    processor->toggleSolo(2, 4);
    // Part indexes run from 0 to 7, so 8 is the first invalid one. The same edge is tried for
    // vocal lanes below.
    processor->toggleSolo(2, 8);
    processor->toggleVocalLaneSolo(7);
    processor->toggleVocalLaneSolo(8);
    EXPECT_TRUE(processor->isSoloed(1, -1));
    EXPECT_TRUE(processor->isSoloed(2, 4));
    EXPECT_FALSE(processor->isSoloed(2, 8));
    EXPECT_FALSE(processor->isSoloed(8, -1));
    EXPECT_TRUE(processor->isVocalLaneSoloed(7));
    EXPECT_FALSE(processor->isVocalLaneSoloed(8));

    struct GainCase
    {
        float set, stored;
    };
    // Gains are held between -24 and 12 dB for tracks and parts alike. -3.5 comes last because the
    // NaN check after the loop relies on it as the stored value.
    for (auto c : { GainCase { 20.0f, 12.0f }, GainCase { -40.0f, -24.0f }, GainCase { -3.5f, -3.5f } })
    {
        processor->setTrackGainDb(0, c.set);
        EXPECT_FLOAT_EQ(processor->getTrackGainDb(0), c.stored);
        processor->setPartGainDb(6, 1, c.set);
        EXPECT_FLOAT_EQ(processor->getPartGainDb(6, 1), c.stored);
    }
    // NaN keeps the previous gain here, whereas a NaN in a saved state reads as 0 dB.
    processor->setTrackGainDb(0, std::nanf(""));
    EXPECT_FLOAT_EQ(processor->getTrackGainDb(0), -3.5f);
    EXPECT_FLOAT_EQ(processor->getTrackGainDb(12), 0.0f);
    // Reading part 7 afterwards shows that index 9 was dropped and not clamped onto the last part.
    processor->setPartGainDb(6, 9, 5.0f);
    EXPECT_FLOAT_EQ(processor->getPartGainDb(6, 7), 0.0f) << "an out-of-range part lands nowhere";
}

TEST_F(ProcessorCommands, undoBringsBackTheEarlierSongStoppedAtTheStart)
{
    // Each key change records the song after the change, so the history holds keys 3 and 7. The
    // first undo returns to 3, and a second finds nothing earlier, because the song loaded at
    // setup is not a step.
    processor->setKey(3);
    processor->setKey(7);
    // Playback and a pending seek to beat 12 are set up so that undo has something to clear.
    // Without them the stopped and zero checks would prove nothing.
    processor->setPlaying(true);
    processor->seekToBeat(12.0);
    ASSERT_TRUE(processor->undo());
    EXPECT_EQ(processor->getRootNote(), 3);
    EXPECT_EQ(processor->getStatusText(), "History: Key Eb");
    EXPECT_FALSE(processor->isPlaying());
    EXPECT_EQ(processor->getPendingSeekBeats(), 0.0);
    EXPECT_FALSE(processor->undo());
    ASSERT_TRUE(processor->redo());
    EXPECT_EQ(processor->getRootNote(), 7);
    EXPECT_FALSE(processor->redo());
}

TEST_F(ProcessorCommands, emptyLabelNamesTheTake)
{
    // A tempo change records no step of its own, so the push that follows is still the first,
    // shown as (1/1).
    processor->setTempoAndParameter(150);
    processor->pushHistory({});
    EXPECT_EQ(processor->historyPositionText(), "Take 1  (1/1)");
}

TEST_F(ProcessorCommands, seekAndLayoutEdges)
{
    processor->seekToBeat(-4.0);
    EXPECT_EQ(processor->getPendingSeekBeats(), 0.0);
    // A NaN would slip through a plain comparison with 0, so it is tried separately from the
    // negative position.
    processor->seekToBeat(std::nan(""));
    EXPECT_EQ(processor->getPendingSeekBeats(), 0.0);
    EXPECT_EQ(processor->getProgramName(3), "Default");

    auto layout = processor->getBusesLayout();
    // A disabled input with a stereo output must be accepted, so the plugin can run with no audio
    // coming in.
    layout.inputBuses.getReference(0) = juce::AudioChannelSet::disabled();
    layout.outputBuses.getReference(0) = juce::AudioChannelSet::stereo();
    EXPECT_TRUE(processor->checkBusesLayoutSupported(layout));
    layout.outputBuses.getReference(0) = juce::AudioChannelSet::create5point1();
    EXPECT_FALSE(processor->checkBusesLayoutSupported(layout));
    // The output is changed back from 5.1 before the input is tried, so the earlier cause of
    // rejection is gone.
    layout.outputBuses.getReference(0) = juce::AudioChannelSet::mono();
    layout.inputBuses.getReference(0) = juce::AudioChannelSet::create5point1();
    EXPECT_FALSE(processor->checkBusesLayoutSupported(layout));
}

TEST_F(ProcessorCommands, publishedSongStaysWholeWhileABlockHoldsIt)
{
    // This pointer plays the part of an audio block in progress. Each change has to publish a new
    // song object, since editing the shared one in place would alter it under the reader.
    const auto held = processor->getBeatSnapshot();
    processor->setKey(4);
    processor->setTempo(90);
    EXPECT_EQ(held->rootNote, 0) << "a block keeps the song it took";
    EXPECT_EQ(held->bpm, 140);
    EXPECT_EQ(processor->getBeatSnapshot()->rootNote, 4);
    EXPECT_EQ(processor->getBeatSnapshot()->bpm, 90);
    // One count is this pointer and at least one more belongs to the processor, so letting go here
    // is not the last release and does not free the song.
    EXPECT_GE(held.use_count(), 2) << "the processor keeps a replaced song until no block holds it";
}

TEST_F(ProcessorCommands, aMelodySoundLandsOnlyWhileItsNotesStillMatch)
{
    // The hash is taken from the part's notes and stands for what a render was made from. The
    // sound is accepted when it still equals the hash of the current notes, and an empty hash is
    // refused.
    const auto hash = layerMidiHash(processor->getBeat(), 1);
    ASSERT_TRUE(hash.isNotEmpty());
    auto sound = std::make_shared<RenderedInstrument>();
    sound->name = "rendered keys";

    EXPECT_FALSE(processor->setMelodySound(1, sound, {}));
    EXPECT_FALSE(processor->setMelodySound(9, sound, hash)) << "no such part";
    const int before = processor->historySize();
    ASSERT_TRUE(processor->setMelodySound(1, sound, hash));
    // These compare pointers, so both the editable song and the snapshot must refer to this very
    // sound object.
    EXPECT_EQ(processor->getBeat().trackParts(TrackId::Melody)[1].instrument, sound);
    EXPECT_EQ(processor->getBeatSnapshot()->trackParts(TrackId::Melody)[1].instrument, sound) << "the audio thread's copy too";
    EXPECT_EQ(processor->historySize(), before + 1);

    // A render started before a key change finishes after it: it no longer fits.
    const auto staleHash = layerMidiHash(processor->getBeat(), 0);
    // Moving the key shifts the melody notes by 5 semitones, so the hash taken just before no
    // longer matches and part 0 stays without an instrument.
    processor->setKey(processor->getRootNote() + 5);
    EXPECT_FALSE(processor->setMelodySound(0, sound, staleHash));
    EXPECT_EQ(processor->getBeat().trackParts(TrackId::Melody)[0].instrument, nullptr);
}

// A rendered sound given to a melody part, or taken back, changes no word of the status.
TEST_F(ProcessorCommands, aMelodySoundKeepsTheStatusLineAndItsReference)
{
    processor->generate("trap", "dark", "lunar vale", 7, true, 0, false);
    const auto status = processor->getStatusText();
    // The test stops here if the reference is missing, since the later comparisons would then pass
    // without showing that it was kept.
    ASSERT_TRUE(status.endsWith("  |  ref: Silver Tide - lunar vale (fingerprint)")) << status;

    ASSERT_TRUE(processor->setMelodySound(0, std::make_shared<RenderedInstrument>(),
                                          layerMidiHash(processor->getBeat(), 0)));
    EXPECT_EQ(processor->getStatusText(), status);
    processor->resetInstrument(trackIndex(TrackId::Melody), 0);
    EXPECT_EQ(processor->getBeat().trackParts(TrackId::Melody)[0].instrument, nullptr);
    EXPECT_EQ(processor->getStatusText(), status);
}

TEST_F(ProcessorCommands, defaultSeedSummaryAndTempoFollowTheChartSong)
{
    ChartTopSong top;
    top.ok = true;
    top.title = "Slow Rain";
    top.source = "Billboard Hot 100";
    // A chart song that is not ok gives a summary with the genre alone. The next call puts its own
    // text in front of the existing one, so the later trap entry comes first and drill last.
    processor->applyDefaultSeedSummary(ChartTopSong {}, "drill");
    processor->applyDefaultSeedSummary(top, "trap");
    EXPECT_EQ(processor->getBeat().chartSummary,
              "Default: Billboard USA #1 \"Slow Rain\"  |  your top genre trap  |  Billboard Hot 100"
              " | Default: your top genre drill");

    // The generation number identifies the request that is current. A result carrying another
    // number is dropped, and one with the matching number sets the song's tempo and the parameter
    // to 97.
    const auto current = processor->getLookupState()->generation.load();
    processor->finishDefaultSeed(current + 1, 97);
    EXPECT_NE(processor->getTempo(), 97) << "a newer request owns the tempo";
    processor->finishDefaultSeed(current, 97);
    EXPECT_EQ(processor->getTempo(), 97);
    EXPECT_EQ(processor->parameterValueOr("bpm", 0.0f), 97.0f);
    // The stored status must equal a newly built line, so it cannot still show the old tempo.
    EXPECT_EQ(processor->getStatusText(), processor->buildStatusLine());
}
