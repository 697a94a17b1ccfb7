#include "editor/ZarvikTrelmEditor.h"

#include "processor/ZarvikTrelmProcessor.h"

ZarvikTrelmEditor::ZarvikTrelmEditor(ZarvikTrelmProcessor& p) : juce::AudioProcessorEditor(p), trelm(p)
{
    applyEditorComposerSwitches();
    setSize(defaultWidth, defaultHeight);
}

ZarvikTrelmEditor::~ZarvikTrelmEditor() = default;

// Defined beside the window it opens, so that the processor never includes the editor.
juce::AudioProcessorEditor* ZarvikTrelmProcessor::createEditor() { return new ZarvikTrelmEditor(*this); }

void ZarvikTrelmEditor::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xFF111014));
    g.setColour(juce::Colour(0xFFF2EDE6));
    g.setFont(juce::Font(22.0f, juce::Font::bold));
    g.drawText("ZARVIK Trelm", getLocalBounds().removeFromTop(80), juce::Justification::centred);
    g.setFont(juce::Font(15.0f));
    g.drawText("Type a genre, an emotion, or a song - then Generate.", getLocalBounds(),
               juce::Justification::centred);
}
