#pragma once

class ZarvikTrelmProcessor;

// zarvik-dev generate --genre G --seconds N [--cancel-after S] [--load F]
int runGenerateCommand(int argc, char** argv);

// zarvik-dev project save DIR [--take F] [--vocal WAV] | project open DIR
int runProjectCommand(int argc, char** argv);
