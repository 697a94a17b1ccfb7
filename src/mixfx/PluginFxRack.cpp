/*
 * Hosts plug-in effects and a stock chain per channel and runs them without making the audio
 * thread wait. The message side keeps records in slotChannels and stockChannels; a change in what
 * is hosted builds a new Routing from them and publishes it, while smaller changes travel through
 * atomic flags or the stock chain's handover. The processing side moves to the newest routing in
 * routingForBlock if it gets the lock, and otherwise runs its old one for another block. Routings
 * it has left are dropped by releaseLeftRoutings. Within a channel the stock chain runs first,
 * then the effect slots in order.
 */
#include "mixfx/PluginFxRack.h"

#include "core/SafeXml.h"
#include "mixfx/FxMath.h"

#include <algorithm>
#include <atomic>
#include <iterator>

namespace
{
// A block size of 0 or 8 becomes 32 in prepare, which keeps the chunk length in processSlot above
// zero.
constexpr int minBlockSize = 32;
// A saved effect state bigger than this is taken as damage, not as an effect's settings.
constexpr size_t maxSavedStateBytes = 64u * 1024u * 1024u;
const juce::String notInstalledMessage = "Effect not installed; scan plugins first.";

bool validSlotIndex(int slot) noexcept { return slot >= 0 && slot < PluginFxRack::slotsPerChannel; }

// The wider side decides, so an effect with one input and two outputs is run as stereo.
int effectChannels(const juce::AudioPluginInstance& effect) noexcept
{
    const int channels = std::max(effect.getTotalNumInputChannels(), effect.getTotalNumOutputChannels());
    return channels == 1 ? 1 : 2;
}

// Stereo main buses first, mono if refused; side-chains and auxiliaries always off.
bool setMainLayout(juce::AudioPluginInstance& effect, const juce::AudioChannelSet& set)
{
    // Input and output are asked for the same set. False means the effect refused it, and
    // loadEffect goes on to its next choice.
    auto layout = effect.getBusesLayout();
    for (int i = 0; i < layout.inputBuses.size(); ++i)
        layout.inputBuses.getReference(i) = i == 0 ? set : juce::AudioChannelSet::disabled();
    for (int i = 0; i < layout.outputBuses.size(); ++i)
        layout.outputBuses.getReference(i) = i == 0 ? set : juce::AudioChannelSet::disabled();
    return effect.setBusesLayout(layout);
}

bool allFinite(const juce::AudioBuffer<float>& block) noexcept
{
    for (int ch = 0; ch < block.getNumChannels(); ++ch)
    {
        const auto* data = block.getReadPointer(ch);
        for (int i = 0; i < block.getNumSamples(); ++i)
            if (!std::isfinite(data[i]))
                return false;
    }
    return true;
}

// Expects a block that has passed allFinite, since NaN makes the minimum and maximum unreliable.
// Negative zero counts as zero.
bool allZero(const juce::AudioBuffer<float>& block) noexcept
{
    for (int ch = 0; ch < block.getNumChannels(); ++ch)
    {
        const auto range = juce::FloatVectorOperations::findMinAndMax(block.getReadPointer(ch), block.getNumSamples());
        if (range.getStart() != 0.0f || range.getEnd() != 0.0f)
            return false;
    }
    return true;
}

juce::String descriptionToText(const juce::PluginDescription& description)
{
    if (auto xml = description.createXml())
        return xml->toString();
    return {};
}
} // namespace

juce::Optional<juce::AudioPlayHead::PositionInfo> PluginFxRack::Clock::getPosition() const
{
    PositionInfo info;
    const double ppq = ppqPosition.load(), tempo = bpm.load();
    info.setTimeSignature(juce::AudioPlayHead::TimeSignature { 4, 4 });
    info.setPpqPosition(ppq);
    info.setBpm(tempo);
    // Time is worked out as if the present tempo had held from the start: ppq 8 at 120 bpm is 4 s,
    // or 176400 samples at 44100 Hz.
    const double seconds = ppq * 60.0 / tempo;
    info.setTimeInSeconds(seconds);
    info.setTimeInSamples(static_cast<juce::int64>(seconds * sampleRate.load()));
    info.setIsPlaying(playing.load());
    return info;
}

