#pragma once

#include "mixfx/FxProcessor.h"
#include "mixfx/PartMixFxBank.h"
#include "mixfx/StemMixFx.h"
#include "core/SongModel.h"
#include "mixfx/RendererVoices.h"
#include "sound/DrumKitLibrary.h"
#include "sound/SampleBank.h"
#include "sound/SoundFontBank.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <bitset>
#include <cstdint>
#include <utility>

struct LaneNoteOrder;

// One note that starts inside the block being rendered.
struct RenderEvent
{
    const Note* note = nullptr; // inside the Beat being rendered; valid for the block only
    int trackId = 0;
    int offset = 0;
    int seq = 0;
};

// The samples of a song of that many bars at the tempo and rate, up to the next whole sample:
// the one length every render of it takes, the mix, each lane file and a lane's rendered sound.
juce::int64 songSampleCount(int bars, double bpm, double sampleRate) noexcept;

// Turns a Beat into stereo audio block by block: schedules the notes that start in the block,
// plays them through the voices and the SoundFont bank into one buffer per part, runs the
// part, rack and stem chains, ducks the low end under the kick and soft-clips the sum.
// One thread at a time uses a renderer; once prepared, a block never allocates, and the only
// locks it meets are held elsewhere just for short copies or are merely tried.
class BeatRenderer
{
public:
    static constexpr int maxEvents = 2048;
    static constexpr int numVoices = 96;
    static constexpr int maxKickOnsets = 64;
    static constexpr int numParts = numTracks * numPartsPerTrack;

    BeatRenderer();
    ~BeatRenderer();
    BeatRenderer(const BeatRenderer&) = delete;
    BeatRenderer& operator=(const BeatRenderer&) = delete;

    void prepare(double sampleRate, int maxBlock);
    void reset();

    // mute and solo by pattern position; partMute by [track][part]. noteOrder, when made for
    // this beat, lets the block find its notes without looking at every one.
    void renderBlock(juce::AudioBuffer<float>& out, const Beat& beat, double startBeat, double bpm,
                     const TrackMutes& mute, const TrackMutes& solo, const PartMutes& partMute,
                     const LaneNoteOrder* noteOrder = nullptr);

    // The whole loop; soloTrack 0..7 solos the pattern of that TrackId, 8 renders all.
    void renderOffline(juce::AudioBuffer<float>& out, const Beat& beat, int soloTrack, double bpm,
                       double sampleRate);

    // Attachments the owner sets and keeps alive while it renders.
    FxProcessor* fxRack = nullptr;
    StemMixFx* stemFx = nullptr;
    PartMixFxBank* partFx = nullptr;
    SampleBank* sampleBank = nullptr;
    float hatMix = 0.7f;
    std::array<float, numTracks> trackGain { { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f } };
    // Off the audio thread a drum note may choose and load its kit sample; live blocks only
    // take the assignment last published into this renderer's own live kit.
    bool loadKitSamplesOnDemand = false;
    LiveKit liveKit;

    SoundFontBank& soundFontBank() noexcept { return soundFonts; }
    double getSampleRate() const noexcept { return sampleRate; }

    // The voices, open to the renderer's own tests.
    void startNote(int kind, int trackId, const Note& note, double vel, const Beat& beat);
    void resetVoice(RendererVoice& voice);
    void renderVoice(RendererVoice& voice, float* left, float* right, int count);
    // A melody voice's next count samples, added to left and right at the voice's place.
    void renderMelodyVoice(RendererVoice& voice, float* left, float* right, int count, double leftGain,
                           double rightGain);
    void releaseSoundFontNote(RendererVoice& voice);
    // After a sample's envelopes at time t: a voice that has fallen silent past its gate ends
    // (true), its font note released; otherwise a font note whose gate has come is let go
    // while the voice's other layers play on.
    bool fallsSilentAt(RendererVoice& voice, double t)
    {
        if (voice.ampEnv < 0.0007 && t > voice.gateTime)
        {
            releaseSoundFontNote(voice);
            voice.active = false;
            return true;
        }
        if (t >= voice.gateTime && voice.soundFontPairSet())
        {
            soundFonts.noteOff({ voice.sfFont, voice.sfPreset }, voice.pitch, voice.track * 8 + voice.part);
            voice.sfFont = voice.sfPreset = -1;
        }
        return false;
    }
    // The caller may change any voice, so the next reset sets every one back.
    std::array<RendererVoice, numVoices>& getVoices() noexcept
    {
        voicesSinceReset.set();
        return voices;
    }

