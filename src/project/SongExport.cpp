/*
 * Renders songs, takes and vocals into WAV, MP3 or MIDI files and reports each outcome as a
 * message that is empty on success. renderSongExport picks the arranged song or the loop and
 * passes it to renderMidi or renderAudio; mixTakeToWav mixes an existing take instead. Audio goes
 * block by block through a CheckedWavFile into an ExportTemporary, which replaces the destination
 * only after the finished file has passed its checks. An MP3 takes one more leg: ffmpeg encodes
 * the WAV and decodes the result again to compare lengths. Exports in one process share the set of
 * live temporary names under a mutex.
 */
#include "project/SongExport.h"

#include "beat/SongArrangement.h"
#include "core/SafeAudioFile.h"
#include "mixfx/BeatRenderer.h"
#include "mixfx/NoteWindow.h"
#include "mixfx/PartMixFxBank.h"
#include "mixfx/StemMixFx.h"
#include "project/ExportRenderer.h"

#include "core/ProcessRunner.h"
#include "core/SafeAudioFile.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>

namespace
{
constexpr int wavStreamBufferBytes = 32768;
constexpr int encoderOutputCharacters = 300;
constexpr float maxHatMix = 1.5f;
constexpr int vocalRackChannelBase = 100; // the rack channel of vocal lane 0

using song_export::blockSize;
using song_export::sampleRate;

// Both render loops call this just before writing a block, so a NaN or infinity ends the export
// with a message instead of reaching the file.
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

    // The renderer keeps raw pointers to this object's chains and to the snapshot's bank and rack,
    // so the snapshot must outlive the engine, and the engine must stay where it was built. Each
    // chain is prepared before its settings are loaded. The rack belongs to the snapshot and is
    // left out when there is none.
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

// A tempo below 1 counts as 1, just as in renderWav, so the length and the render agree.
juce::int64 beatSampleCount(const Beat& song)
{
    return songSampleCount(song.bars, juce::jmax(1, song.bpm), sampleRate);
}

// The longer of the beat and the last vocal's end, rounded up to a whole sample. A take of 96000
// samples at 48000 Hz placed at 3.0 s ends at 5.0 s and stretches a 4 s beat to 5 s. The render
// and the checks after it each call this, so they must pass the same song and takes.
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
    // On a thread that is not running a pool job there is nothing to ask, and the export runs to
    // its end.
    const auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
    return job != nullptr && job->shouldExit();
}

constexpr auto cancelledMessage = "The export was cancelled.";

// The program's export stream. The file stream forgets a short write inside its own flush
// and never reports its close, so every failure is remembered here.
class ExportFileStream final : public song_export::FileStream
{
public:
    explicit ExportFileStream(const juce::File& file)
        : stream(std::make_unique<juce::FileOutputStream>(file, wavStreamBufferBytes))
    {
    }
    bool openedOk() const override { return stream != nullptr && stream->openedOk(); }
    bool write(const void* data, size_t bytes) override { return note(stream != nullptr && stream->write(data, bytes)); }
    bool setPosition(juce::int64 position) override { return note(stream != nullptr && stream->setPosition(position)); }
    juce::int64 getPosition() override { return stream != nullptr ? stream->getPosition() : 0; }
    void flush() override
    {
        if (stream != nullptr)
            stream->flush();
    }
    // The order matters: the flush pushes out buffered bytes, the status is read while the stream
    // still exists, and then the file is closed. The result also covers the writes and seeks made
    // before. A second call finds no stream and returns false.
    bool finish() override
    {
        if (stream == nullptr)
            return false;
        stream->flush(); // writes out the buffer and syncs the file
        note(stream->getStatus().wasOk());
        stream.reset();
        return ok;
    }

private:
    // Remembers a failure for finish() while handing back this call's own result, so a later good
    // write cannot hide an earlier bad one.
    bool note(bool result) noexcept
    {
        ok = ok && result;
        return result;
    }
    std::unique_ptr<juce::FileOutputStream> stream;
    bool ok = true;
};

