/*
 * Times composing a request and arranging it into a song, for pairs of genre and emotion in two
 * engine modes. A mode 3 run first builds a temporary home folder, points the environment at it
 * and fills it with MIDI files and font links. The environment, the composer's switches and the
 * patch registry belong to the whole process, so a run sets them up before its timing loop and
 * puts the switches and the environment back afterwards. Two counters report how often the songs
 * took up the files.
 */
#include "beat/BeatDump.h"
#include "beat/MidiFixtures.h"
#include "beat/SongArrangement.h"
#include "composition/MelodicPatches.h"
#include "core/AppFolders.h"
#include "core/ComposerSwitches.h"
#include "style/GenreFolders.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>
#include <unistd.h>

using zarvik::test::MidiHit;
using zarvik::test::writeMidiFixture;

namespace
{
// A home folder of its own for as long as it lives, whose Documents hold what a producer's
// would: genre folders with drum grooves, trap loops and melody phrases, and the built
// SoundFonts in the instruments folder, so that every file pass of the road finds its files.
class PopulatedHome
{
public:
    PopulatedHome()
    {
        // The old values are kept before anything is changed. An unset variable is stored as
        // `nullopt`, which keeps it apart from one set to an empty string.
        for (const char* name : { "HOME", "XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR" })
            if (const char* value = std::getenv(name))
                saved.emplace_back(name, std::string(value));
            else
                saved.emplace_back(name, std::nullopt);
        // `mkdtemp` writes the final name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/zarvik-bench-home-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            std::abort();
        home = juce::File(pattern);
        ::setenv("HOME", pattern, 1);
        ::setenv("XDG_CONFIG_HOME", (juce::String(pattern) + "/.config").toRawUTF8(), 1);
        ::unsetenv("XDG_DOCUMENTS_DIR");
        // Comes last because `populate` asks for its folders by function, and these have to be
        // found under the new home.
        populate();
    }

    ~PopulatedHome()
    {
        // Symbolic links are removed without being followed, so the built fonts they point to stay
        // where they are.
        home.deleteRecursively();
        for (const auto& [name, value] : saved)
            if (value)
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
    }

    // A copy would delete the same folder and restore the environment a second time.
    PopulatedHome(const PopulatedHome&) = delete;
    PopulatedHome& operator=(const PopulatedHome&) = delete;

private:
    // Hits are appended drum by drum within a bar, not in time order. With hats a bar has 13 hits:
    // three kicks, two snares and eight hats.
    static std::vector<MidiHit> drumBars(int bars, bool withHats)
    {
        std::vector<MidiHit> hits;
        for (int b = 0; b < bars; ++b)
        {
            // A bar is 3840 ticks, so a beat of four is 960: the kicks fall on beats 1, 2.5 and
            // 3.5, the snares on 2 and 4. In the second bar the kicks are at 3840, 5280 and 6240.
            const double bar = b * 3840.0;
            for (double k : { 0.0, 1440.0, 2400.0 })
                hits.push_back({ bar + k, 36, 110 });
            for (double s : { 960.0, 2880.0 })
                hits.push_back({ bar + s, 38, 104 });
            if (withHats)
                for (int h = 0; h < 8; ++h)
                    hits.push_back({ bar + h * 480.0, 42, h % 2 == 0 ? 96 : 72 });
        }
        return hits;
    }

    static std::vector<MidiHit> singleNoteBars(int note, const std::vector<double>& ticks, int bars)
    {
        std::vector<MidiHit> hits;
        for (int b = 0; b < bars; ++b)
            for (double t : ticks)
                hits.push_back({ b * 3840.0 + t, note, 100, 200 });
        return hits;
    }

    // Twelve notes 640 ticks apart span 7680 ticks, exactly two bars, with the last note starting
    // at 7040.
    static std::vector<MidiHit> melodyPhrase()
    {
        static constexpr int line[] = { 72, 70, 67, 65, 67, 70, 72, 75, 74, 72, 70, 67 };
        std::vector<MidiHit> hits;
        for (int i = 0; i < 12; ++i)
            hits.push_back({ i * 640.0, line[i], 92, 420 });
        return hits;
    }

