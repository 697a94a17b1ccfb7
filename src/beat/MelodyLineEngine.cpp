/*
 * Grows a genre's lead line and stores it in the beat. One LineWork passes through every step of
 * generateMelodyLine: trace and seed first, then mood and harmony, then phrase form and motif.
 * playSlot develops the motif for each slot and playMotifNote turns its notes into pitches, while
 * the previous pitch, the open tension and the repeat count carry over from note to note and slot
 * to slot. Pickups are appended afterwards, so finishLine sorts before it trims, humanises and
 * repairs. Random draws come from separate streams, and the order of draws within a stream is part
 * of the result.
 */
#include "beat/MelodyLineEngine.h"

#include "beat/ComposerPrimitives.h"
#include "beat/MelodicParts.h"
#include "composition/CompositionStrategy.h"
#include "composition/HarmonyContext.h"
#include "composition/LineStreams.h"
#include "composition/MelodicPatches.h"
#include "core/ComposerSwitches.h"
#include "core/TakeLogs.h"
#include "style/TrendEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
// Halves go to the even neighbour under the default rounding mode: 62.5 gives 62 and 63.5 gives
// 64.
int nearestEven(float x) { return static_cast<int>(std::nearbyint(x)); }

// Everything one line needs while it is grown; lives for one call.
struct LineWork
{
    LineWork(Beat& b, const StyleProfile& s, const GrooveStyle& g, const GenreProfile& p, MelodyLineResult& r)
        : beat(b), style(s), groove(g), profile(p), result(r), trace(r.trace)
    {
    }

    Beat& beat;
    const StyleProfile& style;
    const GrooveStyle& groove;
    const GenreProfile& profile;
    MelodyLineResult& result;
    CompositionTrace& trace;
    uint32_t seed = 1;
    LineStreams streams = LineStreams::fromSeed(1);
    MelodyTraits feel;
    HarmonyContext harmony;
    const CompositionStrategy* strategy = nullptr;
    PhraseForm form;
    Motif motif;
    std::vector<Note> line;
    int prev = -1; // the previous sounding pitch
    RepeatGuard repeats;
    // Set when a tension pitch is chosen, cleared by the next strong note or at the end of a
    // cadence; while set, further tension pitches stay allowed.
    bool pendingTension = false;
    int octave = 4;
    int ppq = TicksPerQuarter;
    int sixteenth = TicksPerSixteenth;

    int barTick(int bar) const { return bar * ppq * 4; }
    void traceNote(int tick, int pitch, int velocity, const juce::String& tag)
    {
        trace.lineNotes.push_back({ tick, pitch, velocity, tag });
    }
    Lcg48& slotRng() { return streams.slots; }
};

// Runs first: the assignment wipes the whole result, so anything traced earlier would be lost. It
// also sets w.seed, which the take id and the random streams read next.
void startTrace(LineWork& w)
{
    w.result = MelodyLineResult {};
    w.trace = makeTraceHeader(w.groove, w.profile);
    w.trace.newEngine = true;
    w.trace.styleFamily = w.style.family;
    w.trace.genre = w.profile.name.isNotEmpty() ? w.profile.name : w.groove.genre;
    w.seed = static_cast<uint32_t>(w.groove.seed);
    w.trace.seed = w.seed;
}

// The take id and reference of the listening state, which the line's take id also goes to.
void traceListeningState(LineWork& w)
{
    auto& ab = listenAbState();
    const uint32_t takeSeed = ab.seed != 0 ? static_cast<uint32_t>(ab.seed) : w.seed;
    const auto genreText = ab.genre.isNotEmpty() ? ab.genre : w.trace.genre;
    w.trace.takeId = makeTakeId(genreText, ab.emotion, ab.reference, takeSeed, composerSwitches().variantB, true);
    ab.takeId = w.trace.takeId;
    if (ab.composedSeed == 0)
        ab.composedSeed = static_cast<int>(w.seed);
    w.trace.refRaw = ab.rawReference();
    w.trace.refSong = ab.title;
    w.trace.refArtist = ab.artist;
    w.trace.refSrc = ab.source.isNotEmpty() ? ab.source : juce::String("none");
    w.trace.artistOnly = ab.verified;
}

