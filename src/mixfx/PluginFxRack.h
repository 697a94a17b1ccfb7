#pragma once

#include "mixfx/FxProcessor.h"
#include "mixfx/StockFxChain.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <map>
#include <memory>

// A rack channel: track -1 is the master bus, 0..7 a lane, 100 + n vocal lane n; part -1
// the whole track, 0..7 one part of it.
struct FxChannelKey
{
    int track = -1;
    int part = -1;

    bool operator<(const FxChannelKey& other) const noexcept
    {
        return track != other.track ? track < other.track : part < other.part;
    }
};

struct PluginFxSlot
{
    juce::PluginDescription description;
    std::shared_ptr<juce::AudioPluginInstance> instance;
    juce::MemoryBlock state;
    bool bypassed = false;
    juce::String status;
};

// Hosts up to four VST3 effects per channel behind the channel's stock chain. The
// processing side only ever tries the rack's lock, so loading, preparing or saving on the
// message thread never holds audio up: that block passes dry instead.
class PluginFxRack final : public FxProcessor
{
public:
    static constexpr int slotsPerChannel = 4;

    // The play head every hosted effect sees.
    struct Clock final : juce::AudioPlayHead
    {
        double bpm = 120.0;
        double ppqPosition = 0.0;
        double sampleRate = 44100.0;
        bool playing = true;

        juce::Optional<PositionInfo> getPosition() const override;
    };

    // Whether a saved description names an effect the user's own scan found; the scanned
    // entry is what gets instantiated, so a saved path is never loaded as it stands.
    using KnownEffects = std::function<std::optional<juce::PluginDescription>(const juce::PluginDescription&)>;

    PluginFxRack();
    ~PluginFxRack() override;

    void setKnownEffects(KnownEffects lookup);
    static KnownEffects knownEffectsFrom(const juce::Array<juce::PluginDescription>& scanned);

    void prepare(double sampleRate, int blockSize) override;
    void setPlaying(bool playing) override;
    void setTransport(double bpm, double ppqPosition, bool playing) noexcept override;
    bool isActive(int track, int part) noexcept override;
    bool hasAnyActive() noexcept override;
    void process(int track, int part, juce::AudioBuffer<float>& buffer) noexcept override;

    juce::String loadEffect(int track, int part, int slot, const juce::PluginDescription& description,
                            const juce::MemoryBlock& state);
    void clearSlot(int track, int part, int slot);
    void toggleBypass(int track, int part, int slot);
    PluginFxSlot getSlot(int track, int part, int slot) const;

    void setStock(int track, int part, const StemFxParams& params, float gainDb);
    StemFxParams getStockParams(int track, int part) const;
    float getStockGainDb(int track, int part) const;
    CompMeterSnapshot getStockCompMeter(int track, int part) const;
    DelayMeterSnapshot getStockDelayMeter(int track, int part) const;
    ReverbMeterSnapshot getStockReverbMeter(int track, int part) const;
    LimiterMeterSnapshot getStockLimiterMeter(int track, int part) const;

    juce::ValueTree saveState() const;
    void loadState(const juce::ValueTree& tree);
    std::shared_ptr<PluginFxRack> snapshot(double sampleRate, int blockSize, juce::String& error) const;

    juce::CriticalSection& getLock() noexcept { return lock; }
    const Clock& getClock() const noexcept { return clock; }

    // Decodes a saved "state" text, refusing a byte count its text cannot hold.
    static std::optional<juce::MemoryBlock> decodeState(const juce::String& text);

private:
    using Slots = std::array<PluginFxSlot, slotsPerChannel>;

    void clearTails();
    bool channelIsActive(const FxChannelKey& key) const noexcept;
    void processSlot(PluginFxSlot& slot, juce::AudioBuffer<float>& buffer) noexcept;
    void storeSlot(const FxChannelKey& key, int slot, PluginFxSlot&& contents);
    StockFxChain* findStock(int track, int part) const;

    // A stock chain's meter, or the empty snapshot when the channel has none. Meters are
    // polled many times a second while a stock page shows, so they never take the rack's
    // lock (whose failed try would pass the whole rack dry for a block): only the lock
    // that guards which stock chains exist.
    template <typename Read>
    auto readStockMeter(int track, int part, Read read) const -> decltype(read(std::declval<const MixFx&>()))
    {
        const juce::ScopedLock sl(stockMapLock);
        const auto* stock = findStock(track, part);
        return stock != nullptr ? read(stock->chain) : decltype(read(stock->chain)) {};
    }
    StockFxChainPtr makePreparedStock() const;
    void loadSlotElement(const juce::ValueTree& element);

    juce::CriticalSection lock;
    // Taken with the rack's lock wherever a stock chain is added or removed, and alone by
    // the meter readers.
    mutable juce::CriticalSection stockMapLock;
    Clock clock;
    std::map<FxChannelKey, Slots> slotChannels;
    std::map<FxChannelKey, StockFxChainPtr> stockChannels;
    juce::AudioPluginFormatManager formats;
    KnownEffects knownEffects;
    juce::AudioBuffer<float> scratchBuffer;
    juce::MidiBuffer noMidi;
    double sampleRate = 44100.0;
    int blockSize = 512;
};

void deleteRackOnMessageThread(PluginFxRack* rack);
