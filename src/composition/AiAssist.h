#pragma once

#include "composition/AiPlan.h"
#include "core/ChartClimate.h"
#include "style/UserTaste.h"

#include <juce_core/juce_core.h>

#include <cstdint>

namespace AiAssist
{
// The plan made without any service: keyword weights of the request's texts, the genre
// climate and the seed, already blended with the taste. Pure and deterministic.
AiPlan planLocally(const juce::String& genre, const juce::String& emotion, const juce::String& reference,
                   const ChartClimate& climate, uint32_t seed, const UserTaste& taste);
} // namespace AiAssist
