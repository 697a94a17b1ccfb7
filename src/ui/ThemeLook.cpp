/*
 * Gives JUCE widgets the program's colours, fonts and shapes through one look-and-feel class. The
 * constructor fills the colour table once, and the overrides are then called by JUCE whenever a
 * widget is laid out or painted. Tooltips take two steps that must agree: one override measures
 * the wrapped text to size the box, the other lays the same text out again inside that box, both
 * through one shared helper.
 */
#include "ui/ThemeLook.h"

#include <cmath>

namespace theme
{
namespace
{
// Widest line a tooltip may have before it wraps; with the 10 px margins at each side the box
// grows to about 300 px.
constexpr float tooltipWrapWidth = 280.0f;

// Measuring and painting both come through here, so font and wrapping are the same in each. A
// different font in one of them would make the text overflow its box or leave it half empty.
juce::TextLayout tooltipLayout(const juce::String& text, float wrapWidth)
{
    juce::AttributedString s;
    s.setJustification(juce::Justification::topLeft);
    s.setWordWrap(juce::AttributedString::byWord);
    s.append(text, font(13.0f), theme::text());
    juce::TextLayout layout;
    layout.createLayout(s, wrapWidth);
    return layout;
}
} // namespace

// The V4 base constructor has already set its own colours, so the table below overrides just the
// ids it lists and the rest keep the V4 values.
Look::Look()
{
    // Where "Segoe UI" is missing the platform's own sans-serif stays the default.
    if (typefaceName() != juce::Font::getDefaultSansSerifFontName())
        setDefaultSansSerifTypefaceName(typefaceName());

    struct Entry
    {
        int id;
        juce::Colour colour;
    };
    // The accent colour at alpha 0x59, 89 of 255 or about 35 %, so selected text stays readable
    // through it.
    const juce::Colour selection(0x59ff4d1c);
    const juce::Colour white(0xffffffff);
    const Entry table[] = {
        {juce::TextEditor::backgroundColourId, field()},
        {juce::TextEditor::textColourId, text()},
        {juce::TextEditor::highlightColourId, selection},
        {juce::TextEditor::highlightedTextColourId, text()},
        {juce::TextEditor::outlineColourId, outline()},
        {juce::TextEditor::focusedOutlineColourId, accent()},
        {juce::CaretComponent::caretColourId, accent()},
        {juce::Label::textColourId, textDim()},
        {juce::ComboBox::backgroundColourId, field()},
        {juce::ComboBox::textColourId, text()},
        {juce::ComboBox::outlineColourId, outline()},
        {juce::ComboBox::arrowColourId, textDim()},
        {juce::PopupMenu::backgroundColourId, panel()},
        {juce::PopupMenu::textColourId, text()},
        {juce::PopupMenu::highlightedBackgroundColourId, accent()},
        {juce::PopupMenu::highlightedTextColourId, text()},
        {juce::Slider::textBoxTextColourId, text()},
        {juce::Slider::textBoxBackgroundColourId, field()},
        {juce::Slider::textBoxOutlineColourId, outline()},
        {juce::Slider::thumbColourId, accent()},
        {juce::Slider::trackColourId, juce::Colour(0xffa33212)},
        {juce::Slider::backgroundColourId, field()},
        {juce::TextButton::buttonColourId, accent()},
        {juce::TextButton::textColourOffId, white},
        {juce::TextButton::textColourOnId, white},
        {juce::TooltipWindow::backgroundColourId, panel()},
        {juce::TooltipWindow::textColourId, text()},
        {juce::TooltipWindow::outlineColourId, accent()},
    };
    for (const auto& e : table)
        setColour(e.id, e.colour);
}

// The two steps do not cancel out: a channel of 100 goes to 116 when highlighted, and to 103 when
// it is also held down.
juce::Colour Look::buttonFill(juce::Colour base, bool highlighted, bool down)
{
    auto c = base;
    if (highlighted)
        c = c.brighter(0.12f);
    if (down)
        c = c.darker(0.12f);
    return c;
}

void Look::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                bool highlighted, bool down)
{
    const auto w = (float)button.getWidth();
    const auto h = (float)button.getHeight();
    g.setColour(buttonFill(backgroundColour, highlighted, down));
    // The half-pixel inset keeps the rounded edge inside the button, and jmax stops a button of
    // zero size from giving a negative width or height.
    g.fillRoundedRectangle(0.5f, 0.5f, juce::jmax(0.0f, w - 1.0f), juce::jmax(0.0f, h - 1.0f), 8.0f);
}

