// zarvik-dev generate: one generation (or the reload of a saved take) through the processor's
// engine, as the editor runs it: the status texts it showed, how often a take was published,
// the take and the song made from it as JSON, and an offline play of the take to its end.
// zarvik-dev project: a project folder saved with a loaded take and opened again.

#include "GenerateCommand.h"

#include "core/SafeAudioFile.h"
#include "core/SafeJson.h"
#include "core/SafeXml.h"
#include "processor/ZarvikTrelmProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <iostream>
#include <map>

namespace
{
using Flags = std::map<juce::String, juce::String>;

// Reads flag and value pairs from index first on; an argument left without a partner fails. For
// "project save DIR --take F", argc is 6 and first is 4, which leaves one pair. Names are not
// checked here, and a repeated flag keeps its last value.
bool readFlags(int argc, char** argv, int first, Flags& flags)
{
    if ((argc - first) % 2 != 0)
        return false;
    for (int i = first; i + 1 < argc; i += 2)
        flags[juce::String(argv[i])] = juce::String::fromUTF8(argv[i + 1]);
    return true;
}

// An empty file means that the flag was not given. Relative paths start from the working
// directory.
juce::File pathFlag(const Flags& flags, const char* name)
{
    const auto it = flags.find(name);
    return it == flags.end() ? juce::File() : juce::File::getCurrentWorkingDirectory().getChildFile(it->second);
}

// The editor's timer, run until the engine's job has ended: every status text shown once, in
// order, and every publication applied.
struct EngineWatch
{
    juce::StringArray statuses;
    int publications = 0;

    void poll(ZarvikTrelmProcessor& processor)
    {
        auto& engine = processor.getNeuralEngine();
        const auto status = engine.getStatusText();
        // Only a repeat of the latest text is dropped, so A, A, B, A is kept as A, B, A. A text
        // that comes and goes between two polls is not seen.
        if (statuses.isEmpty() || statuses[statuses.size() - 1] != status)
            statuses.add(status);
        const int before = engine.getGenerationCount();
        processor.applyNeuralResult();
        publications = juce::jmax(publications, before);
    }

    // Blocks until the engine's thread has ended. A negative cancelAfterSeconds never cancels, and
    // the time counts from this call, not from the start of the job.
    void waitForJob(ZarvikTrelmProcessor& processor, double cancelAfterSeconds)
    {
        auto& engine = processor.getNeuralEngine();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        while (engine.isThreadRunning())
        {
            poll(processor);
            // The signal only asks the thread to stop. The loop goes on polling until it really
            // has, so the texts shown during the cancelling are recorded too.
            if (cancelAfterSeconds >= 0.0 && juce::Time::getMillisecondCounterHiRes() - start > cancelAfterSeconds * 1000.0)
                engine.signalThreadShouldExit();
            juce::Thread::sleep(20);
        }
        // The job may publish its result or set its last text after the final poll in the loop, so
        // one more is needed once the thread is gone. It also records the status when no job ever
        // started.
        poll(processor);
    }
};

// Lists every lane in track order, empty ones included, so a lane's place in the array is its
// track index.
juce::var lanesJson(const Beat& beat)
{
    juce::Array<juce::var> lanes;
    for (int lane = 0; lane < numTracks; ++lane)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty("lane", beat.tracks[(size_t) lane].name);
        entry->setProperty("notes", (int) beat.tracks[(size_t) lane].notes.size());
        entry->setProperty("parts", (int) beat.parts[(size_t) lane].size());
        lanes.add(juce::var(entry));
    }
    return lanes;
}

