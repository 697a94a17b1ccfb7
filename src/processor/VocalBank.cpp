/*
 * Records mono vocal takes from an input of its own, keeps one per lane and mixes them into the
 * song. A recording runs from startRecording, which sizes a capture buffer, through captureInput,
 * which fills it, to finishCaptureLocked, which swaps it into the lane's take. Playback, export
 * and saving read the takes under one lock; methods ending in Locked, and isAudible, expect the
 * caller to hold it. A lane must be added before it can record, load or be edited.
 * prepareInputBuffer supplies the host rate that recording lengths are worked out from.
 */
#include "processor/VocalBank.h"

#include "project/ProjectFolder.h"
#include "sound/SampleBank.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace
{
// Floor for the length of a recording, used when the start lies at or past the loop's end.
constexpr double minimumRecordingSeconds = 0.1;
constexpr int takeBitsPerSample = 24;
constexpr int takeWriteBufferBytes = 32768;

class DeviceVocalInput final : public VocalInput
{
public:
    std::optional<double> open() override
    {
        // Asks for one input and no outputs, with no saved setup and no fallback to another device
        // on failure.
        const auto error = manager.initialise(1, 0, nullptr, false);
        auto* device = manager.getCurrentAudioDevice();
        // A device can open without an error and still have no active input channel, which would
        // record nothing, so that counts as a failure too.
        if (error.isNotEmpty() || device == nullptr || device->getActiveInputChannels().countNumberOfSetBits() == 0)
        {
            manager.closeAudioDevice();
            return std::nullopt;
        }
        return device->getCurrentSampleRate();
    }

    void startCallbacks(juce::AudioIODeviceCallback& callback) override { manager.addAudioCallback(&callback); }

    void close(juce::AudioIODeviceCallback& callback) override
    {
        // The callback is detached before the device closes, so no block reaches the bank once
        // this returns.
        manager.removeAudioCallback(&callback);
        manager.closeAudioDevice();
    }

private:
    juce::AudioDeviceManager manager;
};

// The first lane carries no number: lane 0 is "VOCALS", lane 1 is "VOCAL 2".
juce::String laneName(int lane) { return lane == 0 ? juce::String("VOCALS") : "VOCAL " + juce::String(lane + 1); }
} // namespace

std::unique_ptr<VocalInput> makeDeviceVocalInput() { return std::make_unique<DeviceVocalInput>(); }

VocalBank::VocalBank(std::unique_ptr<VocalInput> source) : input(std::move(source)) {}

// The input may still hold this object as its callback, so it is closed before any member is
// destroyed.
VocalBank::~VocalBank() { stopRecording(); }

void VocalBank::useInput(std::unique_ptr<VocalInput> source)
{
    // Runs on the old input, the one that holds the callback, before it is replaced.
    stopRecording();
    input = std::move(source);
}

int VocalBank::addLane()
{
    const int n = laneCount.load();
    if (n >= maxLanes)
        return -1;
    // Declared outside the locked block, so the audio left from an earlier use of the slot is
    // freed after the lock is gone.
    juce::AudioBuffer<float> released;
    {
        const juce::ScopedLock sl(lock);
        emptyTakeLocked(n, released);
        takes[(size_t) n].muted.store(false);
        takes[(size_t) n].name = laneName(n);
    }
    // The count is raised last: until then the lane is not valid and mixInto does not visit it, so
    // a half-reset slot is never played.
    laneCount.store(n + 1);
    return n;
}

// Takes are emptied into a buffer the caller frees after the lock is released.
void VocalBank::emptyTakeLocked(int lane, juce::AudioBuffer<float>& released)
{
    auto& take = takes[(size_t) lane];
    std::swap(take.audio, released);
    // Name, mute and sample rate stay as they were; addLane resets the first two when it hands the
    // slot out again.
    take.recorded.store(false);
    take.offsetSeconds = 0.0;
}

void VocalBank::clearAll()
{
    // Stopping comes first because it turns a partial recording into a take, which must then be
    // emptied with the rest.
    stopRecording();
    // Locals are destroyed in reverse order, so declaring the buffers before the lock means they
    // are freed after it is released. The same order matters in clearLane, stopRecording and
    // loadTake.
    std::array<juce::AudioBuffer<float>, maxLanes> released;
    const juce::ScopedLock sl(lock);
    for (int lane = 0; lane < maxLanes; ++lane)
        emptyTakeLocked(lane, released[(size_t) lane]);
    laneCount.store(0);
}

