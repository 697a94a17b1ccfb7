/*
 * Supplies a fixed table of listening prompts, and the processor commands that replay the recorded
 * prompt under other engine switches, log ratings and show log paths. The two dev commands first
 * require a locked prompt, then set the composer switches, and only then regenerate, so the
 * switches are in place when generation starts. Empty text in the listening record falls back to
 * the processor's own values.
 */
#include "processor/ListenPresets.h"

#include "processor/ZarvikTrelmProcessor.h"
#include "core/TakeLogs.h"

const std::vector<ListenPreset>& listenPresets()
{
    // Built on the first call and kept until the program ends, so the pointers findListenPreset
    // returns into it stay valid.
    static const std::vector<ListenPreset> presets = [] {
        const std::array<int, 5> seeds { 42, 99, 1001, 31415, 7777 };
        const char* rows[][4] = {
            { "hiphop", "Hip-Hop", "Hip-Hop", "" },     { "dark_hiphop", "Dark Hip-Hop", "Hip-Hop", "dark" },
            { "trap", "Trap", "Trap", "" },             { "ukdrill", "UK Drill", "UK Drill", "" },
            { "boombap", "Boom Bap", "Boom-Bap", "" },  { "rnb", "R&B", "R&B", "romantic" },
            { "country", "Country", "Country", "" },    { "house", "House", "House", "euphoric" },
        };
        std::vector<ListenPreset> list;
        // The rows share the same five seeds, with an empty reference and a bpm of 0.
        for (const auto& row : rows)
            list.push_back({ row[0], row[1], row[2], row[3], {}, 0, seeds });
        return list;
    }();
    return presets;
}

const ListenPreset* findListenPreset(const juce::String& text)
{
    const auto wanted = text.trim();
    // Blank text finds no preset.
    if (wanted.isEmpty())
        return nullptr;
    for (const auto& preset : listenPresets())
        if (preset.id.equalsIgnoreCase(wanted) || preset.displayName.equalsIgnoreCase(wanted))
            return &preset;
    return nullptr;
}

int ZarvikTrelmProcessor::getListenSeed() const
{
    const juce::ScopedLock lock(mainLock);
    // A composedSeed of 0 counts as not recorded, and the current beat's seed is used.
    const int composed = listenAbState().composedSeed;
    return composed != 0 ? composed : currentBeat.seed;
}

void ZarvikTrelmProcessor::regenerateListenPrompt()
{
    // Copies: the composition overwrites the record it was asked from.
    const auto listen = listenAbState();
    // The tempo is copied out under the lock, which is released before generate runs.
    int bpm = 0;
    {
        const juce::ScopedLock lock(mainLock);
        bpm = currentBeat.bpm;
    }
    generate(listen.genre.isNotEmpty() ? listen.genre : genre, listen.emotion.isNotEmpty() ? listen.emotion : emotion,
             listen.reference.isNotEmpty() ? listen.reference : reference, listen.seed, false, bpm, false);
}

bool ZarvikTrelmProcessor::listenPromptIsLocked(const juce::String& strip)
{
    if (isListenLocked())
        return true;
    const juce::ScopedLock lock(mainLock);
    // The strip name leads the message, as in "DEV A/B: generate once first to lock seed/prompt."
    statusText = strip + ": generate once first to lock seed/prompt.";
    return false;
}

void ZarvikTrelmProcessor::devPhaseAGenerate(bool phaseA)
{
    if (!listenPromptIsLocked("DEV Phase A A/B"))
        return;
    auto& switches = composerSwitches();
    switches.phaseAEnabled = phaseA;
    switches.traceEnabled = true;
    regenerateListenPrompt();
}

void ZarvikTrelmProcessor::devAbGenerate(int choice)
{
    if (!listenPromptIsLocked("DEV A/B"))
        return;
    auto& switches = composerSwitches();
    switches.lineEngineEnabled = false;
    // Choice 0 gives engineMode 1 with variantB off; choice 1 gives engineMode 2 with variantB on.
    switches.engineMode = choice + 1;
    switches.variantB = choice == 1;
    switches.traceEnabled = true;
    regenerateListenPrompt();
}

bool ZarvikTrelmProcessor::recordListenRating(int score, const juce::String& tags)
{
    const auto& listen = listenAbState();
    const auto takeId = listen.takeId.isNotEmpty() ? listen.takeId : juce::String("unknown");
    // A recorded seed of 0 falls back to getListenSeed, so the rating carries the composed seed or
    // the current beat's.
    const int seed = listen.seed != 0 ? listen.seed : getListenSeed();
    const auto ratedGenre = listen.genre.isNotEmpty() ? listen.genre : genre;
    return appendListenRating(takeId, seed, isPerfEngineSelected(), ratedGenre, score, tags);
}

juce::String ZarvikTrelmProcessor::listenLogPaths()
{
    auto text = compositionTraceFile().getFullPathName();
    const auto takeId = listenAbState().takeId;
    // Without a take id there is no take log to name, so the text is the trace path alone.
    if (takeId.isNotEmpty())
        text << "  |  take " << takeLogFile(takeId).getFullPathName();
    return text;
}
