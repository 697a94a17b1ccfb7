#pragma once

#include "mixfx/Compressor.h"
#include "mixfx/Delay.h"
#include "mixfx/FxMath.h"
#include "mixfx/Limiter.h"
#include "mixfx/ParametricEq.h"
#include "mixfx/Reverb.h"

#include <juce_audio_basics/juce_audio_basics.h>

// One stereo effect chain processed in place: EQ, compressor, delay, reverb, limiter.
// EQ settings may come from any thread (one writer at a time) and reach the audio thread
// whole at a block boundary without either side waiting. The other setters, the tempo,
// prepare and the resets belong to the thread that processes the chain, between blocks.
class MixFx
{
public:
    enum BypassBit
    {
        eqBit = 1,
        compressorBit = 2,
        delayBit = 4,
        reverbBit = 8,
        limiterBit = 16,
        allBits = 31,
    };

    // Output below this counts as silence: far under anything a listener could hear.
    static constexpr float restLevel = 1.0e-6f;
    // True when the buffer's magnitude over its first numSamples lies below restLevel.
    static bool isQuiet(const juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    MixFx();

    // withLines false leaves the delay and reverb lines to provideLines, so a chain that is
    // never switched on holds none.
    void prepare(double sampleRate, int blockSize, bool withLines = true);
    // From a thread other than the processing one, after prepare and before settings that
    // switch these units on reach the chain.
    void provideLines(bool delayLines, bool reverbLines);
    size_t lineBytes() const noexcept { return delay.lineBytes() + reverb.lineBytes(); }
    void process(juce::AudioBuffer<float>& buffer) noexcept;
    // a.process(bufferA) and b.process(bufferB), the two EQs running side by side where they
    // can: the same bits as one chain after the other.
    static void processPair(MixFx& a, juce::AudioBuffer<float>& bufferA, MixFx& b,
                            juce::AudioBuffer<float>& bufferB) noexcept;
    // The same for three chains, their EQs and compressors three side by side where all three
    // run them, else two where two do.
    static void processTrio(MixFx& a, juce::AudioBuffer<float>& bufferA, MixFx& b, juce::AudioBuffer<float>& bufferB,
                            MixFx& c, juce::AudioBuffer<float>& bufferC) noexcept;
    void reset() noexcept;
    // Which units would run side by side with another chain's over the next block, as set
    // now: bit 0 the EQ, bit 1 the compressor. Pairing chains alike shares the most work.
    int pairingKind() const noexcept;

    // After quietSamples of silent input during which the output stayed below restLevel:
    // true once nothing left inside the chain could reach the output above that level or
    // move a meter, so that the chain may rest until its input sounds again.
    bool tailHasDied(juce::int64 quietSamples) const noexcept;
    // Once the tail has died, skips numSamples of silence: lines move on and meters fall as
    // processing the silence would move them, for a small part of the work.
    void rest(int numSamples) noexcept;
    // tailHasDied, then rest when it has: true when the chain rested (or has nothing to run).
    bool restIfTailDied(juce::int64 quietSamples, int numSamples) noexcept;

    void setEnabled(bool shouldBeEnabled) noexcept
    {
        enabled = shouldBeEnabled;
        restStatesKept = false;
    }
    bool isEnabled() const noexcept { return enabled; }
    // Whole samples the chain's output runs behind its input (the limiter's look-ahead).
    int latencySamples() const noexcept;
    int bypassMask() const noexcept { return mask; }
    void setBypassMask(int newMask) noexcept
    {
        mask = newMask & allBits;
        restStatesKept = false;
    }

    void setEqBands(const EqBand* bands, int count) noexcept;
    void setEqBypass(bool bypass) noexcept;
    void setEqState(const ParametricEqState& state) noexcept;

    void setCompressor(float thresholdDb, float ratio, float attackMs, float releaseMs, float makeupDb,
                       float kneeDb, float mix, bool bypass) noexcept;
    void setCompressor(const CompressorParams& params) noexcept;
    void setDelay(const DelayParams& params) noexcept;
    void setReverb(const ReverbParams& params) noexcept;
    void setLimiter(const LimiterParams& params) noexcept;
    void setTempo(float bpm) noexcept;
    float tempo() const noexcept { return bpm; }

    float delayTimeMs() const noexcept { return delay.timeMs(); }
    float reverbPreDelayMs() const noexcept { return reverb.preDelayMs(); }

    CompMeterSnapshot getCompMeter() const noexcept { return compressor.meter(); }
    LimiterMeterSnapshot getLimiterMeter() const noexcept { return limiter.meter(); }
    DelayMeterSnapshot getDelayMeter() const noexcept { return delay.meter(); }
    ReverbMeterSnapshot getReverbMeter() const noexcept { return reverb.meter(); }

    void resetDelay() noexcept;
    void resetReverb() noexcept;
    void resetLimiter() noexcept;

    // The developer bypass: words in "ZARVIK_DEV_BYPASS_FX" switch units off for listening tests.
    static int bypassMaskFromText(const juce::String& text, int currentMask);

private:
    // Which of the units after the EQ have work, for a unit the mask switches off false.
    struct UnitStates
    {
        bool compressorIdle = false, delayRuns = false, reverbRuns = false, limiterIdle = false;
    };
    UnitStates unitStates() const noexcept;
    // Whether a rest from here with these states leaves unitStates as it finds them: an idle
    // delay or reverb whose tail is not yet cleared may reset as it fades, which can wake it.
    bool restKeeps(const UnitStates& states) const noexcept;
    bool tailHasDied(juce::int64 quietSamples, const UnitStates& states) const noexcept;

    void adoptHandedOverEq() noexcept;
    // process in steps: whether the buffer has work for the chain (if not, the EQ's clock
    // moves on), the broken samples zeroed and the EQ's settings taken, then whether the EQ
    // runs, and the units after it.
    bool accepts(const juce::AudioBuffer<float>& buffer) const noexcept;
    bool takes(const juce::AudioBuffer<float>& buffer) noexcept;
    void prepareBlock(juce::AudioBuffer<float>& buffer) noexcept;
    bool eqRuns() const noexcept { return (mask & eqBit) == 0 && eq.shouldRun(); }
    void runEq(juce::AudioBuffer<float>& buffer) noexcept;
    void runAfterEq(juce::AudioBuffer<float>& buffer) noexcept;
    void runAfterEq(juce::AudioBuffer<float>& buffer, const UnitStates& states, bool compressorDone) noexcept;
    static void runAfterEqSideBySide(MixFx& a, juce::AudioBuffer<float>& bufferA, const UnitStates& statesA,
                                     bool compressorDoneA, MixFx& b, juce::AudioBuffer<float>& bufferB,
                                     const UnitStates& statesB, bool compressorDoneB) noexcept;
    // The units after the EQ in order: `work` on each that has something to do; an idle
    // unit lets its meters or its tail fall.
    template <typename Work>
    void runUnitsAfterEq(Work&& work) noexcept;
    template <typename Work>
    void runUnitsAfterEq(Work&& work, const UnitStates& states, bool compressorDone = false) noexcept;
    bool compressorRuns(const UnitStates& states) const noexcept
    {
        return (mask & compressorBit) == 0 && !states.compressorIdle;
    }
    // The same, as the compressor stands now.
    bool compressorRuns() const noexcept { return (mask & compressorBit) == 0 && !compressor.isIdle(); }

    double sampleRate = 44100.0;
    int blockSize = 512;
    bool enabled = true;
    int mask = 0;
    float bpm = 140.0f;

    // What unitStates found at the last rest, kept while only rests have come since: a chain
    // rests for most of a song, and asking each unit again each block costs about what resting
    // them does. Anything else that may change a unit drops it.
    UnitStates restStates;
    bool restStatesKept = false;

    ParametricEq eq;
    Compressor compressor;
    Delay delay;
    Reverb reverb;
    Limiter limiter;

    // Writer side: what was last handed in, compared so that unchanged settings cost nothing.
    ParametricEqState handedIn = defaultMasterEqState();
    fxmath::TripleBuffer<ParametricEqState> eqHandOver;
};