void VocalBank::clearLane(int lane)
{
    if (!isValidLane(lane))
        return;
    // A recording on another lane carries on; one on this lane would otherwise deliver its samples
    // after the lane was cleared.
    if (recordingLane.load() == lane)
        stopRecording();
    juce::AudioBuffer<float> released;
    const juce::ScopedLock sl(lock);
    emptyTakeLocked(lane, released);
}

juce::String VocalBank::getLaneName(int lane) const
{
    if (!isValidLane(lane))
        return {};
    const juce::ScopedLock sl(lock);
    return takes[(size_t) lane].name;
}

double VocalBank::getTakeOffset(int lane) const
{
    if (!isValidLane(lane))
        return 0.0;
    const juce::ScopedLock sl(lock);
    return takes[(size_t) lane].offsetSeconds;
}

void VocalBank::setTakeOffset(int lane, double seconds)
{
    // A take being recorded is placed where its recording started.
    if (!isValidLane(lane) || recordingLane.load() >= 0)
        return;
    const juce::ScopedLock sl(lock);
    // Offsets are held to 0 to 600 seconds: -3 becomes 0 and 700 becomes 600. NaN and infinity
    // become 0, since a clamp cannot be relied on to catch NaN.
    takes[(size_t) lane].offsetSeconds = std::isfinite(seconds) ? juce::jlimit(0.0, maxOffsetSeconds, seconds) : 0.0;
}

bool VocalBank::isLaneMuted(int lane) const noexcept { return isValidLane(lane) && takes[(size_t) lane].muted.load(); }

void VocalBank::toggleLaneMute(int lane) noexcept
{
    if (isValidLane(lane))
        takes[(size_t) lane].muted.store(!takes[(size_t) lane].muted.load());
}

bool VocalBank::hasAudioLocked(int lane) const noexcept
{
    const auto& take = takes[(size_t) lane];
    // The flag is checked as well as the size, because startRecording clears it while the previous
    // audio still sits in the buffer.
    return take.recorded.load() && take.audio.getNumChannels() > 0 && take.audio.getNumSamples() > 0;
}

bool VocalBank::hasAudio(int lane) const
{
    if (!isValidLane(lane))
        return false;
    const juce::ScopedLock sl(lock);
    return hasAudioLocked(lane);
}

double VocalBank::takeLengthSeconds(int lane) const
{
    if (!isValidLane(lane))
        return 0.0;
    const juce::ScopedLock sl(lock);
    const auto& take = takes[(size_t) lane];
    return take.sampleRate > 0.0 ? take.audio.getNumSamples() / take.sampleRate : 0.0;
}

std::array<float, VocalBank::waveformPoints> VocalBank::getTakeWaveform(int lane) const
{
    std::array<float, waveformPoints> points {};
    if (!isValidLane(lane))
        return points;
    const juce::ScopedLock sl(lock);
    if (!hasAudioLocked(lane))
        return points;
    const auto& audio = takes[(size_t) lane].audio;
    const auto n = (juce::int64) audio.getNumSamples();
    const float* samples = audio.getReadPointer(0);
    for (int k = 0; k < waveformPoints; ++k)
    {
        // The product is 64-bit, so long takes don't overflow. With 1000 samples, point 0 covers
        // samples 0 to 14 and point 1 covers 15 to 30. A take shorter than 64 samples leaves some
        // spans empty, and those points stay 0.
        const auto from = (int) (k * n / waveformPoints);
        const auto to = (int) ((k + 1) * n / waveformPoints);
        float peak = 0.0f;
        for (int i = from; i < to; ++i)
            peak = std::max(peak, std::abs(samples[i]));
        points[(size_t) k] = juce::jlimit(0.0f, 1.0f, peak);
    }
    return points;
}

juce::String VocalBank::getLastError() const
{
    const juce::ScopedLock sl(lock);
    return lastError;
}