// An effect as routings run it. The flags are how the two sides speak about it without
// the rack's lock: the bypass the processing side honours from its next block, and the
// invalid-audio guard's report back to the message side.
struct PluginFxRack::HostedEffect
{
    // Shared with the slot's record, so the effect lives as long as either the record or a routing
    // holds it.
    std::shared_ptr<juce::AudioPluginInstance> instance;
    int channels = 2;
    std::atomic<int> preparedBlock { 512 };
    std::atomic<bool> bypassed { false };
    std::atomic<bool> invalidAudio { false };
};

// A stock chain as routings run it: once published, only the processing side touches the
// chain; new settings and resets reach it through the handover.
struct PluginFxRack::RackStock
{
    struct Settings
    {
        StemFxParams params;
        float gainDb = 0.0f;
    };

    StockFxChainPtr stock = makeStockFxChain();
    // Parameters and gain cross over as one record, so the chain does not get new parameters with
    // an old gain.
    fxmath::TripleBuffer<Settings> handover;
    std::atomic<bool> resetAsked { false };

    void takeHandover() noexcept
    {
        // True only when something was published since the last call, so a second call in the same
        // block, as from isActive and then process, costs little and changes nothing.
        if (handover.fetch())
        {
            stock->params = handover.latest().params;
            stock->gainDb = handover.latest().gainDb;
            stock->apply();
        }
        // The exchange reads and clears the request in one step, so a reset asked for at the same
        // moment is either done now or kept for the next call.
        if (resetAsked.exchange(false))
            stock->chain.reset();
    }
};

// What the processing side runs: fixed once published, apart from the audio state of its
// chains and effects and its scratch buffer.
struct PluginFxRack::Routing
{
    struct Channel
    {
        FxChannelKey key;
        std::shared_ptr<RackStock> stock;
        std::array<std::shared_ptr<HostedEffect>, slotsPerChannel> effects;
    };

    std::vector<Channel> channels; // ordered by key
    // Given two channels of blockSize samples in publishRouting; processSlot only reshapes it
    // within that space.
    juce::AudioBuffer<float> scratch;
    int blockSize = 512;

    Channel* find(const FxChannelKey& key) noexcept
    {
        const auto found = std::lower_bound(channels.begin(), channels.end(), key,
                                            [](const Channel& c, const FxChannelKey& k) { return c.key < k; });
        // lower_bound gives the first key not below the one sought, so the comparison the other
        // way round tells a match from the next larger key.
        return found != channels.end() && !(key < found->key) ? &*found : nullptr;
    }
};

PluginFxRack::PluginFxRack()
{
    formats.addFormat(new juce::VST3PluginFormat());
    const juce::ScopedLock sl(lock);
    // An empty routing is published at once, so the processing side has one to run before anything
    // is loaded.
    publishRouting();
}

PluginFxRack::~PluginFxRack()
{
    // The timer goes first, so that it cannot call into a rack being taken apart. The processing
    // side must have stopped by now, since the routing it runs is destroyed below.
    stopTimer();
    const juce::ScopedLock sl(lock);
    resetHostedEffects();
    latest = running = nullptr;
    published.store(nullptr, std::memory_order_release);
    routings.clear();
    slotChannels.clear();
    stockChannels.clear();
}

void PluginFxRack::setKnownEffects(KnownEffects lookup)
{
    const juce::ScopedLock sl(lock);
    knownEffects = std::move(lookup);
}

PluginFxRack::KnownEffects PluginFxRack::knownEffectsFrom(const juce::Array<juce::PluginDescription>& scanned)
{
    // The list is captured by value, so the lookup can outlive the caller's array. A match needs
    // format, id and name alike, and returns the scanned entry, whose file location may differ
    // from the saved one.
    return [scanned](const juce::PluginDescription& saved) -> std::optional<juce::PluginDescription> {
        for (const auto& entry : scanned)
            if (entry.pluginFormatName == saved.pluginFormatName && entry.uniqueId == saved.uniqueId
                && entry.name == saved.name)
                return entry;
        return std::nullopt;
    };
}

