#pragma once

// zarvik-dev take --folder F --mix mix.wav --tag tag.wav [--clips DIR]
int runTakeCommand(int argc, char** argv);
