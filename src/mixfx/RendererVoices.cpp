#include "mixfx/RendererVoices.h"

#include "core/FastMath.h"
#include "core/SimdDispatch.h"
#include "mixfx/BeatRenderer.h"
#include "sound/DrumKitLibrary.h"

#include <algorithm>
#include <cmath>

#include <immintrin.h>

namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr double sixtyFourPi = 201.06192982974676;
constexpr int fxTrack = 7;

double midiHz(double note) noexcept { return 440.0 * std::pow(2.0, (note - 69.0) / 12.0); }
double frac(double x) noexcept { return x - std::floor(x); }

bool isDrumTrack(int trackId) noexcept { return (trackId >= 0 && trackId <= 3) || trackId == fxTrack; }
bool isLowEndTrack(int trackId) noexcept { return trackId == 4 || trackId == 5; }

bool isShortHatRole(const juce::String& role) noexcept
{
    return role == "hat_closed" || role == "hat_tick" || role == "hat_roll";
}

// A closed hat cuts the ringing open hat, as one pair of cymbals does; only hat words
// choke, so a pedal or a shaker on the lane lets the hats ring.
bool hatNoteChokes(const juce::String& role) noexcept
{
    return role == "hat_open" || role == "hat_ride" || isShortHatRole(role) || role.isEmpty();
}

double sampleSeconds(const SampleSlot& slot, double ratio) noexcept
{
    return slot.buffer->getNumSamples() / std::max(std::max(0.25, ratio) * slot.sampleRate, 1.0);
}

double slotRoot(const SampleSlot& slot) noexcept { return slot.rootNote + slot.fineTuneCents / 100.0; }

struct ModalMode
{
    const char* id;
    float structure, brightness, damping, frequencyFactor;
};

// Wood rings harmonic and dull; glass and metal stretch their partials and sit an
// inharmonic step above the played note.
static constexpr ModalMode modalModes[] = {
    { "modal-wood", 0.26f, 0.3f, 0.24f, 1.0f },
    { "modal-glass", 0.5f, 0.55f, 0.42f, 1.0f + 1.98f * (0.5f - 0.3f) / 0.6f },
    { "modal-metal", 0.72f, 0.68f, 0.36f, 1.0f + 1.98f * (0.72f - 0.3f) / 0.6f },
};

const ModalMode& modalModeFor(const juce::String& id) noexcept
{
    for (const auto& mode : modalModes)
        if (id == mode.id)
            return mode;
    return modalModes[2];
}
} // namespace

double keyAlignedRatio(double pitch, int rootNote) noexcept
{
    const double octaves = std::round((pitch - rootNote) / 12.0);
    return std::pow(2.0, (octaves * 12.0 + rootNote - pitch) / 12.0);
}

namespace
{
// One channel of a sample as sampleAt reads it, with the buffer's checks made once.
struct ChannelReader
{
    const float* data = nullptr;
    int length = 0;

    float at(double position) const noexcept
    {
        if (data == nullptr)
            return 0.0f;
        const int index = std::clamp((int) std::floor(position), 0, length - 2);
        const auto fraction = static_cast<float>(std::clamp(position - index, 0.0, 1.0));
        return data[index] + (data[index + 1] - data[index]) * fraction;
    }

    // The same for 0 <= position < length - 1, where the floor is the truncation, the index
    // lies in the buffer and the fraction in [0, 1): the clamps have nothing to do.
    float inside(double position) const noexcept
    {
        if (data == nullptr)
            return 0.0f;
        const int index = (int) position;
        const auto fraction = static_cast<float>(position - index);
        return data[index] + (data[index + 1] - data[index]) * fraction;
    }
};

ChannelReader readerFor(const SampleSlot& sample, int channel) noexcept
{
    if (sample.buffer == nullptr)
        return {};
    const auto& buffer = *sample.buffer;
    const int length = buffer.getNumSamples();
    if (length <= 1 || buffer.getNumChannels() < 1)
        return {};
    return { buffer.getReadPointer(std::min(channel, buffer.getNumChannels() - 1)), length };
}
} // namespace

float sampleAt(const SampleSlot& sample, double position, int channel) noexcept
{
    return readerFor(sample, channel).at(position);
}

EnvelopeShape EnvelopeShape::of(double delay, double attack, double hold, double decay, double sustain,
                                double curve) noexcept
{
    EnvelopeShape shape;
    shape.delay = delay;
    shape.attack = std::max(attack, 0.0008);
    shape.curve = std::max(curve, 0.25);
    shape.hold = hold;
    shape.sustain = std::clamp(sustain, 0.0, 1.0);
    shape.fall = 1.0 - shape.sustain;
    shape.decay = std::max(decay, 0.04);
    return shape;
}

double envelopeValue(double t, double delay, double attack, double hold, double decay, double sustain,
                     double curve) noexcept
{
    return EnvelopeShape::of(delay, attack, hold, decay, sustain, curve).at(t);
}

