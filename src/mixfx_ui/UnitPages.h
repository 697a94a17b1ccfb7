#pragma once

#include "mixfx/StemFxParams.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

// The compressor, delay, reverb and limiter pages that the master and stem panels share:
// their controls, looks and layout. The master panel attaches the controls to its
// parameters, the stem panel reads and writes them into a StemFxParams copy.
namespace unitpage
{
enum class Unit
{
    Compressor,
    Delay,
    Reverb,
    Limiter,
};

struct KnobEntry
{
    const char* name;
    const char* parameterId;
    float StemFxParams::*field;
    const char* masterTooltip; // UTF-8
    const char* stemTooltip;   // UTF-8
    const char* suffix;
    // The stem knob's range; the master knob takes its range from its parameter.
    double minimum, maximum, step, midPoint; // midPoint 0: linear travel
};

struct ToggleEntry
{
    const char* text;
    int width;
    const char* parameterId;
    bool StemFxParams::*field;
    const char* masterTooltip;
    const char* stemTooltip;
};

struct SelectorEntry
{
    const char* label;
    int labelWidth, boxWidth, gapBefore;
    juce::StringArray (*items)();
    const char* parameterId;
    int StemFxParams::*field;
};

struct PageTable
{
    Unit unit;
    int resetWidth;
    const char* masterResetTooltip;
    const char* stemResetTooltip;
    std::vector<ToggleEntry> toggles; // BYPASS first
    std::vector<const char*> presets; // empty: no preset box
    int presetBoxWidth;
    std::vector<SelectorEntry> selectors;
    int displayDivisor, displayMinimum, displayMaximum;
    std::vector<KnobEntry> knobs;
};

const PageTable& pageTable(Unit unit);

struct Knob
{
    juce::Label label;
    juce::Slider slider;
};

struct Selector
{
    juce::Label label;
    juce::ComboBox box;
};

// One page's controls, added hidden to the panel. The display is the panel's own.
class Page
{
public:
    enum class Owner
    {
        Master,
        Stem,
    };

    Page(juce::Component& parent, Unit unit, Owner owner, juce::Component& display);

    void setShown(bool shown);
    void layout(juce::Rectangle<int> area);

    // The stem copy's values into the controls, and the controls back into the copy.
    void load(const StemFxParams& params);
    void read(StemFxParams& params) const;

    const PageTable& table;
    juce::TextButton resetButton { "RESET" };
    std::vector<std::unique_ptr<juce::TextButton>> toggles;
    juce::Label presetLabel;
    juce::ComboBox presetBox;
    std::vector<std::unique_ptr<Selector>> selectors;
    std::vector<std::unique_ptr<Knob>> knobs;
    juce::Component& display;

    juce::TextButton& bypassButton() { return *toggles.front(); }
    bool hasPresets() const noexcept { return !table.presets.empty(); }
};
} // namespace unitpage