    // One draw of a noise stream, in -1..1.
    static float nextNoise(uint64_t& state) noexcept;

private:
    int scheduleEvents(const Beat& beat, double startBeat, double bps, int n, const TrackMutes& audible,
                       const PartMutes& partMute, const LaneNoteOrder* noteOrder);
    void renderSegments(const Beat& beat, int eventCount, int n);
    void processParts(const Beat& beat, double startBeat, double bps, double bpm, int n,
                      const TrackMutes& audible, const PartMutes& partMute, FxProcessor* rack);
    void playRenderedInstrument(const RenderedInstrument& instrument, juce::AudioBuffer<float>& buffer,
                                double startBeat, double bps, double loopBeats, float gain, int n) const;
    void processStems(int n, FxProcessor* rack);
    // Whether a chain rests, and the samples its output has been quiet, on its own.
    struct ChainRest
    {
        juce::int64 silence = 0;
        bool resting = false;
    };
    template <typename Run, typename TailHasDied, typename Rest>
    bool runOrRest(ChainRest& chain, juce::AudioBuffer<float>& buffer, int n, bool holdsAudio, Run&& run,
                   TailHasDied&& tailHasDied, Rest&& rest);
    // True when runOrRest would run the chain over the whole block in one piece: such chains
    // may run two side by side, each then counting its quiet output through countQuietOutput.
    template <typename TailHasDied>
    bool runsWholeBlock(const ChainRest& chain, int n, TailHasDied&& tailHasDied) const;
    // Whether an awake chain begins to rest at this sample of the renderer's clock.
    template <typename TailHasDied>
    bool restBeginsAt(const ChainRest& chain, juce::int64 clock, TailHasDied&& tailHasDied) const;
    static void countQuietOutput(ChainRest& chain, const juce::AudioBuffer<float>& piece);
    // Each chain in turn after before(index): through runOrRest, or, when it runs the whole
    // block, two side by side through pair(a, pieceA, b, pieceB), chains of one kindOf(index)
    // (a MixFx::pairingKind) together where they can, and one left over with the last pair
    // through trio(a, pieceA, b, pieceB, c, pieceC).
    template <size_t Count, typename Before, typename Alone, typename Pair, typename Trio, typename TailHasDied,
              typename Rest, typename Kind>
    void runChainsInPairs(std::array<juce::AudioBuffer<float>, Count>& buffers, std::array<ChainRest, Count>& rests,
                          std::array<bool, Count>& holdsAudio, int n, Before&& before, Alone&& alone, Pair&& pair,
                          Trio&& trio, TailHasDied&& tailHasDied, Rest&& rest, Kind&& kindOf);
    // A part's rendered instrument into its buffer, and a part's buffer into its lane.
    void playPartInstrument(const std::vector<TrackPart>* parts, int lane, int part, double startBeat, double bps,
                            double loopBeats, int n);
    void mixPartIntoLane(int lane, int part, const TrackMutes& audible, const PartMutes& partMute, int n);
    // The part chains of every lane, run two side by side where they can: with no rack, and
    // the bank's lock held for all lanes. False (nothing done) when the lock is busy.
    bool processPartsInPairs(const Beat& beat, double startBeat, double bps, int n, const TrackMutes& audible,
                             const PartMutes& partMute);
    void duckLowEnd(const TrackMutes& audible, int n);
    bool reachesMix(const TrackMutes& audible, int lane) const noexcept;
    void mixLanes(juce::AudioBuffer<float>& out, const TrackMutes& audible, int n);

    void noteVoiceTaken(const RendererVoice& voice) noexcept
    {
        const auto at = reinterpret_cast<std::uintptr_t>(&voice), first = reinterpret_cast<std::uintptr_t>(voices.data());
        if (at >= first && (at - first) / sizeof(RendererVoice) < voices.size())
            voicesSinceReset.set((at - first) / sizeof(RendererVoice));
    }
    void startBankSample(RendererVoice& voice, const SampleSlot& slot, const Beat& beat, double noteSeconds);
    bool startKitSample(RendererVoice& voice, const Note& note, const Beat& beat, double noteSeconds);
    void startSynthVoice(RendererVoice& voice, const Note& note, double vel, double noteSeconds,
                         float noteGain, float trackFactor);
    void startModalVoice(RendererVoice& voice);
    void renderSampleVoice(RendererVoice& voice, float* left, float* right, int count);
    double drumSample(RendererVoice& voice, double t, double dt);
    // A melody voice's kind of sound (its synth type, or the modal, string or font layers)
    // stays the same for its life, so its samples run in a loop made for that kind.
    template <int Sound>
    void renderMelodyRun(RendererVoice& voice, float* left, float* right, int count, double leftGain,
                         double rightGain);
    // One sample of a voice whose waveform is worked out sample by sample.
    template <int Sound>
    std::pair<float, float> melodySample(RendererVoice& voice, double dt, const struct MelodyConstants& held);
    double lowEndSample(RendererVoice& voice, double t, double dt);

    std::array<RenderEvent, maxEvents> events {};
    // What the kit's hat level is multiplied by for the beat being rendered (renderBlock).
    double hatLift = 1.0;
    float duckLevel = 0.0f;
    double sampleRate = 44100.0;
    float duckRelease;
    std::array<RendererVoice, numVoices> voices;
    // The voices taken since the last reset; the others are still as a reset leaves them.
    std::bitset<numVoices> voicesSinceReset;
    int nextVoice = 0;
    uint64_t noiseState = 20929;
    std::array<juce::AudioBuffer<float>, numTracks> lanes;
    std::array<juce::AudioBuffer<float>, numParts> partBuffers;
    std::array<bool, numParts> partHoldsAudio {};
    std::array<bool, numTracks> laneHoldsAudio {};
    // Samples each part has been silent with its chain's output quiet: a part chain runs
    // only until its tail has died, so the many parts a beat never plays cost nothing.
    std::array<ChainRest, numParts> partRest {};
    // The same for each lane's stem chain. A silent lane never reaches the mix, so a stem
    // chain on one only lets its tail die away; once it has, the chain can rest too.
    std::array<ChainRest, numTracks> laneRest {};
    juce::int64 renderedSinceReset = 0;
    std::array<int, maxKickOnsets> kickOnsets {};
    int kickOnsetCount = 0;
    juce::AudioBuffer<float> offlineBlock;
    SoundFontBank soundFonts; // declared last: destroyed first
};
