/*
 * Turns a MIDI file into the lead layer in a chain of steps that can each reject the file. The
 * entry point gathers candidate files, puts them in an order drawn from the seed and tries them
 * until one succeeds. A trial reads the notes by track and channel, picks the best group, finds a
 * key, and only then moves the line into the beat's scale and range and writes it over the lead.
 * Up to that last write all work is on copies, so a rejected file leaves the beat as it was.
 * Response layers are spaced and the melody rebuilt afterwards, because both depend on the new
 * lead.
 */
#include "beat/PhraseLibrary.h"

#include "beat/LayerTracks.h"
#include "beat/SoundPalette.h"
#include "composition/MidiFileScan.h"
#include "core/Lcg48.h"
#include "style/GenreFolders.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>

namespace
{
// Semitones above the tonic for the seven degrees of a file's key; minor is read as natural minor.
constexpr int majorSteps[7] = { 0, 2, 4, 5, 7, 9, 11 };
constexpr int minorSteps[7] = { 0, 2, 3, 5, 7, 8, 10 };

// Rounds down for negative values too, where plain division rounds towards zero: floorDiv(-1, 12)
// is -1, not 0. The divisor must be positive.
int floorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
int positiveMod(int a, int b) { return ((a % b) + b) % b; }

// The returned word is also the name of the subfolder searched under "Instrument Phrases", so
// changing a word changes which files are found.
juce::String instrumentWord(const SoundPreset& lead)
{
    if (lead.isGuitar())
        return "Guitar";
    if (lead.isKeys())
        return "Piano";
    if (lead.synthType == 9)
        return "Pad";
    if (lead.synthType == 11)
        return "Strings";
    return "Synth";
}

// Without a folder for the instrument, everything below the melody folder is a candidate, phrases
// for other instruments included. With one, its files are joined by the general ones.
std::vector<juce::File> phraseCandidates(const juce::File& melodyDir, const juce::File& instrumentDir)
{
    if (! instrumentDir.isDirectory())
        return listMidiFilesBelow(melodyDir);
    auto files = listMidiFilesBelow(instrumentDir);
    for (const auto& f : listMidiFilesBelow(melodyDir))
    {
        // Skipping these two subfolders keeps the instrument's own files from being listed twice
        // and leaves out the phrases of other instruments.
        const auto rel = f.getRelativePathFrom(melodyDir).replace("\\", "/");
        if (! rel.startsWith("Instrument Phrases/") && ! rel.startsWith("Downloaded Phrases/"))
            files.push_back(f);
    }
    // The seeded shuffle works on positions, so the merged list needs a fixed order for a seed to
    // find the same file again.
    std::sort(files.begin(), files.end(), [](const juce::File& a, const juce::File& b) {
        return a.getFullPathName().compare(b.getFullPathName()) < 0;
    });
    return files;
}

// Mixes the seed's bits, then shuffles the indices 0 to n - 1 by swapping from the end. The result
// depends only on the seed and the count, so adding or removing one file can change the pick for a
// seed.
std::vector<size_t> phraseTrialOrder(int32_t seed, size_t n)
{
    uint32_t h = static_cast<uint32_t>(seed) ^ 0x293d716bu;
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    Lcg48 rng(h);
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t { 0 });
    for (size_t k = n; k >= 2; --k)
        std::swap(order[k - 1], order[(size_t) rng.nextInt((int) k)]);
    return order;
}

// Drum and bass lines share folders with phrases in many packs; their names give them away.
bool isNamedAsDrumOrBass(const juce::File& file)
{
    // Dashes and underscores become spaces first, so "Kick_MIDI 3" matches "kick midi".
    const auto name = file.getFileNameWithoutExtension().toLowerCase().replace("-", " ").replace("_", " ");
    for (const char* word : { "hihat", "hi hat", "808", "drum midi", "kick midi", "snare midi" })
        if (name.contains(word))
            return true;
    return false;
}

struct FileKey
{
    // -1 means that no key is known.
    int pitchClass = -1;
    bool minor = false;
};