    void populate() const
    {
        for (const char* genre : { "trap", "rnb", "boombap", "drill", "ukdrill", "phonk", "hiphop", "house" })
        {
            const auto folder = genreFolder(genre);
            writeMidiFixture(folder.getChildFile("MIDI/Drum Grooves/pocket 01.mid"), drumBars(2, true));
            writeMidiFixture(folder.getChildFile("MIDI/Drum Grooves/pocket 02.mid"), drumBars(1, true));
            const auto melody = folder.getChildFile("Melody MIDI");
            writeMidiFixture(melody.getChildFile("hook 01 - C min.mid"), melodyPhrase());
            // These words return in the summary labels that `composeAndArrange` counts, so a word
            // changed here needs its label changed there.
            for (const char* word : { "Piano", "Guitar", "Synth", "Pad", "Strings" })
                writeMidiFixture(melody.getChildFile("Instrument Phrases").getChildFile(word).getChildFile(
                                     juce::String(word) + " line - A min.mid"),
                                 melodyPhrase());
        }
        const auto loops = genreFolder("trap").getChildFile("MIDI/Loops");
        // Eighth notes with one extra hit at 2160, halfway between two of them: nine hits a bar.
        writeMidiFixture(loops.getChildFile("hat 01.mid"), singleNoteBars(42, { 0, 480, 960, 1440, 1920, 2160, 2400, 2880, 3360 }, 2));
        writeMidiFixture(loops.getChildFile("snare 01.mid"), singleNoteBars(38, { 960, 2880 }, 2));
        writeMidiFixture(loops.getChildFile("kick 01.mid"), singleNoteBars(36, { 0, 1440, 2400 }, 2));
        // Uses the same note as the kick loop; only the file name and the third hit, at 2880
        // instead of 2400, set the two apart.
        writeMidiFixture(loops.getChildFile("808 01.mid"), singleNoteBars(36, { 0, 1440, 2880 }, 2));

        const auto instruments = userDocumentsAppFolder().getChildFile("Instruments");
        // The folder has to exist before links can be created in it.
        instruments.createDirectory();
        for (const auto& font : juce::File(ZARVIK_BUILT_FONTS_DIR).findChildFiles(juce::File::findFiles, false, "*.sf2"))
            font.createSymbolicLink(instruments.getChildFile(font.getFileName()), true);
    }

    juce::File home;
    // The names are string literals, so the bare pointers stay valid until the destructor uses
    // them.
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
};
} // namespace

// A full composition with every post-compose pass and the song arrangement, as GENERATE
// runs it on the message thread: engine mode 0 is a process without an editor, mode 3
// every GENERATE once an editor has been opened (it also writes the trace and take logs),
// here with a Documents folder full of grooves, phrases and fonts.
static void composeAndArrange(benchmark::State& state, const char* genre, const char* emotion, int engineMode)
{
    // Stays empty in mode 0, which runs with the process's own home. When filled, it is destroyed
    // on return, after the switches have been reset.
    std::optional<PopulatedHome> home;
    if (engineMode == 3)
        home.emplace();
    applyEngineModeSwitches(engineMode);
    // The registry is shared by all runs in the process, so it is reset to keep one run's state
    // out of the next.
    MelodicPatchRegistry::instance().resetForTesting();
    // Each iteration composes with the next seed, so the time is a mean over different songs. The
    // count restarts at 1 whenever the library calls this function again with another iteration
    // count.
    int seed = 1;
    double grooves = 0, phrases = 0;
    for (auto _ : state)
    {
        auto song = arrangeSong(composeRequest({ genre, emotion, "", seed++ }));
        benchmark::DoNotOptimize(song);
        // What the file passes took, as the summary names it.
        grooves += song.styleSummary.contains(" | Drum MIDI: ") ? 1 : 0;
        for (const char* word : { " | Piano MIDI: ", " | Guitar MIDI: ", " | Synth MIDI: ", " | Pad MIDI: ",
                                  " | Strings MIDI: " })
            phrases += song.styleSummary.contains(word) ? 1 : 0;
    }
    // `kAvgIterations` divides the sum by the number of iterations: 3 songs with a groove out of 4
    // give 0.75. `phrases` can reach 5, one for each label.
    state.counters["drumGrooves"] = benchmark::Counter(grooves, benchmark::Counter::kAvgIterations);
    state.counters["phrases"] = benchmark::Counter(phrases, benchmark::Counter::kAvgIterations);
    // Keeps the engine mode chosen here from leaking into benchmarks that run later in the same
    // process.
    resetComposerSwitchesForTesting();
}
BENCHMARK_CAPTURE(composeAndArrange, trap, "trap", "dark", 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(composeAndArrange, boombap, "boombap", "nostalgic", 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(composeAndArrange, rnb, "rnb", "romantic", 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(composeAndArrange, house, "house", "euphoric", 0)->Unit(benchmark::kMillisecond);
// The trap, boombap, rnb and house rows repeat the mode 0 requests, so each pair shows what mode 3
// and the filled home add.
BENCHMARK_CAPTURE(composeAndArrange, editor_trap, "trap", "dark", 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(composeAndArrange, editor_boombap, "boombap", "nostalgic", 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(composeAndArrange, editor_rnb, "rnb", "romantic", 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(composeAndArrange, editor_drill, "drill", "aggressive", 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(composeAndArrange, editor_phonk, "phonk", "evil", 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(composeAndArrange, editor_rap, "rap", "chill", 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(composeAndArrange, editor_house, "house", "euphoric", 3)->Unit(benchmark::kMillisecond);
