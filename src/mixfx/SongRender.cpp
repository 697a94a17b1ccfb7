/*
 * Plays a composed song offline and returns stereo audio. The constructor assigns the kit, sets
 * default stem and part chains and hooks them into the beat renderer. renderBlocks does the
 * rendering, and render gathers its blocks into one buffer. Both advance the same position, so
 * calls continue one another.
 */
#include "mixfx/SongRender.h"

#include "beat/SoundPalette.h"
#include "mixfx/NoteWindow.h"
#include "sound/DrumKitLibrary.h"

namespace
{
constexpr int blockSize = 512;
}

SongRender::SongRender(const Beat& song, const juce::String& emotion, double rate)
    : beat(song), sampleRate(rate), stems(std::make_unique<StemMixFx>()), parts(makePartMixFxBank())
{
    // The beat is held by reference and must outlive this object. Stem defaults are stored before
    // prepare, which then gives those chains the lines they need.
    DrumKitLibrary::instance().assignKitSamples(beat, beatRenderer.liveKit);
    stems->applyGenreDefaults(beat.family, emotion, beat);
    parts->applyLayerDefaults(beat, [](const juce::String& id) { return findSoundPreset(id); });
    stems->prepare(rate, blockSize);
    parts->prepare(rate, blockSize);
    beatRenderer.stemFx = stems.get();
    beatRenderer.partFx = parts.get();
    beatRenderer.prepare(rate, blockSize);
}

SongRender::~SongRender() = default;

juce::AudioBuffer<float> SongRender::render(double seconds, const TrackMutes& mute)
{
    const auto total = (int) std::ceil(std::max(0.0, seconds) * sampleRate);
    // Every sample of the song is copied in from a block, so the song starts uncleared.
    juce::AudioBuffer<float> out(2, std::max(1, total));
    if (total < 1)
        out.clear();
    int done = 0;
    renderBlocks(seconds, [&](juce::AudioBuffer<float>& block) {
        for (int c = 0; c < 2; ++c)
            out.copyFrom(c, done, block, c, 0, block.getNumSamples());
        done += block.getNumSamples();
        return true;
    }, mute);
    return out;
}

bool SongRender::renderBlocks(double seconds, const BlockTaker& take, const TrackMutes& mute)
{
    const auto total = (int) std::ceil(std::max(0.0, seconds) * sampleRate);
    juce::AudioBuffer<float> block(2, blockSize);
    // Beats per sample: 120 BPM at 48000 Hz gives 1/24000.
    const double bps = beat.bpm / 60.0 / sampleRate;
    const auto noteOrder = LaneNoteOrder::of(beat);
    for (int done = 0; done < total;)
    {
        const int n = std::min(blockSize, total - done);
        block.setSize(2, n, false, false, true);
        beatRenderer.renderBlock(block, beat, (double) (position + done) * bps, beat.bpm, mute, {}, {}, &noteOrder);
        done += n;
        if (!take(block))
        {
            // The block that take refused counts as played, so the next call starts after it.
            position += done;
            return false;
        }
    }
    position += total;
    return true;
}
