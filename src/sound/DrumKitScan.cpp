/*
 * Finds the folders that hold drum kits and works out from path text what each sample in them is:
 * its role, the genres it suits, whether it is left out and how long it may be. The folder search
 * runs through a chain of helpers that append to one array, so the order of the calls is the
 * search order and the first mention of a folder keeps its place. Classification is substring
 * matching on lower-cased names, where the order of the tests decides between words that occur
 * together. Nothing is kept between calls; the tables are constant.
 */
#include "sound/DrumKitScan.h"

#include "core/AppFolders.h"
#include "style/GenreCatalogue.h"
#include "style/GenreFolders.h"

#include <dirent.h>
#include <initializer_list>
#include <string_view>

namespace
{
// The number of entries in a folder, as a listing of files and folders counts them (every
// name but those of dots alone), read from the folder alone: each generate asks it of every
// genre's kit folder, and a listing would also look up every entry it counts.
uint64_t entriesIn(const juce::File& folder)
{
    // A folder that can't be opened counts as 0, the same as an empty one.
    DIR* const listing = opendir(folder.getFullPathName().toRawUTF8());
    if (listing == nullptr)
        return 0;
    uint64_t count = 0;
    while (const dirent* entry = readdir(listing))
    {
        const std::string_view name(entry->d_name);
        if (name.find_first_not_of('.') != std::string_view::npos)
            ++count;
    }
    closedir(listing);
    return count;
}

// drumRoleIndex returns positions in this table and KitAssignment::roles is indexed by them, so
// the order matters to both. The texts must also stay equal to those classifyDrumRole returns, or
// a classified sample would have no index.
constexpr const char* roleTexts[numDrumRoles] = { "kick",     "snare",    "clap",  "rim",    "hat_closed",
                                                  "hat_open", "hat_tick", "hat_roll", "hat_ride", "perc",
                                                  "cowbell",  "shaker",   "clave", "conga",  "808" };

// Paths typed by the user or set in the environment count only when absolute: a relative
// one would be resolved against whatever folder the host happens to run in.
void addKitRootText(juce::Array<juce::File>& roots, const juce::String& text)
{
    // Empty text is not an absolute path, so an unset environment variable adds nothing.
    if (juce::File::isAbsolutePath(text))
    {
        const juce::File folder(text);
        if (folder.isDirectory() && !roots.contains(folder))
            roots.add(folder);
    }
}

void addKitRoot(juce::Array<juce::File>& roots, const juce::File& folder)
{
    if (folder.isDirectory() && !roots.contains(folder))
        roots.add(folder);
}

void addUserListedRoots(juce::Array<juce::File>& roots)
{
    const auto list = userAppDataFolder().getChildFile("user_kits_path.txt");
    if (!list.existsAsFile())
        return;
    juce::StringArray lines;
    list.readLines(lines);
    for (const auto& raw : lines)
    {
        const auto line = raw.trim();
        // Blank lines and lines whose first character after trimming is '#' are passed over, so
        // the file may hold notes between its paths.
        if (line.isNotEmpty() && !line.startsWithChar('#'))
            addKitRootText(roots, line);
    }
}

void addProgramRelativeRoots(juce::Array<juce::File>& roots)
{
    auto level = programModuleFile().getParentDirectory();
    // Tries the module's own folder and up to seven above it. The parent of the file system's root
    // is the root itself, so a shallow path only repeats folders, which addKitRoot drops as
    // duplicates or as missing.
    for (int i = 0; i < 8; ++i)
    {
        addKitRoot(roots, level.getChildFile("DrumKits"));
        addKitRoot(roots, level.getChildFile("Drum Samples kits"));
        addKitRoot(roots, level.getChildFile("Version 2").getChildFile("DrumKits"));
        // The next turn would try the parent's "DrumKits" too; on the eighth and last turn this
        // line is what still reaches it.
        if (level.getFileName() == "Version 2")
            addKitRoot(roots, level.getParentDirectory().getChildFile("DrumKits"));
        level = level.getParentDirectory();
    }
}

// n is the file name and f its folder, both in lower case. Earlier tests win: "hho roll" is
// hat_open because the open words come before "roll", and a name without a known word is taken as
// hat_closed.
juce::String hiHatRole(const juce::String& n, const juce::String& f)
{
    if (containsAny(n, { "pedal", "foot" }))
        return "hat_tick";
    if (containsAny(n, { "closed", "close", "chh", "hhc" }))
        return "hat_closed";
    if (containsAny(n, { "open", "ohat", "hho" }) || f.contains("open hat"))
        return "hat_open";
    if (n.contains("tick"))
        return "hat_tick";
    if (n.contains("roll"))
        return "hat_roll";
    return "hat_closed";
}

juce::String otherDrumRole(const juce::String& n, const juce::String& f)
{
    const auto either = [&](const char* word) { return f.contains(word) || n.contains(word); };
    // In a folder for both, the file name decides: "clap 01" in "claps & snares" is a clap, and a
    // name without "clap" counts as a snare.
    if (f.contains("snare") && f.contains("clap"))
        return n.contains("clap") ? "clap" : "snare";
    // Tested before the kick, so that "808 kick" becomes an 808.
    if (either("808"))
        return "808";
    if (f.contains("kick") || containsAny(n, { "kick", "kik" }))
        return "kick";
    if (either("rim"))
        return "rim";
    // A file named "snare 3" in a "claps" folder follows its own name.
    if (either("clap"))
        return n.contains("snare") ? "snare" : "clap";
    if (either("snare"))
        return "snare";
    // The space in " tom" keeps file names such as "custom" from matching.
    if (f.contains("tom") || containsAny(n, { " tom", "timbale" }))
        return "perc";
    if (either("cowbell"))
        return "cowbell";
    if (either("shaker") || n.contains("tamb"))
        return "shaker";
    if (either("clave"))
        return "clave";
    if (either("conga") || n.contains("bongo"))
        return "conga";
    if (either("perc") || n.contains("snap") || f.contains("hits"))
        return "perc";
    return {};
}

// A path that contains one of the keywords gets all the genres of the row.
struct GenreKeywordRow
{
    std::initializer_list<const char*> keywords;
    std::initializer_list<const char*> genres;
};

// Words of kit and pack names and the genres they suit, in the order the tags are added.
const GenreKeywordRow genreKeywordRows[] = {
    { { "trap", "808 kit", "808s" }, { "trap" } },
    { { "drill" }, { "drill" } },
    { { "phonk" }, { "phonk" } },
    { { "jersey" }, { "jersey" } },
    { { "hiphop", "hip-hop", "hip hop", "hip_hop", "rap kit", "rap pack" }, { "hiphop" } },
    { { "boom", "boom bap", "boombap", "boom-bap", "boom_bap" }, { "boombap" } },
    { { "rnb", "r&b", "r and b", "r_n_b", "neo soul", "neosoul" }, { "rnb" } },
    { { "pop", "top 40", "chart" }, { "pop" } },
    { { "country", "americana", "folk", "nashville", "bluegrass" }, { "country", "folk", "americana" } },
    { { "plugg" }, { "trap", "phonk", "drill", "hiphop", "jersey", "rnb" } },
    { { "billboard" }, { "pop", "rnb", "trap", "hiphop", "house", "country" } },
    { { "tampa", "southern" }, { "trap", "hiphop", "boombap", "rnb", "phonk", "lofi" } },
    { { "house", "909", "techno" }, { "house" } },
    { { "edm", "festival" }, { "edm" } },
    { { "ukg", "garage" }, { "ukg" } },
    { { "afro", "amapiano" }, { "afrobeats", "amapiano" } },
    { { "reggaeton", "dembow", "dancehall" }, { "reggaeton", "dancehall" } },
    { { "lofi", "lo-fi", "jazz" }, { "lofi", "jazz" } },
    { { "rock", "live kit" }, { "rock" } },
    { { "funk", "soul" }, { "funk" } },
    { { "gospel" }, { "gospel" } },
    { { "dnb", "drum and bass", "jungle" }, { "dnb" } },
};
} // namespace

