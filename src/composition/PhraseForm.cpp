/*
 * Lays out a loop as a list of phrase slots and picks the development operation each slot asks
 * for. choosePhraseForm selects a form builder by mood and genre, then usually lets a genre
 * silence and the arrangement chances alter the result. The builders fill slots from fixed tables,
 * asking chooseDevelopmentOpDefault where an operation is left to chance. One generator is passed
 * through all of it, and many draws happen only when an earlier test fails or a profile value is
 * high enough, so adding, removing or reordering a draw changes what later steps decide for the
 * same seed.
 */
#include "composition/PhraseForm.h"

#include "core/ComposerSwitches.h"
#include "style/GenreCatalogue.h"

#include <algorithm>
#include <array>

namespace
{
// Both tables are indexed by the enum's value, so they must keep the enum's order. The name
// functions hold the table sizes 6 and 11 as literals, which have to grow with the tables.
const char* const roleNames[] = { "statement", "response", "lift", "cadence", "silence", "pickup" };
const char* const opNames[] = { "exact_repeat", "rhythmic_variation", "melodic_variation", "sequence",
                                "diatonic_transpose", "octave_displace", "extension", "contraction",
                                "fragmentation", "call_response", "tension_cadence" };

using Role = PhraseRole;
using Op = DevelopmentOp;

bool isStreetGenre(const juce::String& id)
{
    return id == "ukdrill" || id == "drill" || id == "trap" || id == "hiphop" || id == "boombap";
}

// Rounds down, but never below one bar: 4 to 7 bars give 1, 8 to 11 give 2.
int quarterOf(int bars) { return std::max(1, bars / 4); }

PhraseForm makeForm(const char* name, int bars)
{
    PhraseForm form;
    form.name = name;
    form.bars = bars;
    return form;
}

// Marks whichever slot is last at the time of the call, so the builders call it after their own
// slots are in and before any later step appends a silence.
void holdLastSlot(PhraseForm& form)
{
    if (!form.slots.empty())
        form.slots.back().holdEnding = true;
}

// The role is what makes the slot silent; the operation only fills the field, and the arrangement
// chances pass over the slot.
PhraseSlot silenceSlot(int startBar, int bars) { return { startBar, bars, Role::Silence, '-', Op::ExactRepeat, 0.0f }; }

PhraseForm drillRhythmForm(int n)
{
    // With 8 bars, b is 2 and h is 1: the statement takes bars 0-1, a silence bar 2, the varied
    // statement bars 3-4, a silence bar 5 and the cadence bars 6-7. With 16 bars the cadence
    // starts at bar 11 and lasts 5.
    const int b = quarterOf(n);
    const int h = std::max(1, b / 2);
    auto form = makeForm("A_A'_", n);
    form.slots.push_back({ 0, b, Role::Statement, 'A', Op::ExactRepeat, 0.85f });
    form.slots.push_back(silenceSlot(b, h));
    form.slots.push_back({ b + h, b, Role::Statement, 'A', Op::RhythmicVariation, 0.80f });
    if (2 * b + h < n)
        form.slots.push_back(silenceSlot(2 * b + h, 1));
    form.slots.push_back({ std::min(2 * b + h + 1, n - b), std::max(1, n - 2 * b - h - 1), Role::Cadence, 'B',
                           Op::TensionCadence, 0.75f });
    holdLastSlot(form);
    return form;
}

// One row of a four-slot form whose slots each cover a quarter of the bars, the last
// taking what is left.
struct QuarterRow
{
    PhraseRole role;
    char letter;
    DevelopmentOp op;
    float energy;
};

PhraseForm quarterForm(const char* name, int n, const std::array<QuarterRow, 4>& rows)
{
    // The last slot absorbs the remainder: 10 bars split into 2, 2, 2 and 4. At least 4 bars are
    // needed, which choosePhraseForm ensures, because with fewer the last slot would have no bars
    // left.
    const int b = quarterOf(n);
    auto form = makeForm(name, n);
    for (int i = 0; i < 4; ++i)
    {
        const auto& r = rows[(size_t) i];
        form.slots.push_back({ i * b, i == 3 ? n - 3 * b : b, r.role, r.letter, r.op, r.energy });
    }
    holdLastSlot(form);
    return form;
}

PhraseForm plainRhythmForm(int n, const GenreProfile& profile, Lcg48& rng)
{
    auto form = quarterForm("AAAB", n,
                            { { { Role::Statement, 'A', Op::ExactRepeat, 1.00f },
                                { Role::Statement, 'A', Op::ExactRepeat, 0.96f },
                                { Role::Lift, 'A', Op::MelodicVariation, 1.02f },
                                { Role::Cadence, 'B', Op::TensionCadence, 0.88f } } });
    // The draw is made only when the rest bias passes 0.4, so profiles below that use one number
    // less from the stream.
    if (profile.melody.restBias > 0.4f && rng.nextFloat() < 0.35f)
        form.slots[1].lateEntry = true;
    return form;
}

// Street genres mostly take their own rhythm form, sometimes a question-answer or ABAC.
PhraseForm chooseStreetForm(int n, const GenreProfile& profile, Lcg48& rng)
{
    PhraseForm form;
    // The rhythm form takes 72 percent. With preferQA above 0.5 the remaining 28 is split evenly
    // between QAQA and ABAC; otherwise ABAC gets it all, without a second draw.
    if (rng.nextFloat() < 0.72f)
        form = rhythmGenreForm(n, profile, rng);
    else if (profile.arrangement.preferQA > 0.5f && rng.nextFloat() < 0.5f)
        form = qaqaForm(n, profile, rng);
    else
        form = abacForm(n, profile, rng);

    if (profile.name == "trap" && !form.slots.empty())
    {
        const float h = rng.nextFloat();
        if (h < 0.4f && form.slots.size() >= 3)
        {
            // The pickup is the single bar before the third slot: a third slot starting at bar 4
            // gives a pickup at bar 3. The insertion shifts the later slots' indices up by one.
            const int s = form.slots[2].startBar - 1;
            if (s > 0)
                form.slots.insert(form.slots.begin() + 2,
                                  PhraseSlot(s, 1, Role::Pickup, 'P', Op::Fragmentation, 0.7f));
        }
    }
    return form;
}

PhraseForm chooseWeightedForm(int n, const GenreProfile& profile, Lcg48& rng)
{
    const float b = profile.arrangement.preferAaba;
    const float c = profile.arrangement.preferQA;
    // ABAC keeps a weight of at least 0.05 even when the two preferences fill the range. With 0.3
    // and 0.2, e below 0.3 gives AABA, below 0.5 QAQA and the rest ABAC; with 0.7 and 0.6 the
    // total is 1.35 and ABAC still has about 4 percent.
    const float e = rng.nextFloat() * (std::max(1.0f - b - c, 0.05f) + b + c);
    if (b > e)
        return aabaForm(n, profile, rng);
    if (b + c > e)
        return qaqaForm(n, profile, rng);
    return abacForm(n, profile, rng);
}

// A bar of breath in the loops of the genres that live on space.
void addGenreSilence(PhraseForm& form, const GenreProfile& profile, Lcg48& rng)
{
    const auto& id = profile.name;
    if (id != "trap" && id != "hiphop" && !isDrillFamily(id))
        return;
    const float d = rng.nextFloat();
    // The chance stays between 15 and 55 percent whatever the rest bias. It applies to loops of 8
    // bars or more that have no silence yet; the number is drawn before those checks, so a short
    // loop uses it up too.
    if (d < std::clamp(profile.melody.restBias, 0.15f, 0.55f) && form.bars > 7 && !form.hasSilence())
    {
        form.slots.push_back(silenceSlot(id == "trap" ? 3 : 4, 1));
        form.name << "+sil";
    }
}

DevelopmentOp drillDefaultOp(const GenreProfile& p, Lcg48& rng)
{
    // Each test draws its own number and is reached only when those before it failed, so the later
    // chances are shares of what remains. A simplifyProb of 0.2 and a leaveProb of 0.4 give 20
    // percent contraction, then 0.8 * 0.2 = 16 percent fragmentation.
    const auto& a = p.arrangement;
    if (a.simplifyProb > rng.nextFloat())
        return Op::Contraction;
    if (a.leaveProb * 0.5f > rng.nextFloat())
        return Op::Fragmentation;
    if (a.octaveShiftProb > rng.nextFloat())
        return Op::OctaveDisplace;
    if (a.answerProb * 0.45f > rng.nextFloat())
        return Op::CallResponse;
    if (p.melody.repetition * 0.55f > rng.nextFloat())
        return Op::ExactRepeat;
    if (rng.nextFloat() < 0.4f)
        return Op::RhythmicVariation;
    return Op::MelodicVariation;
}

DevelopmentOp hipHopPhaseADefaultOp(Lcg48& rng)
{
    // The chain works out to about 47 percent exact repeats, counting the final fallback, 32
    // rhythmic variations, 12 call-responses, 6 melodic variations, 2 transpositions and 1
    // contraction.
    if (rng.nextFloat() < 0.42f)
        return Op::ExactRepeat;
    if (rng.nextFloat() < 0.55f)
        return Op::RhythmicVariation;
    if (rng.nextFloat() < 0.45f)
        return Op::CallResponse;
    if (rng.nextFloat() < 0.4f)
        return Op::MelodicVariation;
    if (rng.nextFloat() < 0.25f)
        return Op::DiatonicTranspose;
    if (rng.nextFloat() < 0.2f)
        return Op::Contraction;
    return Op::ExactRepeat;
}

DevelopmentOp generalDefaultOp(const GenreProfile& p, Lcg48& rng)
{
    const auto& a = p.arrangement;
    if (rng.nextFloat() < a.simplifyProb * 0.85f)
        return Op::Contraction;
    if (a.octaveShiftProb > rng.nextFloat())
        return Op::OctaveDisplace;
    // The clamps keep both weights above zero, so neither repetition nor variation can be shut out
    // entirely. With both at 0.5, m below 0.275 repeats exactly, below 0.5 varies the rhythm, and
    // the upper half goes on to the table below.
    const float r = std::clamp(p.melody.repetition, 0.05f, 0.95f);
    const float v = std::clamp(p.melody.variation, 0.05f, 0.95f);
    const float m = rng.nextFloat() * (v + r);
    if (r * 0.55f > m)
        return Op::ExactRepeat;
    if (r > m)
        return Op::RhythmicVariation;
    // One number is compared with rising limits, so each operation's share is the gap to the limit
    // before it: sequence gets 0.32 - 0.18 = 14 percent, call-response the last 15.
    const float d4 = rng.nextFloat();
    if (d4 < 0.18f)
        return Op::MelodicVariation;
    if (d4 < 0.32f)
        return Op::Sequence;
    if (d4 < 0.44f)
        return Op::DiatonicTranspose;
    if (d4 < 0.52f)
        return Op::OctaveDisplace;
    if (d4 < 0.62f)
        return Op::Extension;
    if (d4 < 0.72f)
        return Op::Contraction;
    if (d4 < 0.85f)
        return Op::Fragmentation;
    return Op::CallResponse;
}
} // namespace

