// The rack hosting the real test effect bundle built under tests/fixtures/plugins.

#include "mixfx/PluginFxRack.h"
#include "mixfx/TestFxBundle.h"
#include "support/CountingAllocator.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace juce
{
// Declared by hand so the tests can pump messages themselves. With true it returns at once when
// nothing is pending; with false it waits for a message.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages); // JUCE's Linux message loop
}

namespace
{
using zarvik::test::testFx;
using zarvik::test::testFxBundle;

// The default nanAfter of -1 is used where the effect's output should stay valid; a value of 0 or
// more is the sample position from which it turns invalid.
juce::MemoryBlock fxState(double gain, bool invert = false, int nanAfter = -1)
{
    return zarvik::test::testFxState(gain, invert, nanAfter);
}

// What the hosted effect reports about how it was driven.
std::unique_ptr<juce::XmlElement> reportOf(const PluginFxSlot& slot)
{
    // The host wraps the effect's own state: the outer block is binary XML whose IComponent child
    // holds base64 text, and that text decodes to a second binary XML with the effect's counters.
    // The slot must hold an instance. A null result means one of the layers could not be read.
    juce::MemoryBlock state;
    slot.instance->getStateInformation(state);
    const auto hosted = juce::AudioProcessor::getXmlFromBinary(state.getData(), (int) state.getSize());
    juce::MemoryBlock effectOwn;
    if (hosted == nullptr || !effectOwn.fromBase64Encoding(hosted->getChildElementAllSubText("IComponent", {})))
        return nullptr;
    return juce::AudioProcessor::getXmlFromBinary(effectOwn.getData(), (int) effectOwn.getSize());
}

// Loading a saved tree looks effects up in the known list, so the list is set here, before any
// loadState. The 512 passed to prepare is the block size that the call counts and chunk borders in
// the tests below rely on.
std::unique_ptr<PluginFxRack> rackKnowing(const juce::PluginDescription& effect)
{
    auto rack = std::make_unique<PluginFxRack>();
    rack->setKnownEffects(PluginFxRack::knownEffectsFrom({ effect }));
    rack->prepare(44100.0, 512);
    return rack;
}

// The channels differ in sign, slope and period, so a swapped, copied or mixed channel shows up.
// Left climbs from 0 to 0.499 every 500 samples, right falls from 0 to -0.1495 every 300. Sample 0
// is silent on both and proves nothing about gain.
juce::AudioBuffer<float> rampBuffer(int samples)
{
    juce::AudioBuffer<float> buffer(2, samples);
    for (int i = 0; i < samples; ++i)
    {
        buffer.setSample(0, i, 0.001f * (float) (i % 500));
        buffer.setSample(1, i, -0.0005f * (float) (i % 300));
    }
    return buffer;
}
} // namespace

TEST(PluginFxRack, loadEffectExplainsEveryRefusal)
{
    const auto effect = testFx();
    ASSERT_TRUE(effect.name.isNotEmpty()) << testFxBundle().getFullPathName();
    auto instrument = effect;
    instrument.isInstrument = true;
    auto ourselves = effect;
    // Written in lower case while the refusal says ZARVIK Trelm, so the name check has to ignore
    // case.
    ourselves.name = "zarvik trelm";
    auto missing = effect;
    missing.fileOrIdentifier = testFxBundle().getSiblingFile("Gone.vst3").getFullPathName();

    struct Case
    {
        int slot;
        juce::PluginDescription description;
        const char* layout;
        juce::String expected; // empty: any non-empty framework message
    };
    const Case cases[] = {
        { 4, effect, "stereo", "Each channel has four effect slots." },
        { -1, effect, "stereo", "Each channel has four effect slots." },
        { 0, instrument, "stereo", "Choose an audio effect, not an instrument or ZARVIK Trelm." },
        { 0, ourselves, "stereo", "Choose an audio effect, not an instrument or ZARVIK Trelm." },
        { 0, missing, "stereo", {} },
        { 0, effect, "noinput", "The effect must accept and produce audio." },
        { 1, effect, "stereo", "" },
    };
    for (const auto& c : cases)
    {
        // The test effect takes its channel layout from this variable, so it has to be set before
        // loadEffect creates the instance.
        setenv("ZARVIK_TEST_FX_LAYOUT", c.layout, 1);
        PluginFxRack rack;
        const auto message = rack.loadEffect(2, -1, c.slot, c.description, {});
        // Two cases have an empty expected text with opposite meanings. Slot 1 is the one load
        // that must succeed, so its message has to be exactly empty; the missing file only needs
        // some message, because the wording belongs to the framework.
        if (c.expected.isNotEmpty() || c.slot == 1)
            EXPECT_EQ(message, c.expected) << c.slot << " " << c.layout;
        else
            EXPECT_TRUE(message.isNotEmpty());
        // An instance exists exactly when no message came back. This also asks for slots 4 and -1,
        // so getSlot has to answer out-of-range indices with an empty slot.
        EXPECT_EQ(rack.getSlot(2, -1, c.slot).instance != nullptr, message.isEmpty());
    }
    unsetenv("ZARVIK_TEST_FX_LAYOUT");
}

