/*
 * Builds small inputs for export tests and reads back the format of what they render: a beat with
 * known notes, a session set on a processor, a script on disk, and the length and layout of an
 * audio file. The helpers share no state of their own, so their order is free.
 */
#pragma once

#include "core/SongModel.h"
#include "processor/ProcessorFixtures.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace zarvik::test
{
// A short song of synthesised voices: a kick, a snare, hats and a bass line over a bar.
inline Beat shortExportBeat(int bars = 2, int bpm = 120)
{
    Beat beat;
    beat.bars = bars;
    beat.bpm = bpm;
    beat.family = "trap";
    beat.rootNote = 3;
    for (int t = 0; t < numTracks; ++t)
    {
        beat.tracks[(size_t) t].id = trackIdFromIndex(t);
        beat.tracks[(size_t) t].name = trackName(trackIdFromIndex(t));
    }
    const auto note = [](int start, int pitch, int ch = 1) { return laneNote(start, pitch, ch); };
    for (int bar = 0; bar < bars; ++bar)
    {
        const int at = bar * TicksPerBar;
        beat.track(TrackId::Kick).notes.push_back(note(at, 36));
        beat.track(TrackId::Snare).notes.push_back(note(at + 2 * TicksPerQuarter, 40));
        beat.track(TrackId::Hats).notes.push_back(note(at + TicksPerQuarter, 42));
        // Alternates between channels 1 and 2 (bar 0 gives 1, bar 1 gives 2), so the default two
        // bars put both channels in one lane.
        beat.track(TrackId::Bass).notes.push_back(note(at, 40, bar % 2 + 1));
    }
    return beat;
}

struct WavInfo
{
    // Stays -1 when no reader opens the file, which tells that apart from a readable file of zero
    // frames.
    juce::int64 frames = -1;
    int channels = 0;
    int bits = 0;
    double rate = 0.0;
};

inline WavInfo readAudioInfo(const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
        return {};
    return { reader->lengthInSamples, (int) reader->numChannels, (int) reader->bitsPerSample, reader->sampleRate };
}

inline void signInForExport(ZarvikTrelmProcessor& processor)
{
    AccountSession session;
    session.token = "test-token";
    session.email = "producer@example.com";
    processor.getAccountManager().setSession(session);
}

// Writes an executable shell script (a stand-in for an outside program).
inline void writeScript(const juce::File& file, const juce::String& body)
{
    file.getParentDirectory().createDirectory();
    // Written without a byte-order mark, because the system looks for #! in the first two bytes.
    file.replaceWithText("#!/bin/sh\n" + body + "\n", false, false, "\n");
    file.setExecutePermission(true);
}
} // namespace zarvik::test
