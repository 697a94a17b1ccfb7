// A sample file (WAV, AIFF, FLAC, Ogg or MP3) opened as a user's one-shot and as a vocal take.
#include "FuzzSupport.h"

#include "core/SafeAudioFile.h"
#include "sound/SampleBank.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto file = zarvik::fuzz::writeInput("audio", "sample.wav", data, size);
    // Small limits keep each run quick; the checks are the same at any size.
    constexpr safe_audio::Limits limits { 8, 1 << 20, 4000.0, 384000.0 };
    if (const auto reader = openBasicFormatReader(file, limits))
        (void) readWholeFile(*reader);
    if (const auto wav = safe_audio::openReader(file, limits, true))
    {
        juce::AudioBuffer<float> block(1, 512);
        wav->read(&block, 0, 512, wav->lengthInSamples / 2, true, false);
    }
    return 0;
}
