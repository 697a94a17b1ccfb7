#pragma once

// The switch flags of "compose": "--line-engine" composes the lead with the melodic line
// engine and "--trace" turns composition tracing on. Neither takes a value, so they are
// taken out of the command line before its "--flag value" pairs are read.
struct LineEngineFlags
{
    bool lineEngine = false;
    bool trace = false;
};

LineEngineFlags takeLineEngineFlags(int& argc, char** argv);

// Over whatever switches the engine mode set.
void applyLineEngineFlags(const LineEngineFlags& flags);
