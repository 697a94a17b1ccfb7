/*
 * Checks that a processor's saved state can be written, read back, edited and damaged without
 * losing or corrupting the song and mix. The helpers form a chain: a processor is saved to a
 * binary block, the block is decoded to a tree that a test can edit, and the result is packed
 * again and restored. Most tests then compare the restored processor with the source or with fixed
 * limits. The fixture resets the process-wide stores before each test, so the order in which tests
 * run does not matter to them.
 */
#include "processor/ProcessorFixtures.h"

#include <random>

using namespace zarvik::test;

namespace
{
juce::MemoryBlock saveState(ZarvikTrelmProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    return block;
}

void restore(ZarvikTrelmProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation(block.getData(), (int) block.getSize());
}

// Unpacks a fresh save into an editable tree. A block that does not decode to XML gives an invalid
// tree, so a later type or property check fails instead of dereferencing null.
juce::ValueTree stateTree(ZarvikTrelmProcessor& processor)
{
    const auto block = saveState(processor);
    const auto xml = juce::AudioProcessor::getXmlFromBinary(block.getData(), (int) block.getSize());
    return xml != nullptr ? juce::ValueTree::fromXml(*xml) : juce::ValueTree();
}

// Packs hand-written XML the way a real save is packed. Text that does not parse gives an empty
// block, so a typo in a test's literal would silently test the empty state instead.
juce::MemoryBlock wrapXml(const juce::String& xmlText)
{
    juce::MemoryBlock block;
    if (auto xml = juce::parseXML(xmlText))
        juce::AudioProcessor::copyXmlToBinary(*xml, block);
    return block;
}

struct PluginState : ::testing::Test
{
    void SetUp() override { resetProcessWideStores(); }
};
} // namespace

TEST_F(PluginState, everythingTheUserChangedComesBackInANewInstance)
{
    ZarvikTrelmProcessor first;
    loadSong(first, laneFixtureBeat());
    first.setTempoAndParameter(97);
    first.setKey(5);
    // A part index of -1 addresses the whole track, while 0 and up address one part of it. Both
    // kinds are set here because they are separate flags and must each survive the save.
    first.toggleMute(3, -1);
    first.toggleMute(6, 2);
    first.toggleSolo(1, -1);
    first.toggleSolo(2, 4);
    first.toggleVocalLaneSolo(5);
    first.setTrackGainDb(0, -6.5f);
    first.setPartGainDb(6, 1, -3.0f);
    changeStemPartAndMasterMix(first);
    setParameter(first, "fxComp", 0.7f);
    setParameter(first, "gain", 1.2f);
    first.setLyrics("first verse", false);

    ZarvikTrelmProcessor second;
    restore(second, saveState(first));

    EXPECT_EQ(second.getTempo(), 97);
    EXPECT_EQ(second.getRootNote(), 5);
    // The comparison is deep: properties and nested children must match, so a single lost note or
    // part fails it.
    EXPECT_TRUE(second.writeBeatTree().isEquivalentTo(first.writeBeatTree())) << "the whole song";
    EXPECT_EQ(second.getStatusText(), first.getStatusText());
    for (int t = 0; t < numTracks; ++t)
    {
        EXPECT_EQ(second.isMuted(t, -1), first.isMuted(t, -1)) << t;
        EXPECT_EQ(second.isSoloed(t, -1), first.isSoloed(t, -1)) << t;
        EXPECT_EQ(second.isVocalLaneSoloed(t), first.isVocalLaneSoloed(t)) << t;
        EXPECT_FLOAT_EQ(second.getTrackGainDb(t), first.getTrackGainDb(t)) << t;
        // A saved stem keeps its details; its macro knobs are read back from them.
        const auto saved = StemFxParams::fromValueTree(first.getStemFxParams(t).toValueTree(TrackId::Kick));
        // The same track id is passed on both sides, so it cannot cause a difference for any t.
        // The expected side has already been through one conversion to a tree and back, as the
        // restored side has.
        EXPECT_TRUE(second.getStemFxParams(t).toValueTree(TrackId::Kick).isEquivalentTo(
            saved.toValueTree(TrackId::Kick)))
            << t;
        for (int p = 0; p < numPartsPerTrack; ++p)
        {
            EXPECT_EQ(second.isMuted(t, p), first.isMuted(t, p)) << t << "/" << p;
            EXPECT_EQ(second.isSoloed(t, p), first.isSoloed(t, p)) << t << "/" << p;
            EXPECT_FLOAT_EQ(second.getPartGainDb(t, p), first.getPartGainDb(t, p)) << t << "/" << p;
        }
    }
    EXPECT_TRUE(second.getPartFxParams(6, 1).toValueTree(TrackId::Kick).isEquivalentTo(
        first.getPartFxParams(6, 1).toValueTree(TrackId::Kick)));
    EXPECT_TRUE(second.getMasterEqState().toValueTree("E").isEquivalentTo(first.getMasterEqState().toValueTree("E")));
    for (auto* p : first.getParameters())
    {
        // The ID is needed to find the matching parameter in the other processor, and the base
        // parameter class does not offer it as a member. The values compared are the normalised
        // ones, from 0 to 1.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p);
        ASSERT_NE(ranged, nullptr);
        EXPECT_FLOAT_EQ(second.getParameterTree().getParameter(ranged->paramID)->getValue(), p->getValue())
            << ranged->paramID;
    }
    EXPECT_EQ(second.getLyrics(), "first verse");
    EXPECT_EQ(second.getGenre(), first.getGenre());
    EXPECT_EQ(second.getEmotion(), first.getEmotion());
}

