// Loads the built VST3 bundle the way a host does and checks what the host sees.

#include "online/MessageThreadWait.h"
#include "beat/SongArrangement.h"
#include "processor/ZarvikTrelmProcessor.h"
#include "project/SongTree.h"
#include "support/TestPlugins.h"

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <thread>

#if defined(__GNUC__)
    #pragma GCC diagnostic push
    #pragma GCC diagnostic ignored "-Wshadow"
    #pragma GCC diagnostic ignored "-Wzero-as-null-pointer-constant"
    #pragma GCC diagnostic ignored "-Wpedantic"
#endif
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>
#if defined(__GNUC__)
    #pragma GCC diagnostic pop
#endif

namespace
{
juce::File builtBundle()
{
    // .../ZARVIK Trelm.vst3/Contents/x86_64-linux/ZARVIK Trelm.so
    return juce::File(ZARVIK_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
}

std::unique_ptr<juce::AudioPluginInstance> loadBuiltPlugin(const juce::File& bundle = builtBundle())
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, bundle.getFullPathName());
    if (found.isEmpty())
        return nullptr;
    juce::String error;
    auto instance = format.createInstanceFromDescription(*found[0], 44100.0, 512, error);
    EXPECT_TRUE(error.isEmpty()) << error;
    return instance;
}

// The program names the plug-in's component lists to the host, from its program lists.
// JUCE's own host names programs only through a program-change parameter, which a plug-in
// with a single program does not get, so the list is read from the component directly.
juce::StringArray componentProgramNames(juce::AudioPluginInstance& plugin)
{
    struct Visitor : juce::ExtensionsVisitor
    {
        Steinberg::Vst::IComponent* component = nullptr;
        void visitVST3Client(const VST3Client& client) override
        {
            component = static_cast<Steinberg::Vst::IComponent*>(client.getIComponentPtr());
        }
    } visitor;
    plugin.getExtensions(visitor);
    juce::StringArray names;
    if (visitor.component == nullptr)
        return names;
    Steinberg::Vst::IUnitInfo* units = nullptr;
    const Steinberg::TUID unitInfoId = INLINE_UID(0x3D4BD6B5, 0x913A4FD2, 0xA886E768, 0xA5EB92C1);
    if (visitor.component->queryInterface(unitInfoId, reinterpret_cast<void**>(&units)) != Steinberg::kResultOk
        || units == nullptr)
        return names;
    for (Steinberg::int32 list = 0; list < units->getProgramListCount(); ++list)
    {
        Steinberg::Vst::ProgramListInfo info {};
        if (units->getProgramListInfo(list, info) != Steinberg::kResultOk)
            continue;
        for (Steinberg::int32 k = 0; k < info.programCount; ++k)
        {
            Steinberg::Vst::String128 name {};
            if (units->getProgramName(info.id, k, name) == Steinberg::kResultOk)
                names.add(juce::String(juce::CharPointer_UTF16(reinterpret_cast<const juce::CharPointer_UTF16::CharType*>(name))));
        }
    }
    units->release();
    return names;
}

// The plug-in's own parameters, without the bypass switch the VST3 wrapper adds for hosts.
juce::Array<juce::AudioProcessorParameter*> ownParameters(juce::AudioProcessor& p)
{
    juce::Array<juce::AudioProcessorParameter*> result;
    for (auto* param : p.getParameters())
        if (param != p.getBypassParameter())
            result.add(param);
    return result;
}
// A host playing at 120 BPM from its first bar; the block loop moves its clock.
struct RunningTransport final : juce::AudioPlayHead
{
    static constexpr double bpm = 120.0;
    juce::int64 sample = 0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying(true);
        info.setBpm(bpm);
        info.setTimeInSamples(sample);
        info.setPpqPosition((double) sample / 44100.0 * bpm / 60.0);
        return info;
    }
};

