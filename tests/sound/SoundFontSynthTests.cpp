#include "sound/SoundFontSynth.h"
#include "sound/TestSoundFontWriter.h"
#include "support/BaselineKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

using namespace zarvik::test;

namespace
{
constexpr int rate = 44100;

std::unique_ptr<SoundFontSynth> loadSynth(const std::vector<std::uint8_t>& bytes)
{
    MemorySoundFontStream stream(bytes.data(), bytes.size());
    auto synth = SoundFontSynth::load(stream);
    if (synth != nullptr)
        synth->setOutput(SoundFontSynth::mono, rate, 0.0f);
    return synth;
}

std::vector<float> renderMono(SoundFontSynth& synth, int frames)
{
    std::vector<float> out(static_cast<std::size_t>(frames));
    synth.render(out.data(), frames);
    return out;
}

double frequencyOf(const std::vector<float>& x)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (std::size_t i = 1; i < x.size(); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double at = static_cast<double>(i - 1) + x[i - 1] / static_cast<double>(x[i - 1] - x[i]);
            if (first < 0.0)
                first = at;
            last = at;
            ++crossings;
        }
    return crossings < 2 ? 0.0 : (crossings - 1) * rate / (last - first);
}

double rms(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (auto i = from; i < to; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

int playingVoices(const SoundFontSynth& synth)
{
    int n = 0;
    for (const auto& v : synth.allVoices())
        n += v.isPlaying() ? 1 : 0;
    return n;
}
} // namespace

TEST(SoundFontSynth, PlaysTheLoopedSineAtThePitchOfItsKey)
{
    const struct
    {
        int key;
        double hz;
    } cases[] = { { 69, 440.0 }, { 81, 880.0 }, { 57, 220.0 } };
    for (const auto& c : cases)
    {
        auto synth = loadSynth(sineFont().bytes());
        ASSERT_NE(synth, nullptr);
        synth->noteOn(0, c.key, 1.0f);
        const auto out = renderMono(*synth, rate);
        EXPECT_NEAR(frequencyOf(out), c.hz, 1.0) << "key " << c.key;
    }
}

TEST(SoundFontSynth, LoopModesDecideWhetherANoteSoundsWhileHeldAndAfterRelease)
{
    // sampleModes 0 plays the sample once; 1 loops through the release; 3 loops while the
    // key is held and then plays on to the sample's end. The release lasts two seconds.
    const struct
    {
        int sampleModes;
        bool soundsWhileHeld, soundsAfterRelease;
    } cases[] = { { 0, false, false }, { 1, true, true }, { 3, true, false } };
    for (const auto& c : cases)
    {
        auto synth = loadSynth(sineFont({ gen(54, c.sampleModes), gen(38, 1200) }).bytes());
        ASSERT_NE(synth, nullptr);
        synth->noteOn(0, 69, 1.0f);
        const auto held = renderMono(*synth, rate / 2);
        EXPECT_EQ(rms(held, held.size() - 1000, held.size()) > 0.01, c.soundsWhileHeld) << c.sampleModes;
        synth->noteOff(0, 69);
        const auto released = renderMono(*synth, rate / 5);
        EXPECT_EQ(rms(released, released.size() - 1000, released.size()) > 0.01, c.soundsAfterRelease)
            << c.sampleModes;
        EXPECT_EQ(synth->anyVoicePlaying(), c.soundsAfterRelease) << c.sampleModes;
    }
}

TEST(SoundFontSynth, KeyAndVelocitySplitsStartTheZonesWhoseRangesHoldTheNote)
{
    TestSoundFontWriter w;
    const int low = w.addSine(100, 20, 0, 10, 44000, 69);
    const int highSoft = w.addSine(50, 20, 0, 10, 44000, 69);
    const int highLoud = w.addSine(200, 20, 0, 10, 44000, 69);
    const int instrument = w.addInstrument({
        { { range(43, 0, 59), gen(53, low) } },
        { { range(43, 60, 127), range(44, 0, 63), gen(53, highSoft) } },
        { { range(43, 60, 127), range(44, 64, 127), gen(53, highLoud) } },
    });
    // The preset zone narrows the instrument to keys 40..100.
    w.addPreset("split", 0, 0, { { { range(43, 40, 100), gen(41, instrument) } } });
    const auto offsetOf = [&w](int sample) { return w.samples[static_cast<std::size_t>(sample)].start; };

    const struct
    {
        int key;
        float velocity;
        int expectedSample; // -1: no zone
    } cases[] = {
        { 50, 1.0f, low }, { 59, 0.2f, low }, { 60, 0.2f, highSoft }, { 60, 0.9f, highLoud },
        { 100, 63.5f / 127.0f, highSoft }, { 100, 64.5f / 127.0f, highLoud }, { 30, 1.0f, -1 }, { 101, 1.0f, -1 },
    };
    for (const auto& c : cases)
    {
        auto synth = loadSynth(w.bytes());
        ASSERT_NE(synth, nullptr);
        synth->noteOn(0, c.key, c.velocity);
        if (c.expectedSample < 0)
        {
            EXPECT_EQ(playingVoices(*synth), 0) << c.key;
            continue;
        }
        ASSERT_EQ(playingVoices(*synth), 1) << c.key << " " << c.velocity;
        EXPECT_EQ(synth->allVoices()[0].region->offset, offsetOf(c.expectedSample)) << c.key << " " << c.velocity;
    }
}

TEST(SoundFontSynth, ANoteOfAnExclusiveClassCutsTheSoundingNoteOfThatClass)
{
    TestSoundFontWriter w;
    const int sine = w.addSine(100, 40, 0, 40, 44000, 69);
    const int kit = w.addInstrument({
        { { range(43, 42, 42), gen(54, 1), gen(57, 1), gen(53, sine) } }, // closed hat
        { { range(43, 46, 46), gen(54, 1), gen(57, 1), gen(53, sine) } }, // open hat
        { { range(43, 36, 36), gen(54, 1), gen(53, sine) } },             // kick, no class
    });
    w.addPreset("kit", 0, 128, { { { gen(41, kit) } } });
    auto synth = loadSynth(w.bytes());
    ASSERT_NE(synth, nullptr);
    synth->noteOn(0, 46, 1.0f);
    synth->noteOn(0, 36, 1.0f);
    synth->noteOn(0, 42, 1.0f);
    renderMono(*synth, rate / 20);
    std::vector<int> keys;
    for (const auto& v : synth->allVoices())
        if (v.isPlaying())
            keys.push_back(v.playingKey);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<int> { 36, 42 }));
}

