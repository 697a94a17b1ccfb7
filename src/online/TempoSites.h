#pragma once

#include "online/TempoFetch.h"

#include <juce_core/juce_core.h>

// Readers of the four public tempo sites that the online tempo lookup asks in turn. Each
// sends one search, recognises bot-challenge pages, reads a few fixed markers or keys and
// gives the empty result when anything is missing. query is the user's text trimmed, key its
// normalised form.

// The hosts of the sites. Each comes from its environment variable when that is set
// ("ZARVIK_SONGBPM_URL", "ZARVIK_BPM_DATABASE_URL", "ZARVIK_TUNEBAT_API_URL",
// "ZARVIK_TUNEBAT_SITE_URL", and for Deezer the chart feeds' "ZARVIK_DEEZER_API_URL"),
// else from the public address. No trailing "/".
struct TempoSiteAddresses
{
    juce::String songBpm;
    juce::String bpmDatabase;
    juce::String tunebatApi;
    juce::String tunebatSite;
    juce::String deezer;
};

TempoSiteAddresses tempoSiteAddresses();

TempoLookupResult lookupSongBpmSite(const juce::String& query);
TempoLookupResult lookupBpmDatabase(const juce::String& query, const juce::String& key);
TempoLookupResult lookupTunebat(const juce::String& query, const juce::String& key);
TempoLookupResult lookupDeezerTempo(const juce::String& query, const juce::String& key);

bool isBotChallenge(int status, const juce::String& body);
// How well a normalised candidate matches the normalised query; readers accept 200 or more.
int songMatchScore(const juce::String& queryKey, const juce::String& candidateKey);
// The first digit run in 60..200 within 800 characters from start, else 0.
int findTempoNumber(const juce::String& text, int start);
// The text of the element whose tag starts at or before index, inner tags skipped.
juce::String htmlElementText(const juce::String& html, int index);
