#include "beat/BeatComposer.h"
#include "beat/BeatDump.h"
#include "composition/MelodicPatches.h"
#include "composition/GenreRouter.h"
#include "core/ComposerSwitches.h"
#include "core/TakeLogs.h"
#include "style/GenreCatalogue.h"

#include <gtest/gtest.h>

namespace
{
AiPlan noPlan()
{
    AiPlan p;
    p.valid = false;
    return p;
}

Beat composeWith(const juce::String& genre, int seed, const ChartClimate& climate = {})
{
    resetComposerSwitchesForTesting();
    MelodicPatchRegistry::instance().resetForTesting();
    Beat beat;
    BeatComposer::compose(beat, genre, "dark", "", seed, climate, noPlan(), UserTaste {});
    return beat;
}
// The fields of a trace line by key, read in the order the line writes them (values may
// hold blanks, so each value runs up to the next key).
std::map<juce::String, juce::String> traceFields(const juce::String& line)
{
    static const char* const keys[] = {
        "take",      "genre",   "profile", "strategy", "seed",       "bpm",      "key",        "prog",
        "density",   "humanize", "humDetail", "notes",  "rests",      "newEngine", "styleFamily", "motifId",
        "motif",     "rhythmFp", "anchors", "sil",      "gesture",    "pitchStrat", "xf",        "xfBudget",
        "phrase",    "phraseFn", "808",     "inst",     "roles",      "fams",     "perf",       "voic",
        "motifHint", "trend",   "refRaw",  "refSong",  "refArtist",  "refSrc",   "artistOnly", "q",
    };
    std::map<juce::String, juce::String> fields;
    const auto body = line.fromFirstOccurrenceOf(" | ", false, false);
    int pos = 0;
    juce::String lastKey;
    auto close = [&](int end) {
        if (lastKey.isNotEmpty())
            fields[lastKey] = body.substring(pos, end);
    };
    for (const char* key : keys)
    {
        const juce::String marker = (juce::String(key) == "take" ? "" : " ") + juce::String(key) + "=";
        const int at = body.indexOf(pos, marker);
        if (at < 0)
            continue;
        close(at);
        lastKey = key;
        pos = at + marker.length();
    }
    close(body.length());
    return fields;
}

juce::String lastTraceLine()
{
    juce::StringArray lines;
    lines.addLines(compositionTraceFile().loadFileAsString());
    for (int i = lines.size(); --i >= 0;)
        if (lines[i].contains(" | take="))
            return lines[i];
    return {};
}
} // namespace

