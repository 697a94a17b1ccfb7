#pragma once

#include "mixfx/PluginFxRack.h"
#include "mixfx_ui/EffectCatalog.h"
#include "mixfx_ui/StemMixFxPanel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

// The editor of one channel of the effect rack: its stock chain and four slots for other
// makers' effects. A slot's effect is picked from the installed effects filtered by kind,
// bypassed, removed, or shown in its own editor in a separate always-on-top window.
class PluginFxWindow : public juce::Component, private juce::Timer
{
public:
    static constexpr int scanPollMs = 750;

    // A hosted effect's own editor (or a generic one) in an always-on-top desktop window.
    class EditorWindow final : public juce::DocumentWindow
    {
    public:
        explicit EditorWindow(std::shared_ptr<juce::AudioPluginInstance> effect);
        ~EditorWindow() override;
        void closeButtonPressed() override { setVisible(false); }

    private:
        std::shared_ptr<juce::AudioPluginInstance> instance;
    };

    // The centred card that holds both pages.
    class Panel final : public juce::Component
    {
    public:
        explicit Panel(PluginFxWindow& owner) : window(owner) {}
        void paint(juce::Graphics& g) override;
        void resized() override { window.layoutRows(); }

    private:
        PluginFxWindow& window;
    };

    struct SlotRow
    {
        juce::TextButton name, edit { "EDIT" }, bypass { "BYPASS" }, remove { "REMOVE" };
    };

    PluginFxWindow(PluginFxRack& rack, EffectCatalog& library, int track, int part, const juce::String& title,
                   std::function<void(int)> onStockPage);
    ~PluginFxWindow() override;

    void openStock(int page, const juce::String& title);
    bool isShowingList() const noexcept { return listShown; }
    int getChosenSlot() const noexcept { return chosenSlot; }
    int getCategory() const noexcept { return category; }
    EditorWindow* getEditorWindow() const noexcept { return editorWindow.get(); }

    void paint(juce::Graphics& g) override;
    void resized() override;

    Panel card { *this };
    StemMixFxPanel stockPanel;
    juce::Label title, hint;
    std::array<juce::TextButton, 5> stockButtons;
    std::array<SlotRow, PluginFxRack::slotsPerChannel> rows;
    juce::TextButton scanButton { "SCAN PLUGINS" }, doneButton { "DONE" }, backButton { "BACK" };
    juce::OwnedArray<juce::TextButton> categoryButtons;
    juce::Viewport list;
    juce::Component listContent;
    juce::OwnedArray<juce::TextButton> listButtons;

private:
    void timerCallback() override;
    void choose(int slot);
    void onEffectChosen(int slot, const juce::PluginDescription& description);
    void openEditor(int slot);
    void toggleBypass(int slot);
    void removeEffect(int slot);
    void stock(int page);
    void refreshSlots();
    void layoutRows();
    void layoutPage(bool showList);
    void wireStockPanel();

    PluginFxRack& rack;
    EffectCatalog& library;
    const int track, part;
    const juce::String windowTitle;
    std::function<void(int)> onStockPage;
    int category = 0;
    int chosenSlot = 0;
    bool listShown = false;
    std::unique_ptr<EditorWindow> editorWindow;
};
