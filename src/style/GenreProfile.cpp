/*
 * Builds the musical defaults of a genre from a constant table of compact text rows and lays an
 * optional JSON file over them. A request is mapped to a row by toGenreId, the row is expanded
 * into a full profile, and applyJson then writes the file's keys into that copy and clamps the
 * result. The scalar readers touch a field only when the JSON value has a usable type, so the
 * row's value shows through otherwise. Nothing is kept here between calls: each load looks for the
 * file again and returns a profile by value.
 */
#include "style/GenreProfile.h"

#include "core/AppFolders.h"
#include "core/SafeJson.h"
#include "style/GenreCatalogue.h"

#include <algorithm>
#include <cmath>

namespace
{
// A constexpr counterpart of DrumTraits. A juce::String member cannot live in a constexpr table,
// so the pocket stays a plain text pointer until profileFromRow converts it.
struct DrumRow
{
    const char* pocket;
    float hatOpenRate;
    bool hatRolls;
    bool hatTicks;
    int hatGrid;
    float swing;
};

// One built-in profile. Lists are "|"-separated: progressions as name and four degree
// digits, pool entries as category and weight, overlays as id and their numbers in
// field order.
struct BuiltinRow
{
    const char* id;
    const char* aliases;
    float bpmMin, bpmMax, bpmDefault;
    const char* modes;
    const char* progressions;
    std::array<int, 4> phraseLengths;
    MelodyTraits melody;
    DrumRow drums;
    const char* bassRole;
    const char* instrumentHints;
    const char* instrumentPool;
    ArrangementTraits arrangement;
    CompingParams comping;
    const char* emotionOverlays;
    const char* artistOverlays;
};

// Shared by the rows that set no comping of their own. Its maxLayers is 0, while the drill,
// ukdrill and trap rows carry their own values with maxLayers 3.
constexpr CompingParams defaultComping {};

// Row 0 has to stay "generic", because builtinGenreProfile falls back to it by position; the other
// rows are found by exact id, so their order is free. The braces fill fields by position: moving
// or inserting a float in BuiltinRow or in one of the trait structs shifts values silently in the
// rows, since the neighbours are floats too.
static constexpr BuiltinRow builtinRows[] = {
    { "generic", "generic|unknown", 90.0f, 130.0f, 110.0f, "Natural Minor|Major",
      "i-VI-III-VII 0536|I-V-vi-IV 0453", { 2, 4, 4, 8 },
      { 0.55f, 0.45f, 0.4f, 0.4f, 0.4f, 0.25f, 12.0f, 0.35f, 0.08f, 0.2f, false },
      { "backbeat", 0.15f, false, false, 16, 0.12f }, "root_follow", "pad|piano|lead", "",
      { 0.15f, 0.12f, 0.4f, 0.1f, 0.12f, 0.18f, 0.35f, 0.4f }, defaultComping, "", "" },
    { "house", "house|techno|deep house|deep", 118.0f, 130.0f, 124.0f, "Mixolydian|Major|Natural Minor",
      "i-VI-III-VII 0536|I-V-vi-IV 0453|i-VII-VI-VII 0656", { 4, 4, 8, 8 },
      { 0.58f, 0.6f, 0.35f, 0.3f, 0.35f, 0.22f, 14.0f, 0.3f, 0.06f, 0.12f, false },
      { "four_on_floor", 0.85f, false, false, 16, 0.0f }, "pulse", "pad|pluck|arp|lead",
      "lead 1.4|pad 1.3|pluck 1.1|keys 0.9|piano 0.8|bell 0.5|texture 0.7|organ 0.4",
      { 0.1f, 0.08f, 0.25f, 0.15f, 0.12f, 0.18f, 0.15f, 0.15f }, defaultComping,
      "euphoric 1.05 1.1 -0.15 -0.05 1.05", "" },
    { "country", "country|folk|americana|bluegrass", 100.0f, 130.0f, 116.0f, "Major|Mixolydian|Dorian",
      "I-V-vi-IV 0453|I-IV-V-I 0340|I-V-IV-V 0434", { 2, 4, 4, 8 },
      { 0.4f, 0.55f, 0.32f, 0.22f, 0.25f, 0.3f, 12.0f, 0.28f, 0.04f, 0.25f, false },
      { "backbeat", 0.28f, false, false, 8, 0.1f }, "root_follow", "guitar|piano|strings",
      "guitar 2.4|piano 0.6|strings 0.4|pad 0.2",
      { 0.08f, 0.06f, 0.3f, 0.06f, 0.05f, 0.1f, 0.7f, 0.2f }, defaultComping, "", "" },
    { "rnb", "rnb|r&b|r and b|soul|quiet storm", 70.0f, 100.0f, 84.0f, "Dorian|Natural Minor|Major",
      "i-III-IV-i 0340|i-VI-III-iv 0534|i-III-i-IV 0304", { 2, 4, 4, 8 },
      { 0.44f, 0.48f, 0.42f, 0.38f, 0.35f, 0.36f, 12.0f, 0.32f, 0.14f, 0.28f, false },
      { "backbeat", 0.16f, false, true, 8, 0.28f }, "root_follow", "rhodes|pad|guitar|strings",
      "ep 1.7|piano 1.4|keys 1.2|pad 1.1|guitar 0.9|strings 0.8|bell 0.4|organ 0.5|ambient 0.45",
      { 0.2f, 0.16f, 0.52f, 0.12f, 0.12f, 0.2f, 0.3f, 0.55f }, defaultComping,
      "romantic 0.85 0.75 -0.05 0.08 0.85|sensual 0.8 0.7 0 0.1 0.8", "" },
    { "boombap", "boombap|boom bap|boom-bap|90s rap|old school rap", 82.0f, 98.0f, 90.0f,
      "Dorian|Natural Minor|Pentatonic Minor", "i-VI-III-VII 0536|i-III-IV-i 0340|i-VII-i-VI 0605", { 4, 4, 8, 8 },
      { 0.42f, 0.5f, 0.35f, 0.35f, 0.35f, 0.4f, 11.0f, 0.28f, 0.1f, 0.3f, false },
      { "boom_bap", 0.08f, false, false, 8, 0.32f }, "walking", "piano|rhodes|strings|pad",
      "ep 1.8|piano 1.5|keys 1.2|pad 1.0|strings 0.9|sample 0.7|ambient 0.5|guitar 0.3",
      { 0.18f, 0.25f, 0.5f, 0.1f, 0.12f, 0.28f, 0.35f, 0.5f }, defaultComping,
      "nostalgic 0.9 0.85 0.05 0.05 0.9", "" },
    { "drill", "drill|drill rap", 138.0f, 150.0f, 144.0f, "Phrygian|Natural Minor|Harmonic Minor",
      "i-VII-VI-VII 0656|i-bII-i-VII 0106|i-VI-i-VII 0506|i-VII-i-VI 0605", { 1, 2, 2, 4 },
      { 0.42f, 0.62f, 0.32f, 0.48f, 0.72f, 0.48f, 9.0f, 0.28f, 0.14f, 0.14f, true },
      { "drill_stutter", 0.06f, true, true, 16, 0.08f }, "808_sustain", "bells|pluck|keys|pad",
      "bell 1.5|pluck 1.4|keys 1.2|lead 0.9|pad 0.85|texture 1.0|ambient 0.75|mallet 0.55|strings 0.45|ep 0.35|"
      "piano 0.2",
      { 0.32f, 0.28f, 0.52f, 0.06f, 0.18f, 0.3f, 0.15f, 0.6f }, { 0.22f, 0.62f, 0.55f, 0.28f, 1.0f, true, 3 },
      "dark 0.85 0.8 0.28 0.1 0.85|aggressive 1.05 1.1 0.22 0 1.1|melodic 0.9 0.85 0.15 0.08 0.9", "" },
    { "ukdrill", "ukdrill|uk drill|uk drill rap|british drill|london drill", 138.0f, 150.0f, 142.0f,
      "Phrygian|Natural Minor|Harmonic Minor",
      "i-bII-i-VII 0106|i-VII-VI-VII 0656|i-VI-bII-i 0510|i-VII-i-bII 0601", { 1, 1, 2, 4 },
      { 0.34f, 0.68f, 0.28f, 0.44f, 0.78f, 0.55f, 8.0f, 0.24f, 0.16f, 0.12f, true },
      { "drill_808_system", 0.06f, true, true, 16, 0.08f }, "808_drill_phrase", "bells|keys|pluck|pad|texture",
      "keys 1.5|bell 1.35|texture 1.2|pluck 1.1|pad 0.95|ambient 0.9|mallet 0.85|strings 0.55|guitar 0.35|"
      "lead 0.3|piano 0.25|ep 0.2",
      { 0.38f, 0.34f, 0.58f, 0.04f, 0.22f, 0.36f, 0.1f, 0.65f }, { 0.18f, 0.7f, 0.6f, 0.24f, 1.0f, true, 3 },
      "dark 0.8 0.75 0.32 0.12 0.8|aggressive 1.0 1.08 0.25 0.02 1.05|melodic 0.88 0.82 0.18 0.1 0.85", "" },
    { "trap", "trap|808|rage", 130.0f, 160.0f, 140.0f, "Natural Minor|Phrygian|Pentatonic Minor",
      "i-VI-III-VII 0536|i-VII-VI-VII 0656|i-bII-i-VII 0106", { 2, 2, 4, 8 },
      { 0.48f, 0.62f, 0.38f, 0.52f, 0.58f, 0.38f, 12.0f, 0.38f, 0.1f, 0.14f, true },
      { "trap_808_pocket", 0.08f, true, true, 16, 0.12f }, "808_trap_phrase", "bells|pluck|pad",
      "bell 1.45|pluck 1.35|pad 1.15|texture 0.85|mallet 0.55|keys 0.45|lead 0.4|strings 0.35|ambient 0.4|"
      "ep 0.15|piano 0.08|sample 0.2",
      { 0.3f, 0.22f, 0.5f, 0.16f, 0.22f, 0.18f, 0.18f, 0.58f }, { 0.22f, 0.45f, 0.5f, 0.28f, 1.0f, true, 3 },
      "dark 0.9 0.95 0.2 0 1.0|aggressive 1.1 1.15 0.15 -0.05 1.15", "" },
    { "hiphop", "hiphop|hip hop|hip-hop|rap|modern hip-hop|ruxa", 85.0f, 110.0f, 98.0f,
      "Dorian|Natural Minor|Pentatonic Minor",
      "i-VI-III-VII 0536|i-VI-i-VII 0506|i-III-VI-VII 0356|VI-i-VII-III 5063", { 2, 4, 4, 8 },
      { 0.52f, 0.55f, 0.38f, 0.42f, 0.4f, 0.32f, 10.0f, 0.3f, 0.06f, 0.22f, true },
      { "backbeat", 0.14f, false, true, 16, 0.14f }, "root_follow", "pad|piano|pluck|lead",
      "keys 1.4|ep 1.2|piano 1.1|pluck 1.3|pad 1.0|lead 0.9|strings 0.7|bell 0.4|guitar 0.35|texture 0.5|"
      "ambient 0.45",
      { 0.22f, 0.18f, 0.45f, 0.08f, 0.1f, 0.22f, 0.3f, 0.5f }, defaultComping,
      "dark 0.72 0.7 0.25 0.12 0.75|melancholy 0.68 0.65 0.2 0.15 0.7", "pellor 0.7 0.18 0.15 0.65 sparse_motif" },
};

// Doubled or trailing bars give no item, and an empty text gives an empty list. That is how a row
// states that it has no overlays or no instrument pool.
juce::StringArray splitList(const char* text)
{
    juce::StringArray items;
    items.addTokens(text, "|", "");
    items.removeEmptyStrings();
    return items;
}

juce::StringArray splitWords(const juce::String& text)
{
    juce::StringArray words;
    words.addTokens(text, " ", "");
    words.removeEmptyStrings();
    return words;
}

// The fallback covers only a missing word. A word that is present but does not start with a number
// reads as 0, not as the fallback.
float wordAsFloat(const juce::StringArray& words, int index, float fallback)
{
    return index < words.size() ? words[index].getFloatValue() : fallback;
}

// "i-VI-III-VII 0536" gives the name "i-VI-III-VII" and the degrees 0, 5, 3, 6. The blank
// separates name from digits, so a name in the table must not contain one. With fewer than four
// digits the remaining degrees keep the defaults of ProgressionEntry, and further digits are
// ignored.
std::vector<ProgressionEntry> parseProgressions(const char* text)
{
    std::vector<ProgressionEntry> entries;
    for (const auto& item : splitList(text))
    {
        const auto words = splitWords(item);
        ProgressionEntry entry;
        entry.name = words[0];
        const auto digits = words[1];
        for (int i = 0; i < 4 && i < digits.length(); ++i)
            entry.degrees[static_cast<size_t>(i)] = digits[i] - '0';
        entries.push_back(entry);
    }
    return entries;
}

// "lead 1.4" becomes the category "lead" with weight 1.4; a category written without a number gets
// weight 1.
std::vector<InstrumentPoolEntry> parsePool(const char* text)
{
    std::vector<InstrumentPoolEntry> entries;
    for (const auto& item : splitList(text))
    {
        const auto words = splitWords(item);
        entries.push_back({ words[0], wordAsFloat(words, 1, 1.0f) });
    }
    return entries;
}

// The numbers follow the field order of EmotionOverlay: "euphoric 1.05 1.1 -0.15 -0.05 1.05" means
// densityMul 1.05, energyMul 1.1, darknessAdd -0.15, restBiasAdd -0.05 and leapMul 1.05. Numbers
// left off the end become neutral, 1 for a factor and 0 for an addend.
std::vector<EmotionOverlay> parseEmotionOverlays(const char* text)
{
    std::vector<EmotionOverlay> overlays;
    for (const auto& item : splitList(text))
    {
        const auto w = splitWords(item);
        overlays.push_back({ w[0], wordAsFloat(w, 1, 1.0f), wordAsFloat(w, 2, 1.0f), wordAsFloat(w, 3, 0.0f),
                             wordAsFloat(w, 4, 0.0f), wordAsFloat(w, 5, 1.0f) });
    }
    return overlays;
}

// Four numbers and then a text word, so the hint is only found at position 5 when all four numbers
// are written. With no sixth word the index is past the end and StringArray returns an empty
// string, leaving the hint empty.
std::vector<ArtistOverlay> parseArtistOverlays(const char* text)
{
    std::vector<ArtistOverlay> overlays;
    for (const auto& item : splitList(text))
    {
        const auto w = splitWords(item);
        overlays.push_back({ w[0], wordAsFloat(w, 1, 1.0f), wordAsFloat(w, 2, 0.0f), wordAsFloat(w, 3, 0.0f),
                             wordAsFloat(w, 4, 1.0f), w[5] });
    }
    return overlays;
}

// Expands the row's texts anew on each call, so the caller owns the result and may change it
// without touching the table. The values are not passed through holdInRange here; that happens
// only when a file is applied. fromFile stays false.
GenreProfile profileFromRow(const BuiltinRow& row)
{
    GenreProfile p;
    p.name = row.id;
    p.aliases = splitList(row.aliases);
    p.bpmMin = row.bpmMin;
    p.bpmMax = row.bpmMax;
    p.bpmDefault = row.bpmDefault;
    p.modes = splitList(row.modes);
    p.progressions = parseProgressions(row.progressions);
    p.phraseLengths = row.phraseLengths;
    p.melody = row.melody;
    p.drums = { row.drums.pocket, row.drums.hatOpenRate, row.drums.hatRolls, row.drums.hatTicks, row.drums.hatGrid,
                row.drums.swing };
    p.bassRole = row.bassRole;
    p.instrumentHints = splitList(row.instrumentHints);
    p.instrumentPool = parsePool(row.instrumentPool);
    p.arrangement = row.arrangement;
    p.comping = row.comping;
    p.emotionOverlays = parseEmotionOverlays(row.emotionOverlays);
    p.artistOverlays = parseArtistOverlays(row.artistOverlays);
    return p;
}

// ---- Reading a profile file: wrongly typed values keep the current value.

bool isNumber(const juce::var& v) { return v.isInt() || v.isInt64() || v.isDouble(); }

// A finite number from the value, or nothing.
bool numberFrom(const juce::var& v, double& out)
{
    // Booleans and numeric text are refused here, so true is not read as 1 and "120" is not read
    // as 120.
    if (!isNumber(v))
        return false;
    out = static_cast<double>(v);
    return std::isfinite(out);
}

// A missing key yields a void var, which numberFrom rejects, so the field keeps its value. The
// clamp comes before the narrowing, because a double such as 1e300 has no float equivalent; the
// musical ranges are applied later by holdInRange.
void readFloat(const juce::var& object, const char* key, float& field)
{
    double d = 0.0;
    if (numberFrom(object.getProperty(key, {}), d))
        field = static_cast<float>(std::clamp(d, -1.0e6, 1.0e6));
}

// Fractions are cut toward zero, so 7.9 gives 7 and -0.5 gives 0. Clamping first keeps the cast
// defined, since converting a double outside the int range is undefined behaviour.
int wholePart(double d) { return static_cast<int>(std::trunc(std::clamp(d, -1.0e6, 1.0e6))); }

void readInt(const juce::var& object, const char* key, int& field)
{
    double d = 0.0;
    if (numberFrom(object.getProperty(key, {}), d))
        field = wholePart(d);
}

// Whole numbers count as flags too: 0 is false and any other integer is true. A fractional type
// such as 1.0, or a text such as "true", leaves the field alone.
void readBool(const juce::var& object, const char* key, bool& field)
{
    const auto v = object.getProperty(key, {});
    if (v.isBool())
        field = static_cast<bool>(v);
    else if (v.isInt() || v.isInt64())
        field = static_cast<juce::int64>(v) != 0;
}

// An empty string is accepted and blanks the field, unlike in readNonEmptyText.
void readText(const juce::var& object, const char* key, juce::String& field)
{
    const auto v = object.getProperty(key, {});
    if (v.isString())
        field = v.toString();
}

// For names that must not be blanked: an empty string in the file keeps the built-in drum pocket
// or bass role.
void readNonEmptyText(const juce::var& object, const char* key, juce::String& field)
{
    const auto v = object.getProperty(key, {});
    if (v.isString() && v.toString().isNotEmpty())
        field = v.toString();
}

// Lists the file replaces: emptied even when the key is missing or no array.
const juce::Array<juce::var>* replacedList(const juce::var& json, const char* key)
{
    // getProperty returns a temporary var, but that var shares its reference-counted array with
    // the JSON object. The pointer therefore stays valid for as long as the caller's json holds
    // the key. It is null for a missing key or a value that is no array.
    return json.getProperty(key, {}).getArray();
}

// Items that are not text are converted with toString instead of being skipped, so the number 5 is
// stored as "5".
void readTextList(const juce::var& json, const char* key, juce::StringArray& list)
{
    list.clear();
    if (const auto* items = replacedList(json, key))
        for (const auto& item : *items)
            list.add(item.toString());
}

// Fills the array from the front and leaves the slots it does not reach as they were. An item that
// is no number uses up no slot: [2, "x", 4] over { 2, 4, 4, 8 } sets the first two slots to 2 and
// 4 and keeps the last 4 and 8.
template <size_t N>
void readLeadingNumbers(const juce::var& value, std::array<int, N>& values)
{
    const auto* items = value.getArray();
    if (items == nullptr)
        return;
    size_t next = 0;
    for (const auto& item : *items)
    {
        double d = 0.0;
        // Tested before the write, so a list longer than the array ends here instead of writing
        // past its end.
        if (next == N)
            break;
        if (numberFrom(item, d))
            values[next++] = wholePart(d);
    }
}

// Lists of objects the file replaces; elements that are no objects are skipped.
template <typename Entry, typename ReadEntry>
void readObjectList(const juce::var& json, const char* key, std::vector<Entry>& list, ReadEntry readEntry)
{
    list.clear();
    if (const auto* items = replacedList(json, key))
        for (const auto& item : *items)
            if (item.isObject())
                list.push_back(readEntry(item));
}

// Starts from a fresh ProgressionEntry, not from a built-in progression. Degrees of [0, 3]
// therefore give 0, 3, 3, 6, the last two coming from the struct's defaults.
ProgressionEntry readProgression(const juce::var& item)
{
    ProgressionEntry entry;
    readText(item, "name", entry.name);
    readLeadingNumbers(item.getProperty("degrees", {}), entry.degrees);
    return entry;
}

// Works key by key: a file that sets only "density" keeps the other melody values of the built-in
// row, and a "melody" that is missing or no object changes nothing. readDrums and readArrangement
// follow the same pattern.
void readMelody(const juce::var& json, MelodyTraits& m)
{
    const auto v = json.getProperty("melody", {});
    if (!v.isObject())
        return;
    readFloat(v, "density", m.density);
    readFloat(v, "repetition", m.repetition);
    readFloat(v, "variation", m.variation);
    readFloat(v, "syncopation", m.syncopation);
    readFloat(v, "tension", m.tension);
    readFloat(v, "restBias", m.restBias);
    readFloat(v, "rangeSemitones", m.rangeSemitones);
    readFloat(v, "leapBias", m.leapBias);
    readFloat(v, "chromatic", m.chromatic);
    readFloat(v, "humanize", m.humanize);
    readBool(v, "rhythmFirstMotif", m.rhythmFirstMotif);
}

void readDrums(const juce::var& json, DrumTraits& d)
{
    const auto v = json.getProperty("drums", {});
    if (!v.isObject())
        return;
    readNonEmptyText(v, "pocket", d.pocket);
    readFloat(v, "hatOpenRate", d.hatOpenRate);
    readBool(v, "hatRolls", d.hatRolls);
    readBool(v, "hatTicks", d.hatTicks);
    readInt(v, "hatGrid", d.hatGrid);
    readFloat(v, "swing", d.swing);
}

void readArrangement(const juce::var& json, ArrangementTraits& a)
{
    const auto v = json.getProperty("arrangement", {});
    if (!v.isObject())
        return;
    readFloat(v, "enterProb", a.enterProb);
    readFloat(v, "leaveProb", a.leaveProb);
    readFloat(v, "answerProb", a.answerProb);
    readFloat(v, "doubleProb", a.doubleProb);
    readFloat(v, "octaveShiftProb", a.octaveShiftProb);
    readFloat(v, "simplifyProb", a.simplifyProb);
    readFloat(v, "preferAaba", a.preferAaba);
    readFloat(v, "preferQA", a.preferQA);
}

// Unlike the lists read through replacedList, a missing or wrongly typed "instrumentPool" keeps
// the built-in pool. An empty array does clear it. Entries without a category are dropped, and an
// entry without a usable weight counts as 1.
void readInstrumentPool(const juce::var& json, std::vector<InstrumentPoolEntry>& pool)
{
    const auto* items = json.getProperty("instrumentPool", {}).getArray();
    if (items == nullptr)
        return;
    pool.clear();
    for (const auto& item : *items)
    {
        if (!item.isObject())
            continue;
        InstrumentPoolEntry entry;
        readText(item, "category", entry.category);
        readFloat(item, "weight", entry.weight);
        if (entry.category.isNotEmpty())
            pool.push_back(entry);
    }
}

// Fields the file leaves out keep the neutral values of the struct, so an overlay with only an id
// and a densityMul alters density alone.
EmotionOverlay readEmotionOverlay(const juce::var& item)
{
    EmotionOverlay o;
    readText(item, "id", o.id);
    readFloat(item, "densityMul", o.densityMul);
    readFloat(item, "energyMul", o.energyMul);
    readFloat(item, "darknessAdd", o.darknessAdd);
    readFloat(item, "restBiasAdd", o.restBiasAdd);
    readFloat(item, "leapMul", o.leapMul);
    return o;
}

ArtistOverlay readArtistOverlay(const juce::var& item)
{
    ArtistOverlay o;
    readText(item, "id", o.id);
    readFloat(item, "densityMul", o.densityMul);
    readFloat(item, "restBiasAdd", o.restBiasAdd);
    readFloat(item, "repetitionAdd", o.repetitionAdd);
    readFloat(item, "leapMul", o.leapMul);
    readText(item, "melodyRoleHint", o.melodyRoleHint);
    return o;
}

// ---- Holding file values inside the ranges the composer can use.

void clampUnit(float& v) { v = std::clamp(v, 0.0f, 1.0f); }
void clampMul(float& v) { v = std::clamp(v, 0.0f, 3.0f); }
void clampAdd(float& v) { v = std::clamp(v, -1.0f, 1.0f); }

// Snaps any integer to 8, 16 or 32, with the midpoints going up: 11 gives 8, 12 gives 16, 23 gives
// 16 and 24 gives 32. Zero and negative values end at 8.
int nearestHatGrid(int grid) { return grid < 12 ? 8 : (grid < 24 ? 16 : 32); }

// Runs once over the whole profile after the file has been read, so built-in values that the file
// left alone pass through it too. Comping is not touched, as no key in a file sets it.
void holdInRange(GenreProfile& p)
{
    p.bpmMin = std::clamp(p.bpmMin, 60.0f, 200.0f);
    p.bpmMax = std::clamp(p.bpmMax, 60.0f, 200.0f);
    // A file may set only one bound and so turn the pair round. With bpmMin 170 over the house
    // row's 118 to 130, the pair becomes 130 to 170 and the default of 124 rises to 130. The swap
    // must precede the next clamp, because std::clamp is undefined when its lower bound exceeds
    // the upper.
    if (p.bpmMin > p.bpmMax)
        std::swap(p.bpmMin, p.bpmMax);
    p.bpmDefault = std::clamp(p.bpmDefault, p.bpmMin, p.bpmMax);

    for (auto& length : p.phraseLengths)
        length = std::clamp(length, 1, 16);
    for (auto& progression : p.progressions)
        for (auto& degree : progression.degrees)
            degree = std::clamp(degree, 0, 6);

    auto& m = p.melody;
    for (float* v : { &m.density, &m.repetition, &m.variation, &m.syncopation, &m.tension, &m.restBias, &m.leapBias,
                      &m.chromatic, &m.humanize })
        clampUnit(*v);
    // A count of semitones, not a share, so it is kept out of the 0 to 1 loop above.
    m.rangeSemitones = std::clamp(m.rangeSemitones, 1.0f, 36.0f);

    clampUnit(p.drums.hatOpenRate);
    p.drums.hatGrid = nearestHatGrid(p.drums.hatGrid);
    p.drums.swing = std::clamp(p.drums.swing, 0.0f, 0.5f);

    auto& a = p.arrangement;
    for (float* v : { &a.enterProb, &a.leaveProb, &a.answerProb, &a.doubleProb, &a.octaveShiftProb,
                      &a.simplifyProb, &a.preferAaba, &a.preferQA })
        clampUnit(*v);

    for (auto& entry : p.instrumentPool)
        entry.weight = std::clamp(entry.weight, 0.0f, 10.0f);
    for (auto& o : p.emotionOverlays)
    {
        clampMul(o.densityMul);
        clampMul(o.energyMul);
        clampMul(o.leapMul);
        clampAdd(o.darknessAdd);
        clampAdd(o.restBiasAdd);
    }
    for (auto& o : p.artistOverlays)
    {
        clampMul(o.densityMul);
        clampMul(o.leapMul);
        clampAdd(o.restBiasAdd);
        clampAdd(o.repetitionAdd);
    }
}
} // namespace