//==============================================================================
void PluginFxRack::publishRouting()
{
    // Expects the lock to be held. A fresh routing is built from the records, because the
    // processing side may be running the current one.
    auto routing = std::make_shared<Routing>();
    const auto channelOf = [&routing](const FxChannelKey& key) -> Routing::Channel& {
        auto* existing = routing->find(key);
        if (existing != nullptr)
            return *existing;
        // Inserted at its sorted place, which the binary search in find relies on. The returned
        // reference is good only until the next insertion, so it is used before another channel is
        // asked for.
        const auto at = std::lower_bound(routing->channels.begin(), routing->channels.end(), key,
                                         [](const Routing::Channel& c, const FxChannelKey& k) { return c.key < k; });
        return *routing->channels.insert(at, Routing::Channel { key, nullptr, {} });
    };
    // Chains and effects are shared with the older routings, not copied, so a ringing tail carries
    // on into the new one.
    for (const auto& [key, stock] : stockChannels)
        channelOf(key).stock = stock.running;
    for (const auto& [key, slots] : slotChannels)
    {
        auto& channel = channelOf(key);
        for (size_t i = 0; i < slots.size(); ++i)
            channel.effects[i] = slots[i].hosted;
    }
    routing->blockSize = blockSize;
    routing->scratch.setSize(2, blockSize);

    // This list owns the routings. The plain pointers latest and running stay good when the vector
    // grows, because each routing sits behind its own shared pointer.
    routings.push_back(std::move(routing));
    latest = routings.back().get();
    // Release pairs with the acquire in routingForBlock: a thread that sees the new pointer also
    // sees the finished routing.
    published.store(latest, std::memory_order_release);
    // Every 250 ms the timer looks for routings the processing side has left. Without a message
    // manager there is no timer, and only the direct calls to releaseLeftRoutings collect them.
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr && !isTimerRunning())
        startTimer(250);
}

void PluginFxRack::releaseLeftRoutings()
{
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages != nullptr && !messages->isThisTheMessageThread())
        return; // effects only it still holds must die where they were made: the timer's turn

    std::vector<std::shared_ptr<Routing>> left;
    {
        const juce::ScopedLock sl(lock);
        // Keeps the newest routing and the one the processing side last took up. The latter can be
        // read here because routingForBlock changes it only under this lock.
        const auto kept = std::stable_partition(routings.begin(), routings.end(), [this](const auto& routing) {
            return routing.get() == latest || routing.get() == running;
        });
        std::move(kept, routings.end(), std::back_inserter(left));
        routings.erase(kept, routings.end());
        // Once the processing side has caught up, there is nothing left to collect; the next
        // publishRouting starts the timer again.
        if (running == latest)
            stopTimer();
    }
    // Dropped here, outside the lock: the last holder of a removed effect or chain.
}

void PluginFxRack::timerCallback() { releaseLeftRoutings(); }

PluginFxSlot PluginFxRack::slotView(const SlotRecord& record) const
{
    auto view = record.slot;
    if (record.hosted != nullptr)
    {
        // The live flag wins over the record, because the guard in processSlot bypasses an effect
        // without touching the record.
        view.bypassed = record.hosted->bypassed.load();
        if (record.hosted->invalidAudio.load())
            view.status = "Invalid audio: effect bypassed.";
    }
    return view;
}

void PluginFxRack::resetHostedEffects()
{
    for (auto& [key, slots] : slotChannels)
        for (auto& record : slots)
            if (record.slot.instance != nullptr)
            {
                const juce::ScopedLock effectLock(record.slot.instance->getCallbackLock());
                record.slot.instance->reset();
            }
}

std::shared_ptr<PluginFxRack::RackStock> PluginFxRack::makeRunningStock(const StemFxParams& params,
                                                                        float gainDb) const
{
    auto made = std::make_shared<RackStock>();
    // The chain is set up directly, which is allowed only because no routing holds it yet; later
    // changes must go through the handover.
    made->stock->chain.prepare(sampleRate, blockSize);
    made->stock->params = params;
    made->stock->gainDb = gainDb;
    made->stock->apply();
    return made;
}

