/*
 * Turns a short loop into a full song of about three minutes and cuts a loop back out of one. A
 * section plan, worked out afresh from the beat's seed, family, bar count and form version, steers
 * everything: the loop is repeated over the song's bars, and each repeated note is kept, rested,
 * scaled or softened by the section it falls in. Riser and impact samples from a JSON catalogue
 * are then placed at the section boundaries. Bar count and form version must be set before
 * planning, and the same notes are held in lanes, parts and melody layers, so an edit has to reach
 * all of them.
 */
#include "beat/SongArrangement.h"

#include "core/AppFolders.h"
#include "core/SafeJson.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace
{
// The numbers matter: the sequence tables spell them as plain ints, and the legacy plan uses its
// loop index as the kind.
enum SectionKind
{
    Intro = 0,
    Verse = 1,
    Hook = 2,
    SecondVerse = 3,
    SecondHook = 4,
    Breakdown = 5,
    FinalHook = 6,
    Outro = 7,
};

using Sequence = std::vector<int>;

// In the rows of all three tables Outro comes last and Intro, where present, comes first. The
// intro tests in restsInSection compare song-wide bars with the intro's length, and the outro fade
// runs to the song's end, so both depend on that order.
const std::vector<Sequence>& hipHopSequences()
{
    static const std::vector<Sequence> rows {
        { 0, 2, 1, 4, 3, 6, 7 }, { 2, 1, 4, 3, 6, 7 },    { 0, 1, 2, 3, 4, 7 },
        { 0, 1, 2, 5, 3, 6, 7 }, { 0, 2, 1, 5, 3, 6, 7 }, { 1, 2, 3, 5, 6, 7 },
    };
    return rows;
}

const std::vector<Sequence>& danceSequences()
{
    static const std::vector<Sequence> rows {
        { 0, 1, 2, 5, 3, 6, 7 },
        { 0, 2, 5, 1, 4, 6, 7 },
        { 0, 1, 2, 3, 5, 6, 7 },
    };
    return rows;
}

const std::vector<Sequence>& otherSequences()
{
    static const std::vector<Sequence> rows {
        { 0, 1, 2, 3, 4, 5, 6, 7 },
        { 0, 2, 1, 4, 3, 6, 7 },
        { 0, 1, 2, 3, 6, 7 },
        { 1, 2, 3, 4, 5, 6, 7 },
    };
    return rows;
}

bool isOneOf(const juce::String& word, std::initializer_list<const char*> words)
{
    for (auto* w : words)
        if (word == w)
            return true;
    return false;
}

// Picks the table by exact, case-sensitive family name; an unlisted family gets the general one.
const std::vector<Sequence>& sequencesForFamily(const juce::String& family)
{
    if (isOneOf(family, { "trap", "hiphop", "drill", "boombap", "phonk", "jersey" }))
        return hipHopSequences();
    if (isOneOf(family, { "edm", "house", "dnb", "ukg", "amapiano" }))
        return danceSequences();
    return otherSequences();
}

// Mixes the high bits of the seed into the low ones, since the result is used only through small
// remainders.
uint32_t sectionHash(uint32_t seed)
{
    const uint32_t x = (seed ^ (seed >> 16)) * 0x7feb352du;
    return x ^ (x >> 15);
}

std::vector<SongSection> planSectionForm(const Beat& beat)
{
    const auto& rows = sequencesForFamily(beat.family);
    // The plan isn't stored here but recomputed from the seed, so changing the hash, a table's
    // rows or their order moves the sections of songs already arranged in this form.
    const uint32_t h = sectionHash(static_cast<uint32_t>(beat.seed));
    const auto& sequence = rows[h % rows.size()];

    std::vector<int> units(sequence.size(), 1);
    // Intro, breakdown and outro keep their one unit; verses grow twice as often as hooks.
    std::vector<size_t> growable;
    for (size_t i = 0; i < sequence.size(); ++i)
    {
        const int kind = sequence[i];
        if (kind == Intro || kind == Breakdown || kind == Outro)
            continue;
        // A verse enters the list twice, so a walk round the list gives it two units for each one
        // a hook gets.
        growable.push_back(i);
        if (kind == Verse || kind == SecondVerse)
            growable.push_back(i);
    }

    // One unit is four bars. With 88 bars and seven sections the target is 22 units, so 15 extra
    // ones are dealt out, starting at an entry chosen by the hash and wrapping round the list.
    const int target = std::max(static_cast<int>(sequence.size()), beat.bars / 4);
    const int extra = target - static_cast<int>(sequence.size());
    if (! growable.empty())
        for (int j = 0; j < extra; ++j)
            ++units[growable[(static_cast<uint64_t>(h % growable.size()) + static_cast<uint64_t>(j)) % growable.size()]];

    std::vector<SongSection> plan;
    int bar = 0;
    // A beat too short for its sequence loses sections from the end: 20 bars keep only the first
    // five.
    for (size_t i = 0; i < sequence.size() && bar < beat.bars; ++i)
    {
        const int end = std::min(bar + units[i] * 4, beat.bars);
        plan.push_back({ sequence[i], bar, end });
        bar = end;
    }
    // Bars left over when the count isn't a multiple of four go to the last section, so the plan
    // covers the beat to its end.
    if (! plan.empty())
        plan.back().endBar = beat.bars;
    return plan;
}

// Loops saved before songs had planned forms: every kind once, grown in a fixed order.
std::vector<SongSection> planLegacyForm(const Beat& beat)
{
    static constexpr int growOrder[] = { 1, 3, 2, 4, 6, 1, 3 };
    int units[8] = { 1, 1, 1, 1, 1, 1, 1, 1 };
    // For example, 44 bars make 11 units, 3 more than the base 8, so kinds 1, 3 and 2 get two
    // units each and the bounds become 0, 4, 12, 20, 28, 32, 36, 40, 44.
    const int extra = std::max(beat.bars / 4, 8) - 8;
    for (int i = 0; i < extra; ++i)
        ++units[growOrder[i % 7]];

    int bounds[9] {};
    for (int k = 0; k < 8; ++k)
        bounds[k + 1] = bounds[k] + 4 * units[k];
    // Below 32 bars the later bounds collapse onto the beat's end, and the test for an empty span
    // below drops those sections.
    if (beat.bars < 32)
        for (auto& b : bounds)
            b = std::min(b, beat.bars);

    std::vector<SongSection> plan;
    for (int k = 0; k < 8; ++k)
    {
        const int end = k < 7 ? bounds[k + 1] : beat.bars;
        if (end > bounds[k])
            plan.push_back({ k, bounds[k], end });
    }
    return plan;
}

// Relies on the plan being in ascending order without gaps: the first section ending after the bar
// holds it. A bar past the end belongs to the last section.
SongSection sectionOfBar(const std::vector<SongSection>& plan, int bar)
{
    if (plan.empty())
        return { Intro, 0, 1 };
    for (const auto& s : plan)
        if (s.endBar > bar)
            return s;
    return plan.back();
}

bool isSparse(int kind) { return kind == Intro || kind == Breakdown || kind == Outro; }
bool isVerse(int kind) { return kind == Verse || kind == SecondVerse; }

// Whether the arrangement rests this note of the loop in its section.
bool restsInSection(const SongSection& section, int track, int part, int bar, int groupBar, int start, int posInBar,
                    int ppq)
{
    const int kind = section.kind;
    const bool hats = track == trackIndex(TrackId::Hats);
    const bool melody = track == trackIndex(TrackId::Melody);
    const int lengthBars = section.endBar - section.startBar;

    // Past this test, only hats and melody remain to be considered in the intro, breakdown and
    // outro.
    if (isSparse(kind) && ! hats && ! melody)
        return true;
    // The intro builds up: part 1 plays from the start, part 2 joins at bar 2 and higher parts at
    // the halfway bar. All of them rest on its last beat; in a four-bar intro at 480 ticks per
    // beat that is from tick 7200 on.
    if (kind == Intro && melody
        && ((part == 2 && bar < 2) || (part >= 3 && bar < lengthBars / 2) || start >= ppq * (4 * lengthBars - 1)))
        return true;
    // Hats survive only in the even bars of the intro, counted from zero.
    if (isSparse(kind) && hats && (kind != Intro || bar % 2 != 0))
        return true;
    if (isVerse(kind) && track == trackIndex(TrackId::Perc))
        return true;
    // In each group of four verse bars the lead keeps only the last beat of the fourth bar, as a
    // pickup, while parts 3 and up play only in that bar. Part 2 runs through.
    if (isVerse(kind) && melody && ((part == 1 && groupBar == 3 && posInBar < 3 * ppq) || (part >= 3 && groupBar != 3)))
        return true;
    // In a breakdown part 2 carries on alone through the second half of each four-bar group.
    if (kind == Breakdown && melody && (part >= 3 || (part == 1 && (groupBar == 2 || groupBar == 3))))
        return true;
    return false;
}

float sectionGain(const SongSection& section, int track, int part, int bar, int songBars)
{
    const bool melody = track == trackIndex(TrackId::Melody);
    if (isVerse(section.kind) && melody)
        return part == 1 ? 0.85f : 0.78f;
    if (section.kind == FinalHook && melody)
        return 1.05f;
    if (section.kind == Outro)
    {
        // The fade steps once per bar: a four-bar outro plays at 1, 0.75, 0.5 and 0.25.
        const float fade = static_cast<float>(songBars - bar) / static_cast<float>(std::max(songBars - section.startBar, 1));
        return std::clamp(fade, 0.08f, 1.0f);
    }
    return 1.0f;
}

// Hands over each list by reference, so the callback may replace it whole. Melody layers are
// passed as the melody track, which makes their notes follow the same rules as that lane.
void forEachNoteList(Beat& beat, const std::function<void(std::vector<Note>&, int track)>& edit)
{
    for (auto& lane : beat.tracks)
        edit(lane.notes, trackIndex(lane.id));
    for (int t = 0; t < numTracks; ++t)
        for (auto& part : beat.parts[(size_t) t])
            edit(part.notes, t);
    for (auto& layer : beat.melodyLayers)
        edit(layer.notes, trackIndex(TrackId::Melody));
}

struct FxSampleEntry
{
    juce::String role;
    juce::String path;
    bool tonal = false;
    double duration = 1.0;
    bool minorOnly = false;
};

// A missing file or one without a samples array gives an empty list, and entries that aren't
// objects are skipped. Missing fields take defaults, so an entry may come back with an empty role
// or path.
std::vector<FxSampleEntry> readFxCatalogue(const juce::File& catalogue)
{
    std::vector<FxSampleEntry> entries;
    if (! catalogue.existsAsFile())
        return entries;
    const auto root = safe_json::parseFile(catalogue);
    const auto* samples = root.getProperty("samples", {}).getArray();
    if (samples == nullptr)
        return entries;
    for (const auto& s : *samples)
    {
        if (! s.isObject())
            continue;
        FxSampleEntry e;
        e.role = s.getProperty("role", {}).toString();
        e.path = s.getProperty("path", {}).toString();
        e.tonal = static_cast<bool>(s.getProperty("tonal", false));
        e.minorOnly = static_cast<bool>(s.getProperty("minor", false));
        const double d = static_cast<double>(s.getProperty("duration", 1.0));
        // A length read from a user's file never makes a note of zero or absurd length.
        e.duration = std::isfinite(d) ? std::clamp(d, 0.01, 60.0) : 1.0;
        entries.push_back(e);
    }
    return entries;
}

// Full paths as the catalogue gives them; a plain relative path (the program's own
// catalogue) is taken inside the catalogue's folder and may not climb out of it.
juce::File resolveSamplePath(const juce::File& catalogue, const juce::String& path)
{
    if (path.isEmpty())
        return {};
    if (juce::File::isAbsolutePath(path))
        return juce::File(path);
    const auto folder = catalogue.getParentDirectory();
    const auto file = folder.getChildFile(path);
    // The test is made on the resolved path, after any ".." steps have been applied.
    return file.isAChildOf(folder) ? file : juce::File();
}

const juce::String fxSampleIdPrefix { "fxsample:" };

// The Resources name a full path into some program's Resources folder has in this program's
// own, when this program has that file; empty otherwise, and for a file that is there: that
// is a user's own.
juce::String resourceNameInThisProgram(const juce::String& fullPath)
{
    const auto inThisProgram = programResourceName(juce::File(fullPath));
    if (inThisProgram.isNotEmpty() || juce::File(fullPath).existsAsFile())
        return inThisProgram;
    // Backslashes are unified first so that a path saved on Windows matches too:
    // "D:\App\Resources\FX Samples\a.wav" gives "FX Samples/a.wav".
    const auto path = fullPath.replaceCharacter('\\', '/');
    const auto name = path.fromLastOccurrenceOf("/Resources/", false, false);
    // The search for the last occurrence returns the whole string when nothing matches, hence the
    // separate check that the folder is in the path.
    return path.contains("/Resources/") && programResourceByName(name).existsAsFile() ? name : juce::String();
}

// Adds one part for the role, with a note for each section boundary where it fits. Nothing is
// added when no entry suits the role and mode or the chosen file is missing; no other candidate is
// tried.
void placeFxRole(Beat& song, const std::vector<FxSampleEntry>& catalogue, const juce::File& catalogueFile,
                 const juce::String& role, const std::vector<SongSection>& plan)
{
    std::vector<const FxSampleEntry*> candidates;
    for (const auto& e : catalogue)
        if (e.role == role && (song.isMinor || ! e.minorOnly))
            candidates.push_back(&e);
    if (candidates.empty())
        return;

    const bool riser = role == "riser";
    const uint32_t salt = riser ? 13u : 27u;
    // The choice repeats for the same seed and catalogue, but depends on the order and number of
    // matching entries.
    const auto& entry = *candidates[(static_cast<uint32_t>(song.seed) + salt) % candidates.size()];
    const auto file = resolveSamplePath(catalogueFile, entry.path);
    if (file == juce::File() || ! file.existsAsFile())
        return;

    TrackPart part;
    part.instId = juce::File::isAbsolutePath(entry.path) ? fxSampleIdPrefix + entry.path : fxSampleId(file);
    part.name = riser ? "RISER" : "IMPACT";
    part.role = role;
    part.gain = riser ? 0.2f : 0.25f;
    part.colour = trackColour(TrackId::FxSamples);

    const int root = std::clamp(song.rootNote, 0, 11);
    // Tonal samples are moved to the song's root by the shorter way from 60, which keeps pitches
    // within 55 to 66: root 6 gives 66, root 7 gives 55. Others stay at 60.
    const int pitch = entry.tonal ? (root + 60 > 66 ? root + 48 : root + 60) : 60;
    // Transposing changes the playing time. A two-second sample at 120 bpm and 480 ticks per beat
    // lasts 1920 ticks at pitch 60, but 2563 at pitch 55.
    const double ratio = std::pow(2.0, (pitch - 60) / 12.0);
    const int length = std::max(
        1, static_cast<int>(std::nearbyint(song.bpm * (entry.duration / ratio) / 60.0 * song.ppq)));
    const int songEnd = song.bars * song.ppq * 4;
    auto& lane = song.track(TrackId::FxSamples);
    auto& fxParts = song.trackParts(TrackId::FxSamples);
    // Numbered from one and read before the part is appended, so the channel on the notes matches
    // the part's place in the list.
    const int partNumber = static_cast<int>(fxParts.size()) + 1;

    // Starts at the second section, because the song's opening isn't a change of section.
    for (size_t i = 1; i < plan.size(); ++i)
    {
        const int boundary = plan[i].startBar * song.ppq * 4;
        // A riser swells into the new section; an impact lands on its first beat.
        const int start = riser ? boundary - length : boundary;
        // A riser longer than the music before its boundary is left out rather than cut, since its
        // peak must meet the boundary.
        if (start < 0 || start >= songEnd)
            continue;
        Note n;
        n.start = start;
        n.dur = std::min(length, songEnd - start);
        n.pitch = pitch;
        n.vel = 80;
        n.ch = partNumber;
        n.slide = -1.0f;
        n.patchId = part.instId;
        n.gain = part.gain;
        part.notes.push_back(n);
        lane.notes.push_back(n);
    }
    fxParts.push_back(part);
}

// Keeps notes by their start alone: one that began earlier and still sounds into the window is
// dropped.
void keepWindow(std::vector<Note>& notes, int from, int length)
{
    std::vector<Note> kept;
    for (auto n : notes)
    {
        if (n.start < from || n.start >= from + length)
            continue;
        // The shift comes first because the trim measures from the new start. With a window of
        // 15360 ticks from 7680, a note at 22560 lasting 960 becomes one at 14880 lasting 480.
        n.start -= from;
        n.dur = std::min(n.dur, length - n.start);
        kept.push_back(n);
    }
    notes = std::move(kept);
}
} // namespace

