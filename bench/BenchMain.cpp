#include "core/TraceLog.h"

#include <benchmark/benchmark.h>

// Google Benchmark's own main, except that the composer's trace lines go to standard
// error, so that standard output holds only the report (a table or JSON).
int main(int argc, char** argv)
{
    sendTraceCopiesToStandardError();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
