#include "editor/ZarvikTrelmEditor.h"

// The effect side of the timer's plug-in rescan. The scan runs on the library's own thread
// and the instrument service, so the tick only looks whether one runs.
void ZarvikTrelmEditor::startEffectScan()
{
    if (!effectLibrary.isThreadRunning())
        effectLibrary.scanInBackground(false);
}
