/*
 * Runs a single plug-in library scan from the command line, waits for it and prints the outcome.
 */
#include "ScanCommand.h"

#include "sound/InstrumentLibrary.h"

#include <iostream>

int runScanCommand(int argc, char** argv)
{
    bool effects = false;
    bool force = false;
    int timeLimitMs = InstrumentLibrary::serviceTimeLimitMs;
    for (int i = 2; i < argc; ++i)
    {
        const juce::String flag(argv[i]);
        if (flag == "--effects")
            effects = true;
        else if (flag == "--force")
            force = true;
        else if (flag == "--time-limit" && i + 1 < argc)
            timeLimitMs = juce::String(argv[++i]).getIntValue();
        else
        {
            std::cerr << "usage: zarvik-dev scan [--effects] [--force] [--time-limit MS]\n";
            return 2;
        }
    }

    InstrumentLibrary library(effects);
    // The limit has to be set before the background scan starts.
    library.setServiceTimeLimitMs(timeLimitMs);
    library.scanInBackground(force);
    // Waits without a timeout; the status and list are read only once the scan thread has ended.
    library.waitForThreadToExit(-1);
    std::cout << library.getStatus() << '\n';
    for (const auto& plugin : library.getPlugins())
        std::cout << plugin.name << '\t' << plugin.fileOrIdentifier << '\n';
    return 0;
}