void VocalBank::startRecording(int lane, int loopSamples, double startSeconds)
{
    if (!isValidLane(lane))
        return;
    if (recordingLane.load() >= 0)
        stopRecording();

    {
        const juce::ScopedLock sl(lock);
        lastError.clear();
    }
    // Opening a device can take a long time: no lock is held meanwhile, so the audio
    // thread keeps mixing the other lanes.
    const auto rate = input->open();
    if (!rate.has_value() || *rate <= 0.0)
    {
        const juce::ScopedLock sl(lock);
        lastError = microphoneUnavailable;
        return;
    }

    inputSampleRate = *rate;
    // loopSamples counts host samples, while the buffer is sized at the input's rate, so the
    // length goes through seconds. 384000 samples at 48000 Hz are 8 s; starting at 2 s leaves 6 s,
    // or 264600 samples from a 44100 Hz input.
    const double seconds = std::max(loopSamples / hostSampleRate - startSeconds, minimumRecordingSeconds);
    const int target = std::max(1, (int) std::ceil(seconds * inputSampleRate));
    // The whole recording is allocated here, so the device thread only ever copies.
    juce::AudioBuffer<float> fresh(1, target);
    fresh.clear();
    {
        const juce::ScopedLock sl(lock);
        auto& take = takes[(size_t) lane];
        take.offsetSeconds = juce::jlimit(0.0, maxOffsetSeconds, startSeconds);
        take.sampleRate = inputSampleRate;
        // Audio left over from an earlier recording moves into fresh and is freed on return,
        // outside the lock.
        std::swap(captureBuffer, fresh);
        captureTarget = target;
        capturedSamples = 0;
        take.recorded.store(false);
    }
    // Set only once buffer, target and count are ready, because captureInput drops every block
    // while this is negative. Callbacks start after it, so the first block is kept.
    recordingLane.store(lane);
    input->startCallbacks(*this);
}

// The captured samples become the take by swapping buffers, so a recording that completes
// on the device thread allocates nothing; the take's old audio waits in the capture buffer
// until the message thread releases it.
void VocalBank::finishCaptureLocked(int lane, int samples)
{
    // Shrinks to the captured length, keeping the samples and the existing allocation.
    captureBuffer.setSize(1, samples, true, false, true);
    auto& take = takes[(size_t) lane];
    std::swap(take.audio, captureBuffer);
    take.recorded.store(true);
    // A zero target makes captureInput turn away further blocks, so the old audio now in the
    // capture buffer is not written over.
    captureTarget = 0;
    capturedSamples = 0;
}

void VocalBank::stopRecording()
{
    // The input is closed before the lock is taken, so a callback waiting for the lock can finish.
    // This runs even when no recording is active, as a recording that filled its buffer leaves the
    // input open.
    input->close(*this);
    const int old = recordingLane.exchange(-1);
    juce::AudioBuffer<float> released;
    const juce::ScopedLock sl(lock);
    if (old >= 0)
    {
        // A recording stopped early keeps what arrived. If nothing did, the lane counts as empty,
        // since startRecording cleared its flag.
        const int n = std::min(captureTarget, capturedSamples);
        if (n > 0)
            finishCaptureLocked(old, n);
    }
    std::swap(captureBuffer, released);
    captureTarget = 0;
    capturedSamples = 0;
}

void VocalBank::audioDeviceIOCallbackWithContext(const float* const* inputChannelData, int numInputChannels,
                                                 float* const* outputChannelData, int numOutputChannels,
                                                 int numSamples, const juce::AudioIODeviceCallbackContext&)
{
    // Output buffers may hold leftover data, so they are silenced even when there is no input to
    // capture.
    for (int c = 0; c < numOutputChannels; ++c)
        if (outputChannelData[c] != nullptr)
            juce::FloatVectorOperations::clear(outputChannelData[c], numSamples);
    if (numInputChannels < 1 || inputChannelData[0] == nullptr)
        return;
    // AudioBuffer wants a non-const pointer even to wrap existing memory; the wrapper is const and
    // copies nothing, so the device's samples are only read.
    float* channel = const_cast<float*>(inputChannelData[0]);
    const juce::AudioBuffer<float> firstChannel(&channel, 1, numSamples);
    captureInput(firstChannel);
}

