#pragma once

#include "mixfx_ui/ParametricEqGraph.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The EQ page of a mix panel: the graph, a band editor for the selected band (type,
// slope, band bypass, frequency, gain, Q), a preset box and + EQ, DEL, RESET and BYPASS.
// It edits its own copy of the band list; its owner turns every edit into its record.
class EqBandEditor
{
public:
    // Where the master and stem EQ pages differ.
    struct Policy
    {
        juce::String bypassTooltip;
        // Whether the GAIN row applies to a band of this type.
        bool (*gainApplies)(EqFilterType type);
    };
    static Policy masterPolicy();
    static Policy stemPolicy();

    // The owner's loading flag: raised while the panel writes values into its controls.
    EqBandEditor(juce::Component& parent, bool& loadingFlag, Policy policy);

    // Called after every edit with the sanitized copy; deriveMacros is false for the two
    // bypass switches, whose state the stem macros do not depend on.
    std::function<void(bool deriveMacros)> onEdited;

    // Replaces the copy (count clamped to 0..8, bands sanitized) and clamps the selection.
    void setState(const ParametricEqState& state);
    const ParametricEqState& getState() const noexcept { return state; }
    int getSelectedBand() const noexcept { return selectedBand; }
    void setSelectedBand(int band) noexcept { selectedBand = band; }

    void setShown(bool shown);
    void refresh();
    void loadSelectedBand();
    void layout(juce::Rectangle<int> area);

    ParametricEqGraph graph;
    juce::TextButton addButton { "+ EQ" }, deleteButton { "DEL" }, resetButton { "RESET" }, bypassButton { "BYPASS" };
    juce::Label presetLabel, typeLabel, slopeLabel;
    juce::ComboBox presetBox, typeBox, slopeBox;
    juce::ToggleButton bandBypassButton { "BAND BYPASS" };
    juce::Label freqLabel, gainLabel, qLabel;
    juce::Slider freqSlider, gainSlider, qSlider;

private:
    bool selectionExists() const noexcept { return selectedBand >= 0 && selectedBand < state.numBands; }
    EqBand& selected() noexcept { return state.bands[(size_t) selectedBand]; }
    void sanitize() noexcept;
    void publish(bool deriveMacros);
    void showFrequencyAndGain();
    void wireHandlers();
    void wireGraph();

    juce::Component& parent;
    bool& loading;
    Policy policy;
    ParametricEqState state = defaultMasterEqState();
    int selectedBand = 0;
    bool shown = false;
};
