// zarvik-dev: drives the real code headless for tests, benchmarks and reviews.
//   zarvik-dev params    prints the parameters in tree order with their defaults
//   zarvik-dev plan G S  prints the instrument plan of genre profile G for seed S
//   zarvik-dev style     prints the final style profile of a request as JSON

#include "SnapshotCommand.h"
#include "TakeCommand.h"
#include "composition/InstrumentPlan.h"
#include "core/TraceLog.h"
#include "processor/ProcessorMidiCapture.h"
#include "processor/ZarvikTrelmProcessor.h"
#include "project/SongTree.h"
#include "sound/DrumKitLibrary.h"
#include "mixfx/SongRender.h"
#include "beat/SongArrangement.h"
#include "beat/BeatDump.h"
#include "beat/StyleProfileBuilder.h"
#include "beat/StyleProfileJson.h"
#include "SnapshotMixPanels.h"

#include <algorithm>
#include <iostream>
#include <map>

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
                 "  snapshot <view> [flags]   a view drawn into PNG files (no view: the list)\n";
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

int printStyle(int argc, char** argv)
{
    StyleRequest request;
    std::map<juce::String, juce::String> flags;
    if (!readFlags(argc, argv, 2, { "--genre", "--emotion", "--ref", "--seed", "--write-golden" }, flags))
        return usage();
    applyRequestFlags(flags, request);
    const auto goldenFile = fileFlag(flags, "--write-golden");

    if (goldenFile != juce::File())
        return goldenFile.replaceWithText(styleProfileDocument(goldenStyleRequests()), false, false, nullptr) ? 0 : 1;
    const auto profile = buildStyleProfile(request.genre, request.emotion, request.reference, request.seed,
                                           request.climate);
    std::cout << styleJsonText(styleProfileToVar(profile)).toStdString() << '\n';
    return 0;
}
} // namespace

// compose [--processor] [--mode M] [--genre G] [--emotion E] [--ref R] [--seed S] [--json FILE] [--mid FILE]
// compose [--mode M] --write-golden FILE: the only way the golden beat dumps change.
// Without --processor the composer's loop as the golden dumps hold it; with it, the song a
// processor makes of the request (seed 0 draws a fresh seed), after its status line.
int composeBeat(int argc, char** argv)
{
    BeatRequest request;
    const bool throughProcessor = argc > 2 && juce::String(argv[2]) == "--processor";
    std::map<juce::String, juce::String> flags;
    if (!readFlags(argc, argv, throughProcessor ? 3 : 2,
                   { "--genre", "--emotion", "--ref", "--seed", "--json", "--mid", "--write-golden", "--mode" },
                   flags))
        return usage();
    const int engineMode = flags.count("--mode") != 0 ? flags["--mode"].getIntValue() : 0;
    if (const auto golden = fileFlag(flags, "--write-golden"); golden != juce::File())
        return golden.replaceWithText(goldenBeatDocument(engineMode), false, false, nullptr) ? 0 : 1;
    applyEngineModeSwitches(engineMode);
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
        ok = jsonFile.replaceWithText(beatToJson(beat), false, false, nullptr) && ok;
    if (midFile != juce::File())
        ok = midFile.replaceWithData(beatToMidiFile(beat).getData(), beatToMidiFile(beat).getSize()) && ok;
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
    file.deleteFile();
    auto stream = file.createOutputStream();
    return stream != nullptr && midi.writeTo(*stream);
}

// render --genre G --emotion E --seed S --seconds N --out FILE: the composed song rendered
// offline through the renderer and the mix chains into a 44.1 kHz stereo WAV.
int renderBeat(int argc, char** argv)
{
    BeatRequest request;
    std::map<juce::String, juce::String> flags;
    if (!readFlags(argc, argv, 2, { "--genre", "--emotion", "--seed", "--seconds", "--out", "--midi" }, flags))
        return usage();
    applyRequestFlags(flags, request);
    const double seconds = flags.count("--seconds") != 0 ? flags["--seconds"].getDoubleValue() : 20.0;
    const auto outFile = fileFlag(flags, "--out");
    const auto midiFile = fileFlag(flags, "--midi");
    if (outFile == juce::File() && midiFile == juce::File())
        return usage();
    const auto song = arrangeSong(composeRequest(request));
    if (midiFile != juce::File() && !writeProcessorMidi(song, seconds, midiFile))
        return 1;
    if (outFile == juce::File())
        return 0;
    SongRender render(song, request.emotion, 44100.0);
    render.renderer().loadKitSamplesOnDemand = true;
    const auto audio = render.render(seconds);

    outFile.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(outFile.createOutputStream().release(), 44100.0, 2, 24, {}, 0));
    return writer != nullptr && writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples()) ? 0 : 1;
}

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
    if (command == "render")
        return renderBeat(argc, argv);
    if (command == "snapshot")
        return snapshotCommand(argc, argv);
    if (command == "take")
        return runTakeCommand(argc, argv);
    if (command == "kits" && argc >= 5)
        return printKitAssignment(argv[2], argv[3], argv[4]);
    return usage();
}
