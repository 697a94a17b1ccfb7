#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <vector>

namespace zarvik::test
{
struct MidiHit
{
    double tick;
    int note;
    int velocity;
    int length = 60;
    int channel = 1;
};

// A Standard MIDI File of one track at the given division, written over the file.
inline juce::File writeMidiTrackFixture(const juce::File& file, juce::MidiMessageSequence track, int tpq)
{
    track.updateMatchedPairs();
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote(tpq);
    midi.addTrack(track);
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out(file);
    midi.writeTo(out);
    return file;
}

// A one-track Standard MIDI File at the given division, optionally with a time signature
// (written at tick 0) and a track name.
inline juce::File writeMidiFixture(const juce::File& file, const std::vector<MidiHit>& hits, int tpq = 960,
                                   int timeSigNumerator = 4, int timeSigDenominator = 4,
                                   const juce::String& trackName = {})
{
    juce::MidiMessageSequence track;
    if (timeSigNumerator > 0)
        track.addEvent(juce::MidiMessage::timeSignatureMetaEvent(timeSigNumerator, timeSigDenominator), 0.0);
    if (trackName.isNotEmpty())
        track.addEvent(juce::MidiMessage::textMetaEvent(3, trackName), 0.0);
    for (const auto& h : hits)
    {
        track.addEvent(juce::MidiMessage::noteOn(h.channel, h.note, (juce::uint8) h.velocity), h.tick);
        track.addEvent(juce::MidiMessage::noteOff(h.channel, h.note), h.tick + h.length);
    }
    return writeMidiTrackFixture(file, track, tpq);
}

inline juce::File writeBytes(const juce::File& file, const std::vector<unsigned char>& bytes)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithData(bytes.data(), bytes.size());
    return file;
}

// A one-track file at the given division around the track's event bytes.
inline std::vector<unsigned char> midiFileBytes(int tpq, std::vector<unsigned char> events)
{
    events.insert(events.end(), { 0x00, 0xFF, 0x2F, 0x00 });
    std::vector<unsigned char> bytes { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, (unsigned char) (tpq >> 8),
                                       (unsigned char) (tpq & 0xFF), 'M', 'T', 'r', 'k' };
    for (int shift : { 24, 16, 8, 0 })
        bytes.push_back((unsigned char) ((events.size() >> shift) & 0xFF));
    bytes.insert(bytes.end(), events.begin(), events.end());
    return bytes;
}

// Files a user's folder may hold that no reader should trust: not MIDI, cut short, lying
// about their sizes, SMPTE-timed, with division 0, far too large, with a track name cut in
// the middle of a character, with times far beyond any loop, and with time signatures that
// hold no data or a denominator of 2^64.
inline std::vector<juce::File> writeHostileMidiFiles(const juce::File& folder, const juce::String& stem)
{
    std::vector<juce::File> files;
    const auto f = [&](const char* name) { return folder.getChildFile(stem + name); };
    files.push_back(writeBytes(f("-name.mid"), midiFileBytes(960, { 0x00, 0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08,
                                                                    0x00, 0xFF, 0x03, 0x02, 'A', 0xF0,
                                                                    0x00, 0x90, 0x48, 0x64, 0x60, 0x80, 0x48, 0x00 })));
    std::vector<unsigned char> late;
    for (int i = 0; i < 64; ++i)
        late.insert(late.end(), { 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x48, 0x64, 0x00, 0x80, 0x48, 0x00 });
    files.push_back(writeBytes(f("-late.mid"), midiFileBytes(1, late)));
    files.push_back(writeBytes(f("-empty-signature.mid"),
                               midiFileBytes(960, { 0x00, 0xFF, 0x58, 0x00, 0x00, 0x90, 0x24, 0x64, 0x60, 0x80, 0x24, 0x00 })));
    files.push_back(writeBytes(f("-huge-signature.mid"),
                               midiFileBytes(960, { 0x00, 0xFF, 0x58, 0x04, 0x04, 0x40, 0x18, 0x08,
                                                    0x00, 0x90, 0x24, 0x64, 0x60, 0x80, 0x24, 0x00 })));
    files.push_back(writeBytes(f("-garbage.mid"), { 'n', 'o', 't', ' ', 'm', 'i', 'd', 'i' }));
    files.push_back(writeBytes(f("-cut.mid"), { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0 }));
    files.push_back(writeBytes(f("-lying.MIDI"), { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x03, 0xC0, 'M', 'T',
                                                   'r', 'k', 0x7F, 0xFF, 0xFF, 0xFF, 0x00, 0x90, 0x24, 0x64 }));
    files.push_back(writeBytes(f("-smpte.mid"), { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0xE7, 0x28, 'M', 'T',
                                                  'r', 'k', 0, 0, 0, 8, 0x00, 0x90, 0x24, 0x64, 0x00, 0xFF, 0x2F, 0x00 }));
    files.push_back(writeBytes(f("-division0.mid"), { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x00, 0x00, 'M',
                                                      'T', 'r', 'k', 0, 0, 0, 8, 0x00, 0x90, 0x24, 0x64, 0x00, 0xFF,
                                                      0x2F, 0x00 }));
    // A well-formed file of four kick hits repeated past the 1 MiB cap.
    std::vector<unsigned char> huge { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x03, 0xC0, 'M', 'T', 'r', 'k' };
    const unsigned trackBytes = 4u * 300000u + 4u;
    for (int shift : { 24, 16, 8, 0 })
        huge.push_back((unsigned char) ((trackBytes >> shift) & 0xFF));
    for (int i = 0; i < 300000; ++i)
        huge.insert(huge.end(), { 0x00, 0x90, 0x24, 0x64 });
    huge.insert(huge.end(), { 0x00, 0xFF, 0x2F, 0x00 });
    files.push_back(writeBytes(f("-huge.mid"), huge));
    return files;
}
} // namespace zarvik::test
