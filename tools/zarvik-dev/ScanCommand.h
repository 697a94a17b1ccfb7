#pragma once

// scan [--effects] [--force] [--time-limit MS]: one scan of the instrument (or effect)
// library; prints its status line, then one "name<TAB>file" line per plug-in it lists.
int runScanCommand(int argc, char** argv);
