// zarvik-dev: drives the real code headless for tests, benchmarks and reviews.
//   zarvik-dev params    prints the parameters in tree order with their defaults
//   zarvik-dev plan G S  prints the instrument plan of genre profile G for seed S
//   zarvik-dev style     prints the final style profile of a request as JSON
//   zarvik-dev scan      scans the installed instrument or effect plug-ins

#include "ExportCommand.h"
#include "LevelsCommand.h"
#include "LineEngineFlags.h"
#include "ScanCommand.h"
#include "SnapshotCommand.h"
#include "GenerateCommand.h"
#include "TakeCommand.h"
#include "composition/InstrumentPlan.h"
#include "composition/MotifDump.h"
#include "core/TraceLog.h"
#include "processor/ProcessorMidiCapture.h"
#include "processor/ZarvikTrelmProcessor.h"
#include "project/ProjectFolder.h"
#include "project/SongExport.h"
#include "project/SongTree.h"
#include "sound/DrumKitLibrary.h"
#include "mixfx/SongRender.h"
#include "beat/SongArrangement.h"
#include "beat/BeatDump.h"
#include "beat/StyleProfileBuilder.h"
#include "beat/StyleProfileJson.h"
#include "SnapshotMixPanels.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <iostream>
#include <map>
#include <utility>

namespace
{
// The "--flag value" pairs of a command line from argv[first] on. False when a flag has no
// value or is not one the command knows; later pairs win over earlier ones.
bool readFlags(int argc, char** argv, int first, std::initializer_list<const char*> known,
               std::map<juce::String, juce::String>& flags)
{
    if (((argc - first) % 2) != 0)
        return false;
    for (int i = first; i + 1 < argc; i += 2)
    {
        const juce::String flag(argv[i]);
        if (std::none_of(known.begin(), known.end(), [&](const char* k) { return flag == k; }))
            return false;
        flags[flag] = juce::String::fromUTF8(argv[i + 1]);
    }
    return true;
}

// The request flags every composing command shares.
template <typename Request>
void applyRequestFlags(const std::map<juce::String, juce::String>& flags, Request& request)
{
    for (const auto& [flag, value] : flags)
    {
        if (flag == "--genre")
            request.genre = value;
        else if (flag == "--emotion")
            request.emotion = value;
        else if (flag == "--ref")
            request.reference = value;
        else if (flag == "--seed")
            request.seed = value.getIntValue();
    }
}

juce::File fileFlag(const std::map<juce::String, juce::String>& flags, const char* name)
{
    const auto it = flags.find(name);
    return it == flags.end() ? juce::File() : juce::File::getCurrentWorkingDirectory().getChildFile(it->second);
}
int usage()
{
    std::cerr << "usage: zarvik-dev <command>\n"
                 "  params   the plug-in parameters in tree order with their defaults\n"
                 "  plan <genre> <seed>   the melodic layers of the instrument plan\n"
                 "  style [--genre G] [--emotion E] [--ref R] [--seed S]\n"
                 "           the final style profile of the request as JSON\n"
                 "  render --genre G --emotion E --seed S --seconds N [--out FILE] [--midi FILE]\n"
                 "           the composed song rendered offline into a 44.1 kHz stereo WAV, and\n"
                 "           the plug-in's MIDI output while it plays the song as a MIDI file\n"
                 "  take --folder F --mix FILE --tag FILE [--clips DIR]\n"
                 "           a take folder as its song, mixer parts and producer tag (JSON); writes\n"
                 "           the whole mix, the tag and, with --clips, the four decoded tag clips\n"
                 "  generate --genre G --seconds N [--cancel-after S] [--load F] [--adjust BPM KEY] [--recover]\n"
                 "           one generation (or saved-take load, then an adjustment or a recovery)\n"
                 "           with its statuses and take as JSON\n"
                 "  project save DIR [--take F] [--vocal WAV] | project open DIR\n"
                 "           a project folder saved with a loaded take, or opened, as JSON\n"
                 "  style --write-golden FILE\n"
                 "           rewrites the golden file of the style profile tests\n"
                 "  compose [--processor] [--mode M] [--genre G] [--emotion E] [--ref R] [--seed S]\n"
                 "          [--json F] [--mid F]\n"
                 "           the composed loop as its style summary and a note dump, JSON or MIDI;\n"
                 "           with --processor the whole song from the processor's composition road,\n"
                 "           after its status line; --mode 3 composes with the switches an open\n"
                 "           editor sets, another mode selects that engine mode (0 by default)\n"
                 "  compose [--mode M] --write-golden FILE\n"
                 "           rewrites the golden beat dumps of the engine mode\n"
                 "  compose --line-engine [--trace] ...\n"
                 "           the lead grown by the melodic line engine, --trace with tracing on;\n"
                 "           with --write-golden FILE it rewrites the line-engine beat dumps\n"
                 "  motifs [--write-golden FILE]\n"
                 "           strategy, phrase form, base motif and developed slots per genre and seed\n"
                 "  snapshot <view> [flags]   a view drawn into PNG files (no view: the list)\n"
                 "  scan [--effects] [--force] [--time-limit MS]\n"
                 "           scans the installed instruments (or effects) through the instrument\n"
                 "           service; prints the status, then one name and file a line\n"
                 "  save-project --folder F --lyrics L --lanes N --level V --samples S [--stop-at K]\n"
                 "           saves a project of N vocal lanes of S samples at level V; prints \"saving\"\n"
                 "           as the save starts and \"saved\" once it succeeded; with --stop-at the\n"
                 "           process kills itself just before the save's K-th write or move\n"
                 "  export [--genre G] [--seed S] [--wav F] [--mp3 F] [--mid F] [--lanes DIR] [--loop] [--project DIR]\n"
                 "  levels [--genre G] [--seed S] [--write-golden FILE]\n"
                 "           each genre's first hook exported lane by lane and measured: peaks, RMS,\n"
                 "           RMS against the mix and the hat notes an onset detector hears\n";
    return 2;
}

int printParams()
{
    ZarvikTrelmProcessor processor;
    int index = 1;
    for (auto* p : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p);
        if (ranged == nullptr)
            continue;
        const float normalised = ranged->getDefaultValue();
        std::cout << index++ << '\t' << ranged->getParameterID() << '\t' << ranged->getName(64) << '\t'
                  << ranged->getText(normalised, 64) << '\n';
    }
    return 0;
}
// One layer a line, every value the plan decides, so two runs can be compared byte for byte.
int printInstrumentPlan(const juce::String& genre, const juce::String& seedText)
{
    StyleProfile style;
    style.family = genre.toLowerCase();
    style.seed = static_cast<uint32_t>(seedText.getLargeIntValue());
    const auto plan = InstrumentPlan::build(loadGenreProfile(genre), style);
    std::cout << "style\t" << plan.interactionStyle << '\n';
    for (const auto& layer : plan.layers)
        std::cout << melodicRoleName(layer.role) << '\t' << layer.roleName << '\t' << layer.familyWord << '\t'
                  << juce::String(layer.level, 6) << '\t' << layer.transpose << '\t' << layer.articulation.name
                  << '\n';
    return 0;
}