namespace
{
// Harder notes speak faster; a short note never spends its whole length in the attack.
EnvelopeShape heldAmpShape(double gate, double velocity, const SynthPatch& patch) noexcept
{
    double attack = std::max((1.28 - 0.5 * velocity) * patch.attack, 0.0008);
    if (!patch.oneShot)
        attack = std::min(attack, std::max(0.4 * gate, 0.004));
    return EnvelopeShape::of(patch.delay, attack, patch.hold, patch.decay, patch.sustain, patch.curve);
}

EnvelopeShape heldFilterShape(double gate, double velocity, const SynthPatch& patch) noexcept
{
    double filterAttack = std::max((1.2 - 0.4 * velocity) * patch.filterAttack, 0.0008);
    if (!patch.oneShot)
        filterAttack = std::min(filterAttack, std::max(0.5 * gate, 0.004));
    return EnvelopeShape::of(patch.filterDelay, filterAttack, patch.filterHold, patch.filterDecay,
                             patch.filterSustain, 1.0);
}

void makeReleaseSteps(double dt, const SynthPatch& patch, ReleaseSteps& steps) noexcept
{
    steps.dt = dt;
    steps.amp = std::exp(-dt / std::max((double) patch.release, 0.03));
    steps.filter = std::exp(-dt / std::max((double) patch.filterRelease, 0.03));
}
} // namespace

void voiceEnvelopes(double t, double gate, double dt, double velocity, const SynthPatch& patch,
                    ReleaseSteps& steps, double& ampEnv, double& filterEnv) noexcept
{
    if (t < gate)
    {
        ampEnv = heldAmpShape(gate, velocity, patch).at(t);
        filterEnv = heldFilterShape(gate, velocity, patch).at(t);
        return;
    }
    if (steps.dt != dt)
        makeReleaseSteps(dt, patch, steps);
    ampEnv *= steps.amp;
    filterEnv *= steps.filter;
}

void voiceEnvelopes(double t, double gate, double dt, double velocity, const SynthPatch& patch, double& ampEnv,
                    double& filterEnv) noexcept
{
    ReleaseSteps steps;
    voiceEnvelopes(t, gate, dt, velocity, patch, steps, ampEnv, filterEnv);
}

void settleEnvelopes(RendererVoice& voice, double t, double dt) noexcept
{
    if (voice.shapesGate != voice.gateTime)
    {
        voice.shapesGate = voice.gateTime;
        voice.ampShape = heldAmpShape(voice.gateTime, voice.velocity, voice.patch);
        voice.filterShape = heldFilterShape(voice.gateTime, voice.velocity, voice.patch);
    }
    if (t < voice.gateTime)
        return;
    if (voice.heldFilterDue)
    {
        voice.filterEnv = (voice.heldFilterGate == voice.gateTime
                               ? voice.filterShape
                               : heldFilterShape(voice.heldFilterGate, voice.velocity, voice.patch))
                              .at(voice.heldFilterTime);
        voice.heldFilterDue = false;
    }
    if (voice.releaseSteps.dt != dt)
        makeReleaseSteps(dt, voice.patch, voice.releaseSteps);
}

float synthWaveform(int type, double a, double b) noexcept
{
    const double m = frac(a / twoPi);
    const double m2 = frac(b / twoPi);
    const double saw = 2.0 * m - 1.0;
    double x;
    switch (type)
    {
        case 1: x = m < 0.5 ? 0.7 : -0.7; break;
        case 2: x = saw; break;
        case 3: x = 4.0 * std::abs(m - 0.5) - 1.0; break;
        case 4: x = 0.9 * std::tanh(0.85 * std::sin(b) + std::sin(a)); break;
        case 5: x = 0.22 * std::sin(2.0 * a) + 0.7 * std::sin(a) + 0.08 * std::sin(3.0 * a); break;
        case 6: x = 0.45 * std::sin(a) + 0.55 * saw; break;
        case 7: x = 0.28 * std::sin(2.76 * a) + 0.6 * std::sin(a) + 0.12 * std::sin(5.4 * a); break;
        case 8: x = 0.22 * std::sin(a) + 0.38 * (2.0 * m2 - 1.0) + 0.42 * saw; break;
        case 9: x = 0.38 * std::sin(a) + 0.28 * saw + 0.34 * std::sin(b); break;
        case 10: x = 0.14 * std::sin(2.02 * a) + 0.52 * std::sin(a) + 0.28 * saw + 0.06 * std::sin(3.07 * a); break;
        case 11: x = 0.42 * std::sin(a) + 0.22 * saw + 0.36 * std::sin(b); break;
        case 12:
            x = 0.24 * std::sin(2.003 * a) + 0.48 * std::sin(a) + 0.12 * std::sin(3.011 * a)
                + 0.08 * std::sin(4.04 * a) + 0.05 * std::sin(5.09 * a);
            break;
        default: x = std::sin(a); break;
    }
    return static_cast<float>(x);
}

void BeatRenderer::releaseSoundFontNote(RendererVoice& voice)
{
    if (voice.isSoundFont && voice.soundFontPairSet())
        soundFonts.noteOff({ voice.sfFont, voice.sfPreset }, voice.pitch, voice.track * 8 + voice.part);
    voice.sfFont = voice.sfPreset = -1;
    voice.isSoundFont = false;
}

void BeatRenderer::resetVoice(RendererVoice& voice)
{
    releaseSoundFontNote(voice);
    // The string's line moves out and back, so the voice keeps its storage.
    auto string = std::move(voice.string);
    voice = RendererVoice {};
    voice.string = std::move(string);
    voice.string.clear();
    noteVoiceTaken(voice);
}

