// A SoundFont from the user's instrument folder.
#include "FuzzSupport.h"

#include "sound/SoundFontFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MemorySoundFontStream stream(data, size);
    (void) loadSoundFontData(stream);
    return 0;
}
