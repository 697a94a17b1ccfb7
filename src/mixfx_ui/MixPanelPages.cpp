/*
 * Builds the EQ page and the four unit pages on one parent, and switches which page is visible and
 * which live display runs.
 */
#include "mixfx_ui/MixPanelPages.h"

using unitpage::Unit;

MixPanelPages::MixPanelPages(juce::Component& parent, bool& loading, EqBandEditor::Policy policy,
                             unitpage::Page::Owner owner)
    : eq(parent, loading, std::move(policy)),
      compressorPage(parent, Unit::Compressor, owner, compressorMeter),
      delayPage(parent, Unit::Delay, owner, delayDisplay),
      reverbPage(parent, Unit::Reverb, owner, reverbDisplay),
      limiterPage(parent, Unit::Limiter, owner, limiterDisplay)
{
}

unitpage::Page& MixPanelPages::unitPage(Unit unit)
{
    // Indexed by the enum's value, so the array has to keep the order in which Unit declares its
    // enumerators.
    unitpage::Page* const pages[] = { &compressorPage, &delayPage, &reverbPage, &limiterPage };
    return *pages[(int) unit];
}

void MixPanelPages::showOnly(bool eqShown, std::optional<Unit> unit)
{
    eq.setShown(eqShown);
    // An empty optional equals no unit, so passing none hides all four.
    for (auto u : { Unit::Compressor, Unit::Delay, Unit::Reverb, Unit::Limiter })
        unitPage(u).setShown(unit == u);
}

void MixPanelPages::activateDisplay(std::optional<Unit> unit)
{
    compressorMeter.setActive(unit == Unit::Compressor);
    delayDisplay.setActive(unit == Unit::Delay);
    reverbDisplay.setActive(unit == Unit::Reverb);
    limiterDisplay.setActive(unit == Unit::Limiter);
}