void BeatRenderer::startNote(int kind, int trackId, const Note& note, double vel, const Beat& beat)
{
    if (isDrumTrack(trackId) && trackId != fxTrack)
        for (auto& v : voices)
            if (v.active && v.track == trackId && (trackId != 2 || hatNoteChokes(note.patchId)))
            {
                releaseSoundFontNote(v);
                v.active = false;
            }
    // A new low note cuts the ringing one quickly instead of stacking two basslines.
    if (isLowEndTrack(trackId))
        for (auto& v : voices)
            if (v.active && v.track == trackId)
            {
                v.endTime = std::min(v.endTime, v.time + (v.isSample ? 0.012 : 0.014));
                v.gateTime = std::min(v.gateTime, v.time);
                releaseSoundFontNote(v);
            }

    auto& voice = voices[(size_t) nextVoice];
    nextVoice = (nextVoice + 1) % numVoices;
    resetVoice(voice);
    voice.active = true;
    nextNoise(noiseState);
    voice.noiseState = noiseState;
    voice.kind = kind;
    voice.track = trackId;
    voice.part = std::clamp(note.ch - 1, 0, 7);
    voice.pitch = note.pitch;
    voice.freq = midiHz(note.pitch);
    voice.hasSlide = note.slide >= 0.0f;
    voice.targetFreq = voice.hasSlide ? midiHz(note.slide) : voice.freq;

    voice.kitStyle = &findDrumKitStyle(beat.kitId);
    const auto& soundId = kind == 4 ? beat.eight08PatchId
                          : kind == 6 ? (note.patchId.isNotEmpty() ? note.patchId : beat.melodyPatchId)
                                      : beat.bassPatchId;
    voice.preset = &findSoundPreset(soundId);
    voice.isBassLog = voice.preset->id == "bass-log";

    const float noteGain = std::clamp(note.gain, 0.12f, 1.0f);
    const float trackFactor = trackId == 2                      ? hatMix * trackGain[2]
                              : trackId >= 0 && trackId < numTracks ? trackGain[(size_t) trackId]
                                                                    : 1.0f;
    voice.amp = std::clamp(vel / 127.0 * noteGain * trackFactor, 0.0, 0.92);
    voice.pan = kind == 6 ? (note.ch - 4.5) / 9.0 : (note.ch - 2.2) * 0.06;

    const double noteSeconds = 60.0 / std::max(beat.bpm, 60) * note.dur / 960.0;

    if (sampleBank != nullptr)
    {
        auto slot = sampleBank->getSample(trackId, voice.part);
        if (slot.isEmpty())
            slot = sampleBank->getSample(trackId, -1);
        if (!slot.isEmpty())
        {
            startBankSample(voice, slot, beat, noteSeconds);
            return;
        }
    }
    if (isDrumTrack(trackId) || kind == 4)
    {
        if (startKitSample(voice, note, beat, noteSeconds))
            return;
        if (trackId == fxTrack)
        {
            voice.active = false; // an FX part without its sample has nothing to play
            return;
        }
    }
    startSynthVoice(voice, note, vel, noteSeconds, noteGain, trackFactor);
}

void BeatRenderer::startBankSample(RendererVoice& voice, const SampleSlot& slot, const Beat& beat,
                                   double noteSeconds)
{
    voice.sample = slot;
    voice.isSample = true;
    double ratio = 1.0;
    double reference = slotRoot(slot);
    if (isDrumTrack(voice.track))
        ratio = slot.pitchDetected ? keyAlignedRatio(reference, beat.rootNote) : 1.0;
    else
    {
        // An untuned melodic one-shot is taken to be a middle C.
        if (voice.kind == 6 && !slot.pitchDetected)
            reference = 60.0;
        ratio = voice.freq / midiHz(reference);
    }
    voice.step = voice.targetStep = slot.sampleRate / sampleRate * ratio;
    if (isLowEndTrack(voice.track) && voice.hasSlide)
        voice.targetStep = voice.targetFreq / midiHz(reference) * slot.sampleRate / sampleRate;

    double length = sampleSeconds(slot, ratio);
    if (isLowEndTrack(voice.track))
    {
        voice.gateTime = std::max(0.012, noteSeconds);
        voice.releaseTime = 0.018;
        length = std::min(voice.gateTime + 0.018, length);
    }
    voice.endTime = length;
    if (isDrumTrack(voice.track))
        voice.amp = std::clamp(voice.amp * 0.9, 0.0, 0.88);
    voice.ampEnv = 1.0;
}

