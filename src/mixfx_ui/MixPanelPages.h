#pragma once

#include "mixfx_ui/EffectDisplays.h"
#include "mixfx_ui/EqBandEditor.h"
#include "mixfx_ui/UnitPages.h"

#include <optional>

// The pages both mix panels show: the EQ page and the compressor, delay, reverb and
// limiter pages, each unit page with its live display.
class MixPanelPages
{
public:
    MixPanelPages(juce::Component& parent, bool& loading, EqBandEditor::Policy policy, unitpage::Page::Owner owner);

    unitpage::Page& unitPage(unitpage::Unit unit);
    // Shows the EQ page, one unit page or neither.
    void showOnly(bool eqShown, std::optional<unitpage::Unit> unit);
    // Makes exactly this unit's display active, or none.
    void activateDisplay(std::optional<unitpage::Unit> unit);

    EqBandEditor eq;
    GainReductionMeter compressorMeter;
    DelayRhythmDisplay delayDisplay;
    ReverbTailDisplay reverbDisplay;
    LimiterMeterDisplay limiterDisplay;
    unitpage::Page compressorPage, delayPage, reverbPage, limiterPage;
};
