/*
 * Describes the compressor, delay, reverb and limiter pages as tables and builds, shows, lays out
 * and transfers them with one Page class. A table row names a control and points to the
 * StemFxParams field it edits, so load() and read() need no code for a particular effect. The
 * constructor creates controls in table order, and later methods pair control i with row i; the
 * two must never get out of step. Page attaches no handlers: its owner wires the controls and
 * decides when to call load() and read().
 */
#include "mixfx_ui/UnitPages.h"

#include "mixfx/EffectDivisions.h"
#include "mixfx_ui/MixPanelShell.h"

namespace unitpage
{
namespace
{
using P = StemFxParams;

// The two empty braces mean no presets and no selectors. The numbers 4, 72 and 110 are the
// display's divisor, minimum and maximum height used by layout(). Toggles and knobs carry two
// tooltips, master first and stem second, and a knob ends with its minimum, maximum, step and
// mid-point. A mid-point of 0 leaves the slider linear.
const PageTable compressorPage {
    Unit::Compressor, 56, "Reset this compressor to master defaults.", "Reset this stem compressor only.",
    { { "BYPASS", 70, "fxCompBypass", &P::compBypass, "Bypass master compressor (settings preserved).",
        "Bypass this stem compressor (settings preserved)." } },
    {}, 0, {}, 4, 72, 110,
    {
        { "THRESH", "fxCompThresh", &P::compThresh, "Compressor threshold (dB).", "Compressor threshold (dB).", "", -48, 0, 0.1, 0 },
        { "RATIO", "fxCompRatio", &P::compRatio, "Compressor ratio (1:1 to 20:1).", "Compressor ratio (1:1 to 20:1).", "", 1, 20, 0.1, 0 },
        { "ATTACK", "fxCompAttack", &P::compAttack, "Attack time (ms).", "Attack time (ms).", "", 0.1, 100, 0.1, 0 },
        { "RELEASE", "fxCompRelease", &P::compRelease, "Release time (ms).", "Release time (ms).", "", 5, 1000, 1, 0 },
        { "GAIN", "fxCompMakeup", &P::compMakeup, "Makeup gain (dB).", "Makeup gain (dB). Stem default is 0.", "", 0, 24, 0.1, 0 },
        { "KNEE", "fxCompKnee", &P::compKnee, "Soft knee width (dB). 0 = hard.", "Soft knee width (dB). 0 = hard.", "", 0, 24, 0.1, 0 },
        { "MIX", "fxCompMix", &P::compMix, "Dry/wet mix (0 = dry, 1 = compressed).", "Dry/wet mix (0 = dry, 1 = compressed).", "", 0, 1, 0.01, 0 },
    },
};

// BYPASS must stay first, because StemMixFxPanel gives the first toggle special handling. The
// order of the presets matters as well: their ids come from their positions, and StemMixFxPanel
// compares ids for DEFAULT, THROW and AMBIENT. The two cut filters have mid-points, so half of the
// LOW CUT travel covers 0 to 200 Hz and the other half 200 to 2000.
const PageTable delayPage {
    Unit::Delay, 56, "Reset this master delay only.", "Reset this stem delay only.",
    {
        { "BYPASS", 70, "fxDelayBypass", &P::delayBypass, "Bypass master delay (settings preserved, immediate stop).",
          "Bypass this stem delay (settings preserved)." },
        { "SYNC", 56, "fxDelaySync", &P::delaySync, "Tempo sync to project BPM.", "Tempo sync to project BPM." },
        { "PING-PONG", 88, "fxDelayPingPong", &P::delayPingPong, "True stereo ping-pong (L-R-L).", "True stereo ping-pong." },
    },
    { "PRESETS", "DEFAULT", "SLAP", "1/8 ECHO", "1/8 DOTTED", "1/4 ECHO", "PING PONG", "DARK ECHO", "WIDE ECHO", "THROW", "AMBIENT" },
    130,
    { { "DIV", 36, 110, 0, delayDivisionNames, "fxDelayDivision", &P::delayDivision } },
    5, 78, 110,
    {
        { "TIME", "fxDelayTime", &P::delayTime, "Delay time (ms). Free time when SYNC off.", "Delay time (ms). Free time when SYNC off.", " ms", 1, 2000, 1, 0 },
        { "FEEDBACK", "fxDelayFeedback", &P::delayFeedback, "Feedback 0-95%. Stable repeats only.", "Feedback 0-95%.", "", 0, 0.95, 0.01, 0 },
        { "MIX", "fxDelayMix", &P::delayMix, "Equal-power dry/wet.", "Equal-power dry/wet. Kick/808 default dry.", "", 0, 1, 0.01, 0 },
        { "WIDTH", "fxDelayWidth", &P::delayWidth, "0 mono to 1 stereo; up to 1.5 wide.", "0 mono to 1 stereo; up to 1.5 wide.", "", 0, 1.5, 0.01, 0 },
        { "LOW CUT", "fxDelayLowCut", &P::delayLowCut, "HPF in feedback path. 0 = OFF.", "HPF in feedback. 0 = OFF.", " Hz", 0, 2000, 1, 200 },
        { "HIGH CUT", "fxDelayHighCut", &P::delayHighCut, "LPF in feedback path. 20k = OFF.", "LPF in feedback. 20k = OFF.", " Hz", 1000, 20000, 1, 8000 },
        { "OUTPUT", "fxDelayOutput", &P::delayOutputDb, "Modest delay output gain (dB).", "Modest delay output (dB).", " dB", -12, 6, 0.1, 0 },
    },
};

// Two selectors share one row here; the 12 is the gap that separates DIV from TYPE. DECAY has its
// mid-point at 2 s, which leaves half of the slider's travel for short tails although the range
// runs to 20 s.
const PageTable reverbPage {
    Unit::Reverb, 56, "Reset this master reverb only.", "Reset this stem reverb only.",
    {
        { "BYPASS", 70, "fxReverbBypass", &P::reverbBypass, "Bypass master reverb (settings preserved, dry transparent).",
          "Bypass this stem reverb (settings preserved)." },
        { "SYNC", 56, "fxReverbSync", &P::reverbSync, "Tempo sync pre-delay to project BPM.", "Tempo sync pre-delay." },
    },
    { "PRESETS", "DEFAULT", "TIGHT ROOM", "DRUM ROOM", "VOCAL PLATE", "BRIGHT PLATE", "DARK PLATE", "SMALL HALL",
      "LARGE HALL", "DARK HALL", "AMBIENT", "DREAM", "SHORT VERB" },
    130,
    {
        { "TYPE", 40, 110, 0, reverbTypeNames, "fxReverbType", &P::reverbType },
        { "DIV", 36, 100, 12, preDelayDivisionNames, "fxReverbDivision", &P::reverbDivision },
    },
    5, 86, 120,
    {
        { "PRE-DELAY", "fxReverbPreDelay", &P::reverbPreDelayMs, "Pre-delay 0-250 ms (free) or tempo sync.", "Pre-delay 0-250 ms.", " ms", 0, 250, 0.1, 0 },
        { "DECAY", "fxReverbDecay", &P::reverbDecaySec, "Reverb decay time (seconds).", "Decay time (seconds).", " s", 0.1, 20, 0.01, 2 },
        { "SIZE", "fxReverbRoom", &P::reverbRoom, "Perceived space via structure/timing.", "Perceived space via structure/timing.", "", 0, 1, 0.01, 0 },
        { "DAMPING", "fxReverbDamp", &P::reverbDamp, "HF decay in feedback \xe2\x80\x94 darker tails.", "HF decay in feedback.", "", 0, 1, 0.01, 0 },
        { "LOW CUT", "fxReverbLowCut", &P::reverbLowCut, "HPF on reverb path only. 0 = OFF.", "HPF on reverb path. 0 = OFF.", " Hz", 0, 2000, 1, 200 },
        { "HIGH CUT", "fxReverbHighCut", &P::reverbHighCut, "LPF on reverb path only. 20k = OFF.", "LPF on reverb path. 20k = OFF.", " Hz", 1000, 20000, 1, 8000 },
        { "WIDTH", "fxReverbWidth", &P::reverbWidth, "Wet stereo width. 0 mono to 1 stereo.", "Wet stereo width 0-1.", "", 0, 1, 0.01, 0 },
        { "EARLY REFLECTIONS", "fxReverbEarly", &P::reverbEarly, "Early reflections vs diffuse tail.", "ER vs diffuse tail.", "", 0, 1, 0.01, 0 },
        { "MIX", "fxReverbWet", &P::reverbWet, "Equal-power dry/wet.", "Equal-power dry/wet. Kick/808 keep dry.", "", 0, 1, 0.01, 0 },
        { "OUTPUT", "fxReverbOutput", &P::reverbOutputDb, "Modest reverb output (dB).", "Modest reverb output (dB).", " dB", -12, 6, 0.1, 0 },
    },
};

// Some tooltips are split into adjacent literals because a hex escape takes in all the hex digits
// that follow it: without the break, the digits of 12 would become part of the escape before them.
// The threshold has no row, since StemMixFxPanel derives it from INPUT after reading the page.
const PageTable limiterPage {
    Unit::Limiter, 64, "Reset master limiter to defaults.", "",
    {
        { "BYPASS", 70, "fxLimitBypass", &P::limitBypass, "Bypass limiter (dry transparent).", "" },
        { "TRUE PEAK", 84, "fxLimitTruePeak", &P::limitTruePeak, "4\xc3\x97 true-peak / ISP detection.", "" },
        { "AUTO REL", 72, "fxLimitAutoRelease", &P::limitAutoRelease, "Program-dependent release assist.", "" },
    },
    { "PRESETS", "DEFAULT", "TRANSPARENT", "GENTLE CONTROL", "LOUD", "DRUM CONTROL", "808 CONTROL", "VOCAL CONTROL",
      "MASTER CLEAN", "MASTER LOUD" },
    140, {}, 4, 96, 130,
    {
        { "INPUT", "fxLimitInput", &P::limitInput, "Input / drive (\xe2\x88\x92" "12\xe2\x80\xa6+18 dB). 0 = neutral.",
          "Input / drive (\xe2\x88\x92" "12\xe2\x80\xa6+18 dB). 0 = neutral.", "", -12, 18, 0.01, 0 },
        { "CEILING", "fxLimitCeiling", &P::limitCeil, "Output ceiling (dBFS). Peaks limited to this level.", "Output ceiling (dBFS).", "", -6, 0, 0.01, 0 },
        { "RELEASE", "fxLimitRelease", &P::limitRelease, "Gain-reduction release (20\xe2\x80\x93" "1000 ms).",
          "Gain-reduction release (20\xe2\x80\x93" "1000 ms).", "", 20, 1000, 0.1, 0 },
        { "LOOKAHEAD", "fxLimitLookahead", &P::limitLookahead, "Lookahead delay (0\xe2\x80\x93" "10 ms) for transient control.",
          "Lookahead (0\xe2\x80\x93" "10 ms).", "", 0, 10, 0.01, 0 },
        { "STEREO LINK", "fxLimitStereoLink", &P::limitStereoLink, "0% independent \xe2\x80\xa6 100% fully linked.",
          "0% independent \xe2\x80\xa6 100% linked.", "", 0, 1, 0.01, 0 },
        { "OUTPUT", "fxLimitOutput", &P::limitOutputDb,
          "Post-GR makeup (\xe2\x88\x92" "12\xe2\x80\xa6+3 dB). Re-ceilinged \xe2\x80\x94 cannot defeat ceiling.",
          "Post-GR makeup (\xe2\x88\x92" "12\xe2\x80\xa6+3). Re-ceilinged.", "", -12, 3, 0.01, 0 },
    },
};

// An empty item list would give -1, below the lower limit used in read(), so a selector needs at
// least one item.
int selectorMaxIndex(const SelectorEntry& s) { return s.items().size() - 1; }
} // namespace

const PageTable& pageTable(Unit unit)
{
    // Indexed by the Unit value, without a bounds check, so the order here must match the enum.
    // The tables live as long as the program, so the returned reference stays valid.
    static const PageTable* const tables[] = { &compressorPage, &delayPage, &reverbPage, &limiterPage };
    return *tables[(int) unit];
}

// The owner kind affects tooltips and slider ranges; the set of controls and their order are the
// same for both kinds. The display comes from the caller and is only placed and shown here.
Page::Page(juce::Component& parent, Unit unit, Owner owner, juce::Component& displayComponent)
    : table(pageTable(unit)), display(displayComponent)
{
    using namespace mixpanel;
    const bool master = owner == Owner::Master;
    // The tables hold plain char strings with UTF-8 bytes in some tooltips, so they are converted
    // explicitly; otherwise the dashes and signs would not come out right.
    const auto text = [](const char* utf8) { return juce::String::fromUTF8(utf8); };

    styleToolbarButton(parent, resetButton, text(master ? table.masterResetTooltip : table.stemResetTooltip), false);
    for (const auto& t : table.toggles)
    {
        // Controls are allocated singly because JUCE components can't be copied or moved and the
        // parent refers to them by address, which must not change when the vector grows.
        auto button = std::make_unique<juce::TextButton>(t.text);
        styleToolbarToggle(parent, *button, text(master ? t.masterTooltip : t.stemTooltip));
        toggles.push_back(std::move(button));
    }
    if (hasPresets())
    {
        styleSectionLabel(parent, presetLabel, "PRESETS");
        styleComboBox(parent, presetBox);
        // JUCE keeps id 0 for no selection, so ids start at 1. The first entry is the PRESETS
        // heading, which is what the box shows at rest.
        for (int i = 0; i < (int) table.presets.size(); ++i)
            presetBox.addItem(table.presets[(size_t) i], i + 1);
        presetBox.setSelectedId(1, juce::dontSendNotification);
    }
    for (const auto& s : table.selectors)
    {
        auto selector = std::make_unique<Selector>();
        styleSectionLabel(parent, selector->label, s.label);
        styleComboBox(parent, selector->box);
        // Items get ids from 1 upwards while the field stores an index from 0: load() adds one and
        // read() takes it off again.
        selector->box.addItemList(s.items(), 1);
        selectors.push_back(std::move(selector));
    }
    // Added without being made visible; setShown() decides when it appears.
    parent.addChildComponent(display);
    for (const auto& k : table.knobs)
    {
        auto knob = std::make_unique<Knob>();
        setupKnob(parent, knob->label, knob->slider, k.name, text(master ? k.masterTooltip : k.stemTooltip));
        knob->slider.setTextValueSuffix(k.suffix);
        // A master page doesn't take its ranges from the table here, so changing a minimum,
        // maximum or step in a row affects stem pages only as far as this constructor goes.
        if (!master)
        {
            // The range comes first because JUCE works out the skew from the range in force. For
            // LOW CUT, 0 to 2000 with a mid-point of 200 gives log(0.5) / log(0.1), about 0.3.
            // Rows with 0 skip this, since a mid-point at or below the minimum has no usable skew.
            knob->slider.setRange(k.minimum, k.maximum, k.step);
            if (k.midPoint > 0.0)
                knob->slider.setSkewFactorFromMidPoint(k.midPoint);
        }
        knobs.push_back(std::move(knob));
    }
}

void Page::setShown(bool shown)
{
    resetButton.setVisible(shown);
    for (auto& t : toggles)
        t->setVisible(shown);
    // The label and box exist even on a page without presets, where they were never styled or
    // filled, so they must stay hidden there.
    presetLabel.setVisible(shown && hasPresets());
    presetBox.setVisible(shown && hasPresets());
    for (auto& s : selectors)
    {
        s->label.setVisible(shown);
        s->box.setVisible(shown);
    }
    display.setVisible(shown);
    for (auto& k : knobs)
    {
        k->label.setVisible(shown);
        k->slider.setVisible(shown);
    }
}

// Cuts strips off the top of area in turn: toolbar, display, selector row if there is one, then
// the knobs. Each step works on what the one before left, so reordering them moves the controls.
void Page::layout(juce::Rectangle<int> area)
{
    using mixpanel::placeInRow;
    auto toolbar = area.removeFromTop(28);
    placeInRow(toolbar, resetButton, table.resetWidth);
    for (size_t i = 0; i < toggles.size(); ++i)
    {
        toolbar.removeFromLeft(4);
        placeInRow(toolbar, *toggles[i], table.toggles[i].width);
    }
    if (hasPresets())
    {
        toolbar.removeFromLeft(8);
        presetLabel.setBounds(toolbar.removeFromLeft(48));
        placeInRow(toolbar, presetBox, table.presetBoxWidth);
    }

    area.removeFromTop(6);
    // The display takes a share of the height left after the toolbar, within limits. With 366
    // pixels left, the compressor gets 366 / 4 = 91, while the delay's 366 / 5 = 73 is raised to
    // its minimum of 78.
    const int displayHeight = juce::jlimit(table.displayMinimum, table.displayMaximum, area.getHeight() / table.displayDivisor);
    display.setBounds(area.removeFromTop(displayHeight));
    area.removeFromTop(table.unit == Unit::Compressor ? 6 : 4);
    // Without selectors no strip is cut, so the knobs move up instead of leaving a blank row.
    if (!selectors.empty())
    {
        auto row = area.removeFromTop(28);
        for (size_t i = 0; i < selectors.size(); ++i)
        {
            const auto& s = table.selectors[i];
            row.removeFromLeft(s.gapBefore);
            selectors[i]->label.setBounds(row.removeFromLeft(s.labelWidth));
            placeInRow(row, selectors[i]->box, s.boxWidth);
        }
    }
    for (auto& k : knobs)
        mixpanel::layoutKnobRow(area, k->label, k->slider);
}

// Nothing is notified, so filling the controls doesn't set off the owner's change handlers.
// Sliders round to their step, so a control can differ slightly from the field it shows.
void Page::load(const StemFxParams& params)
{
    for (size_t i = 0; i < knobs.size(); ++i)
        knobs[i]->slider.setValue(params.*(table.knobs[i].field), juce::dontSendNotification);
    for (size_t i = 0; i < toggles.size(); ++i)
        toggles[i]->setToggleState(params.*(table.toggles[i].field), juce::dontSendNotification);
    for (size_t i = 0; i < selectors.size(); ++i)
        selectors[i]->box.setSelectedId(params.*(table.selectors[i].field) + 1, juce::dontSendNotification);
}

// Writes the fields named in this page's table and leaves the rest of params alone. All rows are
// stored, not just the one that changed, so the page must have been loaded from the same settings
// beforehand.
void Page::read(StemFxParams& params) const
{
    for (size_t i = 0; i < knobs.size(); ++i)
        params.*(table.knobs[i].field) = (float) knobs[i]->slider.getValue();
    for (size_t i = 0; i < toggles.size(); ++i)
        params.*(table.toggles[i].field) = toggles[i]->getToggleState();
    for (size_t i = 0; i < selectors.size(); ++i)
        params.*(table.selectors[i].field) =
            juce::jlimit(0, selectorMaxIndex(table.selectors[i]), selectors[i]->box.getSelectedId() - 1);
}
} // namespace unitpage
