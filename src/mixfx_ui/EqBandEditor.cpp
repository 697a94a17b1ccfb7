/*
 * Edits a private copy of an EQ band list through controls and a graph that share one selected
 * band index. A user edit changes state, then goes through publish, which sanitizes the copy,
 * tells the owner through onEdited and refreshes the graph and the controls' enabled and visible
 * states. In the other direction setState takes in a list without calling onEdited, and
 * loadSelectedBand copies the selected band into the controls. The loading flag, held by reference
 * from the owner, keeps those writes from being taken for user edits.
 */
#include "mixfx_ui/EqBandEditor.h"

#include "mixfx/MixFxPresets.h"
#include "mixfx_ui/MixPanelShell.h"
#include "ui/ThemeColours.h"

namespace
{
// Type box ids 1..6 in the order the box lists them.
constexpr EqFilterType typeForBoxId[] = { EqFilterType::Peak,     EqFilterType::LowShelf, EqFilterType::HighShelf,
                                          EqFilterType::HighPass, EqFilterType::LowPass,  EqFilterType::Notch };

// Id 0 (nothing selected) and id 1 both give Peak, the table's first entry; id 4 reads index 3,
// HighPass.
EqFilterType typeFromBoxId(int id) noexcept
{
    return id >= 2 && id <= 6 ? typeForBoxId[id - 1] : EqFilterType::Peak;
}

int boxIdForType(EqFilterType type) noexcept
{
    for (int id = 1; id <= 6; ++id)
        if (typeForBoxId[id - 1] == type)
            return id;
    return 1;
}

// Slopes 0..2 are box ids 1..3, so 24 dB/oct is id 2 and slope 1. Values outside fall back to the
// first item in both directions.
int slopeFromBoxId(int id) noexcept { return id >= 1 && id <= 3 ? id - 1 : 0; }
int boxIdForSlope(int slope) noexcept { return slope >= 0 && slope <= 2 ? slope + 1 : 1; }

bool isCutOrNotch(EqFilterType type) noexcept
{
    return type == EqFilterType::LowPass || type == EqFilterType::HighPass || type == EqFilterType::Notch;
}
} // namespace

// This names the types without gain, while stemPolicy names those with it. They agree on the six
// types in the box, but a further type would get a GAIN row here and none on the stem page.
EqBandEditor::Policy EqBandEditor::masterPolicy()
{
    return { "Bypass entire master EQ.", [](EqFilterType type) { return !isCutOrNotch(type); } };
}

EqBandEditor::Policy EqBandEditor::stemPolicy()
{
    return { "Bypass this stem EQ.", [](EqFilterType type) {
                return type == EqFilterType::Peak || type == EqFilterType::LowShelf || type == EqFilterType::HighShelf;
            } };
}

EqBandEditor::EqBandEditor(juce::Component& owner, bool& loadingFlag, Policy p)
    : parent(owner), loading(loadingFlag), policy(std::move(p))
{
    using namespace mixpanel;
    styleToolbarButton(parent, addButton, "Add Bell band (max 8).", true);
    styleToolbarButton(parent, deleteButton, "Delete selected band.", false);
    styleToolbarButton(parent, resetButton, "Reset EQ to flat.", false);
    styleToolbarToggle(parent, bypassButton, policy.bypassTooltip);
    styleSectionLabel(parent, presetLabel, "PRESETS");
    styleComboBox(parent, presetBox);
    // Ids start at 1, so the PRESETS prompt is 1 and the real presets are 2 to 8. The handler
    // finds a preset by this text.
    presetBox.addItemList({ "PRESETS", "Flat", "Low Cut", "High Cut", "Vocal Space", "Bass Cleanup", "Brightness", "Warmth" }, 1);
    presetBox.setSelectedId(1, juce::dontSendNotification);
    parent.addChildComponent(graph);
    styleSectionLabel(parent, typeLabel, "TYPE");
    styleComboBox(parent, typeBox);
    typeBox.addItemList({ "Bell", "Low Shelf", "High Shelf", "High Pass", "Low Pass", "Notch" }, 1);
    styleSectionLabel(parent, slopeLabel, "SLOPE");
    styleComboBox(parent, slopeBox);
    slopeBox.addItemList({ "12 dB/oct", "24 dB/oct", "48 dB/oct" }, 1);
    bandBypassButton.setColour(juce::ToggleButton::textColourId, theme::text());
    parent.addChildComponent(bandBypassButton);

    setupKnob(parent, freqLabel, freqSlider, "FREQ", "Band frequency (Hz).");
    freqSlider.setRange(20.0, 20000.0, 0.1);
    // The skew is computed from the current range, so setRange must come first.
    freqSlider.setSkewFactorFromMidPoint(1000.0);
    setupKnob(parent, gainLabel, gainSlider, "GAIN", "Band gain (dB).");
    gainSlider.setRange(-24.0, 24.0, 0.01);
    setupKnob(parent, qLabel, qSlider, "Q", "Bandwidth / resonance (0.1-20). Wheel or Alt-drag on node.");
    qSlider.setRange(0.1, 20.0, 0.01);

    wireHandlers();
    wireGraph();
}

