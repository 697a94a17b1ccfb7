#pragma once

#include "core/SongModel.h"
#include "mixfx/BeatRenderer.h"
#include "mixfx/StemFxParams.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <array>

// An offline rendering context for single-file exports of a composed beat (one lane, one
// part, or the whole mix) as a Standard MIDI File or a stereo WAV. It has its own renderer,
// so writing a file never touches the live one. Used on one thread at a time.
class ExportRenderer
{
public:
    explicit ExportRenderer(const juce::File& outputFolder);
    ~ExportRenderer();

    ExportRenderer(const ExportRenderer&) = delete;
    ExportRenderer& operator=(const ExportRenderer&) = delete;

    juce::File folder;
    BeatRenderer renderer;
    juce::ValueTree partMixFx;
    std::array<StemFxParams, numTracks> stemFx {};
    bool mixEffectsOn = false;
    juce::AudioFormatManager formats;
};

// "ZARVIK_<family>_<key>_<tempo>_<lane>". The family is cut down to one safe lower-case
// name component, so a song's text can never steer a file out of the export folder.
juce::String exportBaseName(int track, int part, const Beat& beat);
juce::String exportFamilyComponent(const juce::String& family);

// The note-on and note-off events of one pattern on one track chunk, after the tempo, time
// signature and track name at tick 0. Drum lanes play on channel 10 with their General MIDI
// notes; the rest keep their part's channel.
void buildMidiTrack(const Beat& beat, juce::MidiMessageSequence& sequence, const TrackPattern& pattern, bool drum);
// Track 8 gives one chunk per non-empty lane; a part index within the lane's parts gives
// that part alone.
juce::MidiFile buildMidiFile(const Beat& beat, int track, int part);

// Both replace an earlier file of their name inside the renderer's folder and return the
// path whether or not the write succeeded; callers check the file.
juce::File writeMidiFile(ExportRenderer& exporter, const Beat& beat, int track, int part);
juce::File writeStemWav(ExportRenderer& exporter, const Beat& beat, int track, double sampleRate, int part);
