/*
 * Renders a filled CompositionTrace as one line of key=value text and passes it to the logs.
 * makeTraceHeader fills the fields known from the groove and the profile and puts "unset" where
 * the composer's choices belong, so the caller overwrites those before calling format. format only
 * reads the fields, which is why appendToTraceLog can call it twice and give both logs the same
 * text.
 */
#include "composition/CompositionTrace.h"

#include "core/Scales.h"
#include "core/TraceLog.h"

#include <cmath>
#include <cstdlib>

namespace
{
// An explicit count of 1 or more wins; otherwise the entries of lineNotes are counted, whatever
// their tag.
int countNotes(const CompositionTrace& t)
{
    return t.notes >= 1 ? t.notes : static_cast<int>(t.lineNotes.size());
}

int countRests(const CompositionTrace& t)
{
    if (t.rests != 0)
        return t.rests;
    // An entry that has both a rest tag and pitch 0 still counts as one rest.
    int rests = 0;
    for (const auto& n : t.lineNotes)
        if (n.tag.startsWith("rest") || n.pitch == 0)
            ++rests;
    return rests;
}

juce::String orDash(const juce::String& text) { return text.isEmpty() ? juce::String("-") : text; }

juce::String bracketed(const juce::StringArray& items) { return "[" + items.joinIntoString(",") + "]"; }

// Entries are joined by semicolons; op "x" at bar 2 with role "r", identity 0.5 and budget "b"
// reads "x@2/r/id=0.50/b".
juce::String budgetText(const std::vector<XfBudgetEntry>& entries)
{
    juce::StringArray parts;
    for (const auto& e : entries)
        parts.add(e.op + "@" + juce::String(e.bar) + "/" + e.role + "/id=" + fixedDecimals(e.identity, 2) + "/"
                  + e.budget);
    return "[" + parts.joinIntoString(";") + "]";
}
} // namespace

juce::String fixedDecimals(float value, int decimals)
{
    long long scale = 1;
    for (int i = 0; i < decimals; ++i)
        scale *= 10;
    const auto scaled = static_cast<long long>(std::round(static_cast<double>(value) * static_cast<double>(scale)));
    // The sign is written apart from the digits, because integer division would lose it: -0.125 at
    // two decimals scales to -13, and 13 / 100 gives 0, so the text is "-0.13". A value that
    // rounds to zero gets no minus.
    const auto magnitude = std::llabs(scaled);
    juce::String text = scaled < 0 ? "-" : "";
    text << juce::String(magnitude / scale);
    // Padding keeps the leading zeros of the fraction: 1.05 scales to 105, whose remainder 5 must
    // print as "05".
    if (decimals > 0)
        text << "." << juce::String(magnitude % scale).paddedLeft('0', decimals);
    return text;
}

CompositionTrace makeTraceHeader(const GrooveStyle& groove, const GenreProfile& profile)
{
    CompositionTrace t;
    t.genre = groove.genre;
    // A negative seed wraps modulo 2^32, so -1 is logged as 4294967295.
    t.seed = static_cast<uint32_t>(groove.seed);
    t.bpm = groove.bpm;
    // The second modulo brings negative roots into 0..11: -1 becomes 11.
    t.key = pitchClassName(((groove.rootNote % 12) + 12) % 12) + (groove.isMinor ? " minor" : " major") + " / "
            + groove.scaleName;
    t.prog = groove.progressionName;
    t.profile = profile.name;
    t.strategy = "unset";
    t.density = groove.density;
    t.humanize = profile.melody.humanize;
    t.phrase = "AA";
    t.motifContour = "unset";
    t.motifDescription = "unset";
    t.newEngine = false;
    return t;
}

// humDetail and motifHint appear only when set, so a reader of the line must find values by key
// and not by position. Texts go in unescaped, and some, such as the key, contain spaces.
juce::String CompositionTrace::format() const
{
    juce::String s;
    s << "take=" << orDash(takeId);
    s << " genre=" << genre << " profile=" << profile << " strategy=" << strategy << " seed=" << juce::String(seed)
      << " bpm=" << fixedDecimals(bpm, 1) << " key=" << key << " prog=" << prog;
    s << " density=" << fixedDecimals(density, 2) << " humanize=" << fixedDecimals(humanize, 2);
    if (humDetail.isNotEmpty())
        s << " humDetail=" << humDetail;
    s << " notes=" << countNotes(*this) << " rests=" << countRests(*this) << " newEngine=" << (newEngine ? "1" : "0")
      << " styleFamily=" << styleFamily << " motifId=" << motifId;
    s << " motif=" << motifContour << "/" << motifDescription << " rhythmFp=[" << rhythmFp << "]"
      << " anchors=[" << anchors << "]" << " sil=" << fixedDecimals(sil, 2) << " gesture=" << gesture
      << " pitchStrat=" << pitchStrat;
    s << " xf=" << bracketed(xf) << " xfBudget=" << budgetText(xfBudget);
    s << " phrase=" << phrase << " phraseFn=" << bracketed(phraseFn);
    s << " 808=" << eight08Name << "/root=" << eight08Root << "/req=" << eight08RequestedRoot << "/src="
      << eight08Source;
    s << " inst=" << instPatch << "/" << instLayer << "/pen=" << fixedDecimals(penalty, 2);
    s << " roles=" << bracketed(roles) << " fams=" << bracketed(fams) << " perf=" << bracketed(perf)
      << " voic=" << bracketed(voic);
    if (motifHint.isNotEmpty())
        s << " motifHint=" << motifHint;
    s << " trend=" << trendSource << "@" << trendVersion << "/w=" << fixedDecimals(trendWeight, 2);
    s << " refRaw=[" << orDash(refRaw) << "]" << " refSong=[" << orDash(refSong) << "]" << " refArtist=["
      << orDash(refArtist) << "]" << " refSrc=" << (refSrc.isEmpty() ? juce::String("none") : refSrc)
      << " artistOnly=" << (artistOnly ? "1" : "0");
    s << " q=" << fixedDecimals(q, 2);
    return s;
}

void CompositionTrace::appendToTraceLog() const
{
    appendCompositionTraceLine(format());
    writeTakeLog();
}

void CompositionTrace::writeTakeLog() const { writeTakeLogLine(takeId, format()); }
