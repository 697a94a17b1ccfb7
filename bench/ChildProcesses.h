#pragma once

// The child processes of the resident-memory benchmark, which the benchmark's main runs
// when it is started with their options.

// The processor with every font, the song generated and played through once. Returns 0
// when it played.
int playWholeSongAlone(const char* genre, const char* emotion, int seed);

// Runs the program of argv and prints its peak resident memory in MB.
int printPeakResidentOf(char* const* argv);
