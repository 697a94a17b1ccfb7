#pragma once

#include "core/SongModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

// One horizontal strip of the editor: a whole track, one part of a track, or a vocal
// recording. It shows the notes (or the take's waveform), the bar lines and the
// playhead beside a row of small controls, holds only copies of what it shows and
// reports every user action through the callbacks below; the editor sets it up again
// on every lane refresh.
class TrackLane : public juce::Component,
                  public juce::FileDragAndDropTarget,
                  public juce::SettableTooltipClient
{
public:
    // A small rounded button that clicks on a release without movement, however long the
    // press, so a drag that starts on it (a stem dragged out to a host) never clicks.
    class Chip : public juce::Component, public juce::SettableTooltipClient
    {
    public:
        juce::String text;
        juce::Colour colour{0x00000000};
        bool filled = false;
        std::function<void()> onClick;
        std::function<void()> onRightClick;

        void mouseDown(const juce::MouseEvent&) override;
        void mouseDrag(const juce::MouseEvent&) override {}
        void mouseUp(const juce::MouseEvent&) override;
        void paint(juce::Graphics&) override;
    };

    std::function<void(TrackId, int)> onChooseInstrument;
    std::function<void(TrackId, bool, int)> onDragOut;
    std::function<void(TrackId, int)> onPickSample;
    std::function<void(TrackId, int)> onResetInstrument;
    std::function<void(TrackId, int, juce::File)> onSampleDropped;
    std::function<void()> onToggleParts;
    std::function<void(TrackId, int)> onMute;
    std::function<void(TrackId, int)> onSolo;
    std::function<void(TrackId, int, float)> onGain;
    std::function<void(TrackId)> onShowFx;
    std::function<void()> onArm;
    std::function<void(double)> onOffsetChanged;
    std::function<void()> onClear;
    std::function<void()> onExport;

    TrackId trackId = TrackId::Kick;
    int part = -1; // -1: the whole track

    TrackPattern pattern;

    int bars = 8;
    double playheadBeats = 0.0; // written by the editor on every tick
    int ppq = TicksPerQuarter;
    int bpm = 140;

    int nameWidth = 70;

    bool estimated = false;
    bool allTracks = false;
    bool pitched = false;
    bool colourByPart = false;
    int groupState = 0; // 0 no marker, 1 collapsed, 2 expanded
    bool muted = false;
    bool touchMode = false;

    double takeOffsetSeconds = 0.0;
    double takeSeconds = 0.0;
    double songSeconds = 180.0;
    double offsetAtPress = 0.0;

    juce::Rectangle<int> noteArea;

    bool pressedInArea = false;
    bool isVocal = false;
    bool recording = false;
    bool hasTake = false;
    std::vector<float> peaks; // one per waveform column, 0..1

    Beat beat; // track lanes colour their notes by the part they belong to
    juce::String userSample;

    Chip midiChip, wavChip, sampleChip, muteChip, fxChip;
    juce::TextButton soloButton;
    juce::Label nameLabel;
    juce::Slider volumeSlider;

    bool volumeShown = false;
    bool fxShown = false;

    static constexpr juce::uint32 vocalColour = 0xfff472b6;
    static constexpr juce::uint32 recordColour = 0xffef4444;

    TrackLane();

    void setTrack(const TrackPattern& pattern, int bars, int ppq, int bpm);
    void setupGroupLane(const Beat& beat, int track, bool expanded);
    void setupPartLane(TrackId track, const TrackPart& part, int partIndex, int bars, int ppq, int bpm);
    void setVocalLane(const juce::String& name, bool hasTake, bool recording, bool muted,
                      const std::vector<float>& peaks);
    void setEstimatedMode(bool estimated);
    void showInstrumentChoice(bool enabled, const juce::String& soundName);
    void showMixFx(bool show);
    void showVolume(bool show);
    void showMute(bool show);
    void setGainDb(float dB);
    void setSoloed(bool soloed);
    void setMuted(bool muted);
    void setUserSample(const juce::String& sampleName);

    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseDoubleClick(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;
    void resized() override;

    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;

private:
    void setTrackChipActions();
    juce::Rectangle<int> nameColumn() const;
    juce::Rectangle<int> computeNoteArea() const;
    void drawNotes(juce::Graphics&, const std::vector<Note>& notes, juce::Colour colour, float rowOffset,
                   float rowHeight, bool pitchedNotes) const;
    void drawVocal(juce::Graphics&) const;
    void drawAllTracks(juce::Graphics&) const;
    void drawGroupMarker(juce::Graphics&) const;
    int partCountOfTrack() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TrackLane)
};