bool BeatRenderer::startKitSample(RendererVoice& voice, const Note& note, const Beat& beat, double noteSeconds)
{
    auto& library = DrumKitLibrary::instance();
    const auto slot = loadKitSamplesOnDemand
                          ? library.sampleFor(beat.kitId, beat.family, static_cast<uint32_t>(beat.seed), voice.track,
                                              note.pitch, note.patchId)
                          : library.liveSampleFor(liveKit, beat.kitId, voice.track, note.pitch, note.patchId);
    if (slot.isEmpty())
        return false;
    voice.sample = slot;
    voice.isSample = true;
    // Samples filed in the user's kit folders are mixed hotter than loose one-shots.
    const bool kitSample = slot.inKitFolder;

    const double root = midiHz(slotRoot(slot));
    double ratio = 1.0;
    if (voice.track == 4)
        ratio = std::clamp(voice.freq / root, 0.25, 4.0);
    else if (voice.track == fxTrack)
        ratio = voice.freq / (440.0 * std::pow(2.0, -0.75)); // relative to note 60
    else if (slot.pitchDetected)
        ratio = keyAlignedRatio(slotRoot(slot), beat.rootNote);
    voice.step = voice.targetStep = slot.sampleRate / sampleRate * ratio;
    if (voice.track == 4 && voice.hasSlide)
        voice.targetStep = slot.sampleRate / sampleRate * std::clamp(voice.targetFreq / root, 0.25, 4.0);

    double length = sampleSeconds(slot, ratio);
    if (isLowEndTrack(voice.track))
    {
        voice.gateTime = std::max(0.012, noteSeconds);
        voice.releaseTime = 0.018;
        length = std::min(voice.gateTime + 0.018, length);
    }
    voice.endTime = length;
    if (voice.track == 2)
    {
        if (isShortHatRole(note.patchId))
            voice.endTime = std::min(0.1, length);
        else if (note.patchId == "hat_open")
            voice.endTime = std::min(0.24, length);
        voice.amp = std::clamp(voice.kitStyle->hatLevel * hatLift * voice.amp * (kitSample ? 0.72 : 0.64), 0.0, 0.62);
    }
    else
        voice.amp = std::clamp(voice.amp * (kitSample ? 0.92 : 0.86), 0.0, 0.88);
    voice.ampEnv = 1.0;
    return true;
}

void BeatRenderer::startSynthVoice(RendererVoice& voice, const Note& note, double vel,
                                   double noteSeconds, float noteGain, float trackFactor)
{
    const auto& kit = *voice.kitStyle;
    const int kind = voice.kind;
    if (kind >= 4 && kind <= 6)
        voice.velocity = std::clamp(vel / 127.0, 0.18, 1.0);
    switch (kind)
    {
        case 0: voice.endTime = kit.kickDecay < 0.18f ? 0.18 : std::min(0.7, (double) kit.kickDecay); break;
        case 1: voice.endTime = kit.snareDecay < 0.1f ? 0.1 : std::min(0.4, (double) kit.snareDecay); break;
        case 2:
        {
            const auto& role = note.patchId;
            if (role == "hat_open" || note.pitch == 46)
                voice.endTime = 0.28;
            else if (role == "hat_ride" || note.pitch == 51)
                voice.endTime = 0.52;
            else if (role == "hat_tick" || note.pitch == 44)
                voice.endTime = 0.028;
            else if (role == "hat_roll")
                voice.endTime = 0.036;
            else
                voice.endTime = std::clamp((2.0 - kit.hatTone) * 0.055, 0.028, 0.07);
            voice.amp *= hatLift; // with the kit's hat level in drumSample
            break;
        }
        case 3: voice.endTime = std::clamp((double) kit.percDecay, 0.06, 0.28); break;
        default: break;
    }
    if (kind <= 3)
    {
        voice.ampEnv = 1.0;
        return;
    }

    const auto& patch = voice.patch = synthPatchForSound(*voice.preset);
    voice.releaseSteps = {};
    const bool melody = kind == 6;
    // Melody notes get a longer floor so that a grace note still has an attack and a body.
    voice.gateTime = std::max(melody ? 0.045 : 0.012, noteSeconds);
    voice.releaseTime = patch.release;
    voice.endTime = voice.gateTime + patch.release;
    if (patch.oneShot)
        voice.endTime = std::max((double) patch.delay + patch.attack + patch.hold
                                     + (melody ? 3.5 : 3.2) * patch.decay + patch.release,
                                 voice.gateTime + patch.release);
    voice.ampEnv = voice.filterEnv = 0.0;

    if (melody)
    {
        // Each voice drifts and wobbles on its own, so a chord of one sound never beats in step.
        const int n = nextVoice;
        voice.detune = ((((n * 11 + note.pitch * 17) % 21) + 21) % 21 - 10) * 0.00014;
        voice.vibratoPhase = (((note.pitch % 12) + 12) % 12) * 0.37 + n * 0.13;
        if (voice.preset->id.startsWith("modal-"))
        {
            startModalVoice(voice);
            return;
        }
    }

    const auto pair = resolveSoundFontPreset(*voice.preset);
    if (soundFonts.noteOn(pair, note.pitch, std::clamp(static_cast<float>(vel / 127.0), 0.0f, 1.0f),
                          voice.track * 8 + voice.part, noteGain * trackFactor))
    {
        voice.isSoundFont = true;
        voice.sfFont = pair.font;
        voice.sfPreset = pair.preset;
        voice.soundFontLayer = pair.font;
    }
    const auto& sound = *voice.preset;
    const bool wantsString = sound.synthType == 10 || sound.synthType == 6 || sound.family == "guitar"
                             || sound.family == "arp";
    // The guitar fonts and a sampled string section already carry their own pluck or bow.
    const bool fontCarriesIt = voice.isSoundFont
                               && (pair.font == 1 || pair.font == 5 || pair.font == 6 || sound.family == "strings");
    if (wantsString && !fontCarriesIt)
    {
        voice.hasString = true;
        voice.string.prepare(sampleRate);
        voice.string.pluck(voice.freq, std::clamp(vel / 127.0, 0.15, 1.0), std::clamp((double) sound.tone, 0.2, 1.0));
    }
}