// The kit sample assigned to each drum role of a beat, one role a line, so that two runs
// can be compared byte for byte.
int printKitAssignment(const juce::String& family, const juce::String& kitId, const juce::String& seedText)
{
    Beat beat;
    beat.family = family;
    beat.kitId = kitId;
    beat.seed = (int32_t) (uint32_t) seedText.getLargeIntValue();
    auto& library = DrumKitLibrary::instance();
    library.assignKitSamples(beat);
    for (int i = 0; i < numDrumRoles; ++i)
        std::cout << drumRoles()[i] << '\t'
                  << library.sampleFor(kitId, family, (uint32_t) beat.seed, -1, 0, drumRoles()[i]).path << '\n';
    return 0;
}

// The requests of the golden style file: every family road, mood group, reference kind
// and climate case the builder has.
std::vector<StyleRequest> goldenStyleRequests()
{
    ChartClimate none;
    ChartClimate darkChart;
    darkChart.valid = true;
    darkChart.signature = 0x5EED1234u;
    darkChart.family = "drill";
    darkChart.summary = "charts: cold drill";
    darkChart.energy = 0.8f;
    darkChart.darkness = 0.85f;
    darkChart.rhythm = 3;
    darkChart.contour = 2;
    darkChart.leap = 0.3f;
    darkChart.hookRepeat = true;
    darkChart.scaleHint = 3;
    ChartClimate brightChart;
    brightChart.valid = true;
    brightChart.signature = 77u;
    brightChart.family = "pop";
    brightChart.summary = "charts: bright pop";
    brightChart.energy = 0.75f;
    brightChart.darkness = 0.2f;
    brightChart.rhythm = 5;
    brightChart.contour = 6;
    brightChart.scaleHint = 0;
    brightChart.isMinor = false;
    ChartClimate signatureOnly;
    signatureOnly.signature = 99u;

    return {
        { "", "", "", 0, none },
        { "Trap", "", "", 1, none },
        { "  hip hop/trap/rap ", "dark, confident", "", 7, none },
        { "trap", "hype", "k0rvid type beat", 3, none },
        { "drill", "dark", "", 11, none },
        { "uk drill", "aggressive", "", 5, none },
        { "rap", "dark", "", 2, none },
        { "grime", "sad", "velmo krane", 9, none },
        { "boombap", "nostalgic", "", 4, none },
        { "rnb", "romantic", "velour nights", 6, none },
        { "pop", "happy", "glass balloons", 8, none },
        { "pop", "", "laser horizon", 12, none },
        { "country", "melancholy", "paper lanterns", 13, none },
        { "folk", "chill", "", 14, none },
        { "house", "energetic", "", 2, none },
        { "edm", "euphoric", "", 15, none },
        { "dnb", "anxious", "", 16, none },
        { "afrobeats", "sensual", "", 17, none },
        { "amapiano", "chill", "", 18, none },
        { "reggaeton", "party", "", 19, none },
        { "lofi", "calm", "", 20, none },
        { "jazz", "epic", "", 21, none },
        { "funk", "retro", "", 22, none },
        { "rock", "heavy", "", 23, none },
        { "gospel", "triumph", "", 24, none },
        { "phonk", "evil", "", 25, none },
        { "", "dark", "", 26, darkChart },
        { "", "", "", 27, brightChart },
        { "hiphop", "dark", "cold chrome", 28, darkChart },
        { "", "", "kaelo vance", 29, none },
        { "trap", "", "", 30, signatureOnly },
    };
}

