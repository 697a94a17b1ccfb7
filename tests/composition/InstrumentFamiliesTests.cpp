/*
 * Tests that turn a part's role word, sound name and voice type into an instrument family, then
 * check the playing profile built from that family. The chain runs from familyForRole through
 * makeFamilyProfile to the profile's timingJitter, noteLength and velocity; profileForPart covers
 * the first two steps in one call. Where exact random values matter, a second generator started
 * from the same state repeats the draws and supplies the expected result.
 */
#include "composition/InstrumentFamilies.h"

#include <gtest/gtest.h>

TEST(InstrumentFamilies, familyForRoleTakesTheFirstMatchingRule)
{
    struct Case
    {
        const char* role;
        const char* sound;
        int voiceType;
        InstrumentFamily expected;
    };
    // Rows pit the clues against one another to fix the order of the rules. The sound "808-long"
    // beats the role "lead", while the role "808" beats a pluck sound, and "ep-velvet" beats voice
    // type 12. Upper case in a sound doesn't hide a match, as "Pno-RHODES" shows. Capitalised
    // "Lead" gives no family by itself, so voice type 12 decides PianoKeys and voice type 0 leaves
    // Generic.
    const Case cases[] = {
        { "lead", "808-long", 0, InstrumentFamily::Eight08 },
        { "808", "mel-pluck", 0, InstrumentFamily::Eight08 },
        { "pad", "gtr-nylon", 0, InstrumentFamily::Guitar },
        { "piano", "ep-velvet", 12, InstrumentFamily::RhodesEp },
        { "lead", "Pno-RHODES", 0, InstrumentFamily::RhodesEp },
        { "counter", "mystery", 0, InstrumentFamily::SynthLead },
        { "", "mystery", 0, InstrumentFamily::Generic },
        { "lead", "x", 7, InstrumentFamily::BellsMallets },
        { "pad", "perc-melodic", 0, InstrumentFamily::BellsMallets },
        { "arp", "x", 0, InstrumentFamily::Pluck },
        { "lead", "choir-soft-air", 0, InstrumentFamily::Pads },
        { "strings", "keys-atm", 0, InstrumentFamily::Pads },
        { "lead", "str-dark-low", 0, InstrumentFamily::Strings },
        { "lead", "keys-chop", 0, InstrumentFamily::PianoKeys },
        { "Lead", "x", 12, InstrumentFamily::PianoKeys },
        { "Lead", "x", 0, InstrumentFamily::Generic },
    };
    for (const auto& c : cases)
        EXPECT_EQ(familyForRole(c.role, c.sound, c.voiceType), c.expected) << c.role << " " << c.sound;
}

TEST(InstrumentFamilies, namesOfRolesAndFamilies)
{
    EXPECT_EQ(melodicRoleName(MelodicRole::CounterMelody), "CounterMelody");
    // Values outside the enum must still give a usable name: role 7 reads as "Lead", and family -1
    // below reads as "Generic".
    EXPECT_EQ(melodicRoleName(static_cast<MelodicRole>(7)), "Lead");
    EXPECT_EQ(instrumentFamilyName(InstrumentFamily::BellsMallets), "BellsMallets");
    EXPECT_EQ(instrumentFamilyName(static_cast<InstrumentFamily>(-1)), "Generic");
    // A default-constructed profile spells its name in lower case, while makeFamilyProfile gives
    // "Generic", so a comparison by name has to allow for both.
    EXPECT_EQ(InstrumentFamilyProfile().name, "generic");

    // The factory replaces the bad family value as well as the name, so 12 can't be read back from
    // the profile.
    const auto outOfRange = makeFamilyProfile(static_cast<InstrumentFamily>(12), "trap", MelodicRole::Lead);
    EXPECT_EQ(outOfRange.family, InstrumentFamily::Generic);
    EXPECT_EQ(outOfRange.name, "Generic");
    EXPECT_FLOAT_EQ(outOfRange.sustain, 1.0f);
}