void VocalBank::captureInput(const juce::AudioBuffer<float>& in)
{
    const int lane = recordingLane.load();
    if (lane < 0)
        return;
    const juce::ScopedLock sl(lock);
    // The lane is checked again under the lock, because the recording may have been stopped or
    // moved to another lane while this thread waited.
    if (recordingLane.load() != lane || captureTarget <= 0 || in.getNumSamples() <= 0 || in.getNumChannels() <= 0)
        return;

    const int remaining = captureTarget - capturedSamples;
    if (remaining <= 0)
    {
        recordingLane.store(-1);
        if (capturedSamples > 0)
            finishCaptureLocked(lane, capturedSamples);
        return;
    }

    // The last block is cut to fit: with a target of 1000 and 900 captured, a block of 256 gives
    // 100 samples and completes the take.
    const int n = std::min(remaining, in.getNumSamples());
    float* dest = captureBuffer.getWritePointer(0, capturedSamples);
    if (in.getNumChannels() == 1)
    {
        juce::FloatVectorOperations::copy(dest, in.getReadPointer(0), n);
    }
    else
    {
        // Two or more channels become the average of the first two, so 0.8 and 0.4 give 0.6 and
        // the sum cannot exceed the louder input.
        juce::FloatVectorOperations::copyWithMultiply(dest, in.getReadPointer(0), 0.5f, n);
        juce::FloatVectorOperations::addWithMultiply(dest, in.getReadPointer(1), 0.5f, n);
    }
    capturedSamples += n;
    if (capturedSamples >= captureTarget)
    {
        recordingLane.store(-1);
        finishCaptureLocked(lane, captureTarget);
    }
}

// The caller holds the lock. Mute wins over solo, and once hasAnySolo reports a solo, only lanes
// with their own vocalSolo flag pass.
bool VocalBank::isAudible(int lane, const SoloFlags& solo) const noexcept
{
    return hasAudioLocked(lane) && !takes[(size_t) lane].muted.load()
        && (!hasAnySolo(solo) || solo.vocalSolo[(size_t) lane]);
}

void VocalBank::mixInto(juce::AudioBuffer<float>& output, double positionBeats, double tempo, double rate,
                        const SoloFlags& solo, FxProcessor* rack) noexcept
{
    if (laneCount.load() == 0 || rate <= 0.0 || tempo <= 0.0)
        return;
    const juce::ScopedTryLock sl(lock);
    if (!sl.isLocked())
        return;
    // Takes are placed in seconds, so the beat position is converted at the current tempo: beat 16
    // at 120 BPM is 8 s.
    const double songSeconds = positionBeats * 60.0 / tempo;
    const int count = laneCount.load();
    for (int lane = 0; lane < count; ++lane)
        if (isAudible(lane, solo))
            mixLaneLocked(lane, output, songSeconds, rate, rack);
}

void VocalBank::mixLaneLocked(int lane, juce::AudioBuffer<float>& output, double songSeconds, double rate,
                              FxProcessor* rack) noexcept
{
    const int channels = output.getNumChannels();
    const int n = output.getNumSamples();
    // Prepared for the largest block, so only a change of shape reaches the allocator.
    if (mixScratch.getNumChannels() != channels || mixScratch.getNumSamples() != n)
        mixScratch.setSize(channels, n, false, false, true);
    mixScratch.clear();

    const auto& take = takes[(size_t) lane];
    const float* samples = take.audio.getReadPointer(0);
    // Interpolation reads samples[i + 1], so positions stop short of the last sample. A one-sample
    // take has last at 0 and gives no output.
    const int last = take.audio.getNumSamples() - 1;
    bool wrote = false;
    for (int j = 0; j < n; ++j)
    {
        // Converts each output sample's song time to a fractional index at the take's own rate,
        // which also resamples. At 10 s with an offset of 8 s and a 44100 Hz take, the index is
        // 88200; at a 48000 Hz output it advances by about 0.919 per sample.
        const double p = (songSeconds + j / rate - take.offsetSeconds) * take.sampleRate;
        if (p < 0.0 || p >= (double) last)
            continue;
        const int i = (int) p;
        const auto frac = (float) (p - i);
        const float value = samples[i] + (samples[i + 1] - samples[i]) * frac;
        for (int c = 0; c < channels; ++c)
            mixScratch.setSample(c, j, value);
        wrote = true;
    }
    // When the take doesn't reach into this block, the rack is not called and nothing is added.
    if (!wrote)
        return;
    if (rack != nullptr)
        rack->process(rackChannelBase + lane, -1, mixScratch);
    for (int c = 0; c < channels; ++c)
        output.addFrom(c, 0, mixScratch, c, 0, n);
}

VocalBank::ExportedTake VocalBank::copyTakeLocked(int lane) const
{
    const auto& take = takes[(size_t) lane];
    // Offset and rate are copied even for an empty lane, so a project can keep its placement.
    ExportedTake copy { lane, take.offsetSeconds, take.sampleRate, {} };
    if (hasAudioLocked(lane))
        copy.audio.makeCopyOf(take.audio);
    return copy;
}