void prepareFeelAndHarmony(LineWork& w)
{
    // Form, motif, slots and humanising each draw from their own stream, so an extra draw in one
    // leaves the others alone.
    w.streams = LineStreams::fromSeed(w.seed);
    w.feel = moodOverlay(w.profile, w.groove);
    // Built before the mood values are copied in, since building replaces the whole context.
    w.harmony = buildHarmonyContext(w.groove, w.profile, w.style);
    // The mood bends the pitch choice; the leap limit stays the genre's own.
    w.harmony.chromatic = w.feel.chromatic;
    w.harmony.tension = w.feel.tension;
    w.harmony.leapBias = w.feel.leapBias;
}

void chooseFormAndMotif(LineWork& w)
{
    w.strategy = &strategyForGenre(w.profile.name);
    w.trace.strategy = w.strategy->id();
    w.form = w.strategy->phraseForm(w.profile, w.groove, w.streams.form);
    w.motif = w.strategy->buildMotif(w.profile, w.groove, w.streams.motif);
    const MotifFingerprint fp(w.motif);

    auto& t = w.trace;
    t.phrase = w.form.name;
    for (const auto& slot : w.form.slots)
        t.phraseFn.add(phraseRoleName(slot.role) + ":" + juce::String::charToString(slot.letter));
    t.motifContour = w.motif.contour;
    t.motifDescription = w.motif.describe();
    t.gesture = w.motif.contour;
    t.pitchStrat = w.strategy->rhythmFirst() || w.profile.melody.rhythmFirstMotif ? "rhythm_first" : "gesture";
    t.motifId = fp.id;
    t.rhythmFp = fp.notesText;
    t.sil = fp.restRatio;
    juce::StringArray anchors;
    for (int k : fp.anchors)
        if (k >= 0 && k < static_cast<int>(fp.degrees.size()))
            anchors.add(juce::String(fp.degrees[(size_t) k]));
    t.anchors = anchors.joinIntoString(",");
    t.density = w.feel.density;
    t.key = pitchClassName(w.harmony.root) + (w.harmony.isMinor ? " minor" : " major") + " / "
            + w.harmony.scaleName;
    t.prog = w.harmony.progressionName;
}

// The trend and sound the genre would lean to, recorded only: neither shapes the line.
void traceTrendAndSound(LineWork& w)
{
    const auto adj = TrendBiasEngine::instance().adjust(w.profile.name, w.feel.density, w.groove.energy,
                                                        w.groove.darkness, w.feel.syncopation, w.groove.bpm,
                                                        w.feel.leapBias, {});
    w.trace.trendSource = adj.biases.provider;
    w.trace.trendVersion = adj.biases.version;
    w.trace.trendWeight = adj.trendWeight;

    PatchChoice choice;
    MelodicPatchRegistry::instance().choose(w.profile, static_cast<int32_t>(w.seed + 7u), &choice);
    w.trace.instPatch = choice.patch;
    w.trace.penalty = choice.penalty;
    if (!w.beat.melodyLayers.empty())
        w.trace.instLayer = w.beat.melodyLayers.front().instId;
}

// The degree counts from the bar's chord, so the same motif moves with the harmony. Folding could
// undo an octave displacement, so the shift by 12 comes after it: degree 8 ends 12 above its
// folded pitch, degree -7 ends 12 below.
int motifTarget(const LineWork& w, const BarHarmony& chord, int degree)
{
    int target = w.harmony.foldIntoRegister(
        scaleDegreeToMidi(w.harmony.root, w.harmony.scale, degree + chord.chordDegree, w.octave));
    // Octave-displaced degrees keep their octave even outside the register.
    if (std::abs(degree) >= 7)
        target += degree > 0 ? 12 : -12;
    return target;
}

