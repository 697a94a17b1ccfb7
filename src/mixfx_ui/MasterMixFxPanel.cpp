/*
 * Shows one page of the master chain at a time and connects its controls to the processor. Knobs,
 * toggles and selectors of the four unit pages are tied to parameters by attachments, so their
 * moves need no handler here, and a preset is applied by writing parameters rather than controls.
 * The EQ has no attachments: its edits leave through onMasterEqChanged and new states come in
 * through setEqState. The current slot picks the page, title, card height and active meter
 * display.
 */
#include "mixfx_ui/MasterMixFxPanel.h"

#include "mixfx/MixFxPresets.h"

namespace
{
// Indexed by the Slot value, as slotTitles is, so both tables must keep the enum's order and gain
// an entry with each new slot.
constexpr mixpanel::CardHeightRule cardHeights[] = {
    { 3, 5, 40, 360, 520 }, // EQ
    { 3, 5, 20, 380, 520 }, // COMPRESSOR
    { 2, 3, 20, 420, 560 }, // DELAY
    { 2, 3, 40, 460, 600 }, // REVERB
    { 2, 3, 40, 460, 600 }, // LIMITER
};

constexpr const char* slotTitles[] = { "MASTER EQ", "MASTER COMPRESSOR", "MASTER DELAY", "MASTER REVERB", "MASTER LIMITER" };
} // namespace

MasterMixFxPanel::MasterMixFxPanel(juce::AudioProcessorValueTreeState& parameters)
    : MixPanelPages(*this, loading, EqBandEditor::masterPolicy(), unitpage::Page::Owner::Master), tree(parameters)
{
    doneButton.onClick = [this] { dismiss(); };

    eq.setState(defaultMasterEqState());
    eq.onEdited = [this](bool) {
        if (onMasterEqChanged)
            onMasterEqChanged(eq.getState());
    };

    compressorPage.resetButton.onClick = [this] { if (onCompressorReset) onCompressorReset(); };
    delayPage.resetButton.onClick = [this] { if (onDelayReset) onDelayReset(); };
    reverbPage.resetButton.onClick = [this] { if (onReverbReset) onReverbReset(); };
    limiterPage.resetButton.onClick = [this] { if (onLimiterReset) onLimiterReset(); };
    wirePresets();

    for (auto* page : { &compressorPage, &delayPage, &reverbPage, &limiterPage })
        attach(*page);
    // Picks the first page without sliding the panel in or starting a meter; showSlot does both.
    setSlot(Slot::Eq);
}

// An attachment unregisters from its parameter and its control when destroyed, so they are
// released while both still exist. The parameter tree must outlive the panel for the same reason.
MasterMixFxPanel::~MasterMixFxPanel()
{
    sliderAttachments.clear();
    buttonAttachments.clear();
    boxAttachments.clear();
}

// Controls and table rows are paired by index, so a page must hold its controls in table order. A
// control whose id the tree does not know stays unattached.
void MasterMixFxPanel::attach(unitpage::Page& page)
{
    for (size_t i = 0; i < page.knobs.size(); ++i)
        if (auto* p = tree.getParameter(page.table.knobs[i].parameterId))
            sliderAttachments.push_back(std::make_unique<juce::SliderParameterAttachment>(*p, page.knobs[i]->slider));
    for (size_t i = 0; i < page.toggles.size(); ++i)
        if (auto* p = tree.getParameter(page.table.toggles[i].parameterId))
            buttonAttachments.push_back(std::make_unique<juce::ButtonParameterAttachment>(*p, *page.toggles[i]));
    for (size_t i = 0; i < page.selectors.size(); ++i)
        if (auto* p = tree.getParameter(page.table.selectors[i].parameterId))
            boxAttachments.push_back(std::make_unique<juce::ComboBoxParameterAttachment>(*p, page.selectors[i]->box));
}

// The compressor is left out, as it has no preset table below. The page pointer is captured by
// value, which ties each box to its own page.
void MasterMixFxPanel::wirePresets()
{
    for (auto* page : { &delayPage, &reverbPage, &limiterPage })
        page->presetBox.onChange = [this, page] { applyPreset(*page); };
}

