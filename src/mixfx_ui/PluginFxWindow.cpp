/*
 * Shows the effect rack of one track and part: a row of stock effect pages, the plugin slots and a
 * list from which a slot is filled. The rack holds the state, so each action calls it and then
 * refreshSlots reads the slots back into the buttons. The card has two views, slots and list,
 * which layoutPage swaps; choose fills the list and onEffectChosen loads the pick and returns. A
 * plugin's own editor opens in a separate window, of which there is at most one, closed before a
 * slot's effect is replaced or removed.
 */
#include "mixfx_ui/PluginFxWindow.h"

#include "mixfx_ui/EffectCategories.h"
#include "ui/ThemeColours.h"

namespace
{
// The position of a name is the page index handed to stock and openStock.
constexpr const char* stockPageNames[] = { "EQ", "COMPRESSOR", "DELAY", "REVERB", "LIMITER" };
constexpr int listRowStep = 40;
constexpr int listButtonHeight = 36;
} // namespace

// The pointer must not be null. The base class is initialised before the members, so getName still
// sees it before it is moved into instance.
PluginFxWindow::EditorWindow::EditorWindow(std::shared_ptr<juce::AudioPluginInstance> hosted)
    : juce::DocumentWindow(hosted->getName(), juce::Colour(0xff141418), juce::DocumentWindow::closeButton),
      instance(std::move(hosted))
{
    setAlwaysOnTop(true);
    // An effect without an editor of its own gets JUCE's generic parameter view. The window owns
    // the editor from setContentOwned on and takes its size, with a minimum of 360 by 180.
    juce::AudioProcessorEditor* editor = instance->createEditorIfNeeded();
    if (editor == nullptr)
        editor = new juce::GenericAudioProcessorEditor(*instance);
    setContentOwned(editor, true);
    centreWithSize(std::max(getWidth(), 360), std::max(getHeight(), 180));
    setVisible(true);
}

PluginFxWindow::EditorWindow::~EditorWindow()
{
    // The effect's editor goes before the last reference to the effect can.
    clearContentComponent();
}

void PluginFxWindow::Panel::paint(juce::Graphics& g) { g.fillAll(juce::Colour(0xff0c0c0f)); }

PluginFxWindow::PluginFxWindow(PluginFxRack& effectRack, EffectCatalog& effects, int trackIndex, int partIndex,
                               const juce::String& titleText, std::function<void(int)> stockPageCallback)
    : rack(effectRack), library(effects), track(trackIndex), part(partIndex), windowTitle(titleText),
      onStockPage(std::move(stockPageCallback))
{
    addAndMakeVisible(card);
    addChildComponent(stockPanel);

    title.setText(windowTitle + " FX - stock effects, then four extra plugin slots", juce::dontSendNotification);
    title.setColour(juce::Label::textColourId, theme::text());
    card.addAndMakeVisible(title);
    for (int p = 0; p < (int) stockButtons.size(); ++p)
    {
        stockButtons[(size_t) p].setButtonText(stockPageNames[p]);
        // The loop index is captured by value, so each button keeps its own page number.
        stockButtons[(size_t) p].onClick = [this, p] { stock(p); };
        card.addAndMakeVisible(stockButtons[(size_t) p]);
    }
    for (int i = 0; i < (int) rows.size(); ++i)
    {
        auto& row = rows[(size_t) i];
        row.name.onClick = [this, i] { choose(i); };
        row.edit.onClick = [this, i] { openEditor(i); };
        row.bypass.onClick = [this, i] { toggleBypass(i); };
        row.remove.onClick = [this, i] { removeEffect(i); };
        for (auto* b : { &row.name, &row.edit, &row.bypass, &row.remove })
            card.addAndMakeVisible(*b);
    }
    hint.setText("Up to four AU/VST3 effects. Plugin delay is not compensated; use zero-latency modes.",
                 juce::dontSendNotification);
    hint.setColour(juce::Label::textColourId, theme::text());
    card.addAndMakeVisible(hint);
    scanButton.onClick = [this] { library.scanInBackground(true); };
    card.addAndMakeVisible(scanButton);
    // Done only hides this window. The plugin editor is a separate top-level window that would
    // stay on screen, so it is closed first.
    doneButton.onClick = [this] {
        editorWindow.reset();
        setVisible(false);
    };
    card.addAndMakeVisible(doneButton);

    for (int c = 0; c < effectCategoryNames().size(); ++c)
    {
        auto* button = categoryButtons.add(new juce::TextButton(effectCategoryNames()[c]));
        // A new category rebuilds the list for the slot that choose last recorded.
        button->onClick = [this, c] {
            category = c;
            choose(chosenSlot);
        };
        card.addChildComponent(button);
    }
    // The false leaves ownership of listContent with this window instead of the viewport.
    list.setViewedComponent(&listContent, false);
    card.addChildComponent(list);
    backButton.onClick = [this] { layoutPage(false); };
    card.addChildComponent(backButton);

    wireStockPanel();
    refreshSlots();
    setVisible(true);
    startTimer(scanPollMs);
    library.scanInBackground(false);
}