bool isTensionRole(NoteRole role)
{
    return role == NoteRole::Approach || role == NoteRole::Tension || role == NoteRole::Chromatic;
}

// A strong accented note may leap a fifth to a seventh, onto a chord tone.
void leapGesture(LineWork& w, const MotifNote& n, const BarHarmony& chord, bool strong, PitchChoice& pick)
{
    if (w.prev <= 0)
        return;
    auto& rng = w.slotRng();
    // The first draw happens for every note that has a predecessor, even a soft or weak one,
    // because it stands before the velocity test; direction and size are drawn only on success. A
    // leapBias of 0.5 gives a threshold of 0.11.
    if (!(w.feel.leapBias * 0.22f > rng.nextFloat() && n.velocity > 0.85f && strong))
        return;
    const bool up = rng.nextCoin();
    const int leap = std::min(w.harmony.maxLeap, 5 + rng.nextInt(3));
    pick.pitch = nearestPitch(chord.chordTones, w.harmony.foldIntoRegister(up ? w.prev + leap : w.prev - leap));
    pick.role = NoteRole::ChordTone;
}

void resolveTension(LineWork& w, const BarHarmony& chord, bool strong, PitchChoice& pick)
{
    // Tension stays open across weak steps until a strong one, which takes the chord's centre
    // pitch whatever was chosen. That step cannot open a new tension, because the role test is the
    // other branch.
    if (w.pendingTension && strong)
    {
        pick.pitch = chord.centrePitch;
        pick.role = NoteRole::ChordTone;
        w.pendingTension = false;
    }
    else if (isTensionRole(pick.role))
    {
        w.pendingTension = true;
    }
}

// Cuts a jump to the limit in its own direction: from 60 with a limit of 7, a pick of 72 becomes
// 67. The cut can land off the scale, so such a pitch is chosen again around that point with
// tension off. The first note has no predecessor and passes unchanged.
void limitToMaxLeap(LineWork& w, const BarHarmony& chord, PitchChoice& pick)
{
    const int maxLeap = w.harmony.maxLeap;
    if (w.prev <= 0 || std::abs(pick.pitch - w.prev) <= maxLeap)
        return;
    pick.pitch = pick.pitch > w.prev ? w.prev + maxLeap : w.prev - maxLeap;
    if (!chord.isScaleTone(pick.pitch))
        pick.pitch = choosePitch(w.harmony, chord, pick.pitch, w.prev, false, w.slotRng()).pitch;
}

// The fourth equal pitch in a row moves to the next scale degree up.
void breakRepeatedPitch(LineWork& w, const MotifNote& n, const BarHarmony& chord, PitchChoice& pick)
{
    if (!w.repeats.mustRechoose(pick.pitch))
        return;
    const int up = w.harmony.foldIntoRegister(
        scaleDegreeToMidi(w.harmony.root, w.harmony.scale, n.degree + chord.chordDegree + 1, w.octave));
    pick.pitch = choosePitch(w.harmony, chord, up, w.prev, false, w.slotRng()).pitch;
}

// True when the note became a rest by density or by the rest bias.
bool restsByChance(LineWork& w, const PhraseSlot& slot, const MotifNote& n, int pos, int tick)
{
    auto& rng = w.slotRng();
    // The draw is made only for soft notes, since the velocity test comes first. With density 0.6
    // and slot energy 0.8 a soft note is dropped when the draw exceeds 0.48.
    if (n.velocity < 0.62f && rng.nextFloat() > w.feel.density * slot.energy)
    {
        w.traceNote(tick, 60, 100, "rest_density");
        return true;
    }
    // Steps 0 and 8 are exempt, so this bias does not remove the downbeat or the middle of the
    // bar. A restBias of 0.4 silences other steps at draws below 0.22.
    if (pos != 0 && pos != 8 && w.feel.restBias * 0.55f > rng.nextFloat())
    {
        w.traceNote(tick, 60, 100, "rest_bias");
        return true;
    }
    return false;
}

