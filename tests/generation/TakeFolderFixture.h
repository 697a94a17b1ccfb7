/*
 * Writes real WAV files and builds the matching take record in memory. A test creates a
 * TakeFolder, adds stems and the tracks that name them as their source, and then asks takeInfo()
 * for the record. Stem paths and tracks collect in the object until then, so the calls that add
 * them come first. twelvePartTake and splitTwelvePartTake run that sequence for a fixed layout and
 * hand the result to a TakeMixer.
 */
#pragma once

#include "generation/TakeMixer.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <vector>

// Take folders built on the spot: stem WAVs, a transcription naming them, and the take
// record that the song import and the mixer read.
namespace zarvik::test
{
// Each channel starts 0.3 radians after the one before it, so left and right differ and a mix-up
// of channels would show.
inline juce::AudioBuffer<float> toneBuffer(int samples, double rate, double hz, float level, int channels = 2)
{
    juce::AudioBuffer<float> buffer(channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample(c, i, level * (float) std::sin(2.0 * juce::MathConstants<double>::pi * hz
                                                            * (double) i / rate + 0.3 * c));
    return buffer;
}

inline bool writeWav(const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits = 32)
{
    // A JUCE output stream on an existing file continues at its end, so an old file has to go
    // first.
    file.deleteFile();
    file.getParentDirectory().createDirectory();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), rate, (unsigned int) audio.getNumChannels(), bits, {}, 0));
    if (writer == nullptr)
        return false;
    // Once created, the writer owns the stream, so the unique_ptr must let go or it would be
    // deleted twice. When creation fails the stream is still ours and is freed on return.
    stream.release();
    return writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
}

// An unreadable file gives a buffer with no channels and no samples.
inline juce::AudioBuffer<float> readWav(const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    juce::AudioBuffer<float> audio;
    if (reader != nullptr)
    {
        audio.setSize((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read(&audio, 0, audio.getNumSamples(), 0, true, true);
    }
    return audio;
}

inline juce::var noteVar(double start, double end, int pitch = 60, int velocity = 100)
{
    // Times are in seconds, as written into the transcription.
    auto* note = new juce::DynamicObject();
    note->setProperty("start", start);
    note->setProperty("end", end);
    note->setProperty("pitch", pitch);
    note->setProperty("velocity", velocity);
    return juce::var(note);
}

struct TakeFolder
{
    juce::File folder;
    double rate = 48000.0;
    int length = 48000;
    // Maps each stem's key to the full path of its WAV file. A key added twice overwrites both the
    // file and the entry.
    juce::DynamicObject::Ptr stems { new juce::DynamicObject() };
    juce::Array<juce::var> tracks;

    TakeFolder(const juce::File& where, double sampleRate, int samples)
        : folder(where), rate(sampleRate), length(samples)
    {
        folder.createDirectory();
    }

    // A stem of its own tone under key, written beside the others.
    juce::File addStem(const juce::String& key, double hz, float level = 0.1f)
    {
        const auto file = folder.getChildFile(key + ".wav");
        writeWav(file, toneBuffer(length, rate, hz, level), rate);
        stems->setProperty(key, file.getFullPathName());
        return file;
    }

    void addTrack(int lane, const juce::String& source, const juce::String& role,
                  std::vector<juce::var> notes = { noteVar(0.01, 0.02) })
    {
        auto* track = new juce::DynamicObject();
        track->setProperty("track", lane);
        track->setProperty("name", source + " part");
        track->setProperty("source", source);
        track->setProperty("role", role);
        juce::Array<juce::var> list;
        for (auto& n : notes)
            list.add(n);
        // The property stores a copy of the list, so the notes must all be in it by now.
        track->setProperty("notes", list);
        tracks.add(juce::var(track));
    }

    juce::var takeInfo(int bpm = 120) const
    {
        auto* transcription = new juce::DynamicObject();
        transcription->setProperty("success", true);
        transcription->setProperty("bpm", bpm);
        transcription->setProperty("tracks", tracks);
        // The record shares this stems object but holds a copy of the tracks. A stem added
        // afterwards would appear in a record already returned, a track would not.
        transcription->setProperty("stems", juce::var(stems.get()));
        auto* info = new juce::DynamicObject();
        info->setProperty("render", juce::var(new juce::DynamicObject()));
        info->setProperty("request", juce::var(new juce::DynamicObject()));
        info->setProperty("transcription", juce::var(transcription));
        // The cast avoids a conversion by accident of type: 48,000 samples at 48,000 Hz are 1.0 s.
        info->setProperty("seconds", (double) length / rate);
        info->setProperty("folder", folder.getFullPathName());
        return juce::var(info);
    }
};

// A take of twelve parts on six lanes, two each; the MELODY lane's "other" part carries the
// rest of the mix.
inline juce::var twelvePartTake(TakeFolder& take)
{
    static constexpr int lanes[] = { 0, 1, 2, 3, 4, 6 };
    int n = 0;
    for (const int lane : lanes)
        for (int k = 0; k < 2; ++k, ++n)
        {
            // n runs from 0 to 11 across the lanes, so the sources are stem0 to stem9, then
            // "other" for n = 10, then stem11.
            const juce::String source = lane == 6 && k == 0 ? juce::String("other") : "stem" + juce::String(n);
            // Steps of 37 Hz give every stem a pitch of its own, from 100 Hz to 507 Hz, so a part
            // can be recognised by its tone.
            take.addStem(source, 100.0 + 37.0 * n, 0.05f);
            take.addTrack(lane, source, "lead");
        }
    return take.takeInfo();
}

// Splits the twelve-part take of twelvePartTake over a 330 Hz tone as its mix.
inline bool splitTwelvePartTake(TakeMixer& mixer, TakeFolder& take, double rate)
{
    // The mix has as many samples as the stems but is not their sum: no stem has a 330 Hz tone.
    return mixer.buildFromTake(twelvePartTake(take), toneBuffer(take.length, rate, 330.0, 0.3f), rate);
}
} // namespace zarvik::test
