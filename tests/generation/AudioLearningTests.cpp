/*
 * Runs the reference learning pass on real folders and reads back the JSON it leaves. Audio files
 * go in; an archive of one record per learned reference and a profile summarising them come out.
 * Most tests start from an emptied "trap" folder, write WAV files with chosen modification times
 * and pass in the current time, so expiry and ordering do not depend on the clock. The later tests
 * cover the drop folder, the folder and lock names, and a scan that moves downloads and learns
 * them in one call. The folders are on disk, so what one test leaves behind can be seen by another
 * that uses the same genre.
 */
#include "generation/AudioAnalysis.h"
#include "generation/AudioLearning.h"
#include "support/TestAudio.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace zarvik::test;

namespace
{
constexpr double rate = 8000.0;
// Kept in 64 bits because the products outgrow 32: thirty days are 2,592,000,000 ms, more than the
// 2,147,483,647 a signed 32-bit integer holds.
constexpr int64_t dayMs = 86400000LL;

const juce::String emptyMessage = "0 stored references; 0 unreadable/silent; 0 expired audio files removed";

juce::AudioBuffer<float> cMajorChords()
{
    return toBuffer(chordSequence(rate, { { 60, 64, 67 }, { 65, 69, 72 }, { 67, 71, 74 }, { 60, 64, 67 } }, 1.0, 3));
}

juce::AudioBuffer<float> clicks() { return toBuffer(clickTrain(rate, 4.0, 9.0)); }

// The learning folder of the "trap" genre with its two JSON files. The folder member must stay
// first, because members are initialised in declaration order and the two paths are derived from
// it.
struct LearningFolder
{
    juce::File folder = audioLearningFolderFor("trap");
    juce::File archive = folder.getChildFile("learned-features.json");
    juce::File profile = folder.getChildFile("profile.json");

    // Deletes whatever an earlier test left, then creates the folder again, since a missing folder
    // gets a different answer from an empty one.
    LearningFolder()
    {
        folder.deleteRecursively();
        folder.createDirectory();
    }

    juce::File addWav(const juce::String& name, const juce::AudioBuffer<float>& audio, int64_t modifiedMs)
    {
        const juce::File file = folder.getChildFile(name);
        EXPECT_TRUE(writeWav(file, audio, rate));
        // Set after the write, which would otherwise stamp the file with the real time. The tests
        // rely on this time for the order of the records.
        file.setLastModificationTime(juce::Time(modifiedMs));
        return file;
    }

    // Mind the order of the arguments: here the time comes first and expiry is off by default,
    // while learnReferenceAudio takes the expiry flag before the time.
    juce::String learn(int64_t nowMs, bool expire = false) { return learnReferenceAudio(folder, "trap", expire, nowMs); }

    juce::var archiveJson() const { return juce::JSON::parse(archive.loadFileAsString()); }
    juce::var profileJson() const { return juce::JSON::parse(profile.loadFileAsString()); }
};

// A fixed moment, so that results repeat from run to run. Months count from zero in juce::Time, so
// 4 is May.
const int64_t now = juce::Time(2024, 4, 1, 12, 0).toMilliseconds();
} // namespace

TEST(LearnReferenceAudio, emptyFolderWritesAnEmptyArchiveAndNeutralProfile)
{
    LearningFolder f;
    EXPECT_EQ(f.learn(now), emptyMessage);
    const juce::var archive = f.archiveJson();
    EXPECT_EQ(static_cast<int>(archive["schema"]), 1);
    EXPECT_EQ(static_cast<int>(archive["analyzerVersion"]), 3);
    EXPECT_EQ(archive["family"].toString(), "trap");
    ASSERT_TRUE(archive["records"].isArray());
    EXPECT_EQ(archive["records"].size(), 0);
    const juce::var profile = f.profileJson();
    EXPECT_EQ(static_cast<int>(profile["schema"]), 2);
    EXPECT_EQ(static_cast<int>(profile["audioCount"]), 0);
    // With nothing learned the profile sits at the middle of the scale for density and brightness,
    // and -1 stands for no key.
    EXPECT_EQ(static_cast<double>(profile["density"]), 0.5);
    EXPECT_EQ(static_cast<double>(profile["brightness"]), 0.5);
    EXPECT_EQ(static_cast<int>(profile["key"]), -1);
    // The profile is written as a single line of JSON.
    EXPECT_FALSE(f.profile.loadFileAsString().containsChar('\n'));
}

TEST(LearnReferenceAudio, missingFolderAsksForReferenceAudio)
{
    // The pass answers with a hint and must not create the folder. This holds only if nothing has
    // made the "drill" folder beforehand.
    EXPECT_EQ(learnReferenceAudio(audioLearningFolderFor("drill"), "drill", false, now),
              "Add reference audio to start learning");
    EXPECT_FALSE(audioLearningFolderFor("drill").exists());
}