TEST(PluginFxRack, hostedEffectChangesTheAudioInBlockSizedCallsWithTheTransport)
{
    auto rack = rackKnowing(testFx());
    ASSERT_EQ(rack->loadEffect(3, 1, 0, testFx(), fxState(0.5, true)), "");
    rack->setTransport(93.0, 8.0, true);
    EXPECT_TRUE(rack->isActive(3, 1));
    // Part 1 of track 3 and the track's own chain, part -1, are separate: loading into one leaves
    // the other inactive.
    EXPECT_FALSE(rack->isActive(3, -1));

    const auto dry = rampBuffer(1024);
    auto wet = dry;
    rack->process(3, 1, wet);
    // Gain 0.5 with inversion gives -0.5. Steps of 97 land in both 512-sample blocks, for example
    // at 485 and 582.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 1024; i += 97)
            EXPECT_FLOAT_EQ(wet.getSample(ch, i), -0.5f * dry.getSample(ch, i));

    const auto report = reportOf(rack->getSlot(3, 1, 0));
    // 1024 samples at a prepared size of 512 make two calls, neither larger than 512.
    EXPECT_EQ(report->getIntAttribute("calls"), 2);
    EXPECT_EQ(report->getIntAttribute("largestBlock"), 512);
    EXPECT_DOUBLE_EQ(report->getDoubleAttribute("tempo"), 93.0);

    // A prepared size of 16 still yields chunks of 32 samples, so the same buffer adds 1024 / 32 =
    // 32 calls. The effect's counter survives the second prepare, hence 2 + 32 = 34.
    rack->prepare(44100.0, 16);
    auto small = dry;
    rack->process(3, 1, small);
    EXPECT_EQ(reportOf(rack->getSlot(3, 1, 0))->getIntAttribute("calls"), 2 + 1024 / 32);
}

TEST(PluginFxRack, monoOnlyEffectGetsTheAverageOnBothOutputs)
{
    // Has to stay set until the effect is loaded, and is cleared at the end so that later tests do
    // not get a mono effect.
    setenv("ZARVIK_TEST_FX_LAYOUT", "mono", 1);
    auto rack = rackKnowing(testFx());
    ASSERT_EQ(rack->loadEffect(-1, -1, 0, testFx(), fxState(2.0)), "");
    const auto dry = rampBuffer(300);
    auto wet = dry;
    rack->process(-1, -1, wet);
    for (int i = 0; i < 300; i += 17)
    {
        // The average times the gain of 2.0 is simply left plus right. At sample 17 that is 0.017
        // - 0.0085 = 0.0085, on both outputs.
        const float expected = (dry.getSample(0, i) + dry.getSample(1, i)) * 0.5f * 2.0f;
        EXPECT_FLOAT_EQ(wet.getSample(0, i), expected);
        EXPECT_FLOAT_EQ(wet.getSample(1, i), expected);
    }
    unsetenv("ZARVIK_TEST_FX_LAYOUT");
}

TEST(PluginFxRack, invalidAudioBypassesTheChunkAndTheSlot)
{
    auto rack = rackKnowing(testFx());
    // Output turns invalid from sample 512, exactly where the second chunk starts, so the first
    // chunk is good and the second is bad as a whole.
    ASSERT_EQ(rack->loadEffect(0, -1, 1, testFx(), fxState(0.5, false, 512)), "");
    const auto dry = rampBuffer(1024);
    auto wet = dry;
    rack->process(0, -1, wet);
    // Sample 400 lies in the good chunk and keeps the effect's gain. Sample 900 lies in the bad
    // one, where the dry input must come back in place of the effect's output.
    EXPECT_FLOAT_EQ(wet.getSample(0, 400), 0.5f * dry.getSample(0, 400));
    EXPECT_FLOAT_EQ(wet.getSample(0, 900), dry.getSample(0, 900));
    // Fetched after process, since the bypass and its status text are set while the audio runs.
    const auto slot = rack->getSlot(0, -1, 1);
    EXPECT_TRUE(slot.bypassed);
    EXPECT_EQ(slot.status, "Invalid audio: effect bypassed.");
    EXPECT_FALSE(rack->isActive(0, -1));
}