// What the WAV writer owns: a front on the export's stream, which outlives the writer so
// that what the writer writes last (its header) is checked with everything else.
class StreamFront final : public juce::OutputStream
{
public:
    explicit StreamFront(juce::OutputStream& stream) : target(stream) {}
    bool write(const void* data, size_t bytes) override { return target.write(data, bytes); }
    bool setPosition(juce::int64 position) override { return target.setPosition(position); }
    juce::int64 getPosition() override { return target.getPosition(); }
    void flush() override { target.flush(); }

private:
    juce::OutputStream& target;
};

// A 24-bit stereo WAV file that counts as written only when every write, the last flush and
// the close succeeded and the file, read back, holds exactly the frames its header claims.
class CheckedWavFile
{
public:
    // A failed open or a format the writer refuses leaves the writer null, and callers must test
    // getWriter() before they render.
    CheckedWavFile(const juce::File& destination, double fileRate) : file(destination), rate(fileRate)
    {
        stream = song_export::fileStreamMaker()(file);
        if (stream == nullptr || !stream->openedOk())
            return;
        juce::WavAudioFormat wav;
        auto front = std::make_unique<StreamFront>(*stream);
        writer.reset(wav.createWriterFor(front.get(), rate, 2, song_export::bitsPerSample, {}, 0));
        if (writer != nullptr)
            front.release(); // the writer owns and deletes it
    }

    juce::AudioFormatWriter* getWriter() const noexcept { return writer.get(); }

    // Pass the number of frames that should have been written. The writer goes first because its
    // destructor still writes through the stream, then the stream is closed, and only then can the
    // file be read back.
    bool finish(juce::int64 frames)
    {
        if (writer == nullptr)
            return false;
        writer.reset(); // writes the final header
        const bool closed = stream->finish();
        stream.reset();
        if (!closed)
            return false;
        safe_audio::Limits limits;
        // The limits are widened and never narrowed, so a long export or an unusual rate is not
        // refused by its own check. Samples count both channels: 10,000,000 frames need room for
        // 20,000,000.
        limits.maxSamples = std::max<juce::int64>(limits.maxSamples, frames * 2);
        limits.minRate = std::min(limits.minRate, rate);
        limits.maxRate = std::max(limits.maxRate, rate);
        const auto reader = safe_audio::openReader(file, limits, true);
        return reader != nullptr && reader->lengthInSamples == frames && reader->numChannels == 2;
    }

private:
    juce::File file;
    double rate;
    std::unique_ptr<song_export::FileStream> stream;
    // Declared after the stream so that it is destroyed before it. When a render stops early, the
    // writer's last writes then still reach a stream that exists.
    std::unique_ptr<juce::AudioFormatWriter> writer;
};

// The temporary files this process is writing now; every other one of ours whose process
// is gone, or which this process no longer writes, is a leftover.
std::mutex liveTemporariesLock;
std::set<juce::String> liveTemporaries;

// A hidden temporary file that is removed when the export ends, whatever the outcome, and
// replaces the destination only when asked to.
class ExportTemporary
{
public:
    // Clears the folder's leftovers, then builds a name from the prefix, the process id, a dash
    // and random hex digits, the form removeStaleTemporaries takes apart. No file is created here,
    // so the name is registered before anything exists under it and another export's sweep leaves
    // it alone.
    ExportTemporary(const juce::File& folder, const juce::String& extension)
    {
        song_export::removeStaleTemporaries(folder);
        file = folder.getChildFile(song_export::temporaryPrefix + juce::String(process_ids::current()) + "-"
                                   + juce::Uuid().toString().removeCharacters("-").toLowerCase() + extension);
        const std::lock_guard<std::mutex> hold(liveTemporariesLock);
        liveTemporaries.insert(file.getFullPathName());
    }
    // After a successful moveOver nothing remains under this name; otherwise the partial file goes
    // now. The name stays registered until the deletion is done.
    ~ExportTemporary()
    {
        file.deleteFile();
        const std::lock_guard<std::mutex> hold(liveTemporariesLock);
        liveTemporaries.erase(file.getFullPathName());
    }
    ExportTemporary(const ExportTemporary&) = delete;
    ExportTemporary& operator=(const ExportTemporary&) = delete;

