#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

// Every audio file the program decodes is opened here. The framework's WAV and AIFF readers
// trust their headers: a frame wider than their read buffer loops for ever, a declared length
// sizes an allocation, a metadata chunk is read as text whatever its bytes. So a WAV or AIFF
// file is walked chunk by chunk first, and the framework is handed a header rebuilt from the
// checked format and the file's sample data alone; no other chunk ever reaches it.
namespace safe_audio
{
struct Limits
{
    int maxChannels = 8;
    // Frames × channels the caller is ready to hold decoded.
    juce::int64 maxSamples = 30LL * 60 * 48000 * 2;
    double minRate = 4000.0;
    double maxRate = 384000.0;
};

// Whether the bytes start a WAV or AIFF file whose format the framework decodes, whose chunks
// all lie inside the file and whose sample data fits the limits. Other formats pass.
bool headerIsSound(const juce::File& file, const Limits& limits);

// A reader for a file in one of the framework's basic formats (WAV, AIFF, FLAC, Ogg, MP3), or
// only WAV when wavOnly; null when the file is refused or no format opens it, or when what the
// reader reports (channels, rate, frames × channels) exceeds the limits.
std::unique_ptr<juce::AudioFormatReader> openReader(const juce::File& file, const Limits& limits,
                                                    bool wavOnly = false);
} // namespace safe_audio
