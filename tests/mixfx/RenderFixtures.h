#pragma once

#include "beat/ComposerPrimitives.h"
#include "core/SimdDispatch.h"
#include "support/BaselineKernels.h"
#include "mixfx/BeatRenderer.h"
#include "sound/DrumKitLibrary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zarvik::test
{
inline Note renderNote(int start, int dur, int pitch, int vel = 100, int ch = 1, const juce::String& patchId = {})
{
    Note n;
    n.start = start;
    n.dur = dur;
    n.pitch = pitch;
    n.vel = vel;
    n.ch = ch;
    n.patchId = patchId;
    return n;
}

inline Beat emptyRenderBeat(int bars = 1, int bpm = 120)
{
    Beat beat;
    beat.bars = bars;
    beat.bpm = bpm;
    initBeatTracks(beat);
    return beat;
}

inline void addNote(Beat& beat, TrackId track, const Note& note) { beat.track(track).notes.push_back(note); }

// Renders from sample `from` for `length` samples in blocks of `block`, the way the live
// owner and the exports call the renderer.
inline juce::AudioBuffer<float> renderInBlocks(BeatRenderer& renderer, const Beat& beat, int from, int length,
                                               int block, double rate = 44100.0)
{
    renderer.prepare(rate, block);
    juce::AudioBuffer<float> out(2, length), chunk(2, block);
    const double bps = beat.bpm / 60.0 / rate;
    const TrackMutes none {};
    const PartMutes noParts {};
    for (int done = 0; done < length;)
    {
        const int n = std::min(block, length - done);
        chunk.setSize(2, n, false, false, true);
        renderer.renderBlock(chunk, beat, (from + done) * bps, beat.bpm, none, none, noParts);
        for (int c = 0; c < 2; ++c)
            out.copyFrom(c, done, chunk, c, 0, n);
        done += n;
    }
    return out;
}

inline double energyOf(const juce::AudioBuffer<float>& b, int start = 0, int count = -1)
{
    if (count < 0)
        count = b.getNumSamples() - start;
    double sum = 0.0;
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = start; i < start + count; ++i)
            sum += (double) b.getSample(c, i) * b.getSample(c, i);
    return sum;
}

inline int firstSoundingSample(const juce::AudioBuffer<float>& b)
{
    for (int i = 0; i < b.getNumSamples(); ++i)
        if (b.getSample(0, i) != 0.0f || b.getSample(1, i) != 0.0f)
            return i;
    return -1;
}

inline void expectIdentical(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    ASSERT_EQ(a.getNumSamples(), b.getNumSamples());
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            ASSERT_EQ(a.getSample(c, i), b.getSample(c, i)) << "channel " << c << " sample " << i;
}

// What one voice adds to the left and right sides over a run of samples, and whether it
// still sounds after them.
struct VoiceOutput
{
    std::vector<float> left, right;
    bool stillActive = false;
};

inline VoiceOutput renderVoiceFor(BeatRenderer& renderer, RendererVoice& voice, int samples)
{
    VoiceOutput out;
    out.left.assign((size_t) samples, 0.0f);
    out.right.assign((size_t) samples, 0.0f);
    renderer.renderVoice(voice, out.left.data(), out.right.data(), samples);
    out.stillActive = voice.active;
    return out;
}

// A voice rendered in runs of 1..4096 samples (or all in one where whole is set) into buffers
// that already hold signal and negative zeros: the bits of every float of both sides, to compare
// two renders exactly.
inline std::vector<uint32_t> voiceBitsInRuns(BeatRenderer& renderer, RendererVoice& voice, int total, bool whole = false)
{
    std::vector<float> left((size_t) total), right((size_t) total);
    for (size_t i = 0; i < left.size(); ++i)
        left[i] = right[i] = i % 3 == 0 ? -0.0f : 0.001f * (float) (i % 17);
    for (int from = 0, b = 0; from < total; ++b)
    {
        const int run = whole ? total : std::max(1, std::min(total - from, ((b * 997 + 5) % 4096 + 1) >> (b % 4 * 3)));
        renderer.renderVoice(voice, left.data() + from, right.data() + from, run);
        from += run;
    }
    std::vector<uint32_t> bits(left.size() + right.size());
    std::memcpy(bits.data(), left.data(), left.size() * sizeof(float));
    std::memcpy(bits.data() + left.size(), right.data(), right.size() * sizeof(float));
    return bits;
}

// Drum notes fall back to the synthesised drums: no kit library, no assignment.
class RendererTest : public ::testing::Test
{
protected:
    void SetUp() override { DrumKitLibrary::instance().resetForTesting(); }
    void TearDown() override { DrumKitLibrary::instance().resetForTesting(); }
};
} // namespace zarvik::test