TEST(SoundFontSynth, AttenuationLowersTheNoteByAHundredthOfADecibelPerUnitUpToTheCap)
{
    const struct
    {
        int instrumentAttenuation, presetAttenuation;
        double expectedDb;
    } cases[] = { { 100, 0, -1.0 }, { 500, 500, -10.0 }, { 3000, 0, -14.4 } };
    const auto levelOf = [](const TestSoundFontWriter& w) {
        auto synth = loadSynth(w.bytes());
        synth->noteOn(0, 69, 1.0f);
        const auto out = renderMono(*synth, rate / 2);
        return rms(out, out.size() / 2, out.size());
    };
    const double reference = levelOf(sineFont());
    for (const auto& c : cases)
    {
        auto w = sineFont({ gen(54, 1), gen(48, c.instrumentAttenuation) });
        w.presets[0].zones[0].generators.insert(w.presets[0].zones[0].generators.begin(),
                                                gen(48, c.presetAttenuation));
        EXPECT_NEAR(20.0 * std::log10(levelOf(w) / reference), c.expectedDb, 0.05) << c.instrumentAttenuation;
    }
}

TEST(SoundFontSynth, NoteOffReleasesOnlyTheOldestNoteOnOfTheKey)
{
    auto synth = loadSynth(sineFont().bytes());
    synth->noteOn(0, 69, 1.0f);
    synth->noteOn(0, 69, 1.0f);
    synth->noteOff(0, 69);
    renderMono(*synth, rate / 10);
    ASSERT_EQ(playingVoices(*synth), 1);
    EXPECT_EQ(synth->allVoices()[1].playIndex, 1u);
    EXPECT_EQ(synth->allVoices()[1].ampEnvState.segment, SoundFontSynth::EnvelopeState::sustain);
}