TEST(InstrumentFamilies, profilesFollowFamilyGenreAndRole)
{
    struct Case
    {
        InstrumentFamily family;
        const char* genre;
        MelodicRole role;
        float sustain, legato, humanize, strum, arpeggio, hold, bump;
        bool rich;
        int spread;
    };
    // Products are left unmultiplied to show the factors that stack up: 0.85 x 0.55 x 0.85 is
    // about 0.397. Rows that share family and role isolate the genre: for a Pluck lead, going from
    // trap to ukdrill lowers sustain from 0.45 to 0.38 and the arpeggio chance from 0.4 to 0.1,
    // and leaves the rest alone.
    const Case cases[] = {
        { InstrumentFamily::Pads, "trap", MelodicRole::Bed, 0.85f, 0.85f, 0.08f, 0.0f, 0.0f, 0.35f, 0.04f, false, 2 },
        { InstrumentFamily::PianoKeys, "BoomBap", MelodicRole::Accent, 0.85f * 0.55f * 0.85f, 0.16f, 0.22f, 0.25f,
          0.35f, 0.45f, 0.2f, false, 4 },
        { InstrumentFamily::PianoKeys, "rnb", MelodicRole::ChordBed, 0.95f, 0.55f, 0.22f, 0.45f, 0.12f, 0.45f, 0.1f,
          true, 4 },
        { InstrumentFamily::PianoKeys, "ukdrill", MelodicRole::Bed, 0.7f, 0.28f, 0.14f, 0.12f, 0.12f, 0.45f, 0.1f,
          false, 4 },
        { InstrumentFamily::RhodesEp, "rnb", MelodicRole::Lead, 1.05f, 0.72f, 0.28f, 0.48f, 0.08f, 0.62f, 0.06f, true,
          5 },
        { InstrumentFamily::Guitar, "country", MelodicRole::CounterMelody, 1.15f * 0.85f, 0.45f, 0.4f, 1.35f, 0.0f,
          0.45f, 0.14f, false, 8 },
        { InstrumentFamily::BellsMallets, "drill", MelodicRole::Texture, 0.48f * 1.15f, 0.15f, 0.12f, 0.0f, 0.08f,
          0.45f, 0.11f, false, 3 },
        { InstrumentFamily::BellsMallets, "trap", MelodicRole::Lead, 0.42f, 0.15f, 0.12f, 0.0f, 0.3f, 0.45f, 0.18f,
          false, 3 },
        { InstrumentFamily::Pluck, "trap", MelodicRole::Lead, 0.45f, 0.12f, 0.14f, 0.0f, 0.4f, 0.45f, 0.15f, false, 3 },
        { InstrumentFamily::Pluck, "ukdrill", MelodicRole::Lead, 0.38f, 0.12f, 0.14f, 0.0f, 0.1f, 0.45f, 0.15f, false,
          3 },
        { InstrumentFamily::Eight08, "trap", MelodicRole::Bass, 1.4f, 0.7f, 0.06f, 0.0f, 0.0f, 0.45f, 0.08f, false, 1 },
        { InstrumentFamily::Eight08, "drill", MelodicRole::Bass, 0.55f, 0.2f, 0.06f, 0.0f, 0.0f, 0.45f, 0.08f, false,
          1 },
        { InstrumentFamily::Strings, "hiphop", MelodicRole::Bed, 1.25f, 0.8f, 0.1f, 0.0f, 0.0f, 0.65f, 0.05f, true, 3 },
        { InstrumentFamily::SynthLead, "house", MelodicRole::Lead, 0.8f, 0.4f, 0.16f, 0.0f, 0.0f, 0.45f, 0.12f, false,
          4 },
    };
    for (const auto& c : cases)
    {
        const auto p = makeFamilyProfile(c.family, c.genre, c.role);
        SCOPED_TRACE(p.name + " " + c.genre + " " + melodicRoleName(c.role));
        EXPECT_EQ(p.family, c.family);
        EXPECT_EQ(p.name, instrumentFamilyName(c.family));
        EXPECT_FLOAT_EQ(p.sustain, c.sustain);
        EXPECT_FLOAT_EQ(p.legato, c.legato);
        EXPECT_FLOAT_EQ(p.humanize, c.humanize);
        EXPECT_FLOAT_EQ(p.strum, c.strum);
        EXPECT_FLOAT_EQ(p.arpeggioChance, c.arpeggio);
        EXPECT_FLOAT_EQ(p.holdLength, c.hold);
        EXPECT_FLOAT_EQ(p.accentBump, c.bump);
        EXPECT_EQ(p.richVoicing, c.rich);
        EXPECT_EQ(p.timingSpread, c.spread);
    }

    const auto texture = makeFamilyProfile(InstrumentFamily::Pads, "rnb", MelodicRole::Texture);
    EXPECT_FLOAT_EQ(texture.accent[0], 0.72f);
    EXPECT_FLOAT_EQ(texture.accent[3], 0.68f);
    // The guitar sound wins over the pad role, and the country profile for that family then brings
    // the spread of 8.
    const auto forPart = profileForPart("pad", "gtr-nylon", 0, "country", MelodicRole::Lead);
    EXPECT_EQ(forPart.name, "Guitar");
    EXPECT_EQ(forPart.timingSpread, 8);
}