//==============================================================================
void PluginFxRack::prepare(double newSampleRate, int newBlockSize)
{
    {
        const juce::ScopedLock sl(lock);
        // A rate of zero, below zero or NaN falls back to 44100 Hz.
        sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
        clock.sampleRate = sampleRate;
        blockSize = std::max(newBlockSize, minBlockSize);
        // New chains at the new rate; the routing being run keeps its own until it moves on.
        for (auto& [key, stock] : stockChannels)
            stock.running = makeRunningStock(stock.params, stock.gainDb);
        for (auto& [key, slots] : slotChannels)
            for (auto& record : slots)
                if (auto* effect = record.slot.instance.get())
                {
                    // Old and new routings share this one instance, so unlike the stock chains it
                    // is prepared again in place, with its callback lock keeping processSlot out.
                    const juce::ScopedLock effectLock(effect->getCallbackLock());
                    effect->releaseResources();
                    effect->setRateAndBufferSizeDetails(sampleRate, blockSize);
                    effect->prepareToPlay(sampleRate, blockSize);
                    // Changed under the callback lock, so processSlot reads a size that matches
                    // the effect. An old routing may still have a scratch of 512 samples when the
                    // effect is now prepared for 1024, which is why processSlot takes the smaller
                    // of the two.
                    if (record.hosted != nullptr)
                        record.hosted->preparedBlock = blockSize;
                }
        publishRouting();
    }
    releaseLeftRoutings();
}

void PluginFxRack::setPlaying(bool)
{
    // No tail from before a start or a stop may ring into what follows.
    const juce::ScopedLock sl(lock);
    // Stock chains belong to the processing side, so they only get a request. Effects have a lock
    // of their own and are reset from here.
    for (auto& [key, stock] : stockChannels)
        stock.running->resetAsked = true;
    resetHostedEffects();
}

void PluginFxRack::setTransport(double bpm, double ppqPosition, bool playing) noexcept
{
    // If the lock is busy, the position and tempo of the last successful call stand.
    const juce::ScopedTryLock tl(lock);
    if (!tl.isLocked())
        return;
    clock.ppqPosition = ppqPosition;
    clock.playing = playing;
    // NaN and tempos under 1 become 1, because Clock::getPosition divides by the tempo.
    clock.bpm = (std::isnan(bpm) || bpm < 1.0) ? 1.0 : bpm;
}

//==============================================================================
PluginFxRack::Routing* PluginFxRack::routingForBlock() noexcept
{
    // The usual case needs no lock. When a newer routing waits, the switch is made under the lock,
    // so that releaseLeftRoutings cannot be sorting out routings at the same moment; if the lock
    // is busy, the old routing serves one more block.
    if (published.load(std::memory_order_acquire) == running)
        return running;
    const juce::ScopedTryLock tl(lock);
    if (tl.isLocked())
        running = latest;
    return running;
}

bool PluginFxRack::channelIsActive(Routing& routing, const FxChannelKey& key) noexcept
{
    auto* channel = routing.find(key);
    if (channel == nullptr)
        return false;
    if (channel->stock != nullptr)
    {
        // Taken up before asking, so a chain that was just switched on counts in this same block.
        // This touches the chain, so the function may be called from the processing side only.
        channel->stock->takeHandover();
        if (channel->stock->stock->isActive())
            return true;
    }
    for (const auto& effect : channel->effects)
        if (effect != nullptr && !effect->bypassed.load())
            return true;
    return false;
}

bool PluginFxRack::isActive(int track, int part) noexcept
{
    auto* routing = routingForBlock();
    return routing != nullptr && channelIsActive(*routing, { track, part });
}

bool PluginFxRack::hasAnyActive() noexcept
{
    auto* routing = routingForBlock();
    if (routing == nullptr)
        return false;
    for (auto& channel : routing->channels)
        if (channel.key.track >= 0 && channelIsActive(*routing, channel.key))
            return true;
    return false;
}

void PluginFxRack::process(int track, int part, juce::AudioBuffer<float>& buffer) noexcept
{
    auto* routing = routingForBlock();
    if (routing == nullptr || buffer.getNumChannels() <= 0)
        return;
    auto* channel = routing->find({ track, part });
    if (channel == nullptr)
        return;

    if (channel->stock != nullptr)
    {
        auto& stock = *channel->stock;
        // Needed here as well, since hasAnyActive stops at its first hit and may not have reached
        // this channel.
        stock.takeHandover();
        if (stock.stock->isActive())
            stock.stock->process(buffer, static_cast<float>(clock.bpm.load()));
    }
    for (const auto& effect : channel->effects)
        if (effect != nullptr && !effect->bypassed.load())
            processSlot(*effect, *routing, buffer);
}