TEST_F(PluginState, stateDocumentHoldsTheParametersThenOneOfEachChild)
{
    ZarvikTrelmProcessor processor;
    // Twice through save and restore: each child must still be there exactly once.
    ZarvikTrelmProcessor again;
    restore(again, saveState(processor));
    // Changing the EQ after a restore makes the next save replace a child that was already loaded.
    // Adding a second one beside it would show up in the child list below.
    auto eq = again.getMasterEqState();
    eq.bands[0].gainDb = 5.5f;
    again.setMasterEqState(eq);
    const auto state = stateTree(again);

    ASSERT_TRUE(state.hasType("PARAMS"));
    juce::StringArray children;
    int parameterEntries = 0;
    for (const auto& child : state)
    {
        if (child.hasType("PARAM"))
        {
            // The list holds the names of the other children seen so far, so it must still be
            // empty whenever a parameter entry turns up.
            EXPECT_TRUE(children.isEmpty()) << "parameter entries come first";
            ++parameterEntries;
        }
        else
            children.add(child.getType().toString());
    }
    EXPECT_EQ(parameterEntries, ZarvikTrelmProcessor::numParameters);
    // Comparing the whole array checks names, order and count together, so a duplicate or a
    // swapped pair fails.
    EXPECT_EQ(children, juce::StringArray({ "PluginFx", "Arrangement", "MasterEq", "StemMixFx", "PartMixFx" }));
    // The arrangement carries its own PluginFx as first child, apart from the one at the top
    // level.
    EXPECT_TRUE(state.getChildWithName("Arrangement").getChild(0).hasType("PluginFx"));

    // The sample keys are checked at their ends: 0 to 5 for the plain form, and T0L0 to T7L7 for
    // the form with a track and a layer.
    for (auto* key : { "lyrics", "neuralTake", "genre", "emotion", "reference", "variation", "studyCharts", "seed",
                       "userSample0", "userSample5", "userSampleT0L0", "userSampleT7L7" })
        EXPECT_TRUE(state.hasProperty(key)) << key;
    EXPECT_FALSE(state.hasProperty("userSample6"));
    EXPECT_EQ(state["genre"].toString(), "trap");
    EXPECT_EQ(state["emotion"].toString(), "dark, confident");

    // Loading the tree into a further processor shows that the edited band gain was really stored
    // and read, not just kept in memory.
    ZarvikTrelmProcessor third;
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(*state.createXml(), block);
    restore(third, block);
    EXPECT_FLOAT_EQ(third.getMasterEqState().bands[0].gainDb, 5.5f);
}

TEST_F(PluginState, olderSettingsAreReadAsSavedOrFromTheParameters)
{
    ZarvikTrelmProcessor processor;
    // Starting from a genuine save and changing a few entries keeps the rest of the document
    // valid, so each result below can be traced to one edit.
    auto state = stateTree(processor);
    state.setProperty("variation", 0, nullptr);
    state.setProperty("genre", "house", nullptr);
    state.removeProperty("emotion", nullptr);
    // The child returned is a handle to shared data, so setting the value on this temporary
    // changes the state tree itself.
    state.getChildWithProperty("id", "fxEqLowGain").setProperty("value", -7.0, nullptr);
    // This has to go for the -7 dB above to count: with the child present, the stored EQ would be
    // there to read instead of the parameter.
    state.removeChild(state.getChildWithName("MasterEq"), nullptr);
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(*state.createXml(), block);
    restore(processor, block);

    EXPECT_EQ(processor.getVariation(), 0) << "no clamp on the variation counter";
    EXPECT_EQ(processor.getGenre(), "house");
    EXPECT_EQ(processor.getEmotion(), "dark, confident");
    EXPECT_NEAR(processor.getMasterEqState().bands[0].gainDb, -7.0f, 0.01f)
        << "without a stored master EQ it is rebuilt from the restored parameters";
}

