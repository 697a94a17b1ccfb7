#include "project/SongExport.h"

#include "beat/SongArrangement.h"
#include "core/SafeAudioFile.h"
#include "mixfx/BeatRenderer.h"
#include "mixfx/NoteWindow.h"
#include "mixfx/PartMixFxBank.h"
#include "mixfx/StemMixFx.h"
#include "project/ExportRenderer.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int wavStreamBufferBytes = 32768;
constexpr int encoderOutputCharacters = 300;
constexpr float maxHatMix = 1.5f;
constexpr int vocalRackChannelBase = 100; // the rack channel of vocal lane 0

using song_export::blockSize;
using song_export::sampleRate;

bool allFinite(const juce::AudioBuffer<float>& block) noexcept
{
    for (int c = 0; c < block.getNumChannels(); ++c)
    {
        const float* data = block.getReadPointer(c);
        for (int i = 0; i < block.getNumSamples(); ++i)
            if (!std::isfinite(data[i]))
                return false;
    }
    return true;
}

// The offline engine of one export: its own renderer with its own stem and part chains,
// so the live ones never see an export block.
struct OfflineEngine
{
    BeatRenderer renderer;
    StemMixFx stems;
    PartMixFxBankPtr parts = makePartMixFxBank();

    OfflineEngine(const SongExportSnapshot& snapshot, const Beat& song)
    {
        parts->prepare(sampleRate, blockSize);
        parts->loadState(snapshot.partMixFx);
        renderer.partFx = parts.get();
        stems.prepare(sampleRate, blockSize);
        stems.setAllParams(snapshot.stemFx);
        stems.setTempo((float) song.bpm);
        if (snapshot.effectRack != nullptr)
        {
            snapshot.effectRack->prepare(sampleRate, blockSize);
            renderer.fxRack = snapshot.effectRack.get();
        }
        renderer.prepare(sampleRate, blockSize);
        renderer.sampleBank = snapshot.sampleBank.get();
        renderer.stemFx = &stems;
        renderer.trackGain = snapshot.trackGains;
        renderer.hatMix = juce::jlimit(0.0f, maxHatMix, snapshot.hatMix);
        // A pool thread may load a drum's kit sample as its first note asks for it.
        renderer.loadKitSamplesOnDemand = true;
    }
};

juce::int64 beatSampleCount(const Beat& song)
{
    return (juce::int64) std::round(song.bars * 240.0 / juce::jmax(1, song.bpm) * sampleRate);
}

juce::int64 exportSampleCount(const Beat& song, const std::vector<ExportVocalTake>& takes)
{
    double seconds = 0.0;
    for (const auto& take : takes)
        if (take.sampleRate > 0.0 && std::isfinite(take.offsetSeconds))
            seconds = std::max(seconds, take.audio.getNumSamples() / take.sampleRate + take.offsetSeconds);
    return std::max(beatSampleCount(song), (juce::int64) std::ceil(seconds * sampleRate));
}

// True once the pool that runs this export wants its thread back (the processor is being
// destroyed): the export stops at the next block instead of being killed mid-write.
bool exportCancelled()
{
    const auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
    return job != nullptr && job->shouldExit();
}

constexpr auto cancelledMessage = "The export was cancelled.";