void BeatRenderer::startModalVoice(RendererVoice& voice)
{
    voice.isModal = true;
    const auto& mode = modalModeFor(voice.preset->id);
    const double f = std::clamp(mode.frequencyFactor * voice.freq, 20.0, 0.2 * sampleRate);
    auto& r = voice.resonator;
    r.reset(static_cast<float>(sampleRate));
    r.setFrequency(static_cast<float>(f));
    r.setAccent(static_cast<float>(std::clamp(voice.velocity, 0.0, 1.0)));
    r.setStructure(mode.structure);
    r.setBrightness(mode.brightness);
    r.setDamping(mode.damping);
    r.strike();
}

namespace
{
// A bass or 808 voice's quiet sines under its font, at their levels, added to left and right:
// (0 + sine 0.1 level velocity) scale on each side, through the side's gain and a float.
struct LowEndSineMix
{
    double velocity, scale, leftGain, rightGain;

    void run(const double* sines, const double* levels, float* left, float* right, int count) const noexcept
    {
        for (int k = 0; k < count; ++k)
        {
            const double e = (0.0 + sines[k] * 0.1 * levels[k] * velocity) * scale;
            left[k] += static_cast<float>(leftGain * e);
            right[k] += static_cast<float>(rightGain * e);
        }
    }

    // The same, four samples side by side.
    ZARVIK_AVX2_TARGET void runFourAtATime(const double* sines, const double* levels, float* left, float* right,
                                           int count) const noexcept
    {
        const __m256d zero = _mm256_setzero_pd(), tenth = _mm256_set1_pd(0.1);
        const __m256d velocities = _mm256_set1_pd(velocity), scales = _mm256_set1_pd(scale);
        const __m256d leftGains = _mm256_set1_pd(leftGain), rightGains = _mm256_set1_pd(rightGain);
        int k = 0;
        for (; k + 4 <= count; k += 4)
        {
            const __m256d m = _mm256_mul_pd(
                _mm256_mul_pd(_mm256_mul_pd(_mm256_loadu_pd(sines + k), tenth), _mm256_loadu_pd(levels + k)), velocities);
            const __m256d e = _mm256_mul_pd(_mm256_add_pd(zero, m), scales);
            _mm_storeu_ps(left + k, _mm_add_ps(_mm_loadu_ps(left + k), _mm256_cvtpd_ps(_mm256_mul_pd(leftGains, e))));
            _mm_storeu_ps(right + k, _mm_add_ps(_mm_loadu_ps(right + k), _mm256_cvtpd_ps(_mm256_mul_pd(rightGains, e))));
        }
        // The scalar tail and the caller run baseline code: leave the wide registers clean for them.
        _mm256_zeroupper();
        run(sines + k, levels + k, left + k, right + k, count - k);
    }
};

// A bass or 808 voice on a font without a string, count samples at the voice's place: each
// sample's envelopes, glide and phase as lowEndSample() steps them, the voice's glide and
// phase in locals, except that the held envelope takes the program's own e^x and x^y as the
// melody voices do; then the quiet sines under the font and their mix over each run of 64.
void renderLowEndFont(BeatRenderer& renderer, RendererVoice& voice, float* left, float* right, int count,
                      double leftGain, double rightGain, double dt)
{
    constexpr int chunk = 64;
    const bool wide = simd::useAvx2();
    const double glideStep = 0.0008 + 0.0035 * voice.preset->glide;
    const double targetFreq = voice.targetFreq;
    const LowEndSineMix mix { voice.velocity, voice.amp * (voice.kind == 4 ? 0.55 : 0.45), leftGain, rightGain };
    double t = voice.time, freq = voice.freq, phase = voice.phase;
    bool settled = false;
    alignas(32) double phases[chunk], levels[chunk], times[chunk], held[chunk];
    for (int from = 0; from < count && voice.active; from += chunk)
    {
        const int upTo = std::min(count - from, chunk);
        // The held samples' envelope from their times, with the program's own e^x and x^y, as
        // the melody voices take it; the filter envelope is left for the release.
        if (voice.shapesGate != voice.gateTime)
            settleEnvelopes(voice, t + dt, dt);
        const int heldCount = heldTimes(times, t, dt, voice.gateTime, upTo);
        heldLevels(voice.ampShape, times, held, heldCount, wide);
        int sounded = 0;
        bool endsSilent = false;
        for (; sounded < upTo && voice.active; ++sounded)
        {
            t += dt;
            if (sounded < heldCount)
            {
                voice.ampEnv = held[sounded];
                voice.heldFilterDue = true;
                voice.heldFilterTime = t;
                voice.heldFilterGate = voice.gateTime;
            }
            else
            {
                // Released: the release goes on from the last held sample, settled on the first
                // released one.
                if (voice.heldFilterDue || voice.releaseSteps.dt != dt)
                    settleEnvelopes(voice, t, dt);
                voice.ampEnv *= voice.releaseSteps.amp;
                voice.filterEnv *= voice.releaseSteps.filter;
            }
            if (renderer.fallsSilentAt(voice, t))
            {
                endsSilent = true;
                break;
            }
            // Once the glide's step leaves the pitch as it is, every later step does too.
            if (!settled)
            {
                const double next = freq + glideStep * (targetFreq - freq);
                settled = next == freq;
                freq = next;
            }
            phase += twoPi * freq * dt;
            phases[sounded] = phase;
            levels[sounded] = voice.ampEnv;
            if (t > voice.endTime)
            {
                renderer.releaseSoundFontNote(voice);
                voice.active = false;
            }
            if (phase > sixtyFourPi)
                phase = std::fmod(phase, twoPi);
        }
        // A quiet sine under the font keeps the fundamental present on small speakers: the
        // program's own sine, four side by side where the processor has 256-bit vectors, each
        // the same double either way.
        alignas(32) double sines[chunk];
        int k = wide ? fastmath::sinesInFours(phases, sines, sounded) : 0;
        for (; k < sounded; ++k)
            sines[k] = fastmath::sine(phases[k]);
        if (wide)
            mix.runFourAtATime(sines, levels, left + from, right + from, sounded);
        else
            mix.run(sines, levels, left + from, right + from, sounded);
        if (endsSilent)
        {
            // The sample the voice falls silent on hands on zeros.
            left[from + sounded] += static_cast<float>(leftGain * 0.0);
            right[from + sounded] += static_cast<float>(rightGain * 0.0);
        }
    }
    voice.time = t;
    voice.freq = freq;
    voice.phase = phase;
}
} // namespace