// What one file yields. When usable is false the whole file is rejected, not just the track that
// caused it.
struct PhraseFile
{
    std::map<int, PhraseNoteGroup> groups;
    FileKey key;
    bool usable = true;
};

// Converts ticks from the file's resolution to the beat's and sorts the notes into groups. A time
// signature other than common time, or two key signatures that disagree, makes the file unusable.
PhraseFile readPhraseFile(const juce::MidiFile& midi, int tpq, const Beat& beat)
{
    PhraseFile out;
    const double scale = (double) beat.ppq / tpq;
    const int loopLength = beat.bars * 4 * beat.ppq;
    for (int t = 0; t < midi.getNumTracks(); ++t)
    {
        juce::MidiMessageSequence seq(*midi.getTrack(t));
        seq.updateMatchedPairs();
        juce::String trackName;
        std::vector<std::pair<int, Note>> notes; // channel, note
        for (int e = 0; e < seq.getNumEvents(); ++e)
        {
            const auto* holder = seq.getEventPointer(e);
            const auto& m = holder->message;
            if (isNonCommonTimeSignature(m))
                out.usable = false;
            if (const auto name = trackNameOf(m); name.isNotEmpty())
                trackName = name;
            int sharps = 0;
            bool minor = false;
            if (readKeySignature(m, sharps, minor))
            {
                // Each sharp moves the tonic up a fifth, and the relative minor lies 9 semitones
                // above the major. Three flats in major give -21 + 120 = 99, pitch class 3 (D#);
                // in minor -21 + 129 = 108, pitch class 0 (C).
                const FileKey key { positiveMod(7 * sharps + (minor ? 129 : 120), 12), minor };
                if (out.key.pitchClass < 0)
                    out.key = key;
                else if (key.pitchClass != out.key.pitchClass || key.minor != out.key.minor)
                    out.usable = false;
            }
            // Leaves out the percussion channel, notes that never end and notes below 48, which
            // would pull the line into the bass.
            if (! m.isNoteOn() || m.getChannel() == 10 || holder->noteOffObject == nullptr || m.getNoteNumber() < 48)
                continue;
            const int start = tickWithin(std::round(m.getTimeStamp() * scale), loopLength);
            if (start < 0)
                continue;
            const double off = holder->noteOffObject->message.getTimeStamp();
            Note n;
            n.start = start;
            // Lengths stay between a thirty-second and a half note: 60 to 960 ticks at 480 per
            // quarter.
            n.dur = (int) std::clamp(std::round((off - m.getTimeStamp()) * scale), (double) (beat.ppq / 8),
                                     (double) (2 * beat.ppq));
            n.pitch = m.getNoteNumber();
            n.vel = std::clamp((int) m.getVelocity(), 25, 115);
            notes.push_back({ m.getChannel(), n });
        }
        for (const auto& [channel, n] : notes)
            out.groups[t * 16 + channel].notes.push_back(n);
        for (auto& [groupKey, group] : out.groups)
            if (groupKey / 16 == t)
                group.trackName = trackName;
    }
    return out;
}

// "loop 07 - Eb maj" names D# major; a name without a note and a mode names no key.
FileKey keyFromFileName(const juce::String& stem)
{
    // Only the text after the last " - " counts, or the whole name if there is none; its last two
    // words must be the note and the mode.
    const auto tail = stem.contains(" - ") ? stem.fromLastOccurrenceOf(" - ", false, false) : stem;
    juce::StringArray tokens;
    tokens.addTokens(tail, " ", "");
    tokens.removeEmptyStrings();
    if (tokens.size() < 2)
        return {};
    auto note = tokens[tokens.size() - 2];
    const auto mode = tokens[tokens.size() - 1];
    static const char* const flats[][2] = { { "Db", "C#" }, { "Eb", "D#" }, { "Gb", "F#" }, { "Ab", "G#" }, { "Bb", "A#" } };
    for (const auto& f : flats)
        if (note.equalsIgnoreCase(f[0]))
            note = f[1];
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    const bool isMaj = mode.startsWithIgnoreCase("maj");
    if (! isMaj && ! mode.startsWithIgnoreCase("min"))
        return {};
    for (int pc = 0; pc < 12; ++pc)
        if (note.equalsIgnoreCase(names[pc]))
            return { pc, ! isMaj };
    return {};
}