TEST(LearnReferenceAudio, generatedWavsAreLearnedOnceAndAnUnchangedFolderRewritesNothing)
{
    LearningFolder f;
    // The chords are one second older than the clicks, so with the newest first the clicks become
    // record 0 and the chords record 1.
    f.addWav("chords.wav", cMajorChords(), now - 2000);
    f.addWav("clicks.wav", clicks(), now - 1000);
    EXPECT_EQ(f.learn(now), "2 stored references; 0 unreadable/silent; 0 expired audio files removed");

    const juce::var archive = f.archiveJson();
    ASSERT_EQ(archive["records"].size(), 2);
    EXPECT_TRUE(archive["records"][0]["signature"].toString().startsWith("local-v3|clicks.wav|")); // newest first
    // The learned time is the time passed to the pass, not the modification time of the file,
    // which is two seconds earlier.
    EXPECT_EQ(static_cast<juce::int64>(archive["records"][1]["learnedMs"]), now);
    EXPECT_TRUE(static_cast<bool>(archive["records"][1]["features"]["valid"]));

    const juce::var profile = f.profileJson();
    EXPECT_EQ(static_cast<int>(profile["audioCount"]), 2);
    EXPECT_EQ(static_cast<int>(profile["failed"]), 0);
    EXPECT_EQ(profile["files"].size(), 2);
    EXPECT_EQ(static_cast<int>(profile["key"]), 0); // only the chords have a key
    EXPECT_FALSE(static_cast<bool>(profile["minor"]));
    EXPECT_EQ(static_cast<juce::int64>(profile["updatedMs"]), now);

    // Both files get an old modification time, so that even a rewrite with identical bytes would
    // be noticed.
    const juce::Time old(2020, 0, 1, 0, 0);
    f.archive.setLastModificationTime(old);
    f.profile.setLastModificationTime(old);
    const juce::String archiveBytes = f.archive.loadFileAsString();
    const juce::String profileBytes = f.profile.loadFileAsString();

    // A minute later by the passed-in time, yet the bytes stay equal: updatedMs is not refreshed
    // when nothing else has changed.
    EXPECT_EQ(f.learn(now + 60000), "2 stored references; 0 unreadable/silent; 0 expired audio files removed");
    EXPECT_EQ(f.archive.loadFileAsString(), archiveBytes);
    EXPECT_EQ(f.profile.loadFileAsString(), profileBytes);
    EXPECT_EQ(f.archive.getLastModificationTime(), old);
    EXPECT_EQ(f.profile.getLastModificationTime(), old);
}

TEST(LearnReferenceAudio, undecodableAndOversizedFilesAreSkipped)
{
    LearningFolder f;
    f.addWav("clicks.wav", clicks(), now - 1000);
    const juce::File broken = f.folder.getChildFile("broken.wav");
    // A thousand bytes of text under a .wav name, so the file is picked up as a candidate and
    // fails only when it is decoded.
    broken.replaceWithText(juce::String::repeatedString("not audio ", 100));
    const juce::File huge = f.folder.getChildFile("huge.flac");
    huge.create();
    // One byte over 64 MiB. Resizing sets the length without the test having to write that much
    // data.
    std::filesystem::resize_file(huge.getFullPathName().toStdString(), 64 * 1024 * 1024 + 1);

    const juce::String message = "1 stored references; 1 unreadable/silent; 0 expired audio files removed";
    EXPECT_EQ(f.learn(now), message);
    const juce::var profile = f.profileJson();
    // The two entries are the clicks and the broken file. A failed file is listed in the profile
    // but gets no archive record, while the oversized one is neither listed nor counted as
    // unreadable.
    ASSERT_EQ(profile["files"].size(), 2);
    EXPECT_FALSE(f.profile.loadFileAsString().contains("huge.flac"));
    EXPECT_FALSE(f.archive.loadFileAsString().contains("broken.wav"));
    EXPECT_TRUE(broken.existsAsFile());

    // The failed analysis is remembered, not retried, while the file is unchanged.
    const juce::String profileBytes = f.profile.loadFileAsString();
    EXPECT_EQ(f.learn(now + 1000), message);
    EXPECT_EQ(f.profile.loadFileAsString(), profileBytes);
}