void BeatRenderer::renderVoice(RendererVoice& voice, float* left, float* right, int count)
{
    if (!voice.active)
        return;
    if (voice.isSample && !voice.sample.isEmpty())
    {
        renderSampleVoice(voice, left, right, count);
        return;
    }
    const double dt = 1.0 / sampleRate;
    // Each voice holds its place in the stereo field for its whole life.
    const double leftGain = (0.5 - 0.42 * voice.pan) * 2.0;
    const double rightGain = (0.5 + 0.42 * voice.pan) * 2.0;
    if (voice.kind == 6)
    {
        renderMelodyVoice(voice, left, right, count, leftGain, rightGain);
        return;
    }
    if ((voice.kind == 4 || voice.kind == 5) && voice.isSoundFont && !voice.hasString)
    {
        renderLowEndFont(*this, voice, left, right, count, leftGain, rightGain, dt);
        return;
    }
    for (int i = 0; i < count && voice.active; ++i)
    {
        voice.time += dt;
        const double t = voice.time;
        double e = 0.0;
        if (voice.kind <= 3)
        {
            if (t > voice.endTime)
            {
                voice.active = false;
                break;
            }
            e = drumSample(voice, t, dt);
        }
        else if (voice.kind <= 5)
            e = lowEndSample(voice, t, dt);
        if (voice.phase > sixtyFourPi)
            voice.phase = std::fmod(voice.phase, twoPi);
        left[i] += static_cast<float>(leftGain * e);
        right[i] += static_cast<float>(rightGain * e);
    }
}

namespace
{
// How a sample voice turns its buffer's frames into levels: the fade-in over 3 ms, the fade-out
// over the last 12 ms of a voice that ends by time, its level and trim.
struct SampleMix
{
    ChannelReader leftChannel, rightChannel;
    bool stereo, fades;
    double fadeFrom, endTime, amp, trim;

    void run(const double* times, const double* positions, float* left, float* right, int count) const noexcept
    {
        for (int k = 0; k < count; ++k)
        {
            const double t = times[k];
            // The position starts at 0 and only moves on by a positive step.
            const float l = leftChannel.inside(positions[k]);
            const float r = stereo ? rightChannel.inside(positions[k]) : l;
            double fade = 1.0;
            if (fades && t > fadeFrom)
                fade = std::max(0.0, (endTime - t) / 0.012);
            // From 3 ms on the quotient is at least one, so the ramp is over without dividing.
            const double level = (t >= 0.003 ? 1.0 : std::min(t / 0.003, 1.0)) * amp * fade * trim;
            left[k] += static_cast<float>(level * l);
            right[k] += static_cast<float>(level * r * 0.98);
        }
    }

    // Four frames of one channel between their positions' neighbours.
    ZARVIK_AVX2_TARGET static __m128 readFour(const float* data, const int* index, __m128 fraction) noexcept
    {
        const __m128 at = _mm_setr_ps(data[index[0]], data[index[1]], data[index[2]], data[index[3]]);
        const __m128 next = _mm_setr_ps(data[index[0] + 1], data[index[1] + 1], data[index[2] + 1], data[index[3] + 1]);
        return _mm_add_ps(at, _mm_mul_ps(_mm_sub_ps(next, at), fraction));
    }

