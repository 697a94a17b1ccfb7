/*
 * Turns style profiles, chart climates and composition requests into JSON, and reads climates and
 * requests back. A document stores each request beside the profile built from it, but only the
 * request is read again, since buildStyleProfile can produce the profile from it. Objects print
 * their properties in the order they were set, so the sequence of setProperty calls is part of the
 * output format.
 */
#include "beat/StyleProfileJson.h"

#include "beat/StyleProfileBuilder.h"
#include "core/SafeJson.h"

namespace
{
// The returned var holds the reference-counted object, so nobody has to delete it.
juce::var partToVar(const TrackPart& part)
{
    auto* o = new juce::DynamicObject();
    o->setProperty("instId", part.instId);
    o->setProperty("name", part.name);
    o->setProperty("role", part.role);
    o->setProperty("melodicRole", part.melodicRole);
    o->setProperty("articulation", part.articulation);
    o->setProperty("gain", part.gain);
    o->setProperty("level", part.level);
    o->setProperty("transpose", part.transpose);
    // Written as hex text without padding: 0x0A0B0C becomes "A0B0C".
    o->setProperty("colour", juce::String::toHexString(static_cast<juce::int64>(part.colour)).toUpperCase());
    return juce::var(o);
}

// Degrees stay counted from 0, so { 0, 5, 3, 6 } is written as is while progressionName may read
// "1-6-4-7".
juce::var intList(const std::array<int, 4>& values)
{
    juce::Array<juce::var> list;
    for (int v : values)
        list.add(v);
    return list;
}
} // namespace

// JUCE ends lines with "\r\n" when it prints. Line breaks inside string values are already escaped
// at this point, so the replacement touches only the layout.
juce::String styleJsonText(const juce::var& value)
{
    return juce::JSON::toString(value).replace("\r\n", "\n");
}

// Inserting, moving or renaming a property changes the text of every document, so comparisons with
// stored output will differ.
juce::var styleProfileToVar(const StyleProfile& p)
{
    auto* o = new juce::DynamicObject();
    o->setProperty("family", p.family);
    o->setProperty("variant", p.variant);
    o->setProperty("genreId", p.genreId);
    o->setProperty("rootNote", p.rootNote);
    o->setProperty("isMinor", p.isMinor);
    o->setProperty("scaleKind", p.scaleKind);
    o->setProperty("scaleName", p.scaleName);
    o->setProperty("progression", intList(p.progression));
    o->setProperty("progressionName", p.progressionName);
    o->setProperty("bpm", p.bpm);
    o->setProperty("swing", p.swing);
    o->setProperty("density", p.density);
    o->setProperty("darkness", p.darkness);
    o->setProperty("energy", p.energy);
    o->setProperty("syncopation", p.syncopation);
    o->setProperty("leap", p.leap);
    o->setProperty("bars", p.bars);
    o->setProperty("bassPattern", p.bassPattern);
    o->setProperty("melodyPattern", p.melodyPattern);
    o->setProperty("drumPattern", p.drumPattern);
    o->setProperty("rhythm", p.rhythm);
    o->setProperty("contour", p.contour);
    o->setProperty("hookRepeat", p.hookRepeat);
    o->setProperty("aiAssisted", p.aiAssisted);
    o->setProperty("darkNight", p.darkNight);
    o->setProperty("hatGrid", p.hatGrid);
    o->setProperty("hatRolls", p.hatRolls);
    o->setProperty("rideHats", p.rideHats);
    o->setProperty("hatTicks", p.hatTicks);
    o->setProperty("hatOpenRate", p.hatOpenRate);
    o->setProperty("hatLevel", p.hatLevel);
    o->setProperty("hatGhostRate", p.hatGhostRate);
    o->setProperty("hatPattern", p.hatPattern);
    o->setProperty("seedVariant", p.seedVariant);
    // Widened before storing, because a seed such as 4000000000 would turn negative as a 32-bit
    // int.
    o->setProperty("seed", static_cast<juce::int64>(p.seed));
    o->setProperty("matchedReference", p.matchedReference);
    o->setProperty("chartSummary", p.chartSummary);
    o->setProperty("uses808", p.uses808);
    o->setProperty("kitId", p.kitId);
    o->setProperty("kitName", p.kitName);
    o->setProperty("kitEra", p.kitEra);
    o->setProperty("eight08PatchId", p.eight08PatchId);
    o->setProperty("eight08PatchName", p.eight08PatchName);
    o->setProperty("bassPatchId", p.bassPatchId);
    o->setProperty("bassPatchName", p.bassPatchName);
    o->setProperty("melodyPatchId", p.melodyPatchId);
    o->setProperty("melodyPatchName", p.melodyPatchName);
    o->setProperty("layerSummary", p.layerSummary);
    juce::Array<juce::var> layers;
    // Layers keep their order in the profile, and an empty list is still written as an empty
    // array.
    for (const auto& part : p.referenceLayers)
        layers.add(partToVar(part));
    o->setProperty("referenceLayers", layers);
    o->setProperty("styleSummary", p.styleSummary);
    return juce::var(o);
}

