/*
 * Holds the current take and plays it. finishTake builds a complete new take on the worker thread
 * and swaps it in, while the audio thread mixes it through renderTake and control calls change
 * gains, mutes and position. takeLock guards the audio, mixer, tag and position; statusLock guards
 * the status text, path and take information. Atomics carry the loaded and playing flags and the
 * playhead. renderTake only tries takeLock and outputs silence when it is taken, so holders must
 * keep their work short.
 */
#include "generation/NeuralBeatEngine.h"

#include "core/SafeAudioFile.h"
#include "core/SafeJson.h"
#include "generation/AudioAnalysis.h"
#include "generation/TakeFiles.h"
#include "generation/TakeToBeat.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace
{
// Both playback paths pass this with -1, so they ask the mixer for the same mix with or without
// effects.
constexpr int wholeMix = 8;
constexpr double keyWindowSeconds = 20.0;

float clampedDb(float db) { return juce::jlimit(TakeMixer::minDb, TakeMixer::maxDb, db); }

// A negative part stands for the whole track and matches each of its parts.
bool partMatches(const TakeMixerPart& p, int track, int part)
{
    return p.track == track && (part < 0 || p.part == part);
}

double windowRms(const juce::AudioBuffer<float>& audio, int channel, int start, int length)
{
    const float* v = audio.getReadPointer(channel, start);
    double sum = 0.0;
    for (int i = 0; i < length; ++i)
        sum += (double) v[i] * (double) v[i];
    // An empty window gives 0 instead of dividing by zero.
    return length > 0 ? std::sqrt(sum / length) : 0.0;
}
} // namespace

NeuralBeatEngine::NeuralBeatEngine(juce::File folder) : juce::Thread("ZARVIK AI Audio"), rendererFolder(std::move(folder))
{
    tag.sampleRate = 44100.0;
    // Two channels with no samples: startTakePlayback and renderTake both treat this length as
    // nothing to play.
    takeAudio.setSize(2, 0);
}

NeuralBeatEngine::~NeuralBeatEngine()
{
    // The worker uses the engine's members, so it must end before they are destroyed. The notify
    // cuts short a wait between polls, and -1 waits without a time limit, so the thread is not
    // killed halfway through a file or while holding a lock.
    signalThreadShouldExit();
    notify();
    stopThread(-1);
}

void NeuralBeatEngine::setLimits(const Limits& newLimits)
{
    // The limits are read without a lock by the worker, so a change during a job is ignored.
    if (!isThreadRunning())
        limits = newLimits;
}

juce::String NeuralBeatEngine::getStatusText() const
{
    const juce::ScopedLock lock(statusLock);
    return statusText;
}

void NeuralBeatEngine::setStatusText(const juce::String& text)
{
    const juce::ScopedLock lock(statusLock);
    statusText = text;
}

juce::var NeuralBeatEngine::getTakeInfo() const
{
    const juce::ScopedLock lock(statusLock);
    // Copying a var shares its object. The clone gives the caller its own, which stays valid and
    // unchanged when the engine publishes another take.
    return takeInfo.isObject() ? takeInfo.clone() : takeInfo;
}

juce::String NeuralBeatEngine::getTakeAudioFile() const
{
    const juce::ScopedLock lock(statusLock);
    return takeAudioFile;
}

juce::File NeuralBeatEngine::getTakeFile(const juce::String& name) const
{
    const auto path = getTakeAudioFile();
    if (path.isEmpty() || !juce::File::isAbsolutePath(path))
        return {};
    return juce::File(path).getParentDirectory().getChildFile(name);
}

void NeuralBeatEngine::unloadTake() noexcept
{
    // Takes no lock, so the take's memory is kept and merely stops being rendered.
    // startTakePlayback can bring it back.
    takePlaying.store(false);
    takeLoaded.store(false);
}

void NeuralBeatEngine::startTakePlayback()
{
    const juce::ScopedLock lock(takeLock);
    const int length = takeAudio.getNumSamples();
    if (length < 1)
        return;
    // Playback ends at length - 1, because interpolation needs a following sample. Starting from
    // there rewinds to 0; elsewhere it resumes where it stopped.
    if (playPosition >= (double) (length - 1))
    {
        playPosition = 0.0;
        playheadSeconds.store(0.0);
    }
    takeLoaded.store(true);
    takePlaying.store(true);
}