void PluginFxRack::processSlot(HostedEffect& hosted, Routing& routing, juce::AudioBuffer<float>& buffer) noexcept
{
    auto& effect = *hosted.instance;
    // Busy while the message thread prepares, resets or saves this effect: it sits this
    // block out, the rest of the channel runs.
    const juce::ScopedTryLock effectLock(effect.getCallbackLock());
    if (!effectLock.isLocked())
        return;

    auto& scratch = routing.scratch;
    const int e = hosted.channels;
    // A chunk may exceed neither the scratch space nor the size the effect was prepared for. With
    // 512 and 256, a buffer of 600 samples goes through as 256, 256 and 88.
    const int chunk = std::min(routing.blockSize, hosted.preparedBlock.load());
    const int bufferChannels = buffer.getNumChannels();
    // Read once before the loop, since writing output into the buffer takes the cleared mark away.
    const bool silentInput = buffer.hasBeenCleared();
    for (int start = 0; start < buffer.getNumSamples(); start += chunk)
    {
        const int length = std::min(chunk, buffer.getNumSamples() - start);
        // The last argument reuses the memory already there when the new shape fits, so the audio
        // thread does not allocate.
        scratch.setSize(e, length, false, false, true);
        scratch.clear();
        if (!silentInput)
        {
            if (e == 1)
            {
                // A stereo buffer is averaged: 0.8 and 0.4 give 0.6. A mono buffer is added to
                // itself at half level, which gives it back unchanged.
                const int right = bufferChannels > 1 ? 1 : 0;
                scratch.addFrom(0, 0, buffer, 0, start, length, 0.5f);
                scratch.addFrom(0, 0, buffer, right, start, length, 0.5f);
            }
            else
                for (int ch = 0; ch < e; ++ch)
                    scratch.copyFrom(ch, 0, buffer, std::min(ch, bufferChannels - 1), start, length);
        }

        // Emptied for each chunk, because an effect may write MIDI of its own into it.
        noMidi.clear();
        effect.processBlock(scratch, noMidi);

        // Checked before the copy back, so the bad chunk does not reach the buffer. Earlier chunks
        // keep the effect's output, and the rest of the block stays as it entered this slot.
        if (!allFinite(scratch))
        {
            // A broken effect leaves the signal at once; the user can switch it back on.
            hosted.bypassed = true;
            hosted.invalidAudio = true;
            return;
        }
        // Silence in and silence out: leaving the buffer alone keeps its cleared mark, so the next
        // slot can take the same shortcut. A tail still ringing is not zero and is copied as
        // usual.
        if (silentInput && allZero(scratch))
            continue;
        // A mono effect's single output goes to each channel of the buffer.
        for (int ch = 0; ch < bufferChannels; ++ch)
            buffer.copyFrom(ch, start, scratch, std::min(ch, e - 1), 0, length);
    }
}

//==============================================================================
juce::String PluginFxRack::loadEffect(int track, int part, int slot, const juce::PluginDescription& description,
                                      const juce::MemoryBlock& state, bool bypassed)
{
    // An empty return means success; any other text is the reason for the user.
    if (!validSlotIndex(slot))
        return "Each channel has four effect slots.";
    if (description.isInstrument || description.name.containsIgnoreCase("ZARVIK"))
        return "Choose an audio effect, not an instrument or ZARVIK Trelm.";

    double rate = 0.0;
    int size = 0;
    {
        // Copied out so that the lock is free while the plug-in is created, which can take long.
        const juce::ScopedLock sl(lock);
        rate = sampleRate;
        size = blockSize;
    }

    juce::String error;
    std::shared_ptr<juce::AudioPluginInstance> effect = formats.createPluginInstance(description, rate, size, error);
    if (effect == nullptr)
        return error.isNotEmpty() ? error : juce::String("Plugin could not be loaded.");

    if (effect->getBusCount(true) < 1 || effect->getBusCount(false) < 1)
        return "The effect must accept and produce audio.";
    if (!setMainLayout(*effect, juce::AudioChannelSet::stereo()) && !setMainLayout(*effect, juce::AudioChannelSet::mono()))
        return "This effect does not support mono or stereo audio without sidechain inputs.";

    // The effect keeps this pointer, so it must not be run after the rack and its clock are gone.
    effect->setPlayHead(&clock);
    effect->setRateAndBufferSizeDetails(rate, size);
    effect->prepareToPlay(rate, size);
    // Restored before the effect is published, so it is not heard with its default settings first.
    if (state.getSize() > 0)
        effect->setStateInformation(state.getData(), static_cast<int>(state.getSize()));

    auto hosted = std::make_shared<HostedEffect>();
    hosted->instance = effect;
    hosted->channels = effectChannels(*effect);
    hosted->preparedBlock = size;
    // Set before storeSlot publishes the effect, so one loaded bypassed does not play even for a
    // block.
    hosted->bypassed = bypassed;
    storeSlot({ track, part }, slot, SlotRecord { PluginFxSlot { description, std::move(effect), state, bypassed, {} },
                                                  std::move(hosted) });
    return {};
}