// The count is clamped before it bounds the loop; entries past the count are left as they are.
void EqBandEditor::sanitize() noexcept
{
    state.numBands = juce::jlimit(0, maxEqBands, state.numBands);
    for (int i = 0; i < state.numBands; ++i)
        state.bands[(size_t) i].sanitize();
}

// Sanitizing comes first so that onEdited hands out values in range. The knobs are not rewritten
// here; a handler that changes a band by other means must update them itself.
void EqBandEditor::publish(bool deriveMacros)
{
    sanitize();
    if (onEdited)
        onEdited(deriveMacros);
    refresh();
}

void EqBandEditor::wireHandlers()
{
    // One handler serves three knobs and writes all their values to the band. Without the loading
    // check, a notification halfway through a load could put the previous band's values into the
    // new one.
    const auto knobChanged = [this] {
        if (loading || !selectionExists())
            return;
        auto& band = selected();
        band.freqHz = (float) freqSlider.getValue();
        band.gainDb = (float) gainSlider.getValue();
        band.q = (float) qSlider.getValue();
        publish(true);
    };
    freqSlider.onValueChange = knobChanged;
    gainSlider.onValueChange = knobChanged;
    qSlider.onValueChange = knobChanged;

    typeBox.onChange = [this] {
        if (loading || !selectionExists())
            return;
        selected().type = typeFromBoxId(typeBox.getSelectedId());
        publish(true);
        loadSelectedBand();
    };
    slopeBox.onChange = [this] {
        if (loading || !selectionExists())
            return;
        selected().slope = slopeFromBoxId(slopeBox.getSelectedId());
        publish(true);
    };
    bandBypassButton.onClick = [this] {
        if (loading || !selectionExists())
            return;
        selected().bypass = bandBypassButton.getToggleState();
        publish(false);
    };
    addButton.onClick = [this] {
        // A refused band leaves the selection alone and publishes nothing. The code below relies
        // on a new band being the last.
        if (!state.addBand(1000.0f))
            return;
        selectedBand = state.numBands - 1;
        publish(true);
        loadSelectedBand();
    };
    deleteButton.onClick = [this] {
        if (!selectionExists() || state.numBands < 2)
            return;
        state.removeBand(selectedBand);
        // Deleting index 3 of 4 leaves three bands, so the selection drops to 2; deleting index 1
        // keeps 1.
        selectedBand = std::min(selectedBand, state.numBands - 1);
        publish(true);
        loadSelectedBand();
    };
    resetButton.onClick = [this] {
        state.resetToFlat();
        selectedBand = 0;
        publish(true);
        loadSelectedBand();
    };
    bypassButton.onClick = [this] {
        state.bypass = bypassButton.getToggleState();
        publish(false);
    };
    presetBox.onChange = [this] {
        if (loading || presetBox.getSelectedId() < 2)
            return;
        // Replaces the whole state, its bypass switch included. The name is read before the box
        // returns to PRESETS, and that return lets the same preset be picked again, since a combo
        // box reports only changes.
        state = eqPresetByName(presetBox.getText());
        selectedBand = 0;
        presetBox.setSelectedId(1, juce::dontSendNotification);
        publish(true);
        loadSelectedBand();
    };
}

void EqBandEditor::showFrequencyAndGain()
{
    const juce::ScopedValueSetter<bool> raised(loading, true);
    freqSlider.setValue(selected().freqHz, juce::dontSendNotification);
    gainSlider.setValue(selected().gainDb, juce::dontSendNotification);
}

void EqBandEditor::wireGraph()
{
    // An index outside the list is stored as it comes: loadSelectedBand then returns early, and
    // the knob, type and slope handlers ignore edits until a real band is selected.
    graph.onBandSelected = [this](int band) {
        selectedBand = band;
        loadSelectedBand();
    };
    graph.onBandMoved = [this](int band, float freqHz, float gainDb) {
        if (band < 0 || band >= state.numBands)
            return;
        selectedBand = band;
        selected().freqHz = freqHz;
        selected().gainDb = gainDb;
        showFrequencyAndGain();
        publish(true);
    };
    graph.onBandQChanged = [this](int band, float q) {
        if (band < 0 || band >= state.numBands)
            return;
        selectedBand = band;
        selected().q = q;
        // The flag stays raised to the end of the lambda, so onEdited runs with loading set here,
        // unlike in onBandMoved.
        const juce::ScopedValueSetter<bool> raised(loading, true);
        qSlider.setValue(q, juce::dontSendNotification);
        publish(true);
    };
    graph.onAddBand = [this](float freqHz, float gainDb) {
        if (!state.addBand(freqHz))
            return;
        selectedBand = state.numBands - 1;
        selected().gainDb = gainDb;
        selected().type = EqFilterType::Peak;
        publish(true);
        loadSelectedBand();
    };
    graph.onResetBand = [this](int band) {
        if (band < 0 || band >= state.numBands)
            return;
        state.resetBandToNeutral(band);
        selectedBand = band;
        publish(true);
        loadSelectedBand();
    };
}