void NeuralBeatEngine::setTakePosition(double seconds)
{
    const juce::ScopedLock lock(takeLock);
    // The position is kept within 0 and length - 1, or at 0 for an empty take. The finite test is
    // needed because a NaN would pass through the clamp and later become a sample index.
    const double last = std::max((double) takeAudio.getNumSamples() - 1.0, 0.0);
    const double position = seconds * takeSampleRate;
    playPosition = std::isfinite(position) ? juce::jlimit(0.0, last, position) : 0.0;
    playheadSeconds.store(playPosition / takeSampleRate);
}

// A negative part sets the track's group gain, which is stored in each of its parts and not in a
// separate record. Writing all of them lets getPartGainDb answer from the first match. Non-finite
// values are dropped, others clamped to the mixer's range.
void NeuralBeatEngine::setPartGainDb(int track, int part, float db)
{
    if (!std::isfinite(db))
        return;
    const juce::ScopedLock lock(takeLock);
    for (auto& p : takeMixer.parts)
    {
        if (p.track != track)
            continue;
        if (part < 0)
            p.groupDb = clampedDb(db);
        else if (p.part == part)
            p.db = clampedDb(db);
    }
}

float NeuralBeatEngine::getPartGainDb(int track, int part) const
{
    const juce::ScopedLock lock(takeLock);
    for (const auto& p : takeMixer.parts)
        if (partMatches(p, track, part))
            return part < 0 ? p.groupDb : p.db;
    return 0.0f;
}

TakeMixer NeuralBeatEngine::copyTakeMixer() const
{
    const juce::ScopedLock lock(takeLock);
    return takeMixer;
}

ProducerTag NeuralBeatEngine::copyProducerTag() const
{
    const juce::ScopedLock lock(takeLock);
    return tag;
}

bool NeuralBeatEngine::applyInstrumentChoices(const TakeMixer& edited, const juce::String& takeAudioPath)
{
    // The path check and the takeAudio check below both make sure that the edited copy belongs to
    // the loaded take. getTakeAudioFile has released statusLock before takeLock is taken, so the
    // two are not nested.
    if (isThreadRunning() || takeAudioPath != getTakeAudioFile())
        return false;
    const juce::ScopedLock lock(takeLock);
    if (edited.takeAudio == nullptr || edited.takeAudio != takeMixer.takeAudio)
        return false;
    // Only the sound of a part is copied. Gains and mutes stay live, so changes made to them while
    // the copy was being edited are not undone.
    for (const auto& source : edited.parts)
        for (auto& live : takeMixer.parts)
            if (live.track == source.track && live.part == source.part)
            {
                live.audio = source.audio;
                live.stemBackup = source.stemBackup;
                live.replacement = source.replacement;
                live.instrument = source.instrument;
                live.pluginXml = source.pluginXml;
                live.pluginState = source.pluginState;
            }
    return true;
}

juce::var NeuralBeatEngine::saveInstrumentMix() const
{
    const juce::ScopedLock lock(takeLock);
    return takeMixer.toVar();
}

void NeuralBeatEngine::applyMuteSolo(const SoloFlags& solo)
{
    const juce::ScopedLock lock(takeLock);
    takeMixer.applyMuteSolo(solo);
}

bool NeuralBeatEngine::isMuted(int track, int part) const
{
    const juce::ScopedLock lock(takeLock);
    for (const auto& p : takeMixer.parts)
        if (partMatches(p, track, part))
            return part < 0 ? p.groupMute : p.mute;
    return false;
}

void NeuralBeatEngine::toggleMute(int track, int part)
{
    const juce::ScopedLock lock(takeLock);
    if (takeMixer.parts.empty())
        return;
    // The new state is the opposite of the first match and is then written to all matches, so they
    // end up equal instead of each flipping. If the first match is not muted, all become muted.
    bool muted = true;
    for (const auto& p : takeMixer.parts)
        if (partMatches(p, track, part))
        {
            muted = !(part < 0 ? p.groupMute : p.mute);
            break;
        }
    for (auto& p : takeMixer.parts)
    {
        if (p.track != track)
            continue;
        if (part < 0)
            p.groupMute = muted;
        else if (p.part == part)
            p.mute = muted;
    }
}

float NeuralBeatEngine::getTrackGainDb(int track) const { return getPartGainDb(track, -1); }