// Both checks come before the first write, so a false return leaves the profile as it was. After
// them single values are merged key by key, while aliases, modes, progressions, instrument hints
// and both overlay lists are replaced: a file that omits one of these ends with an empty list, not
// the built-in one.
bool GenreProfile::applyJson(const juce::var& json, GenreProfile& p)
{
    if (!json.isObject())
        return false;
    const auto id = json.getProperty("id", {});
    if (!id.isString() || id.toString().isEmpty())
        return false;

    // The file's id becomes the profile's name as written; it is not compared with the genre that
    // was asked for.
    p.name = id.toString();
    readTextList(json, "aliases", p.aliases);
    readFloat(json, "bpmMin", p.bpmMin);
    readFloat(json, "bpmMax", p.bpmMax);
    readFloat(json, "bpmDefault", p.bpmDefault);
    readTextList(json, "modes", p.modes);
    readObjectList(json, "progressions", p.progressions, readProgression);
    readLeadingNumbers(json.getProperty("phraseLengths", {}), p.phraseLengths);
    readMelody(json, p.melody);
    readDrums(json, p.drums);
    readNonEmptyText(json, "bassRole", p.bassRole);
    readTextList(json, "instrumentHints", p.instrumentHints);
    readInstrumentPool(json, p.instrumentPool);
    readArrangement(json, p.arrangement);
    readObjectList(json, "emotionOverlays", p.emotionOverlays, readEmotionOverlay);
    readObjectList(json, "artistOverlays", p.artistOverlays, readArtistOverlay);
    // Has to follow all the reads, since the tempo limits depend on each other and may come partly
    // from the file and partly from the row.
    holdInRange(p);
    p.fromFile = true;
    return true;
}