// The first seconds of the beat the plug-in composes at start-up, or of a saved state's, as a
// host hears them.
juce::AudioBuffer<float> renderDefaultBeat(const juce::File& bundle, double seconds,
                                           const juce::MemoryBlock& state = {})
{
    auto plugin = loadBuiltPlugin(bundle);
    if (plugin == nullptr)
        return {};
    if (state.getSize() > 0)
        plugin->setStateInformation(state.getData(), (int) state.getSize());
    constexpr int block = 512;
    RunningTransport transport;
    plugin->setPlayHead(&transport);
    plugin->prepareToPlay(44100.0, block);
    juce::AudioBuffer<float> out(2, (int) (seconds * 44100.0) / block * block);
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    for (int start = 0; start < out.getNumSamples(); start += block)
    {
        buffer.clear();
        midi.clear();
        plugin->processBlock(buffer, midi);
        transport.sample += block;
        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom(ch, start, buffer, ch, 0, block);
    }
    plugin->releaseResources();
    return out;
}

float largestDifference(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float largest = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            largest = std::max(largest, std::abs(a.getSample(ch, i) - b.getSample(ch, i)));
    return largest;
}
} // namespace

TEST(PluginHost, aBundleCopiedAloneElsewherePlaysItsKitSamplesAsInTheBuildTree)
{
    ASSERT_TRUE(builtBundle().getChildFile("Contents/Resources/Kits/sources.txt").existsAsFile());
    // A folder of this run's own: test runs of other build trees may copy bundles at the same time.
    const auto elsewhere = juce::File::getSpecialLocation(juce::File::tempDirectory)
                               .getNonexistentChildFile("zarvik-bundle-elsewhere", "", false);
    const auto copied = elsewhere.getChildFile("copied").getChildFile(builtBundle().getFileName());
    const auto stripped = elsewhere.getChildFile("stripped").getChildFile(builtBundle().getFileName());
    ASSERT_TRUE(builtBundle().copyDirectoryTo(copied));
    ASSERT_TRUE(builtBundle().copyDirectoryTo(stripped));
    ASSERT_TRUE(stripped.getChildFile("Contents/Resources").deleteRecursively());

    const double seconds = 12.0; // past the intro, into the drums
    const auto fromBuildTree = renderDefaultBeat(builtBundle(), seconds);
    const auto fromCopy = renderDefaultBeat(copied, seconds);
    const auto withoutResources = renderDefaultBeat(stripped, seconds);
    elsewhere.deleteRecursively();

    ASSERT_GT(fromBuildTree.getNumSamples(), 0);
    ASSERT_EQ(fromCopy.getNumSamples(), fromBuildTree.getNumSamples());
    ASSERT_EQ(withoutResources.getNumSamples(), fromBuildTree.getNumSamples());
    EXPECT_GT(fromBuildTree.getRMSLevel(0, 0, fromBuildTree.getNumSamples()), 0.01f);
    EXPECT_EQ(largestDifference(fromCopy, fromBuildTree), 0.0f);
    // Without its Resources the bundle falls back to synthesised drums: the kit samples
    // are what the copy plays.
    EXPECT_GT(largestDifference(withoutResources, fromBuildTree), 0.05f);
}

