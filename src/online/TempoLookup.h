#pragma once

#include "online/TempoFetch.h"

#include <juce_core/juce_core.h>

// Finds the tempo of a song the user names in free text: from the process-wide cache and the
// built-in hint table first, then from the public tempo sites in a fixed order.

// Blocking and on the network: never on the message or audio thread.
TempoLookupResult lookupSongTempo(const juce::String& songText);
// Cache and hint table only; safe on any thread, cheap enough to call while the user types.
TempoLookupResult lookupSongTempoOffline(const juce::String& songText);

TempoLookupResult findCachedTempo(const juce::String& key);
void storeCachedTempo(const juce::String& key, const TempoLookupResult& result);
void resetTempoCache();