const char* const* drumRoles() noexcept { return roleTexts; }

// The comparison is exact and case-sensitive; callers must rule out -1 before using the result as
// an array index.
int drumRoleIndex(const juce::String& role) noexcept
{
    for (int i = 0; i < numDrumRoles; ++i)
        if (role == roleTexts[i])
            return i;
    return -1;
}

bool containsAny(const juce::String& text, std::initializer_list<const char*> words) noexcept
{
    for (const auto* w : words)
        if (text.contains(w))
            return true;
    return false;
}

juce::String withForwardSlashes(const juce::String& path) { return path.replaceCharacter('\\', '/'); }

juce::Array<juce::File> collectKitRoots()
{
    juce::Array<juce::File> roots;
    addKitRootText(roots, juce::SystemStats::getEnvironmentVariable("ZARVIK_DRUM_KITS", {}));
    addUserListedRoots(roots);
    for (const auto& folder : genreKitFolders())
        addKitRoot(roots, folder);
    addKitRoot(roots, userAppDataFolder().getChildFile("Kits"));
    addProgramRelativeRoots(roots);
    return roots;
}

juce::File findBuiltInKitsFolder()
{
    // An empty File stands for "not found", both in this answer and in the one returned below.
    const auto resources = findProgramResourceFolder("Kits");
    if (resources != juce::File())
        return resources;
    const auto appData = userAppDataFolder().getChildFile("Kits");
    return appData.isDirectory() ? appData : juce::File();
}