namespace
{
// Another thread holding the rack's lock, as the message thread does while it edits.
struct HeldRack
{
    explicit HeldRack(PluginFxRack& rack)
        : holder([this, &rack] {
              const juce::ScopedLock sl(rack.getLock());
              held.set_value();
              // Blocks inside the scope of the lock, so the rack stays busy until the destructor
              // fires the promise.
              release.get_future().wait();
          })
    {
        // Returns only once the lock is really held, so the next line of a test is sure to meet a
        // busy rack.
        held.get_future().wait();
    }
    ~HeldRack()
    {
        release.set_value();
        // After the join the lock is free again, so code behind the scope can count on an idle
        // rack.
        holder.join();
    }

    // The promises must be declared before the thread: members are built in this order, and the
    // thread uses both as soon as it starts.
    std::promise<void> held, release;
    std::thread holder;
};

// Compares exactly, without tolerance, and a NaN counts as a difference. Buffer b needs at least
// the channels and samples of a.
bool sameAudio(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample(ch, i) != b.getSample(ch, i))
                return false;
    return true;
}
} // namespace

TEST(PluginFxRack, aBusyRackRunsTheBlockWithThePreviousRoutingAndTheNewestBypass)
{
    // The same channel on two racks: one to be edited, one that stays as it was.
    auto rack = rackKnowing(testFx());
    auto before = rackKnowing(testFx());
    for (auto* r : { rack.get(), before.get() })
    {
        ASSERT_EQ(r->loadEffect(1, -1, 0, testFx(), fxState(0.5)), "");
        r->setStock(1, -1, defaultStockFxParams(), -6.0f);
        r->setTransport(100.0, 2.0, true);
    }
    const auto dry = rampBuffer(512);
    // Starts from the dry input each time, but each call moves that rack's stock chain on by one
    // block. Both racks must therefore be run equally often for their outputs to stay comparable.
    const auto processed = [&dry](PluginFxRack& r) {
        auto buffer = dry;
        r.process(1, -1, buffer);
        return buffer;
    };
    // Besides checking that the racks match, this first block makes the processing side take up
    // the routing with one effect, which is the "previous routing" below.
    ASSERT_TRUE(sameAudio(processed(*rack), processed(*before)));

    // An edit the processing side has not picked up yet: a second effect that inverts.
    ASSERT_EQ(rack->loadEffect(1, -1, 1, testFx(), fxState(1.0, true)), "");
    {
        // None of the calls in this scope may wait for the lock. It is released only when the
        // scope ends, so a waiting call would hang the test.
        HeldRack busy(*rack);
        const auto wet = processed(*rack);
        EXPECT_TRUE(sameAudio(wet, processed(*before))) << "the previous routing runs";
        EXPECT_FALSE(sameAudio(wet, dry));
        EXPECT_TRUE(rack->isActive(1, -1));
        EXPECT_TRUE(rack->hasAnyActive());
        // Dropped rather than queued, as the clock checks after the scope show: tempo and position
        // are still 100 and 2.0.
        rack->setTransport(60.0, 50.0, false);
    }
    EXPECT_EQ(rack->getClock().bpm, 100.0) << "a busy rack keeps the transport";
    EXPECT_EQ(rack->getClock().ppqPosition, 2.0);
    // Block for block: the stock chain's own state moves on between blocks.
    const auto invertedNow = [&] {
        auto buffer = processed(*before);
        buffer.applyGain(-1.0f);
        return buffer;
    };
    EXPECT_TRUE(sameAudio(processed(*rack), invertedNow())) << "the next free try takes the edit";

    // A bypass the rack reports is what the very next block does, busy or not.
    rack->toggleBypass(1, -1, 1);
    ASSERT_TRUE(rack->getSlot(1, -1, 1).bypassed);
    {
        HeldRack busy(*rack);
        // With the inverting effect bypassed the two racks agree again, although the lock is held:
        // the bypass reaches the block without it.
        EXPECT_TRUE(sameAudio(processed(*rack), processed(*before)));
    }
    rack->toggleBypass(1, -1, 1);
    ASSERT_FALSE(rack->getSlot(1, -1, 1).bypassed);
    // Held to the end of the test. Being declared after the racks, it is destroyed first, so the
    // lock is released while the rack still exists.
    HeldRack busy(*rack);
    EXPECT_TRUE(sameAudio(processed(*rack), invertedNow()));
}