std::vector<SongSection> planSongSections(const Beat& beat)
{
    return beat.songFormVersion >= 1 ? planSectionForm(beat) : planLegacyForm(beat);
}

std::vector<Note> repeatLoopIntoSections(const Beat& song, const Beat& loop, const std::vector<SongSection>& plan,
                                         const std::vector<Note>& notes, int track)
{
    const int ticksPerBar = loop.ppq * 4;
    const int songEnd = song.bars * song.ppq * 4;
    // A loop of no bars would otherwise never advance the offset.
    const int step = loop.bars < 2 ? 1 : loop.bars;
    std::vector<Note> out;
    if (ticksPerBar <= 0)
        return out;
    out.reserve(notes.size() * (size_t) std::max(0, (song.bars + step - 1) / step));

    for (int offset = 0; offset < song.bars; offset += step)
    {
        for (const auto& note : notes)
        {
            const int start = note.start + offset * ticksPerBar;
            if (start >= songEnd)
                continue;
            // The section is looked up for each note, not for each repeat, because one pass of the
            // loop can cross a boundary. Bar 2 of an eight-bar loop's third pass is song bar 18;
            // in a section starting at 12 its group bar is 2.
            const int bar = start / ticksPerBar;
            const int posInBar = start % ticksPerBar;
            const auto section = sectionOfBar(plan, bar);
            const int groupBar = (bar - section.startBar) % 4;
            // Channel 0 counts as part 1, the lead.
            const int part = std::max(note.ch, 1);
            if (restsInSection(section, track, part, bar, groupBar, start, posInBar, song.ppq))
                continue;

            Note n = note;
            n.start = start;
            n.dur = std::min(note.dur, songEnd - start);
            n.gain = note.gain * sectionGain(section, track, part, bar, song.bars);
            const bool melodyLead = track == trackIndex(TrackId::Melody) && part == 1;
            // Sparse sections are played softer, 100 becoming 72, except for the lead in the
            // intro. The floor of 1 keeps a quiet note from reaching zero velocity.
            if (isSparse(section.kind) && ! (section.kind == Intro && melodyLead))
                n.vel = std::max(1, static_cast<int>(std::nearbyint(static_cast<float>(note.vel) * 0.72f)));
            out.push_back(std::move(n));
        }
    }
    return out;
}

