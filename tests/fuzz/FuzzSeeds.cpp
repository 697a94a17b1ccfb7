// Writes the seed corpus of every fuzz target, each file made by the program's own writers:
//   zarvik-fuzz-seeds <folder>   (one sub-folder per target)
#include "FuzzSupport.h"

#include "beat/BeatDump.h"
#include "beat/ComposerPrimitives.h"
#include "editor/ZarvikTrelmEditor.h"
#include "processor/ZarvikTrelmProcessor.h"
#include "project/SongTree.h"
#include "sound/InstrumentLibrary.h"
#include "style/UserPrefsStore.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <iostream>

namespace
{
// main sets this before the first writer runs, because seed() resolves each target's folder
// against it.
juce::File root;

// Creates the target's folder on first use, then replaces the file, so two seeds with the same
// target and name leave just the later one. JUCE's replaceWithData deletes the file when given
// zero bytes, so an empty block yields no seed.
void seed(const juce::String& target, const juce::String& name, const void* data, size_t size)
{
    const auto folder = root.getChildFile(target);
    folder.createDirectory();
    folder.getChildFile(name).replaceWithData(data, size);
}

void seed(const juce::String& target, const juce::String& name, const juce::MemoryBlock& bytes)
{
    seed(target, name, bytes.getData(), bytes.getSize());
}

// A selector byte, then the bytes: the targets that read several kinds of file.
void seedWithSelector(const juce::String& target, const juce::String& name, int selector, const juce::MemoryBlock& bytes)
{
    // The target reads the first byte as its case number and the rest as the file, so the selector
    // has to fit in one byte. The append copies the first byte of the int, which on a
    // little-endian machine is the low one: selector 5 becomes 0x05.
    juce::MemoryBlock prefixed;
    prefixed.append(&selector, 1);
    prefixed.append(bytes.getData(), bytes.getSize());
    seed(target, name, prefixed);
}

// The length is counted in UTF-8 bytes, not characters, and leaves out the terminating zero, so
// the seed ends with the text's last byte.
juce::MemoryBlock textBytes(const juce::String& text) { return { text.toRawUTF8(), text.getNumBytesAsUTF8() }; }

// Every value here is fixed, so the host state, project, song tree and MIDI seeds all describe the
// same song. The notes go in after initBeatTracks, since beat.track() hands out the tracks that
// call sets up.
Beat smallBeat()
{
    Beat beat;
    beat.family = "trap";
    beat.seed = 11;
    beat.bpm = 140;
    beat.bars = 2;
    beat.scaleName = "Minor";
    beat.isMinor = true;
    initBeatTracks(beat);
    addNote(beat.track(TrackId::Kick), 0, 120, 36, 100, 1, -1.0f, "composed");
    addNote(beat.track(TrackId::Snare), 960, 120, 38, 96, 1, -1.0f, "composed");
    addNote(beat.track(TrackId::Hats), 480, 60, 42, 80, 1, -1.0f, "composed");
    TrackPart lead;
    lead.instId = "pno-grand";
    lead.notes.push_back(makeNote(0, 480, 72, 90, 1, -1.0f, "pno-grand"));
    lead.notes.push_back(makeNote(480, 480, 75, 90, 1, -1.0f, "pno-grand"));
    beat.melodyLayers.push_back(lead);
    return beat;
}

// Encodes a short sine tone in memory and returns the finished file's bytes. The block is empty
// when the format refuses the channel count or bit depth, and seed() then leaves no file.
juce::MemoryBlock audioBytes(juce::AudioFormat& format, int channels, int bits, int frames)
{
    juce::AudioBuffer<float> audio(channels, frames);
    // Channel c runs at c + 1 times the base frequency, so the channels of a stereo file differ:
    // at frame 10 the angle is 0.5 for the left and 1.0 for the right. The peak of 0.5 stays clear
    // of clipping.
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample(c, i, 0.5f * std::sin(0.05f * (float) (i * (c + 1))));
    juce::MemoryBlock bytes;
    auto stream = std::make_unique<juce::MemoryOutputStream>(bytes, false);
    std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(stream.get(), 44100.0, (unsigned) channels,
                                                                          bits, {}, 0));
    // On failure the stream still belongs to the unique_ptr, which frees it here.
    if (writer == nullptr)
        return {};
    // A writer that was created owns the stream, so the unique_ptr must let go or the stream would
    // be deleted twice.
    stream.release();
    writer->writeFromAudioSampleBuffer(audio, 0, frames);
    // Destroying the writer completes the header and destroys the stream, which trims the block to
    // the bytes written. Returning the block before this would give an unfinished file.
    writer.reset();
    return bytes;
}