namespace
{
// A preset's fields in the order they are written, each as its parameter's value.
template <typename Params>
struct PresetField
{
    const char* parameterId;
    // Returns the value in the parameter's own units, not 0..1; writePreset converts it. Without
    // captures the lambdas in the tables convert to this plain function pointer.
    float (*value)(const Params&);
};

constexpr float flag(bool on) { return on ? 1.0f : 0.0f; }

// Bypass is among the fields, so picking a preset also sets whether the unit is bypassed.
const PresetField<DelayParams> delayPresetFields[] = {
    { "fxDelayTime", [](const DelayParams& p) { return p.timeMs; } },
    { "fxDelayFeedback", [](const DelayParams& p) { return p.feedback; } },
    { "fxDelayMix", [](const DelayParams& p) { return p.mix; } },
    { "fxDelayWidth", [](const DelayParams& p) { return p.width; } },
    { "fxDelayLowCut", [](const DelayParams& p) { return p.lowCutHz; } },
    { "fxDelayHighCut", [](const DelayParams& p) { return p.highCutHz; } },
    { "fxDelayOutput", [](const DelayParams& p) { return p.outputDb; } },
    { "fxDelaySync", [](const DelayParams& p) { return flag(p.sync); } },
    { "fxDelayPingPong", [](const DelayParams& p) { return flag(p.pingPong); } },
    { "fxDelayBypass", [](const DelayParams& p) { return flag(p.bypass); } },
    { "fxDelayDivision", [](const DelayParams& p) { return (float) p.division; } },
};

// The type is written as its enum number, so the enum and the parameter must number the types
// alike.
const PresetField<ReverbParams> reverbPresetFields[] = {
    { "fxReverbPreDelay", [](const ReverbParams& p) { return p.preDelayMs; } },
    { "fxReverbDecay", [](const ReverbParams& p) { return p.decaySec; } },
    { "fxReverbRoom", [](const ReverbParams& p) { return p.size; } },
    { "fxReverbDamp", [](const ReverbParams& p) { return p.damping; } },
    { "fxReverbLowCut", [](const ReverbParams& p) { return p.lowCutHz; } },
    { "fxReverbHighCut", [](const ReverbParams& p) { return p.highCutHz; } },
    { "fxReverbWidth", [](const ReverbParams& p) { return p.width; } },
    { "fxReverbEarly", [](const ReverbParams& p) { return p.early; } },
    { "fxReverbWet", [](const ReverbParams& p) { return p.wet; } },
    { "fxReverbOutput", [](const ReverbParams& p) { return p.outputDb; } },
    { "fxReverbSync", [](const ReverbParams& p) { return flag(p.sync); } },
    { "fxReverbBypass", [](const ReverbParams& p) { return flag(p.bypass); } },
    { "fxReverbType", [](const ReverbParams& p) { return (float) (int) p.type; } },
    { "fxReverbDivision", [](const ReverbParams& p) { return (float) p.division; } },
};

// A limiter setting without a row here would keep its previous value when a preset is picked.
const PresetField<LimiterParams> limiterPresetFields[] = {
    { "fxLimitInput", [](const LimiterParams& p) { return p.inputDb; } },
    { "fxLimitCeiling", [](const LimiterParams& p) { return p.ceilingDb; } },
    { "fxLimitRelease", [](const LimiterParams& p) { return p.releaseMs; } },
    { "fxLimitLookahead", [](const LimiterParams& p) { return p.lookaheadMs; } },
    { "fxLimitStereoLink", [](const LimiterParams& p) { return p.stereoLink; } },
    { "fxLimitOutput", [](const LimiterParams& p) { return p.outputDb; } },
    { "fxLimitTruePeak", [](const LimiterParams& p) { return flag(p.truePeak); } },
    { "fxLimitBypass", [](const LimiterParams& p) { return flag(p.bypass); } },
    { "fxLimitAutoRelease", [](const LimiterParams& p) { return flag(p.autoRelease); } },
};
// Each value is snapped to its parameter's range and step and written with the host told;
// a parameter the tree lacks is skipped.
template <typename Params, size_t n>
void writePreset(juce::AudioProcessorValueTreeState& tree, const Params& preset, const PresetField<Params> (&fields)[n])
{
    // The controls are not touched here; they follow through their attachments once the parameter
    // changes.
    for (const auto& field : fields)
        if (auto* p = tree.getParameter(field.parameterId))
            p->setValueNotifyingHost(p->convertTo0to1(field.value(preset)));
}
} // namespace