TEST(SoundFontSynth, AFullFixedPoolStealsOnlyAReleasingVoice)
{
    auto synth = loadSynth(sineFont({ gen(54, 1), gen(38, 1200) }).bytes());
    synth->setMaxVoices(32);
    for (int key = 30; key < 62; ++key)
        synth->noteOn(0, key, 1.0f);
    synth->noteOn(0, 100, 1.0f);
    EXPECT_EQ(playingVoices(*synth), 32);
    for (const auto& v : synth->allVoices())
        EXPECT_NE(v.playingKey, 100);

    synth->noteOff(0, 40);
    synth->noteOn(0, 100, 1.0f);
    EXPECT_EQ(synth->voiceCount(), 32);
    int keys100 = 0, keys40 = 0;
    for (const auto& v : synth->allVoices())
    {
        keys100 += v.playingKey == 100 ? 1 : 0;
        keys40 += v.playingKey == 40 ? 1 : 0;
    }
    EXPECT_EQ(keys100, 1);
    EXPECT_EQ(keys40, 0);
}

TEST(SoundFontSynth, PresetIndicesFollowBankThenPresetNumberThenFileOrder)
{
    TestSoundFontWriter w;
    const int sine = w.addSine(100, 10, 0, 10, 44000, 69);
    const int instrument = w.addInstrument({ { { gen(53, sine) } } });
    for (const auto& [name, number, bank] : std::vector<std::tuple<const char*, int, int>> {
             { "drums", 0, 128 }, { "b", 5, 0 }, { "a", 3, 0 }, { "c", 5, 0 }, { "d", 0, 1 } })
        w.addPreset(name, number, bank, { { { gen(41, instrument) } } });
    auto synth = loadSynth(w.bytes());
    ASSERT_NE(synth, nullptr);
    ASSERT_EQ(synth->presetCount(), 5);
    std::string order;
    for (int i = 0; i < 5; ++i)
        order += synth->preset(i).name;
    EXPECT_EQ(order, "abcddrums");
}

TEST(SoundFontSynth, OutOfRangeIndicesAndSampleRangesDropTheirZonesAndNothingElse)
{
    const struct
    {
        const char* what;
        void (*corrupt)(TestSoundFontWriter&);
        std::size_t regions;
        bool loops;
    } cases[] = {
        { "intact", [](TestSoundFontWriter&) {}, 1, true },
        { "instrument index", [](TestSoundFontWriter& w) { w.presets[0].zones[0].generators[0].amount = 7; }, 0, false },
        { "sample index", [](TestSoundFontWriter& w) { w.instruments[0][0].generators.back().amount = 9; }, 0, false },
        { "sample beyond the pool", [](TestSoundFontWriter& w) { w.samples[0].start = 1u << 30; }, 0, false },
        { "end before start", [](TestSoundFontWriter& w) { w.samples[0].end = 0; w.samples[0].start = 500; }, 1, true },
        { "loop beyond the end", [](TestSoundFontWriter& w) { w.samples[0].loopEnd = 1u << 28; }, 1, false },
        { "negative start offset",
          [](TestSoundFontWriter& w) { w.instruments[0][0].generators.insert(w.instruments[0][0].generators.begin(), gen(4, -3)); },
          0, false },
        { "loop start after its end", [](TestSoundFontWriter& w) { w.samples[0].loopStart = w.samples[0].loopEnd + 10; }, 1, false },
    };
    for (const auto& c : cases)
    {
        auto w = sineFont();
        c.corrupt(w);
        auto synth = loadSynth(w.bytes());
        ASSERT_NE(synth, nullptr) << c.what;
        ASSERT_EQ(synth->presetCount(), 1) << c.what;
        const auto& regions = synth->preset(0).regions;
        ASSERT_EQ(regions.size(), c.regions) << c.what;
        for (const auto& r : regions)
        {
            EXPECT_LT(r.offset, r.end) << c.what;
            EXPECT_LE(r.end, w.pool.size()) << c.what;
            EXPECT_EQ(r.loopStart < r.loopEnd, c.loops) << c.what;
        }
        synth->noteOn(0, 127, 1.0f);
        synth->noteOn(0, 0, 1.0f);
        renderMono(*synth, rate / 4);
    }
}

