/*
 * Finds the tuning of an 808 sample from records in two JSON files, or from the file name when no
 * record fits. instance() loads the defaults and then the cache into two maps, one keyed by
 * normalised path and one by lower-case name or stem. lookup() tries the path, then the stem, then
 * hands the stem to rootNoteFromFileName(). One recursive mutex guards both maps and the loaded
 * flag. foldIntoUsableRange() stands apart from the store and works on plain numbers.
 */
#include "beat/Eight08Calibration.h"

#include "core/AppFolders.h"
#include "core/SafeJson.h"

#include <algorithm>

namespace
{
struct NoteName
{
    const char* text;
    int pitchClass;
};

// Sharps and flats after their naturals: at one position the later, longer name wins.
constexpr NoteName noteNames[] = {
    { "c", 0 },  { "c#", 1 }, { "db", 1 },  { "d", 2 },  { "d#", 3 }, { "eb", 3 },  { "e", 4 },  { "f", 5 },  { "f#", 6 },
    { "gb", 6 }, { "g", 7 },  { "g#", 8 },  { "ab", 8 }, { "a", 9 },  { "a#", 10 }, { "bb", 10 }, { "b", 11 },
};

// Cuts at either separator, then drops just the last extension: "Kits\Deep.v2.wav" becomes
// "deep.v2".
juce::String fileStem(const juce::String& path)
{
    const auto fileName = path.fromLastOccurrenceOf("/", false, false).fromLastOccurrenceOf("\\", false, false);
    const auto stem = fileName.containsChar('.') ? fileName.upToLastOccurrenceOf(".", false, false) : fileName;
    return stem.toLowerCase();
}

// Held to a range that converts to float and int exactly; a NaN counts as missing.
float numberOr(const juce::var& v, float otherwise)
{
    return static_cast<float>(safe_json::clampedNumber(v, -1.0e6, 1.0e6, otherwise));
}

// Numbers count as flags too, nonzero being true; text such as "true" falls back to the default.
bool boolOr(const juce::var& v, bool otherwise)
{
    if (v.isBool() || v.isInt() || v.isInt64() || v.isDouble())
        return static_cast<bool>(v);
    return otherwise;
}

juce::String textOr(const juce::var& v, const juce::String& otherwise)
{
    return v.isString() ? v.toString() : otherwise;
}

int midiNote(float value)
{
    return static_cast<int>(std::clamp(value, 0.0f, 127.0f));
}

// Records come from files anyone can edit: every number is held to what the sample bank
// and the low-end fold can use.
Eight08Calibration recordFrom(const juce::var& element, bool defaults)
{
    Eight08Calibration r;
    r.path = textOr(element["path"], {});
    if (r.path.isEmpty())
        r.path = textOr(element["file"], {});
    r.name = textOr(element["name"], {});
    r.rootNote = midiNote(numberOr(element["rootNote"], 36.0f));
    r.fineTuneCents = std::clamp(numberOr(element["fineTuneCents"], 0.0f), -100.0f, 100.0f);
    r.usableLow = midiNote(numberOr(element["usableLow"], 24.0f));
    r.usableHigh = midiNote(numberOr(element["usableHigh"], 48.0f));
    r.prefersGlide = boolOr(element["prefersGlide"], false);
    r.manualOverride = boolOr(element["manualOverride"], false);
    r.confidence = std::clamp(numberOr(element["confidence"], defaults ? 0.5f : 0.8f), 0.0f, 1.0f);
    r.source = textOr(element["source"], {});
    if (r.source.isEmpty())
        r.source = defaults ? "default" : "cache";
    return r;
}
} // namespace

juce::String normaliseCalibrationPath(const juce::String& path)
{
    return path.toLowerCase().replaceCharacter('\\', '/');
}

Eight08CalibrationStore& Eight08CalibrationStore::instance()
{
    static Eight08CalibrationStore store;
    store.ensureLoaded();
    return store;
}

juce::File Eight08CalibrationStore::defaultsFile()
{
    return findProgramResourceFile("Eight08Calibration/defaults.json");
}

juce::File Eight08CalibrationStore::cacheFile()
{
    const auto documents = userDocumentsAppFolder();
    if (documents == juce::File())
        return {};
    return documents.getChildFile("Eight08Calibration").getChildFile("cache.json");
}

void Eight08CalibrationStore::ensureLoaded()
{
    const std::lock_guard<std::recursive_mutex> guard(lock);
    if (loaded)
        return;
    // Set before reading, so a missing or unreadable file is not tried again on later calls. The
    // cache comes second because later records replace earlier ones under the same key. loadFile()
    // takes the lock again, which needs the mutex to be recursive.
    loaded = true;
    loadFile(defaultsFile(), true);
    loadFile(cacheFile(), false);
}

