/*
 * Maps a genre to the identifiers of the modules that treat it, and decides whether the
 * performance engine runs. A route is built by reducing the genre id and text to one lower-case
 * key, taking the first table row that accepts it, and copying that row into a GenreRoute. Each
 * computed or traced route also replaces the process-wide latest route, which lastRoute returns.
 * The bar helpers at the end are independent of routing.
 */
#include "composition/GenreRouter.h"

#include "core/TraceLog.h"
#include "core/ComposerSwitches.h"
#include "style/GenreCatalogue.h"
#include "core/TextFolding.h"

namespace
{
// Rows are constants with static lifetime, so rowFor can return references to them and route can
// recognise a row by its address.
struct RouteRow
{
    const char* sub; // nullptr: the route key itself
    const char* composition;
    const char* performance;
    const char* harmony;
    const char* instrument;
    const char* groove;
    bool pe;
    const char* label;
};

static constexpr RouteRow countryRow { "country", "strategy.country.preserve", "legacy.country.strum", "harmony.country.triadic", "instrument.country.guitar-lock", "groove.country.two-step", false, "Country->Legacy (PE refused)" };
static constexpr RouteRow rnbRow { "rnb", "strategy.rnb.harmony-first", "performer.rnb.harmony-first", "harmony.rnb.extensions-vl", "instrument.rnb.keys-rhodes", "groove.rnb.laid-back", true, "R&B->NEW RnB Harmony/Groove" };
static constexpr RouteRow boomBapRow { "boombap", "strategy.boombap.chop-groove", "performer.boombap.chop-groove", "harmony.boombap.fragment", "instrument.boombap.dusty-keys", "groove.boombap.swing-pocket", true, "BoomBap->Chop/Groove (experimental)" };
static constexpr RouteRow trapRow { nullptr, "strategy.trap.rebuild", "performer.trap.hook-space", "harmony.trap.sparse-stab", "instrument.trap.bell-atm-pluck", "groove.trap.808-pocket", true, "Trap->NEW TrapStrategy" };
static constexpr RouteRow ukDrillRow { nullptr, "strategy.ukdrill.rebuild", "performer.ukdrill.sparse-dark", "harmony.ukdrill.dark-sparse", "instrument.ukdrill.dark-piano-bell", "groove.ukdrill.808-system", true, "UKDrill->NEW UKDrillStrategy" };
static constexpr RouteRow hipHopRow { "hiphop", "strategy.hiphop.v1", "performer.hiphop.role-interact", "harmony.hiphop.role-bed", "instrument.hiphop.broad", "groove.hiphop.pocket", true, "HipHop->PE GOLDEN (frozen)" };
static constexpr RouteRow darkHipHopRow { "dark-hiphop", "strategy.hiphop.v1", "performer.hiphop.role-interact", "harmony.hiphop.dark-sparse", "instrument.hiphop.dark-ruxa", "groove.hiphop.dark-space", true, "DarkHH->PE GOLDEN (frozen)" };
static constexpr RouteRow otherRow { nullptr, "strategy.default.v1", "legacy.default", "harmony.default", "instrument.default", "groove.default", false, "Other->Legacy" };

// The order of the tests matters. Country and folk come first and also look at the raw genre text,
// so id "trap" with genre "Folk" still lands on the country row. darkNight only changes the
// outcome for the key "hiphop".
const RouteRow& rowFor(const juce::String& key, const juce::String& genre, bool darkNight)
{
    if (key == "country" || key == "folk" || key == "americana" || isCountryFolk(genre))
        return countryRow;
    if (key == "rnb")
        return rnbRow;
    if (key == "boombap")
        return boomBapRow;
    if (key == "trap" || key == "phonk")
        return trapRow;
    if (key == "ukdrill" || isDrillFamily(key))
        return ukDrillRow;
    if (key == "hiphop")
        return darkNight ? darkHipHopRow : hipHopRow;
    return otherRow;
}

// Created on first use and returned by reference, so callers assign through it.
GenreRoute& latestRoute()
{
    static GenreRoute route;
    return route;
}
} // namespace

juce::String GenreRouter::routeKey(const juce::String& genreId, const juce::String& genre)
{
    // The id wins only when it is non-empty, known and not "generic"; otherwise the free genre
    // text becomes the key. Id "generic" with genre "Trap" gives "trap". The id is looked up
    // before it is lower-cased.
    const bool useId = genreId.isNotEmpty() && isKnownGenreId(genreId) && genreId != "generic";
    return lowerCaseText(useId ? genreId : genre);
}

juce::String GenreRouter::routeKey(const StyleProfile& profile) { return routeKey(profile.genreId, profile.family); }