TEST(SoundFontSynth, EveryTruncationOfAFontLoadsAsNullOrPlaysSafely)
{
    const auto bytes = sineFont().bytes();
    int loaded = 0;
    for (std::size_t length = 0; length < bytes.size(); ++length)
    {
        const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
        if (auto synth = loadSynth(cut))
        {
            ++loaded;
            for (int p = 0; p < synth->presetCount(); ++p)
                synth->noteOn(p, 69, 1.0f);
            renderMono(*synth, 256);
        }
    }
    // The pdta list comes last, so no cut of it leaves a complete font.
    EXPECT_EQ(loaded, 0);
    EXPECT_NE(loadSynth(bytes), nullptr);
}

namespace
{
// Frames in the synth's output mode, channel after channel within each frame. The buffer
// starts out holding garbage, which the render must not leave anywhere.
std::vector<float> renderFrames(SoundFontSynth& synth, SoundFontSynth::OutputMode mode, int frames)
{
    const auto n = static_cast<std::size_t>(frames);
    std::vector<float> out(mode == SoundFontSynth::mono ? n : 2 * n, std::numeric_limits<float>::quiet_NaN());
    synth.render(out.data(), frames);
    if (mode != SoundFontSynth::stereoUnweaved)
        return out;
    std::vector<float> woven(out.size());
    for (std::size_t i = 0; i < n; ++i)
    {
        woven[2 * i] = out[i];
        woven[2 * i + 1] = out[n + i];
    }
    return woven;
}

// Keys up to 70 play the sine through a low filter, higher keys through the open filter,
// which is no filter at all at rates below 40 kHz.
TestSoundFontWriter filteredBelowKey71()
{
    TestSoundFontWriter w;
    const int sine = w.addSine(100, 40, 10, 20, 44000, 69);
    const int instrument = w.addInstrument({
        { { range(43, 0, 70), gen(54, 1), gen(8, 6000), gen(9, 120), gen(53, sine) } },
        { { range(43, 71, 127), gen(54, 1), gen(53, sine) } },
    });
    w.addPreset("sine", 0, 0, { { { gen(41, instrument) } } });
    return w;
}

// Keys up to 70 play the sine round a loop of one cycle, higher keys round one of twenty.
TestSoundFontWriter shortLoopBelowKey71()
{
    TestSoundFontWriter w;
    const int shortLoop = w.addSine(100, 40, 10, 1, 44000, 69);
    const int longLoop = w.addSine(100, 40, 10, 20, 44000, 69);
    const int instrument = w.addInstrument({
        { { range(43, 0, 70), gen(54, 1), gen(53, shortLoop) } },
        { { range(43, 71, 127), gen(54, 1), gen(53, longLoop) } },
    });
    w.addPreset("sine", 0, 0, { { { gen(41, instrument) } } });
    return w;
}
} // namespace

