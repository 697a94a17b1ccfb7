#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The strip above the lanes: where playback stands in the loop, the song or a generated
// take, with minute:second ticks; a click asks to seek there. The editor writes every
// member but onSeek directly and repaints.
class SongTimeline : public juce::Component, public juce::SettableTooltipClient
{
public:
    std::function<void(double)> onSeek; // position in beats

    int seed = 0;
    int bars = 8;
    int bpm = 140;
    bool fullSong = false;
    bool takeMode = false;
    double playheadBeats = 0.0;
    double takeSeconds = 0.0;

    SongTimeline() = default;

    double totalSeconds() const;
    int tickSeconds() const;
    double timeAtX(float x) const;
    static juce::String formatMinutesSeconds(double seconds);

    void mouseMove(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;

private:
    float drawingWidth() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SongTimeline)
};
