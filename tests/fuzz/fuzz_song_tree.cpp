// The song inside a state or project: the XML text of its tree, read back into a beat.
#include "FuzzSupport.h"

#include "core/SafeXml.h"
#include "project/SongTree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto xml = safe_xml::parse(reinterpret_cast<const char*>(data), size);
    if (xml == nullptr)
        return 0;
    const auto tree = juce::ValueTree::fromXml(*xml);
    (void) song_tree::readBeat(tree);
    (void) readNotesFromTree(tree);
    return 0;
}
