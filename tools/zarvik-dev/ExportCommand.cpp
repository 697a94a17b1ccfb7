/*
 * Writes a song or a saved take to audio and MIDI files and prints a JSON summary of them on
 * standard output. The flags are parsed first; --take then leads to a path of its own, while
 * otherwise a project is opened or a beat is composed and one snapshot of it feeds the song
 * formats. Lane files come from the processor's export renderer, whose folder must be set before
 * they are rendered. Errors go to standard error with exit code 2 for wrong usage and 1 for failed
 * work, and the JSON appears only after every requested file was written.
 */
#include "ExportCommand.h"

#include "beat/SongArrangement.h"
#include "processor/ZarvikTrelmProcessor.h"
#include "project/SongExport.h"

#include <algorithm>
#include <iostream>
#include <map>

namespace
{
struct ExportArgs
{
    std::map<juce::String, juce::String> values;
    bool loop = false;

    juce::String text(const char* flag, const juce::String& fallback = {}) const
    {
        const auto it = values.find(flag);
        return it == values.end() ? fallback : it->second;
    }
    // Resolves a relative path against the working directory; an absolute path stays as it is. A
    // flag that was not given yields an empty file, which callers read as "not asked for".
    juce::File file(const char* flag) const
    {
        const auto it = values.find(flag);
        return it == values.end() ? juce::File() : juce::File::getCurrentWorkingDirectory().getChildFile(it->second);
    }
};

// Starts at 2, after the program and command names. A valued flag takes the next argument whatever
// it looks like, and a repeated one keeps its last value. An unknown flag, or a valued one at the
// very end, fails the whole parse.
bool parse(int argc, char** argv, ExportArgs& args)
{
    static const juce::StringArray valued { "--genre", "--emotion", "--seed", "--wav", "--mp3", "--mid",
                                            "--lanes", "--project", "--take" };
    for (int i = 2; i < argc; ++i)
    {
        const juce::String flag(argv[i]);
        if (flag == "--loop")
            args.loop = true;
        else if (valued.contains(flag) && i + 1 < argc)
            args.values[flag] = juce::String::fromUTF8(argv[++i]);
        else
            return false;
    }
    return true;
}

juce::var fileEntry(const juce::String& kind, const juce::File& file)
{
    auto* entry = new juce::DynamicObject();
    entry->setProperty("kind", kind);
    entry->setProperty("path", file.getFullPathName());
    entry->setProperty("bytes", file.getSize());
    return juce::var(entry);
}

// Moves a file the processor wrote elsewhere into the lanes folder under its own name.
juce::File moveInto(const juce::File& file, const juce::File& folder)
{
    // A failed move returns an empty file. The same happens when the given file is itself empty
    // after a failed render, so the caller has one result to test.
    const auto target = folder.getChildFile(file.getFileName());
    return file.moveFileTo(target) ? target : juce::File();
}

// A saved take folder loaded as the editor loads it: its edited mix, the transcribed beat as
// MIDI, and per lane of the take's mixer a WAV and a MIDI file, with the whole mix.
int exportTake(const ExportArgs& args, const juce::File& takeFolder)
{
    // Refused before anything is loaded or written, so a wrong combination leaves no files behind.
    if (args.loop || args.file("--mp3") != juce::File() || args.file("--project") != juce::File())
    {
        std::cerr << "--take writes --wav, --mid and --lanes only\n";
        return 2;
    }
    ZarvikTrelmProcessor processor;
    auto& engine = processor.getNeuralEngine();
    if (!engine.loadSavedTake(takeFolder, {}))
    {
        std::cerr << engine.getStatusText() << '\n';
        return 1;
    }
    // The load goes on in the engine's thread after loadSavedTake returns. Its result may only be
    // applied once that thread has ended, and only then does isTakeLoaded tell whether the load
    // worked.
    while (engine.isThreadRunning())
        juce::Thread::sleep(5);
    processor.applyNeuralResult();
    if (!engine.isTakeLoaded())
    {
        std::cerr << engine.getStatusText() << '\n';
        return 1;
    }

    juce::Array<juce::var> written;
    if (const auto wav = args.file("--wav"); wav != juce::File())
    {
        juce::String message;
        // The message serves both stages: without a job it holds what makeTakeMixExport reported,
        // and otherwise the job's own result replaces it. An empty message counts as success.
        const auto job = processor.makeTakeMixExport(wav, message);
        if (job != nullptr)
            message = job();
        if (message.isNotEmpty())
        {
            std::cerr << message << '\n';
            return 1;
        }
        written.add(fileEntry("wav", wav));
    }

    const auto mixer = engine.copyTakeMixer();
    if (const auto mid = args.file("--mid"); mid != juce::File())
    {
        // The index numTracks, one past the last lane, asks for the whole beat. The file is
        // rendered into the renderer's own folder first and then moved to the path asked for.
        const auto files = processor.renderLaneFiles(numTracks, false, -1);
        if (files.isEmpty() || !juce::File(files[0]).moveFileTo(mid))
        {
            std::cerr << "the take's beat wrote no MIDI file\n";
            return 1;
        }
        written.add(fileEntry("mid", mid));
    }

    if (const auto lanes = args.file("--lanes"); lanes != juce::File())
    {
        lanes.createDirectory();
        processor.getExportRenderer().folder = lanes;
        // Runs one step past the last lane on purpose: the step at numTracks writes the whole mix.
        // It needs no mixer part, while a lane that has none is skipped.
        for (int track = 0; track <= numTracks; ++track)
        {
            const bool hasParts = track == numTracks
                                  || std::any_of(mixer.parts.begin(), mixer.parts.end(),
                                                 [track](const TakeMixerPart& p) { return p.track == track; });
            if (!hasParts)
                continue;
            for (const bool asWav : { true, false })
            {
                // The whole mix gets a WAV only, as the whole beat's MIDI file belongs to --mid.
                if (!asWav && track == numTracks)
                    continue;
                const auto files = processor.renderLaneFiles(track, asWav, -1);
                const auto file = files.isEmpty() ? juce::File() : juce::File(files[0]);
                // Only the WAV is moved into the lanes folder; the MIDI file is kept at the path
                // the processor returned.
                const auto kept = asWav ? moveInto(file, lanes) : file;
                if (kept == juce::File())
                {
                    std::cerr << "lane " << track << " wrote no " << (asWav ? "WAV" : "MIDI") << " file\n";
                    return 1;
                }
                written.add(fileEntry(asWav ? "lane-wav" : "lane-midi", kept));
            }
        }
    }

    auto* result = new juce::DynamicObject();
    result->setProperty("seconds", engine.getTakeLengthSeconds());
    result->setProperty("sampleRate", mixer.sampleRate);
    result->setProperty("parts", (int) mixer.parts.size());
    result->setProperty("files", written);
    std::cout << juce::JSON::toString(juce::var(result)).toStdString() << '\n';
    return 0;
}

int usage()
{
    std::cerr << "usage: zarvik-dev export [--genre G] [--emotion E] [--seed S] [--wav F] [--mp3 F] [--mid F]\n"
                 "                        [--lanes DIR] [--loop] [--project DIR]\n"
                 "       zarvik-dev export --take FOLDER [--wav F] [--mid F] [--lanes DIR]\n";
    return 2;
}
} // namespace

