/*
 * Damages the mix settings one key at a time with bad numbers, then checks that the processor
 * plays finite samples and saves usable values. Both tests give damageEverySetting a good tree and
 * a reopen function that loads the damaged copy and returns the next save. One goes through the
 * host state block, the other through project.xml. A single processor serves all the cases, but
 * each damaged tree is copied afresh from the good one, so damage doesn't add up.
 */
#include "processor/AudioCallbackFixtures.h"

#include "mixfx/StemFxParams.h"

#include <functional>
#include <set>

using namespace zarvik::test;

// A host state or project.xml with a number that is not a number (or too large to be one)
// in any stem or part mix setting: the song still plays finite audio, and the next save
// writes every setting back in range.

namespace
{
// The last value is a valid double but lies above the largest float, about 3.4e38, so it turns
// infinite only when narrowed. A check made before that conversion would miss it.
constexpr const char* badNumbers[] = { "nan", "inf", "-inf", "1e39" };

// Every chain with every unit engaged, so that each damaged setting is actually played.
void engageEveryUnit(ZarvikTrelmProcessor& processor)
{
    for (int track = 0; track < numTracks; ++track)
    {
        auto engage = [](StemFxParams p) {
            // The amounts are set before applyMacros so that it works from the new values.
            p.comp = p.delay = p.reverb = p.limit = 1.0f;
            p.applyMacros();
            return p;
        };
        processor.setStemFxParams(track, engage(processor.getStemFxParams(track)));
        for (int part = 0; part < numPartsPerTrack; ++part)
            processor.setPartFxParams(track, part, engage(processor.getPartFxParams(track, part)));
    }
}

// The "Stem" elements of the stem and part mix trees of a state or project tree.
std::vector<juce::ValueTree> stemElements(const juce::ValueTree& root)
{
    // The returned elements are handles onto the same data as the root, so setting a property on
    // one changes the tree it came from. damaged() depends on this. A root without these children
    // gives an empty list.
    std::vector<juce::ValueTree> stems;
    for (const auto& stem : root.getChildWithName("StemMixFx"))
        stems.push_back(stem);
    // The part tree has one level more than the stem tree: its children are layers, and the stems
    // lie inside them.
    for (const auto& layer : root.getChildWithName("PartMixFx"))
        for (const auto& stem : layer)
            stems.push_back(stem);
    return stems;
}

// Every setting of a "Stem" element and of its EQ bands: the keys to damage.
struct SettingKey
{
    // The flag tells whether the key belongs to a stem element or to the bands beneath it, where
    // the same name could mean another setting.
    juce::Identifier key;
    bool band;
};

std::vector<SettingKey> settingKeys(const juce::ValueTree& root)
{
    const auto stems = stemElements(root);
    std::vector<SettingKey> keys;
    if (stems.empty())
        return keys;
    // Keys are gathered from all stems, because stem and part elements needn't hold the same
    // properties. The set lets each name through once, so no setting is damaged twice.
    std::set<juce::String> seen;
    for (const auto& stem : stems)
        for (int i = 0; i < stem.getNumProperties(); ++i)
            if (const auto name = stem.getPropertyName(i); name != juce::Identifier("name") && seen.insert(name.toString()).second)
                keys.push_back({ name, false });
    // One band stands for all, as damaged() writes the key into every band. Its type is left out
    // along with the stem's name.
    const auto band = stems.front().getChildWithName("EqBand");
    for (int i = 0; i < band.getNumProperties(); ++i)
        if (band.getPropertyName(i) != juce::Identifier("type"))
            keys.push_back({ band.getPropertyName(i), true });
    return keys;
}

juce::ValueTree damaged(const juce::ValueTree& root, const SettingKey& setting, const char* value)
{
    // A deep copy, so the writes below leave the good tree intact for the next case.
    auto copy = root.createCopy();
    for (auto stem : stemElements(copy))
    {
        // The bad value goes into every stem at once, as text, the form in which XML holds its
        // attributes.
        if (!setting.band)
            stem.setProperty(setting.key, juce::String(value), nullptr);
        else
            for (auto band : stem)
                band.setProperty(setting.key, juce::String(value), nullptr);
    }
    return copy;
}

juce::String caseName(const SettingKey& setting, const char* value)
{
    return (setting.band ? "EqBand " : "") + setting.key.toString() + "=" + value;
}

void expectFiniteAudio(ZarvikTrelmProcessor& processor, const juce::String& label)
{
    // Each case plays from the same spot, whatever position the last one reached.
    processor.seekToBeat(0.0);
    processor.setPlaying(true);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    // Three blocks of 512 samples cover about 35 ms at 44100 Hz, which keeps the many cases quick.
    for (int block = 0; block < 3; ++block)
    {
        buffer.clear();
        processor.processBlock(buffer, midi);
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (!std::isfinite(buffer.getSample(c, i)))
                {
                    // Stops at the first bad sample, since one bad value tends to spread and would
                    // otherwise flood the report.
                    ADD_FAILURE() << label << ": sample " << i << " of block " << block << " is not finite";
                    return;
                }
    }
    processor.setPlaying(false);
}

// Every saved number is finite and reads back as itself: a value out of its range would be
// clamped on the way in and so differ.
void expectSavedInRange(const juce::ValueTree& root, const juce::String& label)
{
    for (const auto& stem : stemElements(root))
    {
        for (const auto& element : { stem, stem.getChildWithName("EqBand") })
            for (int i = 0; i < element.getNumProperties(); ++i)
            {
                const auto name = element.getPropertyName(i);
                const auto text = element.getProperty(name).toString();
                if (name != juce::Identifier("name") && name != juce::Identifier("type"))
                {
                    // The text is searched as well as parsed, so the check doesn't depend on what
                    // number getDoubleValue makes of such words.
                    EXPECT_TRUE(std::isfinite(text.getDoubleValue()) && !text.containsIgnoreCase("inf")
                                && !text.containsIgnoreCase("nan"))
                        << label << ": saved " << name.toString() << "=" << text;
                }
            }

        // The id is among the damaged settings too, so it is clamped before it serves as an index.
        const int id = stem.getProperty("id");
        auto reread = StemFxParams::fromValueTree(stem).toValueTree(trackIdFromIndex(juce::jlimit(0, numTracks - 1, id)));
        for (int i = 0; i < reread.getNumProperties(); ++i)
        {
            const auto name = reread.getPropertyName(i);
            // The name is text, and partGainDb is tested only for being finite, in the block after
            // this loop.
            if (name == juce::Identifier("name") || name == juce::Identifier("partGainDb"))
            {
                continue;
            }
            // The small tolerance allows for digits lost between float and text.
            EXPECT_NEAR((double) reread.getProperty(name), stem.getProperty(name).toString().getDoubleValue(), 1.0e-4)
                << label << ": saved " << name.toString() << " lies outside its range";
        }
        if (stem.hasProperty("partGainDb"))
        {
            EXPECT_TRUE(std::isfinite(stem.getProperty("partGainDb").toString().getDoubleValue())) << label;
        }
    }
}

juce::ValueTree xmlTree(const juce::MemoryBlock& block)
{
    // A block without readable XML gives an invalid tree, which has no stems. For the good tree
    // that ends in the key-count check of damageEverySetting.
    const auto xml = juce::AudioProcessor::getXmlFromBinary(block.getData(), (int) block.getSize());
    return xml != nullptr ? juce::ValueTree::fromXml(*xml) : juce::ValueTree();
}

juce::ValueTree projectTree(const juce::File& folder)
{
    const auto xml = juce::parseXML(folder.getChildFile("project.xml"));
    return xml != nullptr ? juce::ValueTree::fromXml(*xml) : juce::ValueTree();
}

struct DamagedMixNumbers : ::testing::Test
{
    void SetUp() override
    {
        resetProcessWideStores();
        loadSong(processor, callbackTestSong(140, 2, false));
        // The block size matches the buffer that expectFiniteAudio passes to processBlock.
        processor.prepareToPlay(44100.0, 512);
        // Done before either test saves its good tree, so the engaged units are part of every
        // damaged copy.
        engageEveryUnit(processor);
    }

