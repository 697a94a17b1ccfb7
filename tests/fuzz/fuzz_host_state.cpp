// A host hands the plug-in a state block it stored, or one a damaged session holds.
#include "FuzzSupport.h"

#include "processor/ZarvikTrelmProcessor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ZarvikTrelmProcessor processor;
    processor.setStateInformation(data, static_cast<int>(size));
    return 0;
}