void MasterMixFxPanel::applyPreset(unitpage::Page& page)
{
    // Id 1 is the prompt and 0 means no selection, so real presets start at 2. The name has to be
    // read before the box is put back to 1 at the end, which also lets the same preset be chosen
    // again.
    if (loading || page.presetBox.getSelectedId() < 2)
        return;
    const auto name = page.presetBox.getText();
    if (page.table.unit == unitpage::Unit::Delay)
        writePreset(tree, delayPresetByName(name), delayPresetFields);
    else if (page.table.unit == unitpage::Unit::Reverb)
        writePreset(tree, reverbPresetByName(name), reverbPresetFields);
    else if (page.table.unit == unitpage::Unit::Limiter)
        writePreset(tree, limiterPresetByName(name), limiterPresetFields);
    page.presetBox.setSelectedId(1, juce::dontSendNotification);
}

// The units follow the EQ in slot order, so Compressor (1) becomes unit 0 and Limiter (4) unit 3.
// Reordering either enum alone would open the wrong page.
std::optional<unitpage::Unit> MasterMixFxPanel::unitFor(Slot s)
{
    if (s == Slot::Eq)
        return std::nullopt;
    return (unitpage::Unit) ((int) s - 1);
}

void MasterMixFxPanel::setSlot(Slot s)
{
    slot = s;
    showOnly(slot == Slot::Eq, unitFor(slot));
    title.setText(slotTitles[(int) slot], juce::dontSendNotification);
}

void MasterMixFxPanel::showSlot(Slot s)
{
    setSlot(s);
    // Refreshing after setSlot hides the slope or gain row if the band's type has none. The
    // separate refresh matters when no band is selected, as loadSelectedBand then returns early.
    if (s == Slot::Eq)
    {
        refreshEqEditor();
        loadSelectedBand();
    }
    activateDisplay(unitFor(s));
    slideIn();
}

// Neither setState nor the silent loading of the controls calls onEdited, so a state pushed in
// here is not echoed through onMasterEqChanged.
void MasterMixFxPanel::setEqState(const ParametricEqState& state)
{
    eq.setState(state);
    refreshEqEditor();
    loadSelectedBand();
}

// The provider runs on the message thread from the meter's timer, so whatever it captures must
// stay alive while the meter can poll.
void MasterMixFxPanel::setCompMeterProvider(std::function<CompMeterSnapshot()> provider)
{
    compressorMeter.setProvider(std::move(provider));
}

void MasterMixFxPanel::setDelayMeterProvider(std::function<DelayMeterSnapshot()> provider)
{
    delayDisplay.setProvider(std::move(provider));
}

void MasterMixFxPanel::setReverbMeterProvider(std::function<ReverbMeterSnapshot()> provider)
{
    reverbDisplay.setProvider(std::move(provider));
}

void MasterMixFxPanel::setLimiterMeterProvider(std::function<LimiterMeterSnapshot()> provider)
{
    limiterDisplay.setProvider(std::move(provider));
}

int MasterMixFxPanel::cardHeight() const { return cardHeights[(int) slot].heightFor(getHeight()); }

// The title row and gap take 38 pixels, so content 400 high leaves 362 for the page.
void MasterMixFxPanel::layoutCard(juce::Rectangle<int> content)
{
    layoutTitleAndDone(content.removeFromTop(32));
    content.removeFromTop(6);
    if (const auto unit = unitFor(slot))
        unitPage(*unit).layout(content);
    else
        eq.layout(content);
}