TEST(PluginFxRack, processingNeverAllocatesWhetherTheRackIsFreeOrBusy)
{
    // The effect sits bypassed: the framework's plug-in side of the test effect allocates
    // in its own processing, which is the effect's business, not the rack's.
    auto rack = rackKnowing(testFx());
    ASSERT_EQ(rack->loadEffect(4, -1, 0, testFx(), fxState(0.5)), "");
    rack->toggleBypass(4, -1, 0);
    auto stock = defaultStockFxParams();
    // Compressor and delay are switched on so that the measured blocks run real stock processing
    // and not just a gain.
    stock.compBypass = false;
    stock.delayBypass = false;
    stock.delayMix = 0.3f;
    rack->setStock(4, -1, stock, -3.0f);
    auto buffer = rampBuffer(1024);
    // A first block outside the counted part, so the rounds start from a chain that has already
    // run.
    rack->process(4, -1, buffer);

    long allocations = 0;
    for (int round = 0; round < 3; ++round)
    {
        stock.delayTime = 200.0f + 50.0f * (float) round; // handed over at the next block
        rack->setStock(4, -1, stock, -1.0f * (float) round);
        // Rounds 0 to 2 fill slots 1 to 3, the last of the four. Loading and bypassing allocate
        // freely here because counting has not begun.
        ASSERT_EQ(rack->loadEffect(4, -1, 1 + round, testFx(), fxState(0.5)), "");
        rack->toggleBypass(4, -1, 1 + round);
        zarvik::test::startCountingAllocations();
        rack->process(4, -1, buffer); // takes the new routing and the new settings
        rack->isActive(4, -1);
        allocations += zarvik::test::stopCountingAllocations();

        // Built before counting starts, since creating a thread allocates, and destroyed at the
        // end of the round after counting has stopped.
        HeldRack busy(*rack);
        zarvik::test::startCountingAllocations();
        rack->process(4, -1, buffer);
        allocations += zarvik::test::stopCountingAllocations();
    }
    EXPECT_EQ(allocations, 0);
}

TEST(PluginFxRack, aRemovedEffectLivesUntilTheProcessingSideLeavesItThenDiesOnTheMessageThread)
{
    auto rack = rackKnowing(testFx());
    ASSERT_EQ(rack->loadEffect(2, -1, 0, testFx(), fxState(0.5)), "");
    auto buffer = rampBuffer(64);
    rack->process(2, -1, buffer);
    // A weak pointer watches the instance without keeping it alive. The slot copy it comes from is
    // gone at the end of this statement.
    std::weak_ptr<juce::AudioPluginInstance> hosted = rack->getSlot(2, -1, 0).instance;

    rack->clearSlot(2, -1, 0);
    // Gives a deletion that was posted too early the chance to run; passing true keeps the loop
    // from waiting on an empty queue.
    for (int i = 0; i < 20; ++i)
        juce::dispatchNextMessageOnSystemQueue(true);
    EXPECT_FALSE(hosted.expired()) << "the routing being run still holds it";

    std::thread audio([&] {
        // The lock is held by yet another thread, so this one cannot pick up the cleared slot and
        // runs the old routing. Sample 40 goes from 0.04 to 0.02.
        HeldRack busy(*rack);
        auto block = rampBuffer(64);
        rack->process(2, -1, block); // still the old routing: the effect runs
        EXPECT_FLOAT_EQ(block.getSample(0, 40), 0.5f * rampBuffer(64).getSample(0, 40));
    });
    audio.join();
    EXPECT_FALSE(hosted.expired());

    // The rack is free now, so this block takes the new routing and lets go of the old one, the
    // last holder of the effect.
    rack->process(2, -1, buffer); // the processing side moves on
    // Passing false waits for messages, which leaves time for the deletion to arrive. The expiry
    // check comes first, so there is no wait once the effect is gone.
    for (int i = 0; i < 200 && !hosted.expired(); ++i)
        juce::dispatchNextMessageOnSystemQueue(false);
    EXPECT_TRUE(hosted.expired());
}

