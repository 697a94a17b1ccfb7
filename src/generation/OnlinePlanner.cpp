/*
 * Asks a chat service to vary a plan made on this machine, and falls back to that plan when no
 * usable answer comes. planOnlineAsync makes the local plan first, puts its rhythm and contour
 * into the prompt, posts the request from a worker thread and passes the reply to
 * mergeOnlineReply. The merge starts from a copy of the local plan and overwrites a field only
 * when the reply gives it in the right type. Nothing is kept between calls: key, address and model
 * are read from the environment when needed.
 */
#include "generation/OnlinePlanner.h"

#include "core/Lcg48.h"
#include "core/SafeJson.h"
#include "online/WebRequests.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>

namespace
{
juce::String apiKey()
{
    // A variable of blanks counts as set: the trimmed key is then empty.
    const auto own = juce::SystemStats::getEnvironmentVariable("ZARVIK_AI_API_KEY", {});
    // Blanks in the first variable therefore keep planning local even when OPENAI_API_KEY holds a
    // key.
    if (own.isNotEmpty())
        return own.trim();
    return juce::SystemStats::getEnvironmentVariable("OPENAI_API_KEY", {}).trim();
}

juce::String chatUrl()
{
    // The setting holds the base address only, since the path is appended here.
    return serviceAddressSetting("ZARVIK_AI_BASE_URL", "https://api.openai.com/v1") + "/chat/completions";
}

juce::String modelName()
{
    // Unlike the key, a name of blanks counts as not set, because it is trimmed before the test.
    const auto model = juce::SystemStats::getEnvironmentVariable("ZARVIK_AI_MODEL", {}).trim();
    return model.isNotEmpty() ? model : juce::String("gpt-4o-mini");
}

juce::String quoted(const juce::String& text)
{
    return "\"" + text + "\"";
}

// The service is told the local rhythm and contour as fixed values. mergeOnlineReply never reads
// those two back, so the local ones stand whatever the reply says.
juce::String promptFor(const juce::String& genre, const juce::String& emotion, const juce::String& reference,
                       uint32_t seed, const UserTaste& taste, const AiPlan& local)
{
    juce::String prompt { "Return ONLY compact JSON with keys: family, energy, darkness, density, swing, leap, "
                          "rhythm (0-7), contour (0-9), hookRepeat (bool), isMinor (bool), summary (short). You are "
                          "a beat-maker AI designing a UNIQUE variation (seed=" };
    prompt << juce::String(static_cast<juce::uint64>(seed)) << ") for genre=" << quoted(genre)
           << " emotion=" << quoted(emotion) << " reference=" << quoted(reference) << ". rhythm MUST be "
           << juce::String(local.rhythm) << " and contour MUST be " << juce::String(local.contour)
           << ". Make this take clearly different from a typical loop in the same genre.";
    if (taste.samples > 0)
        prompt << " Softly bias toward user taste (genre=" << taste.genre << " family=" << taste.family
               << ") without repeating the same hook every time.";
    return prompt;
}

juce::String requestBody(const juce::String& prompt)
{
    auto message = [](const char* role, const juce::String& content) {
        auto* object = new juce::DynamicObject();
        object->setProperty("role", role);
        object->setProperty("content", content);
        return juce::var(object);
    };
    juce::Array<juce::var> messages;
    messages.add(message("system", "You design varied beat/melody parameters. Each seed must feel distinct. JSON only."));
    messages.add(message("user", prompt));
    auto* body = new juce::DynamicObject();
    body->setProperty("model", modelName());
    body->setProperty("messages", messages);
    body->setProperty("temperature", 1.15);
    // Quotes inside the genre, emotion or reference are escaped here, as part of the JSON text;
    // promptFor puts them in unchanged.
    return juce::JSON::toString(juce::var(body), true);
}

// Numbers from the service stay inside the ranges the local planner draws from.
void takeNumber(const juce::var& answer, const char* key, float& value, float low, float high)
{
    const auto given = answer[key];
    // Only real JSON numbers count: a missing key, a boolean or text such as "0.7" leaves the
    // local value. An energy of 1.7 with the range 0.15 to 0.98 becomes 0.98.
    if (given.isInt() || given.isInt64() || given.isDouble())
    {
        const auto number = static_cast<double>(given);
        if (std::isfinite(number))
            value = static_cast<float>(std::clamp(number, static_cast<double>(low), static_cast<double>(high)));
    }
}

void takeFlag(const juce::var& answer, const char* key, bool& value)
{
    if (answer[key].isBool())
        value = static_cast<bool>(answer[key]);
}

juce::String cappedText(const juce::var& value, int maxLength)
{
    // The second trim removes a blank that the cut can leave at the end. Anything but text gives
    // an empty string, which the merge treats as not given.
    return value.isString() ? value.toString().trim().substring(0, maxLength).trim() : juce::String();
}
} // namespace

