// zarvik-dev take: a take folder imported the way a finished generation is. Prints the song
// made from it, the mixer's parts and the producer tag as JSON; writes the whole mix at the
// saved gains and the tag as WAV files, and optionally the four decoded tag clips.

#include "TakeCommand.h"

#include "core/SafeAudioFile.h"
#include "generation/ProducerTag.h"
#include "generation/TagClips.h"
#include "generation/TakeFiles.h"
#include "generation/TakeMixer.h"
#include "generation/TakeToBeat.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <iostream>
#include <map>

namespace
{
using take_files::readJsonObject;

// The rendered audio the result names inside the folder, else the cloud client's file name.
juce::File takeAudioFile(const juce::File& folder, const juce::var& render)
{
    // A missing "path" becomes an empty string. The fallback name is returned without a check that
    // it exists: readTake then fails on it, and the error message names that file.
    const auto named = take_files::fileInTake(folder, render.getProperty("path", {}).toString());
    if (named.existsAsFile())
        return named;
    return folder.getChildFile("AI Beat.wav");
}

// Fills a buffer of two channels whatever the file holds; with both channel flags set, JUCE copies
// a mono file into left and right. The buffer and rate are set before the samples are read, so
// they count only when this returns true.
bool readTake(const juce::File& file, juce::AudioBuffer<float>& audio, double& rate)
{
    const auto reader = safe_audio::openReader(file, TakeMixer::fileLimits);
    // The length is checked before it is cast to int for the buffer size. Writing the rate test as
    // !(rate > 0) also turns away NaN, which rate <= 0 would let through.
    if (reader == nullptr || reader->lengthInSamples < 1 || reader->lengthInSamples > TakeMixer::maxFileFrames
        || !(reader->sampleRate > 0.0))
        return false;
    audio.setSize(2, (int) reader->lengthInSamples);
    rate = reader->sampleRate;
    return reader->read(&audio, 0, audio.getNumSamples(), 0, true, true);
}

// At 32 bits JUCE's WAV writer stores floats, so samples beyond full scale are kept; 16 bits
// stores integers.
bool writeWav(const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits)
{
    // createOutputStream would continue at the end of an existing file, so the old one goes first.
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;
    juce::WavAudioFormat wav;
    // JUCE returns null for a rate, channel count or bit depth the format does not support, and
    // the stream then still belongs to the unique_ptr.
    const std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), rate, (unsigned int) audio.getNumChannels(), bits, {}, 0));
    if (writer == nullptr)
        return false;
    // A writer that exists owns the stream, so it is released here; keeping it would delete it
    // twice. The writer's destructor completes the WAV header on return.
    stream.release();
    return writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
}

// Every lane gets an entry, also one without notes, so a reader can count on numTracks lanes in
// track order. The raw DynamicObjects are reference counted and belong to the var each is wrapped
// in.
juce::var beatJson(const Beat& beat)
{
    auto* out = new juce::DynamicObject();
    out->setProperty("bpm", beat.bpm);
    out->setProperty("bars", beat.bars);
    out->setProperty("family", beat.family);
    out->setProperty("seed", beat.seed);
    juce::Array<juce::var> lanes;
    for (int lane = 0; lane < numTracks; ++lane)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty("lane", beat.tracks[(size_t) lane].name);
        entry->setProperty("notes", (int) beat.tracks[(size_t) lane].notes.size());
        juce::Array<juce::var> parts;
        for (const auto& part : beat.parts[(size_t) lane])
        {
            auto* p = new juce::DynamicObject();
            p->setProperty("name", part.name);
            p->setProperty("source", part.instId);
            p->setProperty("role", part.role);
            p->setProperty("notes", (int) part.notes.size());
            parts.add(juce::var(p));
        }
        entry->setProperty("parts", parts);
        lanes.add(juce::var(entry));
    }
    out->setProperty("lanes", lanes);
    return juce::var(out);
}

// Own and group gain stay separate, but the two mute flags are merged: a part that is not muted
// inside a muted group reports true.
juce::var mixerJson(const TakeMixer& mixer, bool split)
{
    auto* out = new juce::DynamicObject();
    out->setProperty("split", split);
    juce::Array<juce::var> parts;
    for (const auto& part : mixer.parts)
    {
        auto* p = new juce::DynamicObject();
        p->setProperty("track", part.track);
        p->setProperty("part", part.part);
        p->setProperty("name", part.name);
        p->setProperty("sourceId", part.sourceId);
        p->setProperty("db", part.db);
        p->setProperty("groupDb", part.groupDb);
        p->setProperty("mute", part.mute || part.groupMute);
        p->setProperty("replacement", part.replacement);
        parts.add(juce::var(p));
    }
    out->setProperty("parts", parts);
    return juce::var(out);
}

// Also used when no tag was found, so a reader must look for a negative "clip" first. "length" is
// in samples: 88200 at a take rate of 44100 is 2 s.
juce::var tagJson(const ProducerTag& tag)
{
    auto* out = new juce::DynamicObject();
    out->setProperty("clip", tag.clipIndex);
    out->setProperty("beats", tag.beats);
    out->setProperty("start", tag.startSample);
    out->setProperty("length", tag.audio.getNumSamples());
    out->setProperty("stretchRatio", tag.stretchRatio);
    out->setProperty("drop", tag.dropPosition);
    out->setProperty("dropFound", tag.dropFound);
    return juce::var(out);
}

