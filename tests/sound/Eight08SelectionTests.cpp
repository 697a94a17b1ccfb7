/*
 * Checks which 808 sample a profile picks for a beat. Each test writes a JSON profile of measured
 * samples, loads it and asks for a choice: entries that miss a quality gate are dropped, the rest
 * are scored against the beat's 808 line, and the beat's seed picks among the best. Since one call
 * shows one pick, chosenNames() runs many seeds and gathers the names, which lets the tests
 * compare the whole set of eligible samples.
 */
#include "sound/Eight08Selection.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
// A clean entry whose body, played at the line's pitch, lasts exactly the line's notes, so
// that only the attack (180 points a second) moves its score below 100.
struct Entry
{
    juce::String name;
    double attack = 0.0;
    juce::String hash;
    // The root equals the median pitch of trapBeat's line, and the body equals one of its
    // quarter-second notes.
    double root = 36.0, lowRatio = 0.9, highRatio = 0.0, dcRatio = 0.0, confidence = 0.9, body = 0.25;
    bool fileExists = true;
};

Entry entry(const juce::String& name, double attack = 0.0, const juce::String& hash = {}, double body = 0.25)
{
    Entry e;
    e.name = name;
    e.attack = attack;
    e.hash = hash;
    e.body = body;
    return e;
}

class Eight08SelectionTest : public ::testing::Test
{
protected:
    juce::File samplePath(const juce::String& name) const
    {
        return zarvik::test::testHome().getChildFile("808s").getChildFile(name + ".wav");
    }

    // Puts extra, as raw JSON, ahead of the entries, so tests can add elements that no Entry could
    // express. An empty hash becomes the name, which keeps entries distinct unless a test gives
    // them the same hash. Sample files from an earlier call stay on disk.
    void writeProfile(const std::vector<Entry>& entries, const juce::String& extra = {})
    {
        juce::String json = "{\"samples\":[" + extra;
        for (const auto& e : entries)
        {
            const auto file = samplePath(e.name);
            if (e.fileExists)
            {
                file.getParentDirectory().createDirectory();
                file.replaceWithText("placeholder");
            }
            // No comma may follow the opening bracket, but one is needed when extra or an earlier
            // entry is already there.
            json << (json.endsWithChar('[') ? "" : ",") << "{\"path\":" << juce::JSON::toString(file.getFullPathName())
                 << ",\"hash\":\"" << (e.hash.isEmpty() ? e.name : e.hash) << "\",\"lowRatio\":" << e.lowRatio
                 << ",\"highRatio\":" << e.highRatio << ",\"attackSeconds\":" << e.attack
                 << ",\"bodySeconds\":" << e.body << ",\"root\":" << e.root << ",\"confidence\":" << e.confidence
                 << ",\"dcRatio\":" << e.dcRatio << "}";
        }
        json << "]}";
        auto file = Eight08SelectionProfile::profileFile();
        file.getParentDirectory().createDirectory();
        file.replaceWithText(json);
        profile.load();
    }

    // Eight quarter-second notes at 120 BPM around C2 (36): median 36, range 31..43.
    static Beat trapBeat(uint32_t seed, const juce::String& family = "trap")
    {
        Beat beat;
        beat.family = family;
        beat.bpm = 120;
        beat.seed = (int32_t) seed;
        for (const int pitch : { 31, 36, 36, 36, 38, 43, 36, 33 })
        {
            Note note;
            // At 120 BPM a beat lasts half a second, so a quarter-second note is half a beat, and
            // 480 ticks here mean 960 to the beat.
            note.dur = 480;
            note.pitch = pitch;
            note.vel = 100;
            beat.track(TrackId::Eight08).notes.push_back(note);
        }
        return beat;
    }

    // Every sample the profile chooses over a spread of seeds.
    std::set<juce::String> chosenNames()
    {
        std::set<juce::String> names;
        // An eligible sample that was not drawn by any seed would look like a rejected one, so
        // there must be far more draws than the five samples that can be eligible at once.
        for (uint32_t seed = 1; seed < 400; ++seed)
        {
            const auto path = profile.chooseSample(trapBeat(seed * 7919u));
            if (path.isNotEmpty())
                names.insert(juce::File(path).getFileNameWithoutExtension());
        }
        return names;
    }

    Eight08SelectionProfile profile;
};
} // namespace

// The family must match exactly, capitals included: trap gets a choice and Trap does not.
TEST_F(Eight08SelectionTest, onlyTrapBeatsWithAnEightOhEightLineGetAProfileChoice)
{
    writeProfile({ entry("boom") });
    EXPECT_EQ(profile.chooseSample(trapBeat(5)), samplePath("boom").getFullPathName());
    EXPECT_EQ(profile.chooseSample(trapBeat(5, "drill")), "");
    EXPECT_EQ(profile.chooseSample(trapBeat(5, "hiphop")), "");
    EXPECT_EQ(profile.chooseSample(trapBeat(5, "Trap")), "");
    Beat silent;
    EXPECT_EQ(profile.chooseSample(silent), "");
}