void NeuralBeatEngine::setTrackGainDb(int track, float db) { setPartGainDb(track, -1, db); }

juce::String NeuralBeatEngine::getPartSampleName(int track, int part) const
{
    // Only the two names are copied under the lock, which the audio thread must find free.
    juce::String instrument, replacement;
    {
        const juce::ScopedLock lock(takeLock);
        for (const auto& p : takeMixer.parts)
            if (partMatches(p, track, part) && p.replacement.isNotEmpty())
            {
                instrument = p.instrument;
                replacement = p.replacement;
                break;
            }
    }
    if (replacement.isEmpty())
        return {};
    // With no instrument name the file name serves: a replacement ending in "Snare 4.wav" gives
    // "Snare 4".
    return instrument.isNotEmpty() ? instrument : juce::File(replacement).getFileNameWithoutExtension();
}

//==============================================================================
bool NeuralBeatEngine::loadSavedTake(const juce::File& takeFolder, const juce::var& savedInstrumentMix)
{
    if (isThreadRunning())
        return false;
    // Checked here so that the caller gets an immediate refusal; runLocal reads the contents
    // later.
    if (!takeFolder.getChildFile("result.json").existsAsFile())
    {
        setStatusText("Saved audio is missing. Generate a new beat.");
        return false;
    }
    adjustRequest = false;
    recoveryRequest = false;
    requestFile = takeFolder.getChildFile("request.json");
    // The clone keeps later changes by the caller out of the running job. A void mix falls back to
    // the take's instrument-mix.json.
    heldInstrumentMix = savedInstrumentMix.isObject() ? savedInstrumentMix.clone() : juce::var();
    loadSavedRequest = true;
    setStatusText("Loading saved audio...");
    startThread();
    return true;
}

// An empty File means no usable entry. Whether the file still exists is left to the caller, which
// lets generate() tell a missing reference from an unset one.
juce::File NeuralBeatEngine::getReferenceAudio(const juce::String& family) const
{
    if (family.isEmpty())
        return {};
    const auto list = take_files::readJsonObject(rendererFolder.getChildFile("audio-references.json"));
    const auto path = list.getProperty(juce::Identifier(family), {}).toString();
    if (path.isEmpty() || !juce::File::isAbsolutePath(path))
        return {};
    return juce::File(path);
}

bool NeuralBeatEngine::setReferenceAudio(const juce::String& family, const juce::File& file)
{
    if (family.isEmpty())
        return false;
    const bool clearing = file == juce::File();
    if (!clearing && (!file.existsAsFile() || file.getSize() > maxReferenceBytes))
        return false;
    const auto target = rendererFolder.getChildFile("audio-references.json");
    // The whole list is read and written back, so entries of other families survive. Clearing
    // stores an empty path, which getReferenceAudio reads as no reference.
    auto list = take_files::readJsonObject(target);
    list.getDynamicObject()->setProperty(family, clearing ? juce::String() : file.getFullPathName());
    return take_files::writeJsonFile(target, list);
}