void PluginFxRack::storeSlot(const FxChannelKey& key, int slot, SlotRecord&& contents)
{
    SlotRecord previous;
    {
        const juce::ScopedLock sl(lock);
        auto& target = slotChannels[key][(size_t) slot];
        // Moved out so that the old record is let go after the lock is released.
        previous = std::move(target);
        target = std::move(contents);
        publishRouting();
    }
    // The old effect lives on in the routing being run until the processing side has moved on.
    previous = {};
    releaseLeftRoutings();
}

void PluginFxRack::clearSlot(int track, int part, int slot)
{
    if (validSlotIndex(slot))
        storeSlot({ track, part }, slot, {});
}

void PluginFxRack::toggleBypass(int track, int part, int slot)
{
    if (!validSlotIndex(slot))
        return;
    const juce::ScopedLock sl(lock);
    auto& target = slotChannels[{ track, part }][(size_t) slot];
    // Flips what the user sees, not the stored flag. After the guard has stepped in, the stored
    // flag can still be false while the view says true; flipping the view gives false and switches
    // the effect back on.
    target.slot.bypassed = !slotView(target).bypassed;
    if (target.hosted != nullptr)
    {
        target.hosted->bypassed = target.slot.bypassed;
        // Switched back on, the effect is given its chance again.
        if (!target.slot.bypassed)
            target.hosted->invalidAudio = false;
    }
}

PluginFxSlot PluginFxRack::getSlot(int track, int part, int slot) const
{
    const juce::ScopedLock sl(lock);
    const auto channel = slotChannels.find({ track, part });
    // Looked up with find, so asking about an unknown channel does not create it. A slot index out
    // of range is clamped here, not refused.
    if (channel == slotChannels.end())
        return {};
    return slotView(channel->second[(size_t) juce::jlimit(0, slotsPerChannel - 1, slot)]);
}

//==============================================================================
void PluginFxRack::setStock(int track, int part, const StemFxParams& params, float gainDb)
{
    const juce::ScopedLock sl(lock);
    auto& stock = stockChannels[{ track, part }];
    stock.params = params;
    stock.gainDb =
        std::isfinite(gainDb) ? juce::jlimit(StockFxChain::minGainDb, StockFxChain::maxGainDb, gainDb) : 0.0f;
    if (stock.running != nullptr)
    {
        // The running chain keeps its tails and its place in the routing; only the settings
        // change. A new routing is needed just for a channel's first chain.
        stock.running->handover.publish({ stock.params, stock.gainDb });
        return;
    }
    stock.running = makeRunningStock(stock.params, stock.gainDb);
    publishRouting();
}

StemFxParams PluginFxRack::getStockParams(int track, int part) const
{
    const juce::ScopedLock sl(lock);
    const auto found = stockChannels.find({ track, part });
    return found != stockChannels.end() ? found->second.params : defaultStockFxParams();
}

float PluginFxRack::getStockGainDb(int track, int part) const
{
    const juce::ScopedLock sl(lock);
    const auto found = stockChannels.find({ track, part });
    return found != stockChannels.end() ? found->second.gainDb : 0.0f;
}

template <typename Read>
auto PluginFxRack::readStockMeter(int track, int part, Read read) const
    -> decltype(read(std::declval<const MixFx&>()))
{
    const juce::ScopedLock sl(lock);
    const auto found = stockChannels.find({ track, part });
    // A channel without a stock chain gives a default-made snapshot. One that has a record also
    // has a running chain, since setStock and loadState both make it.
    if (found == stockChannels.end())
        return {};
    return read(found->second.running->stock->chain);
}