int exportCommand(int argc, char** argv)
{
    ExportArgs args;
    if (!parse(argc, argv, args))
        return usage();

    // Must come before the processor below is made, since a take is exported through a processor
    // of its own.
    if (const auto take = args.file("--take"); take != juce::File())
        return exportTake(args, take);

    ZarvikTrelmProcessor processor;
    if (const auto project = args.file("--project"); project != juce::File())
    {
        if (!processor.loadProjectFolder(project))
        {
            std::cerr << "could not open the project " << project.getFullPathName() << '\n';
            return 1;
        }
    }
    else
    {
        // Without flags this composes dark, confident trap with seed 1. A seed that is not a
        // number reads as 0.
        processor.generate(args.text("--genre", "trap"), args.text("--emotion", "dark, confident"), {},
                           args.text("--seed", "1").getIntValue(), true, 0, false);
    }

    juce::String error;
    // All song formats and the summary share this one snapshot, so they describe the same song.
    const std::shared_ptr<const SongExportSnapshot> snapshot = processor.makeSongExportSnapshot(error);
    if (snapshot == nullptr)
    {
        std::cerr << error << '\n';
        return 1;
    }

    juce::Array<juce::var> written;
    const std::pair<const char*, int> songKinds[] = { { "--wav", song_export::wav },
                                                      { "--mp3", song_export::mp3 },
                                                      { "--mid", song_export::midi } };
    for (const auto& [flag, kind] : songKinds)
    {
        const auto file = args.file(flag);
        if (file == juce::File())
            continue;
        // Without --loop the full arrangement is rendered. The first failure ends the command, and
        // files written before it stay on disk.
        if (const auto message = renderSongExport(snapshot, file, kind, !args.loop); message.isNotEmpty())
        {
            std::cerr << message << '\n';
            return 1;
        }
        // Cuts the two dashes, so "--wav" is listed as kind "wav".
        written.add(fileEntry(juce::String(flag).substring(2), file));
    }

    if (const auto lanes = args.file("--lanes"); lanes != juce::File())
    {
        auto& exporter = processor.getExportRenderer();
        exporter.folder = lanes;
        lanes.createDirectory();
        const auto beat = processor.getBeat();
        for (int track = 0; track < numTracks; ++track)
        {
            if (beat.tracks[(size_t) track].notes.empty())
                continue;
            for (const bool asWav : { true, false })
            {
                // The loop counts positions in the beat, while renderLaneFiles takes the index
                // that belongs to a track's id, so the id is translated first.
                const auto files = processor.renderLaneFiles(trackIndex(beat.tracks[(size_t) track].id), asWav, -1);
                if (files.isEmpty())
                {
                    std::cerr << "lane " << track << " wrote no " << (asWav ? "WAV" : "MIDI") << " file\n";
                    return 1;
                }
                written.add(fileEntry(asWav ? "lane-wav" : "lane-midi", juce::File(files[0])));
            }
        }
    }

    auto* result = new juce::DynamicObject();
    // Follows the same --loop choice as the rendering above, so bpm and bars fit the exported song
    // files.
    const auto song = args.loop ? loopFromSong(snapshot->beat) : arrangeSong(snapshot->beat);
    result->setProperty("bpm", song.bpm);
    result->setProperty("bars", song.bars);
    result->setProperty("files", written);
    std::cout << juce::JSON::toString(juce::var(result)).toStdString() << '\n';
    return 0;
}
