/*
 * Builds the sound chooser, a window of fixed size that holds the loaded instrument's editor, a
 * program box and two buttons. The panel takes the plug-in from the service as it is constructed,
 * so the plug-in has to be loaded before the window is made. Choosing a program acts on that
 * plug-in at once, and Apply then has the service render its current job. Cancel and the window's
 * close button both end in the service's cancel().
 */
#include "InstrumentService.h"

namespace
{
constexpr int barHeight = 48;
constexpr int margin = 6;
constexpr int cancelWidth = 80;
constexpr int applyWidth = 160;

// The caller owns the editor. A plug-in without one of its own gets JUCE's generic editor, so null
// means that no plug-in is loaded.
std::unique_ptr<juce::AudioProcessorEditor> editorFor(juce::AudioPluginInstance* plugin)
{
    if (plugin == nullptr)
        return nullptr;
    std::unique_ptr<juce::AudioProcessorEditor> editor(plugin->createEditorIfNeeded());
    if (editor == nullptr)
        editor = std::make_unique<juce::GenericAudioProcessorEditor>(*plugin);
    return editor;
}
} // namespace

InstrumentService::Panel::Panel(InstrumentService& owner) : service(owner), editor(editorFor(owner.getPlugin()))
{
    addAndMakeVisible(applyButton);
    addAndMakeVisible(cancelButton);
    addAndMakeVisible(programBox);
    applyButton.onClick = [this] { onApply(); };
    cancelButton.onClick = [this] { service.cancel(); };
    programBox.onChange = [this] { onProgramChosen(); };

    if (auto* loaded = service.getPlugin())
    {
        // ComboBox keeps id 0 for "nothing selected", so program 0 gets id 1 and onProgramChosen()
        // takes the 1 off again.
        for (int i = 0; i < loaded->getNumPrograms(); ++i)
        {
            const auto name = loaded->getProgramName(i);
            programBox.addItem(name.isNotEmpty() ? name : "Program " + juce::String(i + 1), i + 1);
        }
        // onChange is already connected, so a notification here would set the current program on
        // the plug-in again.
        programBox.setSelectedId(loaded->getCurrentProgram() + 1, juce::dontSendNotification);
    }

    if (editor != nullptr)
    {
        addAndMakeVisible(*editor);
        const auto size = sizeAround(editor->getWidth(), editor->getHeight());
        setSize(size.getWidth(), size.getHeight());
    }
    else
        setSize(600, 100);
}

InstrumentService::Panel::~Panel() = default;

juce::Rectangle<int> InstrumentService::Panel::sizeAround(int editorWidth, int editorHeight)
{
    // The limits apply before the bar's share is added: a 300 by 1200 editor gives a panel of 500
    // by 1050.
    return { juce::jlimit(500, 1500, editorWidth), juce::jlimit(200, 1000, editorHeight) + 50 };
}

void InstrumentService::Panel::resized()
{
    auto bounds = getLocalBounds();
    const auto bar = bounds.removeFromTop(std::min(barHeight, bounds.getHeight()));
    if (editor != nullptr)
        editor->setBounds(bounds);

    const int buttonHeight = std::max(0, bar.getHeight() - 2 * margin);
    const int usable = bar.getWidth() < 2 * margin + 1 ? 0 : bar.getWidth() - 2 * margin;
    const int cancel = std::min(usable, cancelWidth);
    const int apply = std::min(usable - cancel, applyWidth);
    // Laid out from the right: in a bar 500 wide, usable is 488, Cancel starts at 414, Apply at
    // 254, and the program box runs from 10 to 250.
    const int cancelX = bar.getX() + margin + usable - cancel;
    cancelButton.setBounds(cancelX, bar.getY() + margin, cancel, buttonHeight);
    applyButton.setBounds(cancelX - apply, bar.getY() + margin, apply, buttonHeight);
    programBox.setBounds(bar.getX() + 10, bar.getY() + 10, std::max(0, usable - cancel - apply - 8),
                         std::max(0, bar.getHeight() - 20));
}

void InstrumentService::Panel::onProgramChosen()
{
    if (auto* loaded = service.getPlugin())
        loaded->setCurrentProgram(programBox.getSelectedId() - 1);
}

void InstrumentService::Panel::onApply()
{
    // Disabled before the render starts, so a second click cannot ask for another.
    applyButton.setEnabled(false);
    service.renderJob();
}

InstrumentService::Window::Window(InstrumentService& owner)
    : juce::DocumentWindow(juce::String::fromUTF8("ZARVIK Trelm \xe2\x80\x94 choose a sound, then Apply"),
                           juce::Colours::black, juce::DocumentWindow::closeButton),
      service(owner)
{
    setUsingNativeTitleBar(true);
    setResizable(false, false);
    panel = new Panel(owner);
    // From here the window owns the panel, and the member pointer only refers to it. Passing true
    // fits the window to the panel, which is why centring comes afterwards.
    setContentOwned(panel, true);
    centreWithSize(getWidth(), getHeight());
    setVisible(true);
    toFront(true);
}

void InstrumentService::Window::closeButtonPressed() { service.cancel(); }