CompMeterSnapshot PluginFxRack::getStockCompMeter(int track, int part) const
{
    return readStockMeter(track, part, [](const MixFx& chain) { return chain.getCompMeter(); });
}

DelayMeterSnapshot PluginFxRack::getStockDelayMeter(int track, int part) const
{
    return readStockMeter(track, part, [](const MixFx& chain) { return chain.getDelayMeter(); });
}

ReverbMeterSnapshot PluginFxRack::getStockReverbMeter(int track, int part) const
{
    return readStockMeter(track, part, [](const MixFx& chain) { return chain.getReverbMeter(); });
}

LimiterMeterSnapshot PluginFxRack::getStockLimiterMeter(int track, int part) const
{
    return readStockMeter(track, part, [](const MixFx& chain) { return chain.getLimiterMeter(); });
}

juce::ValueTree PluginFxRack::saveState() const
{
    const juce::ScopedLock sl(lock);
    juce::ValueTree tree("PluginFx");
    for (const auto& [key, slots] : slotChannels)
        for (int index = 0; index < slotsPerChannel; ++index)
        {
            // Read through slotView, so a bypass set by the guard is saved too.
            const auto slot = slotView(slots[(size_t) index]);
            if (slot.description.name.isEmpty())
                continue;
            // The stored state is all there is for an effect that could not be loaded, so it is
            // written back as it came. A live effect replaces it with its present settings.
            juce::MemoryBlock state = slot.state;
            if (slot.instance != nullptr)
            {
                const juce::ScopedLock effectLock(slot.instance->getCallbackLock());
                state.reset();
                slot.instance->getStateInformation(state);
            }
            juce::ValueTree element("Slot");
            element.setProperty("track", key.track, nullptr);
            element.setProperty("part", key.part, nullptr);
            element.setProperty("index", index, nullptr);
            element.setProperty("bypass", slot.bypassed, nullptr);
            element.setProperty("description", descriptionToText(slot.description), nullptr);
            element.setProperty("state", state.toBase64Encoding(), nullptr);
            tree.appendChild(element, nullptr);
        }
    for (const auto& [key, stock] : stockChannels)
    {
        // The record, not the running chain, holds what the user set last.
        auto element = StockFxChain::settingsTree(stock.params, stock.gainDb);
        element.setProperty("track", key.track, nullptr);
        element.setProperty("part", key.part, nullptr);
        tree.appendChild(element, nullptr);
    }
    return tree;
}

std::optional<juce::MemoryBlock> PluginFxRack::decodeState(const juce::String& text)
{
    // The text is a byte count, a dot and the data, as toBase64Encoding writes it. A dot at
    // position 1 to 10 allows a count of one to ten digits.
    const int dot = text.indexOfChar('.');
    if (dot <= 0 || dot > 10)
        return std::nullopt;
    const auto count = text.substring(0, dot);
    // Digits alone rule out a minus sign, which the cast to size_t below would turn into a huge
    // count.
    if (!count.containsOnly("0123456789"))
        return std::nullopt;
    const auto payload = text.substring(dot + 1);
    if (!payload.containsOnly(".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"))
        return std::nullopt;
    const auto bytes = static_cast<size_t>(count.getLargeIntValue());
    // A character carries 6 bits, so 4 characters hold up to (24 + 7) / 8 = 3 bytes. A count above
    // that, or above 64 MiB, is refused before fromBase64Encoding makes room for it.
    const auto capacity = (static_cast<size_t>(payload.length()) * 6u + 7u) / 8u;
    if (bytes > capacity || bytes > maxSavedStateBytes)
        return std::nullopt;
    juce::MemoryBlock state;
    if (!state.fromBase64Encoding(text))
        return std::nullopt;
    return state;
}