// The take played offline in 512-sample blocks at 44.1 kHz until it stops by itself.
juce::var playTake(ZarvikTrelmProcessor& processor)
{
    auto& engine = processor.getNeuralEngine();
    auto* out = new juce::DynamicObject();
    // Without a take the result is an empty object rather than a set of zeros.
    if (!engine.isTakeLoaded())
        return juce::var(out);
    constexpr int blockSize = 512;
    constexpr double rate = 44100.0;
    // The processor must know the sample rate and block size before the first block is processed.
    processor.prepareToPlay(rate, blockSize);
    engine.startTakePlayback();
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    // The bound keeps a take that never stops from looping forever. A take of 180 seconds fills
    // 15503 whole blocks, and the 16 spare ones leave room for the last partial block and a late
    // stop.
    const int maxBlocks = (int) (engine.getTakeLengthSeconds() * rate / blockSize) + 16;
    int blocks = 0;
    float peak = 0.0f;
    while (engine.isTakePlaying() && blocks < maxBlocks)
    {
        processor.processBlock(buffer, midi);
        // Takes the loudest sample of both channels, so a peak of 0 means that the whole take
        // played silent.
        peak = juce::jmax(peak, buffer.getMagnitude(0, blockSize));
        ++blocks;
    }
    out->setProperty("blocks", blocks);
    out->setProperty("peak", peak);
    // True only when playback ended before the bound; using up every allowed block counts as not
    // stopping.
    out->setProperty("stoppedAtEnd", !engine.isTakePlaying() && blocks < maxBlocks);
    out->setProperty("playheadSeconds", engine.getPlayheadSeconds());
    out->setProperty("lengthSeconds", engine.getTakeLengthSeconds());
    processor.releaseResources();
    return juce::var(out);
}

juce::var takeJson(ZarvikTrelmProcessor& processor)
{
    auto& engine = processor.getNeuralEngine();
    auto* out = new juce::DynamicObject();
    const auto info = engine.getTakeInfo();
    out->setProperty("loaded", engine.isTakeLoaded());
    // The folder is derived from the take's audio file, so it is asked for only while a take is
    // loaded.
    out->setProperty("folder", engine.isTakeLoaded()
                                   ? juce::File(engine.getTakeAudioFile()).getParentDirectory().getFullPathName()
                                   : juce::String());
    out->setProperty("estimatedKey", info.getProperty("estimatedKey", {}));
    out->setProperty("seconds", info.getProperty("seconds", 0.0));
    // Tells only whether the take carries a transcription object, not what is in it.
    out->setProperty("tracks", info.getProperty("transcription", {}).isObject());
    return juce::var(out);
}

// Asks the processor for the state it would give a host and parses it back, so this tests what is
// really saved. A state that cannot be parsed counts as having no arrangement.
bool stateHasArrangement(ZarvikTrelmProcessor& processor)
{
    juce::MemoryBlock state;
    processor.getStateInformation(state);
    const auto xml = safe_xml::parseHostState(state.getData(), (int) state.getSize());
    return xml != nullptr && xml->getChildByName("Arrangement") != nullptr;
}

// Prints on one line, so a script can read the whole result as a single line of output.
void print(const juce::var& value) { std::cout << juce::JSON::toString(value, true) << std::endl; }

int generateUsage()
{
    std::cerr << "usage: zarvik-dev generate --genre G --seconds N [--cancel-after S] [--load F]\n"
                 "                           [--adjust BPM KEY] [--recover]\n";
    return 2;
}

// Mutes the MELODY lane, adjusts the loaded take and tells whether the new take kept the mute.
juce::var adjustLoadedTake(ZarvikTrelmProcessor& processor, EngineWatch& watch, int bpm, int key)
{
    auto& engine = processor.getNeuralEngine();
    auto* out = new juce::DynamicObject();
    // This is a toggle, so it mutes only a lane that was not muted before. The state it led to is
    // therefore read back and reported.
    processor.toggleMute(6, -1);
    out->setProperty("mutedBefore", processor.isMuted(6, -1));
    const bool started = engine.adjustBeat(bpm, key);
    out->setProperty("started", started);
    if (started)
    {
        // adjustBeat has set up the request by the time it returns true, so the job's folder and
        // content can be read while it runs.
        const auto job = engine.getRequestFile();
        out->setProperty("folder", job.getParentDirectory().getFullPathName());
        out->setProperty("job", safe_json::parseFile(job));
        watch.waitForJob(processor, -1.0);
    }
    // Read after the wait, whose last poll has applied the new take; any earlier it could still
    // describe the old one.
    out->setProperty("mutedAfter", processor.isMuted(6, -1));
    return juce::var(out);
}

