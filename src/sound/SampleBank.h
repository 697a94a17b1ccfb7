#pragma once

#include "core/SafeAudioFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <memory>
#include <mutex>
#include <vector>

// One loaded one-shot and how to tune it. Copies share the buffer, which never changes
// once stored, so a voice may keep playing it after its slot has been replaced.
struct SampleSlot
{
    std::shared_ptr<const juce::AudioBuffer<float>> buffer;
    double sampleRate = 44100.0;
    juce::String path;
    juce::String name;
    int rootNote = 36;
    bool pitchDetected = false;
    float fineTuneCents = 0.0f;
    int usableLow = 24;
    int usableHigh = 48;
    bool prefersGlide = false;
    // Filed in one of the user's kit folders (worked out from the path when the slot is made).
    bool inKitFolder = false;

    // Readers fall through to the next source of sound when a slot holds nothing.
    bool isEmpty() const noexcept { return buffer == nullptr || buffer->getNumSamples() == 0; }
};

struct PitchEstimate
{
    double pitch = 60.0; // fractional MIDI note
    bool found = false;
};

// The pitch of a one-shot: two windows of its first channel must agree within 0.45 semitone.
PitchEstimate estimateSamplePitch(const juce::AudioBuffer<float>& buffer, double sampleRate);

// One autocorrelation window starting at startSeconds, decimated to about 8 kHz.
PitchEstimate estimateWindowPitch(const juce::AudioBuffer<float>& buffer, double sampleRate, double startSeconds);

// Whether a sample's path lies in one of the kit folders, in either separator style.
bool isKitFolderPath(const juce::String& path) noexcept;

// The file name without its extension; a name whose only '.' comes first keeps it.
juce::String sampleNameOf(const juce::File& file);

// A user's one-shot: five minutes of stereo at 96 kHz is far beyond any hit or phrase.
inline constexpr safe_audio::Limits userSampleLimits { 8, 5LL * 60 * 96000 * 2, 4000.0, 384000.0 };

// A reader for a file in one of the framework's basic formats; null when none opens it or
// the file is refused for its header or for holding more than the limits allow.
std::unique_ptr<juce::AudioFormatReader> openBasicFormatReader(const juce::File& file,
                                                               const safe_audio::Limits& limits = userSampleLimits);

// Whether at most `holders` references to the slot's buffer remain, the caller's among them.
// A count that the audio thread has just lowered is seen together with everything that
// thread did with the buffer before, so the caller may then drop the buffer safely.
bool isHeldOnlyBy(const SampleSlot& slot, long holders) noexcept;

// Reads the whole file (all its channels) into a new buffer.
std::shared_ptr<juce::AudioBuffer<float>> readWholeFile(juce::AudioFormatReader& reader);

// The default record for a decoded file: its buffer, rate, path and name, untuned.
SampleSlot makeSampleSlot(std::shared_ptr<const juce::AudioBuffer<float>> buffer, double sampleRate,
                          const juce::File& file);

// Tunes the slot by estimate; a failed estimate leaves root 36 and 0 cents.
void applyPitchEstimate(SampleSlot& slot);
void applyPitchEstimate(SampleSlot& slot, const PitchEstimate& estimate);

// The user's one-shots that replace the built-in sounds: slots 0..7 a track's default sample,
// then eight slots per track for its parts. The lock is held only to copy or swap records,
// so the audio thread may read while a file is being decoded.
class SampleBank
{
public:
    static constexpr int numSlots = 72;

    static int slotIndex(int type, int variant) noexcept;

    SampleSlot getSample(int type, int variant) const;
    bool loadSample(int type, const juce::File& file, int variant);
    void clearSample(int type, int variant);

    // Frees the replaced records that no voice plays any more. Loads and clears do it too;
    // the owner calls it now and then from the message thread.
    void releaseRetiredSamples();

private:
    friend std::shared_ptr<SampleBank> snapshotSampleBank(const SampleBank& live);

    void retire(SampleSlot old);
    void pruneRetired();

    mutable std::recursive_mutex lock;
    std::array<SampleSlot, numSlots> slots;

    // A voice keeps playing the record it copied after its slot has changed, and it must
    // never be the one to drop the last reference, since that would free the buffer on the
    // audio thread. Replaced records wait here until nothing else holds their buffer; only
    // the threads that load and clear touch this list.
    std::mutex retireLock;
    std::vector<SampleSlot> retired;
};

// A private bank for an export: the live slots copied in order, buffers shared.
std::shared_ptr<SampleBank> snapshotSampleBank(const SampleBank& live);