TEST(LearnReferenceAudio, unreadableArchiveBlocksThePassAndChangesNothing)
{
    // Each text breaks one thing: the schema number, the family, the type of records, and the JSON
    // itself, which is cut off.
    const char* archives[] = {
        R"({"schema": 2, "analyzerVersion": 3, "family": "trap", "records": []})",
        R"({"schema": 1, "analyzerVersion": 3, "family": "drill", "records": []})",
        R"({"schema": 1, "analyzerVersion": 3, "family": "trap", "records": 5})",
        R"({"schema": 1, "fam)",
    };
    for (const char* text : archives)
    {
        SCOPED_TRACE(text);
        LearningFolder f;
        f.archive.replaceWithText(text);
        const juce::File wav = f.addWav("clicks.wav", clicks(), now - 1000);
        // Expiry is requested, and the pass must still stop before it touches anything. Replacing
        // the archive here would lose the learned records, and without them there is no telling
        // when audio was first learned.
        EXPECT_EQ(f.learn(now, true), "Learning archive unreadable; audio cleanup skipped");
        EXPECT_EQ(f.archive.loadFileAsString(), text);
        EXPECT_FALSE(f.profile.exists());
        EXPECT_TRUE(wav.existsAsFile());
    }
}

TEST(LearnReferenceAudio, audioExpiresThirtyDaysAfterItWasFirstLearned)
{
    struct Case
    {
        int64_t daysLater;
        bool deleted;
    };
    // The limit is inclusive: 29 days keep the file, and exactly 30 days already delete it.
    for (const Case c : { Case { 29, false }, Case { 30, true }, Case { 45, true } })
    {
        SCOPED_TRACE(c.daysLater);
        LearningFolder f;
        const juce::File wav = f.addWav("clicks.wav", clicks(), now - 1000);
        // The first pass records when the file was learned, and the age is counted from that
        // moment.
        f.learn(now, true);
        const juce::String removed = c.deleted ? "1" : "0";
        EXPECT_EQ(f.learn(now + c.daysLater * dayMs, true),
                  "1 stored references; 0 unreadable/silent; " + removed + " expired audio files removed");
        EXPECT_EQ(wav.existsAsFile(), !c.deleted);
        // One millisecond later nothing more is removed. The count of stored references stays at
        // one even where the audio is gone, because the record outlives its file.
        EXPECT_EQ(f.learn(now + c.daysLater * dayMs + 1, true),
                  "1 stored references; 0 unreadable/silent; 0 expired audio files removed");
    }
}

