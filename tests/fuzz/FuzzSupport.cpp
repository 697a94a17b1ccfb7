/*
 * Gives the fuzz targets and the seed writer a common start-up, disposable folders and a sample
 * take. setUp has to run before the rest, because the folders and the render lock name come from
 * the test home; LLVMFuzzerInitialize calls it for the targets. Raw input reaches the code under
 * test as a file through writeInput or as a string through inputText. writeSeedTake records
 * absolute paths in its JSON, and withTakeFolder puts a run's own folder into text that carries
 * the placeholder word instead.
 */
#include "FuzzSupport.h"

#include "core/Utf8Text.h"
#include "generation/TakeFiles.h"
#include "support/TestEnvironment.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <cmath>

#include <cstdlib>

namespace zarvik::fuzz
{
void setUp()
{
    // A static initialiser runs once, so later calls do nothing. The environment is isolated
    // before JUCE starts, and the exit handler deletes the test home on a normal exit, though not
    // after an abort.
    static const bool done = [] {
        zarvik::test::isolateEnvironment();
        std::atexit([] { zarvik::test::testHome().deleteRecursively(); });
        // Never shut down: at exit the framework's own statics may already be gone.
        static auto* framework = new juce::ScopedJuceInitialiser_GUI();
        (void) framework;
        return true;
    }();
    (void) done;
}

// Anything left under this name by an earlier call is deleted, so two users of one name would wipe
// each other's files. The name may contain slashes, in which case just the innermost folder is
// emptied.
juce::File freshFolder(const juce::String& name)
{
    const auto folder = zarvik::test::testHome().getChildFile("fuzz").getChildFile(name);
    folder.deleteRecursively();
    folder.createDirectory();
    return folder;
}

// With a size of zero replaceWithData leaves no file, so the returned path then points at nothing.
juce::File writeInput(const juce::String& folderName, const juce::String& fileName, const uint8_t* data, size_t size)
{
    const auto file = freshFolder(folderName).getChildFile(fileName);
    file.replaceWithData(data, size);
    return file;
}

juce::String inputText(const uint8_t* data, size_t size) { return utf8_text::fromBytes(data, size); }

void useOwnRenderLock(NeuralBeatEngine& engine)
{
    NeuralBeatEngine::Limits limits;
    // The name is derived from the test home's path, so processes with different homes don't wait
    // on each other's lock.
    limits.renderLockName = "zarvik-fuzz-render-" + juce::String(zarvik::test::testHome().getFullPathName().hashCode64());
    engine.setLimits(limits);
}

juce::String withTakeFolder(const juce::String& text, const juce::File& takeFolder)
{
    return text.replace(takeFolderWord, takeFolder.getFullPathName());
}

namespace
{
void writeTone(const juce::File& file, double hz, int frames)
{
    juce::AudioBuffer<float> audio(2, frames);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            audio.setSample(c, i, 0.3f * (float) std::sin(2.0 * juce::MathConstants<double>::pi * hz * i / 8000.0));
    // createOutputStream appends to an existing file, so an old one has to go first.
    file.deleteFile();
    auto stream = file.createOutputStream();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), 8000.0, 2, 16, {}, 0));
    if (writer == nullptr)
        return;
    // The writer now owns the stream; its destructor completes the WAV header when the function
    // returns.
    stream.release();
    writer->writeFromAudioSampleBuffer(audio, 0, frames);
}

juce::var object(std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [key, value] : properties)
        o->setProperty(key, value);
    return juce::var(o);
}

juce::var note(double start, double end, int pitch)
{
    return object({ { "start", start }, { "end", end }, { "pitch", pitch }, { "velocity", 100 } });
}
} // namespace

void writeSeedTake(const juce::File& folder)
{
    folder.createDirectory();
    // At writeTone's rate of 8000 Hz, 24000 / 8000 gives the three seconds.
    constexpr int frames = 24000; // three seconds: a shorter take has no room for the producer tag
    writeTone(folder.getChildFile("beat.wav"), 220.0, frames);
    writeTone(folder.getChildFile("kick.wav"), 60.0, frames);
    writeTone(folder.getChildFile("other.wav"), 440.0, frames);
    const auto path = folder.getFullPathName();

    const auto result = object({ { "success", true }, { "path", path + "/beat.wav" }, { "render_seconds", 1.5 } });
    const auto request = object({ { "genre", "trap" }, { "mood", "dark" }, { "duration", 1 }, { "bpm", 120 } });
    // The keys match the "source" of the tracks below, which ties each track to its stem.
    const auto stems = object({ { "kick", path + "/kick.wav" }, { "other", path + "/other.wav" } });
    const auto tracks = juce::Array<juce::var> {
        object({ { "track", 0 }, { "name", "Kick" }, { "source", "kick" }, { "role", "kick" },
                 { "notes", juce::Array<juce::var> { note(0.0, 0.05, 36) } } }),
        object({ { "track", 6 }, { "name", "Keys" }, { "source", "other" }, { "role", "lead" },
                 { "notes", juce::Array<juce::var> { note(0.05, 0.2, 57), note(0.1, 0.2, 60) } } }),
    };
    const auto transcription = object({ { "success", true }, { "bpm", 120 }, { "stems", stems }, { "tracks", tracks } });
    take_files::writeJsonFile(folder.getChildFile("result.json"), result);
    take_files::writeJsonFile(folder.getChildFile("request.json"), request);
    take_files::writeJsonFile(folder.getChildFile("transcription.json"), transcription);
}
} // namespace zarvik::fuzz

// Every target starts the same way.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    zarvik::fuzz::setUp();
    return 0;
}