// At 0.12 s the attack alone costs 0.12 * 180 = 21.6 points, yet edge is still chosen. The
// ten-point window is measured from the best sample that passed, and here that is edge itself.
TEST_F(Eight08SelectionTest, theQualityGatesAreInclusiveAndEveryOneOfThemCounts)
{
    auto edge = entry("edge");
    edge.lowRatio = 0.55;
    edge.highRatio = 0.12;
    edge.attack = 0.12;
    edge.dcRatio = 0.12;
    edge.confidence = 0.6;
    edge.body = 0.12;
    writeProfile({ edge });
    EXPECT_EQ(chosenNames(), std::set<juce::String> { "edge" });

    // Each row spoils one field of an entry that would otherwise pass. A root of 48 is 12 away
    // from the median 36, but the line's lowest note, 31, falls below 48 - 16 = 32.
    const struct
    {
        const char* what;
        void (*spoil)(Entry&);
    } gates[] = {
        { "lowRatio", [](Entry& e) { e.lowRatio = 0.549; } },   { "highRatio", [](Entry& e) { e.highRatio = 0.121; } },
        { "attack", [](Entry& e) { e.attack = 0.121; } },       { "dcRatio", [](Entry& e) { e.dcRatio = 0.121; } },
        { "confidence", [](Entry& e) { e.confidence = 0.59; } }, { "short body", [](Entry& e) { e.body = 0.119; } },
        { "long body", [](Entry& e) { e.body = 4.01; } },       { "deleted file", [](Entry& e) { e.fileExists = false; } },
        { "root 13 away", [](Entry& e) { e.root = 49.0; } },    { "line below root - 16", [](Entry& e) { e.root = 48.0; } },
    };
    for (const auto& gate : gates)
    {
        auto spoilt = entry("spoilt");
        gate.spoil(spoilt);
        // Earlier rows leave their placeholder on disk, and writeProfile does not remove it.
        // Without this the deleted file row would find a file.
        samplePath("spoilt").deleteFile();
        writeProfile({ spoilt });
        EXPECT_TRUE(chosenNames().empty()) << gate.what;
    }
}

TEST_F(Eight08SelectionTest, missingKeysMalformedFilesAndNonObjectsChooseNothing)
{
    // A number, a string and an object with nothing but a path: elements of the wrong kind and
    // absent measurements must not lead to a choice.
    writeProfile({}, "3,\"x\",{\"path\":" + juce::JSON::toString(samplePath("bare").getFullPathName()) + "}");
    samplePath("bare").replaceWithText("placeholder");
    EXPECT_TRUE(chosenNames().empty());

    for (const char* text : { "", "{", "{\"samples\":7}", "[1,2]" })
    {
        Eight08SelectionProfile::profileFile().replaceWithText(text);
        profile.load();
        // The size is checked instead of a choice, because an entry loaded by mistake could be
        // refused by the gates and go unnoticed.
        EXPECT_EQ(profile.size(), 0) << text;
    }
}

// In the second case the attack grows in steps of 0.005 s, or 0.9 points, so a to g score from 100
// down to 94.6. All seven lie inside the window, and f and g drop out by count alone.
TEST_F(Eight08SelectionTest, theBestFiveWithinTenPointsAreChosenBySeed)
{
    const struct
    {
        const char* what;
        std::vector<Entry> entries;
        std::set<juce::String> chosen;
    } cases[] = {
        // Scores 90, 85 and 79: the third lies more than 10 below the best.
        { "ten-point window", { entry("s90", 10.0 / 180), entry("s85", 15.0 / 180), entry("s79", 21.0 / 180) }, { "s85", "s90" } },
        // Seven within ten points: only the five best remain.
        { "five best",
          { entry("a"), entry("b", 0.005), entry("c", 0.01), entry("d", 0.015), entry("e", 0.02), entry("f", 0.025),
            entry("g", 0.03) },
          { "a", "b", "c", "d", "e" } },
        // The same sample listed twice counts once, as its first entry that passes.
        { "same hash",
          { entry("first", 0.0, "h1"), entry("second", 0.0, "h1"), entry("other", 0.01, "h2") },
          { "first", "other" } },
        // A body far shorter than the line's notes scores far below one that fits them.
        { "short body", { entry("long"), entry("clipped", 0.0, {}, 0.15) }, { "long" } },
    };
    for (const auto& c : cases)
    {
        writeProfile(c.entries);
        EXPECT_EQ(chosenNames(), c.chosen) << c.what;
        // The pick must depend on the profile and the beat alone, so that the same seed gives the
        // same sample again.
        EXPECT_EQ(profile.chooseSample(trapBeat(42)), profile.chooseSample(trapBeat(42))) << c.what;
    }
}