// A session saved with the plug-in at one path and reopened with it at another, as on another
// machine or after a reinstall elsewhere, plays its built-in FX samples as before; so does a
// session that named them by the full path of a bundle that is gone.
TEST(PluginHost, aSessionPlaysItsFxSamplesWithThePlugInMovedElsewhere)
{
    const auto elsewhere = juce::File::getSpecialLocation(juce::File::tempDirectory)
                               .getNonexistentChildFile("zarvik-session-move", "", false);
    const auto before = elsewhere.getChildFile("before").getChildFile(builtBundle().getFileName());
    const auto after = elsewhere.getChildFile("after").getChildFile(builtBundle().getFileName());
    ASSERT_TRUE(builtBundle().copyDirectoryTo(before));
    ASSERT_TRUE(builtBundle().copyDirectoryTo(after));

    // The start-up song arranged, with its risers and impacts, as a session saved after a
    // composition holds it.
    juce::MemoryBlock defaultState;
    {
        auto plugin = loadBuiltPlugin(before);
        ASSERT_NE(plugin, nullptr);
        plugin->getStateInformation(defaultState);
    }
    const auto defaultXml = zarvik::test::ownState(defaultState);
    ASSERT_NE(defaultXml, nullptr);
    auto tree = juce::ValueTree::fromXml(*defaultXml);
    const auto loop = song_tree::readBeat(tree.getChildWithName(song_tree::arrangementType));
    ASSERT_TRUE(loop.has_value());
    const auto song = arrangeSong(*loop);
    ASSERT_FALSE(song.trackParts(TrackId::FxSamples).empty());
    tree.removeChild(tree.getChildWithName(song_tree::arrangementType), nullptr);
    tree.appendChild(song_tree::writeBeat(song, {}), nullptr);
    const auto text = tree.toXmlString();
    EXPECT_TRUE(text.contains("fxsample:FX Samples/"));
    EXPECT_FALSE(text.contains(builtBundle().getParentDirectory().getFullPathName()));

    auto withFxIds = [](const juce::String& xmlText, const juce::String& prefix) {
        return zarvik::test::hostedState(*juce::parseXML(xmlText.replace("fxsample:FX Samples/", prefix)));
    };
    const auto state = withFxIds(text, "fxsample:FX Samples/");
    // The same session as an older version saved it, by the full paths of a bundle since removed.
    const auto gone = elsewhere.getChildFile("removed").getChildFile(builtBundle().getFileName());
    const auto oldState = withFxIds(text, "fxsample:" + gone.getChildFile("Contents/Resources/FX Samples").getFullPathName() + "/");
    // And with samples that are nowhere, to show the FX samples play in what is compared.
    const auto lostState = withFxIds(text, "fxsample:" + elsewhere.getChildFile("lost").getFullPathName() + "/");

    // Reopened from the older form, the next save names the samples by their Resources names.
    {
        auto plugin = loadBuiltPlugin(after);
        ASSERT_NE(plugin, nullptr);
        plugin->setStateInformation(oldState.getData(), (int) oldState.getSize());
        juce::MemoryBlock resaved;
        plugin->getStateInformation(resaved);
        const auto resavedXml = zarvik::test::ownState(resaved);
        ASSERT_NE(resavedXml, nullptr);
        const auto resavedText = resavedXml->toString();
        EXPECT_TRUE(resavedText.contains("fxsample:FX Samples/"));
        EXPECT_FALSE(resavedText.contains(gone.getFullPathName()));
    }

    const double seconds = 16.0; // past the first riser and impact
    const auto atFirstPath = renderDefaultBeat(before, seconds, state);
    const auto moved = renderDefaultBeat(after, seconds, state);
    const auto movedFromOldForm = renderDefaultBeat(after, seconds, oldState);
    const auto withoutFx = renderDefaultBeat(after, seconds, lostState);
    elsewhere.deleteRecursively();

    ASSERT_GT(atFirstPath.getNumSamples(), 0);
    ASSERT_EQ(moved.getNumSamples(), atFirstPath.getNumSamples());
    ASSERT_EQ(movedFromOldForm.getNumSamples(), atFirstPath.getNumSamples());
    ASSERT_EQ(withoutFx.getNumSamples(), atFirstPath.getNumSamples());
    EXPECT_GT(largestDifference(withoutFx, atFirstPath), 0.01f);
    EXPECT_EQ(largestDifference(moved, atFirstPath), 0.0f);
    EXPECT_EQ(largestDifference(movedFromOldForm, atFirstPath), 0.0f);
}