    const juce::File& getFile() const noexcept { return file; }
    bool moveOver(const juce::File& destination) const { return file.moveFileTo(destination); }

private:
    juce::File file;
};

// Renders the song block by block into the writer. Empty on success.
juce::String renderWav(const SongExportSnapshot& snapshot, const Beat& song, juce::AudioFormatWriter& writer)
{
    OfflineEngine engine(snapshot, song);
    auto* rack = snapshot.effectRack.get();
    auto& master = *snapshot.masterFx;
    const double tempo = juce::jmax(1, song.bpm);
    const auto beatSamples = beatSampleCount(song);
    const auto total = exportSampleCount(song, snapshot.vocalTakes);
    // The master chain's output runs behind its input by its look-ahead: the render goes on
    // that much longer and leaves out the chain's first samples, so the mix lines up with its
    // lane files to the sample and keeps its own last samples.
    const auto latency = (juce::int64) master.latencySamples();
    const auto chainTotal = total + latency;

    juce::AudioBuffer<float> block(2, blockSize), scratch(2, blockSize);
    // Worked out once, as the song does not change during the loop, and handed to the renderer
    // with each block.
    const auto noteOrder = LaneNoteOrder::of(song);
    for (juce::int64 start = 0; start < chainTotal; start += blockSize)
    {
        if (exportCancelled())
            return cancelledMessage;
        // The last block may be shorter. The final argument of setSize keeps the allocated memory
        // when the buffer shrinks.
        const int n = (int) std::min<juce::int64>(blockSize, chainTotal - start);
        block.setSize(2, n, false, false, true);
        block.clear();
        // The position in quarter-note beats: ten seconds in at 120 BPM is 10 * 120 / 60 = 20.0.
        // It is derived from the sample count each time, so rounding does not build up over a long
        // song.
        const double position = (double) start / sampleRate * tempo / 60.0;
        if (rack != nullptr)
            rack->setTransport(tempo, position, true);
        // Past the beat's end this step is skipped, but the loop runs on for longer vocals and for
        // the master chain's delayed samples. In the block that crosses the end, with 200 samples
        // of beat left, the renderer fills 200 and the rest stays silent.
        if (start < beatSamples)
        {
            const int beatPart = (int) std::min<juce::int64>(n, beatSamples - start);
            scratch.setSize(2, beatPart, false, false, true);
            engine.renderer.renderBlock(scratch, song, position, tempo, snapshot.trackMuted, snapshot.trackSoloed,
                                        snapshot.partMuted, &noteOrder);
            for (int c = 0; c < 2; ++c)
                block.copyFrom(c, 0, scratch, c, 0, beatPart);
        }
        // Vocals join before the master chain, so it treats them together with the beat. The
        // rack's pass over the whole mix follows, then the gain, and the finite check comes last
        // so that it sees exactly what would be written.
        mixVocalsIntoBlock(block, start, sampleRate, snapshot.vocalTakes, rack);
        master.process(block);
        if (rack != nullptr)
            rack->process(-1, -1, block);
        block.applyGain(snapshot.gain);
        if (!allFinite(block))
            return "Audio render produced invalid samples.";
        // With blocks of 512 and a latency of 700, the first block is skipped whole and the second
        // skips 188, so 324 samples of it are written.
        const int skip = (int) std::clamp<juce::int64>(latency - start, 0, n);
        if (skip < n && !writer.writeFromAudioSampleBuffer(block, skip, n - skip))
            return "Could not write audio (check disk space).";
    }
    return {};
}

