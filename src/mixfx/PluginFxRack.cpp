#include "mixfx/PluginFxRack.h"

#include "core/SafeXml.h"
#include "mixfx/FxMath.h"

namespace
{
constexpr int minBlockSize = 32;
// A saved effect state bigger than this is taken as damage, not as an effect's settings.
constexpr size_t maxSavedStateBytes = 64u * 1024u * 1024u;
const juce::String notInstalledMessage = "Effect not installed; scan plugins first.";

bool validSlotIndex(int slot) noexcept { return slot >= 0 && slot < PluginFxRack::slotsPerChannel; }

int effectChannels(const juce::AudioPluginInstance& effect) noexcept
{
    const int channels = std::max(effect.getTotalNumInputChannels(), effect.getTotalNumOutputChannels());
    return channels == 1 ? 1 : 2;
}

// Stereo main buses first, mono if refused; side-chains and auxiliaries always off.
bool setMainLayout(juce::AudioPluginInstance& effect, const juce::AudioChannelSet& set)
{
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
    info.setTimeSignature(juce::AudioPlayHead::TimeSignature { 4, 4 });
    info.setPpqPosition(ppqPosition);
    info.setBpm(bpm);
    const double seconds = ppqPosition * 60.0 / bpm;
    info.setTimeInSeconds(seconds);
    info.setTimeInSamples(static_cast<juce::int64>(seconds * sampleRate));
    info.setIsPlaying(playing);
    return info;
}

PluginFxRack::PluginFxRack()
{
    formats.addFormat(new juce::VST3PluginFormat());
    scratchBuffer.setSize(2, blockSize);
}

PluginFxRack::~PluginFxRack()
{
    const juce::ScopedLock sl(lock);
    clearTails();
    slotChannels.clear();
    const juce::ScopedLock shape(stockMapLock);
    stockChannels.clear();
}

void PluginFxRack::setKnownEffects(KnownEffects lookup)
{
    const juce::ScopedLock sl(lock);
    knownEffects = std::move(lookup);
}

PluginFxRack::KnownEffects PluginFxRack::knownEffectsFrom(const juce::Array<juce::PluginDescription>& scanned)
{
    return [scanned](const juce::PluginDescription& saved) -> std::optional<juce::PluginDescription> {
        for (const auto& entry : scanned)
            if (entry.pluginFormatName == saved.pluginFormatName && entry.uniqueId == saved.uniqueId
                && entry.name == saved.name)
                return entry;
        return std::nullopt;
    };
}

void PluginFxRack::prepare(double newSampleRate, int newBlockSize)
{
    const juce::ScopedLock sl(lock);
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    clock.sampleRate = sampleRate;
    blockSize = std::max(newBlockSize, minBlockSize);
    if (scratchBuffer.getNumSamples() != blockSize)
        scratchBuffer.setSize(2, blockSize);
    for (auto& [key, stock] : stockChannels)
    {
        stock->chain.prepare(sampleRate, blockSize);
        stock->apply();
    }
    for (auto& [key, slots] : slotChannels)
        for (auto& slot : slots)
            if (auto* effect = slot.instance.get())
            {
                effect->releaseResources();
                effect->setRateAndBufferSizeDetails(sampleRate, blockSize);
                effect->prepareToPlay(sampleRate, blockSize);
            }
}

void PluginFxRack::setPlaying(bool)
{
    // No tail from before a start or a stop may ring into what follows.
    const juce::ScopedLock sl(lock);
    clearTails();
}

void PluginFxRack::clearTails()
{
    for (auto& [key, stock] : stockChannels)
        stock->chain.reset();
    for (auto& [key, slots] : slotChannels)
        for (auto& slot : slots)
            if (slot.instance != nullptr)
                slot.instance->reset();
}

void PluginFxRack::setTransport(double bpm, double ppqPosition, bool playing) noexcept
{
    const juce::ScopedTryLock tl(lock);
    if (!tl.isLocked())
        return;
    clock.ppqPosition = ppqPosition;
    clock.playing = playing;
    clock.bpm = (std::isnan(bpm) || bpm < 1.0) ? 1.0 : bpm;
}

bool PluginFxRack::channelIsActive(const FxChannelKey& key) const noexcept
{
    const auto stock = stockChannels.find(key);
    if (stock != stockChannels.end() && stock->second->isActive())
        return true;
    const auto channel = slotChannels.find(key);
    if (channel == slotChannels.end())
        return false;
    for (const auto& slot : channel->second)
        if (slot.instance != nullptr && !slot.bypassed)
            return true;
    return false;
}

bool PluginFxRack::isActive(int track, int part) noexcept
{
    const juce::ScopedTryLock tl(lock);
    return tl.isLocked() && channelIsActive({ track, part });
}

bool PluginFxRack::hasAnyActive() noexcept
{
    const juce::ScopedTryLock tl(lock);
    if (!tl.isLocked())
        return false;
    for (const auto& [key, stock] : stockChannels)
        if (key.track >= 0 && stock->isActive())
            return true;
    for (const auto& [key, slots] : slotChannels)
        if (key.track >= 0 && channelIsActive(key))
            return true;
    return false;
}

void PluginFxRack::process(int track, int part, juce::AudioBuffer<float>& buffer) noexcept
{
    const juce::ScopedTryLock tl(lock);
    if (!tl.isLocked() || buffer.getNumChannels() <= 0)
        return;
    const FxChannelKey key { track, part };

    const auto stock = stockChannels.find(key);
    if (stock != stockChannels.end() && stock->second->isActive())
        stock->second->process(buffer, static_cast<float>(clock.bpm));

    const auto channel = slotChannels.find(key);
    if (channel == slotChannels.end())
        return;
    for (auto& slot : channel->second)
        if (slot.instance != nullptr && !slot.bypassed)
            processSlot(slot, buffer);
}

void PluginFxRack::processSlot(PluginFxSlot& slot, juce::AudioBuffer<float>& buffer) noexcept
{
    auto& effect = *slot.instance;
    const juce::ScopedTryLock effectLock(effect.getCallbackLock());
    if (!effectLock.isLocked())
        return;

    const int e = effectChannels(effect);
    const int bufferChannels = buffer.getNumChannels();
    const bool silentInput = buffer.hasBeenCleared();
    for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
    {
        const int length = std::min(blockSize, buffer.getNumSamples() - start);
        scratchBuffer.setSize(e, length, false, false, true);
        scratchBuffer.clear();
        if (!silentInput)
        {
            if (e == 1)
            {
                const int right = bufferChannels > 1 ? 1 : 0;
                scratchBuffer.addFrom(0, 0, buffer, 0, start, length, 0.5f);
                scratchBuffer.addFrom(0, 0, buffer, right, start, length, 0.5f);
            }
            else
                for (int ch = 0; ch < e; ++ch)
                    scratchBuffer.copyFrom(ch, 0, buffer, std::min(ch, bufferChannels - 1), start, length);
        }

        noMidi.clear();
        effect.processBlock(scratchBuffer, noMidi);

        if (!allFinite(scratchBuffer))
        {
            // A broken effect leaves the signal at once; the user can switch it back on.
            slot.bypassed = true;
            slot.status = "Invalid audio: effect bypassed.";
            return;
        }
        if (silentInput && allZero(scratchBuffer))
            continue;
        for (int ch = 0; ch < bufferChannels; ++ch)
            buffer.copyFrom(ch, start, scratchBuffer, std::min(ch, e - 1), 0, length);
    }
}

juce::String PluginFxRack::loadEffect(int track, int part, int slot, const juce::PluginDescription& description,
                                      const juce::MemoryBlock& state)
{
    if (!validSlotIndex(slot))
        return "Each channel has four effect slots.";
    if (description.isInstrument || description.name.containsIgnoreCase("ZARVIK"))
        return "Choose an audio effect, not an instrument or ZARVIK Trelm.";

    double rate = 0.0;
    int size = 0;
    {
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

    effect->setPlayHead(&clock);
    effect->setRateAndBufferSizeDetails(rate, size);
    effect->prepareToPlay(rate, size);
    if (state.getSize() > 0)
        effect->setStateInformation(state.getData(), static_cast<int>(state.getSize()));

    storeSlot({ track, part }, slot, PluginFxSlot { description, std::move(effect), state, false, {} });
    return {};
}

void PluginFxRack::storeSlot(const FxChannelKey& key, int slot, PluginFxSlot&& contents)
{
    PluginFxSlot previous;
    {
        const juce::ScopedLock sl(lock);
        auto& target = slotChannels[key][(size_t) slot];
        previous = std::move(target);
        target = std::move(contents);
    }
    // The old effect is released here, outside the lock, so audio is not held up by it.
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
    target.bypassed = !target.bypassed;
}

PluginFxSlot PluginFxRack::getSlot(int track, int part, int slot) const
{
    const juce::ScopedLock sl(lock);
    const auto channel = slotChannels.find({ track, part });
    if (channel == slotChannels.end())
        return {};
    return channel->second[(size_t) juce::jlimit(0, slotsPerChannel - 1, slot)];
}

StockFxChainPtr PluginFxRack::makePreparedStock() const
{
    auto stock = makeStockFxChain();
    stock->chain.prepare(sampleRate, blockSize);
    stock->apply();
    return stock;
}

StockFxChain* PluginFxRack::findStock(int track, int part) const
{
    const auto found = stockChannels.find({ track, part });
    return found != stockChannels.end() ? found->second.get() : nullptr;
}

void PluginFxRack::setStock(int track, int part, const StemFxParams& params, float gainDb)
{
    const juce::ScopedLock sl(lock);
    const juce::ScopedLock shape(stockMapLock);
    auto& stock = stockChannels[{ track, part }];
    if (stock == nullptr)
        stock = makePreparedStock();
    stock->params = params;
    stock->gainDb = std::isfinite(gainDb) ? juce::jlimit(StockFxChain::minGainDb, StockFxChain::maxGainDb, gainDb) : 0.0f;
    stock->apply();
}

StemFxParams PluginFxRack::getStockParams(int track, int part) const
{
    const juce::ScopedLock sl(lock);
    const auto* stock = findStock(track, part);
    return stock != nullptr ? stock->params : defaultStockFxParams();
}

float PluginFxRack::getStockGainDb(int track, int part) const
{
    const juce::ScopedLock sl(lock);
    const auto* stock = findStock(track, part);
    return stock != nullptr ? stock->gainDb : 0.0f;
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
            const auto& slot = slots[(size_t) index];
            if (slot.description.name.isEmpty())
                continue;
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
        auto element = stock->saveState();
        element.setProperty("track", key.track, nullptr);
        element.setProperty("part", key.part, nullptr);
        tree.appendChild(element, nullptr);
    }
    return tree;
}

std::optional<juce::MemoryBlock> PluginFxRack::decodeState(const juce::String& text)
{
    const int dot = text.indexOfChar('.');
    if (dot <= 0 || dot > 10)
        return std::nullopt;
    const auto count = text.substring(0, dot);
    if (!count.containsOnly("0123456789"))
        return std::nullopt;
    const auto payload = text.substring(dot + 1);
    if (!payload.containsOnly(".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"))
        return std::nullopt;
    const auto bytes = static_cast<size_t>(count.getLargeIntValue());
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

    const auto known = knownEffects ? knownEffects(saved) : std::nullopt;
    const auto status = known.has_value() ? loadEffect(track, part, index, *known, *state) : notInstalledMessage;

    const juce::ScopedLock sl(lock);
    auto& slot = slotChannels[{ track, part }][(size_t) index];
    slot.description = known.has_value() && status.isEmpty() ? *known : saved;
    slot.state = *state;
    slot.bypassed = element.getProperty("bypass", false);
    slot.status = status;
    if (status.isNotEmpty())
        slot.instance.reset();
}

void PluginFxRack::loadState(const juce::ValueTree& tree)
{
    std::map<FxChannelKey, Slots> released;
    {
        const juce::ScopedLock sl(lock);
        released.swap(slotChannels);
        const juce::ScopedLock shape(stockMapLock);
        stockChannels.clear();
    }
    released.clear();

    for (const auto& child : tree)
    {
        if (child.hasType("Stock"))
        {
            auto stock = makePreparedStock();
            stock->loadState(child);
            const juce::ScopedLock sl(lock);
            const juce::ScopedLock shape(stockMapLock);
            stockChannels[{ (int) child.getProperty("track", 0), (int) child.getProperty("part", 0) }] = std::move(stock);
        }
        else
            loadSlotElement(child);
    }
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
    std::shared_ptr<PluginFxRack> copy(new PluginFxRack(), deleteRackOnMessageThread);
    {
        const juce::ScopedLock sl(lock);
        copy->knownEffects = knownEffects;
    }
    copy->prepare(rate, size);
    copy->loadState(saveState());

    for (const auto& [key, slots] : copy->slotChannels)
        for (const auto& slot : slots)
            if (!slot.bypassed && slot.status.isNotEmpty())
            {
                error = slot.description.name + ": " + slot.status;
                return {};
            }
    for (auto& [key, slots] : copy->slotChannels)
        for (auto& slot : slots)
            if (slot.instance != nullptr)
                slot.instance->setNonRealtime(true);
    return copy;
}