// The user's catalogue replaces the program's own entirely; the two aren't merged.
juce::File fxSampleCatalogueFile()
{
    const auto user = userDocumentsAppFolder().getChildFile("FX Samples").getChildFile("catalog.json");
    if (user.existsAsFile())
        return user;
    return findProgramResourceFile("FX Samples/catalog.json");
}

// A program resource is stored by its relative name, so the id still holds when the program is
// moved. Other files keep their full path.
juce::String fxSampleId(const juce::File& file)
{
    const auto name = programResourceName(file);
    return fxSampleIdPrefix + (name.isNotEmpty() ? name : file.getFullPathName());
}

// Tries a full path as it stands before looking for the same resource in this program, so a file
// that exists is used first. An id without the prefix gives an empty file.
juce::File fxSampleFile(const juce::String& instId)
{
    if (!instId.startsWith(fxSampleIdPrefix))
        return {};
    const auto path = instId.substring(fxSampleIdPrefix.length());
    if (!juce::File::isAbsolutePath(path))
        return programResourceByName(path);
    const juce::File file(path);
    if (file.existsAsFile())
        return file;
    return programResourceByName(resourceNameInThisProgram(path));
}

void nameFxSamplesByResource(Beat& song)
{
    // The parts and their notes, in the lane and in each part, carry the id.
    auto rename = [](juce::String& id) {
        const auto path = id.substring(fxSampleIdPrefix.length());
        // Relative ids are already in the wanted form, and ids without the prefix aren't sample
        // files of this kind.
        if (!id.startsWith(fxSampleIdPrefix) || !juce::File::isAbsolutePath(path))
            return;
        const auto name = resourceNameInThisProgram(path);
        if (name.isNotEmpty())
            id = fxSampleIdPrefix + name;
    };
    for (auto& note : song.track(TrackId::FxSamples).notes)
        rename(note.patchId);
    for (auto& part : song.trackParts(TrackId::FxSamples))
    {
        rename(part.instId);
        for (auto& note : part.notes)
            rename(note.patchId);
    }
}