// On an early return the destructors close the unfinished file; removing it is left to the
// caller's ExportTemporary. renderWav writes its total minus the latency it skips, which is the
// length given to finish().
juce::String writeWavFile(const SongExportSnapshot& snapshot, const Beat& song, const juce::File& file)
{
    CheckedWavFile wav(file, sampleRate);
    auto* writer = wav.getWriter();
    if (writer == nullptr)
        return "Could not create audio file.";
    if (auto message = renderWav(snapshot, song, *writer); message.isNotEmpty())
        return message;
    return wav.finish(exportSampleCount(song, snapshot.vocalTakes)) ? juce::String()
                                                                     : juce::String("Could not write audio (check disk space).");
}

juce::File findEncoder()
{
    for (const auto& candidate : song_export::encoderSettings().candidates)
        if (candidate.existsAsFile())
            return candidate;
    return {};
}

// Keeps the last 300 characters of the program's output. How the process ended is added when a
// signal stopped it, and stands alone when there was no output.
juce::String encoderFailure(const ProcessRunner& encoder)
{
    auto output = encoder.outputTail().trim();
    output = output.substring(juce::jmax(0, output.length() - encoderOutputCharacters));
    if (output.isEmpty())
        return "MP3 encoding failed: " + encoder.endDescription();
    return "MP3 encoding failed: " + (encoder.wasSignalled() ? encoder.endDescription() + ": " + output : output);
}

// The frames the MP3 decodes to, decoded by the encoder program itself; -1 when it fails.
juce::int64 decodedFrames(const juce::File& encoder, const juce::File& mp3)
{
    // Raw 16-bit mono takes two bytes a frame, and decoding at the export's rate makes the count
    // comparable with the render: 882000 bytes are 441000 frames.
    juce::StringArray arguments;
    appendStrings(arguments, { encoder.getFullPathName(), "-nostdin", "-v", "error", "-i", mp3.getFullPathName(),
                               "-f", "s16le", "-ac", "1", "-ar", juce::String((int) sampleRate), "-" });
    ProcessRunner decoder;
    decoder.onStdout = [](const char*, size_t) {}; // only counted
    const auto finish = decoder.run(arguments, ProcessRunner::Output::drain,
                                    song_export::encoderSettings().timeLimitMs, 50, exportCancelled);
    return finish == ProcessRunner::Finish::ended && decoder.succeeded() ? decoder.stdoutBytes() / 2 : -1;
}

juce::String encodeMp3(const juce::File& wavFile, const juce::File& output, juce::int64 frames)
{
    const auto encoder = findEncoder();
    if (encoder == juce::File())
        return "MP3 encoder is not installed. WAV and MIDI are available.";
    ProcessRunner process;
    const auto finish = process.run(makeFfmpegArguments(encoder, wavFile, output), ProcessRunner::Output::drain,
                                    song_export::encoderSettings().timeLimitMs, 50, exportCancelled);
    // Only a process that ended by itself goes on to the exit check below; each other outcome has
    // its own message.
    switch (finish)
    {
    case ProcessRunner::Finish::notStarted: return "Could not start MP3 encoder.";
    case ProcessRunner::Finish::stopped: return cancelledMessage;
    case ProcessRunner::Finish::timedOut: return "MP3 encoding timed out.";
    case ProcessRunner::Finish::ended: break;
    }
    if (!process.succeeded())
        return encoderFailure(process);
    // An encoder can end well and still leave a cut-off file: the MP3 must last as long as
    // the song, give or take one MP3 frame.
    constexpr juce::int64 mp3FrameSamples = 1152;
    const auto decoded = decodedFrames(encoder, output);
    // A decode stopped by a cancel also comes back as -1, so this is tested first or the user
    // would be told that the MP3 is too short.
    if (exportCancelled())
        return cancelledMessage;
    // With 441000 frames expected, a decoded length of 442152 still passes and 442153 does not.
    if (decoded < 0 || std::abs(decoded - frames) > mp3FrameSamples)
        return "MP3 encoding failed: the MP3 does not last as long as the song.";
    return {};
}