void Eight08CalibrationStore::loadFile(const juce::File& file, bool defaults)
{
    if (file == juce::File() || !file.existsAsFile())
        return;
    const auto json = safe_json::parseFile(file);
    if (!json.isObject())
        return;
    const auto* samples = json["samples"].getArray();
    if (samples == nullptr)
        return;

    const std::lock_guard<std::recursive_mutex> guard(lock);
    for (const auto& element : *samples)
    {
        if (!element.isObject())
            continue;
        const auto record = recordFrom(element, defaults);
        if (record.path.isEmpty() && record.name.isEmpty())
            continue;
        // A record without a path is filed under its name, which lookup() can then match as if it
        // were a path.
        const auto key = normaliseCalibrationPath(record.path.isNotEmpty() ? record.path : record.name);
        const auto existing = byPath.find(key);
        // Under one path key, a manual record gives way just to another manual one. The skip comes
        // before both writes, so neither map takes the rejected record.
        if (existing != byPath.end() && existing->second.manualOverride && !record.manualOverride)
            continue;
        byPath[key] = record;
        const auto stem = fileStem(record.path);
        if (stem.isNotEmpty())
            byName[stem] = record;
        if (record.name.isNotEmpty())
            byName[record.name.toLowerCase()] = record;
    }
}

Eight08Calibration Eight08CalibrationStore::lookup(const juce::String& path)
{
    const std::lock_guard<std::recursive_mutex> guard(lock);
    Eight08Calibration assumed;
    if (path.isEmpty())
        return assumed;
    if (const auto found = byPath.find(normaliseCalibrationPath(path)); found != byPath.end())
        return found->second;
    const auto stem = fileStem(path);
    if (const auto found = byName.find(stem); found != byName.end())
        return found->second;

    // A guess changes root, glide, confidence and source; without one the result keeps root 36 and
    // the source "assumed_c2".
    assumed.path = path;
    assumed.name = stem;
    const auto guess = rootNoteFromFileName(stem);
    if (guess.found)
    {
        assumed.rootNote = guess.rootNote;
        assumed.prefersGlide = stem.contains("slide") || stem.contains("glide");
        assumed.confidence = 0.55f;
        assumed.source = "filename";
    }
    return assumed;
}

// The reload happens in ensureLoaded(), which instance() calls; a lookup through a reference taken
// earlier finds empty maps until then.
void Eight08CalibrationStore::resetForTesting()
{
    const std::lock_guard<std::recursive_mutex> guard(lock);
    byPath.clear();
    byName.clear();
    loaded = false;
}

// Looks for each spelling in the table and keeps the rightmost valid match, so "c1_f2" gives 5 +
// 12 * 2 + 12 = 41. Turning "-" into "_" makes "c-1" read as octave 1, not minus one.
RootNoteGuess rootNoteFromFileName(const juce::String& name)
{
    const auto t = name.toLowerCase().replace("-", "_");
    const int length = t.length();
    int bestPosition = -1;
    int result = -1;
    for (const auto& note : noteNames)
    {
        const int noteLength = static_cast<int>(std::strlen(note.text));
        for (int g = t.indexOf(note.text); g >= 0; g = t.indexOf(g + 1, note.text))
        {
            const int e = g + noteLength;
            if (e >= length)
                continue;
            int digits = -1;
            if ((t[e] == '_' || t[e] == ' ') && e + 1 < length && juce::CharacterFunctions::isDigit(t[e + 1]))
                digits = e + 1;
            else if (juce::CharacterFunctions::isDigit(t[e]))
                digits = e;
            if (digits < 0)
                continue;
            // A letter in front means the match is the tail of a word or of a flat: in "db1" the
            // "b1" is refused here, and "db" yields 1 + 12 + 12 = 25.
            if (g > 0 && juce::CharacterFunctions::isLetter(t[g - 1]))
                continue;
            int end = digits;
            while (end < length && juce::CharacterFunctions::isDigit(t[end]))
                ++end;
            const auto octaveText = t.substring(digits, end);
            if (octaveText.length() > 2)
                continue; // three or more digits are never an octave 0..8
            const int octave = octaveText.getIntValue();
            if (octave < 0 || octave > 8 || g < bestPosition)
                continue;
            bestPosition = g;
            result = note.pitchClass + 12 * octave + 12;
        }
    }
    // Accepts C0 (12) up to C4 (60). A rightmost match above that, such as "d4" at 62, means no
    // guess at all, even if an earlier note in the name was in range.
    if (result >= 12 && result <= 60)
        return { true, result };
    return {};
}

// The bounds may come in either order. The divisions count the octaves needed: 11 with a low bound
// of 24 gives 12 / 12 + 1 = 2, so 35. A range narrower than an octave may have no place for the
// pitch: 24 into 30..34 goes up to 36, back down to 24, and the final clamp makes it 30, a
// different note name.
int foldIntoUsableRange(int pitch, int usableLow, int usableHigh)
{
    const int lo = std::clamp(std::min(usableLow, usableHigh), 12, 72);
    const int hi = std::clamp(std::max(usableLow, usableHigh), 12, 84);
    if (pitch < lo)
        pitch += 12 * ((lo - pitch - 1) / 12 + 1);
    if (pitch > hi)
        pitch -= 12 * ((pitch - hi - 1) / 12 + 1);
    return std::clamp(std::clamp(pitch, lo, hi), 0, 127);
}
