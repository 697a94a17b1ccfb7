/*
 * Edits one chain's effect settings through a main page and five sub-pages, all working on the
 * panel's own copy in params. setStem() fills the copy and the controls, then slides the panel in.
 * After that a user's edit is written into params first and goes out whole through
 * publishParams(), while volume travels apart through its own callback. The loading flag is raised
 * while controls are filled, so that a handler such as readPage() doesn't take half-filled
 * controls for an edit. showPage() changes what is visible but not the bounds, which goToPage()
 * brings up to date.
 */
#include "mixfx_ui/StemMixFxPanel.h"

#include "ui/ThemeColours.h"

namespace
{
// Indexed by the Page value in cardHeight(), so the rows must stay in the order of that enum.
constexpr mixpanel::CardHeightRule cardHeights[] = {
    { 1, 3, 40, 220, 300 }, // MIX FX
    { 3, 5, 40, 380, 540 }, // EQ
    { 3, 5, 20, 380, 520 }, // COMPRESSOR
    { 2, 3, 20, 420, 560 }, // DELAY
    { 2, 3, 40, 460, 600 }, // REVERB
    { 2, 3, 40, 460, 600 }, // LIMITER
};

// Also indexed by Page. The leading space separates the suffix from the stem's name in the title.
constexpr const char* pageSuffixes[] = { " MIX FX", " EQ", " COMPRESSOR", " DELAY", " REVERB", " LIMITER" };

// Kick and 808s keep their low end out of echoes and rooms.
bool isLowEndStem(int stem) { return stem == (int) TrackId::Kick || stem == (int) TrackId::Eight08; }

// These ids are positions in the delay page's preset list plus one: DEFAULT is second, THROW tenth
// and AMBIENT eleventh. Inserting or moving a name in that list means changing them too.
constexpr int throwPresetId = 10;
constexpr int ambientPresetId = 11;
constexpr int defaultPresetId = 2;
} // namespace

StemMixFxPanel::StemMixFxPanel()
    : MixPanelPages(*this, loading, EqBandEditor::stemPolicy(), unitpage::Page::Owner::Stem)
{
    buildShell();
    // The EQ editor keeps its own state, so an edit is copied back field by field, the reverse of
    // loadEqEditor(). The editor decides through deriveMacros whether the macros must follow;
    // either way the settings are published once.
    eq.onEdited = [this](bool deriveMacros) {
        const auto& s = eq.getState();
        params.eqBypass = s.bypass;
        params.numEqBands = s.numBands;
        params.eqBands = s.bands;
        if (deriveMacros)
            params.deriveMacros();
        publishParams();
    };
    for (auto* unit : { &compressorPage, &delayPage, &reverbPage, &limiterPage })
        wireUnitPage(*unit);
    // The controls are filled before the first page is shown, since showPage() does not load the
    // compressor page itself.
    loadParams(params, 0.0f);
    showPage(Page::MixFx);
}