juce::String phraseRoleName(PhraseRole role)
{
    const int v = static_cast<int>(role);
    return v >= 0 && v < 6 ? roleNames[v] : roleNames[0];
}

juce::String developmentOpName(DevelopmentOp op)
{
    const int v = static_cast<int>(op);
    return v >= 0 && v < 11 ? opNames[v] : opNames[0];
}

// Late entry, held ending and sequence step are not parameters: they keep the defaults of the
// declaration until a form builder or a later step sets them.
PhraseSlot::PhraseSlot(int startBar_, int bars_, PhraseRole role_, char letter_, DevelopmentOp presetOp_,
                       float energy_)
    : startBar(startBar_), bars(bars_), role(role_), letter(letter_), energy(energy_), presetOp(presetOp_)
{
}

const PhraseSlot* PhraseForm::slotAt(int bar) const
{
    // The end bar is exclusive: a slot at bar 2 with 2 bars covers bars 2 and 3. The result points
    // into the vector, so adding a slot can invalidate it.
    for (const auto& s : slots)
        if (s.startBar <= bar && bar < s.startBar + s.bars)
            return &s;
    return nullptr;
}

bool PhraseForm::hasSilence() const
{
    return std::any_of(slots.begin(), slots.end(), [](const PhraseSlot& s) { return s.role == Role::Silence; });
}

