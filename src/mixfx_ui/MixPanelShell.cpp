/*
 * Styles and places the controls of the effect panels and runs a card that slides up over a dimmed
 * backdrop. A single progress value, 0 for closed and 1 for open, drives the animation: slideIn
 * and dismiss only set its target and start the timer, and advanceAnimation moves it. Painting,
 * layout and the backdrop hit test all derive the card's position from that value. Derived panels
 * fill the card through layoutCard, which runs again on each frame while the panel is visible.
 */
#include "mixfx_ui/MixPanelShell.h"

#include "ui/ThemeColours.h"

#include <cmath>

namespace mixpanel
{
void setupKnob(juce::Component& parent, juce::Label& label, juce::Slider& slider, const juce::String& name,
               const juce::String& tooltip)
{
    label.setText(name, juce::dontSendNotification);
    label.setFont(theme::font(10.0f, juce::Font::bold));
    label.setColour(juce::Label::textColourId, theme::textDim());
    label.setJustificationType(juce::Justification::centredLeft);
    slider.setSliderStyle(juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle(juce::Slider::TextBoxRight, false, 56, 18);
    slider.setColour(juce::Slider::trackColourId, theme::outline());
    slider.setColour(juce::Slider::thumbColourId, theme::accent());
    slider.setColour(juce::Slider::backgroundColourId, theme::field());
    slider.setTooltip(tooltip);
    // addChildComponent leaves both controls hidden, so the page code decides when they appear.
    parent.addChildComponent(label);
    parent.addChildComponent(slider);
}

void styleToolbarButton(juce::Component& parent, juce::TextButton& button, const juce::String& tooltip, bool primary)
{
    button.setColour(juce::TextButton::buttonColourId, primary ? theme::accent() : theme::surface());
    button.setColour(juce::TextButton::textColourOffId, primary ? juce::Colours::black : theme::text());
    button.setTooltip(tooltip);
    parent.addChildComponent(button);
}

void styleToolbarToggle(juce::Component& parent, juce::TextButton& button, const juce::String& tooltip)
{
    // The shared styling covers the off state; only the on colours are added here.
    styleToolbarButton(parent, button, tooltip, false);
    button.setClickingTogglesState(true);
    button.setColour(juce::TextButton::buttonOnColourId, theme::accent());
    button.setColour(juce::TextButton::textColourOnId, juce::Colours::black);
}

void styleSectionLabel(juce::Component& parent, juce::Label& label, const juce::String& text)
{
    label.setText(text, juce::dontSendNotification);
    label.setFont(theme::font(10.0f, juce::Font::bold));
    label.setColour(juce::Label::textColourId, theme::textDim());
    parent.addChildComponent(label);
}

void styleComboBox(juce::Component& parent, juce::ComboBox& box)
{
    box.setColour(juce::ComboBox::backgroundColourId, theme::field());
    box.setColour(juce::ComboBox::outlineColourId, theme::outline());
    box.setColour(juce::ComboBox::textColourId, theme::text());
    box.setColour(juce::ComboBox::arrowColourId, theme::accent());
    parent.addChildComponent(box);
}

void styleHeaderButton(juce::TextButton& button)
{
    button.setColour(juce::TextButton::buttonColourId, theme::surface());
    button.setColour(juce::TextButton::textColourOffId, theme::text());
}

void layoutKnobRow(juce::Rectangle<int>& area, juce::Label& label, juce::Slider& slider)
{
    // The area is passed by reference and shrinks by 29 px, so repeated calls stack rows
    // downwards.
    area.removeFromTop(3);
    auto row = area.removeFromTop(26);
    label.setBounds(row.removeFromLeft(58));
    slider.setBounds(row.reduced(0, 2));
}

void placeInRow(juce::Rectangle<int>& row, juce::Component& control, int width)
{
    // Takes the width off the caller's row, so successive calls place controls from left to right.
    control.setBounds(row.removeFromLeft(width).reduced(0, 2));
}

SlidingPanel::SlidingPanel()
{
    setVisible(false);
    setInterceptsMouseClicks(true, true);
    title.setFont(theme::font(16.0f, juce::Font::bold));
    title.setColour(juce::Label::textColourId, theme::text());
    title.setJustificationType(juce::Justification::centredLeft);
    addAndMakeVisible(title);
    styleHeaderButton(doneButton);
    addAndMakeVisible(doneButton);
}

void SlidingPanel::layoutTitleAndDone(juce::Rectangle<int> header)
{
    // The title stops 80 px short and the button is 72 px wide, which leaves an 8 px gap: a 300 px
    // header gives the title 0 to 220 and the button 228 to 300.
    title.setBounds(header.withWidth(std::max(header.getWidth() - 80, 0)));
    doneButton.setBounds(header.removeFromRight(72).reduced(0, 2));
}

int SlidingPanel::cardTop() const noexcept
{
    // At progress 0 the card lies just below the bottom edge. A 600 px panel with a 400 px card
    // has its top at 400 when half open and at 200 when fully open.
    return getHeight() - juce::roundToInt(progress * (float) cardHeight());
}

void SlidingPanel::slideIn()
{
    // Must come before resized, which returns early while the panel is hidden. Progress is not
    // reset, so reopening during a slide-out continues from the current position.
    setVisible(true);
    toFront(false);
    open = true;
    animating = true;
    targetProgress = 1.0f;
    startTimer(frameMs);
    resized();
    repaint();
}

void SlidingPanel::dismiss()
{
    // Already closed: hides at once, without the timer and without raising onDismissed again.
    if (!open && progress <= 0.01f)
    {
        setVisible(false);
        return;
    }
    // isOpen turns false here, although the card stays visible until the slide-out ends.
    open = false;
    animating = true;
    targetProgress = 0.0f;
    startTimer(frameMs);
}

void SlidingPanel::advanceAnimation()
{
    // Each frame covers 18 % of the remaining distance, so the card slows as it arrives: 0, 0.18,
    // 0.33 and so on. A full slide takes about 24 frames, near 0.4 s, before the 0.01 threshold
    // snaps it to the target.
    progress += (targetProgress - progress) * 0.18f;
    if (std::abs(progress - targetProgress) < 0.01f)
    {
        progress = targetProgress;
        animating = false;
        stopTimer();
        // Only a slide-out can end at zero. The derived hook runs before the owner's callback, and
        // neither may delete the panel, because resized and repaint still follow.
        if (progress <= 0.0f)
        {
            setVisible(false);
            slideOutFinished();
            if (onDismissed)
                onDismissed();
        }
    }
    resized();
    repaint();
}

void SlidingPanel::mouseDown(const juce::MouseEvent& e)
{
    // Presses on the card are ignored; only those above its top count as backdrop.
    if (e.eventComponent == this && e.y < cardTop())
        backdropPressed();
}

void SlidingPanel::paint(juce::Graphics& g)
{
    const float w = (float) getWidth();
    const float top = (float) cardTop();
    const float h = (float) cardHeight();
    // The backdrop darkens with the slide, up to an alpha of 115 out of 255 when fully open.
    g.fillAll(juce::Colours::black.withAlpha((juce::uint8) juce::roundToInt(juce::jlimit(0.0f, 1.0f, progress * 0.45f) * 255.0f)));
    g.setColour(juce::Colour(0xff141418));
    g.fillRoundedRectangle(0.0f, top - 12.0f, w, h + 12.0f, 16.0f);
    g.setColour(juce::Colour(0xff2a2a32));
    g.drawRoundedRectangle(0.5f, top - 11.5f, w - 1.0f, h + 11.0f, 16.0f, 1.0f);
    g.setColour(juce::Colour(0x998b8680));
    g.fillRoundedRectangle(w / 2.0f - 22.0f, top + 8.0f, 44.0f, 4.0f, 2.0f);
}

void SlidingPanel::resized()
{
    if (!isVisible())
        return;
    // Asked for on every layout, so a page with another card height takes effect at the next
    // resized.
    const int h = cardHeight();
    const int top = getHeight() - juce::roundToInt(std::max(progress, 0.001f) * (float) h);
    auto content = juce::Rectangle<int>(0, top, getWidth(), h).reduced(16, 12);
    content.removeFromTop(10);
    layoutCard(content);
}
} // namespace mixpanel