    // Four frames at a time up to the run's last whole four; returns where it stopped.
    template <bool ramped, bool fading>
    ZARVIK_AVX2_TARGET int fourAtATime(const double* times, const double* positions, float* left, float* right,
                                       int count) const noexcept
    {
        const __m256d one = _mm256_set1_pd(1.0), zero = _mm256_setzero_pd();
        const __m256d amps = _mm256_set1_pd(amp), trims = _mm256_set1_pd(trim), rightShare = _mm256_set1_pd(0.98);
        const __m256d steadyLevel = _mm256_mul_pd(amps, trims);
        int k = 0;
        for (; k + 4 <= count; k += 4)
        {
            const __m256d t = _mm256_loadu_pd(times + k), position = _mm256_loadu_pd(positions + k);
            const __m128i index = _mm256_cvttpd_epi32(position);
            const __m128 fraction = _mm256_cvtpd_ps(_mm256_sub_pd(position, _mm256_cvtepi32_pd(index)));
            alignas(16) int indices[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(indices), index);
            const __m128 l = readFour(leftChannel.data, indices, fraction);
            const __m128 r = stereo ? readFour(rightChannel.data, indices, fraction) : l;
            __m256d level = steadyLevel;
            if constexpr (!ramped || fading)
            {
                __m256d fade = one;
                if (fades)
                {
                    const __m256d falling
                        = _mm256_div_pd(_mm256_sub_pd(_mm256_set1_pd(endTime), t), _mm256_set1_pd(0.012));
                    const __m256d floored = _mm256_blendv_pd(zero, falling, _mm256_cmp_pd(zero, falling, _CMP_LT_OQ));
                    fade = _mm256_blendv_pd(one, floored, _mm256_cmp_pd(t, _mm256_set1_pd(fadeFrom), _CMP_GT_OQ));
                }
                __m256d ramp = one;
                if constexpr (!ramped)
                {
                    const __m256d rising = _mm256_div_pd(t, _mm256_set1_pd(0.003));
                    const __m256d capped = _mm256_blendv_pd(rising, one, _mm256_cmp_pd(one, rising, _CMP_LT_OQ));
                    ramp = _mm256_blendv_pd(capped, one, _mm256_cmp_pd(t, _mm256_set1_pd(0.003), _CMP_GE_OQ));
                }
                level = _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(ramp, amps), fade), trims);
            }
            const __m128 toLeft = _mm256_cvtpd_ps(_mm256_mul_pd(level, _mm256_cvtps_pd(l)));
            const __m128 toRight = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_mul_pd(level, _mm256_cvtps_pd(r)), rightShare));
            _mm_storeu_ps(left + k, _mm_add_ps(_mm_loadu_ps(left + k), toLeft));
            _mm_storeu_ps(right + k, _mm_add_ps(_mm_loadu_ps(right + k), toRight));
        }
        return k;
    }

    // The same four frames side by side, for channels that hold data; std::min and std::max
    // are taken as the selections they are, so every value is the one above. The times only
    // grow, so a run that starts past the 3 ms ramp, or ends before the fade-out, selects one
    // for every frame: those quotients are not worked out, and where both hold the level is one
    // product for the whole run, the same bits as the three.
    ZARVIK_AVX2_TARGET void runFourAtATime(const double* times, const double* positions, float* left, float* right,
                                           int count) const noexcept
    {
        const bool ramped = count > 0 && times[0] >= 0.003;
        const bool fading = fades && count > 0 && times[count - 1] > fadeFrom;
        int k = 0;
        if (ramped && !fading)
            k = fourAtATime<true, false>(times, positions, left, right, count);
        else if (ramped)
            k = fourAtATime<true, true>(times, positions, left, right, count);
        else
            k = fourAtATime<false, true>(times, positions, left, right, count);
        // The scalar tail and the caller run baseline code: leave the wide registers clean for
        // them, or every later instruction of theirs pays for the dirty upper halves.
        _mm256_zeroupper();
        run(times + k, positions + k, left + k, right + k, count - k);
    }
};
} // namespace

void BeatRenderer::renderSampleVoice(RendererVoice& voice, float* left, float* right, int count)
{
    const double dt = 1.0 / sampleRate;
    const int length = voice.sample.buffer->getNumSamples();
    const bool stereo = voice.sample.buffer->getNumChannels() > 1;
    const bool drum = isDrumTrack(voice.track);
    const bool lowEnd = isLowEndTrack(voice.track);
    const bool slides = voice.hasSlide && lowEnd && voice.gateTime > 0.001;
    const double glide = voice.preset != nullptr ? voice.preset->glide : 0.0;
    // Drums sit a touch under full level; melodic one-shots ring out whatever the note length.
    const double trim = drum ? 0.92 : 1.0;
    const bool endsByTime = drum || lowEnd;
    // The voice's moving state stays in registers for the run; its settings are read once.
    double t = voice.time, position = voice.samplePos, step = voice.step, freq = voice.freq;
    const double endTime = voice.endTime, targetStep = voice.targetStep;
    const double targetFreq = voice.targetFreq, gateTime = voice.gateTime, last = length - 1;
    const double freqStep = 0.0008 + 0.0035 * glide;
    const SampleMix mix { readerFor(voice.sample, 0), readerFor(voice.sample, 1), stereo, endsByTime && endTime > 0.01,
                          endTime - 0.012, endTime, voice.amp, trim };
    // The voice steps through its times and positions first; its frames and levels then run
    // side by side where the processor has 256-bit vectors.
    const bool wide = simd::useAvx2() && mix.leftChannel.data != nullptr
                      && (!stereo || mix.rightChannel.data != nullptr);
    constexpr int chunk = 64;
    alignas(32) double times[chunk], positions[chunk];
    for (int from = 0; from < count && voice.active; from += chunk)
    {
        const int upTo = std::min(count - from, chunk);
        int n = 0;
        for (; n < upTo; ++n)
        {
            t += dt;
            // A position that is not a number ends the voice, as one past the end does.
            if (!(position < last) || (endsByTime && t >= endTime))
            {
                voice.active = false;
                break;
            }
            if (slides)
            {
                step += (targetStep - step) * (0.02 + 0.06 * std::clamp(t / gateTime, 0.0, 1.0));
                freq += freqStep * (targetFreq - freq);
            }
            times[n] = t;
            positions[n] = position;
            position += step;
        }
        if (wide)
            mix.runFourAtATime(times, positions, left + from, right + from, n);
        else
            mix.run(times, positions, left + from, right + from, n);
    }
    voice.time = t;
    voice.samplePos = position;
    voice.step = step;
    voice.freq = freq;
}