// The target temporary sits in the destination's folder, so the closing move stays within one
// folder. A kind other than mp3 is rendered straight into it as WAV; for an MP3 the WAV goes to
// the system's temporary folder and is removed on return. A failed step returns before moveOver,
// which leaves an earlier destination file as it was.
juce::String renderAudio(const SongExportSnapshot& snapshot, const Beat& song, const juce::File& destination,
                         int kind)
{
    // renderWav dereferences the chain without a test, so a snapshot that has none is turned away
    // here. The chain is also used as it is handed over; nothing in this path prepares it.
    if (snapshot.masterFx == nullptr)
        return "Could not create audio file.";
    const ExportTemporary target(destination.getParentDirectory(), destination.getFileExtension());
    const bool mp3 = kind == song_export::mp3;
    std::unique_ptr<ExportTemporary> encoderInput;
    if (mp3)
        encoderInput = std::make_unique<ExportTemporary>(
            juce::File::getSpecialLocation(juce::File::tempDirectory), ".wav");
    if (auto message = writeWavFile(snapshot, song, mp3 ? encoderInput->getFile() : target.getFile());
        message.isNotEmpty())
        return message;
    if (mp3)
        if (auto message = encodeMp3(encoderInput->getFile(), target.getFile(),
                                     exportSampleCount(song, snapshot.vocalTakes));
            message.isNotEmpty())
            return message;
    return target.moveOver(destination) ? juce::String() : juce::String("Could not finish saving the export.");
}

bool notePartMuted(const SongExportSnapshot& snapshot, size_t track, const Note& note) noexcept
{
    return snapshot.partMuted[track][(size_t) notePartIndex(note)];
}

// Takes the song by value because it erases the notes that should not sound. Lanes keep their
// place with an empty note list, and buildMidiFile leaves such lanes out. Vocal takes have no part
// in this format.
juce::String renderMidi(const SongExportSnapshot& snapshot, Beat song, const juce::File& destination)
{
    const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getNonexistentChildFile("zarvik-midi", {}, false);
    // As soon as one lane is soloed, lanes without solo are emptied. A muted lane is emptied even
    // when it is soloed too.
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
        // writeMidiFile returns a path even after a failure and empties a half-written file, so
        // both existence and size are tested. The scope ends the exporter before its folder is
        // deleted.
        ExportRenderer exporter(folder);
        const auto written = writeMidiFile(exporter, song, numTracks, -1);
        if (written.existsAsFile() && written.getSize() > 0)
        {
            // The system's temporary folder may lie on another volume, so the file is copied
            // beside the destination first, its size is compared, and then it is moved into place.
            const ExportTemporary target(destination.getParentDirectory(), destination.getFileExtension());
            saved = written.copyFileTo(target.getFile()) && written.getSize() == target.getFile().getSize()
                    && target.moveOver(destination);
        }
    }
    folder.deleteRecursively();
    return saved ? juce::String() : juce::String("Could not save MIDI.");
}
} // namespace