TEST(PluginFxRack, clockAndStockChannels)
{
    PluginFxRack rack;
    rack.prepare(48000.0, 512);
    rack.setTransport(120.0, 8.0, true);
    const auto position = *rack.getClock().getPosition();
    // At 120 bpm 8 quarter notes last 8 / 2 = 4 seconds, which is 4 * 48000 = 192000 samples.
    EXPECT_DOUBLE_EQ(*position.getTimeInSeconds(), 4.0);
    EXPECT_EQ(*position.getTimeInSamples(), 192000);
    rack.setTransport(0.0, 0.0, true);
    // A tempo of 0 is raised to 1, which keeps the conversion from beats to seconds away from a
    // division by zero.
    EXPECT_EQ(rack.getClock().bpm, 1.0);

    rack.setStock(2, -1, defaultStockFxParams(), 0.0f);
    // Default settings at 0 dB change nothing, so the channel counts as inactive.
    EXPECT_FALSE(rack.isActive(2, -1));
    rack.setStock(-1, -1, defaultStockFxParams(), -6.0f);
    EXPECT_TRUE(rack.isActive(-1, -1));
    // The chain at track -1, part -1 is active itself but is left out of hasAnyActive, which turns
    // true only when track 2 gets a gain.
    EXPECT_FALSE(rack.hasAnyActive());
    rack.setStock(2, -1, defaultStockFxParams(), 40.0f);
    // Gains are limited at the top: 40 dB is stored as 12.
    EXPECT_EQ(rack.getStockGainDb(2, -1), 12.0f);
    EXPECT_TRUE(rack.hasAnyActive());
}

TEST(PluginFxRack, savedTreeReloadsSlotsAndStockChainsIdentically)
{
    auto rack = rackKnowing(testFx());
    ASSERT_EQ(rack->loadEffect(3, -1, 2, testFx(), fxState(0.25, true)), "");
    auto stock = defaultStockFxParams();
    stock.reverbBypass = false;
    rack->setStock(-1, -1, stock, -3.0f);

    const auto saved = rack->saveState();
    // One occupied slot and one stock chain give two children, slots first. Empty slots and
    // channels without stock settings are not written.
    ASSERT_EQ(saved.getNumChildren(), 2);
    EXPECT_TRUE(saved.getChild(0).hasType("Slot"));
    EXPECT_EQ((int) saved.getChild(0).getProperty("track"), 3);
    EXPECT_EQ((int) saved.getChild(0).getProperty("part"), -1);
    EXPECT_EQ((int) saved.getChild(0).getProperty("index"), 2);
    EXPECT_TRUE(saved.getChild(1).hasType("Stock"));
    EXPECT_EQ((int) saved.getChild(1).getProperty("track"), -1);

    auto reloaded = rackKnowing(testFx());
    reloaded->loadState(saved);
    // Comparing the whole text also covers the effect's own saved state, not just the slot
    // positions.
    EXPECT_EQ(reloaded->saveState().toXmlString(), saved.toXmlString());
    EXPECT_EQ(reloaded->getStockGainDb(-1, -1), -3.0f);
    auto wet = rampBuffer(64);
    reloaded->process(3, -1, wet);
    // Shows that the state reached the new instance: 0.04 * -0.25 = -0.01 at sample 40.
    EXPECT_FLOAT_EQ(wet.getSample(0, 40), -0.25f * rampBuffer(64).getSample(0, 40));
}

TEST(PluginFxRack, effectsOutsideTheScanStayFailedAndSaveBackUnchanged)
{
    auto rack = rackKnowing(testFx());
    ASSERT_EQ(rack->loadEffect(5, 2, 0, testFx(), fxState(0.5)), "");
    auto saved = rack->saveState();

    // Has no known effects at all, so the slot keeps its description and state but gets no
    // instance. Saving must return them untouched, or opening and saving without the plug-in would
    // lose the settings.
    PluginFxRack unscanned;
    unscanned.loadState(saved);
    const auto failed = unscanned.getSlot(5, 2, 0);
    EXPECT_EQ(failed.instance, nullptr);
    EXPECT_EQ(failed.status, "Effect not installed; scan plugins first.");
    EXPECT_EQ(unscanned.saveState().toXmlString(), saved.toXmlString());

    auto gone = testFx();
    // Here the effect is in the known list but its file does not exist, so loading fails later,
    // with a message whose wording is left open.
    gone.fileOrIdentifier = testFxBundle().getSiblingFile("Gone.vst3").getFullPathName();
    PluginFxRack stale;
    stale.setKnownEffects(PluginFxRack::knownEffectsFrom({ gone }));
    stale.loadState(saved);
    EXPECT_TRUE(stale.getSlot(5, 2, 0).status.isNotEmpty());
    EXPECT_EQ(stale.saveState().toXmlString(), saved.toXmlString());
}