// With an editor's switches every composition writes one trace line; each field comes
// from where the beat's own choices were made.
TEST(BeatComposer, listeningTraceLineFieldByField)
{
    struct Case
    {
        const char* genre;
        int seed;
        bool verifiedReference;
        const char* motifHint;
        const char* strategy;
        bool leadHasFamily; // plan-made sounds name their family; a trap style key's sounds do not
    };
    const Case cases[] = {
        { "trap", 5, false, "sparse", "strategy.trap.rebuild", false },
        { "rnb", 5, true, "lyrical", "strategy.rnb.harmony-first", true },
        { "boombap", 12, false, "chop", "strategy.boombap.chop-groove", true },
    };
    // The articulation profile each plan family word plays with.
    const std::map<juce::String, juce::String> articulationOf {
        { "ep", "RhodesEp" },     { "pad", "Pads" },         { "ambient", "Pads" },  { "texture", "Pads" },
        { "pluck", "Pluck" },     { "bell", "BellsMallets" }, { "mallet", "BellsMallets" }, { "guitar", "Guitar" },
        { "strings", "Strings" }, { "lead", "SynthLead" },   { "keys", "PianoKeys" }, { "piano", "PianoKeys" },
    };
    for (const auto& c : cases)
    {
        resetComposerSwitchesForTesting();
        MelodicPatchRegistry::instance().resetForTesting();
        applyEditorComposerSwitches();
        auto& ab = listenAbState();
        if (c.verifiedReference)
        {
            // The composer was handed the resolved song; the trace keeps what was typed.
            ab.query = "paper moons velmo";
            ab.reference = "Paper Moons - Velmo Krane";
            ab.title = "Paper Moons";
            ab.artist = "Velmo Krane";
            ab.source = "charts";
            ab.verified = true;
        }
        compositionTraceFile().deleteFile();
        Beat beat;
        BeatComposer::compose(beat, c.genre, "dark", "", c.seed, ChartClimate {}, noPlan(), UserTaste {});
        auto f = traceFields(lastTraceLine());
        ASSERT_FALSE(f.empty()) << c.genre;

        EXPECT_EQ(f["take"], ab.takeId) << c.genre;
        EXPECT_TRUE(ab.takeId.endsWith("-B")) << ab.takeId;
        EXPECT_EQ(f["genre"], c.genre);
        EXPECT_EQ(f["profile"], c.genre);
        EXPECT_EQ(f["strategy"], c.strategy) << c.genre;
        EXPECT_EQ(f["styleFamily"], beat.family);
        EXPECT_EQ(f["seed"], juce::String(static_cast<uint32_t>(beat.seed)));
        EXPECT_EQ(f["motifHint"], c.motifHint) << c.genre;

        // Roles, families and articulations of one plan, layer by layer.
        const auto list = [](const juce::String& v) {
            return juce::StringArray::fromTokens(v.trimCharactersAtStart("[").trimCharactersAtEnd("]"), ",", "");
        };
        const auto roles = list(f["roles"]), fams = list(f["fams"]), perf = list(f["perf"]);
        ASSERT_FALSE(perf.isEmpty()) << c.genre;
        ASSERT_EQ(roles.size(), fams.size()) << c.genre;
        ASSERT_EQ(perf.size(), fams.size()) << c.genre;
        EXPECT_EQ(roles[0], "Lead");
        for (int i = 0; i < fams.size(); ++i)
        {
            const auto it = articulationOf.find(fams[i]);
            EXPECT_EQ(perf[i], it != articulationOf.end() ? it->second : juce::String("PianoKeys")) << fams[i];
        }
        // Voicings are drawn when the parts are composed, after the trace: none yet.
        EXPECT_EQ(f["voic"], "[]");

        // The lead's sound family, then its sound id.
        const auto& lead = beat.melodyLayers.front();
        ASSERT_EQ(lead.role, "lead");
        const auto family = f["inst"].upToFirstOccurrenceOf("/", false, false);
        EXPECT_EQ(f["inst"], family + "/" + beat.melodyPatchId + "/pen=0.00") << c.genre;
        EXPECT_EQ(lead.instId, beat.melodyPatchId);
        EXPECT_EQ(family, c.leadHasFamily ? perf[0] : juce::String()) << c.genre;

        if (c.verifiedReference)
        {
            EXPECT_EQ(f["refRaw"], "[paper moons velmo]");
            EXPECT_EQ(f["refSong"], "[Paper Moons]");
            EXPECT_EQ(f["refArtist"], "[Velmo Krane]");
            EXPECT_EQ(f["refSrc"], "charts");
            EXPECT_EQ(f["artistOnly"], "1");
        }
        else
        {
            EXPECT_EQ(f["refRaw"], "[-]");
            EXPECT_EQ(f["refSrc"], "none");
            EXPECT_EQ(f["artistOnly"], "0");
        }
        if (beat.uses808)
        {
            EXPECT_TRUE(f["808"].startsWith(beat.eight08PatchName + "/root=")) << f["808"];
        }
    }
    resetComposerSwitchesForTesting();
    logsFolder().deleteRecursively();
}

TEST(BeatComposer, hipHopAliasesComposeExactlyWhatTrapComposes)
{
    resetComposerSwitchesForTesting();
    const auto trap = beatNoteDump(composeWith("Trap", 9));
    for (const char* alias : { "  Hip Hop/Trap/Rap ", "hip-hop", "HIP HOP", " Hip Hop ", "HipHop" })
        EXPECT_EQ(beatNoteDump(composeWith(alias, 9)), trap) << alias;
    EXPECT_NE(beatNoteDump(composeWith("Hip Hop Soul", 9)), trap);
}

TEST(BeatComposer, climateTempoIsTakenOnlyWithinItsRange)
{
    resetComposerSwitchesForTesting();
    struct Case
    {
        int topSongs;
        float bpm;
        bool taken;
    };
    const Case cases[] = { { 0, 200.0f, false }, { 5, 200.0f, true }, { 5, 201.0f, false }, { 5, 60.0f, true } };
    for (const auto& c : cases)
    {
        ChartClimate climate;
        climate.topSongCount = c.topSongs;
        climate.tempoConfidence = 0.15f;
        climate.bpm = c.bpm;
        climate.density = 0.5f;
        const auto beat = composeWith("house", 4, climate);
        EXPECT_EQ(beat.bpm == static_cast<int>(c.bpm), c.taken) << c.bpm << " " << c.topSongs;
    }
}