// Voices are rendered side by side and in stretches for speed, four at a time through the
// wide kernels, two fours together where they can; each output frame must still be the sum of the voices' own frames in voice
// order, whenever they end, loop or release, in every output mode, whatever the block sizes
// and with or without the wide kernels. Each voice alone plays frame by frame.
TEST(SoundFontSynth, VoicesSoundingTogetherAddUpExactlyAsEachAlone)
{
    const struct
    {
        const char* what;
        TestSoundFontWriter font;
        float outputRate;
    } cases[] = {
        { "looped", sineFont({ gen(54, 1) }), rate },
        { "unlooped, ending within blocks", sineFont({ gen(54, 0) }), rate },
        { "unlooped and filtered low", sineFont({ gen(54, 0), gen(8, 6000), gen(9, 120) }), rate },
        { "looped, with vibrato and a short release", sineFont({ gen(54, 1), gen(6, 50), gen(38, -2400) }), rate },
        { "looped until release, filtered low", sineFont({ gen(54, 3), gen(8, 6000), gen(9, 120) }), rate },
        { "filtered and plain voices side by side", filteredBelowKey71(), 32000.0f },
        { "short and long loops side by side", shortLoopBelowKey71(), rate },
    };
    // Two full fours and one voice more (seven, a four and three, until the late ones start).
    // Two start late, so their controls update at other frames than the rest's, and they take
    // the last places: the voices add up in the order they started.
    const int keys[] = { 69, 81, 57, 93, 62, 100, 45, 76, 50 };
    const std::size_t lateKeys[] = { 1, 5 };
    const int blocks[] = { 37, 64, 5, 200, 1, 130 };
    struct Render
    {
        std::vector<float> mixed, summed;
        int sounding = 0; // voices still playing at the end
    };
    const auto render = [&](const std::vector<std::uint8_t>& bytes, SoundFontSynth::OutputMode mode, float outputRate) {
        Render r;
        auto together = loadSynth(bytes);
        if (together == nullptr)
            return r;
        together->setOutput(mode, outputRate, 0.0f);
        const std::size_t channels = mode == SoundFontSynth::mono ? 1 : 2;
        std::vector<std::unique_ptr<SoundFontSynth>> alone;
        const auto start = [&](std::size_t k) {
            const float velocity = 0.4f + 0.06f * static_cast<float>(k);
            together->noteOn(0, keys[k], velocity);
            alone.push_back(together->copy());
            alone.back()->noteOn(0, keys[k], velocity);
            return alone.back().get();
        };
        std::vector<SoundFontSynth*> byKey(std::size(keys));
        for (std::size_t k = 0; k < std::size(keys); ++k)
            if (std::find(std::begin(lateKeys), std::end(lateKeys), k) == std::end(lateKeys))
                byKey[k] = start(k);
        for (int b = 0, done = 0; done < rate / 2; ++b)
        {
            const int n = blocks[b % static_cast<int>(std::size(blocks))];
            if (b == 2)
                for (const auto k : lateKeys)
                    byKey[k] = start(k);
            if (b == 9)
                for (int k : { 1, 4, 6 })
                {
                    together->noteOff(0, keys[k]);
                    byKey[static_cast<std::size_t>(k)]->noteOff(0, keys[k]);
                }
            const auto block = renderFrames(*together, mode, n);
            r.mixed.insert(r.mixed.end(), block.begin(), block.end());
            std::vector<float> sum(block.size(), 0.0f);
            for (auto& synth : alone)
                for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i)
                {
                    const auto own = renderFrames(*synth, mode, 1);
                    for (std::size_t ch = 0; ch < channels; ++ch)
                        sum[i * channels + ch] += own[ch];
                }
            r.summed.insert(r.summed.end(), sum.begin(), sum.end());
            done += n;
        }
        for (const auto& v : together->allVoices())
            r.sounding += v.isPlaying() ? 1 : 0;
        return r;
    };
    for (const auto mode : { SoundFontSynth::mono, SoundFontSynth::stereoInterleaved, SoundFontSynth::stereoUnweaved })
        for (const auto& c : cases)
        {
            const auto bytes = c.font.bytes();
            const auto wide = render(bytes, mode, c.outputRate);
            Render baseline;
            {
                const BaselineKernels only;
                baseline = render(bytes, mode, c.outputRate);
            }
            EXPECT_EQ(wide.mixed, wide.summed) << c.what << ", output mode " << mode;
            EXPECT_EQ(baseline.mixed, baseline.summed) << c.what << ", output mode " << mode << ", baseline kernels";
            EXPECT_EQ(wide.mixed, baseline.mixed) << c.what << ", output mode " << mode;
            EXPECT_EQ(wide.sounding, baseline.sounding) << c.what << ", output mode " << mode;
            EXPECT_GT(rms(wide.mixed, 0, wide.mixed.size()), 0.01) << c.what << ", output mode " << mode;
        }
}