void placeFxSamples(Beat& song) { placeFxSamples(song, fxSampleCatalogueFile()); }

void placeFxSamples(Beat& song, const juce::File& catalogue)
{
    auto& lane = song.track(TrackId::FxSamples);
    lane.id = TrackId::FxSamples;
    lane.name = trackName(TrackId::FxSamples);
    lane.colour = trackColour(TrackId::FxSamples);
    // Cleared before the catalogue is read, so a second call replaces the earlier samples, and an
    // empty catalogue leaves none.
    lane.notes.clear();
    song.trackParts(TrackId::FxSamples).clear();

    const auto entries = readFxCatalogue(catalogue);
    if (entries.empty())
        return;
    const auto plan = planSongSections(song);
    placeFxRole(song, entries, catalogue, "riser", plan);
    placeFxRole(song, entries, catalogue, "impact", plan);
    // The lane holds all risers followed by all impacts until this sort. At equal starts, as when
    // a riser fills a whole section, the stable sort leaves the riser first.
    std::stable_sort(lane.notes.begin(), lane.notes.end(),
                     [](const Note& a, const Note& b) { return a.start < b.start; });
}

Beat arrangeSong(const Beat& loop)
{
    if (loop.fullSong)
        return loop;
    Beat song = loop;
    song.fullSong = true;
    // Set together with the bar count before planning, since the planner reads both; a song made
    // from an older loop thus gets the seeded form.
    song.songFormVersion = 1;
    // About three minutes in whole groups of eight bars.
    const double groups = std::nearbyint(static_cast<double>(loop.bpm) * 180.0 / 240.0 / 8.0);
    // A four-beat bar lasts 240 / bpm seconds. At 120 bpm three minutes hold 90 bars, or 11.25
    // groups, which rounds to 11 and gives 88 bars.
    song.bars = std::max(32, 8 * static_cast<int>(groups));

    const auto plan = planSongSections(song);
    forEachNoteList(song, [&](std::vector<Note>& notes, int track) {
        notes = repeatLoopIntoSections(song, loop, plan, notes, track);
    });
    // Comes after the repeat because it discards whatever the sample lane received there and
    // places new notes on the boundaries.
    placeFxSamples(song);
    return song;
}

// Takes eight bars from the first hook, or from the start if the plan has none. The notes stay as
// arranged, with their rests, gains and velocities, so this doesn't restore the loop the song was
// made from.
Beat loopFromSong(const Beat& song)
{
    if (! song.fullSong)
        return song;
    Beat loop = song;
    loop.fullSong = false;
    loop.bars = 8;

    int offset = 0;
    // Planned from the song, as the loop's bar count is already 8 and would give other boundaries.
    for (const auto& s : planSongSections(song))
        if (s.kind == Hook || s.kind == SecondHook || s.kind == FinalHook)
        {
            offset = s.startBar * song.ppq * 4;
            break;
        }
    // The window is eight bars even when the hook has only four, so it can run into the next
    // section.
    const int length = loop.ppq * 8 * 4;
    forEachNoteList(loop, [&](std::vector<Note>& notes, int) { keepWindow(notes, offset, length); });
    return loop;
}