double BeatRenderer::drumSample(RendererVoice& voice, double t, double dt)
{
    const auto& kit = *voice.kitStyle;
    const double n = nextNoise(voice.noiseState);
    switch (voice.kind)
    {
        case 0:
        {
            // A pitch sweep from above into the kit's body frequency, with a noise click on top.
            voice.phase += twoPi * dt
                           * (std::exp(-(12.0 * kit.kickSweep + 10.0) * t) * (0.3 * voice.freq + 130.0 * kit.kickSweep)
                              + kit.kickFrequency);
            const double body = std::exp(-(1.2 / std::max((double) kit.kickDecay, 0.12) + 3.5) * t) * std::sin(voice.phase);
            const double click = (t < 0.005 ? 1.0 - t / 0.005 : 0.0) * kit.kickClick * n * 0.7;
            return std::tanh((click + 0.85 * body) * std::min((double) kit.kickDrive, 1.35)) * voice.amp * 0.95;
        }
        case 1:
        {
            voice.phase += twoPi * dt * kit.snareFrequency;
            const double tone = std::exp(-(16.0 * kit.snareToneDecay + 10.0) * t) * std::sin(voice.phase);
            const double noise = std::exp(-8.0 / std::max((double) kit.snareDecay, 0.08) * t) * n;
            return (noise * kit.snareNoise + (1.0 - kit.snareNoise) * tone) * voice.amp * 0.95;
        }
        case 2:
        {
            // A one-pole high-pass on noise: a brighter kit takes out more of the body.
            const double y = n - (0.1 * kit.hatTone + 0.88) * voice.phase2;
            voice.phase2 = y;
            const double rate = voice.endTime > 0.2 ? 7.5 : voice.endTime > 0.08 ? 16.0 : 28.0 * kit.hatTone + 52.0;
            return std::exp(-rate * t) * y * voice.amp * kit.hatLevel * 0.55;
        }
        case 3:
        {
            voice.phase += twoPi * dt * kit.percFrequency;
            const double tone = std::exp(-18.0 / std::max((double) kit.percDecay, 0.05) * t) * std::sin(voice.phase);
            return (std::exp(-20.0 * t) * n * kit.percNoise + (1.0 - kit.percNoise) * tone) * voice.amp * 0.72;
        }
        default: return 0.0;
    }
}

double BeatRenderer::lowEndSample(RendererVoice& voice, double t, double dt)
{
    voiceEnvelopes(voice, t, dt, !voice.hasString && !voice.isSoundFont && !voice.isBassLog);
    if (fallsSilentAt(voice, t))
        return 0.0;
    const auto& sound = *voice.preset;
    const double glideStep = 0.0008 + 0.0035 * sound.glide;
    double e = 0.0;
    if (voice.hasString || voice.isSoundFont)
    {
        if (voice.hasString)
            e = voice.velocity * voice.string.next() * voice.ampEnv * 1.05;
        if (voice.isSoundFont)
        {
            voice.freq += glideStep * (voice.targetFreq - voice.freq);
            voice.phase += twoPi * voice.freq * dt;
            // A quiet sine under the font keeps the fundamental present on small speakers.
            e += std::sin(voice.phase) * 0.1 * voice.ampEnv * voice.velocity;
            e *= voice.amp * (voice.kind == 4 ? 0.55 : 0.45);
        }
        else
            e *= voice.amp;
        if (t > voice.endTime)
        {
            releaseSoundFontNote(voice);
            voice.active = false;
        }
        return e;
    }

    voice.freq += glideStep * (voice.targetFreq - voice.freq);
    voice.phase += twoPi * voice.freq * dt;
    voice.phase2 += twoPi * 1.007 * voice.freq * dt;
    if (!voice.isBassLog)
    {
        const double x = std::tanh(synthWaveform(sound.synthType, voice.phase, voice.phase2) * sound.drive);
        const double click = t < 0.01 ? std::sin(3.0 * voice.phase) * (1.0 - t / 0.01) * 0.25 : 0.0;
        const double k = std::clamp(voice.patch.filterAmount * voice.filterEnv * (0.6 * voice.velocity + 0.4)
                                        + voice.patch.filterBase,
                                    0.02, 0.92);
        voice.lowpassL += (x - voice.lowpassL) * k;
        e = (voice.lowpassL * voice.ampEnv + voice.ampEnv * click) * voice.amp;
        if ((voice.ampEnv < 0.0007 && t > voice.gateTime) || t > voice.endTime)
            voice.active = false;
        return e;
    }
    // The log drum: a phase-modulated body whose modulation index falls off fast.
    const double v = std::clamp(voice.velocity, 0.0, 1.0);
    const double index = std::exp(-22.0 * t) * (1.6 * v + 1.1);
    const double u = 0.68 * std::sin(index * std::sin(2.0 * voice.phase) + voice.phase) + 0.32 * std::sin(voice.phase);
    e = u * std::exp(-3.8 * t) * voice.ampEnv * voice.amp;
    if (t > voice.endTime)
        voice.active = false;
    return e;
}
