/*
 * Checks the short label shown for a track part, which is derived from its track, name and role.
 * The rules overlap, so the table holds names that satisfy several of them and records which one
 * wins; reordering the rules would change these labels. Melody, hats and the other lanes each
 * follow a rule set of their own.
 */
#include "core/PartShortNames.h"

#include <gtest/gtest.h>

namespace
{
// Name and role are set and the other fields keep their defaults, as the labels here depend on
// nothing else in the part.
TrackPart makePart(const char* name, const char* role)
{
    TrackPart p;
    p.name = name;
    p.role = role;
    return p;
}
} // namespace

TEST(PartShortNames, labelsFollowTheirTestOrder)
{
    struct Case
    {
        TrackId track;
        const char* name;
        const char* role;
        const char* label;
    };
    // "Rhodes Piano" gives RHODES, so that rule comes before PIANO, and "Electric Piano" gives
    // PIANO before the electric rule can make it GTR. A name that no rule matches is upper-cased
    // and cut to 8 characters: "Marimba Dreams" becomes "MARIMBA " with its trailing space, and
    // "Tambourine loop" becomes TAMBOURI.
    const Case cases[] = {
        // Melody: instrument names, first rule that holds.
        { TrackId::Melody, "Electric Piano", "lead", "PIANO" },
        { TrackId::Melody, "Soft Electric Lead", "lead", "GTR" },
        { TrackId::Melody, "Rhodes Piano", "lead", "RHODES" },
        { TrackId::Melody, "Sparkle Arp Pad", "lead", "ARP" },
        { TrackId::Melody, "", "arp", "ARP" },
        { TrackId::Melody, "", "lead", "" },
        { TrackId::Melody, "Muted Guitar", "lead", "MUTE" },
        { TrackId::Melody, "Nylon Guitar", "lead", "NYLON" },
        { TrackId::Melody, "Warm Guitar", "lead", "GTR" },
        { TrackId::Melody, "Answer Bell", "lead", "ANS" },
        { TrackId::Melody, "Glass Bell", "counter", "ANS" },
        { TrackId::Melody, "Glass Bell", "lead", "BELL" },
        { TrackId::Melody, "Tape Flute", "lead", "TAPE" },
        { TrackId::Melody, "Pizz Strings", "lead", "PIZZ" },
        { TrackId::Melody, "Cello Strings", "lead", "CELLO" },
        { TrackId::Melody, "Velvet Strings", "lead", "STR" },
        { TrackId::Melody, "Dark Saw", "lead", "SAW" },
        { TrackId::Melody, "Warm Pad", "lead", "PAD" },
        { TrackId::Melody, "Chiptune Lead", "lead", "CHIP" },
        { TrackId::Melody, "Dusty Pluck", "lead", "PLUCK" },
        { TrackId::Melody, "Marimba Dreams", "lead", "MARIMBA " },
        // Hats: exact roles, no case folding.
        { TrackId::Hats, "Closed Hat", "Closed", "HAT" },
        { TrackId::Hats, "", "closed", "CLOSED" },
        { TrackId::Hats, "", "open", "OPEN" },
        { TrackId::Hats, "", "roll", "ROLL" },
        { TrackId::Hats, "", "tick", "TICK" },
        { TrackId::Hats, "", "ride", "RIDE" },
        // Other lanes: roles case-folded, then the name, then "PART".
        { TrackId::Kick, "", "Kick", "KICK" },
        { TrackId::Snare, "", "ghost", "GHOST" },
        { TrackId::Snare, "", "CLAP", "CLAP" },
        { TrackId::Perc, "", "cowbell", "BELL" },
        { TrackId::Perc, "", "shaker", "SHAKE" },
        { TrackId::Eight08, "", "808", "808" },
        { TrackId::Bass, "", "bass", "BASS" },
        { TrackId::Perc, "Tambourine loop", "tamb", "TAMBOURI" },
        { TrackId::Perc, "", "tamb", "PART" },
        { TrackId::FxSamples, "Riser", "fx", "RISER" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(partShortName(c.track, makePart(c.name, c.role)), juce::String(c.label))
            << trackName(c.track) << " '" << c.name << "' / " << c.role;
}