TEST(LearnReferenceAudio, prevailingKeyNeedsSixtyPercentOfTheKeyWeight)
{
    struct Record
    {
        int key;
        bool minor;
        double keyConfidence;
    };
    struct Case
    {
        const char* name;
        std::vector<Record> records;
        int key;
        double keyConfidence;
    };
    // A key wins with at least 60 percent of the total weight, and its confidence is its weight
    // divided by the number of records. First case: 1.5 of 2.5 is exactly 0.6, and 1.5 / 3 gives
    // 0.5. Second: 1.4 of 2.5 is 0.56, so there is no key. Third: key 7 has 0.6, and 0.6 / 2 gives
    // 0.3, so the weak record still counts in the divisor.
    const Case cases[] = {
        { "1.5 against 1.0", { { 0, false, 0.75 }, { 0, false, 0.75 }, { 9, true, 1.0 } }, 0, 0.5 },
        { "1.4 against 1.1", { { 0, false, 0.7 }, { 0, false, 0.7 }, { 9, true, 1.1 } }, -1, 0.0 },
        { "a weak guess adds nothing", { { 0, false, 0.19 }, { 7, true, 0.6 } }, 7, 0.3 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        LearningFolder f;
        juce::Array<juce::var> records;
        for (size_t i = 0; i < c.records.size(); ++i)
        {
            AudioFeatures features;
            features.valid = true;
            features.key = c.records[i].key;
            features.minor = c.records[i].minor;
            features.keyConfidence = c.records[i].keyConfidence;
            juce::DynamicObject::Ptr record = new juce::DynamicObject();
            // The signatures name files that are not in the folder, so the profile has to come
            // from the archive alone. The index keeps the signatures distinct.
            record->setProperty("signature", "local-v3|gone" + juce::String(static_cast<int>(i)) + ".wav|1|1");
            record->setProperty("features", features.toVar());
            record->setProperty("learnedMs", static_cast<juce::int64>(now));
            records.add(juce::var(record.get()));
        }
        juce::DynamicObject::Ptr archive = new juce::DynamicObject();
        // These header values have to match what the pass accepts for this folder; with another
        // schema or family it would refuse the archive and write no profile.
        archive->setProperty("schema", 1);
        archive->setProperty("analyzerVersion", 3);
        archive->setProperty("family", "trap");
        archive->setProperty("records", records);
        ASSERT_TRUE(writeJsonIfChanged(f.archive, juce::var(archive.get())));

        f.learn(now);
        const juce::var profile = f.profileJson();
        EXPECT_EQ(static_cast<int>(profile["audioCount"]), static_cast<int>(c.records.size()));
        EXPECT_EQ(static_cast<int>(profile["key"]), c.key);
        EXPECT_NEAR(static_cast<double>(profile["keyConfidence"]), c.keyConfidence, 1e-12);
    }
}

TEST(ListReferenceDownloads, movesNewWavsFromTheDropFolderNewestFirst)
{
    const juce::File drop = referenceDropFolder("trap");
    ASSERT_TRUE(drop.createDirectory());
    EXPECT_EQ(drop.getParentDirectory().getFileName(), "ZARVIK Trelm References");
    const juce::File learning = audioLearningFolderFor("trap");

    writeWav(drop.getChildFile("new.wav"), clicks(), rate);
    // The extension fits, but four bytes are too few for a WAV file, so it must stay where it is.
    drop.getChildFile("tiny.wav").replaceWithText("RIFF");
    drop.getChildFile("notes.txt").replaceWithText("not a wav");
    writeWav(drop.getChildFile("present.wav"), clicks(), rate);
    learning.createDirectory();
    // Has the same name as a file in the drop folder. The move must not overwrite it, and the new
    // download stays in the drop folder.
    learning.getChildFile("present.wav").replaceWithText("already learned");

    // An unusable family name moves nothing. It does not fall back to "trap" as
    // audioLearningFolderFor does, or new.wav would be gone from the drop folder here.
    listReferenceDownloads("..");
    EXPECT_TRUE(drop.getChildFile("new.wav").existsAsFile());

    listReferenceDownloads("trap");
    EXPECT_TRUE(learning.getChildFile("new.wav").existsAsFile());
    EXPECT_FALSE(drop.getChildFile("new.wav").exists());
    EXPECT_TRUE(drop.getChildFile("tiny.wav").existsAsFile());
    EXPECT_TRUE(drop.getChildFile("notes.txt").existsAsFile());
    EXPECT_TRUE(drop.getChildFile("present.wav").existsAsFile());
    EXPECT_EQ(learning.getChildFile("present.wav").loadFileAsString(), "already learned");
}

TEST(AudioLearningFolders, familyNamesStayOneFolderInsideTheirRoot)
{
    const juce::File root = audioLearningFolder();
    EXPECT_EQ(root.getFileName(), "AudioLearning");
    EXPECT_EQ(root.getParentDirectory().getFileName(), "ZARVIK Trelm");
    for (const char* family : { "trap", "r&b", "lo-fi_2" })
        EXPECT_EQ(audioLearningFolderFor(family), root.getChildFile(family)) << family;
    // Names with dots or slashes, and the empty name, fall back to "trap", so no family name can
    // lead out of the root folder.
    for (const char* family : { "..", "../x", "a/b", "", "x.y" })
        EXPECT_EQ(audioLearningFolderFor(family), root.getChildFile("trap")) << family;
}

TEST(AudioLearning, lockNameIsTheHexHashOfTheFolderPath)
{
    // Rebuilds the expected hash by hand: each step multiplies by 101 and adds the next byte, so
    // "/t" gives 47 and then 101 * 47 + 116 = 4863. Being unsigned, the value wraps at 64 bits
    // without undefined behaviour.
    uint64_t h = 0;
    const juce::File folder("/tmp/a");
    for (char c : std::string("/tmp/a"))
        h = 101u * h + static_cast<unsigned char>(c);
    EXPECT_EQ(learningLockName(folder), "zarvik-learning-" + juce::String::toHexString(static_cast<juce::int64>(h)));
    // The hexadecimal number is not padded with leading zeros.
    EXPECT_FALSE(learningLockName(folder).fromFirstOccurrenceOf("learning-", false, false).startsWith("0"));
}

TEST(AudioLearning, scanMovesDownloadsAndLearnsThemForTheirGenre)
{
    const juce::File drop = referenceDropFolder("drill");
    ASSERT_TRUE(drop.createDirectory());
    writeWav(drop.getChildFile("ref.wav"), clicks(), rate);
    runReferenceLearningScan([] { return true; });
    // A single scan call has to do both steps: the file sits in the drop folder beforehand, and
    // the profile already counts it afterwards.
    const juce::var profile = juce::JSON::parse(audioLearningFolderFor("drill").getChildFile("profile.json").loadFileAsString());
    EXPECT_EQ(profile["family"].toString(), "drill");
    EXPECT_EQ(static_cast<int>(profile["audioCount"]), 1);
    EXPECT_FALSE(drop.getChildFile("ref.wav").exists());
    // A genre without downloads does not get a learning folder from the scan.
    EXPECT_FALSE(audioLearningFolderFor("house").exists());
}