void playMotifNote(LineWork& w, const PhraseSlot& slot, const MotifNote& n, int i, int bar, int minStep,
                   int variants)
{
    // Onsets run over the whole motif: onset 20 is step 4 of its second bar.
    const int pos = n.onset % 16;
    if (n.rest)
    {
        w.traceNote(pos * w.sixteenth + w.barTick(bar), 0, 0, "rest_motif");
        return;
    }
    // A motif of several bars spreads over the slot: with two variants, slot bar 3 plays the notes
    // of motif bar 1, counting from 0. A one-bar motif plays whole in every bar. Steps before
    // minStep are dropped for a late entry.
    if ((variants > 1 && n.onset / 16 != i % variants) || pos < minStep)
        return;
    const int tick = pos * w.sixteenth + w.barTick(bar);
    if (restsByChance(w, slot, n, pos, tick))
        return;

    auto chord = w.harmony.harmonyAt(tick);
    const bool strong = pos == 0 || (pos == 8 && w.feel.restBias < 0.38f);
    chord.strong = strong;
    const bool cadence = slot.role == PhraseRole::Cadence;
    const bool allowTension = w.pendingTension || (cadence && pos >= 10) || (w.feel.tension > 0.55f && !strong);
    auto pick = choosePitch(w.harmony, chord, motifTarget(w, chord, n.degree), w.prev, allowTension, w.slotRng());
    // The order matters: a leap may be replaced by a resolution, and the leap limit comes after
    // both so that it also covers their pitches.
    leapGesture(w, n, chord, strong, pick);
    resolveTension(w, chord, strong, pick);
    limitToMaxLeap(w, chord, pick);

    int len = n.length;
    if (slot.holdEnding && cadence && i == slot.bars - 1 && pos >= 8)
        len = std::max(len, 4);
    // Swing moves only the sounding start; the chord was looked up at the straight tick.
    const int start = lineNoteStart(bar, pos, w.groove.swing, w.sixteenth);
    const int dur = lineNoteDuration(len, w.sixteenth);
    const int velocity = lineNoteVelocity(n.velocity, w.groove.energy, strong);
    breakRepeatedPitch(w, n, chord, pick);

    // writeIntoBeat later replaces part number, instrument and gain with those of the lead layer.
    w.line.push_back(makeNote(start, dur, pick.pitch, velocity, 1, -1.0f, {}, 1.0f));
    w.traceNote(start, pick.pitch, velocity, noteRoleName(pick.role));
    w.prev = pick.pitch;
}

// Closes tension left open when a cadence slot ends, by moving the newest note to its chord's
// centre pitch and holding it for at least a quarter. That note may belong to an earlier slot if
// the cadence itself fell silent. The trace gains a second entry for it.
void resolveCadence(LineWork& w)
{
    if (!w.pendingTension || w.line.empty())
        return;
    auto& last = w.line.back();
    last.pitch = w.harmony.harmonyAt(last.start).centrePitch;
    last.dur = std::max(last.dur, 4 * w.sixteenth);
    w.pendingTension = false;
    w.traceNote(last.start, last.pitch, last.vel, "tension_resolve");
}

void playSlot(LineWork& w, const PhraseSlot& slot)
{
    if (slot.role == PhraseRole::Silence)
    {
        w.trace.xf.add("silence@" + juce::String(slot.startBar));
        w.traceNote(w.barTick(slot.startBar), 0, 0, "rest_intentional");
        return;
    }
    const auto op = slotDevelopmentOp(*w.strategy, slot, w.profile, w.slotRng());
    FingerprintMatch match;
    juce::String budgetText;
    // Each slot starts from the base motif, not from the previous slot's development, so changes
    // do not pile up.
    const auto dev = w.strategy->develop(w.motif, op, w.profile, w.streams.motif, slotSequenceStep(slot, op),
                                         &match, &budgetText);
    const auto opName = developmentOpName(op);
    const auto roleName = phraseRoleName(slot.role);
    w.trace.xf.add(opName + "@" + juce::String(slot.startBar) + roleName + "/id=" + fixedDecimals(match.similarity, 2));
    w.trace.xfBudget.push_back({ opName, budgetText, match.similarity, roleName, slot.startBar });

    const int variants = std::max(1, dev.bars);
    for (int i = 0; i < slot.bars; ++i)
    {
        const int bar = slot.startBar + i;
        // A form longer than the harmony is cut at the harmony's last bar.
        if (bar >= w.harmony.bars)
            break;
        const int minStep = slot.lateEntry && i == 0 ? 4 : 0;
        for (const auto& n : dev.notes)
            playMotifNote(w, slot, n, i, bar, minStep, variants);
    }
    if (slot.role == PhraseRole::Cadence)
        resolveCadence(w);
}

