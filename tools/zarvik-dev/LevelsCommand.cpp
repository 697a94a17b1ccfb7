/*
 * Composes songs for the catalogue genres, reduces each to a loop, renders that loop as a full mix
 * and as separate lanes, and reports how loud the lanes are. levelsCommand picks genre and seed
 * and owns the temporary folder; measureHook builds the beat and renders it there, and the small
 * helpers turn sample buffers into decibels and onset times. The mix is rendered first because
 * lane levels are taken relative to it. A beat that yields no levels marks the run as failed
 * without stopping the rest.
 */
#include "LevelsCommand.h"

#include "beat/SongArrangement.h"
#include "core/SafeAudioFile.h"
#include "processor/ZarvikTrelmProcessor.h"
#include "project/SongTree.h"
#include "style/GenreCatalogue.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <vector>

namespace
{
constexpr double silentDb = -120.0;
// A hat onset: the energy above the cut-off rises by this much over the frames before it, to
// a level a listener could hear. The frame is short against the closest hat notes (a 64th at
// 200 BPM lasts 19 ms).
constexpr double onsetCutoffHz = 5000.0;
// At 44100 Hz a frame lasts 2.9 ms, and the four frames looked back on cover 11.6 ms, less than
// the 19 ms between the closest hats.
constexpr int onsetFrame = 128;
constexpr int onsetLookBack = 4;
constexpr double onsetRiseDb = 6.0;
constexpr double audibleDb = -70.0;
// A note is heard when an onset starts this close to it.
constexpr double onsetEarlySeconds = 0.010, onsetLateSeconds = 0.015;

// Zero has no logarithm, so it maps to the floor, and so does anything quieter: 0.5 gives -6.02,
// while 1e-7 would be -140 and comes back as -120.
double decibels(double level) { return level > 0.0 ? std::max(silentDb, 20.0 * std::log10(level)) : silentDb; }

// Failure is reported as a buffer without samples, which measureHook tests for; a file that opens
// but has no length counts as a failure too.
juce::AudioBuffer<float> readLane(const juce::File& file)
{
    juce::AudioBuffer<float> audio;
    const auto reader = safe_audio::openReader(file, {}, true);
    if (reader == nullptr || reader->lengthInSamples <= 0)
        return audio;
    audio.setSize((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read(&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

double peakOf(const juce::AudioBuffer<float>& audio)
{
    float peak = 0.0f;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        peak = std::max(peak, audio.getMagnitude(c, 0, audio.getNumSamples()));
    return peak;
}

// Averages over the samples of all channels together, so a signal identical in both channels gets
// the same value as in mono. An empty buffer gives 0 rather than a division by zero.
double rmsOf(const juce::AudioBuffer<float>& audio)
{
    double sum = 0.0;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            sum += (double) audio.getSample(c, i) * audio.getSample(c, i);
    const double count = (double) audio.getNumChannels() * audio.getNumSamples();
    return count > 0.0 ? std::sqrt(sum / count) : 0.0;
}

// The times at which the energy above the cut-off rises, as an onset detector hears them.
std::vector<double> highBandOnsets(const juce::AudioBuffer<float>& audio, double rate)
{
    std::vector<double> frameDb;
    // One filter runs through the whole signal. Its state has to carry over from frame to frame,
    // since a reset would make a false transient at each frame start.
    juce::IIRFilter highPass;
    highPass.setCoefficients(juce::IIRCoefficients::makeHighPass(rate, onsetCutoffHz));
    const int channels = std::max(1, audio.getNumChannels());
    // A tail shorter than one frame is dropped.
    for (int from = 0; from + onsetFrame <= audio.getNumSamples(); from += onsetFrame)
    {
        double energy = 0.0;
        for (int i = from; i < from + onsetFrame; ++i)
        {
            float mono = 0.0f;
            for (int c = 0; c < audio.getNumChannels(); ++c)
                mono += audio.getSample(c, i);
            const double y = highPass.processSingleSampleRaw(mono / (float) channels);
            energy += y * y;
        }
        // The tiny offset keeps the logarithm finite for digital silence, which then reads -150
        // dB, far below the audible threshold.
        frameDb.push_back(10.0 * std::log10(energy / onsetFrame + 1e-15));
    }
    std::vector<double> onsets;
    bool rising = false;
    // The first four frames serve only as history, so the earliest onset time is 512 samples in.
    // Writing the bound as k + 1 keeps the unsigned comparison valid when there are no frames.
    for (size_t k = onsetLookBack; k + 1 < frameDb.size(); ++k)
    {
        // An attack may straddle two frames.
        const double level = std::max(frameDb[k], frameDb[k + 1]);
        // The quietest of the four earlier frames is the reference. With an attack in frame 10,
        // frame 9 already passes through its look-ahead, so the reported time can be one frame
        // early.
        const double before = *std::min_element(frameDb.begin() + (long) (k - onsetLookBack), frameDb.begin() + (long) k);
        const bool rises = level - before >= onsetRiseDb && level >= audibleDb;
        // The rise test stays true while a quiet frame remains in the look-back window, so only
        // the change from false to true is recorded; otherwise one sustained hit would be listed
        // several times.
        if (rises && !rising)
            onsets.push_back((double) k * onsetFrame / rate);
        rising = rises;
    }
    return onsets;
}

// Needs onsets in ascending order, as highBandOnsets returns them. The first onset not too early
// decides: for a note at 1.000 s, one at 0.992 counts and one at 1.020 does not. One onset may
// serve several notes.
int notesHeard(const std::vector<Note>& notes, const std::vector<double>& onsets, double secondsPerTick)
{
    int heard = 0;
    for (const auto& note : notes)
    {
        const double t = note.start * secondsPerTick;
        const auto after = std::lower_bound(onsets.begin(), onsets.end(), t - onsetEarlySeconds);
        if (after != onsets.end() && *after <= t + onsetLateSeconds)
            ++heard;
    }
    return heard;
}

// toMixDb is the lane's RMS minus the mix's, so a negative value means quieter than the mix. The
// two counts stay 0 except on the hats.
struct LaneLevel
{
    TrackId id;
    double peakDb, rmsDb, toMixDb;
    int notes = 0, heard = 0;
};

// The lanes the export writes for the beat's first hook, and its whole mix; empty when one
// of them could not be written or read back.
std::vector<LaneLevel> measureHook(const juce::String& genre, int seed, const juce::File& folder)
{
    ZarvikTrelmProcessor processor;
    processor.generate(genre, "dark, confident", {}, seed, true, 0, false);
    // The song is cut to a loop, written as a tree and read back into the processor, so the
    // renders below work on the loop and not on the full song.
    if (!processor.readBeatTree(song_tree::writeBeat(loopFromSong(processor.getBeat()), {})))
        return {};
    const auto beat = processor.getBeat();
    processor.getExportRenderer().folder = folder;

    // Renders one lane, loads the first file returned and deletes it at once, so the folder does
    // not fill up over many beats.
    auto render = [&](int lane) {
        const auto files = processor.renderLaneFiles(lane, true, -1);
        const juce::File file(files.isEmpty() ? juce::String() : files[0]);
        auto audio = readLane(file);
        file.deleteFile();
        return audio;
    };
    // The index one past the last track asks for the whole mix.
    const auto mix = render(numTracks);
    if (mix.getNumSamples() == 0)
        return {};
    const double mixRms = rmsOf(mix);

    std::vector<LaneLevel> levels;
    // This rate sets the filter and converts frames to seconds, so it must match the rate of the
    // rendered files.
    const double rate = processor.getSampleRate() > 1.0 ? processor.getSampleRate() : 44100.0;
    for (const auto& pattern : beat.tracks)
    {
        if (pattern.notes.empty())
            continue;
        const auto audio = render(trackIndex(pattern.id));
        // One unreadable lane discards the whole beat, so no partial set of rows is reported.
        if (audio.getNumSamples() == 0)
            return {};
        LaneLevel level { pattern.id, decibels(peakOf(audio)), decibels(rmsOf(audio)),
                          decibels(rmsOf(audio)) - decibels(mixRms) };
        if (pattern.id == TrackId::Hats)
        {
            level.notes = (int) pattern.notes.size();
            // 60 / bpm is the length of a beat in seconds, and dividing by ppq gives that of a
            // tick: at 120 BPM and 480 ticks, about 1.04 ms.
            level.heard = notesHeard(pattern.notes, highBandOnsets(audio, rate), 60.0 / beat.bpm / beat.ppq);
        }
        levels.push_back(level);
    }
    return levels;
}

juce::String fixed(double value) { return juce::String(value, 2); }
} // namespace

int levelsCommand(int argc, char** argv)
{
    juce::String onlyGenre, goldenPath;
    // 0 means no seed filter, and it is also what text without a leading number turns into.
    int onlySeed = 0;
    for (int i = 2; i < argc; i += 2)
    {
        const juce::String flag(argv[i]);
        if (i + 1 >= argc)
            return 2;
        const auto value = juce::String::fromUTF8(argv[i + 1]);
        if (flag == "--genre")
            onlyGenre = value;
        else if (flag == "--seed")
            onlySeed = value.getIntValue();
        else if (flag == "--write-golden")
            goldenPath = value;
        else
        {
            std::cerr << "usage: zarvik-dev levels [--genre G] [--seed S] [--write-golden FILE]\n";
            return 2;
        }
    }

    // createTempFile only picks an unused name, so the directory has to be made separately.
    const auto folder = juce::File::createTempFile("zarvik-levels");
    folder.createDirectory();
    // The columns must stay in step with the rows appended in the loop below.
    juce::String table = goldenPath.isEmpty() ? "genre\tseed\tlane\tpeak_db\trms_db\tto_mix_db\that_notes\theard\n"
                                              : "genre\tseed\tlane\tto_mix_db\n";
    int status = 0;
    for (int g = 0; g < genreCatalogSize; ++g)
    {
        const juce::String genre = genreCatalog()[g].id;
        if (onlyGenre.isNotEmpty() && genre != onlyGenre)
            continue;
        for (int seed = 1; seed <= 3; ++seed)
        {
            if (onlySeed != 0 && seed != onlySeed)
                continue;
            const auto levels = measureHook(genre, seed, folder);
            if (levels.empty())
            {
                std::cerr << genre << " " << seed << ": a lane was not exported\n";
                status = 1;
                continue;
            }
            for (const auto& l : levels)
            {
                const auto row = genre + "\t" + juce::String(seed) + "\t" + trackName(l.id) + "\t";
                if (goldenPath.isEmpty())
                    table << row << fixed(l.peakDb) << "\t" << fixed(l.rmsDb) << "\t" << fixed(l.toMixDb) << "\t"
                          << l.notes << "\t" << l.heard << "\n";
                else if (l.id != TrackId::Hats)
                    table << row << fixed(l.toMixDb) << "\n";
            }
        }
    }
    folder.deleteRecursively();
    // The golden file is written even when some beats failed; the exit status still tells of them.
    if (goldenPath.isEmpty())
        std::cout << table;
    else if (!juce::File::getCurrentWorkingDirectory().getChildFile(goldenPath).replaceWithText(table, false, false, "\n"))
    {
        std::cerr << "could not write " << goldenPath << "\n";
        return 1;
    }
    return status;
}