TEST(PluginHost, hostSeesNameBusesMidiProgramsAndTail)
{
    ASSERT_TRUE(builtBundle().isDirectory()) << builtBundle().getFullPathName();
    auto plugin = loadBuiltPlugin();
    ASSERT_NE(plugin, nullptr);

    EXPECT_EQ(plugin->getName(), "ZARVIK Trelm");
    EXPECT_DOUBLE_EQ(plugin->getTailLengthSeconds(), 0.4);
    EXPECT_TRUE(plugin->acceptsMidi());
    EXPECT_TRUE(plugin->producesMidi());
    EXPECT_EQ(componentProgramNames(*plugin), juce::StringArray { "Default" });

    ASSERT_EQ(plugin->getBusCount(false), 1);
    EXPECT_EQ(plugin->getBus(false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    ASSERT_EQ(plugin->getBusCount(true), 1);
    EXPECT_FALSE(plugin->getBus(true, 0)->isEnabled());

    auto layout = plugin->getBusesLayout();
    layout.getChannelSet(false, 0) = juce::AudioChannelSet::create5point1();
    EXPECT_FALSE(plugin->checkBusesLayoutSupported(layout));
}

TEST(PluginHost, hostSeesTheParametersInTreeOrderWithTheirDefaults)
{
    auto plugin = loadBuiltPlugin();
    ASSERT_NE(plugin, nullptr);
    ZarvikTrelmProcessor reference;

    const auto hosted = ownParameters(*plugin);
    const auto local = reference.getParameters();
    ASSERT_EQ(hosted.size(), 65);
    ASSERT_EQ(local.size(), 65);
    for (int i = 0; i < 65; ++i)
    {
        EXPECT_EQ(hosted[i]->getName(64), local[i]->getName(64)) << i;
        EXPECT_NEAR(hosted[i]->getDefaultValue(), local[i]->getDefaultValue(), 1e-6) << local[i]->getName(64);
        // Current values too: "bpm" already holds the tempo of the beat composed at start-up.
        EXPECT_NEAR(hosted[i]->getValue(), local[i]->getValue(), 1e-6) << local[i]->getName(64);
    }
}

TEST(PluginHost, savedStateRestoresChangedParametersInASecondInstance)
{
    auto first = loadBuiltPlugin();
    auto second = loadBuiltPlugin();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);

    const auto params = ownParameters(*first);
    ASSERT_EQ(params.size(), 65);
    const std::pair<int, float> changes[] = { { 1, 0.25f }, { 2, 0.8f }, { 33, 1.0f }, { 59, 0.0f }, { 64, 0.9f } };
    for (auto [index, value] : changes)
        params[index]->setValueNotifyingHost(value);

    juce::MemoryBlock state;
    first->getStateInformation(state);
    ASSERT_GT(state.getSize(), 0u);
    second->setStateInformation(state.getData(), (int) state.getSize());

    const auto restored = ownParameters(*second);
    for (auto [index, value] : changes)
        EXPECT_NEAR(restored[index]->getValue(), params[index]->getValue(), 1e-4) << params[index]->getName(64);
    EXPECT_NEAR(restored[1]->getValue(), 0.25f, 0.01f);
}

namespace
{
std::vector<float> valuesOf(const juce::Array<juce::AudioProcessorParameter*>& params)
{
    std::vector<float> values;
    for (auto* p : params)
        values.push_back(p->getValue());
    return values;
}

juce::AudioProcessorParameter* hostedParameter(juce::AudioProcessor& plugin, const juce::String& name)
{
    for (auto* p : ownParameters(plugin))
        if (p->getName(64) == name)
            return p;
    return nullptr;
}
} // namespace

// The restoration check of a strict plug-in validator: a state taken, one parameter moved by
// the host, the state restored, and every parameter must read back as it was saved. Each
// seed is its own test, so they run side by side.
struct PluginHostRestore : ::testing::TestWithParam<int>
{
};

TEST_P(PluginHostRestore, restoringAStateBringsBackEveryParameterAsSaved)
{
    auto plugin = loadBuiltPlugin(); // fresh, and after its first restore one that has restored
    ASSERT_NE(plugin, nullptr);
    const auto params = ownParameters(*plugin);
    juce::Random random(GetParam());
    for (int moved = 0; moved < params.size(); ++moved)
    {
        const auto saved = valuesOf(params);
        juce::MemoryBlock state;
        plugin->getStateInformation(state);
        params[moved]->setValueNotifyingHost(random.nextFloat());
        plugin->setStateInformation(state.getData(), (int) state.getSize());

        const auto restored = valuesOf(params);
        for (int i = 0; i < params.size(); ++i)
            ASSERT_NEAR(restored[(size_t) i], saved[(size_t) i], 0.1f)
                << params[i]->getName(64) << " after moving " << params[moved]->getName(64);
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, PluginHostRestore, ::testing::Range(1, 9));

namespace
{
// Every parameter set to a value of its own, between the steps of switches and choices too.
std::vector<float> setRandomValues(const juce::Array<juce::AudioProcessorParameter*>& params, juce::Random& random)
{
    std::vector<float> values;
    for (auto* p : params)
    {
        values.push_back(random.nextFloat());
        p->setValueNotifyingHost(values.back());
    }
    return values;
}

} // namespace

// The validator's check in random order: a host that wrote any normalised value reads that
// value back after a restore, on a fresh instance and on one that has restored before. A
// macro and the detail a later detail moves hold what the plug-in made of the host's value,
// which the host reads at once and gets back as exactly.
TEST_P(PluginHostRestore, restoreGivesBackEveryValueExactlyAsTheHostSetIt)
{
    const juce::StringArray movedByOthers { "EQ Low", "EQ Mid", "EQ High", "Comp", "Delay", "Reverb", "Limit", "Limit Input" };
    auto plugin = loadBuiltPlugin();
    ASSERT_NE(plugin, nullptr);
    const auto params = ownParameters(*plugin);
    juce::Random random(GetParam());
    for (const char* round : { "fresh", "reused" })
    {
        const auto set = setRandomValues(params, random);
        const auto read = valuesOf(params);
        juce::MemoryBlock state;
        plugin->getStateInformation(state);
        setRandomValues(params, random);
        plugin->setStateInformation(state.getData(), (int) state.getSize());
        const auto restored = valuesOf(params);

        for (int i = 0; i < params.size(); ++i)
        {
            const auto name = params[i]->getName(64);
            EXPECT_NEAR(restored[(size_t) i], read[(size_t) i], 1e-6) << name << ", " << round;
            if (!movedByOthers.contains(name))
            {
                EXPECT_EQ(read[(size_t) i], set[(size_t) i]) << name << ", " << round;
            }
        }
    }
}

// Automation of a macro reaches the plug-in on the audio thread; the detail parameters it
// moves must reach the host too, so lanes and generic editors show them.
TEST(PluginHost, detailsMovedByAnAutomatedMacroReachTheHost)
{
    auto plugin = loadBuiltPlugin();
    ASSERT_NE(plugin, nullptr);
    auto* macro = hostedParameter(*plugin, "Comp");
    auto* threshold = hostedParameter(*plugin, "Comp Threshold");
    auto* ratio = hostedParameter(*plugin, "Comp Ratio");
    ASSERT_TRUE(macro != nullptr && threshold != nullptr && ratio != nullptr);
    ZarvikTrelmProcessor reference;
    auto& tree = reference.getParameterTree();
    const float fullThreshold = tree.getParameter("fxCompThresh")->convertTo0to1(-24.0f);
    const float fullRatio = tree.getParameter("fxCompRatio")->convertTo0to1(8.0f);
    ASSERT_GT(std::abs(threshold->getValue() - fullThreshold), 0.01f);

    plugin->prepareToPlay(44100.0, 512);
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        plugin->processBlock(buffer, midi);
        macro->setValueNotifyingHost(1.0f);
        for (int block = 0; block < 4; ++block)
            plugin->processBlock(buffer, midi);
    });
    audio.join();

    // Both details must arrive; a slow machine may take its time, so wait for the state.
    EXPECT_TRUE(zarvik::test::runMessagesUntil(
        [&] {
            return std::abs(threshold->getValue() - fullThreshold) < 0.001f
                   && std::abs(ratio->getValue() - fullRatio) < 0.001f;
        },
        zarvik::test::stateDeadlineMs))
        << threshold->getValue() << " instead of " << fullThreshold << ", " << ratio->getValue() << " instead of "
        << fullRatio;
    plugin->releaseResources();
}

