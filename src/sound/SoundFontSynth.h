#pragma once

#include "sound/SoundFontFile.h"

#include <array>
#include <limits>
#include <memory>
#include <vector>

// Sample-playback synthesiser of one SoundFont 2 font. Copies share the font data and
// own their voices, so every part of a beat can play the same font independently.
class SoundFontSynth
{
public:
    enum OutputMode
    {
        stereoInterleaved = 0,
        stereoUnweaved = 1, // all left frames, then all right frames
        mono = 2
    };

    struct EnvelopeState
    {
        enum Segment
        {
            none = 0, delay, attack, hold, decay, sustain, release, done
        };
        int segment = none;
        bool exponential = false;
        bool isVolume = false;
        int midiVelocity = 0;
        float level = 0.0f;
        float slope = 0.0f; // a factor per sample when exponential
        float blockFactor = 1.0f; // slope to the power of a control period's frames
        int samplesUntilNextSegment = 0;
        SoundFontEnvelope parameters;
    };

    struct Lowpass
    {
        double qInverse = 1.0;
        double a0 = 0.0, a1 = 0.0, b1 = 0.0, b2 = 0.0;
        double z1 = 0.0, z2 = 0.0;
        bool active = false;

        void setCoefficients(double normalisedCutoff);
    };

    struct Lfo
    {
        int samplesUntilStart = 0;
        float level = 0.0f;
        float delta = 0.0f;
    };

    struct Voice
    {
        int playingPreset = -1;
        int playingKey = 0;
        const SoundFontRegion* region = nullptr;
        double pitchInputTimecents = 0.0, pitchOutputFactor = 0.0, sourcePosition = 0.0;
        float noteGainDb = 0.0f, panLeft = 0.0f, panRight = 0.0f;
        unsigned playIndex = 0, loopStart = 0, loopEnd = 0;
        EnvelopeState ampEnvState, modEnvState;
        Lowpass lowpass;
        Lfo modLfo, vibLfo;
        // Controls update every 64 frames of the voice's own life, wherever the render calls
        // fall, so a note sounds the same whatever block sizes it is rendered in.
        int controlFramesLeft = 0;
        double controlRatio = 1.0;
        // The step and gain while nothing modulates them.
        double steadyRatio = 1.0;
        // The modulated cutoff and pitch the filter and modulatedRatio were last worked out for.
        double filterCents = std::numeric_limits<double>::quiet_NaN();
        double pitchCents = std::numeric_limits<double>::quiet_NaN(), modulatedRatio = 1.0;
        float steadyGain = 0.0f, steadyGainDb = std::numeric_limits<float>::quiet_NaN();
        float gainLeft = 0.0f, gainRight = 0.0f, blockGain = 0.0f;
        // Which modulators the region moves anything by, fixed at note-on: the ones it
        // leaves alone need no step.
        bool stepsModEnv = false, stepsModLfo = false, stepsVibLfo = false;

        bool isPlaying() const { return playingPreset != -1; }
    };

    // Null when the stream is not a usable SoundFont 2 file.
    static std::unique_ptr<SoundFontSynth> load(SoundFontStream& stream);

    // A synthesiser on the same font data, with no voices of its own yet.
    std::unique_ptr<SoundFontSynth> copy() const;

    // When the other font's sample data are the same word for word, plays from its pool and
    // lets this one's go; true then. Only before the first copy is made or a note played.
    bool shareSamplesOf(const SoundFontSynth& other);
    const std::int16_t* samplePool() const { return font->samples->data(); }

    // Frees the voices; the font data goes with its last user.
    void close();

    void setOutput(OutputMode mode, float rate, float gainDb);
    // Fixes the voice count: from then on a full pool steals instead of growing.
    void setMaxVoices(int n);

    // 1, or 0 when memory for a voice could not be had.
    int noteOn(int presetIndex, int key, float velocity);
    void noteOff(int presetIndex, int key);
    // Ends every voice quickly.
    void reset();
    // Puts the sum of every playing voice in frames frames (two floats each, one in mono).
    void render(float* buffer, int frames);

    int presetCount() const { return static_cast<int>(font->presets.size()); }
    const SoundFontPreset& preset(int index) const { return font->presets[static_cast<std::size_t>(index)]; }
    unsigned noteCounter() const { return notesStarted; }
    long shareCount() const { return font.use_count(); }
    float outputRate() const { return rate; }
    int voiceCount() const { return static_cast<int>(voices.size()); }
    bool anyVoicePlaying() const;
    std::vector<Voice>& allVoices() { return voices; }
    const std::vector<Voice>& allVoices() const { return voices; }

private:
    explicit SoundFontSynth(std::shared_ptr<const SoundFontData> data);

    Voice* chooseVoice(const SoundFontRegion& region, int presetIndex, unsigned stamp);
    void startVoice(Voice& voice, const SoundFontRegion& region, int presetIndex, int key, float velocity,
                    unsigned stamp) const;
    void endQuickly(Voice& voice) const;
    void updateControls(Voice& voice);
    void setCutoff(Lowpass& lowpass, double cents);
    template <int Mode>
    void renderAll(float* buffer, int frames);
    template <int Mode, bool Write>
    int renderPair(Voice& a, Voice& b, float* buffer, int frames);
    template <int Mode, bool Write>
    int renderVoice(Voice& voice, float* buffer, int frames, int from);
    // The same sums through the 256-bit kernels, four voices at a time, or eight as two fours.
    template <int Mode>
    void renderAllWide(float* buffer, int frames);
    // When write, puts the sums over the buffer instead of adding them (see renderAllWide).
    template <int Mode, int Fours>
    void renderFours(Voice* const* group, int count, float* buffer, int frames, bool write);

    std::shared_ptr<const SoundFontData> font;
    std::vector<Voice> voices;
    int maxVoices = 0;
    unsigned notesStarted = 0;
    OutputMode outputMode = stereoInterleaved;
    float rate = 44100.0f;
    float globalGainDb = 0.0f;

    // Filters worked out for modulated cutoffs, by cutoff and resonance: the notes of a
    // region sweep the same cutoffs over and over, and each costs a power and a tangent.
    struct WorkedCutoff
    {
        double cents = std::numeric_limits<double>::quiet_NaN();
        Lowpass filter; // its coefficients for cents at its resonance; its states stay unused
    };
    static constexpr int workedCutoffSlots = 64;
    std::array<WorkedCutoff, workedCutoffSlots> workedCutoffs {};
};
