#pragma once

#include "beat/SoundPreset.h"
#include "sound/SoundFontSynth.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <memory>

// A SoundFont sound: a built-in font and a preset index of its sorted preset list.
struct SoundFontPair
{
    int font = -1;
    int preset = -1;

    bool isSet() const { return font != -1 && preset >= 0; }
    // One value: the font in the low 32 bits, the preset in the high 32 bits.
    std::int64_t packed() const;
    static SoundFontPair fromPacked(std::int64_t value);
    bool operator==(const SoundFontPair& other) const { return font == other.font && preset == other.preset; }
};

// The eighteen built-in SoundFont instruments. Every part of the beat (track x 8 + part)
// plays its own copy of each font, so one part's notes, releases and voice limit never
// disturb another's.
class SoundFontBank
{
public:
    static constexpr int channelCount = 64;
    static constexpr int fontCount = 18;
    static constexpr int voicesPerCopy = 32;

    struct FontFile
    {
        const char* fileName;
        float gain;
    };
    static constexpr std::array<FontFile, fontCount> fontFiles { {
        { "freepats-natural-piano.sf2", 0.92f },
        { "freepats-natural-guitar.sf2", 0.88f },
        { "florestan-subset.sf2", 0.62f },
        { "zarvik-trap-textures.sf2", 0.85f },
        { "studio-grand.sf2", 0.9f },
        { "steel-guitar.sf2", 0.88f },
        { "clean-electric.sf2", 0.75f },
        { "surge-lead.sf2", 0.65f },
        { "fifths-lead.sf2", 0.55f },
        { "choir-pad.sf2", 0.55f },
        { "sweep-pad.sf2", 0.6f },
        { "fm-electric.sf2", 0.7f },
        { "kalimba.sf2", 0.8f },
        { "finger-bass.sf2", 0.8f },
        { "synth-strings.sf2", 0.55f },
        { "distorted-electric.sf2", 0.55f },
        { "drawbar-organ.sf2", 0.6f },
        { "tenor-sax.sf2", 0.7f },
    } };

    SoundFontBank();
    ~SoundFontBank();
    SoundFontBank(const SoundFontBank&) = delete;
    SoundFontBank& operator=(const SoundFontBank&) = delete;

    // Loads the fonts still missing and gives every part its copies. Files are read and
    // copies made outside the lock, which is held only to put them in place.
    void prepare(double newSampleRate);
    bool loadFont(int index, const juce::String& fileName);

    // The calls below come from the thread that renders, which never waits for the bank:
    // while another thread holds it, the block goes on without it and what could not be
    // done is caught up by the first later call that gets the bank.

    // False when the font is not loaded or the bank was busy: the note then plays without
    // its font, and owes no note-off. A note-on is never delivered late.
    bool noteOn(SoundFontPair pair, int note, float velocity, int channel, float gain);
    // A note-off that finds the bank busy is kept and delivered later, so no note hangs.
    void noteOff(SoundFontPair pair, int note, int channel);

    // Adds count frames of one part into both channels of buffer from start on. While the
    // bank is busy the part's fonts add nothing and keep their place. Most parts are silent;
    // they cost no lock and no call.
    void renderChannel(int channel, juce::AudioBuffer<float>& buffer, int start, int count)
    {
        if (isAnyFontActive(channel))
            renderActiveChannel(channel, buffer, start, count);
    }
    // Adds every loaded font's copy on part 0, each under the lock; a one-channel buffer
    // gets both sides.
    void renderChannelZero(juce::AudioBuffer<float>& buffer, int start, int count);

    // Silences every copy at once and stops rendering them until their next note-on. Only
    // the copies played or handed out since the last release are touched: the others have
    // nothing left to silence.
    void releaseAll();

    bool isFontLoaded(int index) const;
    bool isChannelActive(int channel, int font) const
    {
        return channel >= 0 && channel < channelCount && isFontIndex(font)
               && (activeFonts[static_cast<std::size_t>(channel)] & fontBit(font)) != 0;
    }
    bool isAnyFontActive(int channel) const
    {
        return channel >= 0 && channel < channelCount && activeFonts[static_cast<std::size_t>(channel)] != 0;
    }
    juce::String fontName(int index) const;
    // The caller may play the copy itself, so the next release looks at it too.
    SoundFontSynth* channelSynth(int channel, int font);
    juce::CriticalSection& getLock() { return lock; }

private:
    using CopyTable = std::array<std::array<std::unique_ptr<SoundFontSynth>, fontCount>, channelCount>;

    CopyTable makeMissingCopies() const;
    SoundFontSynth* copyOf(int channel, int font) const;
    void releaseEverything();
    void deferNoteOff(SoundFontPair pair, int key, int channel);
    void catchUp();
    void setOutputOf(SoundFontSynth& synth) const;
    void addCopyOutput(SoundFontSynth& synth, float gain, juce::AudioBuffer<float>& buffer, int start, int count);
    void renderActiveChannel(int channel, juce::AudioBuffer<float>& buffer, int start, int count);
    static bool isFontIndex(int index) { return index >= 0 && index < fontCount; }
    static std::uint32_t fontBit(int font) { return 1u << static_cast<unsigned>(font); }

    // The output of one copy is rendered through a fixed scratch in pieces, so a render
    // never allocates whatever the block size.
    static constexpr int scratchFrames = 2048;

    CopyTable channelSynths;
    // Per part, a bit for every font that may still sound on it.
    static_assert(fontCount <= 32);
    std::array<std::uint32_t, channelCount> activeFonts {};
    // Per part, a bit for every font played or handed out since the last release.
    std::array<std::uint32_t, channelCount> fontsSinceRelease {};
    std::array<std::unique_ptr<SoundFontSynth>, fontCount> fonts;
    std::array<juce::String, fontCount> fontNames;
    double sampleRate = 44100.0;
    juce::CriticalSection lock;
    std::vector<float> scratch;

    // What the rendering thread could not do while the bank was busy; only that thread
    // touches these. A renderer's voices owe one note-off each at most, fewer than there are
    // places; should more ever be missed, everything is released instead.
    struct MissedNoteOff
    {
        int font, preset, key, channel;
    };
    static constexpr int maxMissedNoteOffs = 128;
    std::array<MissedNoteOff, maxMissedNoteOffs> missedNoteOffs {};
    int missedNoteOffCount = 0;
    bool releaseMissed = false;
};

// The first copy of a built-in font: the user's Documents "ZARVIK Trelm/Instruments",
// then "Resources/Instruments" and "Instruments" beside the program and up to nine
// folders above it. Never the working folder. Invalid when none exists.
juce::File findSoundFontFile(const juce::String& fileName);

// The font and preset that play a sound of the palette; unset when it has none.
SoundFontPair resolveSoundFontPreset(const SoundPreset& sound);