PluginFxWindow::~PluginFxWindow()
{
    // No timer callback may run while the members are being destroyed.
    stopTimer();
    editorWindow.reset();
}

void PluginFxWindow::wireStockPanel()
{
    // The rack takes parameters and gain together, so each handler reads the half that did not
    // change and writes it back. The track id is ignored, because this window always edits its own
    // track and part.
    stockPanel.onParamsChanged = [this](TrackId, StemFxParams params) {
        rack.setStock(track, part, params, rack.getStockGainDb(track, part));
    };
    stockPanel.onVolumeChanged = [this](TrackId, float db) {
        rack.setStock(track, part, rack.getStockParams(track, part), db);
    };
    stockPanel.compMeterProvider = [this] { return rack.getStockCompMeter(track, part); };
    stockPanel.delayMeterProvider = [this] { return rack.getStockDelayMeter(track, part); };
    stockPanel.reverbMeterProvider = [this] { return rack.getStockReverbMeter(track, part); };
    stockPanel.limiterMeterProvider = [this] { return rack.getStockLimiterMeter(track, part); };
    stockPanel.onDismissed = [this] { card.toFront(false); };
}

void PluginFxWindow::refreshSlots()
{
    for (int i = 0; i < (int) rows.size(); ++i)
    {
        const auto slot = rack.getSlot(track, part, i);
        auto& row = rows[(size_t) i];
        // Judged by the stored description, not by the instance: an effect that is named but has
        // no instance can still be bypassed or removed, while EDIT stays disabled.
        const bool hasEffect = slot.description.name.isNotEmpty();
        juce::String text = juce::String(i + 1) + "  " + (hasEffect ? slot.description.name : juce::String("+ ADD EFFECT"));
        if (slot.status.isNotEmpty())
            text << " (unavailable)";
        row.name.setButtonText(text);
        row.edit.setEnabled(slot.instance != nullptr);
        row.bypass.setEnabled(hasEffect);
        row.remove.setEnabled(hasEffect);
        row.bypass.setToggleState(slot.bypassed, juce::dontSendNotification);
        row.bypass.setButtonText(slot.bypassed ? "BYPASSED" : "BYPASS");
    }
    layoutRows();
}

void PluginFxWindow::openEditor(int slot)
{
    // Closing first keeps it to one editor. If the slot has no instance, the previous editor is
    // still closed and none opens.
    editorWindow.reset();
    const auto contents = rack.getSlot(track, part, slot);
    // The window shares ownership, so the effect stays alive for as long as its editor is open.
    if (contents.instance != nullptr)
        editorWindow = std::make_unique<EditorWindow>(contents.instance);
}

void PluginFxWindow::toggleBypass(int slot)
{
    rack.toggleBypass(track, part, slot);
    refreshSlots();
}

void PluginFxWindow::removeEffect(int slot)
{
    // Closes the editor whichever slot it belongs to, which also drops its reference to the effect
    // before the rack clears the slot.
    editorWindow.reset();
    rack.clearSlot(track, part, slot);
    refreshSlots();
}