namespace song_export
{
// The order is the preference: findEncoder takes the first file that exists, so a copy in the
// user's application data goes before those in the Homebrew and system folders.
juce::Array<juce::File> defaultEncoderCandidates()
{
    return { juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
                 .getChildFile("ZARVIK Trelm")
                 .getChildFile("Tools")
                 .getChildFile("ffmpeg"),
             juce::File("/opt/homebrew/bin/ffmpeg"), juce::File("/usr/local/bin/ffmpeg"),
             juce::File("/usr/bin/ffmpeg") };
}

// One instance for the process, returned by reference so that callers can change it. The limit of
// 120000 ms applies separately to the encode and to the decode that checks it, two minutes each.
EncoderSettings& encoderSettings()
{
    static EncoderSettings settings { defaultEncoderCandidates(), 120000 };
    return settings;
}

void resetEncoderSettings()
{
    encoderSettings() = EncoderSettings { defaultEncoderCandidates(), 120000 };
}

std::unique_ptr<FileStream> openFileStream(const juce::File& file)
{
    return std::make_unique<ExportFileStream>(file);
}

// CheckedWavFile opens its stream through the maker held here, so a replacement takes over the WAV
// output of songs and takes alike until resetFileStreamMaker restores the default.
FileStreamMaker& fileStreamMaker()
{
    static FileStreamMaker maker = openFileStream;
    return maker;
}

void resetFileStreamMaker()
{
    fileStreamMaker() = openFileStream;
}

// Deletes temporaries whose process no longer runs. A file that carries this process's own id is
// kept only while its name is registered, which also clears leftovers of an earlier process that
// had the same id.
void removeStaleTemporaries(const juce::File& folder)
{
    const auto own = process_ids::current();
    for (const auto& file : folder.findChildFiles(juce::File::findFiles, false, juce::String(temporaryPrefix) + "*"))
    {
        const auto rest = file.getFileName().fromFirstOccurrenceOf(temporaryPrefix, false, false);
        const auto pid = rest.upToFirstOccurrenceOf("-", false, false).getIntValue();
        // A name with "4321-ab12.wav" after the prefix gives the id 4321. Names without a positive
        // number and a dash do not have this form and are left alone.
        if (pid <= 0 || !rest.contains("-"))
            continue;
        bool live = false;
        if (pid == own)
        {
            const std::lock_guard<std::mutex> hold(liveTemporariesLock);
            live = liveTemporaries.count(file.getFullPathName()) > 0;
        }
        else
        {
            live = process_ids::isRunning(pid);
        }
        if (!live)
            file.deleteFile();
    }
}
} // namespace song_export

void appendStrings(juce::StringArray& list, std::initializer_list<juce::String> texts)
{
    for (const auto& text : texts)
        list.add(text);
}

juce::StringArray makeFfmpegArguments(const juce::File& encoder, const juce::File& input, const juce::File& output)
{
    // -nostdin keeps ffmpeg from waiting for input, -y lets it overwrite the output, and -f mp3
    // fixes the format whatever the file's extension. Each path is its own list entry, so no
    // quotes are added.
    juce::StringArray arguments;
    appendStrings(arguments, { encoder.getFullPathName(), "-nostdin", "-v", "error", "-y", "-i",
                               input.getFullPathName(), "-codec:a", "libmp3lame", "-b:a", "320k", "-f", "mp3",
                               output.getFullPathName() });
    return arguments;
}

// Replaces the audio with its processed form at the same length. Silence follows the input to push
// out the chain's delayed end, and as many samples are dropped at the front. Working in place is
// possible because each block is copied out before its result is stored at the same position or
// earlier. A mono buffer feeds both sides and keeps the left result.
void playThroughMasterChain(MixFx& chain, float gain, juce::AudioBuffer<float>& audio)
{
    const int length = audio.getNumSamples();
    const int latency = chain.latencySamples();
    juce::AudioBuffer<float> block(2, blockSize);
    for (int start = 0; start < length + latency; start += blockSize)
    {
        const int n = std::min(blockSize, length + latency - start);
        block.setSize(2, n, false, false, true);
        block.clear();
        for (int c = 0; c < 2; ++c)
            if (start < length)
                block.copyFrom(c, 0, audio, juce::jmin(c, audio.getNumChannels() - 1), start,
                               std::min(n, length - start));
        chain.process(block);
        block.applyGain(gain);
        // Output sample i belongs at i - latency.
        const int skip = juce::jlimit(0, n, latency - start);
        for (int c = 0; c < audio.getNumChannels(); ++c)
            audio.copyFrom(c, start + skip - latency, block, juce::jmin(c, 1), skip, n - skip);
    }
}

