#pragma once

#include "mixfx/BeatRenderer.h"

#include <functional>
#include <memory>

// A composed song played offline the way the processor mixes it: its kit assigned, every
// part and lane through the genre's default chains. Used by the developer tool, the
// per-lane checks and the benchmark; the song export builds its own from its snapshot.
class SongRender
{
public:
    SongRender(const Beat& beat, const juce::String& emotion, double sampleRate);
    ~SongRender();

    // The next `seconds` of the song, from where the last call stopped, in blocks of 512.
    juce::AudioBuffer<float> render(double seconds, const TrackMutes& mute = {});

    // The same, handed to `take` block by block (stereo, 512 samples but the last) instead of
    // held whole, so the song's length costs no memory. `take` may change a block in place; it
    // returns false to stop, and so does this then.
    using BlockTaker = std::function<bool(juce::AudioBuffer<float>& block)>;
    bool renderBlocks(double seconds, const BlockTaker& take, const TrackMutes& mute = {});

    BeatRenderer& renderer() noexcept { return beatRenderer; }

private:
    const Beat& beat;
    double sampleRate;
    juce::int64 position = 0;
    std::unique_ptr<StemMixFx> stems;
    PartMixFxBankPtr parts;
    BeatRenderer beatRenderer;
};
