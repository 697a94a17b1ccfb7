#pragma once

#include "mixfx_ui/MixPanelPages.h"
#include "mixfx_ui/MixPanelShell.h"

// The sliding editor of one chain other than the master bus: a track's stem, one part of
// a track, or a rack channel's stock chain. It edits its own copy of the settings and
// reports every change at once; its owner decides where the change goes.
class StemMixFxPanel : public mixpanel::SlidingPanel, public MixPanelPages
{
public:
    enum class Page
    {
        MixFx = 0,
        Eq = 1,
        Compressor = 2,
        Delay = 3,
        Reverb = 4,
        Limiter = 5,
    };

    std::function<void(TrackId, StemFxParams)> onParamsChanged;
    std::function<void(TrackId, float)> onVolumeChanged;
    std::function<CompMeterSnapshot()> compMeterProvider;
    std::function<DelayMeterSnapshot()> delayMeterProvider;
    std::function<ReverbMeterSnapshot()> reverbMeterProvider;
    std::function<LimiterMeterSnapshot()> limiterMeterProvider;

    StemMixFxPanel();

    void setStem(int stem, const juce::String& name, const StemFxParams& params, float volumeDb);
    void showPage(Page p);
    void goToPage(int p);
    void setVolume(float db);

    int getStem() const noexcept { return stem; }
    Page getPage() const noexcept { return page; }
    const StemFxParams& getParams() const noexcept { return params; }
    juce::String getTitle() const { return title.getText(); }
    int cardHeight() const override;

    juce::TextButton backButton { "BACK" }, fxButton { "FX" };
    juce::Label volumeLabel;
    juce::Slider volumeSlider;
    juce::TextButton eqButton { "EQ" }, compButton { "COMP" }, delayButton { "DELAY" }, reverbButton { "REVERB" },
        limitButton { "LIMIT" };
private:
    void layoutCard(juce::Rectangle<int> content) override;
    void backdropPressed() override;
    void slideOutFinished() override;

    void buildShell();
    void wireUnitPage(unitpage::Page& page);
    void loadParams(const StemFxParams& p, float volumeDb);
    void loadEqEditor();
    void loadPage(unitpage::Page& page);
    void readPage(unitpage::Page& page);
    void resetUnit(unitpage::Page& page);
    void applyPreset(unitpage::Page& page);
    void publishParams();
    void goBack();
    static std::optional<unitpage::Unit> unitFor(Page p);
    std::vector<juce::Component*> mixFxControls();

    int stem = 0;
    juce::String stemName;
    StemFxParams params = defaultStemFxParams();
    Page page = Page::MixFx;
};
