#pragma once

#include "composition/AiAssist.h"

#include <functional>

namespace AiAssist
{
// True when an API key for the chat service is set ("ZARVIK_AI_API_KEY", else
// "OPENAI_API_KEY", trimmed).
bool isOnlineAvailable();

// Plans through the chat service on a short-lived worker and delivers the plan on the
// message thread, exactly once per call; every failure delivers the local plan.
void planOnlineAsync(const juce::String& genre, const juce::String& emotion, const juce::String& reference,
                     const ChartClimate& climate, uint32_t seed, const UserTaste& taste,
                     std::function<void(const AiPlan&)> callback);

// The local plan with the chat service's reply content merged in (the worker's last step;
// kept apart so that the reply rules can be read in one place).
AiPlan mergeOnlineReply(const AiPlan& localPlan, const juce::String& replyText, uint32_t seed,
                        const UserTaste& taste);
} // namespace AiAssist