// The wide kernel reads a four's frames four at a time from eight words per voice where every
// voice steps by less than 1.75 words a frame. Two fours whose steps climb from a fifth of a
// word to just short of that bound, or one of whose voices steps past it, must sound the same
// bits as the baseline, in every output mode, whatever the blocks.
TEST(SoundFontSynth, FoursSteppingUpToTheirWidestStepSoundAsTheBaseline)
{
    // The sine's key 69 steps by 44000 / 44100 of a word; tuned up 63 cents, key 78 steps by
    // 1.7437 and key 79 by 1.8474.
    const struct
    {
        const char* what;
        TestSoundFontWriter font;
        std::vector<int> keys;
    } cases[] = {
        { "looped", sineFont({ gen(54, 1), gen(52, 63) }), { 40, 52, 60, 66, 70, 74, 77, 78 } },
        { "unlooped, filtered low", sineFont({ gen(54, 0), gen(52, 63), gen(8, 6000), gen(9, 120) }),
          { 78, 52, 77, 66, 40, 74, 60, 70 } },
        { "one past the bound", sineFont({ gen(54, 1), gen(52, 63) }), { 40, 52, 79, 66, 70, 74, 77, 78 } },
    };
    const int blocks[] = { 200, 37, 64, 3, 128 };
    for (const auto mode : { SoundFontSynth::mono, SoundFontSynth::stereoInterleaved, SoundFontSynth::stereoUnweaved })
        for (const auto& c : cases)
        {
            const auto bytes = c.font.bytes();
            const auto render = [&] {
                std::vector<float> out;
                auto synth = loadSynth(bytes);
                if (synth == nullptr)
                    return out;
                synth->setOutput(mode, rate, 0.0f);
                for (std::size_t k = 0; k < c.keys.size(); ++k)
                    synth->noteOn(0, c.keys[k], 0.5f + 0.05f * static_cast<float>(k));
                for (int b = 0, done = 0; done < rate / 2; done += blocks[b++ % 5])
                {
                    const auto block = renderFrames(*synth, mode, blocks[b % 5]);
                    out.insert(out.end(), block.begin(), block.end());
                }
                return out;
            };
            const auto wide = render();
            std::vector<float> baseline;
            {
                const BaselineKernels only;
                baseline = render();
            }
            EXPECT_EQ(wide, baseline) << c.what << ", output mode " << mode;
            EXPECT_GT(rms(wide, 0, wide.size()), 0.01) << c.what << ", output mode " << mode;
        }
}

// Keys up to 70 and the keys above sweep the same cutoffs down, from 9000 cents by up to
// 3000, with and without a resonance.
static TestSoundFontWriter sweptResonantBelowKey71()
{
    TestSoundFontWriter w;
    const int sine = w.addSine(100, 40, 10, 20, 44000, 69);
    const std::vector<TestGenerator> sweep = { gen(54, 1), gen(8, 9000), gen(11, -3000), gen(28, -2400), gen(29, 500) };
    auto low = sweep, high = sweep;
    low.insert(low.begin(), range(43, 0, 70));
    low.push_back(gen(9, 150));
    high.insert(high.begin(), range(43, 71, 127));
    low.push_back(gen(53, sine));
    high.push_back(gen(53, sine));
    const int instrument = w.addInstrument({ { low }, { high } });
    w.addPreset("sine", 0, 0, { { { gen(41, instrument) } } });
    return w;
}

