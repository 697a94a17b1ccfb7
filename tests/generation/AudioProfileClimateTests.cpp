/*
 * Feeds hand-written profile.json texts to climateFromAudioProfile and checks which become a valid
 * climate and what values come out. The table and the later checks share one file in the trap
 * learning folder, so each text must be written just before the call that reads it.
 */
#include "generation/AudioLearning.h"
#include "generation/AudioProfileClimate.h"

#include <gtest/gtest.h>

TEST(ClimateFromAudioProfile, measuredProfilesBecomeAValidClimateOnlyWhenSane)
{
    struct Case
    {
        const char* name;
        const char* profile;
        bool valid;
        int key;
        float keyConfidence;
    };
    // A weak key and a missing tempo don't spoil a profile: at confidence 0.15 the key falls back
    // to -1 with confidence 0, yet the climate stays valid. An out-of-range density, another
    // schema or another family rejects it whole.
    const Case cases[] = {
        { "example", R"({"schema": 2, "family": "trap", "audioCount": 3, "bpm": 141.5, "tempoConfidence": 0.4, "density": 0.35, "brightness": 0.3, "key": 9, "minor": true, "keyConfidence": 0.5})", true, 9, 0.5f },
        { "weak key", R"({"schema": 2, "family": "trap", "audioCount": 3, "bpm": 141.5, "tempoConfidence": 0.4, "density": 0.35, "brightness": 0.3, "key": 9, "minor": true, "keyConfidence": 0.15})", true, -1, 0.0f },
        { "no tempo", R"({"schema": 2, "family": "trap", "audioCount": 1, "bpm": 0, "tempoConfidence": 0, "density": 0.5})", true, -1, 0.0f },
        { "edited density", R"({"schema": 2, "family": "trap", "audioCount": 3, "density": 0.9})", false, -1, 0.0f },
        { "old schema", R"({"schema": 1, "family": "trap", "audioCount": 3, "density": 0.5})", false, -1, 0.0f },
        { "other family", R"({"schema": 2, "family": "drill", "audioCount": 3, "density": 0.5})", false, -1, 0.0f },
        { "malformed", R"({"schema": 2, "fam)", false, -1, 0.0f },
    };
    const juce::File file = audioLearningFolderFor("trap").getChildFile("profile.json");
    file.getParentDirectory().createDirectory();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        file.replaceWithText(c.profile);
        const ChartClimate climate = climateFromAudioProfile("trap");
        EXPECT_EQ(climate.valid, c.valid);
        EXPECT_EQ(climate.key, c.key);
        // Exact comparison works because 0.5 and 0 have exact float forms.
        EXPECT_EQ(climate.keyConfidence, c.keyConfidence);
    }

    // Index 1 is the weak key row, so reordering the table changes what is checked here. The minor
    // flag survives although the key itself was dropped.
    file.replaceWithText(cases[1].profile);
    const ChartClimate weak = climateFromAudioProfile("trap");
    EXPECT_TRUE(weak.keyIsMinor);
    EXPECT_FLOAT_EQ(weak.energy, 0.35f);
    // Darkness is the complement of brightness: 1 - 0.3 = 0.7.
    EXPECT_FLOAT_EQ(weak.darkness, 0.7f);
    EXPECT_FLOAT_EQ(weak.bpm, 141.5f);
    EXPECT_EQ(weak.family, "trap");
    EXPECT_EQ(weak.scaleHint, -1);
    EXPECT_EQ(weak.summary, "3 stored references; measured tempo/rhythm/harmony");

    file.replaceWithText(R"({"schema": 2, "family": "trap", "audioCount": 0})");
    EXPECT_FALSE(climateFromAudioProfile("trap").valid);
    // As a folder name, ".." would climb to the parent, so it must not yield a climate.
    EXPECT_FALSE(climateFromAudioProfile("..").valid);
}