//==============================================================================
void NeuralBeatEngine::finishTake(const juce::File& takeFolder, const juce::var& result, const juce::var& transcription,
                                  bool tracksOnly)
{
    const auto path = result.getProperty("path", {}).toString();
    if (path.isEmpty())
        return setStatusText("Renderer returned no audio.");

    // The take's audio lies directly in its folder, where its instrument renders go beside it.
    const auto audioFile = take_files::fileInTake(takeFolder, path);
    const auto reader = audioFile.getParentDirectory() == takeFolder
                            ? safe_audio::openReader(audioFile, TakeMixer::fileLimits)
                            : nullptr;
    // The length is checked before it is narrowed to int and used to allocate. The negated
    // comparison also rejects a NaN sample rate.
    if (reader == nullptr || reader->lengthInSamples < 1 || reader->lengthInSamples > TakeMixer::maxFileFrames
        || !(reader->sampleRate > 0.0))
        return setStatusText("Could not read rendered audio.");

    const int length = (int) reader->lengthInSamples;
    const double rate = reader->sampleRate;
    juce::AudioBuffer<float> audio(2, length);
    // With both channel flags set, JUCE copies a mono file into both channels.
    if (!reader->read(&audio, 0, length, 0, true, true))
        return setStatusText("Audio read failed.");

    juce::var info(new juce::DynamicObject());
    auto* fields = info.getDynamicObject();
    fields->setProperty("render", result);
    const auto requestOnDisk = safe_json::parseFile(requestFile, take_files::maxJsonBytes);
    fields->setProperty("request", requestOnDisk.isObject() ? requestOnDisk : juce::var());
    fields->setProperty("folder", takeFolder.getFullPathName());
    fields->setProperty("transcription", transcription);
    fields->setProperty("seconds", (double) length / rate);

    KeyDetector detector(rate);
    // Capping the window at a third of the take keeps the three windows from overlapping. A 180
    // second take is sampled for 20 seconds from 0, 80 and 160; a 30 second take for 10 seconds
    // from 0, 10 and 20.
    const int window = (int) std::min<juce::int64>((juce::int64) (keyWindowSeconds * rate), length / 3);
    for (const int start : { 0, (length - window) / 2, length - window })
    {
        // The louder channel is used alone, so opposite phases cannot cancel as they could in a
        // mono sum. Equal levels choose channel 0.
        const int channel = windowRms(audio, 1, start, window) > windowRms(audio, 0, start, window) ? 1 : 0;
        const float* v = audio.getReadPointer(channel, start);
        for (int i = 0; i < window; ++i)
        {
            // Cancellation is tested once per detector frame, not per sample.
            if (i % KeyDetector::frameSize == 0 && threadShouldExit())
                return setStatusText("Cancelled");
            detector.pushSample(v[i]);
        }
    }
    const auto key = detector.estimate();
    if (key.key >= 0)
    {
        fields->setProperty("estimatedKey", keyName(key.key) + (key.minor ? " minor" : " major"));
        fields->setProperty("keyConfidence", key.confidence);
    }
    // A key given in the result replaces the detected name, while keyConfidence still describes
    // the detection.
    const auto editKey = result.getProperty("edit_key", {}).toString();
    if (editKey.isNotEmpty())
        fields->setProperty("estimatedKey", editKey);

    TakeMixer mixer;
    mixer.buildFromTake(info, audio, rate);
    // When only tracks arrive, the live mix is taken, because the user may have changed it since
    // the audio became playable. Otherwise a mix handed to loadSavedTake goes before the one in
    // the take folder.
    juce::var mix;
    if (tracksOnly)
        mix = saveInstrumentMix();
    else if (heldInstrumentMix.isObject())
        mix = heldInstrumentMix;
    else
        mix = take_files::readJsonObject(takeFolder.getChildFile("instrument-mix.json"));
    mixer.fromVar(mix);

    ProducerTag newTag;
    if (!tracksOnly)
    {
        newTag = buildProducerTag(audio, rate, beatFromNeuralTake(info).bpm);
        if (newTag.clipIndex < 0 || newTag.audio.getNumSamples() == 0)
            return setStatusText("Could not prepare producer tag; beat not loaded.");
    }
    const bool success = (bool) transcription.getProperty("success", false);

    {
        // Swapping keeps the lock short: the old buffers move into the locals and are freed after
        // it is released. The current solo state is applied to the new mixer before it goes live.
        const juce::ScopedLock lock(takeLock);
        if (!tracksOnly)
        {
            takePlaying.store(false);
            std::swap(tag, newTag);
        }
        mixer.applyMuteSolo(takeMixer.soloState);
        std::swap(takeMixer, mixer);
        std::swap(takeAudio, audio);
        takeSampleRate = rate;
        if (!tracksOnly)
        {
            playPosition = 0.0;
            playheadSeconds.store(0.0);
        }
        takeLengthSeconds.store((double) length / rate);
        takeLoaded.store(true);
    }
    {
        // Taken after takeLock is released, so the two locks are not nested here. The first pass
        // of a fresh take has no transcription, so its MIDI message stands only until the job sets
        // its next status.
        const juce::ScopedLock lock(statusLock);
        takeAudioFile = audioFile.getFullPathName();
        takeInfo = info;
        statusText = success ? "100% complete | Ready - press Play"
                             : "AUDIO | MIDI unavailable - see transcription.log | Press Play";
    }
    // Must stay last, since the jobs compare this count to learn whether the take was published.
    ++generationCount;
}