// Leaves the controls untouched, so the caller follows with refresh or loadSelectedBand. An empty
// list gives selection 0, which selectionExists still rejects.
void EqBandEditor::setState(const ParametricEqState& s)
{
    state = s;
    sanitize();
    selectedBand = juce::jlimit(0, std::max(state.numBands - 1, 0), selectedBand);
}

// Showing the page also shows the slope and gain rows whatever the band's type; the next refresh
// hides those that do not apply.
void EqBandEditor::setShown(bool isShown)
{
    shown = isShown;
    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &graph, &addButton, &deleteButton, &resetButton, &bypassButton, &presetLabel, &presetBox, &typeLabel,
             &typeBox, &slopeLabel, &slopeBox, &bandBypassButton, &freqLabel, &freqSlider, &gainLabel, &gainSlider,
             &qLabel, &qSlider })
        c->setVisible(shown);
}

void EqBandEditor::refresh()
{
    graph.setBands(state, 44100.0, selectedBand);
    addButton.setEnabled(state.numBands < maxEqBands);
    deleteButton.setEnabled(state.numBands > 1);
    bypassButton.setToggleState(state.bypass, juce::dontSendNotification);

    const bool exists = selectionExists();
    const auto type = exists ? state.bands[(size_t) selectedBand].type : EqFilterType::Peak;
    // Testing shown keeps a refresh of a hidden page from bringing the row back.
    const bool slopeShown = shown && exists && eqBandHasSlope(type);
    slopeLabel.setVisible(slopeShown);
    slopeBox.setVisible(slopeShown);
    const bool gainApplies = exists && policy.gainApplies(type);
    gainSlider.setEnabled(gainApplies);
    gainLabel.setVisible(shown && gainApplies);
    gainSlider.setVisible(shown && gainApplies);
}

// With no band selected the controls keep their old values and refresh is not reached, so an
// emptied list needs its own call to refresh.
void EqBandEditor::loadSelectedBand()
{
    if (!selectionExists())
        return;
    {
        const juce::ScopedValueSetter<bool> raised(loading, true);
        const auto& band = selected();
        freqSlider.setValue(band.freqHz, juce::dontSendNotification);
        gainSlider.setValue(band.gainDb, juce::dontSendNotification);
        qSlider.setValue(band.q, juce::dontSendNotification);
        typeBox.setSelectedId(boxIdForType(band.type), juce::dontSendNotification);
        slopeBox.setSelectedId(boxIdForSlope(band.slope), juce::dontSendNotification);
        bandBypassButton.setToggleState(band.bypass, juce::dontSendNotification);
    }
    refresh();
}

// Hidden rows get bounds too, so refresh can show or hide slope and gain without a new layout.
void EqBandEditor::layout(juce::Rectangle<int> area)
{
    using mixpanel::placeInRow;
    auto toolbar = area.removeFromTop(28);
    placeInRow(toolbar, addButton, 52);
    toolbar.removeFromLeft(4);
    placeInRow(toolbar, deleteButton, 44);
    toolbar.removeFromLeft(4);
    placeInRow(toolbar, resetButton, 56);
    toolbar.removeFromLeft(4);
    placeInRow(toolbar, bypassButton, 70);
    toolbar.removeFromLeft(8);
    presetLabel.setBounds(toolbar.removeFromLeft(48));
    placeInRow(toolbar, presetBox, 140);

    area.removeFromTop(6);
    // Two fifths of the height left, held to 140..200: an area 400 high has 366 left and gives
    // 146; one 600 high has 566 left, gives 226 and is cut to 200.
    graph.setBounds(area.removeFromTop(juce::jlimit(140, 200, area.getHeight() * 2 / 5)));
    area.removeFromTop(6);
    auto row = area.removeFromTop(28);
    typeLabel.setBounds(row.removeFromLeft(44));
    placeInRow(row, typeBox, 120);
    row.removeFromLeft(8);
    slopeLabel.setBounds(row.removeFromLeft(48));
    placeInRow(row, slopeBox, 100);
    row.removeFromLeft(8);
    bandBypassButton.setBounds(row.reduced(0, 2));
    area.removeFromTop(4);
    mixpanel::layoutKnobRow(area, freqLabel, freqSlider);
    mixpanel::layoutKnobRow(area, gainLabel, gainSlider);
    mixpanel::layoutKnobRow(area, qLabel, qSlider);
}
