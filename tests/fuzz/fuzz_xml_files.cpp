// Any XML text the program reads, and the learned preferences file in particular.
#include "FuzzSupport.h"

#include "core/SafeXml.h"
#include "style/UserPrefsStore.h"

#include <juce_data_structures/juce_data_structures.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (const auto xml = safe_xml::parse(reinterpret_cast<const char*>(data), size))
        (void) juce::ValueTree::fromXml(*xml).toXmlString();
    const auto file = userPrefsFile();
    file.getParentDirectory().createDirectory();
    file.replaceWithData(data, size);
    UserPrefsStore prefs;
    prefs.load();
    return 0;
}