// Writes the climate as given. The limits buildStyleProfile puts on it apply to a copy, so
// out-of-range values show up here unchanged.
juce::var chartClimateToVar(const ChartClimate& c)
{
    auto* o = new juce::DynamicObject();
    o->setProperty("valid", c.valid);
    o->setProperty("signature", static_cast<juce::int64>(c.signature));
    o->setProperty("family", c.family);
    o->setProperty("summary", c.summary);
    o->setProperty("energy", c.energy);
    o->setProperty("darkness", c.darkness);
    o->setProperty("rhythm", c.rhythm);
    o->setProperty("contour", c.contour);
    o->setProperty("leap", c.leap);
    o->setProperty("hookRepeat", c.hookRepeat);
    o->setProperty("scaleHint", c.scaleHint);
    o->setProperty("isMinor", c.isMinor);
    return juce::var(o);
}

// Starts from a default climate and uses its values for missing properties; anything but an object
// gives that default whole. A property of the wrong type is converted instead: the text "abc" as
// energy reads as 0. Ranges are not checked here, as buildStyleProfile holds the numbers to their
// limits.
ChartClimate chartClimateFromVar(const juce::var& v)
{
    ChartClimate c;
    if (!v.isObject())
        return c;
    c.valid = static_cast<bool>(v.getProperty("valid", c.valid));
    // Goes through a 64-bit integer, matching chartClimateToVar, so signatures above 2147483647
    // come back intact.
    c.signature = static_cast<uint32_t>(static_cast<juce::int64>(v.getProperty("signature", 0)));
    c.family = v.getProperty("family", c.family).toString();
    c.summary = v.getProperty("summary", c.summary).toString();
    c.energy = static_cast<float>(static_cast<double>(v.getProperty("energy", c.energy)));
    c.darkness = static_cast<float>(static_cast<double>(v.getProperty("darkness", c.darkness)));
    c.rhythm = static_cast<int>(v.getProperty("rhythm", c.rhythm));
    c.contour = static_cast<int>(v.getProperty("contour", c.contour));
    c.leap = static_cast<float>(static_cast<double>(v.getProperty("leap", c.leap)));
    c.hookRepeat = static_cast<bool>(v.getProperty("hookRepeat", c.hookRepeat));
    c.scaleHint = static_cast<int>(v.getProperty("scaleHint", c.scaleHint));
    c.isMinor = static_cast<bool>(v.getProperty("isMinor", c.isMinor));
    return c;
}

// Builds every profile afresh from its request, so the text shows what the current rules produce.
// No requests give an empty array and a line end.
juce::String styleProfileDocument(const std::vector<StyleRequest>& requests)
{
    juce::Array<juce::var> entries;
    for (const auto& r : requests)
    {
        auto* request = new juce::DynamicObject();
        request->setProperty("genre", r.genre);
        request->setProperty("emotion", r.emotion);
        request->setProperty("reference", r.reference);
        request->setProperty("seed", r.seed);
        request->setProperty("climate", chartClimateToVar(r.climate));

        auto* entry = new juce::DynamicObject();
        entry->setProperty("request", juce::var(request));
        entry->setProperty("profile",
                           styleProfileToVar(buildStyleProfile(r.genre, r.emotion, r.reference, r.seed, r.climate)));
        entries.add(juce::var(entry));
    }
    return styleJsonText(entries) + "\n";
}

// Returns an empty list when the text does not parse to an array. Stored profiles are ignored.
std::vector<StyleRequest> styleRequestsFromDocument(const juce::String& text)
{
    std::vector<StyleRequest> requests;
    const auto document = safe_json::parse(text);
    if (const auto* entries = document.getArray())
        for (const auto& entry : *entries)
        {
            const auto r = entry.getProperty("request", {});
            // Entries without a request object are skipped, so a position in the result may not
            // match the position in the document. An empty request object still counts and yields
            // empty texts, seed 0 and a default climate.
            if (!r.isObject())
                continue;
            requests.push_back({ r.getProperty("genre", "").toString(), r.getProperty("emotion", "").toString(),
                                 r.getProperty("reference", "").toString(),
                                 static_cast<int>(r.getProperty("seed", 0)),
                                 chartClimateFromVar(r.getProperty("climate", {})) });
        }
    return requests;
}