// At -100 dB or below the result is exact silence rather than a tiny gain. Above that, -20 dB
// gives 0.1 and 0 dB gives 1.
float exportTrackGain(float db) noexcept
{
    return db <= -100.0f ? 0.0f : std::pow(10.0f, db / 20.0f);
}

// Adds to what the block already holds, so takes may overlap each other and the beat. Each one is
// brought from its own rate to the block's by linear interpolation.
void mixVocalsIntoBlock(juce::AudioBuffer<float>& block, juce::int64 blockStart, double rate,
                        const std::vector<ExportVocalTake>& takes, PluginFxRack* rack)
{
    const int n = block.getNumSamples();
    juce::AudioBuffer<float> scratch(2, n);
    for (const auto& take : takes)
    {
        // Cleared for each take, because positions outside a take are skipped below and would
        // otherwise still hold the previous take's sound.
        scratch.clear();
        const int length = take.audio.getNumSamples();
        if (take.audio.getNumChannels() < 1 || take.sampleRate <= 0.0 || length < 2)
            continue;
        const float* source = take.audio.getReadPointer(0);
        float* left = scratch.getWritePointer(0);
        float* right = scratch.getWritePointer(1);
        for (int i = 0; i < n; ++i)
        {
            // One second into the song, a take at 48000 Hz placed at 0.5 s is read at (1.0 - 0.5)
            // * 48000 = 24000. A position of 24001.25 would mix a quarter of the step from sample
            // 24001 to 24002.
            const double position = ((double) (blockStart + i) / rate - take.offsetSeconds) * take.sampleRate;
            // The bound is length - 1 because the interpolation also reads the sample after index.
            if (position < 0.0 || position >= length - 1)
                continue;
            const auto index = (int) position;
            const auto fraction = (float) (position - index);
            left[i] = right[i] = source[index] + (source[index + 1] - source[index]) * fraction;
        }
        // The rack gets the block even where the take is silent, so an effect can ring on after
        // the voice ends. Lane 2 uses rack channel 102.
        if (rack != nullptr)
            rack->process(vocalRackChannelBase + take.lane, -1, scratch);
        for (int c = 0; c < 2; ++c)
            block.addFrom(c, 0, scratch, c, 0, n);
    }
}

// The snapshot must stay alive for the whole call, since the offline engine keeps raw pointers
// into it. A kind other than midi goes to renderAudio, where anything but mp3 means WAV.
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