// Plays a little of the loaded take, recovers its tracks while it plays, and tells where the
// play head and the playing state are afterwards.
juce::var recoverWhilePlaying(ZarvikTrelmProcessor& processor, EngineWatch& watch)
{
    auto& engine = processor.getNeuralEngine();
    auto* out = new juce::DynamicObject();
    processor.prepareToPlay(44100.0, 512);
    engine.startTakePlayback();
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    // Twenty blocks of 512 samples at 44.1 kHz move the play head about 0.23 seconds in, clear of
    // the start, so a jump back to 0 would show.
    for (int block = 0; block < 20; ++block)
        processor.processBlock(buffer, midi);
    out->setProperty("positionBefore", engine.getPlayheadSeconds());
    out->setProperty("started", engine.recover(processor.getAccountManager().authorizationHeader()));
    // No block is processed during the wait or after it, so the two positions can be compared
    // directly.
    watch.waitForJob(processor, -1.0);
    out->setProperty("positionAfter", engine.getPlayheadSeconds());
    out->setProperty("playingAfter", engine.isTakePlaying());
    out->setProperty("status", engine.getStatusText());
    processor.releaseResources();
    return juce::var(out);
}
} // namespace

int runGenerateCommand(int argc, char** argv)
{
    // "--adjust BPM KEY" takes two values and "--recover" none; the rest are pairs.
    juce::StringArray args;
    // A bpm of 0 or less means that no adjustment is made, so -1 stands for a missing --adjust.
    int adjustBpm = -1, adjustKey = -1;
    bool recoverTracks = false;
    for (int i = 2; i < argc; ++i)
    {
        const juce::String arg = juce::String::fromUTF8(argv[i]);
        if (arg == "--adjust" && i + 2 < argc)
        {
            adjustBpm = juce::String(argv[i + 1]).getIntValue();
            adjustKey = juce::String(argv[i + 2]).getIntValue();
            // Skips both values; the loop's own step then passes the flag itself.
            i += 2;
        }
        else if (arg == "--recover")
            recoverTracks = true;
        else
            args.add(arg);
    }
    Flags flags;
    // What remains must be flag and value pairs, so an odd count is a usage error, found before
    // any processor is made.
    if (args.size() % 2 != 0)
        return generateUsage();
    for (int i = 0; i + 1 < args.size(); i += 2)
        flags[args[i]] = args[i + 1];
    const auto loadFolder = pathFlag(flags, "--load");
    // Reading the map with [] would add a missing flag as an empty text, so each lookup asks count
    // first and falls back to its default.
    const double cancelAfter = flags.count("--cancel-after") != 0 ? flags["--cancel-after"].getDoubleValue() : -1.0;
    const int seconds = flags.count("--seconds") != 0 ? flags["--seconds"].getIntValue() : 180;
    const auto genre = flags.count("--genre") != 0 ? flags["--genre"] : juce::String("trap");

    ZarvikTrelmProcessor processor;
    auto& engine = processor.getNeuralEngine();
    // Taken before the engine starts, so the difference reported at the end covers the adjustment
    // and the recovery as well.
    const int historyBefore = processor.historySize();
    EngineWatch watch;
    const bool started = loadFolder != juce::File()
                           ? engine.loadSavedTake(loadFolder, {})
                           : engine.generate(genre, {}, seconds, true, {},
                                             processor.getAccountManager().authorizationHeader());
    // Runs even when nothing was started: the wait then ends at once, and its one poll records the
    // text that tells why.
    watch.waitForJob(processor, cancelAfter);

    auto* out = new juce::DynamicObject();
    out->setProperty("started", started);
    // Both extra steps work on the loaded take, so they come after the first job has ended. With
    // both flags, the recovery works on what the adjustment left.
    if (adjustBpm > 0)
        out->setProperty("adjust", adjustLoadedTake(processor, watch, adjustBpm, adjustKey));
    if (recoverTracks)
        out->setProperty("recover", recoverWhilePlaying(processor, watch));
    // The same watch followed every job, so this list also holds the texts of the adjustment and
    // the recovery.
    out->setProperty("statuses", watch.statuses);
    out->setProperty("publications", engine.getGenerationCount());
    out->setProperty("status", engine.getStatusText());
    out->setProperty("processorStatus", processor.getStatusText());
    out->setProperty("requestFolder", engine.getRequestFile().getParentDirectory().getFileName());
    out->setProperty("take", takeJson(processor));
    const auto beat = processor.getBeat();
    out->setProperty("bpm", beat.bpm);
    out->setProperty("lanes", lanesJson(beat));
    out->setProperty("historyEntriesAdded", processor.historySize() - historyBefore);
    // Comes last because playing to the end moves the play head and prepares the processor anew;
    // the values above are read before that.
    out->setProperty("playback", playTake(processor));
    print(juce::var(out));
    return 0;
}

