#pragma once

#include "core/SongModel.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

// A melody part's replacement sound rendered by the instrument service. Never changed after
// loading, so the audio thread and the message thread share it through the part's pointer.
struct RenderedInstrument
{
    juce::AudioBuffer<float> audio; // always two channels
    juce::String path;
    juce::String name;
    juce::String pluginXml;   // empty when a built-in SoundFont rendered it
    juce::String pluginState; // base64
    double sampleRate = 44100.0;
    double bpm = 120.0; // the tempo it was rendered at: beat positions map to audio through it

    // The saved form: "path", "name", "pluginXml", "pluginState" and "bpm".
    juce::var toVar() const;

    // Loads the audio the saved form names; empty when the path, the tempo or the file is unusable.
    static std::shared_ptr<RenderedInstrument> fromVar(const juce::var& value);
};

// The fingerprint of a MELODY part's notes: a rendering is only attached while it still
// matches. Empty when the index names no part of the MELODY track.
juce::String layerMidiHash(const Beat& beat, int partIndex);
