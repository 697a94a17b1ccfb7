#include "sound/KitPitchCache.h"

#include "core/AppFolders.h"

#include <cmath>
#include <cstring>

namespace
{
// Raised whenever the estimate itself changes, so that old results are analysed again.
constexpr const char* storeHeader = "kit pitch estimates 1";

// The estimate's exact bits, so that a cached result tunes a sample exactly as a fresh one.
juce::String pitchBits(double pitch)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &pitch, sizeof bits);
    return juce::String::toHexString((juce::int64) bits).paddedLeft('0', 16);
}

double pitchFromBits(const juce::String& hex)
{
    const auto bits = (uint64_t) hex.getHexValue64();
    double pitch = 0.0;
    std::memcpy(&pitch, &bits, sizeof pitch);
    return pitch;
}
} // namespace

juce::File KitPitchCache::storeFile() { return userAppDataFolder().getChildFile("kit_pitch_cache.txt"); }

void KitPitchCache::loadOnce()
{
    if (loaded)
        return;
    loaded = true;
    juce::StringArray lines;
    lines.addLines(storeFile().loadFileAsString());
    if (lines.isEmpty() || lines[0] != storeHeader)
        return;
    for (int i = 1; i < lines.size(); ++i)
    {
        // path, size, modification time in ms, found, pitch bits; a damaged line is skipped.
        const auto fields = juce::StringArray::fromTokens(lines[i], "\t", "");
        if (fields.size() != 5 || fields[0].isEmpty())
            continue;
        Entry entry;
        entry.size = fields[1].getLargeIntValue();
        entry.modified = fields[2].getLargeIntValue();
        entry.estimate.found = fields[3] == "1";
        entry.estimate.pitch = pitchFromBits(fields[4]);
        if (!std::isfinite(entry.estimate.pitch))
            continue;
        entries[fields[0]] = entry;
    }
}

PitchEstimate KitPitchCache::estimateFor(const juce::File& file, const juce::AudioBuffer<float>& buffer,
                                         double sampleRate)
{
    loadOnce();
    const auto path = file.getFullPathName();
    const auto size = file.getSize();
    const auto modified = file.getLastModificationTime().toMilliseconds();
    if (const auto found = entries.find(path);
        found != entries.end() && found->second.size == size && found->second.modified == modified)
        return found->second.estimate;

    Entry entry { size, modified, estimateSamplePitch(buffer, sampleRate) };
    entries[path] = entry;
    changed = true;
    return entry.estimate;
}

void KitPitchCache::save()
{
    if (!changed)
        return;
    juce::String text;
    text << storeHeader << "\n";
    for (const auto& [path, entry] : entries)
        if (!path.containsAnyOf("\t\r\n"))
            text << path << "\t" << entry.size << "\t" << entry.modified << "\t"
                 << (entry.estimate.found ? "1" : "0") << "\t" << pitchBits(entry.estimate.pitch) << "\n";
    // A failed write only costs the next start its analysis; the program never waits on it.
    const auto store = storeFile();
    if (store.getParentDirectory().createDirectory() && store.replaceWithText(text, false, false, "\n"))
        changed = false;
}

void KitPitchCache::clear()
{
    entries.clear();
    loaded = false;
    changed = false;
}