// Renders the song block by block into the writer. Empty on success.
juce::String renderWav(const SongExportSnapshot& snapshot, const Beat& song, juce::AudioFormatWriter& writer)
{
    OfflineEngine engine(snapshot, song);
    auto* rack = snapshot.effectRack.get();
    auto& master = *snapshot.masterFx;
    const double tempo = juce::jmax(1, song.bpm);
    const auto beatSamples = beatSampleCount(song);
    const auto total = exportSampleCount(song, snapshot.vocalTakes);

    juce::AudioBuffer<float> block(2, blockSize), scratch(2, blockSize);
    const auto noteOrder = LaneNoteOrder::of(song);
    for (juce::int64 start = 0; start < total; start += blockSize)
    {
        if (exportCancelled())
            return cancelledMessage;
        const int n = (int) std::min<juce::int64>(blockSize, total - start);
        block.setSize(2, n, false, false, true);
        block.clear();
        const double position = (double) start / sampleRate * tempo / 60.0;
        if (rack != nullptr)
            rack->setTransport(tempo, position, true);
        if (start < beatSamples)
        {
            const int beatPart = (int) std::min<juce::int64>(n, beatSamples - start);
            scratch.setSize(2, beatPart, false, false, true);
            engine.renderer.renderBlock(scratch, song, position, tempo, snapshot.trackMuted, snapshot.trackSoloed,
                                        snapshot.partMuted, &noteOrder);
            for (int c = 0; c < 2; ++c)
                block.copyFrom(c, 0, scratch, c, 0, beatPart);
        }
        mixVocalsIntoBlock(block, start, sampleRate, snapshot.vocalTakes, rack);
        master.process(block);
        if (rack != nullptr)
            rack->process(-1, -1, block);
        block.applyGain(snapshot.gain);
        if (!allFinite(block))
            return "Audio render produced invalid samples.";
        if (!writer.writeFromAudioSampleBuffer(block, 0, n))
            return "Could not write audio (check disk space).";
    }
    return {};
}

juce::String writeWavFile(const SongExportSnapshot& snapshot, const Beat& song, const juce::File& file)
{
    auto stream = std::make_unique<juce::FileOutputStream>(file, wavStreamBufferBytes);
    if (!stream->openedOk())
        return "Could not create audio file.";
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), sampleRate, 2, song_export::bitsPerSample, {}, 0));
    if (writer == nullptr)
        return "Could not create audio file.";
    stream.release(); // the writer owns and finishes it
    auto message = renderWav(snapshot, song, *writer);
    writer.reset();
    return message;
}

juce::File findEncoder()
{
    for (const auto& candidate : song_export::encoderSettings().candidates)
        if (candidate.existsAsFile())
            return candidate;
    return {};
}

