/*
 * Drives the processor's audio callback block by block and checks what comes out: playhead, tempo,
 * MIDI events and rendered sound. A test loads a small song into a freshly prepared processor,
 * sets the transport through a fake host or the processor's own controls, and runs blocks of 512
 * samples at 48000 Hz. Expected positions are worked out from the tempo and the number of blocks,
 * so they hold only for this rate and block size.
 */
#include "processor/AudioCallbackFixtures.h"
#include "processor/VocalFixtures.h"

#include <limits>

using namespace zarvik::test;

namespace
{
constexpr double callbackRate = 48000.0;
constexpr int callbackBlock = 512;

// The stores are reset before the processor is constructed, and the song is loaded only after
// prepareToPlay. The caller owns the result, and a new one for a case starts with a fresh
// transport.
std::unique_ptr<ZarvikTrelmProcessor> callbackProcessor(const Beat& song)
{
    resetProcessWideStores();
    auto processor = std::make_unique<ZarvikTrelmProcessor>();
    processor->prepareToPlay(callbackRate, callbackBlock);
    loadSong(*processor, song);
    return processor;
}

// Beats that one block covers: at 120 BPM, 512 * 120 / 60 / 48000 = 0.021333.
double beatsPerCallbackBlock(double bpm) { return callbackBlock * bpm / 60.0 / callbackRate; }

// The louder of the two channels, as an absolute value. The buffer must have at least two
// channels.
float peakOf(const juce::AudioBuffer<float>& buffer)
{
    return std::max(buffer.getMagnitude(0, 0, buffer.getNumSamples()), buffer.getMagnitude(1, 0, buffer.getNumSamples()));
}
} // namespace

TEST(AudioCallback, hostPositionIsAlwaysFollowedAndItsTempoOnlyWhenAsked)
{
    struct Case
    {
        bool followHost;
        float expectedTempo;
    };
    // The song is at 140 and the host at 97.5, so the tempo in use tells which of the two was
    // followed.
    for (const auto& c : { Case { true, 97.5f }, Case { false, 140.0f } })
    {
        SCOPED_TRACE(c.followHost);
        auto processor = callbackProcessor(callbackTestSong(140, 8, false));
        setParameter(*processor, "followHost", c.followHost ? 1.0f : 0.0f);
        FakeHostPlayHead host;
        host.play(97.5, 10.0);
        processor->setPlayHead(&host);

        // The fake host reports beat 10 in every block. A transport running by itself at 97.5
        // would have moved about 0.052 beats in these three blocks.
        runCallbackBlocks(*processor, 3, callbackBlock);
        EXPECT_EQ(processor->getMasterFx().tempo(), c.expectedTempo);
        EXPECT_DOUBLE_EQ(processor->getPlayheadBeats(), 10.0) << "the host's position, not our own";

        // The host stops: our own transport was never moved while the host drove it.
        host.info.setIsPlaying(false);
        processor->setPlaying(true);
        runCallbackBlocks(*processor, 1, callbackBlock);
        // One block from beat 0, not from the host's beat 10: 0.017333 beats at 97.5 or 0.024889
        // at 140. The tempo in use stays what it was while the host played.
        EXPECT_NEAR(processor->getPlayheadBeats(), beatsPerCallbackBlock(c.expectedTempo), 1e-9);
        // The processor keeps only a pointer to the play head, and host is destroyed before
        // processor at the end of the pass, so the pointer is cleared first.
        processor->setPlayHead(nullptr);
    }
}

