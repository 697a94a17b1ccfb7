/*
 * Writes seeded runs of the motif engine as plain text, so that two runs can be compared as
 * strings. For each pair of genre and seed it builds a phrase form and a base motif through the
 * genre's strategy, then develops that motif once per sounding slot. The streams carry state from
 * call to call, so the order of the calls decides the text as much as the seed does.
 */
#include "composition/MotifDump.h"

#include "composition/CompositionStrategy.h"
#include "composition/CompositionTrace.h"
#include "composition/LineStreams.h"

juce::String motifNoteDump(const Motif& motif)
{
    juce::StringArray items;
    // A rest drops its degree and slash but keeps its velocity: degree 0 at onset 2 for 9 starts
    // "0/2:9@", a rest at onset 7 for 1 starts "r7:1@".
    for (const auto& n : motif.notes)
        items.add((n.rest ? "r" : juce::String(n.degree) + "/") + juce::String(n.onset) + ":"
                  + juce::String(n.length) + "@" + fixedDecimals(n.velocity, 3));
    return "[" + items.joinIntoString(",") + "]";
}

juce::String phraseFormDump(const PhraseForm& form)
{
    juce::StringArray slots;
    for (const auto& s : form.slots)
        slots.add(juce::String(s.startBar) + "+" + juce::String(s.bars) + " " + phraseRoleName(s.role) + ":"
                  + juce::String::charToString(s.letter) + " e=" + fixedDecimals(s.energy, 3)
                  + (s.lateEntry ? " late" : "") + (s.holdEnding ? " hold" : "") + " op="
                  + developmentOpName(s.presetOp) + " step=" + juce::String(s.sequenceStep));
    return form.name + " bars=" + juce::String(form.bars) + " {" + slots.joinIntoString("; ") + "}";
}

juce::String motifGoldenDocument()
{
    static const char* const genreIds[] = { "generic", "hiphop", "boombap", "ukdrill", "drill",
                                            "trap",    "rnb",    "country", "house" };
    static const uint32_t seeds[] = { 1u, 42u, 12345u, 987654321u };
    juce::String doc;
    for (const auto* id : genreIds)
        for (const auto seed : seeds)
        {
            const auto profile = builtinGenreProfile(id);
            GrooveStyle groove;
            groove.genre = id;
            groove.seed = static_cast<int>(seed);
            // Fresh streams for each pair keep its text independent of the pairs written before
            // it.
            auto streams = LineStreams::fromSeed(seed);
            const auto& strategy = strategyForGenre(profile.name);
            const auto form = strategy.phraseForm(profile, groove, streams.form);
            const auto motif = strategy.buildMotif(profile, groove, streams.motif);

            doc << "genre=" << id << " seed=" << juce::String(seed) << " strategy=" << strategy.id() << "\n";
            doc << "  form " << phraseFormDump(form) << "\n";
            doc << "  motif " << motif.contour << " | " << motif.describe() << " | " << MotifFingerprint(motif).id
                << " " << motifNoteDump(motif) << "\n";
            for (const auto& slot : form.slots)
            {
                if (slot.role == PhraseRole::Silence)
                    continue;
                const auto op = slotDevelopmentOp(strategy, slot, profile, streams.slots);
                FingerprintMatch match;
                juce::String budget;
                // Each slot develops the base motif, not the previous variant. The motif stream
                // continues from where buildMotif and the earlier slots left it, so skipping or
                // reordering a slot can change later ones.
                const auto dev = strategy.develop(motif, op, profile, streams.motif, slotSequenceStep(slot, op),
                                                  &match, &budget);
                doc << "  " << developmentOpName(op) << "@" << slot.startBar << " " << budget
                    << " id=" << fixedDecimals(match.similarity, 4) << " " << dev.contour << " | " << dev.cell
                    << " " << motifNoteDump(dev) << "\n";
            }
        }
    return doc;
}