TEST_F(PluginState, tempoAndGainsReadFromAStateAreClamped)
{
    ZarvikTrelmProcessor processor;
    // Each value breaks a different rule. Gains of 40, -90 and nan become 12, -24 and 0, while 3
    // is in range and stays. The mute list has one entry, so track 1 and later have none to read.
    restore(processor, wrapXml("<PARAMS trackGainsDb=\"40,-90,nan,3\" trackMutes=\"1\">"
                               "<PARAM id=\"gain\" value=\"nan\"/>"
                               "<Arrangement bpm=\"250\" rootNote=\"15\"><Track id=\"99\"><Note pitch=\"-4\"/></Track>"
                               "</Arrangement></PARAMS>"));
    EXPECT_EQ(processor.getTempo(), 200);
    EXPECT_EQ(processor.parameterValueOr("bpm", 0.0f), 200.0f) << "the parameter follows the song";
    // The root wraps by octave instead of stopping at a limit: 15 - 12 = 3.
    EXPECT_EQ(processor.getRootNote(), 3);
    // Track id 99 lands on the last track, index 7, and its note is kept with the pitch raised
    // from -4 to 0.
    EXPECT_EQ(processor.getBeat().tracks[7].notes.at(0).pitch, 0);
    EXPECT_FLOAT_EQ(processor.getTrackGainDb(0), 12.0f);
    EXPECT_FLOAT_EQ(processor.getTrackGainDb(1), -24.0f);
    EXPECT_FLOAT_EQ(processor.getTrackGainDb(2), 0.0f);
    EXPECT_FLOAT_EQ(processor.getTrackGainDb(3), 3.0f);
    EXPECT_TRUE(processor.isMuted(0, -1));
    EXPECT_FALSE(processor.isMuted(1, -1));
    EXPECT_TRUE(std::isfinite(processor.parameterValueOr("gain", 0.0f)));
}

TEST_F(PluginState, damagedStatesNeverCrashAndLeaveTheSongInPlace)
{
    ZarvikTrelmProcessor processor;
    loadSong(processor, laneFixtureBeat());
    const auto song = processor.writeBeatTree();
    const auto good = saveState(processor);

    // The fixed seed gives the same damaged blocks on every run, so a failure can be reproduced.
    std::mt19937 random(1234);
    std::vector<juce::MemoryBlock> damaged;
    damaged.emplace_back();
    damaged.emplace_back("junk", 4);
    // JUCE puts an 8-byte header, a magic number and a length, before the XML text. The cuts fall
    // inside the header, exactly at its end, one byte into the text, and later in the text.
    for (size_t cut : { (size_t) 1, (size_t) 7, (size_t) 8, (size_t) 9, good.getSize() / 3, good.getSize() - 1 })
        damaged.emplace_back(good.getData(), cut);
    for (int i = 0; i < 40; ++i)
    {
        juce::MemoryBlock bytes((size_t) (random() % 2000));
        for (size_t b = 0; b < bytes.getSize(); ++b)
            bytes[b] = (char) random();
        if (i % 2 == 0 && bytes.getSize() >= 8)
        {
            // The right magic number with a random length field.
            const juce::uint32 magic = 0x21324356;
            bytes.copyFrom(&magic, 0, 4);
        }
        damaged.push_back(bytes);
    }
    for (int i = 0; i < 40; ++i)
    {
        juce::MemoryBlock flipped(good);
        // Offsets start at 8, so the header stays valid and the damage reaches the XML parser and
        // the code that reads values. Up to eight bytes change, since an offset can repeat.
        for (int f = 0; f < 8; ++f)
            flipped[8 + random() % (flipped.getSize() - 8)] = (char) random();
        damaged.push_back(flipped);
    }
    damaged.push_back(wrapXml("<Other bpm=\"90\"/>"));

    // A fresh processor for each block keeps one block's effect from hiding or causing another's.
    // A damaged block may still parse and change the song, so just the tempo range and a published
    // song are required.
    for (const auto& block : damaged)
    {
        ZarvikTrelmProcessor target;
        loadSong(target, laneFixtureBeat());
        restore(target, block);
        EXPECT_GE(target.getTempo(), 60);
        EXPECT_LE(target.getTempo(), 200);
        EXPECT_NE(target.getBeatSnapshot(), nullptr);
    }

    // These three share one processor on purpose: none is a state, so the original song must still
    // be there after each.
    for (const auto& block : { juce::MemoryBlock(), juce::MemoryBlock("junk", 4), wrapXml("<Other bpm=\"90\"/>") })
    {
        restore(processor, block);
        EXPECT_TRUE(processor.writeBeatTree().isEquivalentTo(song)) << "a block that is no state changes nothing";
    }
}

