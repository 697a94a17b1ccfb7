/*
 * Turns the profile.json that the learning passes keep for a genre into a climate. The checks run
 * from coarse to fine: a wrong file gives a default climate, a profile without audio hands back
 * just its count, an out-of-range measurement discards the whole result, and a doubtful key is
 * dropped alone.
 */
#include "generation/AudioProfileClimate.h"

#include "core/SafeJson.h"
#include "generation/AudioLearning.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace
{
// The fallback covers an absent property; a stored value is converted as it stands, so callers
// check its range.
float readFloat(const juce::var& profile, const char* name, float fallback)
{
    const juce::var v = profile[name];
    return v.isVoid() ? fallback : static_cast<float>(static_cast<double>(v));
}

bool inRange(float x, float lo, float hi) { return std::isfinite(x) && x >= lo && x <= hi; }
} // namespace

ChartClimate climateFromAudioProfile(const juce::String& genreId)
{
    if (genreId.isEmpty() || genreId.containsAnyOf("/\\."))
        return {};

    // The pass on a pool thread replaces the file whole, so a read sees an old or a new profile.
    const juce::File file = audioLearningFolderFor(genreId).getChildFile("profile.json");
    const juce::var profile = file.existsAsFile() ? safe_json::parseFile(file) : juce::var();
    // The family check also catches a genre whose name is not a safe folder name: its lookup lands
    // in trap's folder, where the stored family differs.
    if (!profile.isObject() || static_cast<int>(profile["schema"]) != 2 || profile["family"].toString() != genreId)
        return {};

    ChartClimate climate;
    const juce::var countVar = profile["audioCount"];
    const int64_t count = countVar.isVoid() ? 0 : static_cast<int64_t>(static_cast<juce::int64>(countVar));
    if (count <= 0)
    {
        climate.audioCount = static_cast<int32_t>(std::max<int64_t>(count, std::numeric_limits<int32_t>::min()));
        return climate;
    }

    const float bpm = readFloat(profile, "bpm", 0.0f);
    const float tempoConfidence = readFloat(profile, "tempoConfidence", 0.0f);
    const float density = readFloat(profile, "density", 0.5f);
    // NaN fails inRange as well. The cap on count keeps the int32_t cast below lossless.
    if (count > 1000000 || !inRange(bpm, 0.0f, 200.0f) || !inRange(tempoConfidence, 0.0f, 1.0f)
        || !inRange(density, 0.2f, 0.8f))
        return {};

    climate.valid = true;
    climate.audioCount = static_cast<int32_t>(count);
    climate.family = genreId;
    climate.bpm = bpm;
    climate.tempoConfidence = tempoConfidence;
    climate.density = density;
    climate.energy = density;
    // An edited brightness outside 0..1 must not push the darkness out of its range.
    const float brightness = readFloat(profile, "brightness", 0.5f);
    climate.darkness = std::isfinite(brightness) ? std::clamp(1.0f - brightness, 0.0f, 1.0f) : 0.5f;
    climate.key = profile["key"].isVoid() ? -1 : static_cast<int32_t>(profile["key"]);
    climate.keyConfidence = readFloat(profile, "keyConfidence", 0.0f);
    climate.keyIsMinor = static_cast<bool>(profile["minor"]);
    climate.scaleHint = -1;
    climate.summary = juce::String(climate.audioCount) + " stored references; measured tempo/rhythm/harmony";

    // Tempo and density stay valid here: key 5 at confidence 0.15 becomes key -1 at confidence 0.
    if (climate.key < 0 || climate.key > 11 || !inRange(climate.keyConfidence, 0.2f, 1.0f))
    {
        climate.key = -1;
        climate.keyConfidence = 0.0f;
    }
    return climate;
}