// A host whose position or tempo is not a number, infinite or absurd: every event lies
// inside its block, no block sends more notes than the song holds, and the song plays at a
// tempo of its own range.
TEST(AudioCallback, anOddHostPlayHeadSendsEachNoteOnceInsideItsBlock)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        double bpm, ppq;
        float heldTempo;
    };
    // A tempo that is NaN, infinite or negative leaves the song's own 140 in place, while a finite
    // positive one outside the range is held to it: 5 becomes 60 and 1.0e12 becomes 200. An odd
    // position does not spoil a good tempo, so 120 is kept beside a NaN ppq.
    const Case cases[] = {
        { 120.0, nan, 120.0f }, { 120.0, inf, 120.0f }, { 120.0, -inf, 120.0f }, { 120.0, 1.0e300, 120.0f },
        { 120.0, -1.0e18, 120.0f }, { nan, 4.0, 140.0f }, { inf, 4.0, 140.0f }, { 1.0e12, 4.0, 200.0f },
        { 5.0, 4.0, 60.0f }, { -90.0, 4.0, 140.0f }, { inf, nan, 140.0f }, { 1.0e12, 1.0e300, 200.0f },
    };
    const auto song = callbackTestSong(140, 2, false);
    size_t songNotes = 0;
    for (const auto& lane : song.tracks)
        songNotes += lane.notes.size();

    // One processor serves all the cases, so each also starts from whatever the previous odd host
    // left behind.
    auto processor = callbackProcessor(song);
    for (const auto& c : cases)
    {
        SCOPED_TRACE("bpm " + juce::String(c.bpm) + " ppq " + juce::String(c.ppq));
        FakeHostPlayHead host;
        host.play(c.bpm, c.ppq);
        processor->setPlayHead(&host);

        juce::AudioBuffer<float> buffer(2, callbackBlock);
        juce::MidiBuffer midi;
        size_t noteOns = 0;
        for (int block = 0; block < 200; ++block)
        {
            buffer.clear();
            processor->processBlock(buffer, midi);
            size_t blockNoteOns = 0;
            for (const auto meta : midi)
            {
                ASSERT_GE(meta.samplePosition, 0);
                ASSERT_LT(meta.samplePosition, callbackBlock);
                blockNoteOns += meta.getMessage().isNoteOn() ? 1u : 0u;
            }
            // The per-block limit catches a burst, such as many loop passes squeezed into one
            // block, and names the block where it happened.
            ASSERT_LE(blockNoteOns, songNotes) << "block " << block;
            noteOns += blockNoteOns;
        }
        // 200 blocks are under five seconds: at most three passes of a two-bar loop at 200.
        EXPECT_LE(noteOns, 3 * songNotes);
        EXPECT_EQ(processor->getMasterFx().tempo(), c.heldTempo);
        processor->setPlayHead(nullptr);
    }
}