TEST_F(PluginState, wrongValueTypesReadAsNumbersInRange)
{
    ZarvikTrelmProcessor processor;
    restore(processor, wrapXml("<PARAMS variation=\"many\" studyCharts=\"maybe\" userSample0=\"relative/kick.wav\""
                               " userSampleT6L3=\"/nowhere/missing.wav\">"
                               "<PARAM id=\"bpm\" value=\"fast\"/><PARAM id=\"fxComp\"/>"
                               "<Arrangement bpm=\"x\" bars=\"[1,2]\" ppq=\"-3\"><Track id=\"two\" muted=\"yes\">"
                               "<Part gain=\"loud\" colour=\"red\"><Note start=\"soon\" vel=\"999\"/></Part>"
                               "</Track></Arrangement><MasterEq numBands=\"99\"/><PartMixFx><Layer layer=\"40\"/>"
                               "</PartMixFx><StemMixFx><Stem id=\"-5\"/></StemMixFx></PARAMS>"));
    const auto beat = processor.getBeat();
    // Text that is not a number ends at the lower tempo limit, as 0 would after clamping to 60 to
    // 200.
    EXPECT_EQ(beat.bpm, 60);
    EXPECT_GE(beat.bars, 1);
    // A negative resolution is replaced by 960 rather than raised to the nearest positive number.
    EXPECT_EQ(beat.ppq, 960);
    EXPECT_LE(processor.getMasterEqState().numBands, maxEqBands);
    // A path to no file and a relative path both leave their slot empty.
    EXPECT_TRUE(processor.getSampleBank().getSample(6, 3).isEmpty());
    EXPECT_TRUE(processor.getSampleBank().getSample(0, -1).isEmpty());
}

TEST_F(PluginState, saveLoadSaveIsAFixedPointFromTheFirstCycle)
{
    // The first pass uses untouched defaults, the second moved parameters and mixes, where
    // rounding on load could show.
    for (bool moved : { false, true })
    {
        SCOPED_TRACE(moved);
        ZarvikTrelmProcessor processor;
        if (moved)
        {
            setParameter(processor, "fxComp", 0.8f);
            setParameter(processor, "fxReverbType", 3.0f);
            setParameter(processor, "gain", 0.4f);
            changeStemPartAndMasterMix(processor);
        }
        const auto first = saveState(processor);
        processor.setStateInformation(first.getData(), (int) first.getSize());
        const auto second = saveState(processor);
        // This compares bytes, so even a reordered property or a number printed differently counts
        // as a change.
        EXPECT_TRUE(first == second) << "the second save differs from the first";
    }
}

TEST_F(PluginState, aStateWithoutASongComposesOneAtItsTempo)
{
    ZarvikTrelmProcessor source;
    // With the arrangement removed below, the parameter entry is the remaining place where 104 is
    // stored, so the new song must take its tempo from there.
    setParameter(source, "bpm", 104.0f);
    auto tree = stateTree(source);
    tree.removeChild(tree.getChildWithName("Arrangement"), nullptr);
    tree.setProperty("genre", "drill", nullptr);
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(*tree.createXml(), block);

    ZarvikTrelmProcessor target;
    // The target starts with a known song, so a seed that differs from the fixture's shows that
    // the restore replaced it.
    loadSong(target, laneFixtureBeat());
    restore(target, block);
    EXPECT_EQ(target.getTempo(), 104);
    EXPECT_EQ(target.getGenre(), "drill");
    EXPECT_NE(target.getBeat().seed, laneFixtureBeat().seed) << "a newly composed song";
}