namespace AiAssist
{
bool isOnlineAvailable()
{
    return apiKey().isNotEmpty();
}

AiPlan mergeOnlineReply(const AiPlan& localPlan, const juce::String& replyText, uint32_t seed,
                        const UserTaste& taste)
{
    const auto reply = safe_json::parse(replyText);
    const auto choices = reply.isObject() ? reply["choices"] : juce::var();
    if (!choices.isArray() || choices.size() == 0)
        return localPlan;
    auto content = choices[0]["message"]["content"].toString().trim();
    // A fenced answer is cut to its outermost braces, so a fence around {"energy":0.7} leaves just
    // the object. Without a pair of braces the text stays as it is and has to pass the object test
    // below.
    if (content.contains("```"))
    {
        const int open = content.indexOfChar('{');
        const int close = content.lastIndexOfChar('}');
        if (open >= 0 && open < close)
            content = content.substring(open, close + 1);
    }
    const auto answer = safe_json::parse(content);
    if (!answer.isObject())
        return localPlan;

    auto plan = localPlan;
    // Set once the content is an object, even if none of its fields turn out usable; the returns
    // above leave the local plan's flag alone.
    plan.usedOnline = true;
    const auto family = cappedText(answer["family"], 48);
    // The draw is seeded from the plan's seed alone and used for this one decision. A family from
    // the service replaces the local one only when the draw is below 0.45.
    Lcg48 familyDraw(static_cast<uint32_t>(seed + 11u));
    if (family.isNotEmpty() && familyDraw.nextFloat() < 0.45f)
        plan.family = family;
    takeNumber(answer, "energy", plan.energy, 0.15f, 0.98f);
    takeNumber(answer, "darkness", plan.darkness, 0.10f, 0.95f);
    takeNumber(answer, "density", plan.density, 0.22f, 0.95f);
    takeNumber(answer, "swing", plan.swing, 0.0f, 0.40f);
    takeNumber(answer, "leap", plan.leap, 0.12f, 0.92f);
    takeFlag(answer, "hookRepeat", plan.hookRepeat);
    takeFlag(answer, "isMinor", plan.isMinor);
    const auto summary = cappedText(answer["summary"], 200);
    // Must follow the family choice, because the fallback text names the family. A summary "Dark
    // keys" becomes "Composition: Dark keys".
    if (summary.isNotEmpty())
        plan.summary = summary.startsWithIgnoreCase("AI") ? summary : "Composition: " + summary;
    else
        plan.summary = "Composition (online) " + plan.family;
    // Taste is blended into the merged values, so this comes after every field taken from the
    // reply.
    plan.blendWithTaste(taste);
    return plan;
}

void planOnlineAsync(const juce::String& genre, const juce::String& emotion, const juce::String& reference,
                     const ChartClimate& climate, uint32_t seed, const UserTaste& taste,
                     std::function<void(const AiPlan&)> callback)
{
    // Copies the callback and plan into the posted message, so both outlive the worker. The path
    // without a key goes through it too, so the callback does not run before planOnlineAsync has
    // posted it.
    auto deliver = [callback](const AiPlan& plan) {
        juce::MessageManager::callAsync([callback, plan] {
            if (callback)
                callback(plan);
        });
    };
    const auto key = apiKey();
    if (key.isEmpty())
    {
        deliver(planLocally(genre, emotion, reference, climate, seed, taste));
        return;
    }
    // Captures by value: the arguments are references that may be gone before the worker reads
    // them.
    juce::Thread::launch([=] {
        // Made before any check or request, since the prompt needs its rhythm and contour and each
        // failure below delivers it.
        const auto local = planLocally(genre, emotion, reference, climate, seed, taste);
        const auto url = chatUrl();
        // The key goes to an https service only (or to this machine).
        if (!isSecureOrLoopbackUrl(url))
        {
            deliver(local);
            return;
        }
        HttpExchangeOptions options;
        options.method = "POST";
        options.headers = "Authorization: Bearer " + key + "\r\nContent-Type: application/json\r\n";
        options.postBody = requestBody(promptFor(genre, emotion, reference, seed, taste, local));
        // These limits bound how long the worker waits and how much it reads: 12 seconds to
        // connect, 20 in total and 256 KiB of reply.
        options.connectTimeoutMs = 12000;
        options.totalTimeoutMs = 20000;
        options.maxBytes = 262144;
        const auto reply = exchangeText(url, options);
        // Only the connection is tested here. An error body from the service has to fail the
        // choices test in mergeOnlineReply to end as the local plan.
        deliver(reply.connected ? mergeOnlineReply(local, reply.body, seed, taste) : local);
    });
}
} // namespace AiAssist