void PluginFxRack::loadSlotElement(const juce::ValueTree& element)
{
    const auto xml = safe_xml::parse(element.getProperty("description").toString());
    juce::PluginDescription saved;
    if (xml == nullptr || !saved.loadFromXml(*xml))
        return;
    const int index = element.getProperty("index", 0);
    if (!validSlotIndex(index))
        return;
    const auto state = decodeState(element.getProperty("state").toString());
    if (!state.has_value())
        return; // damaged state: the slot is left out rather than fed to an effect
    const int track = element.getProperty("track", 0);
    const int part = element.getProperty("part", 0);

    // A slot saved bypassed is published bypassed, so it never plays while the project loads.
    const bool bypassed = element.getProperty("bypass", false);
    // The entry from the lookup is loaded, not the saved one, so only effects known to it are
    // created. Without a lookup nothing counts as installed.
    const auto known = knownEffects ? knownEffects(saved) : std::nullopt;
    const auto status = known.has_value() ? loadEffect(track, part, index, *known, *state, bypassed)
                                          : notInstalledMessage;

    const juce::ScopedLock sl(lock);
    auto& record = slotChannels[{ track, part }][(size_t) index];
    // If loading failed, the saved description and state stay in the record, so the next save can
    // write them out again.
    record.slot.description = known.has_value() && status.isEmpty() ? *known : saved;
    record.slot.state = *state;
    record.slot.bypassed = bypassed;
    record.slot.status = status;
    // A failed load leaves the slot as it was, and an earlier element may have filled it. Any
    // effect there is removed, so that it does not run under this element's description.
    if (status.isNotEmpty())
    {
        record.slot.instance.reset();
        record.hosted.reset();
        publishRouting();
    }
}

void PluginFxRack::loadState(const juce::ValueTree& tree)
{
    std::map<FxChannelKey, Slots> released;
    {
        const juce::ScopedLock sl(lock);
        // Swapped out so that the old records are let go after the lock is released. The empty
        // routing published here takes the old channels out of play once the processing side
        // switches to it.
        released.swap(slotChannels);
        stockChannels.clear();
        publishRouting();
    }
    released.clear();

    for (const auto& child : tree)
    {
        if (child.hasType("Stock"))
        {
            StockRecord stock;
            // The settings are read into a chain no routing holds yet, so it may be touched from
            // here; the record is then copied from it.
            stock.running = makeRunningStock(defaultStockFxParams(), 0.0f);
            stock.running->stock->loadState(child);
            stock.params = stock.running->stock->params;
            stock.gainDb = stock.running->stock->gainDb;
            const juce::ScopedLock sl(lock);
            stockChannels[{ (int) child.getProperty("track", 0), (int) child.getProperty("part", 0) }] = std::move(stock);
            publishRouting();
        }
        else
            loadSlotElement(child);
    }
    // Loading publishes one routing after another; those the processing side is not running are
    // dropped here.
    releaseLeftRoutings();
}

void deleteRackOnMessageThread(PluginFxRack* rack)
{
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages != nullptr && !messages->isThisTheMessageThread())
    {
        // Hosted effects expect to be destroyed where they were made.
        juce::MessageManager::callAsync([rack] { std::unique_ptr<PluginFxRack> owned(rack); });
        return;
    }
    std::unique_ptr<PluginFxRack> owned(rack);
}

std::shared_ptr<PluginFxRack> PluginFxRack::snapshot(double rate, int size, juce::String& error) const
{
    // The deleter lets a thread other than the message thread drop the last reference.
    std::shared_ptr<PluginFxRack> copy(new PluginFxRack(), deleteRackOnMessageThread);
    {
        const juce::ScopedLock sl(lock);
        copy->knownEffects = knownEffects;
    }
    // Prepared first, so that loadState creates the effects at the wanted rate and block size.
    copy->prepare(rate, size);
    // Going through the saved form gives the copy its own effect instances with the same settings,
    // so running it does not disturb this rack's audio.
    copy->loadState(saveState());

    for (const auto& [key, slots] : copy->slotChannels)
        for (const auto& record : slots)
        {
            const auto slot = copy->slotView(record);
            // A slot that failed to load ends the snapshot only if it is switched on, since a
            // bypassed one would not be heard. The caller then gets null and the reason in error.
            if (!slot.bypassed && slot.status.isNotEmpty())
            {
                error = slot.description.name + ": " + slot.status;
                return {};
            }
        }
    // Tells the effects that they are not feeding a live device, so they may take longer over a
    // block.
    for (auto& [key, slots] : copy->slotChannels)
        for (auto& record : slots)
            if (record.slot.instance != nullptr)
                record.slot.instance->setNonRealtime(true);
    return copy;
}