// Maps each note by scale degree rather than by a fixed transposition, so a major phrase follows
// the beat's own scale. The octave is kept relative to the tonic, and placeInLeadRange settles the
// final register.
void fitIntoBeatKey(const Beat& beat, std::vector<Note>& line, FileKey key)
{
    const auto scale = beatScaleKind(beat);
    const auto steps = scaleIntervals(scale);
    const int bar = 4 * beat.ppq;
    for (auto& n : line)
    {
        const int rel = n.pitch - key.pitchClass;
        const int octave = floorDiv(rel, 12);
        const int cls = positiveMod(rel, 12);
        const int* fileSteps = key.minor ? minorSteps : majorSteps;
        // Finds the nearest degree of the file's scale. On a tie the lower one stays: 1 semitone
        // above a major tonic is as close to 0 as to 2 and becomes degree 0.
        int k = 0;
        for (int s = 1; s < 7; ++s)
            if (std::abs(fileSteps[s] - cls) < std::abs(fileSteps[k] - cls))
                k = s;
        // Spreads seven degrees over a scale of another size so that the index stays inside it.
        // With five steps, degree 6 becomes 4 and degree 3 becomes 2.
        if (steps.size != 7)
            k = (int) std::nearbyint((steps.size - 1) * k / 6.0);
        n.pitch = steps.semitones[k] + 12 * octave + beat.rootNote;
        // Only a note exactly on a bar line is pulled to a chord tone; the four chord degrees
        // repeat every four bars.
        if (n.start % bar == 0)
            n.pitch = nearestChordTone(beat, scale, n.pitch, beat.chordDegrees[(size_t) ((n.start / bar) % 4)], { 2, 7 });
    }
}

// Shifts the line by whole octaves towards the middle of the lead's range, then folds in what
// still sticks out. The line must not be empty, since its lowest and highest notes are read
// directly.
void placeInLeadRange(std::vector<Note>& line, const juce::String& leadId)
{
    const bool kalimba = leadId == "studio-kalimba";
    auto [low, high] = builtinInstrumentRange(leadId);
    low = std::max(low, kalimba ? 48 : 52);
    high = std::min(high, 88);
    const auto [lo, hi] = std::minmax_element(line.begin(), line.end(), [](const Note& a, const Note& b) { return a.pitch < b.pitch; });
    // A line from 55 to 67 has its middle at 61; (72 - 61) / 12 rounds to 1, so it moves up one
    // octave to 67 to 79.
    const int shift = 12 * (int) std::round(((kalimba ? 66 : 72) - (lo->pitch + hi->pitch) / 2.0) / 12.0);
    for (auto& n : line)
    {
        n.pitch += shift;
        while (n.pitch < low)
            n.pitch += 12;
        while (n.pitch > high)
            n.pitch -= 12;
    }
    const auto [lo2, hi2] = std::minmax_element(line.begin(), line.end(), [](const Note& a, const Note& b) { return a.pitch < b.pitch; });
    // Folding may have changed the span, so it is measured again; up to two octaves is left alone.
    if (hi2->pitch - lo2->pitch <= 24)
        return;
    // A wide line keeps its shape better when big jumps fold back toward the last note.
    for (size_t i = 1; i < line.size(); ++i)
    {
        // The previous note has already been folded, so each correction builds on the last: after
        // 60, a 79 becomes 67. A fold that would leave the range is not made.
        const int prev = line[i - 1].pitch;
        auto& p = line[i].pitch;
        if (std::abs(p - prev) <= 12)
            continue;
        const int toward = p > prev ? p - 12 : p + 12;
        if (toward >= low && toward <= high)
            p = toward;
    }
}