TEST(PluginFxRack, damagedTreesAreSkippedWithoutACrash)
{
    auto rack = rackKnowing(testFx());
    ASSERT_EQ(rack->loadEffect(1, -1, 0, testFx(), fxState(0.5)), "");
    const auto good = rack->saveState().getChild(0);

    // Each entry spoils one property of an otherwise good slot: an index beyond 3, a state whose
    // leading byte count is huge or negative, a state with characters outside the encoding, and
    // descriptions that are not XML or have the wrong tag.
    const std::pair<const char*, juce::var> damage[] = {
        { "index", 7 },
        { "state", "4000000000.AAAA" },
        { "state", "-1.AAAA" },
        { "state", "12.AB!?" },
        { "description", "<not xml" },
        { "description", "<OTHER name=\"x\"/>" },
    };
    for (const auto& [key, value] : damage)
    {
        juce::ValueTree tree("PluginFx");
        auto element = good.createCopy();
        element.setProperty(key, value, nullptr);
        tree.appendChild(element, nullptr);
        // Placed after the damaged slot to show that loading carries on past it. It has no
        // properties, so track and part read as 0.
        tree.appendChild(juce::ValueTree("Stock"), nullptr);
        PluginFxRack loaded;
        loaded.setKnownEffects(PluginFxRack::knownEffectsFrom({ testFx() }));
        loaded.loadState(tree);
        const auto resaved = loaded.saveState();
        ASSERT_EQ(resaved.getNumChildren(), 1) << key << " " << value.toString();
        EXPECT_TRUE(resaved.getChild(0).hasType("Stock"));
        EXPECT_EQ((int) resaved.getChild(0).getProperty("track"), 0);
        EXPECT_EQ((int) resaved.getChild(0).getProperty("part"), 0);
    }
}

TEST(PluginFxRack, snapshotRefusesAFailedAudibleSlotAndDiesOnTheMessageThread)
{
    auto rack = rackKnowing(testFx());
    ASSERT_EQ(rack->loadEffect(0, -1, 0, testFx(), fxState(0.5)), "");
    juce::String error;
    auto copy = rack->snapshot(48000.0, 256, error);
    ASSERT_NE(copy, nullptr) << error;
    std::weak_ptr<juce::AudioPluginInstance> hosted = copy->getSlot(0, -1, 0).instance;
    // The copy hosts its own instance, so rendering with it cannot disturb the state of the live
    // effect.
    EXPECT_NE(hosted.lock(), rack->getSlot(0, -1, 0).instance);

    // The lambda takes over the copy and is mutable so that reset can destroy it on the worker
    // thread.
    std::thread worker([moved = std::move(copy)]() mutable { moved.reset(); });
    worker.join();
    EXPECT_FALSE(hosted.expired()) << "the copy must wait for the message thread";
    // This thread acts as the message thread; the effect goes only once it dispatches the posted
    // deletion.
    for (int i = 0; i < 100 && !hosted.expired(); ++i)
        juce::dispatchNextMessageOnSystemQueue(true);
    EXPECT_TRUE(hosted.expired());

    PluginFxRack unscanned;
    unscanned.loadState(rack->saveState());
    // The failed slot is not bypassed, so a copy would sound different from what was saved. The
    // result is null and the error joins the effect's name and the slot's status.
    EXPECT_EQ(unscanned.snapshot(44100.0, 512, error), nullptr);
    EXPECT_EQ(error, "Trelm Test Fx: Effect not installed; scan plugins first.");
    // Once bypassed, the failed slot is silent either way and no longer stands in the way of a
    // snapshot.
    unscanned.toggleBypass(0, -1, 0);
    // A fresh string, because error still holds the text of the refusal above.
    juce::String none;
    EXPECT_NE(unscanned.snapshot(44100.0, 512, none), nullptr);
    EXPECT_TRUE(none.isEmpty());
}
