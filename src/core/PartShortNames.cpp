/*
 * Turns a part's name and role into a short capital label by walking small tables in order and
 * taking the first hit. Melody parts are judged by instrument name before role, hats by role
 * alone, and other tracks by role with the part's own name as the fallback. Nothing is stored
 * between calls, so the result depends only on the arguments and the order of the table rows.
 */
#include "core/PartShortNames.h"

namespace
{
struct Label
{
    const char* key;
    const char* label;
};

constexpr Label drumRoleLabels[] = {
    { "kick", "KICK" },   { "ghost", "GHOST" }, { "snare", "SNARE" }, { "clap", "CLAP" },
    { "rim", "RIM" },     { "cowbell", "BELL" }, { "shaker", "SHAKE" }, { "clave", "CLAVE" },
    { "conga", "CONGA" }, { "808", "808" },     { "fill", "FILL" },   { "bass", "BASS" },
};

constexpr Label hatRoleLabels[] = {
    { "closed", "CLOSED" }, { "open", "OPEN" }, { "roll", "ROLL" }, { "tick", "TICK" }, { "ride", "RIDE" },
};

// Instrument names before the role tests (rules 1 to 12 of the label order).
constexpr Label leadingNameLabels[] = {
    { "RHODES", "RHODES" }, { "GRAND", "PIANO" },     { "PIANO", "PIANO" }, { "KEYS", "KEYS" },
    { "NYLON", "NYLON" },   { "ELECTRIC", "GTR" },     { "MUTED GUITAR", "MUTE" }, { "MUTED G", "MUTE" },
    { "PIZZ", "PIZZ" },     { "CELLO", "CELLO" },     { "STRING", "STR" },  { "CHIP", "CHIP" },
    { "TAPE", "TAPE" },     { "SOFT", "LEAD" },       { "FLUTE", "LEAD" },
};

// Instrument names after the arp and counter tests.
constexpr Label trailingNameLabels[] = {
    { "BELL", "BELL" }, { "PLUCK", "PLUCK" }, { "SAW", "SAW" }, { "PAD", "PAD" }, { "GUITAR", "GTR" },
};

// Substring search where the first row wins: "ELECTRIC PIANO" meets PIANO before ELECTRIC and
// becomes PIANO, not GTR. Null means that no row matched.
const char* findNameLabel(const juce::String& upperName, const Label* begin, const Label* end)
{
    for (auto* row = begin; row != end; ++row)
        if (upperName.contains(row->key))
            return row->label;
    return nullptr;
}
} // namespace

juce::String hatShortName(const juce::String& role)
{
    for (const auto& row : hatRoleLabels)
        if (role == row.key)
            return row.label;
    return "HAT";
}

juce::String instrumentShortName(const juce::String& name, const juce::String& role)
{
    const auto upper = name.toUpperCase();
    if (auto* label = findNameLabel(upper, std::begin(leadingNameLabels), std::end(leadingNameLabels)))
        return label;
    // Tested before the trailing table, so "Saw Pluck" with the role "arp" gives ARP and not
    // PLUCK.
    if (role == "arp" || upper.contains("ARP"))
        return "ARP";
    if (role == "counter" || upper.contains("ANSWER") || upper.contains("COUNTER"))
        return "ANS";
    if (auto* label = findNameLabel(upper, std::begin(trailingNameLabels), std::end(trailingNameLabels)))
        return label;
    // A plain cut at eight characters: "Kalimba Dream" gives "KALIMBA " with its blank, and an
    // empty name gives an empty label.
    return upper.substring(0, 8);
}

juce::String partShortName(TrackId track, const TrackPart& part)
{
    if (track == TrackId::Melody)
        return instrumentShortName(part.name, part.role);
    if (track == TrackId::Hats)
        return hatShortName(part.role);

    // Drum roles must match a key whole: "Kick" finds KICK, while "kick 2" falls through to the
    // part's name.
    const auto role = part.role.toLowerCase();
    for (const auto& row : drumRoleLabels)
        if (role == row.key)
            return row.label;

    return part.name.isNotEmpty() ? part.name.toUpperCase().substring(0, 8) : juce::String("PART");
}