// Needs a non-empty line sorted by start. It is taken by value because the lengths are trimmed
// here.
void tileOverLead(Beat& beat, std::vector<Note> line)
{
    const int bar = 4 * beat.ppq;
    const int loopLength = beat.bars * bar;
    // The phrase lasts through the bar of its last note. A last start in the third bar gives 3
    // bars, so an eight-bar loop gets copies at bars 0, 3 and 6, the last one cut short.
    const int phraseBars = std::clamp(line.back().start / bar + 1, 1, beat.bars);
    for (size_t i = 0; i < line.size(); ++i)
    {
        // Each note ends a little before the next (15 ticks at 480 per quarter) but keeps at least
        // one tick, which makes the line monophonic.
        const int next = i + 1 < line.size() ? line[i + 1].start : phraseBars * bar;
        line[i].dur = std::max(1, std::min(line[i].dur, next - line[i].start - beat.ppq / 32));
    }
    auto& lead = beat.melodyLayers.front();
    lead.notes.clear();
    for (int r = 0; r < beat.bars; r += phraseBars)
        for (auto n : line)
        {
            n.start += r * bar;
            if (n.start >= loopLength)
                continue;
            n.dur = std::min(n.dur, loopLength - n.start);
            n.ch = 1;
            n.patchId = lead.instId;
            n.gain = lead.gain;
            lead.notes.push_back(n);
        }
}

// Returns false before anything in the beat has changed, so the caller can go on to the next file.
bool importPhraseFile(Beat& beat, const juce::File& file, const juce::String& word)
{
    if (isNamedAsDrumOrBass(file))
        return false;
    juce::MidiFile midi;
    int tpq = 0;
    if (! readUserMidiFile(file, midi, tpq))
        return false;
    const auto read = readPhraseFile(midi, tpq, beat);
    if (! read.usable)
        return false;
    auto phrase = chooseMelodyPhrase(read.groups, beat.ppq);
    if (phrase.notes.empty())
        return false;
    // A key signature in the file wins over the file name. Without either, the degrees can't be
    // worked out and the file is rejected.
    const auto key = read.key.pitchClass >= 0 ? read.key : keyFromFileName(file.getFileNameWithoutExtension());
    if (key.pitchClass < 0)
        return false;
    fitIntoBeatKey(beat, phrase.notes, key);
    placeInLeadRange(phrase.notes, beat.melodyLayers.front().instId);
    tileOverLead(beat, phrase.notes);
    // Must follow the tiling, as it measures gaps against the new lead; the melody is rebuilt
    // after the responses have moved.
    respaceResponseLayers(beat);
    rebuildMelodyFromLayers(beat);
    beat.styleSummary << " | " << word << " MIDI: " << file.getFileNameWithoutExtension();
    return true;
}
} // namespace

// Reduces each group to the top notes of its simultaneous clusters and scores that line. On equal
// scores the group with the lower key stays.
MidiPhrase chooseMelodyPhrase(const std::map<int, PhraseNoteGroup>& groups, int ppq)
{
    MidiPhrase best;
    const int window = std::max(1, ppq / 64);
    for (const auto& [key, group] : groups)
    {
        auto notes = group.notes;
        sortNotesByStart(notes);
        std::vector<Note> tops;
        int chords = 0;
        for (size_t i = 0; i < notes.size();)
        {
            // A cluster holds the notes within a short window of its first note, 7 ticks at 480
            // per quarter. The first note is always inside, so the loop moves on.
            size_t j = i;
            std::set<int> classes;
            Note top = notes[i];
            while (j < notes.size() && notes[j].start - notes[i].start <= window)
            {
                classes.insert(positiveMod(notes[j].pitch, 12));
                if (notes[j].pitch > top.pitch)
                    top = notes[j];
                ++j;
            }
            // Three or more different pitch classes make a chord; octave doublings don't count.
            chords += classes.size() > 2 ? 1 : 0;
            tops.push_back(top);
            i = j;
        }
        const int n = (int) tops.size();
        // Rejects lines that are too short, too busy or at least half chords. The minimum of five
        // also keeps the division by n - 1 below valid.
        if (n < 5 || n > 96 || 2 * chords >= n)
            continue;
        int leaps = 0;
        for (int i = 1; i < n; ++i)
            leaps += std::abs(tops[(size_t) i].pitch - tops[(size_t) i - 1].pitch) > 7 ? 1 : 0;
        const auto name = group.trackName.toLowerCase();
        // A line of 32 notes without chords or leaps over 7 semitones scores 4 + 0.64 = 4.64, and
        // 5.64 if its track is named as a lead or melody. Chords and leaps lower that.
        const double score = 4.0 * (1.0 - (double) chords / n) - 2.0 * leaps / (n - 1) + 0.02 * std::min(n, 32)
                             + (name.contains("lead") || name.contains("melody") ? 1.0 : 0.0);
        if (score > best.score)
            best = { tops, group.trackName, score };
    }
    return best;
}