// Returns an empty buffer on failure and changes rate only on success. A mono file fills both
// channels.
juce::AudioBuffer<float> renderTakeAudio(const juce::String& audioFile, double& rate)
{
    const auto reader = safe_audio::openReader(juce::File(audioFile), TakeMixer::fileLimits);
    // The length is bounded before it is narrowed to int and used to allocate. Writing the rate
    // test as a negated comparison rejects NaN as well.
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

// Stricter than exportSampleCount, which passes over a take it cannot place: here one such take,
// or a negative offset, refuses the whole mix.
bool vocalPlacementValid(const ExportVocalTake& take) noexcept
{
    return take.sampleRate > 0.0 && std::isfinite(take.sampleRate) && take.audio.getNumChannels() > 0
           && std::isfinite(take.offsetSeconds) && take.offsetSeconds >= 0.0;
}

// Adds the clip's first channel to each channel of the block, sample for sample with no rate
// conversion, so the clip must already be at the mix's rate. The clip does not lengthen the mix;
// whatever reaches past the end is cut off.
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

// Picks one of three sources: the mixer's block render when it has take audio and the rack has an
// active effect, the mixer's single samples when no effect is active, or the decoded file when the
// mixer has no take audio. It overwrites the block, so it has to run before anything is added.
// Samples past the take's end keep the silence the caller put there.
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
    // Prepared at the take's own rate and with the larger block size used here, so the rack must
    // not be in use by another render at the same time.
    if (rack != nullptr)
        rack->prepare(rate, takeBlockSize);
    juce::AudioBuffer<float> block(2, takeBlockSize);
    for (juce::int64 start = 0; start < total; start += takeBlockSize)
    {
        if (exportCancelled())
            return cancelledMessage;
        const int n = (int) std::min<juce::int64>(takeBlockSize, total - start);
        block.setSize(2, n, false, false, true);
        block.clear();
        // Two seconds in at 90 BPM the rack is told beat 2 * 90 / 60 = 3.0.
        if (rack != nullptr)
            rack->setTransport(bpm, (double) start / rate * bpm / 60.0, true);
        takeAudioIntoBlock(block, start, mixer, fileAudio, takeLength, rack);
        addProducerTag(block, start, tag);
        // Applied before the vocals are mixed in, so it scales the beat and the tag but leaves the
        // voice level alone. renderWav differs: there the gain covers the vocals too.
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

// The mixer is a copy, so the render works on its own object. Settings and placements are checked
// before a temporary is created, so a refused export puts nothing on disk.
juce::String mixTakeToWav(TakeMixer mixer, const juce::String& audioFile, const juce::File& destination,
                          const std::vector<ExportVocalTake>& vocalTakes, const ProducerTag& tag, double bpm,
                          float gain, PluginFxRack* rack)
{
    double rate = mixer.sampleRate;
    juce::AudioBuffer<float> fileAudio;
    if (mixer.takeAudio == nullptr)
    {
        // The file's rate replaces the mixer's, because without take audio the mix is made of the
        // file's samples and has to run at their speed.
        fileAudio = renderTakeAudio(audioFile, rate);
        if (fileAudio.getNumSamples() < 2)
            return "Could not read the beat. Use RECOVER first.";
    }
    const int takeLength = mixer.takeAudio != nullptr ? mixer.takeAudio->getNumSamples() : fileAudio.getNumSamples();
    if (!(rate > 0.0) || !std::isfinite(rate) || !std::isfinite(gain))
        return "Invalid export settings.";
    // A 10 s take with a 5 s vocal placed at 8.0 s gives 13 s, which at 44100 Hz is 573300 frames.
    double seconds = takeLength / rate;
    for (const auto& take : vocalTakes)
    {
        if (!vocalPlacementValid(take))
            return "Invalid vocal placement.";
        seconds = juce::jmax(seconds, take.audio.getNumSamples() / take.sampleRate + take.offsetSeconds);
    }
    // Exactly 1800 seconds still passes. The test comes before the length is turned into a frame
    // count.
    if (seconds > maxTakeExportSeconds)
        return "Export exceeds the 30-minute limit.";
    const auto total = (juce::int64) std::ceil(seconds * rate);

    // Declared before the WAV file, so on an early return the file is closed first and deleted
    // afterwards.
    const ExportTemporary temporary(destination.getParentDirectory(), destination.getFileExtension());
    CheckedWavFile wav(temporary.getFile(), rate);
    auto* writer = wav.getWriter();
    if (writer == nullptr)
        return "Could not create the export file.";
    if (auto message = writeTakeMix(*writer, mixer, fileAudio, takeLength, total, rate, vocalTakes, tag, bpm, gain, rack);
        message.isNotEmpty())
        return message;
    // finish() closes the file as well as checking it, so it has to come before the move.
    if (!wav.finish(total))
        return "Could not write export; check available disk space.";
    return temporary.moveOver(destination) ? juce::String() : juce::String("Could not finish saving the export.");
}

juce::String copyExportDownloads(const juce::Array<juce::File>& files, const juce::File& destination)
{
    // The copies gather in a hidden folder beside the destination, which is then moved into place
    // as a whole, so a failed copy does not leave a partly filled destination.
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
    // After a successful move nothing exists under the staging path. What is still there belongs
    // to a copy or move that failed.
    if (staging.exists())
        staging.deleteRecursively();
    return message;
}