void PhraseForm::applyArrangementChances(const GenreProfile& profile, Lcg48& rng)
{
    const auto& a = profile.arrangement;
    for (auto& slot : slots)
    {
        if (slot.role == Role::Silence)
            continue;
        // All five chances are drawn for every sounding slot, whatever its role.
        const float d1 = rng.nextFloat();
        const float d2 = rng.nextFloat();
        const float d3 = rng.nextFloat();
        const float d4 = rng.nextFloat();
        const float d5 = rng.nextFloat();
        if (a.enterProb > d1 && slot.role == Role::Statement)
            slot.lateEntry = true;
        if (a.leaveProb * 0.5f > d2 && slot.bars >= 2 && slot.role != Role::Cadence)
            slot.energy *= 0.82f;
        // The cap matters only for energies above about 1.116: a lift of 1.08 rises to about 1.21,
        // below the limit of 1.25.
        if (a.doubleProb > d3 && slot.role == Role::Lift)
            slot.energy = std::min(slot.energy * 1.12f, 1.25f);
        // This and the octave chance below replace the operation the form builder had set.
        if (a.simplifyProb > d4 && slot.role == Role::Response)
            slot.presetOp = Op::Contraction;
        if (a.octaveShiftProb > d5 && slot.role == Role::Lift)
            slot.presetOp = Op::OctaveDisplace;
    }

    const float e = rng.nextFloat();
    if (!(a.leaveProb > e && bars >= 8 && slots.size() >= 3))
        return;
    // The silence goes to the middle bar, 4 in an 8-bar loop. addGenreSilence may already have put
    // one there, and a second is not added. Counting the draw below, the overall chance is at most
    // leaveProb * 0.45.
    const int m = bars / 2;
    if (std::any_of(slots.begin(), slots.end(),
                    [m](const PhraseSlot& s) { return s.role == Role::Silence && s.startBar == m; }))
        return;
    if (rng.nextFloat() < 0.45f)
    {
        slots.push_back(silenceSlot(m, 1));
        name << "+leave";
    }
}