juce::var object(std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    // No delete is needed: DynamicObject is reference counted and the returned var holds the
    // reference. A key given twice keeps its last value.
    auto* o = new juce::DynamicObject();
    for (const auto& [key, value] : properties)
        o->setProperty(key, value);
    return juce::var(o);
}

juce::MemoryBlock json(const juce::var& value) { return textBytes(juce::JSON::toString(value, true)); }

// Sends one song through both of the processor's save routes, the host state block and the project
// folder. If the project can't be saved, the state seed has already been written and only the two
// project.xml seeds are left out.
void writeStateAndProject()
{
    // A two-bar song keeps the seeds small, so that the fuzzer takes them whole.
    ZarvikTrelmProcessor processor;
    processor.readBeatTree(song_tree::writeBeat(smallBeat(), {}));
    juce::MemoryBlock state;
    processor.getStateInformation(state);
    seed("host_state", "state.bin", state);
    const auto folder = zarvik::fuzz::freshFolder("seed-project");
    if (processor.saveProjectFolder(folder))
    {
        juce::MemoryBlock project;
        folder.getChildFile("project.xml").loadFileAsData(project);
        seed("project_folder", "project.xml", project);
        seed("xml_files", "project.xml", project);
    }
}

// Writes the beat straight from the song tree and MIDI writers, with no processor involved.
void writeSongAndMidi()
{
    const auto beat = smallBeat();
    const auto song = song_tree::writeBeat(beat, {}).toXmlString();
    seed("song_tree", "song.xml", textBytes(song));
    seed("midi_file", "beat.mid", beatToMidiFile(beat));
}

// Keeps the frame counts low so that the sample data stays small: 64 mono 16-bit frames take 128
// bytes and 48 stereo 24-bit frames take 288. JUCE's WAV writer stores 32-bit samples as floats,
// which gives the float32 seed.
void writeAudio()
{
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    seed("audio_file", "mono16.wav", audioBytes(wav, 1, 16, 64));
    seed("audio_file", "stereo24.wav", audioBytes(wav, 2, 24, 48));
    seed("audio_file", "float32.wav", audioBytes(wav, 1, 32, 32));
    seed("audio_file", "stereo16.aiff", audioBytes(aiff, 2, 16, 48));
    seed("audio_file", "mono16.flac", audioBytes(flac, 1, 16, 256));
}

void writeSoundFonts()
{
    for (const auto* name : { "fifths-lead.sf2", "surge-lead.sf2" })
    {
        // A fresh block for each font; one that can't be loaded is passed over without stopping
        // the rest.
        juce::MemoryBlock font;
        if (juce::File(ZARVIK_BUILT_FONTS_DIR).getChildFile(name).loadFileAsData(font))
            seed("soundfont", name, font);
    }
}