juce::String encodeMp3(const juce::File& wavFile, const juce::File& output)
{
    const auto encoder = findEncoder();
    if (encoder == juce::File())
        return "MP3 encoder is not installed. WAV and MIDI are available.";
    juce::ChildProcess process;
    if (!process.start(makeFfmpegArguments(encoder, wavFile, output),
                       juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return "Could not start MP3 encoder.";
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + song_export::encoderSettings().timeLimitMs;
    constexpr int cancelCheckMs = 50;
    while (!process.waitForProcessToFinish(cancelCheckMs))
    {
        if (exportCancelled())
        {
            process.kill();
            return cancelledMessage;
        }
        if (juce::Time::getMillisecondCounterHiRes() >= deadline)
        {
            process.kill();
            return "MP3 encoding timed out.";
        }
    }
    if (process.getExitCode() != 0)
        return "MP3 encoding failed: " + process.readAllProcessOutput().substring(0, encoderOutputCharacters).trim();
    return {};
}

juce::String finishOver(const juce::TemporaryFile& temporary)
{
    return temporary.getFile().getSize() > 0 && temporary.overwriteTargetFileWithTemporary()
               ? juce::String()
               : juce::String("Could not finish saving the export.");
}

juce::String renderAudio(const SongExportSnapshot& snapshot, const Beat& song, const juce::File& destination,
                         int kind)
{
    if (snapshot.masterFx == nullptr)
        return "Could not create audio file.";
    const juce::TemporaryFile target(destination);
    const juce::TemporaryFile encoderInput(".wav");
    const bool mp3 = kind == song_export::mp3;
    if (auto message = writeWavFile(snapshot, song, mp3 ? encoderInput.getFile() : target.getFile());
        message.isNotEmpty())
        return message;
    if (mp3)
        if (auto message = encodeMp3(encoderInput.getFile(), target.getFile()); message.isNotEmpty())
            return message;
    return finishOver(target);
}

bool notePartMuted(const SongExportSnapshot& snapshot, size_t track, const Note& note) noexcept
{
    return snapshot.partMuted[track][(size_t) notePartIndex(note)];
}

juce::String renderMidi(const SongExportSnapshot& snapshot, Beat song, const juce::File& destination)
{
    const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getNonexistentChildFile("zarvik-midi", {}, false);
    const bool anySolo = std::find(snapshot.trackSoloed.begin(), snapshot.trackSoloed.end(), true)
                         != snapshot.trackSoloed.end();
    for (size_t t = 0; t < (size_t) numTracks; ++t)
    {
        auto& notes = song.tracks[t].notes;
        if (song.tracks[t].id == TrackId::FxSamples || snapshot.trackMuted[t] || (anySolo && !snapshot.trackSoloed[t]))
            notes.clear();
        else
            notes.erase(std::remove_if(notes.begin(), notes.end(),
                                       [&](const Note& n) { return notePartMuted(snapshot, t, n); }),
                        notes.end());
    }

    bool saved = false;
    {
        ExportRenderer exporter(folder);
        const auto written = writeMidiFile(exporter, song, numTracks, -1);
        if (written.existsAsFile() && written.getSize() > 0)
        {
            const juce::TemporaryFile target(destination);
            saved = written.copyFileTo(target.getFile()) && target.overwriteTargetFileWithTemporary();
        }
    }
    folder.deleteRecursively();
    return saved ? juce::String() : juce::String("Could not save MIDI.");
}
} // namespace

namespace song_export
{
juce::Array<juce::File> defaultEncoderCandidates()
{
    return { juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
                 .getChildFile("ZARVIK Trelm")
                 .getChildFile("Tools")
                 .getChildFile("ffmpeg"),
             juce::File("/opt/homebrew/bin/ffmpeg"), juce::File("/usr/local/bin/ffmpeg"),
             juce::File("/usr/bin/ffmpeg") };
}

EncoderSettings& encoderSettings()
{
    static EncoderSettings settings { defaultEncoderCandidates(), 120000 };
    return settings;
}

void resetEncoderSettings()
{
    encoderSettings() = EncoderSettings { defaultEncoderCandidates(), 120000 };
}
} // namespace song_export

void appendStrings(juce::StringArray& list, std::initializer_list<juce::String> texts)
{
    for (const auto& text : texts)
        list.add(text);
}

juce::StringArray makeFfmpegArguments(const juce::File& encoder, const juce::File& input, const juce::File& output)
{
    juce::StringArray arguments;
    appendStrings(arguments, { encoder.getFullPathName(), "-nostdin", "-v", "error", "-y", "-i",
                               input.getFullPathName(), "-codec:a", "libmp3lame", "-b:a", "320k", "-f", "mp3",
                               output.getFullPathName() });
    return arguments;
}

float exportTrackGain(float db) noexcept
{
    return db <= -100.0f ? 0.0f : std::pow(10.0f, db / 20.0f);
}

void mixVocalsIntoBlock(juce::AudioBuffer<float>& block, juce::int64 blockStart, double rate,
                        const std::vector<ExportVocalTake>& takes, PluginFxRack* rack)
{
    const int n = block.getNumSamples();
    juce::AudioBuffer<float> scratch(2, n);
    for (const auto& take : takes)
    {
        scratch.clear();
        const int length = take.audio.getNumSamples();
        if (take.audio.getNumChannels() < 1 || take.sampleRate <= 0.0 || length < 2)
            continue;
        const float* source = take.audio.getReadPointer(0);
        float* left = scratch.getWritePointer(0);
        float* right = scratch.getWritePointer(1);
        for (int i = 0; i < n; ++i)
        {
            const double position = ((double) (blockStart + i) / rate - take.offsetSeconds) * take.sampleRate;
            if (position < 0.0 || position >= length - 1)
                continue;
            const auto index = (int) position;
            const auto fraction = (float) (position - index);
            left[i] = right[i] = source[index] + (source[index + 1] - source[index]) * fraction;
        }
        if (rack != nullptr)
            rack->process(vocalRackChannelBase + take.lane, -1, scratch);
        for (int c = 0; c < 2; ++c)
            block.addFrom(c, 0, scratch, c, 0, n);
    }
}

juce::String renderSongExport(const std::shared_ptr<const SongExportSnapshot>& snapshot,
                              const juce::File& destination, int kind, bool fullSong)
{
    if (snapshot == nullptr)
        return "Could not create audio file.";
    const Beat song = fullSong ? arrangeSong(snapshot->beat) : loopFromSong(snapshot->beat);
    if (kind == song_export::midi)
        return renderMidi(*snapshot, song, destination);
    return renderAudio(*snapshot, song, destination, kind);
}

juce::AudioBuffer<float> renderTakeAudio(const juce::String& audioFile, double& rate)
{
    const auto reader = safe_audio::openReader(juce::File(audioFile), TakeMixer::fileLimits);
    if (reader == nullptr || !(reader->sampleRate > 0.0) || reader->lengthInSamples < 1
        || reader->lengthInSamples > TakeMixer::maxFileFrames)
        return {};
    const int length = (int) reader->lengthInSamples;
    juce::AudioBuffer<float> audio(2, length);
    if (!reader->read(&audio, 0, length, 0, true, true))
        return {};
    rate = reader->sampleRate;
    return audio;
}

namespace
{
constexpr int takeBlockSize = 4096;
constexpr double maxTakeExportSeconds = 1800.0;

bool vocalPlacementValid(const ExportVocalTake& take) noexcept
{
    return take.sampleRate > 0.0 && std::isfinite(take.sampleRate) && take.audio.getNumChannels() > 0
           && std::isfinite(take.offsetSeconds) && take.offsetSeconds >= 0.0;
}

void addProducerTag(juce::AudioBuffer<float>& block, juce::int64 start, const ProducerTag& tag) noexcept
{
    const int tagLength = tag.audio.getNumSamples();
    if (tag.audio.getNumChannels() == 0 || tagLength < 2)
        return;
    const float* clip = tag.audio.getReadPointer(0);
    for (int i = 0; i < block.getNumSamples(); ++i)
    {
        const auto position = start + i - tag.startSample;
        if (position < 0 || position >= tagLength - 1)
            continue;
        const float value = clip[position];
        for (int c = 0; c < block.getNumChannels(); ++c)
            block.addSample(c, i, value);
    }
}

void takeAudioIntoBlock(juce::AudioBuffer<float>& block, juce::int64 start, TakeMixer& mixer,
                        const juce::AudioBuffer<float>& fileAudio, int takeLength, PluginFxRack* rack)
{
    const bool separated = mixer.takeAudio != nullptr;
    if (separated && rack != nullptr && rack->hasAnyActive())
    {
        mixer.renderBlock(block, (double) start, 1.0, false, *rack, -1, numTracks);
        return;
    }
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            const auto index = start + i;
            if (index >= takeLength)
                break;
            const float value = separated
                                    ? mixer.sampleAt(c, (int) index, 0.0f, false, -1, numTracks)
                                    : fileAudio.getSample(juce::jmin(c, fileAudio.getNumChannels() - 1), (int) index);
            block.setSample(c, i, value);
        }
}

juce::String writeTakeMix(juce::AudioFormatWriter& writer, TakeMixer& mixer, const juce::AudioBuffer<float>& fileAudio,
                          int takeLength, juce::int64 total, double rate,
                          const std::vector<ExportVocalTake>& vocalTakes, const ProducerTag& tag, double bpm,
                          float gain, PluginFxRack* rack)
{
    if (rack != nullptr)
        rack->prepare(rate, takeBlockSize);
    juce::AudioBuffer<float> block(2, takeBlockSize);
    for (juce::int64 start = 0; start < total; start += takeBlockSize)
    {
        const int n = (int) std::min<juce::int64>(takeBlockSize, total - start);
        block.setSize(2, n, false, false, true);
        block.clear();
        if (rack != nullptr)
            rack->setTransport(bpm, (double) start / rate * bpm / 60.0, true);
        takeAudioIntoBlock(block, start, mixer, fileAudio, takeLength, rack);
        addProducerTag(block, start, tag);
        block.applyGain(gain);
        mixVocalsIntoBlock(block, start, rate, vocalTakes, rack);
        if (rack != nullptr)
            rack->process(-1, -1, block);
        if (!allFinite(block))
            return "An effect produced invalid audio. Bypass it and retry.";
        if (!writer.writeFromAudioSampleBuffer(block, 0, n))
            return "Could not write export; check available disk space.";
    }
    return {};
}
} // namespace

