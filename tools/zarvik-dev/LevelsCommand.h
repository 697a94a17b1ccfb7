#pragma once

// levels [--genre G] [--seed S] [--write-golden FILE]: the first hook of each composed song
// (every catalogue genre, seeds 1 to 3, unless one is named), exported lane by lane and as the
// whole mix, then measured: peak and RMS per lane, RMS against the mix, and on HATS how many
// of its notes start an onset. One tab-separated line per lane; --write-golden writes the
// levels against the mix of every lane but HATS instead.
int levelsCommand(int argc, char** argv);