PhraseForm choosePhraseForm(const GenreProfile& profile, const GrooveStyle& groove, Lcg48& rng)
{
    // Four bars is the least the quarter-based builders can divide, so shorter grooves are laid
    // out as four.
    const int n = std::max(4, groove.bars);
    const auto& id = profile.name;
    PhraseForm form;
    // The dark mood is tested before the genre, so darkNight gives the space form even to house or
    // country.
    if (groove.darkNight || (id == "hiphop" && groove.darkness > 0.7f))
        form = spaceForm(n, profile, rng);
    else if (id == "house")
        form = aaaaForm(n, profile, rng);
    else if (id == "country")
    {
        // Country keeps its song form plain: no late entries, silences or arrangement chances.
        form = aabaForm(n, profile, rng);
        for (auto& slot : form.slots)
            slot.lateEntry = false;
        return form;
    }
    else if (isStreetGenre(id))
        form = chooseStreetForm(n, profile, rng);
    else
        form = chooseWeightedForm(n, profile, rng);

    // The genre silence comes first because the arrangement chances look for existing silences and
    // count the slots.
    addGenreSilence(form, profile, rng);
    form.applyArrangementChances(profile, rng);
    return form;
}

PhraseForm abacForm(int n, const GenreProfile& profile, Lcg48& rng)
{
    auto form = quarterForm("ABAC", n,
                            { { { Role::Statement, 'A', Op::ExactRepeat, 1.00f },
                                { Role::Response, 'B', Op::CallResponse, 0.95f },
                                { Role::Lift, 'A', Op::Sequence, 1.05f },
                                { Role::Cadence, 'C', Op::TensionCadence, 0.88f } } });
    // A step other than 0 keeps the line engine from deriving its own for the lift's sequence.
    form.slots[2].sequenceStep = 1;
    if (profile.arrangement.enterProb > rng.nextFloat())
        form.slots[0].lateEntry = true;
    return form;
}

PhraseForm qaqaForm(int n, const GenreProfile& profile, Lcg48& rng)
{
    // Drawn before the late-entry number below; swapping the two would change both results for a
    // given seed.
    const auto thirdOp = chooseDevelopmentOpDefault(profile, rng, false, false);
    auto form = quarterForm("QAQA", n,
                            { { { Role::Statement, 'Q', Op::ExactRepeat, 1.00f },
                                { Role::Response, 'A', Op::CallResponse, 0.92f },
                                { Role::Statement, 'Q', thirdOp, 1.00f },
                                { Role::Cadence, 'A', Op::TensionCadence, 0.88f } } });
    if (profile.melody.restBias > 0.35f && rng.nextFloat() < 0.4f)
        form.slots[1].lateEntry = true;
    return form;
}

PhraseForm aabaForm(int n, const GenreProfile& profile, Lcg48& rng)
{
    const auto secondOp = chooseDevelopmentOpDefault(profile, rng, false, false);
    return quarterForm("AABA", n,
                       { { { Role::Statement, 'A', Op::ExactRepeat, 1.00f },
                           { Role::Statement, 'A', secondOp, 0.95f },
                           { Role::Lift, 'B', Op::MelodicVariation, 1.08f },
                           { Role::Cadence, 'A', Op::TensionCadence, 0.90f } } });
}

