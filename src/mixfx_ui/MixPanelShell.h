#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// What the master and stem effect panels share: the sliding card over a dimmed backdrop,
// its painting and 16 ms animation, and the builders and row layout of their pages.
namespace mixpanel
{
// A card height: numerator * H / denominator + extra, integer arithmetic, then clamped.
struct CardHeightRule
{
    int numerator, denominator, extra, minimum, maximum;

    int heightFor(int panelHeight) const noexcept
    {
        return std::clamp(numerator * panelHeight / denominator + extra, minimum, maximum);
    }
};

// A labelled horizontal slider with an editable value box: every value on the pages.
void setupKnob(juce::Component& parent, juce::Label& label, juce::Slider& slider, const juce::String& name,
               const juce::String& tooltip);
void styleToolbarButton(juce::Component& parent, juce::TextButton& button, const juce::String& tooltip, bool primary);
// A toolbar button that also toggles on click, showing the accent with black text while on.
void styleToolbarToggle(juce::Component& parent, juce::TextButton& button, const juce::String& tooltip);
void styleSectionLabel(juce::Component& parent, juce::Label& label, const juce::String& text);
void styleComboBox(juce::Component& parent, juce::ComboBox& box);
void styleHeaderButton(juce::TextButton& button);

// A 3 px gap, then a 26 px row: the label 58 px at full height, the knob in the rest.
void layoutKnobRow(juce::Rectangle<int>& area, juce::Label& label, juce::Slider& slider);
// A control placed in a 28 px toolbar or selector row, inset 2 px at top and bottom.
void placeInRow(juce::Rectangle<int>& row, juce::Component& control, int width);

// The shell of one sliding panel. Derived panels give the card height of their page,
// lay out the card's content and decide what a press on the backdrop does.
class SlidingPanel : public juce::Component, private juce::Timer
{
public:
    static constexpr int frameMs = 16;

    std::function<void()> onDismissed;

    SlidingPanel();

    void dismiss();
    bool isOpen() const noexcept { return open; }
    bool isAnimating() const noexcept { return animating; }
    float getProgress() const noexcept { return progress; }
    int cardTop() const noexcept;
    // One animation frame, as the timer runs it.
    void advanceAnimation();

    void mouseDown(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    virtual int cardHeight() const = 0;

    juce::Label title;
    juce::TextButton doneButton { "DONE" };

protected:
    // The title takes the header's width less 80 px, DONE its right-most 72 px.
    void layoutTitleAndDone(juce::Rectangle<int> header);

    // Raised while the panel writes values into its own controls; change handlers then
    // do nothing.
    bool loading = false;

    // Makes the panel visible in front and slides the card up from where it is.
    void slideIn();
    // The card inset by 16 px at the sides and 12 px at top and bottom, below the 10 px
    // grab handle: the header row and the pages start here.
    virtual void layoutCard(juce::Rectangle<int> content) = 0;
    virtual void backdropPressed() { dismiss(); }
    virtual void slideOutFinished() {}

private:
    void timerCallback() override { advanceAnimation(); }

    bool open = false;
    bool animating = false;
    float progress = 0.0f;
    float targetProgress = 0.0f;
};
} // namespace mixpanel