namespace
{
// A host playing at 120 BPM whose musical position is exact, or rounded as a DAW rounds it.
struct BlockHost final : juce::AudioPlayHead
{
    double ppqGrid = 0.0; // 0: exact
    juce::int64 sample = 0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying(true);
        info.setBpm(RunningTransport::bpm);
        info.setTimeInSamples(sample);
        const double ppq = (double) sample / 44100.0 * RunningTransport::bpm / 60.0;
        info.setPpqPosition(ppqGrid > 0.0 ? std::round(ppq / ppqGrid) * ppqGrid : ppq);
        return info;
    }
};

struct HostRender
{
    juce::AudioBuffer<float> audio;
    std::vector<juce::int64> noteOns; // the sample of each note-on the plug-in sent
};

HostRender renderAtBlockSize(int block, double ppqGrid, double seconds)
{
    HostRender result;
    auto plugin = loadBuiltPlugin();
    if (plugin == nullptr)
        return result;
    BlockHost host;
    host.ppqGrid = ppqGrid;
    plugin->setPlayHead(&host);
    plugin->prepareToPlay(44100.0, block);
    const int total = (int) (seconds * 44100.0);
    result.audio.setSize(2, total);
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    for (int start = 0; start < total; start += block)
    {
        const int n = std::min(block, total - start);
        buffer.setSize(2, n, false, false, true);
        buffer.clear();
        midi.clear();
        plugin->processBlock(buffer, midi);
        host.sample += n;
        for (int ch = 0; ch < 2; ++ch)
            result.audio.copyFrom(ch, start, buffer, ch, 0, n);
        for (const auto metadata : midi)
            if (metadata.getMessage().isNoteOn())
                result.noteOns.push_back(start + metadata.samplePosition);
    }
    plugin->releaseResources();
    return result;
}
} // namespace