void PluginFxWindow::choose(int slot)
{
    chosenSlot = slot;
    // A local copy, so sorting does not disturb the library's own order.
    auto effects = library.getEffects();
    // Deletes the old buttons. This is reached from slot and category buttons, not from a list
    // button, so no button is deleted during its own click.
    listButtons.clear();
    // Sorts by maker and name, ignoring case. Being stable, it keeps the library's order for equal
    // names, such as one effect in two plugin formats.
    std::stable_sort(effects.begin(), effects.end(), [](const juce::PluginDescription& a, const juce::PluginDescription& b) {
        return (a.manufacturerName + a.name).compareIgnoreCase(b.manufacturerName + b.name) < 0;
    });

    // The viewport is the card less 36 px, so the content is 20 px narrower and leaves room for
    // the scroll bar.
    const int width = std::max(card.getWidth() - 56, 0);
    for (const auto& entry : effects)
    {
        if (category != allEffectCategories && effectCategoryOf(entry) != category)
            continue;
        auto* button = listButtons.add(new juce::TextButton(entry.manufacturerName + " - " + entry.name + " ["
                                                            + entry.pluginFormatName + "]"));
        // The button has already been added, hence size - 1: the third one starts at y = 80, and
        // each leaves a 4 px gap below it.
        button->setBounds(0, listRowStep * (listButtons.size() - 1), width, listButtonHeight);
        // The description is captured by value, because the sorted copy is gone when the click
        // arrives.
        button->onClick = [this, slot, entry] { onEffectChosen(slot, entry); };
        listContent.addAndMakeVisible(button);
    }
    if (listButtons.isEmpty())
    {
        // An empty list shows its message as a disabled button in the same array, so the next
        // choose clears it like any other entry.
        auto* message = listButtons.add(new juce::TextButton(library.isScanning()
                                                                 ? "Scanning effects... Go back and try again shortly."
                                                                 : "No effects in this category. Try All or Scan Plugins."));
        message->setEnabled(false);
        message->setBounds(0, 0, width, listRowStep);
        listContent.addAndMakeVisible(message);
    }
    listContent.setSize(width, listRowStep * listButtons.size());
    list.setViewPosition(0, 0);
    layoutPage(true);
}

void PluginFxWindow::onEffectChosen(int slot, const juce::PluginDescription& description)
{
    // The slot's present effect may be the one on show, so its editor goes before the rack loads
    // another.
    editorWindow.reset();
    const auto error = rack.loadEffect(track, part, slot, description, {});
    // Runs inside the click of a list button. The list is only hidden here and its buttons live on
    // until the next choose, so the button and the description it holds stay valid.
    layoutPage(false);
    // An empty error string means success; a failure is shown to the user in the hint line.
    hint.setText(error.isNotEmpty() ? error
                                    : juce::String("Effect added. Click EDIT. Use zero-latency modes; plugin delay is not compensated."),
                 juce::dontSendNotification);
    refreshSlots();
}

void PluginFxWindow::stock(int page)
{
    // With a callback, the owner shows the stock page and this window steps aside; otherwise the
    // built-in panel opens over the card.
    if (onStockPage)
    {
        setVisible(false);
        onStockPage(page);
        return;
    }
    openStock(page, windowTitle);
}

void PluginFxWindow::openStock(int page, const juce::String& titleText)
{
    stockPanel.setStem(0, titleText + " / stock", rack.getStockParams(track, part), rack.getStockGainDb(track, part));
    // Page indexes here start at 0 but the panel's values for these pages start at 1, so EQ, index
    // 0, becomes 1. The clamp keeps odd indexes within the five pages.
    stockPanel.showPage((StemMixFxPanel::Page) juce::jlimit(1, 5, page + 1));
    stockPanel.setBounds(getLocalBounds());
    stockPanel.resized();
    stockPanel.repaint();
    stockPanel.toFront(false);
}