juce::String classifyDrumRole(const juce::String& path)
{
    const juce::File file(path);
    const auto n = file.getFileNameWithoutExtension().toLowerCase();
    const auto f = file.getParentDirectory().getFileName().toLowerCase();
    // Holds the whole path as well, so a word in a folder further up also counts in the tests on
    // it.
    const auto a = f + " " + n + " " + path.toLowerCase();

    if (a.contains("crash") && !a.contains("ride"))
        return {};
    // "ride" in the file name settles it even beside "hat"; "ride" in the folder name counts only
    // when "hat" appears nowhere in the path.
    if (n.contains("ride") || (f.contains("ride") && !a.contains("hat")))
        return "hat_ride";
    if (a.contains("cymbal") && !a.contains("hat") && !a.contains("ride"))
        return {};

    // A hat folder does not claim files named as snares or claps: "Snare 2" in "Hats" goes on to
    // otherDrumRole and comes back as a snare.
    const bool hiHat = (containsAny(f, { "hat", "hh" }) || containsAny(n, { "hat", "hhc", "hho", "hi-hat", "hihat", "pedal" }))
                    && !containsAny(n, { "snare", "clap" });
    return hiHat ? hiHatRole(n, f) : otherDrumRole(n, f);
}

bool isSkippedSamplePath(const juce::String& path)
{
    // The words match anywhere in the path, so a folder named "Loops" leaves out everything below
    // it. Those with a leading slash must begin a folder or file name: "/stems" does not match
    // "/systems".
    return containsAny(withForwardSlashes(path).toLowerCase(),
                       { "/midi", "midi pattern", "/stems", "analog one shot", "gameboy", "/melodies", "/melody",
                         "/chants", "preset sample", "loop" });
}

juce::StringArray kitGenresForPath(const juce::String& path)
{
    const auto p = withForwardSlashes(path).toLowerCase();
    juce::StringArray genres;
    const int genresAt = p.indexOf("/genres/");
    if (genresAt >= 0)
    {
        // 8 is the length of "/genres/", so the text up to the next slash is the genre folder's
        // name: "lofi" in "/genres/lofi/kits/a.wav".
        const auto folderName = p.substring(genresAt + 8).upToFirstOccurrenceOf("/", false, false);
        const auto id = genreIdForFolderName(folderName);
        if (id.isNotEmpty())
            genres.addIfNotAlreadyThere(id);
    }
    // Several rows may apply: "neo soul" matches the rnb row and, through "soul", the funk row,
    // giving both genres in table order.
    for (const auto& row : genreKeywordRows)
        if (containsAny(p, row.keywords))
            for (const auto* g : row.genres)
                genres.addIfNotAlreadyThere(g);
    // A path without any hint is offered to these eight genres; with an empty list it would belong
    // to none.
    if (genres.isEmpty())
        genres.addArray({ "trap", "hiphop", "rnb", "pop", "phonk", "drill", "boombap", "jersey" });
    return genres;
}

double roleDurationCap(const juce::String& role) noexcept
{
    if (role == "808")
        return 6.0;
    if (role == "hat_open")
        return 1.4;
    if (role == "hat_closed" || role == "hat_tick" || role == "hat_roll")
        return 0.55;
    // Also the cap of hat_ride, which rings longer than the other hats, and of unknown roles.
    return 2.8;
}

uint64_t rootSignature()
{
    uint64_t r = 0;
    for (const auto& folder : genreKitFolders())
    {
        const auto m = (uint64_t) folder.getLastModificationTime().toMilliseconds();
        const auto h = (uint64_t) folder.getFullPathName().hashCode64();
        const auto c = entriesIn(folder);
        // The running value enters each step, so the result depends on the order of the folders as
        // well as on their path, time and entry count. Unsigned overflow wraps, which is harmless
        // in a value used for comparison.
        r = (h + (r ^ m) * 131u) ^ (c * 17u);
    }
    return r;
}
