#pragma once

#include <atomic>

#include "mixfx/FxProcessor.h"
#include "mixfx/StockFxChain.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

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

// Hosts up to four VST3 effects per channel behind the channel's stock chain.
//
// The message thread edits the rack under its lock and publishes what the processing side
// runs as an immutable routing: which stock chains and which effects sit on which
// channel. The processing side only tries the lock to pick up the newest routing, and only
// once a routing newer than the one it runs has been published; a failed
// try runs the block with the routing it already has, so an edit never takes the rack out
// of the signal. Settings that change while the routing stays (stock chain settings, a
// slot's bypass) are handed over without the lock at all. A routing the processing side has
// left is released on the message thread, with any chain or effect only it still held.
// An effect is never driven while the message thread works on it: both sides hold the
// effect's own processing lock, which the processing side only tries.
class PluginFxRack final : public FxProcessor, private juce::Timer
{
public:
    static constexpr int slotsPerChannel = 4;

    // The play head every hosted effect sees. The processing side sets the transport, prepare
    // sets the rate, and an effect may read it from either thread.
    struct Clock final : juce::AudioPlayHead
    {
        std::atomic<double> bpm { 120.0 };
        std::atomic<double> ppqPosition { 0.0 };
        std::atomic<double> sampleRate { 44100.0 };
        std::atomic<bool> playing { true };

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
    // The processing side: these only try the lock, and answer from the routing it runs.
    void setTransport(double bpm, double ppqPosition, bool playing) noexcept override;
    bool isActive(int track, int part) noexcept override;
    bool hasAnyActive() noexcept override;
    void process(int track, int part, juce::AudioBuffer<float>& buffer) noexcept override;

    juce::String loadEffect(int track, int part, int slot, const juce::PluginDescription& description,
                            const juce::MemoryBlock& state, bool bypassed = false);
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
    struct HostedEffect;
    struct RackStock;
    struct Routing;

    // A slot as the message thread keeps it; `hosted` is what routings run, null while
    // the slot has no instance. Its bypass flag is the one the processing side reads.
    struct SlotRecord
    {
        PluginFxSlot slot;
        std::shared_ptr<HostedEffect> hosted;
    };
    using Slots = std::array<SlotRecord, slotsPerChannel>;

    struct StockRecord
    {
        StemFxParams params;
        float gainDb = 0.0f;
        std::shared_ptr<RackStock> running;
    };

    void timerCallback() override;

    // Message side, under the lock.
    void publishRouting();
    PluginFxSlot slotView(const SlotRecord& record) const;
    void storeSlot(const FxChannelKey& key, int slot, SlotRecord&& contents);
    std::shared_ptr<RackStock> makeRunningStock(const StemFxParams& params, float gainDb) const;
    void resetHostedEffects();
    void loadSlotElement(const juce::ValueTree& element);
    // Releases routings the processing side has left; outside the lock where possible.
    void releaseLeftRoutings();

    // Processing side.
    Routing* routingForBlock() noexcept;
    static bool channelIsActive(Routing& routing, const FxChannelKey& key) noexcept;
    void processSlot(HostedEffect& hosted, Routing& routing, juce::AudioBuffer<float>& buffer) noexcept;

    template <typename Read>
    auto readStockMeter(int track, int part, Read read) const -> decltype(read(std::declval<const MixFx&>()));

    // Guards the message side; the processing side only tries it.
    juce::CriticalSection lock;
    Clock clock;
    std::map<FxChannelKey, Slots> slotChannels;
    std::map<FxChannelKey, StockRecord> stockChannels;
    juce::AudioPluginFormatManager formats;
    KnownEffects knownEffects;
    juce::MidiBuffer noMidi;
    double sampleRate = 44100.0;
    int blockSize = 512;

    // Every routing still alive, newest last; `latest` is what the next successful try
    // picks up, `running` what the processing side runs (written by it under the lock).
    std::vector<std::shared_ptr<Routing>> routings;
    Routing* latest = nullptr;
    Routing* running = nullptr;
    // `latest` as last published, read by the processing side without the lock: while it is
    // the routing already running there is nothing to pick up.
    std::atomic<Routing*> published { nullptr };
};

void deleteRackOnMessageThread(PluginFxRack* rack);