// Each selector names a case in the target that reads the seed, so these numbers must change
// together with the target's own case order. json_files uses 0 to 8 and http_replies 0 to 6, one
// seed per case.
void writeJson()
{
    juce::MemoryBlock calibration;
    juce::File(ZARVIK_SOURCE_DIR).getChildFile("Resources/Eight08Calibration/defaults.json").loadFileAsData(calibration);
    seedWithSelector("json_files", "calibration.json", 2, calibration);
    // Mixes the JSON value kinds in one array: 1 << 40 is 1099511627776, too large for a 32-bit
    // int, and the empty var is written as null.
    seedWithSelector("json_files", "numbers.json", 0,
                     json(juce::Array<juce::var> { 1, -2.5, juce::int64(1) << 40, "text", true, juce::var() }));
    seedWithSelector("json_files", "style.json", 1,
                     json(object({ { "genre", "trap" }, { "mood", "dark" }, { "bpm", 140 } })));
    const auto row = object({ { "title", "Song" }, { "artist", "Artist" }, { "region", "US" }, { "family", "trap" },
                              { "genre", "Hip-Hop" }, { "source", "feed" }, { "chartDate", "2024-01-01" }, { "rank", 1 } });
    seedWithSelector("json_files", "charts.json", 3,
                     json(object({ { "fetchedMs", juce::int64(1700000000000) }, { "hits", juce::Array<juce::var> { row } },
                                   { "billboardUsNumberOne", object({ { "ok", true }, { "title", "Song" } }) } })));
    seedWithSelector("json_files", "profile.json", 4,
                     json(object({ { "bpmMin", 130 }, { "bpmMax", 150 }, { "swing", 0.1 }, { "density", 0.6 } })));
    seedWithSelector("json_files", "genre.json", 5,
                     json(object({ { "learningSchema", 2 }, { "count", 3 }, { "energy", 0.7 } })));
    seedWithSelector("json_files", "audio.json", 6, json(object({ { "schema", 2 }, { "family", "trap" } })));
    seedWithSelector("json_files", "selection.json", 7,
                     json(object({ { "samples", juce::Array<juce::var> { object({ { "path", "/a.wav" } }) } } })));
    seedWithSelector("json_files", "artists.json", 8,
                     json(object({ { "drake", object({ { "title", "Song" }, { "artist", "Drake" } }) } })));

    // Here the artist is a nested object, unlike the plain text in the chart row above. Selectors
    // 0 and 4 send the entry in a bare array, while 1 and 3 wrap that array in a "data" property.
    const auto entry = object({ { "title", "Song" }, { "artist", object({ { "name", "Artist" } }) }, { "rank", 1 } });
    seedWithSelector("http_replies", "billboard.json", 0, json(juce::Array<juce::var> { entry }));
    seedWithSelector("http_replies", "numberone.json", 1, json(object({ { "data", juce::Array<juce::var> { entry } } })));
    seedWithSelector("http_replies", "apple.json", 2,
                     json(object({ { "feed", object({ { "results", juce::Array<juce::var> {
                                                                       object({ { "name", "Song" }, { "artistName", "A" } }) } } }) } })));
    seedWithSelector("http_replies", "deezer.json", 3, json(object({ { "data", juce::Array<juce::var> { entry } } })));
    seedWithSelector("http_replies", "artist.json", 4, json(juce::Array<juce::var> { entry }));
    // The last two replies are HTML rather than JSON, so they skip json() and go out as raw text.
    seedWithSelector("http_replies", "tempo.html", 5, textBytes("<div class=\"bpm\">Tempo: 128 BPM</div>"));
    seedWithSelector("http_replies", "page.html", 6, textBytes("<html><body><h1>Song</h1><p>140</p></body></html>"));
}

// The take targets name their take folder by a word, since each fuzz run has its own HOME.
juce::MemoryBlock takeBytes(const juce::String& text, const juce::File& takeFolder)
{
    // The reverse of withTakeFolder: with a take in /h/take, the text /h/take/beat.wav becomes the
    // word followed by /beat.wav, and a later run can put its own folder back.
    return textBytes(text.replace(takeFolder.getFullPathName(), zarvik::fuzz::takeFolderWord));
}

void writeTakes()
{
    const auto folder = zarvik::fuzz::freshFolder("seed-renderer/Takes/0123456789abcdef0123456789abcdef");
    zarvik::fuzz::writeSeedTake(folder);
    ZarvikTrelmProcessor processor;
    auto& engine = processor.getNeuralEngine();
    // Set before the load below, so that the limits don't change while the engine's thread is
    // running.
    zarvik::fuzz::useOwnRenderLock(engine);
    // The take is loaded on the engine's thread, and -1 waits for it without a time limit. The
    // result is applied only after that, and the instrument mix and project further down are saved
    // from this same processor.
    if (engine.loadSavedTake(folder, {}))
        engine.waitForThreadToExit(-1);
    processor.applyNeuralResult();

    // A record's position in this array is also its selector, so reordering the names would send
    // them to other cases.
    const char* records[] = { "result.json", "transcription.json", "request.json" };
    for (int i = 0; i < 3; ++i)
        seedWithSelector("take_folder", records[i], i, takeBytes(folder.getChildFile(records[i]).loadFileAsString(), folder));
    // The mix comes from the engine's memory rather than from a file in the take folder.
    seedWithSelector("take_folder", "instrument-mix.json", 3,
                     takeBytes(juce::JSON::toString(engine.saveInstrumentMix()), folder));
    seedWithSelector("take_folder", "status.json", 4, json(object({ { "message", "Rendering 40%" }, { "progress", 0.4 } })));
    juce::MemoryBlock audio;
    folder.getChildFile("beat.wav").loadFileAsData(audio);
    // Audio is passed on untouched, because a text replacement would damage binary data.
    seedWithSelector("take_folder", "beat.wav", 5, audio);

    const auto project = zarvik::fuzz::freshFolder("seed-take-project");
    if (processor.saveProjectFolder(project))
        seed("project_take", "project.xml", takeBytes(project.getChildFile("project.xml").loadFileAsString(), folder));
}