void StemMixFxPanel::buildShell()
{
    mixpanel::styleHeaderButton(backButton);
    addChildComponent(backButton);
    // On a sub-page DONE goes one level up, as BACK does; it closes the panel only from the main
    // page. backdropPressed() follows the same rule.
    doneButton.onClick = [this] {
        if (page == Page::MixFx)
            dismiss();
        else
            goBack();
    };
    backButton.onClick = [this] { goBack(); };

    mixpanel::styleHeaderButton(fxButton);
    // JUCE flips the toggle before it calls onClick, so the handler below already reads the new
    // state.
    fxButton.setClickingTogglesState(true);
    fxButton.setColour(juce::TextButton::buttonOnColourId, theme::accent());
    fxButton.setColour(juce::TextButton::textColourOnId, juce::Colours::black);
    fxButton.setTooltip("Enable or bypass this channel's Mix FX.");
    addAndMakeVisible(fxButton);
    fxButton.onClick = [this] {
        params.enabled = fxButton.getToggleState();
        publishParams();
    };

    volumeLabel.setText("VOL", juce::dontSendNotification);
    volumeLabel.setFont(theme::font(10.0f, juce::Font::bold));
    volumeLabel.setColour(juce::Label::textColourId, theme::textDim());
    volumeLabel.setJustificationType(juce::Justification::centredLeft);
    addAndMakeVisible(volumeLabel);
    volumeSlider.setSliderStyle(juce::Slider::LinearHorizontal);
    // loadParams() and setVolume() clamp to these same limits, so the three places must change
    // together.
    volumeSlider.setRange(-24.0, 12.0, 1.0);
    volumeSlider.setTextBoxStyle(juce::Slider::TextBoxRight, false, 44, 20);
    volumeSlider.setNumDecimalPlacesToDisplay(0);
    volumeSlider.setTextValueSuffix(" dB");
    volumeSlider.setColour(juce::Slider::trackColourId, theme::outline());
    volumeSlider.setColour(juce::Slider::thumbColourId, theme::accent());
    volumeSlider.setColour(juce::Slider::backgroundColourId, theme::field());
    volumeSlider.setColour(juce::Slider::textBoxTextColourId, theme::text());
    volumeSlider.setColour(juce::Slider::textBoxBackgroundColourId, theme::field());
    volumeSlider.setColour(juce::Slider::textBoxOutlineColourId, theme::outline());
    volumeSlider.setTooltip("Channel volume in dB. Same control as the track lane fader.");
    addAndMakeVisible(volumeSlider);
    // Runs for the user's moves only: code that sets this slider passes dontSendNotification, so a
    // volume coming from the owner is not echoed back to it.
    volumeSlider.onValueChange = [this] {
        if (onVolumeChanged)
            onVolumeChanged(trackIdFromIndex(stem), (float) volumeSlider.getValue());
    };

    const std::pair<juce::TextButton*, const char*> pageButtons[] = {
        { &eqButton, "Open stem EQ - graph, bands, filter types." },
        { &compButton, "Open stem compressor." },
        { &delayButton, "Open stem delay." },
        { &reverbButton, "Open stem reverb." },
        { &limitButton, "Open stem limiter." },
    };
    for (int i = 0; i < 5; ++i)
    {
        auto& [button, tooltip] = pageButtons[i];
        mixpanel::styleHeaderButton(*button);
        button->setTooltip(tooltip);
        addAndMakeVisible(*button);
        // Button 0 is EQ and Page::Eq is 1, hence the offset. The button array must keep the order
        // of the Page enum.
        button->onClick = [this, i] { goToPage(i + 1); };
    }
}

// The handlers hold a reference to the page, so it must outlive its controls' callbacks. Knobs,
// selectors and most toggles share readPage(), which takes in the whole page whichever control
// moved.
void StemMixFxPanel::wireUnitPage(unitpage::Page& unit)
{
    unit.resetButton.onClick = [this, &unit] { resetUnit(unit); };
    unit.presetBox.onChange = [this, &unit] { applyPreset(unit); };
    for (auto& knob : unit.knobs)
        knob->slider.onValueChange = [this, &unit] { readPage(unit); };
    for (auto& selector : unit.selectors)
        selector->box.onChange = [this, &unit] { readPage(unit); };
    const bool limiter = unit.table.unit == unitpage::Unit::Limiter;
    for (size_t i = 0; i < unit.toggles.size(); ++i)
    {
        // The first toggle is the bypass. Outside the limiter it gets its own handler, which
        // writes one flag and leaves the knob fields alone; a full read would replace a stored
        // value that lies between two slider steps with the rounded one.
        if (i > 0 || limiter)
        {
            unit.toggles[i]->onClick = [this, &unit] { readPage(unit); };
            continue;
        }
        unit.toggles[i]->onClick = [this, &unit] {
            if (loading)
                return;
            const bool on = unit.bypassButton().getToggleState();
            switch (unit.table.unit)
            {
                case unitpage::Unit::Compressor: params.compBypass = on; params.deriveMacros(); break;
                case unitpage::Unit::Delay: params.delayBypass = on; params.deriveMacros(); break;
                case unitpage::Unit::Reverb: params.reverbBypass = on; break;
                // Not reached, because the limiter's first toggle was wired to readPage() above.
                case unitpage::Unit::Limiter: break;
            }
            publishParams();
        };
    }
}

// The order matters: callbacks report the stem index, the title is built from the name, and
// showPage() shows what loadParams() has stored. The panel slides in once all of that is in place.
void StemMixFxPanel::setStem(int stemIndex, const juce::String& name, const StemFxParams& p, float volumeDb)
{
    stem = stemIndex;
    stemName = name;
    loadParams(p, volumeDb);
    showPage(Page::MixFx);
    slideIn();
}

