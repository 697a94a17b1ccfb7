/*
 * Checks the layouts, colours and fonts that theme::Look hands out by calling its methods
 * directly, mostly with tables of small cases. Colours are checked by drawing into an off-screen
 * ARGB image and reading single pixels back. The focus test alone needs a desktop window, because
 * it draws the outline again after each real change of keyboard focus. Names or values streamed
 * into most expectations tell which case failed.
 */
#include "ui/ThemeLook.h"

#include <gtest/gtest.h>

namespace
{
// The brighter and darker rules a channel follows, written out: alpha stays.
juce::uint8 brighterChannel(juce::uint8 v, float k)
{
    // Moves the channel towards 255, and the cast drops the fraction: 96 with k = 0.12 gives 255 -
    // 159 / 1.12 = 113.04, so 113.
    return (juce::uint8)(255 - (255 - v) / (1.0f + k));
}
juce::uint8 darkerChannel(juce::uint8 v, float k)
{
    // Moves the channel towards 0, again cutting the fraction: 96 with k = 0.12 gives 85.7, so 85.
    return (juce::uint8)(v / (1.0f + k));
}
} // namespace

TEST(ThemeLook, incDecSlidersGetANarrowValueBoxAndTheRestForButtons)
{
    struct Case
    {
        int width;
        int textBox, buttons;
    };
    // The box takes at most 52 pixels, and 4 more are lost around the buttons: 130 - 52 - 4 = 74.
    // At 56 nothing is left for them, and at 40 the box takes the whole width.
    const Case cases[] = {{40, 40, 0}, {52, 52, 0}, {56, 52, 0}, {130, 52, 74}, {200, 52, 144}};
    theme::Look look;
    for (const auto& c : cases)
    {
        juce::Slider slider(juce::Slider::IncDecButtons, juce::Slider::TextBoxLeft);
        // The 36 by 22 box asked for here matches no expected result, so a layout that merely
        // followed the slider's own setting would fail.
        slider.setTextBoxStyle(juce::Slider::TextBoxLeft, false, 36, 22);
        slider.setSize(c.width, 28);
        const auto layout = look.getSliderLayout(slider);
        EXPECT_EQ(layout.textBoxBounds, juce::Rectangle<int>(0, 0, c.textBox, 28)) << c.width;
        EXPECT_EQ(layout.sliderBounds.getWidth(), c.buttons) << c.width;
        EXPECT_EQ(layout.sliderBounds.getX(), c.textBox + 2) << c.width;
    }

    juce::Slider rotary(juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow);
    rotary.setSize(200, 100);
    EXPECT_EQ(look.getSliderLayout(rotary).textBoxBounds.getWidth(),
              juce::LookAndFeel_V4().getSliderLayout(rotary).textBoxBounds.getWidth())
        << "other styles keep the base layout";
}

TEST(ThemeLook, buttonsBrightenUnderTheMouseAndDarkenWhenHeld)
{
    theme::Look look;
    const juce::Colour base(0xff604020);
    struct Case
    {
        bool highlighted, down;
    };
    for (const auto c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}})
    {
        // The expected colour is rounded down to 8 bits after each step, and brightening comes
        // first. Held under the mouse, red goes 96, 113, 100.
        juce::uint8 rgb[3] = {base.getRed(), base.getGreen(), base.getBlue()};
        for (auto& v : rgb)
        {
            if (c.highlighted)
                v = brighterChannel(v, 0.12f);
            if (c.down)
                v = darkerChannel(v, 0.12f);
        }
        juce::TextButton button("x");
        button.setSize(60, 30);
        juce::Image image(juce::Image::ARGB, 60, 30, true);
        juce::Graphics g(image);
        look.drawButtonBackground(g, button, base, c.highlighted, c.down);
        // The middle of the button lies well away from its edges and rounded corners, so the pixel
        // shows the plain fill.
        const auto centre = image.getPixelAt(30, 15);
        EXPECT_EQ(centre.getRed(), rgb[0]) << c.highlighted << c.down;
        EXPECT_EQ(centre.getGreen(), rgb[1]) << c.highlighted << c.down;
        EXPECT_EQ(centre.getBlue(), rgb[2]) << c.highlighted << c.down;
        EXPECT_EQ(image.getPixelAt(0, 0).getAlpha(), 0) << "rounded corners leave the corner clear";
    }

    // A button without width has no pixel to compare, so this part only requires that drawing it
    // returns.
    juce::TextButton tiny("x");
    tiny.setSize(0, 10);
    juce::Image image(juce::Image::ARGB, 4, 10, true);
    juce::Graphics g(image);
    look.drawButtonBackground(g, tiny, base, true, true);
}