GenreRoute GenreRouter::route(const juce::String& genreId, const juce::String& genre, bool darkNight)
{
    GenreRoute r;
    r.genre = routeKey(genreId, genre);
    const auto& row = rowFor(r.genre, genre, darkNight);
    // Rows shared by several genres leave sub null so that the key stays visible: "phonk" uses the
    // trap row but keeps sub "phonk".
    r.sub = row.sub != nullptr ? juce::String(row.sub) : r.genre;
    r.composition = row.composition;
    r.performance = row.performance;
    r.harmony = row.harmony;
    r.instrument = row.instrument;
    r.groove = row.groove;
    r.pe = row.pe;
    // Compared by address because pe is also false for the fallback row, which counts as not
    // routed to the engine rather than refused.
    r.peRefused = &row == &countryRow;
    r.label = row.label;
    latestRoute() = r;
    return r;
}

GenreRoute GenreRouter::routeForProfile(const StyleProfile& profile)
{
    return route(profile.genreId, profile.family, profile.darkNight);
}

juce::String GenreRouter::traceText(const GenreRoute& r)
{
    return "[GenreRouter] genre=" + r.genre + " sub=" + r.sub + " composition=" + r.composition
           + " performance=" + r.performance + " harmony=" + r.harmony + " instrument=" + r.instrument
           + " groove=" + r.groove + " pe=" + (r.pe ? "1" : "0") + " | " + r.label;
}

// Storing again makes the traced route the latest one, even if another route was computed in
// between.
void GenreRouter::trace(const GenreRoute& r)
{
    latestRoute() = r;
    const auto text = traceText(r);
    printTraceLine(text);
    appendCompositionTraceLine(text);
}

GenreRoute GenreRouter::lastRoute() { return latestRoute(); }

void GenreRouter::resetForTesting() { latestRoute() = {}; }

bool performanceEngineEnabledFor(const StyleProfile& profile)
{
    // Country and folk are turned away under every engine mode, and before a route is computed, by
    // either the family or the id.
    if (isCountryFolk(profile.family) || isCountryFolk(profile.genreId))
        return false;
    const auto r = GenreRouter::routeForProfile(profile);
    // Mode 2 accepts a row that allows the engine or a key on the performer list. Mode 3 ignores
    // the row and tests the id and family directly. Any other mode keeps the engine off, though
    // the route above has already been stored.
    switch (composerSwitches().engineMode)
    {
        case 2:
            return r.pe || isPerformerGenre(r.genre);
        case 3:
            return isCurrentPeGenre(profile.genreId, profile.family);
        default:
            return false;
    }
}

// Uses only the key, never route, so asking leaves the latest route untouched. Both texts are
// checked for country first, because the key may come from just one of them.
bool isCurrentPeGenre(const juce::String& genreId, const juce::String& genre)
{
    if (isCountryFolk(genreId) || isCountryFolk(genre))
        return false;
    const auto key = GenreRouter::routeKey(genreId, genre);
    return key == "rnb" || key == "boombap" || key == "trap" || key == "phonk" || key == "hiphop" || key == "ukdrill"
           || isDrillFamily(key);
}

bool isCountryFolk(const juce::String& text)
{
    const auto t = lowerCaseText(text);
    return t == "country" || t == "folk" || t == "americana";
}

// Matches whole names regardless of case; "Trap" passes, "trap soul" does not.
bool isPerformerGenre(const juce::String& text)
{
    static constexpr const char* performerGenres[] = { "rnb", "trap", "hiphop", "boombap", "drill", "ukdrill", "phonk" };
    const auto t = lowerCaseText(text);
    for (auto* g : performerGenres)
        if (t == g)
            return true;
    return false;
}

juce::String phraseFunctionName(PhraseFunction function)
{
    switch (function)
    {
        case PhraseFunction::establish:
            return "establish";
        case PhraseFunction::develop:
            return "develop";
        case PhraseFunction::layerShift:
            return "layer-shift";
        case PhraseFunction::cadence:
            return "cadence";
    }
    // Reached only by a value cast from outside the enumerators.
    return "establish";
}

// Bars count from 0 in pairs: 0-1 establish, 2-3 develop, 4-5 layer shift, 6 and above cadence.
// The bar is not wrapped, so bar 8 is still a cadence, and a negative bar establishes.
PhraseFunction phraseFunctionForBar(int bar)
{
    if (bar <= 1)
        return PhraseFunction::establish;
    if (bar <= 3)
        return PhraseFunction::develop;
    if (bar <= 5)
        return PhraseFunction::layerShift;
    return PhraseFunction::cadence;
}
