/*
 * Turns division and reverb type indices into names, beat lengths and tempo-synced milliseconds by
 * looking them up in constant tables. The name lists and the lookups read the same rows, so a
 * position in a list is the index the other functions take. Nothing here keeps state.
 */
#include "mixfx/EffectDivisions.h"

namespace
{
struct Division
{
    const char* name;
    double beats;
};

// Row order is the index callers pass, so moving a row changes what an existing index means. A
// dotted value lasts 1.5 times the plain one, a triplet two thirds: "1/4 D" is 1.5 beats, "1/4 T"
// 2/3.
constexpr Division delayDivisions[] = {
    { "1/1", 4.0 },      { "1/2", 2.0 },         { "1/4", 1.0 },        { "1/8", 0.5 },
    { "1/16", 0.25 },    { "1/32", 0.125 },      { "1/2 D", 3.0 },      { "1/4 D", 1.5 },
    { "1/8 D", 0.75 },   { "1/16 D", 0.375 },    { "1/2 T", 4.0 / 3.0 }, { "1/4 T", 2.0 / 3.0 },
    { "1/8 T", 1.0 / 3.0 }, { "1/16 T", 1.0 / 6.0 },
};

constexpr Division preDelayDivisions[] = {
    { "1/64", 1.0 / 16.0 },  { "1/32", 1.0 / 8.0 },   { "1/16", 1.0 / 4.0 },   { "1/8", 1.0 / 2.0 },
    { "1/64 D", 3.0 / 32.0 }, { "1/32 D", 3.0 / 16.0 }, { "1/16 D", 3.0 / 8.0 }, { "1/8 D", 3.0 / 4.0 },
    { "1/64 T", 1.0 / 24.0 }, { "1/32 T", 1.0 / 12.0 }, { "1/16 T", 1.0 / 6.0 }, { "1/8 T", 1.0 / 3.0 },
};

constexpr const char* reverbTypeNameTable[] = { "ROOM", "CHAMBER", "PLATE", "HALL", "AMBIENT", "SPRING" };

// Lookups check indices against the header's counts, not the arrays, so a count above its table's
// size would let them read past the end.
static_assert(std::size(delayDivisions) == numDelayDivisions);
static_assert(std::size(preDelayDivisions) == numPreDelayDivisions);
static_assert(std::size(reverbTypeNameTable) == numReverbTypes);

// Row positions, to be updated if the rows above move.
constexpr int defaultDelayDivision = 3;    // "1/8"
constexpr int defaultPreDelayDivision = 1; // "1/32"

bool inTable(int index, int size) noexcept { return index >= 0 && index < size; }

template <size_t N>
juce::StringArray namesOf(const Division (&table)[N])
{
    juce::StringArray names;
    for (const auto& row : table)
        names.add(row.name);
    return names;
}
} // namespace

// Clamping goes to the nearest end, unlike the lookups' fallback: 20 becomes 13, "1/16 T", while
// delayDivisionName(20) gives "1/8".
int clampDelayDivision(int division) noexcept { return juce::jlimit(0, numDelayDivisions - 1, division); }
int clampPreDelayDivision(int division) noexcept { return juce::jlimit(0, numPreDelayDivisions - 1, division); }
int clampReverbType(int type) noexcept { return juce::jlimit(0, numReverbTypes - 1, type); }

juce::String delayDivisionName(int division)
{
    return delayDivisions[inTable(division, numDelayDivisions) ? division : defaultDelayDivision].name;
}

juce::String preDelayDivisionName(int division)
{
    return preDelayDivisions[inTable(division, numPreDelayDivisions) ? division : defaultPreDelayDivision].name;
}

// An index outside the table reads as "ROOM", even one past the end, which clampReverbType would
// turn into "SPRING".
juce::String reverbTypeName(int type) { return reverbTypeNameTable[inTable(type, numReverbTypes) ? type : 0]; }

juce::StringArray delayDivisionNames() { return namesOf(delayDivisions); }
juce::StringArray preDelayDivisionNames() { return namesOf(preDelayDivisions); }
juce::StringArray reverbTypeNames() { return juce::StringArray(reverbTypeNameTable, numReverbTypes); }

double delayDivisionBeats(int division) noexcept
{
    return delayDivisions[inTable(division, numDelayDivisions) ? division : defaultDelayDivision].beats;
}

double preDelayDivisionBeats(int division) noexcept
{
    return preDelayDivisions[inTable(division, numPreDelayDivisions) ? division : defaultPreDelayDivision].beats;
}

double delayMsFor(double bpm, int division) noexcept
{
    // 60000 / BPM is one beat in milliseconds: 120 BPM at "1/8" gives 500 * 0.5 = 250 ms. Bounding
    // the tempo first also keeps a zero BPM out of the division.
    return juce::jlimit(1.0, 2000.0, 60000.0 / juce::jlimit(20.0, 400.0, bpm) * delayDivisionBeats(division));
}

double preDelayMsFor(double bpm, int division) noexcept
{
    // At 40 BPM "1/8 D" comes to 1500 * 0.75 = 1125 ms and is cut to 250, so slow tempos can give
    // several divisions the same time.
    return juce::jlimit(0.0, 250.0, 60000.0 / juce::jlimit(40.0, 300.0, bpm) * preDelayDivisionBeats(division));
}