void writeLibraryAndServiceFiles()
{
    juce::PluginDescription synth;
    synth.name = "Some Synth";
    synth.pluginFormatName = "VST3";
    synth.fileOrIdentifier = "/home/user/.vst3/Some Synth.vst3";
    synth.isInstrument = true;
    synth.uniqueId = 1234;
    synth.numOutputChannels = 2;
    juce::XmlElement catalog("instruments");
    // The parent element takes ownership of the child, hence the release().
    catalog.addChildElement(synth.createXml().release());
    seedWithSelector("library_files", "catalog.xml", 0, textBytes(catalog.toString()));
    seedWithSelector("library_files", "scan-cache.json", 1,
                     json(object({ { instrumentScanKey("VST3", synth.fileOrIdentifier).toRawUTF8(), "1700000000000" } })));
    const auto audioClass = object({ { "CID", "0123456789ABCDEF0123456789ABCDEF" }, { "Category", "Audio Module Class" },
                                     { "Name", "Some Synth" }, { "Sub Categories", juce::Array<juce::var> { "Instrument", "Synth" } } });
    seedWithSelector("library_files", "moduleinfo.json", 2,
                     json(object({ { "Name", "Some Synth" }, { "Version", "1.0.0" },
                                   { "Classes", juce::Array<juce::var> { audioClass } } })));

    const auto jobFolder = zarvik::fuzz::freshFolder("seed-job");
    const juce::String state = "VC2!AAAA";
    // The first pass writes a job with the number 4 and no plugin text or state, the second one
    // with -1, the plugin's XML and a state. Both write the same job.json, so each is read back
    // before the next pass replaces it.
    for (const bool plugin : { false, true })
        if (ZarvikTrelmEditor::writeJobFile(jobFolder, 44100.0, 88200, 120, plugin ? -1 : 4,
                                            plugin ? synth.createXml()->toString() : juce::String(), plugin ? &state : nullptr))
        {
            juce::MemoryBlock job;
            jobFolder.getChildFile("job.json").loadFileAsData(job);
            seed("service_job", plugin ? "plugin.json" : "font.json", job);
        }

    const auto ad = object({ { "id", "summer" }, { "file", "pics/a.png" }, { "durationSec", 8.0 }, { "frequency", 1.5 },
                             { "bpmMin", 120 }, { "bpmMax", 160 }, { "genres", juce::Array<juce::var> { "trap" } },
                             { "link", "https://example.com/x" }, { "priority", true }, { "kind", "picture" } });
    seed("ads_json", "ads.json", json(object({ { "ads", juce::Array<juce::var> { ad } } })));

    // Builds the url from the name, so bass.wav gets /files/bass.wav.
    const auto item = [](const char* name) { return object({ { "name", name }, { "url", juce::String("/files/") + name } }); };
    const auto job = object({ { "id", "gen_abc-1" }, { "status", "ready" }, { "stemsStatus", "ready" },
                              { "audioUrl", "/files/AI Beat.wav" },
                              { "files", object({ { "items", juce::Array<juce::var> { item("drums.wav"), item("bass.wav"),
                                                                                      item("beat.mid") } } }) } });
    seedWithSelector("cloud_replies", "job.json", 0, json(job));
    seedWithSelector("cloud_replies", "agreement.json", 1, json(object({ { "receipt", object({ { "id", "r-1" } }) } })));
    const auto content = object({ { "family", "trap" }, { "bpm", 140 }, { "energy", 0.8 }, { "rhythm", 3 } });
    // The planner's content is JSON held inside a JSON string. It is turned into text first, and
    // the outer json() call then escapes its quotes.
    const auto choice = object({ { "message", object({ { "content", juce::JSON::toString(content, true) } }) } });
    seedWithSelector("cloud_replies", "planner.json", 2, json(object({ { "choices", juce::Array<juce::var> { choice } } })));
}

void writePrefs()
{
    UserPrefsStore prefs;
    // Saving first makes the store write its own file, which is then read back as the seed.
    prefs.save();
    juce::MemoryBlock bytes;
    if (userPrefsFile().loadFileAsData(bytes))
        seed("xml_files", "user_prefs.xml", bytes);
    // A few bytes that still hold a declaration, an attribute, an empty element, a comment and
    // text.
    seed("xml_files", "small.xml", textBytes("<?xml version=\"1.0\"?>\n<A x=\"1\"><B/><!-- c --><C>t</C></A>"));
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: zarvik-fuzz-seeds <folder>\n";
        return 2;
    }
    // Must come before the writers: freshFolder needs the test home, and the processors need JUCE
    // to be initialised.
    zarvik::fuzz::setUp();
    // A relative argument is taken from the working directory, while getChildFile returns an
    // absolute one unchanged.
    root = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    root.createDirectory();
    writeStateAndProject();
    writeSongAndMidi();
    writeAudio();
    writeSoundFonts();
    writeJson();
    writePrefs();
    writeTakes();
    writeLibraryAndServiceFiles();
    return 0;
}