juce::Font Look::getTextButtonFont(juce::TextButton&, int)
{
    return font(15.0f, 1);
}

void Look::drawTextEditorOutline(juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // The caret and the text area are children of the editor, so focus there still counts.
    g.setColour(editor.hasKeyboardFocus(true) ? accent() : outline());
    g.drawRoundedRectangle(0.5f, 0.5f, (float)width - 1.0f, (float)height - 1.0f, 8.0f, 1.2f);
}

juce::Font Look::getLabelFont(juce::Label& label)
{
    // A label that was given a font of its own (a bold lane name, the sign-in title) keeps
    // it; every other label reads in the small plain face.
    static const juce::Font untouched = juce::Label().getFont();
    // Fonts are compared by value, so a label explicitly given JUCE's default label font also
    // counts as untouched and gets the 12 pt face.
    return label.getFont() == untouched ? font(12.0f) : label.getFont();
}

juce::Slider::SliderLayout Look::getSliderLayout(juce::Slider& slider)
{
    auto layout = LookAndFeel_V4::getSliderLayout(slider);
    if (slider.getSliderStyle() != juce::Slider::IncDecButtons)
        return layout;
    const int w = slider.getWidth();
    const int h = slider.getHeight();
    // The value box takes 52 px at most and the buttons get the rest less small gaps. At 100 x 24
    // the box is 52 wide and the buttons start at 54, 44 wide and 20 high. At a width of 40 the
    // box takes it all and the buttons shrink to 0.
    const int tw = juce::jmin(w, 52);
    layout.textBoxBounds = {0, 0, tw, h};
    layout.sliderBounds = {tw + 2, 2, juce::jmax(0, w - tw - 4), juce::jmax(0, h - 4)};
    return layout;
}

juce::Rectangle<int> Look::getTooltipBounds(const juce::String& tipText, juce::Point<int> screenPos,
                                            juce::Rectangle<int> parentArea)
{
    const auto layout = tooltipLayout(tipText, tooltipWrapWidth);
    // Rounding up before adding the margins keeps the painted wrap width from falling below the
    // measured one: text 200.3 wide gives a box of 221, which leaves 201 when painted.
    const int boxW = juce::jmax(160, (int)std::ceil(layout.getWidth()) + 20);
    const int boxH = juce::jmax(32, (int)std::ceil(layout.getHeight()) + 16);
    // The box opens towards the middle of the parent area: right of and below the pointer by
    // default, left of or above it once the pointer is past the centre. The final constraint moves
    // a box that still sticks out, and shrinks one larger than the area.
    const int x = screenPos.x > parentArea.getCentreX() ? screenPos.x - boxW - 12 : screenPos.x + 18;
    const int y = screenPos.y > parentArea.getCentreY() ? screenPos.y - boxH - 8 : screenPos.y + 18;
    return juce::Rectangle<int>(x, y, boxW, boxH).constrainedWithin(parentArea);
}

void Look::drawTooltip(juce::Graphics& g, const juce::String& text, int width, int height)
{
    const auto w = (float)width;
    const auto h = (float)height;
    g.setColour(panel());
    g.fillRoundedRectangle(0.0f, 0.0f, w, h, 8.0f);
    g.setColour(accent());
    g.drawRoundedRectangle(0.5f, 0.5f, juce::jmax(0.0f, w - 1.0f), juce::jmax(0.0f, h - 1.0f), 8.0f, 1.2f);
    // Takes off the same 20 and 16 px that getTooltipBounds added, so the lines break where they
    // were measured unless the box had to shrink.
    tooltipLayout(text, juce::jmax(0.0f, w - 20.0f))
        .draw(g, {10.0f, 8.0f, juce::jmax(0.0f, w - 20.0f), juce::jmax(0.0f, h - 16.0f)});
}
} // namespace theme