juce::String mixTakeToWav(TakeMixer mixer, const juce::String& audioFile, const juce::File& destination,
                          const std::vector<ExportVocalTake>& vocalTakes, const ProducerTag& tag, double bpm,
                          float gain, PluginFxRack* rack)
{
    double rate = mixer.sampleRate;
    juce::AudioBuffer<float> fileAudio;
    if (mixer.takeAudio == nullptr)
    {
        fileAudio = renderTakeAudio(audioFile, rate);
        if (fileAudio.getNumSamples() < 2)
            return "Could not read the beat. Use RECOVER first.";
    }
    const int takeLength = mixer.takeAudio != nullptr ? mixer.takeAudio->getNumSamples() : fileAudio.getNumSamples();
    if (!(rate > 0.0) || !std::isfinite(rate) || !std::isfinite(gain))
        return "Invalid export settings.";
    double seconds = takeLength / rate;
    for (const auto& take : vocalTakes)
    {
        if (!vocalPlacementValid(take))
            return "Invalid vocal placement.";
        seconds = juce::jmax(seconds, take.audio.getNumSamples() / take.sampleRate + take.offsetSeconds);
    }
    if (seconds > maxTakeExportSeconds)
        return "Export exceeds the 30-minute limit.";
    const auto total = (juce::int64) std::ceil(seconds * rate);

    const juce::TemporaryFile temporary(destination);
    juce::String message;
    {
        auto stream = std::make_unique<juce::FileOutputStream>(temporary.getFile(), wavStreamBufferBytes);
        if (!stream->openedOk())
            return "Could not create the export file.";
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(stream.get(), rate, 2, song_export::bitsPerSample, {}, 0));
        if (writer == nullptr)
            return "Could not create the export file.";
        stream.release(); // the writer owns and finishes it
        message = writeTakeMix(*writer, mixer, fileAudio, takeLength, total, rate, vocalTakes, tag, bpm, gain, rack);
    }
    if (message.isNotEmpty())
        return message;
    return temporary.overwriteTargetFileWithTemporary() ? juce::String()
                                                        : juce::String("Could not finish saving the export.");
}

juce::String copyExportDownloads(const juce::Array<juce::File>& files, const juce::File& destination)
{
    const auto staging = destination.getParentDirectory().getChildFile(
        ".zarvik-download-" + juce::Uuid().toString().removeCharacters("-").toLowerCase());
    if (!staging.createDirectory() || !staging.isDirectory())
        return "Cannot create export folder.";

    juce::String message;
    for (const auto& file : files)
        if (!file.copyFileTo(staging.getChildFile(file.getFileName())))
        {
            message = "Could not copy download.";
            break;
        }
    // A destination that appeared meanwhile is never replaced.
    if (message.isEmpty() && (destination.exists() || !staging.moveFileTo(destination)))
        message = "Could not finish export.";
    if (staging.exists())
        staging.deleteRecursively();
    return message;
}