TEST(ThemeLook, tooltipsOpenAwayFromThePointerInsideTheirParent)
{
    theme::Look look;
    const juce::Rectangle<int> parent(0, 0, 1000, 800);
    struct Case
    {
        const char* name;
        juce::Point<int> pointer;
        bool left, above;
    };
    const Case cases[] = {
        {"upper left", {200, 100}, false, false},
        {"lower right", {800, 700}, true, true},
        {"upper right", {800, 100}, true, false},
        {"lower left", {200, 700}, false, true},
    };
    for (const auto& c : cases)
    {
        // The box starts 18 pixels right of and below the pointer, or ends 12 pixels left of and 8
        // above it. For the pointer at 800, 700 its right edge is 788 and its bottom 692.
        const auto box = look.getTooltipBounds("Solo", c.pointer, parent);
        EXPECT_GE(box.getWidth(), 160) << c.name;
        EXPECT_GE(box.getHeight(), 32) << c.name;
        if (c.left)
            EXPECT_EQ(box.getRight(), c.pointer.x - 12) << c.name;
        else
            EXPECT_EQ(box.getX(), c.pointer.x + 18) << c.name;
        if (c.above)
            EXPECT_EQ(box.getBottom(), c.pointer.y - 8) << c.name;
        else
            EXPECT_EQ(box.getY(), c.pointer.y + 18) << c.name;
    }

    const juce::String longTip =
        juce::String::repeatedString("Drag the full MELODY audio onto the playlist as a WAV. ", 6);
    const auto wide = look.getTooltipBounds(longTip, {10, 10}, parent);
    EXPECT_LE(wide.getWidth(), 280 + 20) << "long tips wrap at 280 px";
    EXPECT_GT(wide.getHeight(), 32);

    // In so small a parent the usual offsets cannot hold: from x = 195 the box would start at 213,
    // beyond the right edge at 200.
    const juce::Rectangle<int> small(0, 0, 200, 60);
    for (const auto pointer : {juce::Point<int>(5, 5), juce::Point<int>(195, 55), juce::Point<int>(100, 30)})
        EXPECT_TRUE(small.contains(look.getTooltipBounds(longTip, pointer, small)))
            << "kept inside the parent";
}

TEST(ThemeLook, textBoxesShowTheAccentWhileTheyOrTheirInsidesHaveFocus)
{
    theme::Look look;
    juce::TextEditor editor;
    editor.setLookAndFeel(&look);
    editor.setSize(120, 30);
    // A component can only take the keyboard focus while it is showing in a window, so the editor
    // gets one of its own.
    editor.addToDesktop(0);
    editor.setVisible(true);
    // Each call draws on a fresh clear image and samples the middle of the top edge, so no earlier
    // outline can show through.
    const auto outlineAt = [&]
    {
        juce::Image image(juce::Image::ARGB, 120, 30, true);
        juce::Graphics g(image);
        look.drawTextEditorOutline(g, 120, 30, editor);
        return image.getPixelAt(60, 0);
    };
    // A grey has equal channels, so it can never have red above 200 and green below 120 at once.
    const auto isAccent = [](juce::Colour c) { return c.getRed() > 200 && c.getGreen() < 120; };
    EXPECT_FALSE(isAccent(outlineAt())) << "no focus: the grey outline";
    editor.grabKeyboardFocus();
    ASSERT_TRUE(editor.hasKeyboardFocus(true));
    EXPECT_TRUE(isAccent(outlineAt())) << "focus on the box";
    auto* inside = editor.getChildComponent(0);
    ASSERT_NE(inside, nullptr);
    // The inner component is made focusable so that it can hold the focus itself. The check with
    // false leaves out its children, which proves that the focus has left the outer box.
    inside->setWantsKeyboardFocus(true);
    inside->grabKeyboardFocus();
    ASSERT_TRUE(inside->hasKeyboardFocus(false));
    EXPECT_TRUE(isAccent(outlineAt())) << "focus on the text area inside it";
    editor.removeFromDesktop();
    editor.setLookAndFeel(nullptr);
}

TEST(ThemeLook, labelsReadSmallAndPlainUnlessGivenAFontOfTheirOwn)
{
    theme::Look look;
    juce::Label plain, titled;
    titled.setFont(theme::font(28.0f, 1));
    EXPECT_FLOAT_EQ(look.getLabelFont(plain).getHeight(), 12.0f);
    EXPECT_FALSE(look.getLabelFont(plain).isBold());
    EXPECT_FLOAT_EQ(look.getLabelFont(titled).getHeight(), 28.0f);
    EXPECT_TRUE(look.getLabelFont(titled).isBold());
}