TEST(BeatComposer, everyComposedBeatHasItsLanesAndANonZeroSeed)
{
    resetComposerSwitchesForTesting();
    for (const auto& r : goldenBeatRequests())
    {
        const auto beat = composeRequest(r);
        EXPECT_NE(beat.seed, 0);
        for (int t = 0; t < numTracks; ++t)
            EXPECT_EQ(beat.tracks[(size_t) t].id, trackIdFromIndex(t));
        EXPECT_FALSE(beat.track(TrackId::Kick).notes.empty()) << r.genre;
        EXPECT_FALSE(beat.track(TrackId::Melody).notes.empty()) << r.genre;
    }
}

// The summary shows the tempo the beat plays at, whatever fraction the style's tempo had.
TEST(BeatComposer, styleSummaryNamesTheBeatsOwnTempo)
{
    for (int g = 0; g < genreCatalogSize; ++g)
        for (const int seed : { 1, 2, 3 })
        {
            const juce::String genre = genreCatalog()[g].id;
            const auto beat = composeWith(genre, seed);
            EXPECT_TRUE(beat.styleSummary.contains("  |  " + juce::String(beat.bpm) + " BPM  |  "))
                << genre << " " << seed << ": " << beat.styleSummary;
        }
}

// Mode 0 is what a process composes before any editor exists, mode 3 the road of every
// GENERATE once an editor has been opened.
TEST(BeatComposer, goldenNoteDumpsAreReproducedExactly)
{
    const std::pair<int, const char*> goldens[] = { { 0, "beat-notes.txt" }, { 3, "beat-notes-mode3.txt" } };
    for (const auto& [mode, name] : goldens)
    {
        resetComposerSwitchesForTesting();
        const auto golden = juce::File(ZARVIK_SOURCE_DIR).getChildFile("tests/golden").getChildFile(name);
        ASSERT_TRUE(golden.existsAsFile()) << "make it with: zarvik-dev compose --mode " << mode
                                           << " --write-golden tests/golden/" << name;
        const auto expected = golden.loadFileAsString();
        const auto actual = goldenBeatDocument(mode);
        if (actual != expected)
        {
            // Name the first request that differs instead of printing two large texts.
            juce::StringArray a, e;
            a.addLines(actual);
            e.addLines(expected);
            for (int i = 0; i < std::min(a.size(), e.size()); ++i)
                ASSERT_EQ(a[i], e[i]) << name << " line " << i;
            ASSERT_EQ(a.size(), e.size()) << name;
        }
    }
}

// Through compose with an open editor's switches each performer genre is played by its
// performer, which the style summary names. A trap request always carries a trap style key,
// and such a beat goes to the trap variant melody before the performance test, so the trap
// performer plays phonk; before any editor exists no performer plays.
TEST(BeatComposer, editorModeComposesEachPerformerGenreThroughItsPerformer)
{
    struct Case
    {
        const char* genre;
        const char* emotion;
        const char* performer; // empty: no performer plays
    };
    const Case cases[] = {
        { "rnb", "romantic", "performer.rnb.harmony-first" },
        { "boombap", "nostalgic", "performer.boombap.chop-groove" },
        { "rap", "chill", "performer.hiphop.role-interact" },
        { "drill", "aggressive", "performer.ukdrill.sparse-dark" },
        { "uk drill", "dark", "performer.ukdrill.sparse-dark" },
        { "phonk", "evil", "performer.trap.hook-space" },
        { "trap", "dark", "" },
        { "Hip Hop", "dark", "" },
    };
    for (const int mode : { 3, 0 })
        for (const auto& c : cases)
            for (const int seed : { 4, 31 })
            {
                applyEngineModeSwitches(mode);
                MelodicPatchRegistry::instance().resetForTesting();
                Beat beat;
                BeatComposer::compose(beat, c.genre, c.emotion, "", seed, ChartClimate {}, noPlan(), UserTaste {});
                const juce::String where = juce::String(c.genre) + " mode " + juce::String(mode) + " seed "
                                           + juce::String(seed);
                const juce::String performer = mode == 3 ? c.performer : "";
                if (performer.isNotEmpty())
                {
                    EXPECT_TRUE(beat.styleSummary.endsWith(" | PE:" + performer)) << where << ": " << beat.styleSummary;
                }
                else
                {
                    EXPECT_FALSE(beat.styleSummary.contains("PE:")) << where << ": " << beat.styleSummary;
                }
                EXPECT_FALSE(beat.track(TrackId::Melody).notes.empty()) << where;
            }
    resetComposerSwitchesForTesting();
}