// Writes mono 16-bit files named clip-0.wav onwards. The first failure ends the loop and leaves
// the clips already written.
bool writeClips(const juce::File& folder)
{
    if (!folder.createDirectory().wasOk())
        return false;
    for (int clip = 0; clip < numTagClips; ++clip)
    {
        const auto samples = decodeTagClip(clip, 44100.0);
        juce::AudioBuffer<float> audio(1, (int) samples.size());
        audio.copyFrom(0, 0, samples.data(), (int) samples.size());
        if (!writeWav(folder.getChildFile("clip-" + juce::String(clip) + ".wav"), audio, 44100.0, 16))
            return false;
    }
    return true;
}
} // namespace

// Returns 2 for a bad command line, 1 when the take cannot be read or an output cannot be written,
// else 0. The JSON is printed last, so standard output stays empty after a failure, though files
// written before it remain.
int runTakeCommand(int argc, char** argv)
{
    std::map<juce::String, juce::String> flags;
    // Pairs start after the program and command names, so a complete line has an even argc: three
    // flags give 2 + 6 = 8, and a flag without its value makes it odd and is refused below. A
    // repeated flag keeps its last value.
    for (int i = 2; i + 1 < argc; i += 2)
        flags[juce::String(argv[i])] = juce::String::fromUTF8(argv[i + 1]);
    const auto fileFlag = [&](const char* name) {
        const auto it = flags.find(name);
        // getChildFile takes an absolute path as it is and resolves a relative one against the
        // working folder.
        return it == flags.end() ? juce::File() : juce::File::getCurrentWorkingDirectory().getChildFile(it->second);
    };
    const auto folder = fileFlag("--folder");
    const auto mixFile = fileFlag("--mix");
    const auto tagFile = fileFlag("--tag");
    if (argc % 2 != 0 || folder == juce::File() || mixFile == juce::File() || tagFile == juce::File())
    {
        std::cerr << "usage: zarvik-dev take --folder F --mix mix.wav --tag tag.wav [--clips DIR]\n";
        return 2;
    }

    auto* info = new juce::DynamicObject();
    // Wrapping the object at once lets the early returns below free it; info stays usable as long
    // as this var lives.
    const juce::var takeInfo(info);
    const auto render = readJsonObject(folder.getChildFile("result.json"));
    info->setProperty("render", render);
    info->setProperty("request", readJsonObject(folder.getChildFile("request.json")));
    info->setProperty("transcription", readJsonObject(folder.getChildFile("transcription.json")));
    info->setProperty("folder", folder.getFullPathName());

    juce::AudioBuffer<float> take;
    double rate = 0.0;
    const auto audioFile = takeAudioFile(folder, render);
    if (!readTake(audioFile, take, rate))
    {
        std::cerr << "cannot read the take audio " << audioFile.getFullPathName() << "\n";
        return 1;
    }
    // Set before the take is turned into a beat, so the code that receives takeInfo sees it.
    // 1323000 frames at 44100 Hz give 30 s.
    info->setProperty("seconds", (double) take.getNumSamples() / rate);

    const auto beat = beatFromNeuralTake(takeInfo);
    TakeMixer mixer;
    const bool split = mixer.buildFromTake(takeInfo, take, rate);
    // Saved settings are applied to the parts buildFromTake has just made, so this must follow it,
    // and precede the mix and the report that use them.
    if (const auto savedMix = folder.getChildFile("instrument-mix.json"); split && savedMix.existsAsFile())
        mixer.fromVar(readJsonObject(savedMix));
    // Needs the tempo of the beat made above.
    const auto tag = buildProducerTag(take, rate, beat.bpm);

    // An unsplit take plays its own audio.
    const bool mixWritten = split ? mixer.writePartWav(mixFile, -1, 8) : writeWav(mixFile, take, rate, 32);
    if (!mixWritten)
    {
        std::cerr << "cannot write " << mixFile.getFullPathName() << "\n";
        return 1;
    }
    // A take without a fitting tag is no failure: no tag file is written, and the run goes on to
    // the report.
    if (tag.clipIndex < 0)
        std::cerr << "no producer tag fits this take\n";
    else if (!writeWav(tagFile, tag.audio, rate, 32))
    {
        std::cerr << "cannot write " << tagFile.getFullPathName() << "\n";
        return 1;
    }
    // The only optional output; without the flag the file is invalid and writeClips is not called.
    if (const auto clips = fileFlag("--clips"); clips != juce::File() && !writeClips(clips))
    {
        std::cerr << "cannot write the clips to " << clips.getFullPathName() << "\n";
        return 1;
    }

    auto* out = new juce::DynamicObject();
    const juce::var report(out);
    out->setProperty("beat", beatJson(beat));
    out->setProperty("mixer", mixerJson(mixer, split));
    out->setProperty("tag", tagJson(tag));
    std::cout << juce::JSON::toString(report).toStdString() << "\n";
    return 0;
}