// A syncopated line leads into later statements from two sixteenths before their first bar ends.
void addPickups(LineWork& w)
{
    if (!(w.feel.syncopation > 0.4f))
        return;
    for (const auto& slot : w.form.slots)
    {
        if (slot.role != PhraseRole::Statement || slot.startBar == 0)
            continue;
        if (!(w.slotRng().nextFloat() <= 0.4f))
            continue;
        const int tick = (slot.startBar * 16 + 14) * w.sixteenth;
        const auto chord = w.harmony.harmonyAt(tick);
        const int target = w.harmony.foldIntoRegister(
            scaleDegreeToMidi(w.harmony.root, w.harmony.scale, chord.chordDegree - 1, w.octave));
        const int pitch = choosePitch(w.harmony, chord, target, w.prev, true, w.slotRng()).pitch;
        w.prev = pitch;
        w.line.push_back(makeNote(tick, std::max(1, w.sixteenth), pitch, 64, 1, -1.0f, {}, 1.0f));
        w.trace.xf.add("pickup@" + juce::String(slot.startBar));
        w.traceNote(tick, pitch, 64, "pickup_approach");
    }
}

juce::String leadRoleText(const Beat& beat)
{
    if (beat.melodyLayers.empty())
        return "lead";
    const auto& first = beat.melodyLayers.front();
    return first.role + " " + first.instId;
}

void finishLine(LineWork& w)
{
    // Trimming compares neighbours, so the line must be sorted first; the stable sort keeps notes
    // with equal starts in the order they were added.
    std::stable_sort(w.line.begin(), w.line.end(), [](const Note& a, const Note& b) { return a.start < b.start; });
    for (size_t k = 1; k < w.line.size(); ++k)
        if (w.line[k - 1].start + w.line[k - 1].dur > w.line[k].start)
            w.line[k - 1].dur = std::max(1, w.line[k].start - w.line[k - 1].start);

    const auto roleText = leadRoleText(w.beat);
    humanizeLineNotes(w.line, w.feel.humanize, w.streams.humanise, w.form, roleText);
    w.trace.humanize = w.feel.humanize;
    w.trace.humDetail = "musical role=" + roleText;
    w.trace.xf.add("humanize=" + fixedDecimals(w.feel.humanize, 2));

    sanitiseMelodyNotes(w.line, w.harmony, w.result);
    // Counted after the repair, so the count matches the notes that writeIntoBeat stores.
    w.result.noteCount = static_cast<int>(w.line.size());
    w.trace.notes = w.result.noteCount;
    w.trace.q = w.result.ok ? 0.75f : 0.35f;
}