// Writes a file the command was asked for; says on stderr which one could not be written.
bool writeOutput(const juce::File& file, const void* data, size_t size)
{
    if (file.replaceWithData(data, size))
        return true;
    std::cerr << "zarvik-dev: could not write " << file.getFullPathName() << '\n';
    return false;
}

bool writeOutput(const juce::File& file, const juce::String& text)
{
    return writeOutput(file, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

int printStyle(int argc, char** argv)
{
    StyleRequest request;
    std::map<juce::String, juce::String> flags;
    if (!readFlags(argc, argv, 2, { "--genre", "--emotion", "--ref", "--seed", "--write-golden" }, flags))
        return usage();
    applyRequestFlags(flags, request);
    const auto goldenFile = fileFlag(flags, "--write-golden");

    if (goldenFile != juce::File())
        return writeOutput(goldenFile, styleProfileDocument(goldenStyleRequests())) ? 0 : 1;
    const auto profile = buildStyleProfile(request.genre, request.emotion, request.reference, request.seed,
                                           request.climate);
    std::cout << styleJsonText(styleProfileToVar(profile)).toStdString() << '\n';
    return 0;
}

// motifs [--write-golden FILE]: the only way the golden motif file changes.
int printMotifs(int argc, char** argv)
{
    std::map<juce::String, juce::String> flags;
    if (!readFlags(argc, argv, 2, { "--write-golden" }, flags))
        return usage();
    if (const auto golden = fileFlag(flags, "--write-golden"); golden != juce::File())
        return writeOutput(golden, motifGoldenDocument()) ? 0 : 1;
    std::cout << motifGoldenDocument().toStdString();
    return 0;
}

// compose [--processor] [--mode M] [--genre G] [--emotion E] [--ref R] [--seed S] [--json FILE] [--mid FILE]
// compose [--mode M] --write-golden FILE: the only way the golden beat dumps change.
// compose --line-engine [--trace] ...: the lead from the melodic line engine, perhaps traced.
// Without --processor the composer's loop as the golden dumps hold it; with it, the song a
// processor makes of the request (seed 0 draws a fresh seed), after its status line.
int composeBeat(int argc, char** argv)
{
    const auto switches = takeLineEngineFlags(argc, argv);
    BeatRequest request;
    const bool throughProcessor = argc > 2 && juce::String(argv[2]) == "--processor";
    std::map<juce::String, juce::String> flags;
    if (!readFlags(argc, argv, throughProcessor ? 3 : 2,
                   { "--genre", "--emotion", "--ref", "--seed", "--json", "--mid", "--write-golden", "--mode" },
                   flags))
        return usage();
    const int engineMode = flags.count("--mode") != 0 ? flags["--mode"].getIntValue() : 0;
    if (const auto golden = fileFlag(flags, "--write-golden"); golden != juce::File())
        return writeOutput(golden, switches.lineEngine ? lineEngineBeatDocument() : goldenBeatDocument(engineMode)) ? 0
                                                                                                                  : 1;
    applyEngineModeSwitches(engineMode);
    applyLineEngineFlags(switches);
    applyRequestFlags(flags, request);
    const auto jsonFile = fileFlag(flags, "--json");
    const auto midFile = fileFlag(flags, "--mid");
    Beat beat;
    if (throughProcessor)
    {
        ZarvikTrelmProcessor processor;
        processor.generate(request.genre, request.emotion, request.reference, request.seed, true, 0, false);
        std::cout << processor.getStatusText().toStdString() << '\n';
        beat = processor.getBeat();
    }
    else
    {
        beat = composeRequest(request);
    }
    bool ok = true;
    if (jsonFile != juce::File())
        ok = writeOutput(jsonFile, beatToJson(beat)) && ok;
    if (midFile != juce::File())
    {
        const auto midi = beatToMidiFile(beat);
        ok = writeOutput(midFile, midi.getData(), midi.getSize()) && ok;
    }
    if (jsonFile == juce::File() && midFile == juce::File())
        std::cout << "summary " << beat.styleSummary << '\n' << beatNoteDump(beat).toStdString();
    return ok ? 0 : 1;
}

// The song played by the plug-in's own processor, its MIDI output written as a file.
bool writeProcessorMidi(const Beat& song, double seconds, const juce::File& file)
{
    ZarvikTrelmProcessor processor;
    if (!processor.readBeatTree(song_tree::writeBeat(song, {})))
        return false;
    const auto midi = captureProcessorMidi(processor, seconds);
    juce::TemporaryFile staged(file);
    {
        auto stream = staged.getFile().createOutputStream();
        if (stream == nullptr || !midi.writeTo(*stream) || (stream->flush(), !stream->getStatus().wasOk()))
            return false;
    }
    return staged.overwriteTargetFileWithTemporary();
}

// The song's audio through the master chain and output gain a processor holding the song
// plays it with, as the export takes them: blocks go in as they are rendered and come out
// in the export's own 512-sample steps, the chain's look-ahead taken out and its tail kept.
class MasterStream
{
public:
    using Sink = std::function<bool(juce::AudioBuffer<float>&)>;

    MasterStream(const Beat& song, juce::int64 length, Sink sinkToUse) : total(length), sink(std::move(sinkToUse))
    {
        juce::String error;
        if (processor.readBeatTree(song_tree::writeBeat(song, {})))
            snapshot = processor.makeSongExportSnapshot(error);
        if (snapshot == nullptr || snapshot->masterFx == nullptr)
        {
            std::cerr << "zarvik-dev render: no master chain: " << error << '\n';
            snapshot = nullptr;
            return;
        }
        snapshot->masterFx->setTempo((float) song.bpm);
        latency = snapshot->masterFx->latencySamples();
    }

    bool ready() const { return snapshot != nullptr; }

    bool push(const juce::AudioBuffer<float>& audio)
    {
        for (int offset = 0; offset < audio.getNumSamples();)
        {
            const int n = std::min(song_export::blockSize - filled, audio.getNumSamples() - offset);
            for (int c = 0; c < 2; ++c)
                pending.copyFrom(c, filled, audio, juce::jmin(c, audio.getNumChannels() - 1), offset, n);
            filled += n;
            offset += n;
            if (filled == song_export::blockSize && !runPending())
                return false;
        }
        return true;
    }

    // The chain's look-ahead in silence, so that the song's last samples come out too.
    bool finish()
    {
        juce::AudioBuffer<float> silence(2, std::max(1, latency));
        silence.clear();
        if (latency > 0 && !push(silence))
            return false;
        return filled == 0 || runPending();
    }

private:
    bool runPending()
    {
        juce::AudioBuffer<float> block(pending.getArrayOfWritePointers(), 2, filled);
        snapshot->masterFx->process(block);
        block.applyGain(snapshot->gain);
        const int n = filled;
        filled = 0;
        // Output sample i belongs at i - latency; nothing past the song's end is kept.
        const juce::int64 first = std::max<juce::int64>(0, latency - processed);
        processed += n;
        const juce::int64 last = std::min<juce::int64>(n, total + latency - (processed - n));
        if (last <= first)
            return true;
        juce::AudioBuffer<float> out(block.getArrayOfWritePointers(), 2, (int) first, (int) (last - first));
        return sink(out);
    }

    ZarvikTrelmProcessor processor;
    std::shared_ptr<SongExportSnapshot> snapshot;
    juce::int64 total = 0, processed = 0;
    int latency = 0, filled = 0;
    juce::AudioBuffer<float> pending { 2, song_export::blockSize };
    Sink sink;
};

// A 44.1 kHz stereo 24-bit WAV written block by block, staged beside the file and put in its
// place by finish(): a render that fails part-way leaves any earlier file as it was. The blocks
// go to the writer a batch at a time: each of its calls clears a scratch buffer of its own,
// which would cost more than the block's samples themselves.
class StreamedWav
{
public:
    explicit StreamedWav(const juce::File& file) : staged(file)
    {
        juce::WavAudioFormat wav;
        auto stream = staged.getFile().createOutputStream();
        if (stream == nullptr)
            return;
        writer.reset(wav.createWriterFor(stream.get(), 44100.0, 2, 24, {}, 0));
        if (writer != nullptr)
            stream.release(); // the writer owns and finishes it
    }

    bool write(const juce::AudioBuffer<float>& block)
    {
        if (writer == nullptr)
            return false;
        for (int done = 0; done < block.getNumSamples();)
        {
            const int n = std::min(block.getNumSamples() - done, batchSamples - batched);
            for (int c = 0; c < 2; ++c)
                batch.copyFrom(c, batched, block, c, done, n);
            batched += n;
            done += n;
            if (batched == batchSamples && !flush())
                return false;
        }
        return true;
    }

    bool finish()
    {
        if (writer == nullptr || !flush())
            return false;
        writer.reset();
        return staged.overwriteTargetFileWithTemporary();
    }

private:
    static constexpr int batchSamples = 16384;

    bool flush()
    {
        const int n = std::exchange(batched, 0);
        return n == 0 || writer->writeFromAudioSampleBuffer(batch, 0, n);
    }

    juce::TemporaryFile staged;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::AudioBuffer<float> batch { 2, batchSamples };
    int batched = 0;
};

int refuse(const juce::String& message)
{
    std::cerr << "zarvik-dev render: " << message << '\n';
    return 2;
}

// An output names a file in an existing folder; never a folder itself.
juce::String outputProblem(const char* flag, const juce::File& file)
{
    if (file == juce::File())
        return {};
    if (file.isDirectory())
        return juce::String(flag) + " names a folder, not a file: " + file.getFullPathName();
    if (!file.getParentDirectory().isDirectory())
        return juce::String(flag) + " lies in a folder that does not exist: " + file.getFullPathName();
    return {};
}

// render --genre G --emotion E --seed S --seconds N --out FILE: the composed song rendered
// offline through the renderer and the mix chains into a 44.1 kHz stereo WAV. Seconds are a
// number above zero, held to the song's length; a bad value exits 2 with a message.
int renderBeat(int argc, char** argv)
{
    BeatRequest request;
    std::map<juce::String, juce::String> flags;
    if (!readFlags(argc, argv, 2, { "--genre", "--emotion", "--seed", "--seconds", "--out", "--midi" }, flags))
        return usage();
    const auto seedText = flags.count("--seed") != 0 ? flags["--seed"].trim() : juce::String("0");
    if (seedText.isEmpty() || !seedText.containsOnly("-0123456789"))
        return refuse("--seed must be a whole number, not \"" + flags["--seed"] + "\"");
    applyRequestFlags(flags, request);

    double seconds = 20.0;
    if (flags.count("--seconds") != 0)
    {
        const auto text = flags["--seconds"].trim();
        seconds = text.getDoubleValue();
        if (text.isEmpty() || !text.containsOnly("0123456789.eE+-") || !std::isfinite(seconds) || !(seconds > 0.0))
            return refuse("--seconds must be a number of seconds above 0, not \"" + flags["--seconds"] + "\"");
    }
    const auto outFile = fileFlag(flags, "--out");
    const auto midiFile = fileFlag(flags, "--midi");
    if (outFile == juce::File() && midiFile == juce::File())
        return usage();
    for (const auto& problem : { outputProblem("--out", outFile), outputProblem("--midi", midiFile) })
        if (problem.isNotEmpty())
            return refuse(problem);

    const auto song = arrangeSong(composeRequest(request));
    const double songSeconds = std::max(1, song.bars) * 4.0 * 60.0 / std::max(1, song.bpm);
    if (seconds > songSeconds)
    {
        std::cerr << "zarvik-dev render: the song lasts " << juce::String(songSeconds, 2) << " s; rendering that\n";
        seconds = songSeconds;
    }

    if (midiFile != juce::File() && !writeProcessorMidi(song, seconds, midiFile))
    {
        std::cerr << "zarvik-dev render: could not write " << midiFile.getFullPathName() << '\n';
        return 1;
    }
    if (outFile == juce::File())
        return 0;
    SongRender render(song, request.emotion, 44100.0);
    render.renderer().loadKitSamplesOnDemand = true;
    // The song goes to the file as it is rendered, one block at a time, through the master
    // chain the plug-in plays it with.
    StreamedWav wav(outFile);
    MasterStream master(song, (juce::int64) std::ceil(seconds * 44100.0),
                        [&wav](juce::AudioBuffer<float>& block) { return wav.write(block); });
    if (!master.ready())
        return 1;
    const bool written = render.renderBlocks(seconds, [&master](juce::AudioBuffer<float>& block) { return master.push(block); });
    if (!written || !master.finish() || !wav.finish())
    {
        std::cerr << "zarvik-dev render: could not write " << outFile.getFullPathName() << '\n';
        return 1;
    }
    return 0;
}

// save-project: a project save in a process of its own, which a test can stop at any step.
int saveProject(int argc, char** argv)
{
    std::map<juce::String, juce::String> flags;
    if (!readFlags(argc, argv, 2, { "--folder", "--lyrics", "--lanes", "--level", "--samples", "--stop-at" }, flags)
        || flags.count("--folder") == 0)
        return usage();
    const int lanes = juce::jlimit(0, project_folder::maxVocalLanes, flags["--lanes"].getIntValue());
    const int samples = juce::jlimit(1, 10000000, flags["--samples"].getIntValue());
    const float level = flags["--level"].getFloatValue();
    const int stopAt = flags["--stop-at"].getIntValue();

    ProjectDocument document;
    document.tree = juce::ValueTree(project_folder::projectType);
    document.tree.setProperty("version", project_folder::currentVersion, nullptr);
    document.tree.setProperty("lyrics", flags["--lyrics"], nullptr);
    for (int lane = 0; lane < lanes; ++lane)
    {
        ProjectVocalLane take;
        take.audio.setSize(1, samples);
        juce::FloatVectorOperations::fill(take.audio.getWritePointer(0), level, samples);
        document.vocalLanes.push_back(std::move(take));
    }

    int steps = 0;
    const auto beforeEachStep = [&steps, stopAt] {
        if (++steps == stopAt)
            std::raise(SIGKILL);
    };
    std::cout << "saving" << std::endl;
    if (!project_folder::save(fileFlag(flags, "--folder"), document, project_folder::writeWholeFile, beforeEachStep))
        return 1;
    std::cout << "saved" << std::endl;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Standard output carries only what a command prints; the composer's trace lines go
    // to standard error.
    sendTraceCopiesToStandardError();
    const juce::ScopedJuceInitialiser_GUI juce;
    if (argc < 2)
        return usage();

    const juce::String command(argv[1]);
    if (command == "params")
        return printParams();
    if (command == "plan" && argc >= 4)
        return printInstrumentPlan(argv[2], argv[3]);
    if (command == "style")
        return printStyle(argc, argv);
    if (command == "compose")
        return composeBeat(argc, argv);
    if (command == "motifs")
        return printMotifs(argc, argv);
    if (command == "render")
        return renderBeat(argc, argv);
    if (command == "snapshot")
        return snapshotCommand(argc, argv);
    if (command == "export")
        return exportCommand(argc, argv);
    if (command == "levels")
        return levelsCommand(argc, argv);
    if (command == "take")
        return runTakeCommand(argc, argv);
    if (command == "generate")
        return runGenerateCommand(argc, argv);
    if (command == "project")
        return runProjectCommand(argc, argv);
    if (command == "scan")
        return runScanCommand(argc, argv);
    if (command == "save-project")
        return saveProject(argc, argv);
    if (command == "kits" && argc >= 5)
        return printKitAssignment(argv[2], argv[3], argv[4]);
    return usage();
}
