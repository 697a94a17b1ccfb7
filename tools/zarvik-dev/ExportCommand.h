#pragma once

// export --genre G --seed S [--emotion E] [--wav F] [--mp3 F] [--mid F] [--lanes DIR] [--loop]
//        [--project DIR]: the composed song (or the opened project's) through the export code.
int exportCommand(int argc, char** argv);