// Fills the controls from p without publishing. The constructor and resetUnit() pass params
// itself, so the assignment below can be a self-assignment.
void StemMixFxPanel::loadParams(const StemFxParams& p, float volumeDb)
{
    {
        const juce::ScopedValueSetter<bool> raised(loading, true);
        params = p;
        // Settings without EQ bands go through applyMacros() before any control is filled, so the
        // controls show its result. The owner doesn't learn of that change until the next edit is
        // published.
        if (params.numEqBands <= 0)
            params.applyMacros();
        fxButton.setToggleState(params.enabled, juce::dontSendNotification);
        // The slider may show less than the owner holds: -40 dB appears as -24, and -3.4 as -3
        // because of the 1 dB step. With no notification sent, the owner's own value stays as it
        // was.
        volumeSlider.setValue(juce::jlimit(-24.0f, 12.0f, volumeDb), juce::dontSendNotification);
        for (auto* unit : { &compressorPage, &delayPage, &reverbPage, &limiterPage })
            unit->load(params);
        loadEqEditor();
    }
    // Placed after the inner scope, when loading has returned to its earlier value.
    eq.refresh();
    eq.loadSelectedBand();
}

void StemMixFxPanel::loadEqEditor()
{
    ParametricEqState s;
    s.bypass = params.eqBypass;
    s.numBands = params.numEqBands;
    s.bands = params.eqBands;
    eq.setState(s);
}

void StemMixFxPanel::loadPage(unitpage::Page& unit)
{
    const juce::ScopedValueSetter<bool> raised(loading, true);
    unit.load(params);
}

// Stores the controls' values in params, then the values that depend on them, then publishes. The
// limiter page has no threshold knob, so the threshold is worked out from the input just read, and
// it must be set before the macros are derived.
void StemMixFxPanel::readPage(unitpage::Page& unit)
{
    if (loading)
        return;
    unit.read(params);
    if (unit.table.unit == unitpage::Unit::Limiter)
        params.limitThresh = limiterThreshFor(params.limitInput);
    params.deriveMacros();
    publishParams();
}

void StemMixFxPanel::resetUnit(unitpage::Page& unit)
{
    // Delay, reverb and limiter reload just their own page. All four cases end in a single
    // publish.
    switch (unit.table.unit)
    {
        case unitpage::Unit::Compressor:
            params.resetCompressor();
            // The whole panel reloads, as when it opens, keeping the volume and the band.
            loadParams(params, (float) volumeSlider.getValue());
            break;
        case unitpage::Unit::Delay: params.resetDelay(); loadPage(unit); break;
        case unitpage::Unit::Reverb: params.resetReverb(); loadPage(unit); break;
        case unitpage::Unit::Limiter: params.resetLimiter(); loadPage(unit); break;
    }
    publishParams();
}

void StemMixFxPanel::applyPreset(unitpage::Page& unit)
{
    // Id 1 is the PRESETS heading and 0 means nothing is selected, so real presets start at 2.
    const int id = unit.presetBox.getSelectedId();
    if (loading || id < 2)
        return;
    const auto name = unit.presetBox.getText();
    switch (unit.table.unit)
    {
        case unitpage::Unit::Delay:
            params.applyDelayPreset(name);
            // On a low-end stem DEFAULT becomes fully dry, while THROW and AMBIENT keep the
            // preset's mix. For the others a mix above 0.2 drops to 0.15: 0.3 becomes 0.15, but
            // 0.18 stays.
            if (isLowEndStem(stem))
            {
                if (id == defaultPresetId)
                    params.delayMix = 0.0f;
                else if (id != throwPresetId && id != ambientPresetId && params.delayMix > 0.2f)
                    params.delayMix = 0.15f;
            }
            break;
        case unitpage::Unit::Reverb:
            params.applyReverbPreset(name);
            // A ceiling, not a fixed value: a wet level of 0.25 becomes 0.08, while 0.05 is kept.
            if (isLowEndStem(stem))
                params.reverbWet = std::min(params.reverbWet, 0.08f);
            break;
        case unitpage::Unit::Limiter: params.applyLimiterPreset(name); break;
        case unitpage::Unit::Compressor: return;
    }
    // The box returns to its heading so that the same preset can be picked again; a combo box
    // reports no change when the selected id stays the same.
    unit.presetBox.setSelectedId(1, juce::dontSendNotification);
    loadPage(unit);
    publishParams();
}

void StemMixFxPanel::publishParams()
{
    if (onParamsChanged)
        onParamsChanged(trackIdFromIndex(stem), params);
}