// The lookup compares the id from toGenreId with the row ids; the aliases in the table are only
// copied into the profile and play no part in the search.
GenreProfile builtinGenreProfile(const juce::String& text)
{
    const auto id = toGenreId(text);
    for (const auto& row : builtinRows)
        if (id == row.id)
            return profileFromRow(row);
    return profileFromRow(builtinRows[0]);
}

// The id is lower-cased and trimmed, and must then map to itself under toGenreId. An alias that
// maps to some other id is refused here, so callers with free text go through
// loadGenreProfileForStyle.
juce::File genreProfileFile(const juce::String& genreId)
{
    // Only a composition genre id names a file, so free text never reaches the file system.
    const auto stem = genreId.toLowerCase().trim();
    if (!isKnownGenreId(stem) || toGenreId(stem) != stem)
        return {};
    const auto fileName = stem + ".json";

    // A file in the user's folder hides the program's own file of the same name completely; the
    // two are not merged.
    const auto documents = userDocumentsAppFolder();
    if (documents != juce::File())
    {
        const auto userFile = documents.getChildFile("GenreProfiles").getChildFile(fileName);
        if (userFile.existsAsFile())
            return userFile;
    }
    return findProgramResourceFile("GenreProfiles/" + fileName);
}

GenreProfile loadGenreProfile(const juce::String& genreId)
{
    const auto file = genreProfileFile(genreId);
    if (file == juce::File())
        return builtinGenreProfile(genreId);

    // Unreadable content needs no check of its own: whatever value comes back, applyJson refuses
    // it unless it is an object with a non-empty text "id", and the plain built-in profile is
    // returned.
    const auto json = safe_json::parseFile(file);
    auto profile = builtinGenreProfile(genreId);
    if (GenreProfile::applyJson(json, profile))
        return profile;
    return builtinGenreProfile(genreId);
}

// The mapping has to come first, because genreProfileFile accepts only genre ids. Free text passed
// straight to loadGenreProfile would get the built-in profile even where a file exists.
GenreProfile loadGenreProfileForStyle(const juce::String& styleText) { return loadGenreProfile(toGenreId(styleText)); }