// A synth keeps the filters it worked out for the cutoffs its notes swept through; a note
// must still sound as on a fresh synth whatever resonances and output rates came before it.
TEST(SoundFontSynth, ASweptFilterSoundsTheSameWhateverTheSynthPlayedBefore)
{
    const struct
    {
        const char* what;
        int earlierKey;
        float earlierRate, rate;
    } cases[] = {
        { "after a resonant note", 60, 44100.0f, 44100.0f },
        { "after the same note at another output rate", 80, 32000.0f, 44100.0f },
    };
    const auto bytes = sweptResonantBelowKey71().bytes();
    const auto playNote = [](SoundFontSynth& synth, int key) {
        synth.noteOn(0, key, 0.8f);
        auto out = renderMono(synth, rate / 4);
        synth.noteOff(0, key);
        for (int b = 0; b < 100 && playingVoices(synth) > 0; ++b)
            renderMono(synth, 1000);
        return out;
    };
    for (const auto& c : cases)
    {
        auto played = loadSynth(bytes), fresh = loadSynth(bytes);
        ASSERT_NE(played, nullptr);
        ASSERT_NE(fresh, nullptr);
        played->setOutput(SoundFontSynth::mono, c.earlierRate, 0.0f);
        playNote(*played, c.earlierKey);
        ASSERT_EQ(playingVoices(*played), 0) << c.what;
        played->setOutput(SoundFontSynth::mono, c.rate, 0.0f);
        fresh->setOutput(SoundFontSynth::mono, c.rate, 0.0f);
        const auto expected = playNote(*fresh, 80);
        EXPECT_EQ(playNote(*played, 80), expected) << c.what;
        EXPECT_GT(rms(expected, 0, expected.size()), 0.01) << c.what;
    }
}

// The pool keeps 16-bit words; the level each one plays at must be exactly the float a
// division by full scale would give, for every word.
TEST(SoundFontSynth, EveryStoredWordPlaysAtExactlyItsLevel)
{
    volatile float fullScale = 32767.0f;
    int differing = 0;
    for (int word = -32768; word <= 32767; ++word)
        differing += soundFontWordLevel(static_cast<std::int16_t>(word)) != static_cast<float>(word) / fullScale ? 1 : 0;
    EXPECT_EQ(differing, 0);
}

// The voices' kernels work a word's level out in their own ways; played at its own pitch, so
// that every frame lands on a word, and at a rate where even the widest cutoff is past the
// filter's range, a sample holding every word must sound exactly those levels, summed voice
// by voice, alone, in pairs, in fours and in two fours, with and without the wide kernels.
TEST(SoundFontSynth, EveryStoredWordPlaysAtItsLevelInEveryKernel)
{
    TestSoundFontWriter w;
    const auto start = static_cast<std::uint32_t>(w.pool.size());
    // Every word once, neighbours far apart.
    for (std::uint32_t i = 0; i < 65536; ++i)
        w.pool.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(i * 40503u)));
    const auto end = static_cast<std::uint32_t>(w.pool.size());
    w.pool.insert(w.pool.end(), 46, 0);
    constexpr int unfilteredRate = 32000;
    w.samples.push_back({ start, end, start, end, unfilteredRate, 60 });
    const int instrument = w.addInstrument({ { { gen(53, 0) } } });
    w.addPreset("every word", 0, 0, { { { gen(41, instrument) } } });
    const auto bytes = w.bytes();
    const auto frames = static_cast<int>(end - start);
    for (const bool baselineOnly : { false, true })
        for (const int voices : { 1, 2, 4, 8 })
        {
            const BaselineKernels only(baselineOnly);
            auto synth = loadSynth(bytes);
            ASSERT_NE(synth, nullptr);
            synth->setOutput(SoundFontSynth::mono, unfilteredRate, 0.0f);
            for (int v = 0; v < voices; ++v)
                synth->noteOn(0, 60, 1.0f);
            std::vector<float> out;
            for (int done = 0; done < frames; done += 4096)
            {
                const auto block = renderMono(*synth, std::min(4096, frames - done));
                out.insert(out.end(), block.begin(), block.end());
            }
            int differing = 0;
            for (int i = 0; i < frames; ++i)
            {
                const float level = soundFontWordLevel(w.pool[start + static_cast<std::uint32_t>(i)]);
                float sum = 0.0f;
                for (int v = 0; v < voices; ++v)
                    sum += level;
                differing += out[static_cast<std::size_t>(i)] != sum ? 1 : 0;
            }
            EXPECT_EQ(differing, 0) << voices << " voices" << (baselineOnly ? ", baseline kernels" : "");
        }
}

