#include "project/ExportFixtures.h"
#include "project/SongExport.h"

#include "processor/ZarvikTrelmProcessor.h"
#include "project/ExportRenderer.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace zarvik::test;

namespace
{
juce::AudioBuffer<float> readWav(const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> audio(2, (int) reader->lengthInSamples);
    reader->read(&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

// The change from the sample before, both channels summed: a lane's attacks stand out over
// the low end, whose phase the master chain's filters turn.
float slopeAt(const juce::AudioBuffer<float>& audio, int i)
{
    return audio.getSample(0, i) + audio.getSample(1, i) - audio.getSample(0, i - 1) - audio.getSample(1, i - 1);
}

struct Correlation
{
    int lag = 0;        // of b behind a
    double peak = 0.0;  // normalised: 1 when a holds b alone
};

// The lag (within ±maxLag) at which the two correlate best, over the stretch where b is
// loudest.
Correlation bestLag(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int maxLag)
{
    constexpr int window = 1 << 16;
    const int length = std::min(a.getNumSamples(), b.getNumSamples());
    int from = maxLag;
    double loudest = -1.0;
    for (int start = maxLag; start + window + maxLag < length; start += window / 2)
    {
        double energy = 0.0;
        for (int i = start; i < start + window; i += 4)
            energy += (double) slopeAt(b, i) * slopeAt(b, i);
        if (energy > loudest)
        {
            loudest = energy;
            from = start;
        }
    }
    Correlation best;
    double bestValue = -1.0e300;
    for (int lag = -maxLag; lag <= maxLag; ++lag)
    {
        double sum = 0.0;
        for (int i = from; i < from + window && i + lag < length; ++i)
            sum += (double) slopeAt(a, i + lag) * slopeAt(b, i);
        if (sum > bestValue)
        {
            bestValue = sum;
            best.lag = lag;
        }
    }
    double energyA = 0.0, energyB = 0.0;
    for (int i = from; i < from + window && i + best.lag < length; ++i)
    {
        energyA += (double) slopeAt(a, i + best.lag) * slopeAt(a, i + best.lag);
        energyB += (double) slopeAt(b, i) * slopeAt(b, i);
    }
    best.peak = bestValue / std::sqrt(std::max(energyA * energyB, 1.0e-30));
    return best;
}
} // namespace

struct AlignedSong
{
    const char* genre;
    int seed;
};

// One song a case, so that each renders beside the others and has a time limit of its own.
class ExportAlignment : public ::testing::TestWithParam<AlignedSong>
{
};

// A producer drags the stems and the mix into one session: every lane file starts and ends
// with the mix, sample for sample, through the master chain's look-ahead.
TEST_P(ExportAlignment, mixAndLaneFilesOfASongLineUpAtLagZeroWithOneLength)
{
    const auto folder = testHome().getChildFile("aligned");
    folder.createDirectory();
    {
        const auto& s = GetParam();
        SCOPED_TRACE(s.genre);
        ZarvikTrelmProcessor processor;
        processor.generate(s.genre, "dark, confident", {}, s.seed, true, 0, false);
        juce::String error;
        const auto snapshot = processor.makeSongExportSnapshot(error);
        ASSERT_NE(snapshot, nullptr) << error;
        ASSERT_GT(snapshot->masterFx->latencySamples(), 0) << "the master chain looks ahead";
        const auto mixFile = folder.getChildFile(juce::String(s.genre) + ".wav");
        ASSERT_EQ(renderSongExport(snapshot, mixFile, song_export::wav, true), "");
        const auto mix = readWav(mixFile);
        processor.getExportRenderer().folder = folder;
        const auto beat = processor.getBeat();
        std::vector<std::pair<juce::String, juce::AudioBuffer<float>>> lanes;
        juce::AudioBuffer<float> stems(2, mix.getNumSamples());
        stems.clear();
        for (const auto& pattern : beat.tracks)
        {
            if (pattern.notes.empty())
                continue;
            const auto files = processor.renderLaneFiles(trackIndex(pattern.id), true, -1);
            ASSERT_EQ(files.size(), 1);
            auto lane = readWav(juce::File(files[0]));
            ASSERT_EQ(lane.getNumSamples(), mix.getNumSamples()) << pattern.name;
            for (int c = 0; c < 2; ++c)
                stems.addFrom(c, 0, lane, c, 0, lane.getNumSamples());
            lanes.emplace_back(pattern.name, std::move(lane));
        }
        // The stems dragged in together line up with the mix at lag 0, and so does each lane
        // that stands out in its stretch of the mix. (A quiet lane correlates as much with the
        // hits of louder ones near its own, and the kick's ducking of the low end, as with itself.)
        EXPECT_EQ(bestLag(mix, stems, 200).lag, 0);
        int clear = 0;
        for (const auto& [name, lane] : lanes)
            if (const auto c = bestLag(mix, lane, 200); c.peak >= 0.3)
            {
                EXPECT_EQ(c.lag, 0) << name;
                ++clear;
            }
        EXPECT_GE(clear, 3);
        EXPECT_GE(lanes.size(), 4u);
    }
}

INSTANTIATE_TEST_SUITE_P(Songs, ExportAlignment,
                         ::testing::Values(AlignedSong { "trap", 3 }, AlignedSong { "pop", 5 }, AlignedSong { "rnb", 7 }),
                         [](const ::testing::TestParamInfo<AlignedSong>& song) { return std::string(song.param.genre); });