bool importInstrumentPhrases(Beat& beat, const juce::File& folderOverride)
{
    if (beat.melodyLayers.empty() || beat.fullSong || beat.ppq <= 0 || beat.bars <= 0)
        return false;
    // In these two families only every third seed uses a phrase. The unsigned cast keeps the
    // remainder non-negative for negative seeds.
    if ((beat.family == "trap" || beat.family == "hiphop") && static_cast<uint32_t>(beat.seed) % 3u != 0)
        return false;
    const auto word = instrumentWord(findSoundPreset(beat.melodyLayers.front().instId));
    std::vector<juce::File> files;
    if (folderOverride != juce::File())
    {
        files = listMidiFilesBelow(folderOverride);
    }
    else
    {
        const auto folder = genreFolder(beat.family);
        if (folder == juce::File())
            return false;
        const auto melodyDir = folder.getChildFile("Melody MIDI");
        files = phraseCandidates(melodyDir, melodyDir.getChildFile("Instrument Phrases").getChildFile(word));
    }
    for (auto index : phraseTrialOrder(beat.seed, files.size()))
        if (importPhraseFile(beat, files[index], word))
            return true;
    return false;
}

// The first layer is taken as the lead, whatever its role, and is never changed here.
int respaceResponseLayers(Beat& beat)
{
    if (beat.melodyLayers.empty())
        return 0;
    const auto& lead = beat.melodyLayers.front().notes;
    int longest = 0;
    for (const auto& n : lead)
        longest = std::max(longest, n.dur);
    // About 14 ms plus a little of the longest lead note keeps an answer from stepping on it.
    const int gap = std::max(beat.ppq / 32, (int) std::round(beat.ppq * 14.0 * beat.bpm / 60000.0 + 0.021 * longest));
    const int bar = 4 * beat.ppq;
    const int sixteenth = beat.ppq / 4;
    int changed = 0;
    for (size_t i = 1; i < beat.melodyLayers.size(); ++i)
    {
        auto& layer = beat.melodyLayers[i];
        if (layer.role != "response")
            continue;
        std::vector<Note> kept;
        for (auto n : layer.notes)
        {
            const int barStart = (n.start / bar) * bar;
            // A note fits if it starts in its own bar, ends at least the gap before the bar does,
            // and keeps the gap on both sides of every lead note.
            const auto fits = [&](int start, int length) {
                if (start < barStart || start >= barStart + bar || start + length > barStart + bar - gap)
                    return false;
                return std::none_of(lead.begin(), lead.end(), [&](const Note& l) {
                    return l.start < start + length + gap && l.start + l.dur > start - gap;
                });
            };
            if (fits(n.start, n.dur))
            {
                kept.push_back(n);
                continue;
            }
            ++changed;
            // Cut to at most an eighth before a new place is sought, as a shorter note finds room
            // more easily.
            n.dur = std::min(n.dur, beat.ppq / 2);
            // Tries the fourth beat first, then other eighths, each pushed back by the gap. With a
            // gap of 16 at 480 per quarter, step 14 starts at 1696 and must end by 1904, so it
            // takes only notes up to 208 ticks. A note that fits nowhere is not kept, but is still
            // counted.
            for (int k : { 12, 10, 8, 14, 6, 4, 2, 0 })
                if (fits(barStart + gap + k * sixteenth, n.dur))
                {
                    n.start = barStart + gap + k * sixteenth;
                    kept.push_back(n);
                    break;
                }
        }
        layer.notes = kept;
    }
    return changed;
}