TEST(AudioCallback, fullSongStopsAtItsEndAndALoopWraps)
{
    struct Case
    {
        const char* what;
        int bars;
        bool fullSong;
        double startBeat;
    };
    // Both start 0.1 beats before the end, at 64 * 4 = 256 and 8 * 4 = 32 beats. With 0.021333
    // beats a block the end is crossed in the fifth block, well within the twelve that are run.
    const Case cases[] = { { "64-bar song", 64, true, 255.9 }, { "8-bar loop", 8, false, 31.9 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto processor = callbackProcessor(callbackTestSong(120, c.bars, c.fullSong));
        processor->seekToBeat(c.startBeat);
        processor->setPlaying(true);
        const double step = beatsPerCallbackBlock(120);
        const double loopEnd = c.bars * 4.0;

        double expected = c.startBeat;
        for (int block = 0; block < 12; ++block)
        {
            runCallbackBlocks(*processor, 1, callbackBlock);
            // The expected position is built up in the same steps as the playhead. In the fifth
            // block the loop reaches 32.00667 and wraps to 0.00667, keeping the remainder, whereas
            // the full song goes back to exactly 0.
            expected += step;
            if (expected >= loopEnd)
                expected = c.fullSong ? 0.0 : std::fmod(expected, loopEnd);
            EXPECT_NEAR(processor->getPlayheadBeats(), expected, 1e-9) << "block " << block;
            // The full song has stopped here, so further blocks would raise the expected value
            // while the playhead stands still.
            if (c.fullSong && expected == 0.0)
                break;
        }
        EXPECT_EQ(processor->isPlaying(), !c.fullSong);
        if (!c.fullSong)
        {
            EXPECT_LT(processor->getPlayheadBeats(), 1.0);
        }

        // A stopped song stays where it stopped.
        const double stoppedAt = processor->getPlayheadBeats();
        processor->setPlaying(false);
        runCallbackBlocks(*processor, 2, callbackBlock);
        EXPECT_DOUBLE_EQ(processor->getPlayheadBeats(), stoppedAt);
    }
}

TEST(AudioCallback, seekAppliesAtTheNextBlock)
{
    auto processor = callbackProcessor(callbackTestSong(120, 8, false));
    processor->seekToBeat(12.0);
    EXPECT_DOUBLE_EQ(processor->getPendingSeekBeats(), 12.0);
    // The transport is stopped during this block, so the seek is taken up even when nothing plays.
    // A pending value of -1 means that no seek is waiting.
    runCallbackBlocks(*processor, 1, callbackBlock);
    EXPECT_DOUBLE_EQ(processor->getPendingSeekBeats(), -1.0);

    processor->setPlaying(true);
    runCallbackBlocks(*processor, 1, callbackBlock);
    // Playback begins at the sought beat and adds one block: 12.021333.
    EXPECT_NEAR(processor->getPlayheadBeats(), 12.0 + beatsPerCallbackBlock(120), 1e-9);
}

TEST(AudioCallback, recordingAloneAdvancesTheSongInSilence)
{
    auto processor = callbackProcessor(callbackTestSong(120, 8, false));
    processor->getVocalBank().useInput(std::make_unique<InjectedVocalInput>(callbackRate));
    processor->addVocalLane();
    // Lane 0 holds ten seconds at level 0.5, so silence later on means that it is not being
    // played, not that it has nothing to play. Lane 1, added next, is the one that records.
    processor->getVocalBank().setTake(0, constantVocalTake(480000, 0.5f), callbackRate, 0.0);
    processor->addVocalLane();

    juce::AudioBuffer<float> out;
    runCallbackBlocks(*processor, 4, callbackBlock, nullptr, nullptr, &out);
    EXPECT_DOUBLE_EQ(processor->getPlayheadBeats(), 0.0) << "nothing plays, nothing moves";

    processor->toggleRecording(1);
    ASSERT_TRUE(processor->isRecording());
    // Playback is switched off after recording has started, which leaves recording as the only
    // thing that can move the playhead.
    processor->setPlaying(false);
    runCallbackBlocks(*processor, 4, callbackBlock, nullptr, nullptr, &out);
    // Four blocks at 120 BPM come to 0.085333 beats.
    EXPECT_NEAR(processor->getPlayheadBeats(), 4 * beatsPerCallbackBlock(120), 1e-9);
    EXPECT_EQ(peakOf(out), 0.0f) << "the recorded lane 1 stays unheard while only recording";
}

// The vocal lanes play at song time through the master bus, so both the take's offset and
// the output volume show in the rendered audio.
TEST(AudioCallback, vocalTakePlaysFromItsOffsetAndGainZeroSilences)
{
    struct Case
    {
        float gain;
        bool audibleAfterOffset;
    };
    for (const auto& c : { Case { 1.0f, true }, Case { 0.0f, false } })
    {
        SCOPED_TRACE(c.gain);
        auto processor = callbackProcessor(callbackTestSong(120, 8, false));
        // With the effects off, the constant 0.5 of the take can be expected at the output almost
        // exactly.
        setParameter(*processor, "fxOn", 0.0f);
        setParameter(*processor, "gain", c.gain);
        processor->addVocalLane();
        processor->getVocalBank().setTake(0, constantVocalTake(96000, 0.5f), callbackRate, 2.0);
        processor->toggleVocalLaneSolo(0); // the beat itself stays out of the way
        processor->setPlaying(true);

        // 96000 / 512 is 187.5, cut to 187. Block 187 covers samples 95744 to 96255 and so holds
        // both silence and the start of the take; the loop below counts it neither as before nor
        // as after.
        const int blocksToTwoSeconds = (int) (2.0 * callbackRate) / callbackBlock; // 187.5
        float before = 0.0f, after = 0.0f;
        juce::AudioBuffer<float> out;
        for (int block = 0; block < blocksToTwoSeconds + 10; ++block)
        {
            runCallbackBlocks(*processor, 1, callbackBlock, nullptr, nullptr, &out);
            if (block < blocksToTwoSeconds)
                before = std::max(before, peakOf(out));
            else if (block > blocksToTwoSeconds)
                after = std::max(after, peakOf(out));
        }
        EXPECT_EQ(before, 0.0f) << "silent before 2 s";
        if (c.audibleAfterOffset)
            EXPECT_NEAR(after, 0.5f, 1e-4f);
        else
            EXPECT_EQ(after, 0.0f);
    }
}

TEST(AudioCallback, midiOutputUsesDrumNotesOnChannelTenAndEndsEveryNote)
{
    // The bar is 3840 ticks long, 960 to a beat. The fixture's own notes are cleared so that only
    // the five added below can sound.
    Beat song = callbackTestSong(140, 1, false);
    for (auto& track : song.tracks)
        track.notes.clear();
    auto add = [&song](TrackId lane, int start, int dur, int pitch, int vel) {
        auto note = laneNote(start, pitch);
        note.dur = dur;
        note.vel = vel;
        song.track(lane).notes.push_back(note);
    };
    add(TrackId::Kick, 0, 240, 60, 100);
    add(TrackId::Snare, 960, 240, 40, 300);     // velocity over 127
    add(TrackId::Melody, 0, 3840, 72, 0);       // a whole bar: its note-off falls on the loop wrap
    add(TrackId::FxSamples, 1920, 480, 61, 90);
    add(TrackId::Bass, 3600, 960, 200, 90);     // crosses the loop end; pitch above 127

    auto processor = callbackProcessor(song);
    processor->setPlaying(true);
    std::vector<CallbackMidiEvent> events;
    juce::int64 clock = 0;
    // A bar at 140 lasts 82285.7 samples, or 160.7 blocks, rounded up to 161. The run of 2 * 161 +
    // 5 = 327 blocks therefore ends shortly after the third pass has begun.
    const int blocksPerBar = (int) std::ceil(4 * 60.0 / 140.0 * callbackRate / callbackBlock);
    runCallbackBlocks(*processor, 2 * blocksPerBar + 5, callbackBlock, &events, &clock);
    // The third pass is only about 0.14 beats old, less than the kick's quarter beat and the
    // melody's full bar, so the seek arrives while notes are sounding.
    processor->seekToBeat(1.5);
    runCallbackBlocks(*processor, 3, callbackBlock, &events, &clock);
    processor->setPlaying(false);
    // One more block after the stop gives the processor the chance to send the note-offs still
    // owed. The shared clock keeps event times continuous over all three runs.
    runCallbackBlocks(*processor, 1, callbackBlock, &events, &clock);

    struct Expected
    {
        int channel, note, velocity;
    };
    // Kick and snare swap their pitches 60 and 40 for the drum notes 36 and 38, while the sample
    // lane keeps its 61. Velocity 300 is held to 127 and pitch 200 to 127. Velocity 0 is raised to
    // 1, because MIDI reads a note-on with velocity 0 as a note-off.
    const Expected table[] = { { 10, 36, 100 }, { 10, 38, 127 }, { 1, 72, 1 }, { 10, 61, 90 }, { 1, 127, 90 } };
    for (const auto& e : table)
    {
        const auto found = std::find_if(events.begin(), events.end(), [&e](const CallbackMidiEvent& x) {
            return x.message.isNoteOn() && x.message.getChannel() == e.channel && x.message.getNoteNumber() == e.note;
        });
        ASSERT_NE(found, events.end()) << "channel " << e.channel << " note " << e.note;
        EXPECT_EQ(found->message.getVelocity(), e.velocity);
    }
    for (const auto& e : events)
        EXPECT_TRUE(e.message.getChannel() == 1 || e.message.getChannel() == 10);
    expectEveryCallbackNoteEnds(events);

    // The kick at tick 0 starts again in every cycle; the melody's note-off comes a bar later.
    const auto kickOns = std::count_if(events.begin(), events.end(), [](const CallbackMidiEvent& x) {
        return x.message.isNoteOn() && x.message.getNoteNumber() == 36;
    });
    // The passes begin at 0, 1 and 2 bars. The seek to beat 1.5 adds no kick, as three blocks from
    // there cover less than a tenth of a beat.
    EXPECT_EQ(kickOns, 3);
    const double samplesPerBar = 4 * 60.0 / 140.0 * callbackRate;
    const auto melodyOff = std::find_if(events.begin(), events.end(), [](const CallbackMidiEvent& x) {
        return x.message.isNoteOff() && x.message.getNoteNumber() == 72;
    });
    ASSERT_NE(melodyOff, events.end());
    // The first note-off for 72 is due after one bar, at sample 82285.7; one sample of rounding is
    // allowed.
    EXPECT_NEAR((double) melodyOff->time, samplesPerBar, 1.0);
}

TEST(AudioCallback, mutedPartsAndVocalSolosSendNoMidi)
{
    auto song = callbackTestSong(140, 1, false);
    auto& melody = song.track(TrackId::Melody).notes;
    // Three notes in parts 1, 2 and 3, two of them starting together, so muting a part must pick
    // by part and not by time.
    melody = { laneNote(0, 70, 1), laneNote(0, 71, 2), laneNote(480, 72, 3) };

    struct Case
    {
        const char* what;
        std::function<void(ZarvikTrelmProcessor&)> change;
        std::vector<int> expectedMelodyNotes;
    };
    // The mute call counts parts from zero: index 1 drops note 71, which belongs to part 2.
    const Case cases[] = {
        { "part 2 muted", [](ZarvikTrelmProcessor& p) { p.toggleMute(6, 1); }, { 70, 72 } },
        { "a vocal solo", [](ZarvikTrelmProcessor& p) { p.toggleVocalLaneSolo(0); }, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto processor = callbackProcessor(song);
        c.change(*processor);
        processor->setPlaying(true);
        std::vector<CallbackMidiEvent> events;
        // 40 blocks are 20480 samples, just under one beat at 140. The note at tick 480 is reached
        // after about 10286 samples and the bar does not repeat, so each unmuted note appears
        // once.
        runCallbackBlocks(*processor, 40, callbackBlock, &events);
        std::vector<int> melodyNotes;
        // Other lanes of the fixture may also send on channel 1, so the pitch range narrows the
        // events to the melody.
        for (const auto& e : events)
            if (e.message.isNoteOn() && e.message.getChannel() == 1 && e.message.getNoteNumber() >= 70
                && e.message.getNoteNumber() <= 72)
                melodyNotes.push_back(e.message.getNoteNumber());
        EXPECT_EQ(melodyNotes, c.expectedMelodyNotes);
        // A vocal solo silences the whole beat, so not even a drum note or a note-off may appear.
        if (c.expectedMelodyNotes.empty())
        {
            EXPECT_TRUE(events.empty());
        }
    }
}

// "Tone" moves the middle band once while it sits at its default, and never a band the user set.
TEST(AudioCallback, toneLiftsTheDefaultMiddleBandOnceAndLeavesAUserBandAlone)
{
    struct Case
    {
        const char* what;
        float tone;
        float userMiddleDb; // NaN: the default band
        float expectedDb;
    };
    const float defaultBand = std::numeric_limits<float>::quiet_NaN();
    // At 0.5 the band keeps its default of -0.24 dB. A quarter of the range to either side gives 3
    // dB up or down, and a band already set to -4.5 stays there.
    const Case cases[] = {
        { "tone at its default", 0.5f, defaultBand, -0.24f },
        { "tone 0.75", 0.75f, defaultBand, 3.0f },
        { "tone 0.25", 0.25f, defaultBand, -3.0f },
        { "a band the user moved", 0.75f, -4.5f, -4.5f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto processor = callbackProcessor(callbackTestSong(120, 8, false));
        // NaN never compares equal, even to itself, so the default case has to be recognised with
        // isnan.
        if (!std::isnan(c.userMiddleDb))
        {
            auto eq = processor->getMasterEqState();
            eq.bands[1].gainDb = c.userMiddleDb;
            processor->setMasterEqState(eq);
        }
        setParameter(*processor, "fxTone", c.tone);
        processor->setPlaying(true);
        // Three blocks are run, not one, so that a lift repeated in each block would show up as a
        // wrong gain.
        runCallbackBlocks(*processor, 3, callbackBlock);
        EXPECT_NEAR(processor->getMasterEqState().bands[1].gainDb, c.expectedDb, 1e-4f);
    }
}
