#include "ChildProcesses.h"

#include "core/TraceLog.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

// Google Benchmark's own main, except that the composer's trace lines go to standard
// error, so that standard output holds only the report (a table or JSON).
// "--play-whole-song GENRE EMOTION SEED" and "--peak-resident-of PROGRAM ARGS..." run the
// child processes of the resident-memory benchmark instead.
int main(int argc, char** argv)
{
    if (argc > 2 && std::strcmp(argv[1], "--peak-resident-of") == 0)
        return printPeakResidentOf(argv + 2);
    if (argc == 5 && std::strcmp(argv[1], "--play-whole-song") == 0)
        return playWholeSongAlone(argv[2], argv[3], std::atoi(argv[4]));
    sendTraceCopiesToStandardError();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
