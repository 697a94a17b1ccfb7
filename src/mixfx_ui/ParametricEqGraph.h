#pragma once

#include "mixfx/MixFxSettings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The interactive frequency response of an EQ: 20 Hz..20 kHz on a log axis, -24..+24 dB,
// one curve per band, the combined curve and a draggable node per band. It draws its own
// copy of the bands and reports every edit to its owner, which answers with setBands.
class ParametricEqGraph : public juce::Component
{
public:
    static constexpr float hitRadius = 28.0f;

    std::function<void(int band, float freqHz, float gainDb)> onBandMoved;
    std::function<void(int band, float q)> onBandQChanged;
    std::function<void(int band)> onBandSelected;
    std::function<void(float freqHz, float gainDb)> onAddBand;
    std::function<void(int band)> onResetBand;

    void setBands(const ParametricEqState& state, double sampleRate, int selected);
    int hitTestBand(juce::Point<float> point) const;

    const ParametricEqState& getBands() const noexcept { return bands; }
    int getSelectedBand() const noexcept { return selectedBand; }

    float frequencyToX(float freqHz) const noexcept;
    float xToFrequency(float x) const noexcept;
    float gainToY(float gainDb) const noexcept;
    float yToGain(float y) const noexcept;
    juce::Point<float> nodePosition(int band) const noexcept;

    static juce::String frequencyLabel(float freqHz);
    static juce::String gainLabel(float gainDb);

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint(juce::Graphics& g) override;

private:
    void dragTo(juce::Point<float> position);
    void paintGrid(juce::Graphics& g) const;
    void paintCurves(juce::Graphics& g) const;
    void paintNodes(juce::Graphics& g) const;
    juce::Path curvePath(const std::function<float(float)>& magnitudeAt) const;

    ParametricEqState bands;
    double sampleRate = 44100.0;
    int selectedBand = 0;
    int dragBand = -1;
    bool qDragging = false;
    float qAtPress = 0.7f;
    float yAtPress = 0.0f;
};