void PluginFxWindow::layoutPage(bool showList)
{
    listShown = showList;
    for (auto& row : rows)
        for (auto* b : { &row.name, &row.edit, &row.bypass, &row.remove })
            b->setVisible(!showList);
    for (auto& b : stockButtons)
        b.setVisible(!showList);
    scanButton.setVisible(!showList);
    doneButton.setVisible(!showList);
    hint.setVisible(!showList);
    for (auto* b : categoryButtons)
        b->setVisible(showList);
    list.setVisible(showList);
    backButton.setVisible(showList);
    // The slot view needs no positions from here; layoutRows sets those.
    if (!showList)
        return;

    const int cw = card.getWidth();
    const int ch = card.getHeight();
    for (int i = 0; i < categoryButtons.size(); ++i)
    {
        // Five buttons to a row. Multiplying before dividing spreads the rounding over the
        // columns: on an 850 px card, button 7 is in column 2 of the second row, at x = 343 and y
        // = 87, 158 px wide.
        categoryButtons[i]->setBounds(18 + (cw - 36) * (i % 5) / 5, 53 + 34 * (i / 5), std::max((cw - 36) / 5 - 4, 0), 30);
        // Set without notification, since a click handler would call choose, which leads back
        // here.
        categoryButtons[i]->setToggleState(i == category, juce::dontSendNotification);
    }
    // Starts below two rows of category buttons, which end at 117. On a 480 px card it ends at
    // 413, above the back button at 424.
    list.setBounds(18, 125, std::max(cw - 36, 0), std::max(ch - 192, 0));
    backButton.setBounds(cw - 110, ch - 56, 92, 38);
    list.toFront(false);
    backButton.toFront(false);
}

void PluginFxWindow::layoutRows()
{
    auto content = card.getLocalBounds().reduced(18);
    title.setBounds(content.removeFromTop(35));
    auto stockRow = content.removeFromTop(44);
    const int cell = std::max((card.getWidth() - 36) / 5, 0);
    for (auto& b : stockButtons)
        b.setBounds(stockRow.removeFromLeft(cell).reduced(3));
    content.removeFromTop(8);
    for (auto& row : rows)
    {
        // Each slot uses 52 px: a 4 px gap, 44 px of controls and 4 px left over. The fixed-width
        // buttons are cut from the right, so the name takes whatever remains.
        auto r = content.removeFromTop(52);
        r.removeFromTop(4);
        r = r.removeFromTop(44);
        row.remove.setBounds(r.removeFromRight(86));
        r.removeFromRight(6);
        row.bypass.setBounds(r.removeFromRight(86));
        r.removeFromRight(6);
        row.edit.setBounds(r.removeFromRight(68));
        r.removeFromRight(6);
        row.name.setBounds(r);
    }
    // Cut from the bottom before the hint is placed, so the hint fills the space between the slots
    // and the buttons.
    auto bottom = content.removeFromBottom(38);
    doneButton.setBounds(bottom.removeFromRight(80));
    bottom.removeFromRight(8);
    scanButton.setBounds(bottom.removeFromRight(170));
    hint.setBounds(content);
}

void PluginFxWindow::resized()
{
    const auto area = getLocalBounds();
    // At most 850 by 480 with at least 12 px around it: a 600 by 400 window gives a card of 576 by
    // 376.
    card.setBounds(area.withSizeKeepingCentre(std::min(area.getWidth() - 24, 850), std::min(area.getHeight() - 24, 480)));
    stockPanel.setBounds(area);
    if (listShown)
        layoutPage(true);
}

void PluginFxWindow::paint(juce::Graphics& g) { g.fillAll(juce::Colours::black.withAlpha((juce::uint8) 0xa6)); }

void PluginFxWindow::timerCallback()
{
    // The scan runs in the background, so its state is polled. The button is disabled meanwhile
    // and cannot start a second scan.
    const bool scanning = library.isScanning();
    scanButton.setEnabled(!scanning);
    scanButton.setButtonText(scanning ? "SCANNING..." : "SCAN PLUGINS");
    scanButton.setTooltip(library.getStatus());
}