// Round a loop's last word a voice reads the loop's first as the next one, and at the
// sample's end its last word; the kernels run the frames clear of both ends without those
// checks. Played at steps of binary fractions of a word, so that every position is exact,
// with the filter past its range and a gain of one, the words round both ends must sound
// exactly as interpolated by hand, voice by voice, alone, in pairs, in fours and in two
// fours, with and without the wide kernels, whatever the blocks.
TEST(SoundFontSynth, FramesRoundTheLoopsAndTheSamplesEndReadTheirOwnWords)
{
    TestSoundFontWriter w;
    const auto start = static_cast<std::uint32_t>(w.pool.size());
    constexpr std::uint32_t length = 603, loopFrom = 200, loopWords = 37;
    // Neighbours far apart, so a wrong word shows, also the one the sample ends on and the one
    // after it.
    for (std::uint32_t i = 0; i < length + 2; ++i)
        w.pool.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>((i + 1) * 40503u)));
    w.pool.insert(w.pool.end(), 46, 0);
    constexpr std::uint32_t sampleRate = 20000;
    w.samples.push_back({ start, start + length, start + loopFrom, start + loopFrom + loopWords, sampleRate, 60 });
    const int looped = w.addInstrument({ { { gen(54, 1), gen(53, 0) } } });
    const int unlooped = w.addInstrument({ { { gen(54, 0), gen(53, 0) } } });
    w.addPreset("looped", 0, 0, { { { gen(41, looped) } } });
    w.addPreset("unlooped", 1, 0, { { { gen(41, unlooped) } } });
    const auto bytes = w.bytes();
    const int blocks[] = { 64, 37, 5, 200, 1, 130 };
    constexpr int frames = 4000;
    // Steps of 5/8 and 5/2 of a word; at both rates the filter is past its range.
    for (const int outputRate : { 32000, 8000 })
        for (const int preset : { 0, 1 })
        {
            const bool loops = preset == 0;
            const double step = static_cast<double>(sampleRate) / outputRate;
            const unsigned loopStart = start + loopFrom, loopEnd = loopStart + loopWords - 1, lastIndex = start + length;
            std::vector<float> expected(frames, 0.0f);
            double position = start;
            for (std::size_t i = 0; i < expected.size() && position < lastIndex + 1.0; ++i)
            {
                const auto index = static_cast<unsigned>(position);
                const auto next = loops && index >= loopEnd ? loopStart : std::min(index + 1, lastIndex);
                const auto frac = static_cast<float>(position - index);
                expected[i] = soundFontWordLevel(w.pool[index]) * (1.0f - frac) + soundFontWordLevel(w.pool[next]) * frac;
                position += step;
                if (loops && position >= loopEnd + 1.0)
                    position = loopStart + std::fmod(position - loopStart, static_cast<double>(loopWords));
            }
            for (const bool baselineOnly : { false, true })
                for (const int voices : { 1, 2, 4, 8 })
                {
                    const BaselineKernels only(baselineOnly);
                    auto synth = loadSynth(bytes);
                    ASSERT_NE(synth, nullptr);
                    synth->setOutput(SoundFontSynth::mono, static_cast<float>(outputRate), 0.0f);
                    for (int v = 0; v < voices; ++v)
                        synth->noteOn(preset, 60, 1.0f);
                    std::vector<float> out;
                    for (int b = 0; static_cast<int>(out.size()) < frames; ++b)
                    {
                        const int n = std::min(blocks[b % static_cast<int>(std::size(blocks))],
                                               frames - static_cast<int>(out.size()));
                        const auto block = renderMono(*synth, n);
                        out.insert(out.end(), block.begin(), block.end());
                    }
                    int differing = 0;
                    for (std::size_t i = 0; i < expected.size(); ++i)
                    {
                        float sum = 0.0f;
                        for (int v = 0; v < voices; ++v)
                            sum += expected[i];
                        differing += out[i] != sum ? 1 : 0;
                    }
                    EXPECT_EQ(differing, 0) << (loops ? "looped" : "unlooped") << " at " << outputRate << " Hz, "
                                            << voices << " voices" << (baselineOnly ? ", baseline kernels" : "");
                }
        }
}
