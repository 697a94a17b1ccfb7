#pragma once

#include "mixfx_ui/MixPanelPages.h"
#include "mixfx_ui/MixPanelShell.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The sliding editor of the master bus chain. The compressor, delay, reverb and limiter
// pages are attached to the processor's parameters, so the host sees and automates every
// move; the EQ page edits a copy of the master band list and hands each edit back.
class MasterMixFxPanel : public mixpanel::SlidingPanel, public MixPanelPages
{
public:
    enum class Slot
    {
        Eq = 0,
        Compressor = 1,
        Delay = 2,
        Reverb = 3,
        Limiter = 4,
    };

    std::function<void()> onCompressorReset;
    std::function<void()> onDelayReset;
    std::function<void()> onReverbReset;
    std::function<void()> onLimiterReset;
    std::function<void(const ParametricEqState&)> onMasterEqChanged;

    explicit MasterMixFxPanel(juce::AudioProcessorValueTreeState& parameters);
    ~MasterMixFxPanel() override;

    void showSlot(Slot s);
    void setSlot(Slot s);
    void refreshEqEditor() { eq.refresh(); }
    void loadSelectedBand() { eq.loadSelectedBand(); }
    void setEqState(const ParametricEqState& state);

    void setCompMeterProvider(std::function<CompMeterSnapshot()> provider);
    void setDelayMeterProvider(std::function<DelayMeterSnapshot()> provider);
    void setReverbMeterProvider(std::function<ReverbMeterSnapshot()> provider);
    void setLimiterMeterProvider(std::function<LimiterMeterSnapshot()> provider);

    Slot getSlot() const noexcept { return slot; }
    const ParametricEqState& getEqState() const noexcept { return eq.getState(); }
    int getSelectedBand() const noexcept { return eq.getSelectedBand(); }
    juce::String getTitle() const { return title.getText(); }
    int cardHeight() const override;

private:
    void layoutCard(juce::Rectangle<int> content) override;
    // A closed panel's displays stop polling their meters.
    void slideOutFinished() override { activateDisplay(std::nullopt); }
    static std::optional<unitpage::Unit> unitFor(Slot s);
    void wirePresets();
    void applyPreset(unitpage::Page& page);
    void attach(unitpage::Page& page);

    juce::AudioProcessorValueTreeState& tree;
    Slot slot = Slot::Eq;
    std::vector<std::unique_ptr<juce::SliderParameterAttachment>> sliderAttachments;
    std::vector<std::unique_ptr<juce::ButtonParameterAttachment>> buttonAttachments;
    std::vector<std::unique_ptr<juce::ComboBoxParameterAttachment>> boxAttachments;
};
