/*
 * Checks the drum kits that ship with the program, first through the library and then file by
 * file. The first test asks DrumKitLibrary for a sample of each listed role in each kit style and
 * makes sure it comes from that style's own folder. The second bypasses the library:
 * measureKitSample reads each WAV file and returns its onset, mean, peak and high-frequency share,
 * which are held against fixed limits. Peaks are gathered by role first, because only their spread
 * across kits is limited.
 */
#include "beat/SoundPalette.h"
#include "sound/DrumKitLibrary.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <map>

// The kits the build makes into Resources/Kits, found from the test program as an installed
// program finds its own.
TEST(BuiltInKits, everyKitStyleThePaletteChoosesPlaysRealSamplesOfItsOwn)
{
    const auto folder = findBuiltInKitsFolder();
    ASSERT_TRUE(folder.getChildFile("sources.txt").existsAsFile()) << folder.getFullPathName();
    const auto sources = folder.getChildFile("sources.txt").loadFileAsString();

    auto& library = DrumKitLibrary::instance();
    // The library is one shared instance, so what an earlier test scanned must go before this
    // scan.
    library.resetForTesting();
    library.ensureScanned();
    for (int k = 0; k < drumKitStyleCount; ++k)
    {
        const juce::String id(drumKitStyles()[k].id);
        for (const auto* role : { "kick", "snare", "clap", "hat_closed", "hat_open", "hat_tick", "808" })
            for (const uint32_t seed : { 1u, 2u, 3u })
            {
                const auto slot = library.builtInKitSample(id, role, seed);
                ASSERT_FALSE(slot.isEmpty()) << id << " " << role;
                const juce::File file(slot.path);
                // The folder name proves that the style answered for itself and no fallback kit
                // stepped in.
                EXPECT_EQ(file.getParentDirectory().getFileName(), id) << role;
                EXPECT_TRUE(sources.contains(id + "/" + file.getFileName() + " <- ")) << slot.path;
                EXPECT_GT(slot.buffer->getMagnitude(0, 0, slot.buffer->getNumSamples()), 0.01f) << slot.path;
            }
        EXPECT_TRUE(library.builtInKitSample(id, "808", 1).pitchDetected) << id;
    }
}

namespace
{
struct KitSampleMeasure
{
    double onsetMs = 0, mean = 0, peakDb = 0, shareAbove4k = 0;
};

// Reads the first channel only. A file that can't be read or has no samples gives a measure of
// zeros.
KitSampleMeasure measureKitSample(const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(file.createInputStream().release(), true));
    KitSampleMeasure m;
    if (reader == nullptr || reader->lengthInSamples <= 0)
        return m;
    juce::AudioBuffer<float> audio(1, (int) reader->lengthInSamples);
    reader->read(&audio, 0, audio.getNumSamples(), 0, true, false);
    const auto* x = audio.getReadPointer(0);
    const int n = audio.getNumSamples();
    const float peak = audio.getMagnitude(0, 0, n);
    int onset = 0;
    // The onset is the first sample to reach a tenth of the peak. In a silent file the threshold
    // is 0, so the loop stops at once with onset 0.
    while (onset < n && std::abs(x[onset]) < 0.1f * peak)
        ++onset;
    double sum = 0, energy = 0, highEnergy = 0;
    juce::IIRFilter first, second;
    first.setCoefficients(juce::IIRCoefficients::makeHighPass(reader->sampleRate, 4000.0));
    second.setCoefficients(juce::IIRCoefficients::makeHighPass(reader->sampleRate, 4000.0));
    for (int i = 0; i < n; ++i)
    {
        sum += x[i];
        energy += (double) x[i] * x[i];
        // Two second-order filters in series give a steeper cut below 4 kHz than one. Each keeps
        // its own history, so they can't share an object.
        const float high = second.processSingleSampleRaw(first.processSingleSampleRaw(x[i]));
        highEnergy += (double) high * high;
    }
    m.onsetMs = 1000.0 * onset / reader->sampleRate;
    m.mean = sum / n;
    // The floor of -200 dB keeps a silent file's peak finite.
    m.peakDb = juce::Decibels::gainToDecibels((double) peak, -200.0);
    m.shareAbove4k = energy > 0 ? highEnergy / energy : 0;
    return m;
}
} // namespace

// Every sample the build makes speaks at once, rests on zero and sits at its role's level;
// closed and pedal hats keep most of their energy above 4 kHz.
TEST(BuiltInKits, everySampleStartsAtOnceWithoutDcAtItsRolesPeak)
{
    const auto folder = findBuiltInKitsFolder();
    std::map<juce::String, std::pair<double, double>> peakRange; // role -> lowest, highest dB
    int checked = 0;
    for (const auto& file : folder.findChildFiles(juce::File::findFiles, true, "*.wav"))
    {
        // The whole file name is the role, so a numbered name such as kick_2 would be compared
        // only with its namesakes in other kits.
        const auto role = file.getFileNameWithoutExtension();
        const auto name = file.getParentDirectory().getFileName() + "/" + file.getFileName();
        const auto m = measureKitSample(file);
        // At 44100 Hz an onset at sample 88 is 1.995 ms and passes, while sample 89 is 2.018 ms
        // and fails.
        EXPECT_LE(m.onsetMs, 2.0) << name;
        EXPECT_LT(std::abs(m.mean), 1e-3) << name;
        if (role == "hat_closed" || role == "hat_pedal")
        {
            EXPECT_GT(m.shareAbove4k, 0.5) << name;
        }
        // The first file of a role sets both ends of its range; later ones find that entry, and
        // the next line widens it.
        auto& range = peakRange.try_emplace(role, m.peakDb, m.peakDb).first->second;
        range = { std::min(range.first, m.peakDb), std::max(range.second, m.peakDb) };
        ++checked;
    }
    // Without a least count, an empty folder would pass every check in the loop.
    EXPECT_GE(checked, 200);
    for (const auto& [role, range] : peakRange)
        EXPECT_LE(range.second - range.first, 1.0) << role << " peaks " << range.first << ".." << range.second << " dB";
}
