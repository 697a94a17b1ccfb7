#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

struct UserTaste;
struct StyleProfile;

// The musical intentions one composition follows. The start values are the ones the
// local planner begins from; a plan whose valid is false stands for "no plan", and the
// composer then plans locally.
struct AiPlan
{
    bool valid = true;
    juce::String summary;
    float energy = 0.72f;
    float darkness = 0.55f;
    float density = 0.70f;
    float swing = 0.16f;
    float leap = 0.50f;
    int32_t rhythm = 1;     // rhythm template 0..7
    int32_t contour = 1;    // melodic contour 0..9
    bool hookRepeat = true;
    int32_t scaleIndex = -1; // ScaleKind 0..7, -1 = no preference
    bool isMinor = true;
    juce::String family;     // catalogue genre id of the aimed-at family
    bool usedOnline = false;
    bool tasteBlended = false;

    // Moves the plan towards what the user tends to compose; the more learned takes,
    // the stronger the pull (8 % up to 18 %).
    void blendWithTaste(const UserTaste& taste);
};

// Folds a valid plan into the style the composer works from. keepGenre is set when the
// user named a genre, so the plan's family may not replace it.
void applyAiPlanToStyle(StyleProfile& style, const AiPlan& plan, bool keepGenre);