TEST(InstrumentFamilies, timingJitterStaysWithinTheSpreadAndSkipsTheDrawWhenThereIsNone)
{
    // Spread 1 x humanize 0.06 x 2 = 0.12 rounds to 0, so no draw may be made. A spare draw would
    // shift every later value taken from the same generator.
    const auto eight08 = makeFamilyProfile(InstrumentFamily::Eight08, "trap", MelodicRole::Bass);
    Lcg48 rng(1234);
    EXPECT_EQ(eight08.timingJitter(rng), 0);
    EXPECT_EQ(rng.getState(), 1234u);

    // Spread 4 x humanize 0.2 x 2 = 1.6 rounds to 2: offsets -2..2, one draw each.
    const InstrumentFamilyProfile generic;
    Lcg48 mirror(99);
    rng.setState(99);
    for (int i = 0; i < 200; ++i)
    {
        const int offset = generic.timingJitter(rng);
        EXPECT_EQ(offset, -2 + mirror.nextInt(5));
    }
    // Equal offsets alone would miss an extra draw after the last one; equal end states rule that
    // out.
    EXPECT_EQ(rng.getState(), mirror.getState());
}

TEST(InstrumentFamilies, noteLengthAndVelocityFollowTheProfile)
{
    const InstrumentFamilyProfile generic;
    Lcg48 rng(7);
    Lcg48 mirror(7);
    // base = 1.0 x (0.65 + 0.7 x 0.35) = 0.895 for a leading note.
    const float f = mirror.nextFloat();
    EXPECT_EQ(generic.noteLength(960, true, rng),
              static_cast<int>(std::nearbyint(960.0f * (0.895f + (f - 0.5f) * 0.06f))));

    InstrumentFamilyProfile dry;
    // A sustain this small would give about one tick, so a lower limit decides the result: 240 for
    // leading and other notes alike, whatever the draw.
    dry.sustain = 0.001f;
    for (bool full : { true, false })
        EXPECT_EQ(dry.noteLength(961, full, rng), 240);

    struct Case
    {
        int position, base;
        bool accented;
        int low, high;
    };
    // accent[3] is 0.92; the random part moves the factor by at most 0.02.
    const Case cases[] = {
        { 7, 100, false, 90, 94 },   { -3, 100, false, 98, 102 }, { 2, 100, true, 115, 119 },
        { 0, 200, false, 120, 120 }, { 1, 0, false, 1, 1 },
    };
    for (const auto& c : cases)
        for (int i = 0; i < 50; ++i)
        {
            const int v = generic.velocity(c.position, c.base, c.accented, rng);
            EXPECT_GE(v, c.low) << c.position;
            EXPECT_LE(v, c.high) << c.position;
        }
}
