/*
 * Fills a loopback HTTP server with canned replies that play one finished cloud job from order to
 * download. The order is accepted with an id, the poll of that id lists the files, and their paths
 * serve the bytes. File contents are copied into the reply when it is built, so the scratch WAV
 * has to be written first and later changes to it have no effect. A test can replace the reply of
 * a single path afterwards to make just that step fail.
 */
#pragma once

// A loopback generation service whose job "gen_cloud-1" is ready with its audio, a drums
// stem and a MIDI file of one "Hat Kick" track.

#include "TakeFolderFixture.h"

#include "support/LoopbackHttpServer.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace zarvik::test
{
inline CannedReply fileReply(const juce::File& file)
{
    CannedReply reply;
    juce::MemoryBlock block;
    file.loadFileAsData(block);
    setReplyBytes(reply, block);
    reply.contentType = "application/octet-stream";
    return reply;
}

inline CannedReply hatKickMidiReply()
{
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote(480);
    juce::MidiMessageSequence track;
    // Meta event 3 is the track name in a standard MIDI file.
    track.addEvent(juce::MidiMessage::textMetaEvent(3, "Hat Kick"), 0);
    // At 480 ticks per quarter the notes start at 0, 480, 960 and 1440, and each lasts 240 ticks,
    // half a beat.
    for (int beat = 0; beat < 4; ++beat)
    {
        track.addEvent(juce::MidiMessage::noteOn(1, 36, (juce::uint8) 100), beat * 480);
        track.addEvent(juce::MidiMessage::noteOff(1, 36), beat * 480 + 240);
    }
    midi.addTrack(track);
    juce::MemoryOutputStream out;
    midi.writeTo(out);
    CannedReply reply;
    setReplyBytes(reply, out.getMemoryBlock());
    reply.contentType = "audio/midi";
    return reply;
}

// The delay holds back only the poll's reply. Audio and drums stem are served from the same
// three-second file.
inline void serveReadyCloudJob(LoopbackHttpServer& server, const juce::File& scratchWav, int pollDelayMs = 0)
{
    writeWav(scratchWav, toneBuffer(3 * 44100, 44100.0, 220.0, 0.4f), 44100.0, 24);
    server.setReply("/v1/generate", cannedReply(202, "{\"id\":\"gen_cloud-1\"}"));
    auto job = cannedReply(200, "{\"status\":\"ready\",\"stemsStatus\":\"ready\",\"audioUrl\":\"/files/beat.wav\","
                                "\"files\":{\"items\":[{\"name\":\"AI Beat.wav\",\"url\":\"/files/beat.wav\"},"
                                "{\"name\":\"drums.wav\",\"url\":\"/files/drums.wav\"},"
                                "{\"name\":\"beat.mid\",\"url\":\"/files/beat.mid\"}]}}");
    job.delayMs = pollDelayMs;
    server.setReply("/v1/generate/gen_cloud-1", job);
    server.setReply("/files/beat.wav", fileReply(scratchWav));
    server.setReply("/files/drums.wav", fileReply(scratchWav));
    server.setReply("/files/beat.mid", hatKickMidiReply());
}
} // namespace zarvik::test
