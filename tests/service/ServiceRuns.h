#pragma once

// Runs of the real instrument service program beside the test binary, and the job folders
// its render command reads.

#include "core/ProcessRunner.h"
#include "sound/InstrumentLibrary.h"
#include "support/TestEnvironment.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <iostream>

namespace zarvik::test
{
// The service's exit code, or -1 when it did not start, did not end within a minute or was
// ended by a signal (what it wrote then goes to the test's log).
inline int runInstrumentService(const juce::StringArray& arguments)
{
    juce::StringArray commandLine(instrumentServiceExecutable().getFullPathName());
    commandLine.addArray(arguments);
    ProcessRunner child;
    const auto finish = child.run(commandLine, ProcessRunner::Output::drain, 60000, 20, [] { return false; });
    if (finish != ProcessRunner::Finish::ended || child.wasSignalled())
    {
        std::cerr << "the service " << child.endDescription() << ":\n" << child.outputTail() << "\n";
        return -1;
    }
    return child.getExitCode();
}

struct NoteAt
{
    double seconds;
    int note;
    int velocity;
    double length = 0.25;
    int channel = 1;
};

// A Standard MIDI File at 960 ticks per quarter, 120 BPM unless told (0.5 s a quarter).
inline void writeNotes(const juce::File& file, const std::vector<NoteAt>& notes, int microsPerQuarter = 500000)
{
    juce::MidiMessageSequence track;
    track.addEvent(juce::MidiMessage::tempoMetaEvent(microsPerQuarter), 0.0);
    const double ticksPerSecond = 960.0e6 / microsPerQuarter;
    const auto ticks = [&](double seconds) { return std::round(seconds * ticksPerSecond); };
    for (const auto& n : notes)
    {
        track.addEvent(juce::MidiMessage::noteOn(n.channel, n.note, (juce::uint8) n.velocity), ticks(n.seconds));
        track.addEvent(juce::MidiMessage::noteOff(n.channel, n.note), ticks(n.seconds + n.length));
    }
    track.updateMatchedPairs();
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote(960);
    midi.addTrack(track);
    file.deleteFile();
    juce::FileOutputStream out(file);
    midi.writeTo(out);
}

// A job folder in the test home with "notes.mid" and the "job.json" of the given keys;
// "output" and "midi" point into the folder unless the keys name them.
struct JobFolder
{
    juce::File folder = testHome().getChildFile("job").getNonexistentSibling();
    juce::File jobFile = folder.getChildFile("job.json");
    juce::File output = folder.getChildFile("out.wav");
    juce::File notes = folder.getChildFile("notes.mid");

    explicit JobFolder(const std::vector<NoteAt>& notesToPlay = { { 0.0, 60, 100 } }, int microsPerQuarter = 500000)
    {
        folder.createDirectory();
        writeNotes(notes, notesToPlay, microsPerQuarter);
    }

    void write(juce::DynamicObject::Ptr job) const
    {
        if (!job->hasProperty("output"))
            job->setProperty("output", output.getFullPathName());
        if (!job->hasProperty("midi"))
            job->setProperty("midi", notes.getFullPathName());
        jobFile.replaceWithText(juce::JSON::toString(juce::var(job.get())));
    }

    int render() const { return runInstrumentService({ "render", jobFile.getFullPathName() }); }

    juce::String error() const
    {
        return juce::JSON::parse(folder.getChildFile("error.json"))["error"].toString();
    }
    bool wroteNothing() const { return folder.getNumberOfChildFiles(juce::File::findFiles) == 2; }
};

inline juce::DynamicObject::Ptr jobWith(double rate, juce::int64 samples)
{
    juce::DynamicObject::Ptr job(new juce::DynamicObject());
    job->setProperty("rate", rate);
    job->setProperty("samples", samples);
    job->setProperty("bpm", 120.0);
    return job;
}

struct RenderedFile
{
    juce::AudioBuffer<float> audio;
    double rate = 0.0;
    int bits = 0;
    int channels = 0;
};

inline std::optional<RenderedFile> readRendered(const juce::File& file)
{
    auto in = file.createInputStream();
    if (in == nullptr)
        return std::nullopt;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(in.release(), true));
    if (reader == nullptr)
        return std::nullopt;
    RenderedFile rendered;
    rendered.rate = reader->sampleRate;
    rendered.bits = (int) reader->bitsPerSample;
    rendered.channels = (int) reader->numChannels;
    rendered.audio.setSize((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read(&rendered.audio, 0, (int) reader->lengthInSamples, 0, true, true);
    return rendered;
}
} // namespace zarvik::test