std::optional<unitpage::Unit> StemMixFxPanel::unitFor(Page p)
{
    if (p == Page::MixFx || p == Page::Eq)
        return std::nullopt;
    // Compressor is page 2 and unit 0, Limiter page 5 and unit 3. The cast holds only while both
    // enums list the effects in the same order.
    return (unitpage::Unit) ((int) p - 2);
}

std::vector<juce::Component*> StemMixFxPanel::mixFxControls()
{
    return { &fxButton, &volumeLabel, &volumeSlider, &eqButton, &compButton, &delayButton, &reverbButton, &limitButton };
}

void StemMixFxPanel::showPage(Page p)
{
    page = p;
    title.setText(stemName.toUpperCase() + pageSuffixes[(int) page], juce::dontSendNotification);
    backButton.setVisible(page != Page::MixFx);
    for (auto* c : mixFxControls())
        c->setVisible(page == Page::MixFx);
    const auto unit = unitFor(page);
    showOnly(page == Page::Eq, unit);
    activateDisplay(unit);
    // A meter source is handed over when its page is shown, so one assigned while the page is
    // already open takes effect the next time it is shown.
    if (page == Page::Compressor && compMeterProvider)
        compressorMeter.setProvider(compMeterProvider);
    if (page == Page::Delay && delayMeterProvider)
        delayDisplay.setProvider(delayMeterProvider);
    if (page == Page::Reverb && reverbMeterProvider)
        reverbDisplay.setProvider(reverbMeterProvider);
    if (page == Page::Limiter && limiterMeterProvider)
        limiterDisplay.setProvider(limiterMeterProvider);

    // The delay, reverb and limiter pages are refilled from params at each showing. The compressor
    // page keeps what loadParams() or its own controls last left in it.
    if (page == Page::Eq)
        eq.refresh();
    else if (unit && *unit != unitpage::Unit::Compressor)
        loadPage(unitPage(*unit));
}

void StemMixFxPanel::goToPage(int p)
{
    // Out-of-range numbers land on the nearest page: -1 gives the main page and 9 the limiter. The
    // card's height and contents depend on the page, so a new layout must follow.
    showPage((Page) juce::jlimit(0, 5, p));
    resized();
    repaint();
}

void StemMixFxPanel::goBack() { goToPage((int) Page::MixFx); }

void StemMixFxPanel::setVolume(float db)
{
    volumeSlider.setValue(juce::jlimit(-24.0f, 12.0f, db), juce::dontSendNotification);
}

void StemMixFxPanel::backdropPressed()
{
    if (page == Page::MixFx)
        dismiss();
    else
        goBack();
}

// Leaves the panel on its main page once it is hidden, so a sub-page isn't still selected at the
// next opening.
void StemMixFxPanel::slideOutFinished() { showPage(Page::MixFx); }

int StemMixFxPanel::cardHeight() const { return cardHeights[(int) page].heightFor(getHeight()); }

void StemMixFxPanel::layoutCard(juce::Rectangle<int> content)
{
    auto header = content.removeFromTop(32);
    if (page != Page::MixFx)
    {
        backButton.setBounds(header.removeFromLeft(56).reduced(0, 2));
        header.removeFromLeft(8);
    }
    layoutTitleAndDone(header);
    content.removeFromTop(8);

    // A sub-page takes all the space left under the header; the rows further down belong to the
    // main page.
    if (page == Page::Eq)
        return eq.layout(content);
    if (const auto unit = unitFor(page))
        return unitPage(*unit).layout(content);

    auto toolbar = content.removeFromTop(28);
    fxButton.setBounds(toolbar.removeFromLeft(48));
    content.removeFromTop(6);
    auto volumeRow = content.removeFromTop(28);
    volumeLabel.setBounds(volumeRow.removeFromLeft(44));
    volumeSlider.setBounds(volumeRow.reduced(0, 2));
    content.removeFromTop(14);
    auto buttons = content.removeFromTop(40);
    // Five buttons with four gaps of 8 make the 32: a content width of 532 gives 100 each. The
    // lower bound keeps a very narrow card from producing negative widths.
    const int width = std::max((content.getWidth() - 32) / 5, 0);
    for (auto* button : { &eqButton, &compButton, &delayButton, &reverbButton, &limitButton })
    {
        button->setBounds(buttons.removeFromLeft(width));
        buttons.removeFromLeft(8);
    }
}