int runProjectCommand(int argc, char** argv)
{
    const juce::String action = argc > 2 ? juce::String(argv[2]) : juce::String();
    Flags flags;
    // The tests run from left to right, so flags are read only once the folder argument is known
    // to exist. They begin at index 4, after DIR.
    if ((action != "save" && action != "open") || argc < 4 || !readFlags(argc, argv, 4, flags))
    {
        std::cerr << "usage: zarvik-dev project save DIR [--take F] [--vocal WAV] | project open DIR\n";
        return 2;
    }
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(argv[3]));

    ZarvikTrelmProcessor processor;
    auto& engine = processor.getNeuralEngine();
    EngineWatch watch;
    auto* out = new juce::DynamicObject();
    const int historyBefore = processor.historySize();
    if (action == "save")
    {
        if (const auto take = pathFlag(flags, "--take"); take != juce::File())
        {
            engine.loadSavedTake(take, {});
            // Loading goes on in the engine's thread, so saving must wait until the take has
            // arrived and been applied.
            watch.waitForJob(processor, -1.0);
        }
        if (const auto vocal = pathFlag(flags, "--vocal"); vocal != juce::File())
        {
            // The vocal lane is added only when the file opens, so an unreadable one leaves the
            // project without an empty lane.
            if (const auto reader = safe_audio::openReader(vocal, {}))
            {
                juce::AudioBuffer<float> audio(1, (int) reader->lengthInSamples);
                // Reads the left channel alone into the mono buffer, so a stereo file keeps just
                // that side.
                reader->read(&audio, 0, audio.getNumSamples(), 0, true, false);
                const int lane = processor.addVocalLane();
                // The samples are moved into the bank, so audio must not be used after this call.
                // The file's own sample rate goes with them, as nothing is resampled here.
                processor.getVocalBank().setTake(lane, std::move(audio), reader->sampleRate, 0.0);
            }
        }
        out->setProperty("saved", processor.saveProjectFolder(folder));
    }
    else
    {
        out->setProperty("opened", processor.loadProjectFolder(folder));
        // Opening a project can leave the engine loading its take, so the values below are read
        // only after that job has ended and been applied.
        watch.waitForJob(processor, -1.0);
    }
    out->setProperty("generationCount", engine.getGenerationCount());
    out->setProperty("take", takeJson(processor));
    out->setProperty("vocalLanes", processor.getVocalLaneCount());
    out->setProperty("historyEntriesAdded", processor.historySize() - historyBefore);
    out->setProperty("stateHasArrangement", stateHasArrangement(processor));
    out->setProperty("status", processor.getStatusText());
    print(juce::var(out));
    return 0;
}