    // Each setting damaged in turn with each bad number: `reopen` hands the damaged tree to
    // the processor and returns the tree of its next save.
    void damageEverySetting(const juce::ValueTree& good,
                            const std::function<juce::ValueTree(const juce::ValueTree&, const juce::String&)>& reopen)
    {
        const auto keys = settingKeys(good);
        // Without this floor, a tree in which no stems are found would make the loops run zero
        // times and the test pass unnoticed.
        ASSERT_GT(keys.size(), 50u);
        for (const auto& setting : keys)
            for (const char* value : badNumbers)
            {
                const auto label = caseName(setting, value);
                // Reopening comes before the audio check because it leaves the damaged settings
                // loaded in the processor, and those are what must be heard.
                const auto saved = reopen(damaged(good, setting, value), label);
                expectFiniteAudio(processor, label);
                expectSavedInRange(saved, label);
            }
    }

    ZarvikTrelmProcessor processor;
};
} // namespace

TEST_F(DamagedMixNumbers, aHostStatePlaysFiniteAudioAndSavesEverySettingInRange)
{
    juce::MemoryBlock good;
    processor.getStateInformation(good);
    damageEverySetting(xmlTree(good), [this](const juce::ValueTree& bad, const juce::String&) {
        juce::MemoryBlock block;
        // Passes through XML and the binary wrapper as a host's saved state does, so the bad
        // numbers reach the processor as text.
        juce::AudioProcessor::copyXmlToBinary(*bad.createXml(), block);
        processor.setStateInformation(block.getData(), (int) block.getSize());
        juce::MemoryBlock saved;
        processor.getStateInformation(saved);
        return xmlTree(saved);
    });
}

TEST_F(DamagedMixNumbers, aProjectPlaysFiniteAudioAndSavesEverySettingInRange)
{
    const auto root = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("damaged-mix");
    const auto source = root.getChildFile("source");
    const auto resaved = root.getChildFile("resaved");
    ASSERT_TRUE(processor.saveProjectFolder(source));
    damageEverySetting(projectTree(source), [&](const juce::ValueTree& bad, const juce::String& label) {
        // Only project.xml is replaced, and the rest of the saved folder stays as it was. The good
        // tree is already in memory, so overwriting its file loses nothing.
        EXPECT_TRUE(source.getChildFile("project.xml").replaceWithText(bad.toXmlString()));
        EXPECT_TRUE(processor.loadProjectFolder(source)) << label;
        // Saved to a second folder, so that what is read back can't be the damaged file itself.
        EXPECT_TRUE(processor.saveProjectFolder(resaved)) << label;
        return projectTree(resaved);
    });
    root.deleteRecursively();
}
