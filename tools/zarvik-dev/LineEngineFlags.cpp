/*
 * Strips the two valueless switches from the command line, then turns them on in the shared
 * composer switches. Taking comes first, so that later parsing sees only pairs.
 */
#include "LineEngineFlags.h"

#include "core/ComposerSwitches.h"

#include <cstring>

LineEngineFlags takeLineEngineFlags(int& argc, char** argv)
{
    LineEngineFlags flags;
    int kept = 0;
    // Kept arguments slide down in place; kept never passes i, so no unread entry is overwritten.
    for (int i = 0; i < argc; ++i)
    {
        if (i >= 2 && std::strcmp(argv[i], "--line-engine") == 0)
            flags.lineEngine = true;
        else if (i >= 2 && std::strcmp(argv[i], "--trace") == 0)
            flags.trace = true;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    return flags;
}

void applyLineEngineFlags(const LineEngineFlags& flags)
{
    // An absent flag leaves the switch as it was.
    if (flags.lineEngine)
        composerSwitches().lineEngineEnabled = true;
    if (flags.trace)
        composerSwitches().traceEnabled = true;
}