// The same song at the block sizes hosts use. A DAW rounds the musical position it reports;
// the plug-in follows the host's samples between its reference points, so the rounded
// position gives the render of the exact one, and every note starts on the same frame at
// every block size. Nothing on the way decides anything where the host cuts its blocks, so
// the renders are the same to the bit: a chain that rests, fades out or drops a quiet tail at
// a block's end, or an EQ that rounds its states there, would show.
TEST(PluginHost, aRoundedHostPositionPlaysTheSongAsTheExactOneAtEveryBlockSize)
{
    // Past the first chains that rest after their part's last note and wake at its next.
    const double seconds = 16.0;
    const auto reference = renderAtBlockSize(512, 0.0, seconds);
    ASSERT_EQ(reference.audio.getNumSamples(), (int) (seconds * 44100.0));
    ASSERT_GT(reference.noteOns.size(), 20u);
    for (const int block : { 64, 441, 512, 1024 })
    {
        const auto exact = renderAtBlockSize(block, 0.0, seconds);
        const auto rounded = renderAtBlockSize(block, 1.0 / 1920.0, seconds);
        ASSERT_EQ(rounded.audio.getNumSamples(), exact.audio.getNumSamples());
        EXPECT_EQ(largestDifference(exact.audio, reference.audio), 0.0f) << block;
        EXPECT_EQ(largestDifference(rounded.audio, exact.audio), 0.0f) << block;
        EXPECT_EQ(exact.noteOns, reference.noteOns) << block;
        EXPECT_EQ(rounded.noteOns, reference.noteOns) << block;
    }
}

// A host that reads every parameter right after each change it makes to a macro or a detail
// (as a DAW does to draw its lanes or to save) reads the values the change moved, never the
// ones from before it. The plug-in built here, fed the same changes, says what they are.
TEST(PluginHost, aHostReadsEveryCoupledValueRightAfterEachChange)
{
    auto plugin = loadBuiltPlugin();
    ASSERT_NE(plugin, nullptr);
    ZarvikTrelmProcessor reference;
    const auto hosted = ownParameters(*plugin);
    const auto local = reference.getParameters();
    ASSERT_EQ(hosted.size(), local.size());
    const juce::StringArray changed { "Limit", "Comp", "EQ Low", "Delay", "Reverb", "Limit Input",
                                      "Limit Threshold (Legacy)", "Comp Threshold", "EQ Mid Gain" };
    juce::Random random(59);
    int stale = 0;
    for (int change = 0; change < 1000; ++change)
    {
        const auto name = change % 2 == 0 ? juce::String("Limit") : changed[random.nextInt(changed.size())];
        const float value = random.nextFloat();
        for (int i = 0; i < hosted.size(); ++i)
            if (hosted[i]->getName(64) == name)
            {
                hosted[i]->setValueNotifyingHost(value);
                local[i]->setValueNotifyingHost(value);
            }
        for (int i = 0; i < hosted.size(); ++i)
            if (std::abs(hosted[i]->getValue() - local[i]->getValue()) > 1e-6f && stale++ < 5)
                ADD_FAILURE() << "after " << name << " = " << value << " (change " << change << "): "
                              << hosted[i]->getName(64) << " reads " << hosted[i]->getValue() << " instead of "
                              << local[i]->getValue();
    }
    EXPECT_EQ(stale, 0);
}