void writeIntoBeat(LineWork& w)
{
    auto layers = w.beat.melodyLayers;
    if (layers.empty())
        layers.push_back(defaultLeadLayer(w.style));
    auto lead = std::find_if(layers.begin(), layers.end(), [](const TrackPart& p) { return p.role == "lead"; });
    if (lead == layers.end())
    {
        layers.push_back(defaultLeadLayer(w.style));
        // push_back may move the elements, so the iterator is taken again.
        lead = layers.end() - 1;
    }
    lead->notes.clear();
    const int partNo = static_cast<int>(lead - layers.begin()) + 1;
    // The lead's velocities carry its gain from here on: 90 at a gain of 0.8 is stored as 72. The
    // lane below copies velocities unscaled, so the gain is not applied twice.
    for (const auto& n : w.line)
        lead->notes.push_back(makeNote(n.start, n.dur, n.pitch, nearestEven(static_cast<float>(n.vel) * lead->gain),
                                       partNo, -1.0f, lead->instId, lead->gain));

    auto& lane = w.beat.track(TrackId::Melody).notes;
    // Rebuilt from all layers, so the other layers' notes stay in the lane; part numbers follow
    // the layer order from 1.
    lane.clear();
    for (size_t j = 0; j < layers.size(); ++j)
        for (const auto& m : layers[j].notes)
            lane.push_back(makeNote(m.start, m.dur, m.pitch, m.vel, static_cast<int>(j) + 1, m.slide,
                                    layers[j].instId, layers[j].gain));
    w.beat.melodyLayers = layers;
    w.beat.trackParts(TrackId::Melody) = w.beat.melodyLayers;
}
} // namespace

// A bar has an even number of steps, so the parity is that of pos. Bar 1, step 3 at swing 0.5 with
// 240 ticks a sixteenth: 19 * 240 = 4560, plus 55.2 rounded to 55, gives 4615.
int lineNoteStart(int bar, int pos, float swing, int sixteenth)
{
    const int s16 = bar * 16 + pos;
    int start = s16 * sixteenth;
    if (s16 % 2 != 0)
        start += static_cast<int>(std::round(static_cast<double>(swing) * 0.46 * sixteenth));
    return start;
}

int lineNoteDuration(int lengthSixteenths, int sixteenth)
{
    // Two sixteenths of 240 ticks give 474; a length of 0 still gets half a sixteenth, 120.
    return std::max(sixteenth / 2, lengthSixteenths * sixteenth - 6);
}

int lineNoteVelocity(float motifVelocity, float energy, bool strong)
{
    // Velocity 0.9 at energy 0.5 gives 101.8, rounded to 102, or 108 on a strong step. With both
    // inputs from 0 to 1 the result lies between 58 and 118.
    return nearestEven(motifVelocity * 42.0f + 58.0f + energy * 12.0f) + (strong ? 6 : 0);
}

bool RepeatGuard::mustRechoose(int pitch)
{
    if (pitch != lastPitch)
    {
        lastPitch = pitch;
        repeats = 0;
        return false;
    }
    // Four 60s in a row count 0, 1, 2, 3 and the fourth returns true. lastPitch stays 60, so the
    // next 60 counts as 1, not as a new pitch.
    if (++repeats < 3)
        return false;
    repeats = 0;
    return true;
}

int melodyOctave(const GrooveStyle& groove)
{
    // Darkness is tested first, so a dark groove stays at 4 even with high energy.
    if (groove.darkNight || groove.darkness > 0.7f)
        return 4;
    return groove.energy > 0.8f ? 5 : 4;
}

MelodyLineResult& generateMelodyLine(MelodyLineResult& result, Beat& beat, const StyleProfile& style,
                                     const GrooveStyle& groove, const GenreProfile& profile)
{
    LineWork w(beat, style, groove, profile, result);
    startTrace(w);
    traceListeningState(w);
    prepareFeelAndHarmony(w);
    chooseFormAndMotif(w);
    traceTrendAndSound(w);

    w.octave = melodyOctave(groove);
    // The beat's own resolution replaces the defaults before any slot is played, since the line's
    // ticks are computed from it.
    w.ppq = beat.ppq;
    w.sixteenth = beat.ppq / 4;
    for (const auto& slot : w.form.slots)
        playSlot(w, slot);
    addPickups(w);
    finishLine(w);
    writeIntoBeat(w);

    w.trace.xf.add("notes=" + juce::String(result.noteCount));
    // Logged last, so that the entry holds the note count and everything traced before it.
    if (composerSwitches().traceEnabled)
        w.trace.appendToTraceLog();
    return result;
}