//==============================================================================
bool NeuralBeatEngine::renderTake(juce::AudioBuffer<float>& buffer, double outputSampleRate, float gain,
                                  PluginFxRack* rack) noexcept
{
    // False means no take is loaded and the buffer is untouched. True means the take owns this
    // block, even when it is silent.
    if (!takeLoaded.load())
        return false;
    // Clearing comes before the lock attempt, so each early return below leaves silence and not
    // stale samples.
    if (!buffer.hasBeenCleared())
        buffer.clear();

    const juce::ScopedTryLock lock(takeLock);
    if (!lock.isLocked())
        return true;

    const int length = takeAudio.getNumSamples();
    if (!takePlaying.load() || length < 2 || !(outputSampleRate > 0.0))
        return true;

    // Take samples per output sample: a 44100 Hz take on a 48000 Hz device advances 0.91875 each
    // time.
    const double step = takeSampleRate / outputSampleRate;
    // One-pole smoothing with a 5 ms time constant. At 48000 Hz that is 240 samples, after which a
    // gain has covered about 63 percent of its change.
    const float a = (float) (1.0 - std::exp(-1.0 / (outputSampleRate * 0.005)));
    const int n = buffer.getNumSamples();

    if (rack != nullptr && rack->hasAnyActive() && takeMixer.takeAudio != nullptr)
    {
        takeMixer.renderBlock(buffer, playPosition, step, true, *rack, -1, wholeMix);
        // The gain goes on before the tag is added, because addTagSample applies it itself; the
        // other order would apply it twice to the tag.
        buffer.applyGain(gain);
        for (int i = 0; i < n; ++i)
            addTagSample(buffer, i, playPosition + i * step, gain);
        // A whole block is advanced at once and may pass the end, hence the clamp on the reported
        // playhead.
        playPosition += n * step;
        if (playPosition >= (double) (length - 1))
            takePlaying.store(false);
        playheadSeconds.store(std::min(takeLengthSeconds.load(), playPosition / takeSampleRate));
        return true;
    }

    renderTakeDirect(buffer, step, a, gain);
    playheadSeconds.store(playPosition / takeSampleRate);
    return true;
}

void NeuralBeatEngine::renderTakeDirect(juce::AudioBuffer<float>& buffer, double step, float a, float gain) noexcept
{
    const int length = takeAudio.getNumSamples();
    const int channels = buffer.getNumChannels();
    const bool mixed = takeMixer.takeAudio != nullptr;
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        // Stopping at length - 1 keeps index + 1 inside the buffer. The rest of the block is
        // already cleared.
        if (playPosition >= (double) (length - 1))
        {
            takePlaying.store(false);
            return;
        }
        const int index = (int) playPosition;
        const float frac = (float) (playPosition - index);
        // Gains move once per output sample, outside the channel loop, so the channels share one
        // value. The small snap lets a gain reach its target exactly.
        for (auto& p : takeMixer.parts)
        {
            const float target = TakeMixer::targetGain(p);
            p.gain += (target - p.gain) * a;
            if (std::abs(target - p.gain) < 1.0e-5f)
                p.gain = target;
        }
        for (int c = 0; c < channels; ++c)
        {
            float sample;
            if (mixed)
                sample = takeMixer.sampleAt(c, index, frac, true, -1, wholeMix);
            else
            {
                // Output channels beyond the take's last one repeat it. Position 10.25 gives
                // sample 10 plus a quarter of the step to sample 11.
                const float* v = takeAudio.getReadPointer(std::min(c, takeAudio.getNumChannels() - 1));
                sample = v[index] + (v[index + 1] - v[index]) * frac;
            }
            buffer.setSample(c, i, sample * gain);
        }
        addTagSample(buffer, i, playPosition, gain);
        playPosition += step;
    }
}

void NeuralBeatEngine::addTagSample(juce::AudioBuffer<float>& buffer, int index, double takePosition,
                                    float gain) const noexcept
{
    const int tagLength = tag.audio.getNumSamples();
    // The tag is read at take positions and therefore follows seeking. With startSample 88200,
    // position 88200.5 gives t = 0.5, halfway between its first two samples. Outside the tag
    // nothing is added.
    const double t = takePosition - tag.startSample;
    if (tagLength < 2 || t < 0.0 || t >= (double) (tagLength - 1))
        return;
    const int i = (int) t;
    const float frac = (float) (t - i);
    const float* v = tag.audio.getReadPointer(0);
    const float sample = gain * (v[i] + (v[i + 1] - v[i]) * frac);
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        buffer.addSample(c, index, sample);
}
