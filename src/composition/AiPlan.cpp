/*
 * Pulls numbers from one source towards another, in place: the learned taste into a plan, and a
 * plan into a style. Applying a plan runs in a fixed order: blend the qualities, fill choices
 * still open, perhaps replace scale and family, then force the dark-night limits so that they hold
 * whatever came before. Blending is not repeatable, since a second call would pull the values
 * further.
 */
#include "composition/AiPlan.h"

#include "core/Scales.h"
#include "core/Lcg48.h"
#include "style/StyleProfile.h"
#include "style/UserTaste.h"

#include <algorithm>

namespace
{
float mix(float from, float to, float amount) { return (1.0f - amount) * from + amount * to; }

// Each of the style's choices has a stream of its own, so that one choice never shifts another.
float styleDraw(const StyleProfile& style, uint32_t k)
{
    Lcg48 rng(static_cast<uint32_t>(style.seed + k));
    return rng.nextFloat();
}

void appendSummary(juce::String& target, const juce::String& addition)
{
    target = target.isEmpty() ? addition : target + " | " + addition;
}
} // namespace

void AiPlan::blendWithTaste(const UserTaste& taste)
{
    if (taste.samples <= 0)
        return;

    // One take gives 0.068, raised to 0.08; ten give 0.14; from fifteen on the pull stays at 0.18.
    const float r = std::clamp(static_cast<float>(taste.samples) * 0.008f + 0.06f, 0.08f, 0.18f);
    energy = mix(energy, taste.energy, r);
    darkness = mix(darkness, taste.darkness, r);
    density = mix(density, taste.density, r);
    swing = mix(swing, taste.swing, r);
    leap = mix(leap, taste.leap, r);
    if (family.isEmpty() && taste.family.isNotEmpty())
        family = taste.family;
    tasteBlended = true;
    if (taste.summary.isNotEmpty())
        appendSummary(summary, taste.summary);
}

void applyAiPlanToStyle(StyleProfile& style, const AiPlan& plan, bool keepGenre)
{
    if (!plan.valid)
        return;

    // A plan energy of 0.9 and a style energy of 0.5 give 0.405 + 0.275 = 0.68. Leap alone leans
    // more to the plan than to the style.
    style.energy = 0.45f * plan.energy + 0.55f * style.energy;
    style.darkness = 0.45f * plan.darkness + 0.55f * style.darkness;
    style.density = 0.45f * plan.density + 0.55f * style.density;
    style.swing = 0.45f * plan.swing + 0.55f * style.swing;
    style.leap = 0.6f * plan.leap + 0.4f * style.leap;

    // A negative rhythm or contour means the style left it open; a value already chosen stays.
    if (style.rhythm < 0 && plan.rhythm >= 0)
        style.rhythm = plan.rhythm;
    if (style.contour < 0 && plan.contour >= 0)
        style.contour = plan.contour;

    if (plan.hookRepeat || style.darkNight)
        style.hookRepeat = true;
    else if (styleDraw(style, 3) < 0.35f)
        style.hookRepeat = false;

    // A named variant keeps its own scale.
    if (plan.scaleIndex >= 0 && styleDraw(style, 5) < 0.35f && !style.darkNight && style.variant.isEmpty())
        style.scaleKind = plan.scaleIndex;
    // Derived after the possible change above, so name and minor flag match the scale in use.
    style.scaleName = scaleKindName(style.scaleKind);
    style.isMinor = scaleHasMinorThird(style.scaleKind);

    if (plan.family.isNotEmpty() && !style.darkNight && !keepGenre && styleDraw(style, 7) < 0.4f)
        style.family = plan.family;

    // The clamps come after blending, which could have moved the values out of these ranges.
    if (style.darkNight)
    {
        style.family = "hiphop";
        style.density = std::clamp(style.density, 0.30f, 0.52f);
        style.energy = std::clamp(style.energy, 0.28f, 0.55f);
        style.darkness = std::clamp(style.darkness, 0.68f, 0.92f);
        style.leap = std::clamp(style.leap, 0.18f, 0.36f);
        style.hookRepeat = true;
        style.isMinor = true;
    }

    if (plan.summary.isNotEmpty())
        style.styleSummary = style.styleSummary.isEmpty() ? plan.summary : plan.summary + " | " + style.styleSummary;

    style.aiAssisted = true;
}