PhraseForm aaaaForm(int n, const GenreProfile& profile, Lcg48& rng)
{
    // Slots are at least 2 bars long, so short loops get fewer of them: 4 bars hold two slots, 5
    // or 6 hold three, and only from 7 bars is there a cadence with a held ending. The third
    // slot's operation is drawn only if that slot exists.
    const int d = std::max(2, n / 4);
    auto form = makeForm("AAAA", n);
    if (0 < n)
        form.slots.push_back({ 0, d, Role::Statement, 'A', Op::ExactRepeat, 1.00f });
    if (d < n)
        form.slots.push_back({ d, d, Role::Statement, 'A', Op::RhythmicVariation, 1.00f });
    if (2 * d < n)
        form.slots.push_back(
            { 2 * d, d, Role::Lift, 'A', chooseDevelopmentOpDefault(profile, rng, false, false), 1.05f });
    if (3 * d < n)
    {
        form.slots.push_back({ 3 * d, n - 3 * d, Role::Cadence, 'A', Op::TensionCadence, 1.00f });
        holdLastSlot(form);
    }
    return form;
}

PhraseForm spaceForm(int n, const GenreProfile&, Lcg48& rng)
{
    // The opening has fixed lengths and does not scale with the loop; the cadence takes the rest.
    // In 8 bars it covers bars 6-7, in 16 bars it starts at 6 and lasts 10.
    auto form = makeForm("A_A_", n);
    form.slots.push_back({ 0, 2, Role::Statement, 'A', Op::ExactRepeat, 0.85f });
    form.slots.push_back(silenceSlot(2, 1));
    form.slots.push_back({ 3, 2, Role::Response, 'A', Op::RhythmicVariation, 0.80f });
    if (n > 5)
        form.slots.push_back(silenceSlot(5, 1));
    form.slots.push_back(
        { std::min(n - 2, 6), std::max(n - 6, 1), Role::Cadence, 'A', Op::TensionCadence, 0.75f });
    holdLastSlot(form);
    if (rng.nextFloat() < 0.5f)
        form.slots[0].lateEntry = true;
    return form;
}

PhraseForm rhythmGenreForm(int n, const GenreProfile& profile, Lcg48& rng)
{
    // The drill, trap and first hip-hop layouts draw nothing; only the plain form may. The trap
    // and hip-hop rows close on a statement instead of a cadence, so the arrangement chances can
    // give their last slot a late entry or lower its energy.
    if (isDrillFamily(profile.name))
        return drillRhythmForm(n);
    if (profile.name == "trap")
        return quarterForm("AABA", n,
                           { { { Role::Statement, 'A', Op::ExactRepeat, 1.00f },
                               { Role::Statement, 'A', Op::ExactRepeat, 0.95f },
                               { Role::Response, 'B', Op::CallResponse, 0.90f },
                               { Role::Statement, 'A', Op::RhythmicVariation, 0.92f } } });
    if (profile.name == "hiphop" && isHipHopPhaseA(profile.name))
        return quarterForm("A_A'_B_A", n,
                           { { { Role::Statement, 'A', Op::ExactRepeat, 1.00f },
                               { Role::Statement, 'A', Op::RhythmicVariation, 0.95f },
                               { Role::Response, 'B', Op::CallResponse, 0.90f },
                               { Role::Statement, 'A', Op::ExactRepeat, 0.92f } } });
    return plainRhythmForm(n, profile, rng);
}

DevelopmentOp chooseDevelopmentOpDefault(const GenreProfile& profile, Lcg48& rng, bool isResponse, bool isCadence)
{
    if (isCadence)
        return Op::TensionCadence;
    // The chance is answerProb plus 0.1, held between 0.35 and 0.75: 0.5 gives 0.6, and 0.1 is
    // raised to 0.35. A response that misses goes on to the genre's own choice, which can still
    // return a call-response.
    if (isResponse && rng.nextFloat() < std::clamp(profile.arrangement.answerProb + 0.1f, 0.35f, 0.75f))
        return Op::CallResponse;
    if (isDrillFamily(profile.name))
        return drillDefaultOp(profile, rng);
    if (isHipHopPhaseA(profile.name))
        return hipHopPhaseADefaultOp(rng);
    return generalDefaultOp(profile, rng);
}