std::vector<VocalBank::ExportedTake> VocalBank::collectTakesForExport(const SoloFlags& solo) const
{
    std::vector<ExportedTake> list;
    const juce::ScopedLock sl(lock);
    for (int lane = 0; lane < laneCount.load(); ++lane)
        if (isAudible(lane, solo))
            list.push_back(copyTakeLocked(lane));
    return list;
}

std::optional<VocalBank::ExportedTake> VocalBank::copyTake(int lane) const
{
    if (!isValidLane(lane))
        return std::nullopt;
    const juce::ScopedLock sl(lock);
    return copyTakeLocked(lane);
}

void VocalBank::setTake(int lane, juce::AudioBuffer<float> audio, double sampleRate, double offsetSeconds)
{
    if (!isValidLane(lane))
        return;
    const juce::ScopedLock sl(lock);
    // The old audio ends up in the by-value parameter, which outlives the lock and is freed after
    // it.
    installTakeLocked(lane, audio, sampleRate);
    takes[(size_t) lane].offsetSeconds =
        std::isfinite(offsetSeconds) ? juce::jlimit(0.0, maxOffsetSeconds, offsetSeconds) : 0.0;
}

// The old audio comes back in `audio`, for the caller to free once the lock is released.
void VocalBank::installTakeLocked(int lane, juce::AudioBuffer<float>& audio, double sampleRate)
{
    auto& take = takes[(size_t) lane];
    std::swap(take.audio, audio);
    take.recorded.store(take.audio.getNumChannels() > 0 && take.audio.getNumSamples() > 0);
    // An unusable rate leaves the lane's previous one in place, so the rate that mixLaneLocked
    // multiplies by stays positive.
    if (sampleRate > 1.0)
        take.sampleRate = sampleRate;
}

bool VocalBank::loadTake(int lane, const juce::File& file)
{
    if (!isValidLane(lane) || file.getFullPathName().isEmpty() || file.isDirectory())
        return false;
    constexpr safe_audio::Limits takeLimits { 8, project_folder::maxVocalSamples, project_folder::minVocalRate,
                                              project_folder::maxVocalRate };
    const auto reader = openBasicFormatReader(file, takeLimits);
    // Only takes a project can keep: a lane never holds audio that its next save would lose.
    if (reader == nullptr || !project_folder::keepsVocalTake(reader->sampleRate, reader->lengthInSamples))
        return false;

    // Decoded before the lock is taken: reading a file never holds the audio thread up.
    const auto length = (int) juce::jlimit<juce::int64>(1, std::numeric_limits<int>::max(), reader->lengthInSamples);
    juce::AudioBuffer<float> audio(1, length);
    audio.clear();
    // Only the left channel is read, since a take is mono; a stereo file loads as its left side.
    reader->read(&audio, 0, length, 0, true, false);
    const double rate = reader->sampleRate;

    const juce::ScopedLock sl(lock);
    // The lane's offset is left alone, so a loaded file plays from where the previous take was
    // placed.
    installTakeLocked(lane, audio, rate);
    return true;
}

juce::String VocalBank::saveTake(int lane, const juce::File& file) const
{
    // Works on a copy, so the lock is not held during the disk writes.
    const auto take = copyTake(lane);
    if (!take.has_value() || take->audio.getNumSamples() == 0)
        return {};

    // FileOutputStream appends to an existing file, so the old one is removed first.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(file, takeWriteBufferBytes);
    if (!stream->openedOk())
        return {};
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), take->sampleRate, 1, takeBitsPerSample, {}, 0));
    if (writer == nullptr)
        return {};
    stream.release(); // the writer owns and finishes it
    writer->writeFromAudioSampleBuffer(take->audio, 0, take->audio.getNumSamples());
    // Destroying the writer completes the WAV header and closes the file, so it comes before the
    // check that the file exists.
    writer.reset();
    return file.existsAsFile() ? file.getFullPathName() : juce::String();
}

void VocalBank::prepareInputBuffer(double sampleRate, int blockSize)
{
    const juce::ScopedLock sl(lock);
    // Two channels cover the stereo output, and at least one sample is kept for a block size of
    // zero or less.
    mixScratch.setSize(2, std::max(blockSize, 1));
    hostSampleRate = sampleRate > 1.0 ? sampleRate : 44100.0;
}
